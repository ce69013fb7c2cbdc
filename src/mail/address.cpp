// Address text: a small scanner for display names, angle brackets, quoted
// text with backslash escapes and comments; and the formatting back.
#include "mail/address.h"

#include <algorithm>
#include <string_view>

#include "mail/exceptions.h"
#include "platform/text.h"

namespace {

bool IsAtomChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-/=?_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Remaining text of a value being scanned: a view whose front moves on. The
// delimiter search starts afresh at the front each time, as a search in a
// new string would, and never matches on a Shift_JIS trail byte.
class Rest {
public:
    explicit Rest(std::string_view s) : s_(s) {}
    // 1-based position of the first byte of set, 0 when none.
    std::size_t FirstOf(std::string_view set) const
    {
        for (std::size_t i = 0; i < s_.size(); ++i) {
            if (set.find(s_[i]) != std::string_view::npos)
                return i + 1;
            if (IsDBCSLeadByte(static_cast<unsigned char>(s_[i])))
                ++i;
        }
        return 0;
    }
    std::string_view Before(std::size_t pos) const { return s_.substr(0, pos - 1); }
    char At(std::size_t pos) const { return s_[pos - 1]; }
    // R := R from position pos + 1 on.
    void DropThrough(std::size_t pos) { s_.remove_prefix(std::min(pos, s_.size())); }
    void TrimLeft()
    {
        while (!s_.empty() && static_cast<unsigned char>(s_.front()) <= 0x20)
            s_.remove_prefix(1);
    }
    bool Empty() const { return s_.empty(); }
    std::string_view View() const { return s_; }

private:
    std::string_view s_;
};

constexpr std::string_view kSixDelimiters("(\"< @\t");

// Quotes text when a byte outside the allowed set occurs; a backslash goes
// before every backslash and double quote. Bytes are judged one by one.
std::string QuoteIfNeeded(const std::string& text, bool blankAllowed, bool& quoted)
{
    std::size_t i = 0;
    while (i < text.size() && (IsAtomChar(static_cast<unsigned char>(text[i])) || (blankAllowed && text[i] == ' ')))
        ++i;
    quoted = i < text.size();
    if (!quoted)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Trim in place. Text is only ever added at the end of a name, and after a
// trim its first byte is no blank, so repeated trims cost only what was added.
void TrimInPlace(std::string& s)
{
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20)
        s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= 0x20)
        ++b;
    s.erase(0, b);
}

// Whether a text that only grows at its end (or is emptied) holds a byte
// above 0x20; the blank prefix already seen is not read again.
class GrowingText {
public:
    std::string text;
    bool HasNonBlank()
    {
        for (; blank_ < text.size(); ++blank_)
            if (static_cast<unsigned char>(text[blank_]) > 0x20)
                return true;
        return false;
    }
    void Clear()
    {
        text.clear();
        blank_ = 0;
    }

private:
    std::size_t blank_ = 0;
};

std::string LeftTrimmed(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20)
        s.remove_prefix(1);
    return std::string(s);
}

}  // namespace

void TIdEMailAddressItem::SetText(const std::string& value, WorkTurns* turns)
{
    Address.clear();
    Name.clear();
    const std::string trimmed = Trim(value);
    if (trimmed.empty())
        return;
    Rest r(trimmed);
    std::size_t pos = r.FirstOf(kSixDelimiters);
    if (pos == 0) {
        Address = trimmed;
        return;
    }
    bool inQuote = false, inAddress = false, bracketSeen = false, atSeen = false;
    int depth = 0;
    while (pos != 0) {
        Breathe(turns, pos);
        const std::string_view before = r.Before(pos);
        switch (r.At(pos)) {
        case ' ':
        case '\t':
            if (pos == 1) {
                r.DropThrough(1);
                break;
            }
            if (atSeen)
                Address += Trim(before);
            else
                Name.append(before).push_back(r.At(pos));
            r.DropThrough(pos);
            break;
        case '"':
            if (inQuote) {
                (bracketSeen ? Address : Name) += Trim(before);
                inQuote = false;
            } else {
                // A quote after other text: that text goes where other
                // delimiters would put it, and the quote opens quoted text.
                (inAddress ? Address : Name) += before;
                inQuote = true;
            }
            r.DropThrough(pos);
            break;
        case '(':
            ++depth;
            if (pos > 1) {
                if (inAddress)
                    Address += Trim(before);
                else if (depth == 1)
                    Name += before;
            }
            r.DropThrough(pos);
            break;
        case ')':
            --depth;
            r.DropThrough(pos);
            break;
        case '.':
            if (bracketSeen) {
                Address += Trim(before) + ".";
                r.DropThrough(pos);
                r.TrimLeft();
            } else {
                Address.append(before).push_back('.');
                r.DropThrough(pos);
            }
            break;
        case '<':
            if (pos > 1)
                Name += before;
            TrimInPlace(Name);
            bracketSeen = inAddress = true;
            r.DropThrough(pos);
            break;
        case '>':
            inAddress = atSeen = false;
            Address += Trim(before);
            r.DropThrough(pos);
            break;
        case '@':
            atSeen = true;
            if (!inAddress && bracketSeen)
                throw EIdEmailParseError();
            inAddress = true;
            Address.append(before).push_back('@');
            r.DropThrough(pos);
            break;
        case '\\':
            if (inQuote) {
                std::string& target = inAddress ? Address : Name;
                target += before;
                if (pos < r.View().size())
                    target += r.At(pos + 1);
            }
            r.DropThrough(pos + 1);
            break;
        }
        if (depth > 0)
            pos = r.FirstOf("()\\");
        else if (inQuote)
            pos = r.FirstOf("\"\\");
        else if (atSeen && bracketSeen)
            pos = r.FirstOf(".>(");
        else if (atSeen)
            pos = r.FirstOf(".( ");
        else if (inAddress)
            pos = r.FirstOf("\"(@>");
        else
            pos = r.FirstOf(kSixDelimiters);
    }
    if (inAddress && !bracketSeen)
        Address += Trim(r.View());
}

std::string TIdEMailAddressItem::FormatAddress() const
{
    if (Address.empty())
        return Name.empty() ? std::string() : std::string("<>");
    const std::size_t at = Address.rfind('@');
    const std::string local = at == std::string::npos ? std::string() : Address.substr(0, at);
    const std::string domain = at == std::string::npos ? std::string() : Address.substr(at);
    std::size_t j = 0;
    while (j < local.size() && IsAtomChar(static_cast<unsigned char>(local[j])))
        ++j;
    if (j == local.size() || local[j] == '.') {
        const std::string plain = local + domain;
        return Name.empty() ? plain : "<" + plain + ">";
    }
    bool quoted = false;
    return "<" + QuoteIfNeeded(local, false, quoted) + domain + ">";
}

std::string TIdEMailAddressItem::Text() const
{
    if (Name.empty())
        return FormatAddress();
    std::string upper = Address;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    if (upper == Name)
        return FormatAddress();
    bool quoted = false;
    const std::string name = QuoteIfNeeded(Name, true, quoted);
    return name + " " + FormatAddress();
}

namespace {

// Adds an item for text; drops it again when it reads empty or "<>".
void AddItem(TIdEMailAddressList& list, const std::string& text, WorkTurns* turns)
{
    TIdEMailAddressItem& item = list.Add();
    item.SetText(text, turns);  // on a parse error the item stays in the list
    const std::string shown = Trim(item.Text());
    if (shown.empty() || shown == "<>")
        list.Delete(list.Count() - 1);
}

}  // namespace

void AssignAddressList(TIdEMailAddressList& list, const std::string& value, WorkTurns* turns)
{
    list.Clear();
    if (Trim(value).empty())
        return;
    Rest r(value);
    GrowingText pendingText;
    std::string& pending = pendingText.text;
    bool inQuote = false;
    int depth = 0;
    constexpr std::string_view kSevenDelimiters(":;(\", \t");
    std::size_t pos = r.FirstOf(kSevenDelimiters);
    if (pos == 0) {
        list.Add().SetText(LeftTrimmed(value), turns);
        return;
    }
    while (pos != 0) {
        Breathe(turns, pos);
        const std::string_view before = r.Before(pos);
        const char c = r.At(pos);
        switch (c) {
        case ' ':
        case '\t':
        case '"':
        case '(':
        case ')':
            pending.append(before).push_back(c);
            r.DropThrough(pos);
            if (c == '"')
                inQuote = !inQuote;
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            break;
        case ',':
            pending += before;
            AddItem(list, pending, turns);
            pendingText.Clear();
            r.DropThrough(pos);
            break;
        case ':':
            pendingText.Clear();  // a group name is dropped
            r.DropThrough(pos);
            break;
        case ';':
            pending += before;
            if (pendingText.HasNonBlank()) {
                list.Add().SetText(LeftTrimmed(pending), turns);
                pendingText.Clear();
            }
            r.DropThrough(pos);
            break;
        case '\\':
            pending.append(before).push_back('\\');
            if (pos < r.View().size())
                pending += r.At(pos + 1);
            r.DropThrough(pos + 1);
            break;
        }
        if (depth > 0)
            pos = r.FirstOf("(\\)");
        else if (inQuote)
            pos = r.FirstOf("\"\\");
        else
            pos = r.FirstOf(kSevenDelimiters);
    }
    if (!pendingText.HasNonBlank() && Trim(r.View()).empty())
        return;
    pending += r.View();
    AddItem(list, LeftTrimmed(pending), turns);
}
