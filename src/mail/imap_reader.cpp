#include "mail/imap_reader.h"

#include <algorithm>

#include "platform/ascii.h"

namespace imap {

namespace {

const char kTooLarge[] = "IMAP response exceeds its limits; reading stopped.";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Bytes that may stand in an atom as servers write them: RFC 3501's ATOM-CHAR
// less its list and literal openers, plus the wildcards, "]" outside a
// response code and 8-bit bytes, which servers send in mailbox names.
bool IsAtomChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F && c != '(' && c != ')' && c != '{' && c != '"';
}

bool IsStatus(std::string_view word)
{
    return word == "OK" || word == "NO" || word == "BAD" || word == "BYE" || word == "PREAUTH";
}

}  // namespace

bool Value::IsAtom(std::string_view name) const
{
    return kind == Atom && ascii::EqualsNoCase(text, name);
}

std::optional<std::uint32_t> Value::Number() const
{
    if (kind != Atom || text.empty() || text.size() > 10)
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

std::vector<std::string> Response::CodeWords() const
{
    std::vector<std::string> words;
    std::string word;
    for (char c : code) {
        if (c == ' ' || c == '(' || c == ')') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// The connection's buffer is read in place: a view of what PeekBytes gave,
// handed back with SkipBytes once used up or when the response ends, so
// that bytes after the response stay unread.
char ResponseReader::Peek()
{
    if (used_ == view_.size()) {
        source_.SkipBytes(used_);
        used_ = 0;
        view_ = {};
        view_ = source_.PeekBytes();
    }
    return view_[used_];
}

char ResponseReader::Take()
{
    const char c = Peek();
    ++used_;
    // Bytes outside literals have no declared end: a line that never ends
    // is stopped here rather than by the memory.
    if (++lineBytes_ > limits_.lineBytes)
        throw EIdReplyTooLarge(kTooLarge);
    return c;
}

void ResponseReader::Release()
{
    source_.SkipBytes(used_);
    used_ = 0;
    view_ = {};
}

void ResponseReader::Malformed(const char* what)
{
    throw EImapError(EImapError::Malformed, std::string("Unrecognized IMAP response: ") + what + ".");
}

void ResponseReader::Expect(char c)
{
    if (Take() != c) {
        const std::string what = std::string("expected '") + c + "'";
        Malformed(what.c_str());
    }
}

void ResponseReader::Keep(std::size_t bytes)
{
    kept_ += bytes;
    if (kept_ > limits_.kept)
        throw EIdReplyTooLarge(kTooLarge);
}

bool ResponseReader::AtLineEnd()
{
    return IsLineEnd(Peek());
}

// CR LF, or a bare LF as the line reader takes it.
void ResponseReader::LineEnd()
{
    if (Peek() == '\r')
        Take();
    Expect('\n');
}

std::string ResponseReader::Word()
{
    std::string word;
    while (IsAtomChar(Peek()) && Peek() != '[') {
        if (word.size() >= limits_.word)
            throw EIdReplyTooLarge(kTooLarge);
        word += Take();
    }
    if (word.empty())
        Malformed("expected a word");
    return word;
}

Response ResponseReader::Read()
{
    struct Handback {
        ResponseReader& r;
        ~Handback() { r.Release(); }
    } handback{*this};
    lineBytes_ = kept_ = items_ = 0;
    Response response;
    const char first = Peek();
    if (first == '+') {
        Take();
        response.kind = ResponseKind::Continuation;
        if (Peek() == ' ')
            Take();
        ReadText(response.text);
        return response;
    }
    if (first == '*') {
        Take();
        Expect(' ');
        std::string word = Word();
        if (std::all_of(word.begin(), word.end(), IsDigit)) {
            Value number(Value::Atom, word);
            response.number = number.Number();
            if (!response.number)
                Malformed("message number out of range");
            Expect(' ');
            word = Word();
        }
        response.name = ascii::UpperCase(word);
        if (!response.number && IsStatus(response.name)) {
            response.status = std::move(response.name);
            response.name.clear();
            ReadStatus(response);
            return response;
        }
        if (AtLineEnd()) {
            LineEnd();
            return response;
        }
        Expect(' ');
        ReadData(response.data, '\0', 0);
        return response;
    }
    response.kind = ResponseKind::Tagged;
    response.tag = Word();
    Expect(' ');
    response.status = ascii::UpperCase(Word());
    if (response.status != "OK" && response.status != "NO" && response.status != "BAD")
        Malformed("a tagged reply is neither OK, NO nor BAD");
    ReadStatus(response);
    return response;
}

// The rest of the line; what passes the text limit is read and dropped.
void ResponseReader::ReadText(std::string& text)
{
    while (!AtLineEnd()) {
        const char c = Take();
        if (text.size() < limits_.text)
            text += c;
    }
    LineEnd();
}

void ResponseReader::ReadStatus(Response& response)
{
    if (AtLineEnd()) {
        LineEnd();
        return;
    }
    Expect(' ');
    if (Peek() == '[') {
        Take();
        for (char c = Take(); c != ']'; c = Take()) {
            if (IsLineEnd(c))
                Malformed("a response code without its ']'");
            if (response.code.size() >= limits_.word)
                throw EIdReplyTooLarge(kTooLarge);
            response.code += c;
        }
        Keep(response.code.size());
        if (Peek() == ' ')
            Take();
    }
    ReadText(response.text);
}

// Values up to close (a list's ")") or, with close '\0', to the line end.
// Blanks separate them; a server that leaves one out is still understood.
void ResponseReader::ReadData(std::vector<Value>& out, char close, std::size_t depth)
{
    for (;;) {
        const char c = Peek();
        if (close != '\0' && c == close) {
            Take();
            return;
        }
        if (IsLineEnd(c)) {
            if (close != '\0')
                Malformed("the line ends inside a list");
            LineEnd();
            return;
        }
        if (c == ' ') {
            Take();
            continue;
        }
        out.push_back(ReadValue(depth));
    }
}

Value ResponseReader::ReadValue(std::size_t depth)
{
    if (++items_ > limits_.items)
        throw EIdReplyTooLarge(kTooLarge);
    const char c = Peek();
    if (c == '(') {
        if (depth + 1 > limits_.depth)
            throw EIdReplyTooLarge(kTooLarge);
        Take();
        Value list(Value::List);
        ReadData(list.list, ')', depth + 1);
        return list;
    }
    if (c == '"')
        return ReadQuoted();
    if (c == '{')
        return ReadLiteral();
    Value atom(Value::Atom, ReadAtom());
    if (atom.text.empty())
        Malformed("unexpected byte");
    if (ascii::EqualsNoCase(atom.text, "NIL"))
        return Value(Value::Nil);
    return atom;
}

// A section such as BODY[HEADER.FIELDS (FROM)] belongs to its atom, blanks
// and parentheses included.
std::string ResponseReader::ReadAtom()
{
    std::string atom;
    bool section = false;
    for (;;) {
        const char c = Peek();
        if (section ? IsLineEnd(c) : !IsAtomChar(c))
            break;
        if (atom.size() >= limits_.word)
            throw EIdReplyTooLarge(kTooLarge);
        atom += Take();
        if (c == '[')
            section = true;
        else if (c == ']')
            section = false;
    }
    if (section)
        Malformed("a section without its ']'");
    Keep(atom.size());
    return atom;
}

Value ResponseReader::ReadQuoted()
{
    Take();  // the opening quote
    Value value(Value::String);
    for (;;) {
        char c = Take();
        if (c == '"')
            break;
        if (c == '\\')
            c = Take();
        if (IsLineEnd(c))
            Malformed("the line ends inside a quoted string");
        if (value.text.size() < limits_.word)
            value.text += c;
        else
            value.cut = true;
    }
    if (value.cut)
        value.text.clear();
    Keep(value.text.size());
    return value;
}

// {n} or {n+}, its line end, then n bytes taken a buffer at a time. Kept
// when they fit the literal limit and what the response may still keep;
// otherwise read to their end and dropped.
Value ResponseReader::ReadLiteral()
{
    Take();  // "{"
    std::uint64_t size = 0;
    int digits = 0;
    while (IsDigit(Peek())) {
        if (++digits > 12)
            Malformed("a literal's size is too long");
        size = size * 10 + static_cast<std::uint64_t>(Take() - '0');
    }
    if (digits == 0)
        Malformed("a literal without its size");
    if (Peek() == '+')
        Take();
    Expect('}');
    LineEnd();
    Value value(Value::String);
    value.cut = size > limits_.literal || kept_ + size > limits_.kept;
    if (!value.cut) {
        value.text.reserve(static_cast<std::size_t>(size));
        Keep(static_cast<std::size_t>(size));
    }
    while (size > 0) {
        Peek();  // refills when the view is used up
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, view_.size() - used_));
        if (!value.cut)
            value.text.append(view_.substr(used_, take));
        used_ += take;
        size -= take;
    }
    return value;
}

std::optional<std::string> Quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0 || u >= 0x80 || IsLineEnd(c))
            return std::nullopt;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string UidSet(std::vector<std::uint32_t> uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::string out;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1)
            ++j;
        if (!out.empty())
            out += ',';
        out += std::to_string(uids[i]);
        if (j > i)
            out += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

}  // namespace imap
