#pragma once
// The one reader of encoded words ("=?charset?E?text?="). It walks a header
// value left to right and hands each piece, the text between words and each
// word with its charset, encoding and text, to a policy. The policy decides
// what the pieces become: which charsets make words, whether a bad Q pair
// raises or stays, whether adjacent words join, where the output ends. The
// three decoders of this module are three such policies.
//
// Time is linear in the value: searches that came up empty are remembered,
// a refused head is read again from one byte on only as far as its next
// '?', and a word's text is read once.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/ascii.h"
#include "platform/text.h"
#include "platform/work_turns.h"

namespace header_text {

enum class WordSyntax {
    // As RFC 2047: a charset of 1 to 64 characters without '?' or white
    // space, one letter B or Q (either case), text without '?' or white
    // space, then "?=". Anything else is text.
    Strict,
    // As older mail readers take it: the charset runs to the next '?', the
    // encoding field to the one after (its first letter tells the encoding),
    // the text to the first "?=" after it. With no "?=" the word is handed
    // unclosed, its text running to the end of the value.
    Lenient,
};

struct WordReading {
    WordSyntax syntax = WordSyntax::Strict;
    // Lenient only: no search starts on the second byte of a Shift_JIS
    // character, and an unclosed word ends the reading.
    bool shiftJis = false;
    // Given turns (when passed) for the value's bytes as they are walked.
    WorkTurns* turns = nullptr;
};

struct EncodedWord {
    std::string_view whole;     // from "=?" to past "?=" (to the end when unclosed)
    std::string_view charset;
    std::string_view encoding;  // the field between the charset and the text
    std::string_view text;
    bool closed = true;

    // 'Q' for a field that begins with Q or q, else 'B'.
    char Letter() const { return !encoding.empty() && (encoding[0] == 'Q' || encoding[0] == 'q') ? 'Q' : 'B'; }
};

class WordPolicy {
public:
    enum class Next { Go, Stop };

    // Whether "=?charset?encoding?" begins a word; if not, the reader looks
    // for the next "=?" one byte on and the head stays text.
    virtual bool Takes(std::string_view charset, std::string_view encoding) = 0;
    // Text in front of a word (possibly empty), or, with last, the text after
    // the last word (possibly all of the value). Not handed after a Stop.
    virtual Next Text(std::string_view run, bool last) = 0;
    // A word taken. After an unclosed word that the policy goes on from, the
    // reader reads on at the start of its text.
    virtual Next Word(const EncodedWord& word) = 0;

protected:
    ~WordPolicy() = default;
};

// The reader itself and its searches; FindShiftJis also serves the
// subject's stretches (subject_decoding.cpp).
namespace word_reading {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kCharsetNameLimit = 64;
// What a look at one "=?" costs beyond the bytes up to it, for the turns.
constexpr std::size_t kStartCost = 16;

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// s.find(pair, from) for a pair of two bytes, without a compare call for
// each first byte found.
inline std::size_t FindPair(std::string_view s, std::string_view pair, std::size_t from)
{
    while (from + 1 < s.size()) {
        const void* at = std::memchr(s.data() + from, pair[0], s.size() - from - 1);
        if (at == nullptr)
            return npos;
        from = static_cast<std::size_t>(static_cast<const char*>(at) - s.data());
        if (s[from + 1] == pair[1])
            return from;
        ++from;
    }
    return npos;
}

// The first two-byte pair at or after from that starts on no trail byte of
// a Shift_JIS character, reading from `from` (FindSubstring's rule). A found
// pair (its bytes are ASCII) stands on a trail byte when an odd number of
// lead-range bytes comes right before it: the first of them starts a
// character, as from does or as a byte after a character does.
inline std::size_t FindShiftJis(std::string_view s, std::string_view pair, std::size_t from)
{
    for (std::size_t at = FindPair(s, pair, from); at != npos; at = FindPair(s, pair, at + 1)) {
        std::size_t leads = 0;
        while (at - leads > from && IsDBCSLeadByte(static_cast<unsigned char>(s[at - leads - 1])))
            ++leads;
        if (leads % 2 == 0)
            return at;
    }
    return npos;
}

template <class Policy>
class Reader {
public:
    Reader(std::string_view s, const WordReading& how, Policy& policy) : s_(s), how_(how), policy_(policy) {}

    void Run()
    {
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
                pos = from = k + w.whole.size();
            } else {
                if (how_.shiftJis)
                    return;
                pos = from = static_cast<std::size_t>(w.text.data() - s_.data());
            }
        }
        policy_.Text(s_.substr(pos), true);
    }

private:
    // The next "=?" at or after from.
    std::size_t FindStart(std::size_t from) const
    {
        return how_.shiftJis ? FindShiftJis(s_, "=?", from) : FindPair(s_, "=?", from);
    }

    // A search for one byte (c) or a pair, remembering where one came up
    // empty: every later one from there on comes up empty too.
    std::size_t FindRemembered(std::string_view what, std::size_t from, std::size_t& emptyFrom) const
    {
        if (from >= emptyFrom)
            return npos;
        const std::size_t at = what.size() == 1 ? s_.find(what[0], from) : FindPair(s_, what, from);
        if (at == npos)
            emptyFrom = from;
        return at;
    }

    std::size_t FindQuestion(std::size_t from) { return FindRemembered("?", from, noQuestionFrom_); }

    // The first "?=" at or after from. Shift_JIS searches are not remembered:
    // where they fail depends on where they start, and they end the reading.
    std::size_t FindClose(std::size_t from)
    {
        return how_.shiftJis ? FindShiftJis(s_, "?=", from) : FindRemembered("?=", from, noCloseFrom_);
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
    Policy& policy_;
    std::size_t noQuestionFrom_ = npos;
    std::size_t noCloseFrom_ = npos;
};

}  // namespace word_reading

// A template over the policy's own class, so that a final policy's calls are
// made directly, as the decoders' own code.
template <class Policy>
void ReadEncodedWords(std::string_view value, const WordReading& how, Policy& policy)
{
    word_reading::Reader<Policy>(value, how, policy).Run();
}

}  // namespace header_text
