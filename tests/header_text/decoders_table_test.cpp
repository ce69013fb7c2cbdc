// The header record's decoding (DecodeEncodedWords) and the subject the
// screening reads (SubjectForScreening) are specified apart. This table pins,
// value by value, where they differ on purpose and where they agree, so a
// change to one decoder cannot quietly move the other.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "header_text/encoded_words.h"
#include "header_text/subject_decoding.h"
#include "platform/exception.h"

namespace {

using header_text::DecodeEncodedWords;
using header_text::SenderForScreening;
using header_text::SubjectForScreening;

// The hiragana "a": JIS 0x24 0x22, Shift_JIS 0x82 0xA0.
const std::string kSjisA = "\x82\xA0";
const std::string kWordA = "=?ISO-2022-JP?B?GyRCJCIbKEI=?=";

std::optional<std::string> Record(const std::string& raw)
{
    try {
        return DecodeEncodedWords(raw);
    } catch (const EConvertError&) {
        return std::nullopt;  // the record's decoding raises
    }
}

struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> record;  // nullopt: raises EConvertError
    std::string subject;                // SubjectForScreening(raw, false)
    std::string subjectAllCharsets;     // SubjectForScreening(raw, true)
};

TEST(DecodersTable, WhereRecordAndSubjectDifferAndAgree)
{
    const Case cases[] = {
        // They agree.
        {"plain ASCII", "Hello", "Hello", "Hello", "Hello"},
        {"ISO-2022-JP B word", kWordA, kSjisA, kSjisA, kSjisA},
        {"lower-case marker", "=?iso-2022-jp?b?GyRCJCIbKEI=?=", kSjisA, kSjisA, kSjisA},
        {"text in front of a word", "Re: " + kWordA, "Re: " + kSjisA, "Re: " + kSjisA, "Re: " + kSjisA},
        // They differ on purpose.
        {"bad Q pair: the record raises, the subject copies it",
         "=?ISO-2022-JP?Q?a=ZZ?=", std::nullopt, "a=ZZ", "a=ZZ"},
        {"bad Base64: zero bits to record and subject, skipped by all_charsets",
         "=?ISO-2022-JP?B?QU@JD?=", "A@\t", "A@\t", "ABC"},
        {"Base64 of nothing but bad characters", "=?ISO-2022-JP?B?@@@@?=", "", "", " "},
        {"other charset: only the record decodes it without all_charsets",
         "=?ISO-8859-1?Q?caf=E9?=", "caf\xE9", "=?ISO-8859-1?Q?caf=E9?=", "caf\x81\xAC"},
        {"UTF-8 word: neither but all_charsets", "=?UTF-8?B?44GC?=", "=?UTF-8?B?44GC?=", "=?UTF-8?B?44GC?=", kSjisA},
        {"lost escapes: only the subject repairs them", "$B$\"(B", "$B$\"(B", kSjisA, kSjisA},
        {"empty value: the subject is one blank", "", "", " ", " "},
        {"text after the last word: the subject drops it", kWordA + " tail", kSjisA + " tail", kSjisA,
         kSjisA + " tail"},
        {"Q underscore: a blank only in the record", "=?ISO-2022-JP?Q?a_b?=", "a b", "a_b", "a b"},
        {"NUL ends the subject, the record drops the byte", std::string("ab\0cd", 5), "abcd", "ab", "ab"},
        {"over-long value: the subject is cut, the record is not", std::string(3000, 'x'), std::string(3000, 'x'),
         std::string(2000, 'x'), std::string(2047, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Record(c.raw), c.record);
        EXPECT_EQ(SubjectForScreening(c.raw, false), c.subject);
        EXPECT_EQ(SubjectForScreening(c.raw, true), c.subjectAllCharsets);
    }
}

// The subject the window screens: " " only for an empty value, and the JIS
// repair after either decoder.
TEST(SubjectForScreening, EmptyValueAndRepairAfterEitherDecoder)
{
    EXPECT_EQ(SubjectForScreening("\n", false), "");  // not empty before decoding
    EXPECT_EQ(SubjectForScreening(std::string("\0x", 2), false), " ");
    EXPECT_EQ(SubjectForScreening(std::string("\0x", 2), true), " ");
    // A long text that lost its escapes: read up to 2000 bytes, repaired.
    std::string manyA = "$B", expected;
    for (int i = 0; i < 1100; ++i)
        manyA += "$\"";
    for (int i = 0; i < 999; ++i)
        expected += kSjisA;
    EXPECT_EQ(SubjectForScreening(manyA, false), expected);
    EXPECT_EQ(SubjectForScreening(manyA, true), expected + kSjisA);
}

TEST(SenderForScreening, DecodedOnlyWithAllCharsets)
{
    const std::string from = "=?UTF-8?B?44GC?= <a@b.c>";
    EXPECT_EQ(SenderForScreening(from, false), from);
    EXPECT_EQ(SenderForScreening(from, true), kSjisA + " <a@b.c>");
    EXPECT_EQ(SenderForScreening(std::string("a\0b", 3), false), "a");
}

}  // namespace
