/*
 * Turns the position and English message of a parse error into a Japanese hint, often with a
 * corrected sample line. TomlSlipHint cuts out the reported line, looks first at the character
 * where the parser stopped, then searches the message for known phrases, and the helpers above it
 * rebuild the key, value, header or name to show. NearTableHint stands apart and compares a table
 * name with the known ones by the same edit count. No state is kept, and the views passed between
 * helpers point into the caller's text.
 */
#include "settings/toml_slips.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "platform/sjis.h"

namespace {

// Returns the line without its LF or CRLF ending. A number past the last line gives an empty view,
// and one below 1 gives the first line because the loop does not run.
std::string_view LineAt(std::string_view text, int line)
{
    std::size_t start = 0;
    for (int n = 1; n < line; ++n) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            return {};
        start = end + 1;
    }
    std::string_view rest = text.substr(start);
    rest = rest.substr(0, rest.find('\n'));
    if (!rest.empty() && rest.back() == '\r')
        rest.remove_suffix(1);
    return rest;
}

// The byte offset of the column-th character (1-based) of a UTF-8 line.
std::size_t ColumnOffset(std::string_view line, int column)
{
    std::size_t at = 0;
    for (int n = 1; n < column && at < line.size(); ++n) {
        ++at;
        // Continuation bytes have the bits 10xxxxxx, so this passes the rest of a character after
        // its lead byte. For the line a＝1 and column 3, at goes 0, 1, 4, and offset 4 is the 1. A
        // column past the end gives line.size(), which substr still accepts.
        while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80)
            ++at;
    }
    return at;
}

// Only spaces and tabs go. A full-width space stays, so that FullWidthHint can still report it.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool Has(std::string_view s, std::string_view part)
{
    return s.find(part) != std::string_view::npos;
}

struct FullWidth {
    std::string_view character;  // UTF-8
    const char* hint;            // UTF-8
};

// Characters a Japanese input method gives where TOML wants their ASCII forms.
const std::array<FullWidth, 9> kFullWidth{{
    {"\xEF\xBC\x9D", "全角の「＝」は使えません。半角の = にしてください"},
    {"\xE2\x80\x9C", "全角の引用符は使えません。半角の \" にしてください"},
    {"\xE2\x80\x9D", "全角の引用符は使えません。半角の \" にしてください"},
    {"\xEF\xBC\x82", "全角の引用符は使えません。半角の \" にしてください"},
    {"\xE2\x80\x98", "全角の引用符は使えません。半角の ' にしてください"},
    {"\xE2\x80\x99", "全角の引用符は使えません。半角の ' にしてください"},
    {"\xE3\x80\x80", "全角の空白は使えません。半角の空白にしてください"},
    {"\xEF\xBC\xBB", "全角の「［」は使えません。半角の [ にしてください"},
    {"\xEF\xBC\xBD", "全角の「］」は使えません。半角の ] にしてください"},
}};

// Compares only the start of at, so a full-width character further along gives no hint. substr
// clamps its length, so a short remainder is no problem.
std::string FullWidthHint(std::string_view at)
{
    for (const FullWidth& f : kFullWidth) {
        if (at.substr(0, f.character.size()) == f.character)
            return Sjis(f.hint);
    }
    return {};
}

// `key = value` of a line, the value without a trailing comment.
struct KeyValue {
    std::string_view key, value;
};

// A line without = becomes all key with an empty value. Only the first = splits, so a later one
// stays in the value.
KeyValue SplitKeyValue(std::string_view line)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return {TrimBlanks(line), {}};
    std::string_view value = line.substr(eq + 1);
    value = value.substr(0, value.find('#'));
    return {TrimBlanks(line.substr(0, eq)), TrimBlanks(value)};
}

bool IsYesNo(std::string_view v)
{
    for (std::string_view w : {"yes", "no", "on", "off", "Yes", "No", "On", "Off", "YES", "NO", "ON", "OFF"}) {
        if (v == w)
            return true;
    }
    return false;
}

// "[sweep" -> "[sweep]", "[[server]" -> "[[server]]".
std::string ClosedHeader(std::string_view line)
{
    line = TrimBlanks(line);
    const bool array = line.substr(0, 2) == "[[";
    // The trimmed line needs at least one character here, because substr throws std::out_of_range
    // when its start lies past the end.
    std::string_view name = line.substr(array ? 2 : 1);
    // Stopping at a bracket already there keeps it from being doubled, and a trailing comment is
    // dropped: [sweep # note gives [sweep].
    name = name.substr(0, name.find_first_of(" \t#]"));
    const std::string open = array ? "[[" : "[";
    const std::string close = array ? "]]" : "]";
    return open + std::string(name) + close;
}

// The name between the last pair of quotes of a parser message: 'dry_run'.
std::string_view QuotedName(std::string_view description)
{
    const std::size_t end = description.rfind('\'');
    // A quote at position 0 leaves no room for an opening one, and end - 1 would wrap to npos,
    // making the second rfind return the same quote.
    if (end == std::string_view::npos || end == 0)
        return {};
    const std::size_t start = description.rfind('\'', end - 1);
    if (start == std::string_view::npos)
        return {};
    return description.substr(start + 1, end - start - 1);
}

// Edits between two short ASCII words (insert, delete, replace, or swap of
// two neighbours), counted without case.
std::size_t Slips(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // d[i][j] is the smallest number of edits that turns the first i characters of a into the
    // first j of b. The first column and row are pure deletes and inserts.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Swapped neighbours cost one edit instead of two replacements: ture against true
            // gives 1 by way of d[i - 2][j - 2] + 1.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The one candidate within two slips of word (one slip for words of three
// letters or fewer), or empty when none or several are.
std::string_view NearWord(std::string_view word, const std::vector<std::string_view>& candidates)
{
    constexpr std::size_t kLongest = 32;  // longer text is no slip of a name
    if (word.empty() || word.size() > kLongest)
        return {};
    std::string_view found;
    for (std::string_view c : candidates) {
        const std::size_t limit = std::min(word.size(), c.size()) <= 3 ? 1 : 2;
        if (Slips(word, c) <= limit) {
            // A second candidate within its limit ends the search with nothing, even when one of
            // the two is closer: a wrong suggestion is avoided by making none.
            if (!found.empty())
                return {};
            found = c;
        }
    }
    return found;
}

// A value written in full-width digits (０-９, U+FF10-U+FF19), as ASCII digits.
std::string FullWidthNumber(std::string_view value)
{
    std::string digits;
    for (std::size_t i = 0; i + 3 <= value.size(); i += 3) {
        // Each digit takes three bytes and its value is in the third: ３０ has 0x93 and 0x90 there,
        // which gives 30. Any other character rejects the whole value.
        if (value.substr(i, 2) != "\xEF\xBC" || static_cast<unsigned char>(value[i + 2]) < 0x90 ||
            static_cast<unsigned char>(value[i + 2]) > 0x99)
            return {};
        digits += static_cast<char>('0' + (static_cast<unsigned char>(value[i + 2]) - 0x90));
    }
    // The loop ignores one or two bytes left at the end, so this length check rejects a value that
    // has them.
    return digits.size() * 3 == value.size() ? digits : std::string();
}

}  // namespace

std::string NearTableHint(std::string_view name, const std::vector<std::string_view>& known)
{
    const std::string_view near = NearWord(name, known);
    // Slips ignores case but this comparison does not: Sweep is zero slips from sweep and still
    // gets the hint, while the exact name gets none.
    if (near.empty() || near == name)
        return {};
    return " ([" + std::string(near) + "] " + Sjis("ですか)");
}

std::string ShownText(std::string_view utf8)
{
    constexpr std::size_t kMaxShown = 64;
    std::string out;
    // Without the cast, a signed char would make the bytes of multi-byte characters negative, and
    // they would all turn into question marks.
    for (char c : utf8.substr(0, kMaxShown))
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    if (utf8.size() > kMaxShown)
        out += "...";
    return Utf8ToSjis(out);
}

// The first test that matches returns, so the order of the tests matters. Text from the file goes
// through ShownText for its control bytes and encoding, while rebuilt digits and the words true
// and false are ASCII and are joined directly.
std::string TomlSlipHint(std::string_view text, int line, int column, std::string_view description)
{
    const std::string_view source = LineAt(text, line);
    const std::string_view at = TrimBlanks(source.substr(ColumnOffset(source, column)));
    if (std::string hint = FullWidthHint(at); !hint.empty())
        return hint;

    if (Has(description, "table header") && Has(description, "expected ']'"))
        return Sjis("表の名前は ] で閉じてください: ") + ShownText(ClosedHeader(source));
    // Must come before the next test, whose phrase is contained in this one. Otherwise a repeated
    // table would be described as a repeated key.
    if (Has(description, "cannot redefine existing table"))
        return Sjis("表 [") + ShownText(QuotedName(description)) + Sjis("] が 2 回あります。1 つにまとめてください");
    if (Has(description, "cannot redefine existing"))
        return ShownText(QuotedName(description)) + Sjis(" が同じ表に 2 回あります。どちらか 1 つを消してください");

    const KeyValue kv = SplitKeyValue(source);
    if (Has(description, "could not determine value type")) {
        // Full-width numbers and yes/no words are tested before the general advice, which would
        // tell the user to put them in quotes as strings.
        if (const std::string digits = FullWidthNumber(kv.value); !digits.empty())
            return Sjis("数は半角の数字で書いてください: ") + ShownText(kv.key) + " = " + digits;
        if (IsYesNo(kv.value))
            return Sjis("オンとオフは true か false で書いてください: ") + ShownText(kv.key) + " = true";
        return Sjis("文字列は \" で囲んでください (true、false と数は囲みません): ") + ShownText(kv.key) + " = \"" +
               ShownText(kv.value) + "\"";
    }
    if (Has(description, "parsing boolean")) {
        const std::string_view word = kv.value.substr(0, kv.value.find_first_of(" \t"));
        const std::string_view near = NearWord(word, {"true", "false"});
        // Slips ignores case, so True is zero slips from true and gets the lower-case advice
        // below, while ture is one slip and gets its spelling corrected. A word near neither also
        // gets the lower-case advice.
        if (!near.empty() && Slips(word, near) > 0)
            return std::string(near) + Sjis(" の綴りが違います: ") + ShownText(kv.key) + " = " + std::string(near);
        return Sjis("true と false は小文字で書いてください");
    }
    if (Has(description, "integer") && Has(description, "expected"))
        return Sjis("数は半角の数字だけで書いてください (単位などは付けません)");
    // What stands before the stop is taken as the key: for dry_run true with the stop at column 9,
    // the prefix is trimmed to dry_run.
    if (Has(description, "expected '='"))
        return Sjis("キーの後に = を書いてください: ") + ShownText(TrimBlanks(source.substr(0, ColumnOffset(source, column)))) +
               Sjis(" = 値");
    if (Has(description, "unknown escape sequence"))
        return Sjis("\" で囲んだ文字列の \\ は \\\\ と書いてください (' で囲めば \\ をそのまま書けます)");
    // With nothing left after the stop, the control character is taken to be the line break inside
    // an open string. One in the middle of a line gets no hint.
    if (Has(description, "control characters") && at.empty())
        return Sjis("文字列を閉じる引用符がありません。行の終わりまでに閉じてください");
    return {};
}
