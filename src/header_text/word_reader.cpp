/*
 * Splits a header value, read from left to right, into plain text and encoded words, and hands
 * both to the policy in order. At a "=?" the strict or lenient parser tries to read a word; a
 * refusal leaves those bytes as text and the search resumes one byte on. The pieces are views into
 * the caller's value, so they stay valid only as long as it does. A Reader serves one value, since
 * its record of failed searches holds for that value alone.
 */
#include "header_text/word_reader.h"

#include "platform/ascii.h"
#include "platform/text.h"

namespace header_text {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kCharsetNameLimit = 64;
// What a look at one "=?" costs beyond the bytes up to it, for the turns.
constexpr std::size_t kStartCost = 16;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Reader {
public:
    Reader(std::string_view s, const WordReading& how, WordPolicy& policy) : s_(s), how_(how), policy_(policy) {}

    void Run()
    {
        // pos is the start of text not yet handed over, from the place to search next. A refused
        // head moves only from, so its bytes go out with the next text run.
        std::size_t pos = 0, from = 0, last = 0;
        for (std::size_t k = FindStart(from); k != npos; k = FindStart(from)) {
            Breathe(how_.turns, k - last + kStartCost);
            last = k;
            EncodedWord w;
            if (!(how_.syntax == WordSyntax::Strict ? StrictWord(k, w) : LenientWord(k, w))) {
                from = k + 1;
                continue;
            }
            if (policy_.Text(s_.substr(pos, k - pos), false) == WordPolicy::Next::Stop ||
                policy_.Word(w) == WordPolicy::Next::Stop)
                return;
            if (w.closed) {
                // In "a=?x?B?QQ==?=b" the word starts at 1 and is 12 bytes long, so reading
                // resumes at 13, on "b".
                pos = from = k + w.whole.size();
            } else {
                // The word's text already ran to the end of the value, so no closing Text call
                // follows.
                if (how_.shiftJis)
                    return;
                // Going back to the text's start lets words inside it be found; the policy meets
                // those bytes a second time.
                pos = from = static_cast<std::size_t>(w.text.data() - s_.data());
            }
        }
        policy_.Text(s_.substr(pos), true);
    }

private:
    // The next "=?" at or after from.
    std::size_t FindStart(std::size_t from) const
    {
        return how_.shiftJis ? FindShiftJis("=?", from) : s_.find("=?", from);
    }

    // The first two-byte pair at or after from that starts on no trail byte
    // of a Shift_JIS character, reading from `from`.
    std::size_t FindShiftJis(std::string_view pair, std::size_t from) const
    {
        for (std::size_t i = from; i + 1 < s_.size(); ++i) {
            if (s_[i] == pair[0] && s_[i + 1] == pair[1])
                return i;
            // Skips the trail byte: in 0x83 "?=" a search from 0 finds nothing, while one from 1
            // matches at 1.
            if (IsDBCSLeadByte(static_cast<unsigned char>(s_[i])))
                ++i;
        }
        return npos;
    }

    // s_.find(what, from), remembering where a search came up empty: every
    // later one from there on comes up empty too.
    std::size_t FindRemembered(std::string_view what, std::size_t from, std::size_t& emptyFrom) const
    {
        // emptyFrom starts at npos, so the first search does run.
        if (from >= emptyFrom)
            return npos;
        const std::size_t at = s_.find(what, from);
        if (at == npos)
            emptyFrom = from;
        return at;
    }

    std::size_t FindQuestion(std::size_t from) { return FindRemembered("?", from, noQuestionFrom_); }

    // The first "?=" at or after from. Shift_JIS searches are not remembered:
    // where they fail depends on where they start, and they end the reading.
    std::size_t FindClose(std::size_t from)
    {
        return how_.shiftJis ? FindShiftJis("?=", from) : FindRemembered("?=", from, noCloseFrom_);
    }

    bool LenientWord(std::size_t k, EncodedWord& w)
    {
        const std::size_t p1 = FindQuestion(k + 2);
        const std::size_t p2 = p1 == npos ? npos : FindQuestion(p1 + 1);
        if (p2 == npos)
            return false;
        w.charset = s_.substr(k + 2, p1 - k - 2);
        w.encoding = s_.substr(p1 + 1, p2 - p1 - 1);
        if (!policy_.Takes(w.charset, w.encoding))
            return false;
        // Starting past the second '?' keeps a leading "=" in the text: "=?x?Q?=41?=" gives "=41".
        const std::size_t c = FindClose(p2 + 1);
        w.closed = c != npos;
        w.text = w.closed ? s_.substr(p2 + 1, c - p2 - 1) : s_.substr(p2 + 1);
        w.whole = w.closed ? s_.substr(k, c + 2 - k) : s_.substr(k);
        return true;
    }

    bool StrictWord(std::size_t k, EncodedWord& w)
    {
        const std::size_t n = s_.size();
        std::size_t i = k + 2;
        const std::size_t charsetStart = i;
        // May step to 65 characters, which tells an overlong name from one of exactly 64.
        while (i < n && s_[i] != '?' && !IsSpace(s_[i]) && i - charsetStart <= kCharsetNameLimit)
            ++i;
        if (i == charsetStart || i >= n || s_[i] != '?' || i - charsetStart > kCharsetNameLimit)
            return false;
        if (i + 2 >= n || s_[i + 2] != '?')
            return false;
        const char letter = ascii::Upper(s_[i + 1]);
        if (letter != 'B' && letter != 'Q')
            return false;
        w.charset = s_.substr(charsetStart, i - charsetStart);
        w.encoding = s_.substr(i + 1, 1);
        // Asked before the text is checked, so a yes here may still end without a Word call.
        if (!policy_.Takes(w.charset, w.encoding))
            return false;
        i += 3;
        const std::size_t textStart = i;
        while (i < n && s_[i] != '?' && !IsSpace(s_[i]))
            ++i;
        if (i + 1 >= n || s_[i] != '?' || s_[i + 1] != '=')
            return false;
        w.text = s_.substr(textStart, i - textStart);
        w.whole = s_.substr(k, i + 2 - k);
        return true;
    }

    std::string_view s_;
    const WordReading& how_;
    WordPolicy& policy_;
    std::size_t noQuestionFrom_ = npos;
    std::size_t noCloseFrom_ = npos;
};

}  // namespace

// An empty value still brings one Text call, with an empty run and last true.
void ReadEncodedWords(std::string_view value, const WordReading& how, WordPolicy& policy)
{
    Reader(value, how, policy).Run();
}

}  // namespace header_text
