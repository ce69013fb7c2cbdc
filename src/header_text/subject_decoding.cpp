#include "header_text/subject_decoding.h"

#include <string_view>

#include "header_text/header_text.h"
#include "jconvert/jconvert.h"
#include "platform/text.h"

namespace {

constexpr std::size_t kTextLimit = kDecodeBufferSize - 1;
constexpr std::size_t kPassLimit = 2000;
constexpr int kMaxPasses = 20;
const char kMarkerB[] = "=?iso-2022-jp?b?";
const char kMarkerQ[] = "=?iso-2022-jp?q?";
constexpr std::size_t kMarkerLength = 16;
const char kEsc = '\x1B';

// 1-based position of marker (lower-case ASCII) in s read with its ASCII
// letters in lower case, never starting on a trail byte; 0 when absent. The
// same as FindSubstring(marker, lower-cased copy of s), without the copy:
// lowering touches no lead byte.
int FindMarker(std::string_view s, std::string_view marker)
{
    if (marker.empty() || marker.size() > s.size())
        return 0;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::size_t last = s.size() - marker.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (lower(s[i]) == marker[0]) {
            std::size_t k = 1;
            while (k < marker.size() && lower(s[i + k]) == marker[k])
                ++k;
            if (k == marker.size())
                return static_cast<int>(i) + 1;
        }
        if (IsDBCSLeadByte(static_cast<unsigned char>(s[i])))
            ++i;
    }
    return 0;
}

void AppendCut(std::string& out, std::string_view piece)
{
    if (out.size() < kTextLimit)
        out.append(piece.substr(0, kTextLimit - out.size()));
}

bool EndsWith(const std::string& s, std::string_view tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void DecodeBForm(std::string s, std::string& out)
{
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const int pos = FindMarker(s, kMarkerB);
        std::size_t e = static_cast<std::size_t>(FindSubstring("?=", s));
        if (pos == 0 && e == 0)
            return;
        if (e == 0)
            e = s.size();
        // Everything up to and including the first "?=", text in front included.
        std::string d = Jconvert::DecodeHeaderString(s.substr(0, e + 1));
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

void DecodeQForm(std::string s, std::string& out)
{
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const int pos = FindMarker(s, kMarkerQ);
        if (pos == 0)
            return;
        const std::size_t start = static_cast<std::size_t>(pos) - 1 + kMarkerLength;
        std::string_view rest = std::string_view(s).substr(start);
        const int end = FindSubstring("?=", rest);
        std::string_view encoded = end ? rest.substr(0, static_cast<std::size_t>(end) - 1) : rest;
        AppendCut(out, DecodeQuotedHex(encoded.substr(0, kPassLimit)));
        if (end == 0)
            return;
        s = std::string(rest.substr(static_cast<std::size_t>(end) + 1));
        if (s.empty())
            return;
    }
}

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

    if (FindMarker(s, kMarkerB))
        DecodeBForm(s, out);
    else if (FindMarker(s, kMarkerQ))
        DecodeQForm(s, out);
    else
        out = s;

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
