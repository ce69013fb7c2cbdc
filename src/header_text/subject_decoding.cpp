#include "header_text/subject_decoding.h"

#include <string_view>

#include "header_text/header_text.h"
#include "header_text/word_reader.h"
#include "jconvert/jconvert.h"
#include "platform/ascii.h"
#include "platform/text.h"

namespace {

constexpr std::size_t kTextLimit = kDecodeBufferSize - 1;
constexpr std::size_t kPassLimit = 2000;
constexpr int kMaxPasses = 20;
const char kEsc = '\x1B';

// A word of the subject's forms: charset ISO-2022-JP, the one letter of its
// encoding (B or Q) alone in its field, either case.
bool IsJisWord(std::string_view charset, std::string_view encoding, char letter)
{
    return encoding.size() == 1 && ascii::Upper(encoding[0]) == letter && ascii::EqualsNoCase(charset, "ISO-2022-JP");
}

// The words are read where the screening reads them: no word and no "?="
// starts on the second byte of a Shift_JIS character.
constexpr header_text::WordReading kShiftJisReading{header_text::WordSyntax::Lenient, true, nullptr};

// Whether s holds a B-form word (its "?=" not asked for).
class FindsBWord final : public header_text::WordPolicy {
public:
    bool found = false;
    bool Takes(std::string_view charset, std::string_view encoding) override
    {
        return IsJisWord(charset, encoding, 'B');
    }
    Next Text(std::string_view, bool) override { return Next::Go; }
    Next Word(const header_text::EncodedWord&) override
    {
        found = true;
        return Next::Stop;
    }
};

bool HoldsBWord(std::string_view s)
{
    FindsBWord finds;
    header_text::ReadEncodedWords(s, kShiftJisReading, finds);
    return finds.found;
}

// One stretch of the B form as JIS bytes: text kept, each word's Base64
// bytes followed by ESC ( J, the head of a word without its "?=" dropped
// (its text stays text).
class JisBytes final : public header_text::WordPolicy {
public:
    std::string out;
    bool Takes(std::string_view charset, std::string_view encoding) override
    {
        return IsJisWord(charset, encoding, 'B');
    }
    Next Text(std::string_view run, bool) override
    {
        out.append(run);
        return Next::Go;
    }
    Next Word(const header_text::EncodedWord& w) override
    {
        if (w.closed) {
            out += Jconvert::DecodeBase64(std::string(w.text));
            out += "\x1B(J";
        }
        return Next::Go;
    }
};

void AppendCut(std::string& out, std::string_view piece)
{
    if (out.size() < kTextLimit)
        out.append(piece.substr(0, kTextLimit - out.size()));
}

bool EndsWith(const std::string& s, std::string_view tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Stretch by stretch, each up to and including the next "?=" (the last one
// to the end when a word remains), converted to Shift_JIS on its own.
void DecodeBForm(std::string s, std::string& out)
{
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        // e: one past the '?' of the stretch's "?=" (FindSubstring's place).
        const std::size_t close = header_text::word_reading::FindShiftJis(s, "?=", 0);
        if (close == std::string::npos && !HoldsBWord(s))
            return;
        const std::size_t e = close == std::string::npos ? s.size() : close + 1;
        JisBytes stretch;
        header_text::ReadEncodedWords(std::string_view(s).substr(0, e + 1), {header_text::WordSyntax::Lenient},
                                      stretch);
        std::string& d = stretch.out;
        if (EndsWith(d, "\x1B(B\x1B(J"))
            d.resize(d.size() - 6);
        else if (EndsWith(d, "\x1B(J"))
            d.resize(d.size() - 3);
        std::string c = Jconvert::ConvertJCode(d, Jconvert::JCODE_SJIS);
        AppendCut(out, std::string_view(c).substr(0, kPassLimit));
        if (e + 1 >= s.size())
            return;
        s.erase(0, e + 1);
    }
}

// "=" with two hex digits is that byte; everything else, a lone "=" too, is copied.
std::string DecodeQuotedHex(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

// The Q form: the words' bytes alone (text around them dropped), at most
// kMaxPasses words; a word without its "?=" runs to the end.
class QForm final : public header_text::WordPolicy {
public:
    explicit QForm(std::string& out) : out_(out) {}
    int words = 0;
    bool Takes(std::string_view charset, std::string_view encoding) override
    {
        return IsJisWord(charset, encoding, 'Q');
    }
    Next Text(std::string_view, bool) override { return Next::Go; }
    Next Word(const header_text::EncodedWord& w) override
    {
        AppendCut(out_, DecodeQuotedHex(w.text.substr(0, kPassLimit)));
        return ++words < kMaxPasses ? Next::Go : Next::Stop;
    }

private:
    std::string& out_;
};

}  // namespace

bool DecodeSubjectText(const std::string& raw, std::string& out)
{
    out.clear();
    if (raw.empty())
        return false;
    std::string s;
    s.reserve(raw.size());
    for (char c : raw) {
        if (c != '\n')
            s.push_back(c);
    }
    if (s.size() < 2) {
        out = s;
        return true;
    }
    if (s.size() > kPassLimit)
        s.resize(kPassLimit);
    if (s.back() == ' ')
        s.pop_back();

    if (HoldsBWord(s)) {
        DecodeBForm(s, out);
    } else {
        QForm q(out);
        header_text::ReadEncodedWords(s, kShiftJisReading, q);
        if (q.words == 0)
            out = s;
    }

    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return true;
}

bool RepairJisText(const std::string& text, std::string& out, std::size_t outSize)
{
    if (text.find("$B") == std::string::npos)
        return false;
    std::string j;
    j.reserve(text.size() + text.size() / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 1 < text.size() && (text[i] == '$' || text[i] == '(') && text[i + 1] == 'B' &&
            !(i > 0 && text[i - 1] == kEsc))
            j.push_back(kEsc);
        j.push_back(text[i]);
    }
    std::string r = Jconvert::jis2sjis(j);
    if (r.size() > kPassLimit)
        r.resize(kPassLimit);
    if (r.size() >= outSize)
        return false;
    out = std::move(r);
    return true;
}

namespace header_text {

// The texts of a message live in NUL-terminated buffers: a NUL byte ends them.
static std::string UpToNul(const std::string& s)
{
    return s.substr(0, s.find('\0'));
}

std::string SubjectForScreening(const std::string& rawValue, bool allCharsets)
{
    const std::string raw = UpToNul(rawValue);
    std::string subject;
    if (allCharsets) {
        subject = DecodeHeaderText(raw);
        if (subject.empty())
            subject.assign(1, ' ');  // an empty value is still a Subject line, as below
    } else {
        std::string decoded;
        subject = DecodeSubjectText(raw, decoded) ? UpToNul(decoded) : std::string(1, ' ');
    }
    std::string repaired;
    if (RepairJisText(subject, repaired, kDecodeBufferSize))
        subject = UpToNul(repaired);
    return subject;
}

std::string SenderForScreening(const std::string& fromText, bool allCharsets)
{
    const std::string sender = UpToNul(fromText);
    return allCharsets ? DecodeHeaderText(sender) : sender;
}

}  // namespace header_text
