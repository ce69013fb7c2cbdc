/*
 * Takes the leading bracketed tags off a subject line and recognises reply and forward marks. Both
 * bracket functions run the same splitter, which moves the view it is given past each group; one
 * returns the groups, the other what is left. A reply or forward yields neither. The results are
 * views into the caller's text, which must outlive them.
 */
#include "brands/claims.h"

#include <array>
#include <utility>

namespace brands {
namespace {

constexpr std::size_t kGroupLimit = 8;
// The closing bracket must end within this many bytes after the opening one, or the group counts
// as unclosed.
constexpr std::size_t kGroupBytes = 256;

bool StartsWith(std::string_view s, std::string_view p)
{
    return s.substr(0, p.size()) == p;
}

// The ideographic space U+3000 takes three bytes in UTF-8, hence the step of 3.
std::string_view SkipBlanks(std::string_view s)
{
    for (;;) {
        if (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        else if (StartsWith(s, "\u3000"))
            s.remove_prefix(3);
        else
            return s;
    }
}

// lowerPrefix must be lower case already. Bytes outside ASCII are compared as they are, which lets
// the Japanese words share this test.
bool AsciiPrefixNoCase(std::string_view s, std::string_view lowerPrefix)
{
    if (s.size() < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i])
            return false;
    }
    return true;
}

}  // namespace

bool IsReplySubject(std::string_view s)
{
    s = SkipBlanks(s);
    // A word counts only with a colon after it, so "Regarding" fails on "re". The same rule lets
    // "fwd" and "fw" stand in any order.
    for (std::string_view word : {"re", "fwd", "fw", "aw", "sv", "\u8ee2\u9001" /* 転送 */, "\u8fd4\u4fe1" /* 返信 */}) {
        if (!AsciiPrefixNoCase(s, word))
            continue;
        std::string_view rest = s.substr(word.size());
        if (StartsWith(rest, "[")) {  // "Re[2]:"
            // A close of 6 allows five characters between the brackets.
            const std::size_t close = rest.find(']');
            if (close == std::string_view::npos || close > 6)
                continue;
            rest.remove_prefix(close + 1);
        }
        rest = SkipBlanks(rest);
        if (StartsWith(rest, ":") || StartsWith(rest, "\uff1a"))
            return true;
    }
    return false;
}

namespace {

// The leading bracket groups of s, and s after them.
std::vector<std::string_view> SplitBrackets(std::string_view& s);

}  // namespace

std::vector<std::string_view> BracketPrefix(std::string_view s)
{
    return SplitBrackets(s);
}

std::string_view AfterBracketPrefix(std::string_view s)
{
    // Without a group the result is empty, not the whole subject. The blanks still need skipping
    // when the splitter stopped at its group limit.
    return SplitBrackets(s).empty() ? std::string_view() : SkipBlanks(s);
}

namespace {

// "[A] (B) text" gives A and B and leaves s at "text".
std::vector<std::string_view> SplitBrackets(std::string_view& s)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kPairs{{
        {"[", "]"}, {"<", ">"}, {"(", ")"}, {"\u3010", "\u3011"} /* 【】 */, {"\uff3b", "\uff3d"} /* ［］ */,
        {"\uff1c", "\uff1e"} /* ＜＞ */, {"\uff08", "\uff09"} /* （） */, {"\u3008", "\u3009"} /* 〈〉 */,
        {"\u300a", "\u300b"} /* 《》 */, {"\u3014", "\u3015"} /* 〔〕 */, {"\u300c", "\u300d"} /* 「」 */,
        {"\u300e", "\u300f"} /* 『』 */, {"\u226a", "\u226b"} /* ≪≫ */,
    }};
    std::vector<std::string_view> groups;
    if (IsReplySubject(s))
        return groups;
    while (groups.size() < kGroupLimit) {
        s = SkipBlanks(s);
        bool found = false;
        for (const auto& [open, close] : kPairs) {
            if (!StartsWith(s, open))
                continue;
            const std::string_view inside = s.substr(open.size(), kGroupBytes);
            const std::size_t end = inside.find(close);
            // Groups already found are kept, and s stays at the unclosed bracket.
            if (end == std::string_view::npos)
                return groups;
            // The first closing bracket ends the group, without nesting: "[a[b]c]" gives "a[b" and
            // leaves "c]".
            groups.push_back(inside.substr(0, end));
            s.remove_prefix(open.size() + end + close.size());
            found = true;
            break;
        }
        if (!found)
            break;
    }
    return groups;
}

}  // namespace

}  // namespace brands
