#pragma once
// The one reader of encoded words ("=?charset?E?text?="). It walks a header
// value left to right and hands each piece, the text between words and each
// word with its charset, encoding and text, to a policy. The policy decides
// what the pieces become: which charsets make words, whether a bad Q pair
// raises or stays, whether adjacent words join, where the output ends. The
// three decoders of this module are three such policies.
//
// Time is linear in the value: searches that came up empty are remembered,
// and no byte is read again but within the head of a word that was refused.
#include <cstddef>
#include <string_view>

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

void ReadEncodedWords(std::string_view value, const WordReading& how, WordPolicy& policy);

}  // namespace header_text
