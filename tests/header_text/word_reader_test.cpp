// The one reader of encoded words: which pieces each syntax hands a policy,
// and what the policy's answers do to the reading.
#include "header_text/word_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "header_text/encoded_words.h"
#include "platform/exception.h"

namespace {

using header_text::EncodedWord;
using header_text::ReadEncodedWords;
using header_text::WordReading;
using header_text::WordSyntax;

// Writes the pieces down as T<text> (t<text> for the last) and
// W<charset|encoding|text> (U<...> when unclosed).
class Recorder final : public header_text::WordPolicy {
public:
    std::string takes;        // empty: every charset
    bool goOnUnclosed = true;
    int stopAfterWords = -1;  // -1: never
    std::string seen;

    bool Takes(std::string_view charset, std::string_view) override { return takes.empty() || charset == takes; }
    Next Text(std::string_view run, bool last) override
    {
        seen += (last ? "t<" : "T<") + std::string(run) + ">";
        return Next::Go;
    }
    Next Word(const EncodedWord& w) override
    {
        seen += (w.closed ? "W<" : "U<") + std::string(w.charset) + "|" + std::string(w.encoding) + "|" +
                std::string(w.text) + ">";
        if (!w.closed && !goOnUnclosed)
            return Next::Stop;
        return --stopAfterWords == 0 ? Next::Stop : Next::Go;
    }
};

std::string Read(const std::string& value, WordReading how, Recorder r = {})
{
    ReadEncodedWords(value, how, r);
    return r.seen;
}

const WordReading kStrict{WordSyntax::Strict};
const WordReading kLenient{WordSyntax::Lenient};
const WordReading kShiftJis{WordSyntax::Lenient, true};

TEST(ReadEncodedWords, PiecesOfEachSyntax)
{
    struct Case { const char* name; std::string value; WordReading how; std::string pieces; };
    const Case cases[] = {
        {"no word", "plain", kStrict, "t<plain>"},
        {"text around words", "a =?x?B?QQ==?= b=?y?q?c?=", kStrict, "T<a >W<x|B|QQ==>T< b>W<y|q|c>t<>"},
        {"strict: white space ends the text", "=?x?Q?a b?=", kStrict, "t<=?x?Q?a b?=>"},
        {"strict: one letter B or Q", "=?x?Qz?a?= =?x?X?a?=", kStrict, "t<=?x?Qz?a?= =?x?X?a?=>"},
        {"strict: charset of 64 at most", "=?" + std::string(65, 'c') + "?B?QQ?=", kStrict,
         "t<=?" + std::string(65, 'c') + "?B?QQ?=>"},
        {"strict: a refused head is passed one byte on", "=?=?x?B?QQ?=", kStrict, "T<=?>W<x|B|QQ>t<>"},
        {"lenient: fields run to the next '?', text to \"?=\"", "=?a b?Qxy?t ?x?= z", kLenient,
         "T<>W<a b|Qxy|t ?x>t< z>"},
        {"lenient: empty encoding field", "=?a??t?=", kLenient, "T<>W<a||t>t<>"},
        {"lenient: unclosed, read on at its text", "=?a?B?x =?b?Q?y", kLenient, "T<>U<a|B|x =?b?Q?y>T<x >U<b|Q|y>t<y>"},
        {"lenient: no second '?'", "=?a?B", kLenient, "t<=?a?B>"},
        {"Shift_JIS: no start on a trail byte", "\x82=?a?B?x?= =?b?B?y?=", kShiftJis, "T<\x82=?a?B?x?= >W<b|B|y>t<>"},
        {"Shift_JIS: no close on a trail byte", "=?a?B?x\x82?=y?=", kShiftJis, "T<>W<a|B|x\x82?=y>t<>"},
        {"Shift_JIS: an unclosed word ends the reading", "=?a?B?x =?b?B?y", kShiftJis, "T<>U<a|B|x =?b?B?y>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.value, c.how), c.pieces);
    }
}

TEST(ReadEncodedWords, ThePolicyChoosesWordsAndTheEnd)
{
    Recorder onlyB;
    onlyB.takes = "b";
    EXPECT_EQ(Read("=?a?B?x?= =?b?B?y?=", kLenient, onlyB), "T<=?a?B?x?= >W<b|B|y>t<>");
    Recorder stops;
    stops.stopAfterWords = 1;
    EXPECT_EQ(Read("=?a?B?x?= tail", kStrict, stops), "T<>W<a|B|x>");
    Recorder endsUnclosed;
    endsUnclosed.goOnUnclosed = false;
    EXPECT_EQ(Read("=?a?B?x =?b?Q?y", kLenient, endsUnclosed), "T<>U<a|B|x =?b?Q?y>");
}

// Many heads without their "?=", each read on from: the reader remembers the
// searches that came up empty, so this stays linear.
TEST(ReadEncodedWords, ManyUnclosedWordsInLinearTime)
{
    std::string value;
    for (int i = 0; i < 200000; ++i)
        value += "=?a?B?x";
    struct Counter final : header_text::WordPolicy {
        int unclosed = 0;
        bool Takes(std::string_view, std::string_view) override { return true; }
        Next Text(std::string_view, bool) override { return Next::Go; }
        Next Word(const EncodedWord& w) override
        {
            unclosed += !w.closed;
            return Next::Go;
        }
    } counter;
    ReadEncodedWords(value, kLenient, counter);
    EXPECT_EQ(counter.unclosed, 200000);
}

// The header record's check raises where its decoding raises, the second
// family's words in what the first family gave included, and builds nothing.
TEST(CheckEncodedWords, RaisesWhereTheDecodingRaises)
{
    const std::string cases[] = {
        "plain",
        "=?ISO-8859-1?Q?a=ZZ?=",
        "=?ISO-2022-JP?B?GyRCJCIbKEI=?= =?WINDOWS-1252?Q?a=ZZ?=",
        "=?WINDOWS-1252?Q?a=4?=",
        "=?UTF-8?Q?a=ZZ?=",
        // An ISO word that decodes to a bad windows-1252 word.
        "=?ISO-8859-1?B?PT9XSU5ET1dTLTEyNTI/UT89Wlo/PQ==?=",
        // The "=" of an ISO word and the "?" after it make a windows-1252 word.
        "=?ISO-8859-1?Q?=3D?=?WINDOWS-1252?Q?=ZZ?=",
        "=?ISO-8859-1?Q?x?= =?ISO-8859-1?Q?unclosed =?WINDOWS-1252?Q?=ZZ?=",
    };
    for (const std::string& value : cases) {
        SCOPED_TRACE(value);
        std::string decoding = "no error", check = "no error";
        try {
            header_text::DecodeEncodedWords(value);
        } catch (const EConvertError& e) {
            decoding = e.what();
        }
        try {
            header_text::CheckEncodedWords(value);
        } catch (const EConvertError& e) {
            check = e.what();
        }
        EXPECT_EQ(check, decoding);
    }
    EXPECT_THROW(header_text::CheckEncodedWords("=?ISO-8859-1?Q?=3D?=?WINDOWS-1252?Q?=ZZ?="), EConvertError);
}

}  // namespace
