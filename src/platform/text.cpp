/*
 * Searches, trims, parses and measures byte strings, mostly in code page 932, with a UTF-8 checker
 * beside them. Searching and cutting walk from the start, because a trail byte can equal an ASCII
 * character or a lead byte and cannot be told apart from the middle. Both public UTF-8 functions
 * rest on Utf8Character, which separates malformed input from merely unfinished input through
 * missing.
 */
#include "platform/text.h"

#include <cstdint>

#include "platform/exception.h"
#include "platform/sjis.h"

int FindSubstring(std::string_view sub, std::string_view s)
{
    if (sub.empty() || sub.size() > s.size())
        return 0;
    // The size test above keeps this subtraction from wrapping around.
    const std::size_t last = s.size() - sub.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (s.compare(i, sub.size(), sub) == 0)
            return static_cast<int>(i) + 1;
        if (IsDBCSLeadByte(static_cast<unsigned char>(s[i])))
            ++i;  // the trail byte is never a start
    }
    return 0;
}

std::string_view TrimmedView(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20)
        --e;
    return s.substr(b, e - b);
}

std::string Trim(std::string_view s)
{
    return std::string(TrimmedView(s));
}

static bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int ReadDecimal(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && IsSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // Unsigned arithmetic makes an overflow wrap instead of being undefined: "4294967297" gives 1.
    std::uint32_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = v * 10u + static_cast<std::uint32_t>(s[i] - '0');
    if (negative)
        v = 0u - v;
    return static_cast<int>(v);
}

int StrToInt(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    const std::size_t digits = i;
    std::int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Leaving at the first value past 2147483648 keeps v far from a 64-bit overflow, and the
        // range test below then rejects it. For "-2147483648" v is exactly 2147483648, which
        // passes only with the minus sign.
        if (v > 2147483648LL)
            break;
    }
    // i == digits means that no digit was read; i short of the end means that other bytes follow,
    // trailing blanks included.
    if (i == digits || i != s.size() || (negative ? v > 2147483648LL : v > 2147483647LL)) {
        static const std::string before = "'";
        static const std::string after = Sjis("' は整数ではありません");
        throw EConvertError(before + s + after);
    }
    return static_cast<int>(negative ? -v : v);
}

std::string BlankControls(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return out;
}

std::size_t WholeCharacters(std::string_view s, std::size_t limit)
{
    std::size_t end = 0;
    while (end < s.size()) {
        // Two double-byte characters with a limit of 3 give 2, as the second would end at 4. A
        // lead byte at the very end counts as one byte.
        const std::size_t size = IsDBCSLeadByte(static_cast<unsigned char>(s[end])) && end + 1 < s.size() ? 2 : 1;
        if (end + size > limit)
            break;
        end += size;
    }
    return end;
}

bool IsAscii(std::string_view s)
{
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

std::size_t RejectedCharacterLength(std::string_view s)
{
    const auto lead = static_cast<unsigned char>(s[0]);
    // An absent trail becomes 0, which lies outside the trail range, so a lone lead byte gives 1.
    const auto trail = s.size() >= 2 ? static_cast<unsigned char>(s[1]) : 0u;
    return IsDBCSLeadByte(lead) && IsTrailByte(trail) ? 2 : 1;
}

namespace {

// One character of UTF-8 at the start of s (not empty), after RFC 3629: its
// length when well-formed, else 0. missing: the bytes a well-formed start
// still lacks when s ends inside it (the result is then 0).
std::size_t Utf8Character(std::string_view s, std::size_t& missing)
{
    missing = 0;
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80)
        return 1;
    std::size_t size;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        size = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        size = 3;
        if (b == 0xE0)
            low = 0xA0;   // shorter forms
        else if (b == 0xED)
            high = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        size = 4;
        if (b == 0xF0)
            low = 0x90;   // shorter forms
        else if (b == 0xF4)
            high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    // The bytes are checked in order, so missing is set only when those present all fit: E3 81
    // leaves it at 1, while E3 41 fails at the second byte and leaves it at 0.
    for (std::size_t i = 1; i < size; ++i) {
        if (i == s.size()) {
            missing = size - i;
            return 0;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
    }
    return size;
}

}  // namespace

std::string ShellQuoted(std::string_view s)
{
    std::string quoted = "'";
    // For example, a'b becomes 'a'\''b', and an empty s becomes '', still one word.
    for (const char c : s)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool IsValidUtf8(std::string_view s)
{
    std::size_t missing;
    // A character cut off at the end also gives 0, so a truncated text is not valid.
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Character(s.substr(i), missing);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::size_t Utf8UncutLength(std::string_view s)
{
    // A character is at most 4 bytes: its start lies within the last 3.
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        std::size_t missing;
        const std::size_t at = s.size() - back;
        // For the bytes 61 E3 81, back 1 meets the continuation byte 81 and goes on; back 2 finds
        // E3 with one byte missing and returns 1.
        if (Utf8Character(s.substr(at), missing) == 0 && missing > 0)
            return at;
        if (static_cast<unsigned char>(s[at]) < 0x80 || static_cast<unsigned char>(s[at]) >= 0xC0)
            break;  // a start byte that is not cut off, or not a start at all
    }
    return s.size();
}
