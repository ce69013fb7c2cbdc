/*
 * Checks the two steps that turn a raw subject into Shift_JIS: decoding the encoded words, then
 * repairing JIS text whose escape bytes may be lost. The B form comes out of the decoder as
 * Shift_JIS already, while the Q form only has its =XX pairs replaced and can still hold JIS
 * escapes. The repair tables therefore take such Q output as input: ESC $B0! ESC (B becomes 0x88
 * 0x9F. Both functions report success by their return value and write the text to an out
 * parameter.
 */
#include "header_text/subject_decoding.h"

#include <gtest/gtest.h>

namespace {

// Base64 of ESC $ B 0x24 0x22 ESC ( B: the hiragana "a", 0x82 0xA0 in Shift_JIS.
const std::string kWordA = "=?iso-2022-jp?B?GyRCJCIbKEI=?=";
const std::string kSjisA = "\x82\xA0";

TEST(DecodeSubject, Table)
{
    // The forms treat surrounding text differently: B keeps text in front of a word, Q drops all
    // plain text, so "pre", "mid" and "post" vanish and a_b and c join to "a_bc".
    struct Case {
        const char* name;
        std::string raw;
        std::string out;
    } cases[] = {
        {"one byte", "x", "x"},
        {"plain text unchanged but for LF", "Hello\n world", "Hello world"},
        {"one trailing blank removed", "Hello  ", "Hello "},
        {"B form", kWordA, kSjisA},
        {"marker in capitals", "=?ISO-2022-JP?B?GyRCJCIbKEI=?=", kSjisA},
        {"text in front stays", "Re: " + kWordA, "Re: " + kSjisA},
        {"text after the last word is lost", kWordA + " tail", kSjisA},
        {"folded words joined", kWordA + "\n " + kWordA, kSjisA + " " + kSjisA},
        {"folded words joined directly", kWordA + "\n" + kWordA, kSjisA + kSjisA},
        {"Q form", "=?iso-2022-jp?q?=1B$B0!=1B(B?=", "\x1B$B0!\x1B(B"},
        {"Q form underscore stays, plain text dropped", "pre =?ISO-2022-JP?Q?a_b?= mid =?iso-2022-jp?q?c?= post", "a_bc"},
        {"Q form lone equals copied", "=?iso-2022-jp?q?a=4?=", "a=4"},
        {"Q form equals with non-hex copied", "=?iso-2022-jp?q?=ZZ?=", "=ZZ"},
        {"Q form without close runs to the end", "=?iso-2022-jp?q?=41=42", "AB"},
        {"trailing CR removed", "ab\r", "ab"},
    };
    for (const auto& c : cases) {
        // Starts with other content to show that the result replaces it and is not appended.
        std::string out = "junk";
        EXPECT_TRUE(DecodeSubjectText(c.raw, out)) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(DecodeSubject, EmptyValueFails)
{
    std::string out = "junk";
    // Failure depends on the raw value being empty, not the result: a lone LF is removed and still
    // counts as success. On failure the output is cleared.
    EXPECT_FALSE(DecodeSubjectText("", out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(DecodeSubjectText("\n", out));  // what remains is empty
    EXPECT_EQ(out, "");
}

TEST(DecodeSubject, TwentyPassesAtMost)
{
    std::string raw;
    // One word more than the limit; the 21st is missing from the result.
    for (int i = 0; i < 21; ++i)
        raw += kWordA;
    std::string out;
    ASSERT_TRUE(DecodeSubjectText(raw, out));
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += kSjisA;
    EXPECT_EQ(out, expected);
}

TEST(DecodeSubject, OnlyTheFirst2000BytesAreLookedAt)
{
    std::string out;
    ASSERT_TRUE(DecodeSubjectText("=?iso-2022-jp?q?" + std::string(3000, 'x'), out));
    // The opening marker takes 16 of the 2000 bytes, which leaves 1984 for the text.
    EXPECT_EQ(out, std::string(2000 - 16, 'x'));
    ASSERT_TRUE(DecodeSubjectText(std::string(2500, 'p'), out));
    EXPECT_EQ(out, std::string(2000, 'p'));
}

TEST(RepairJis, Table)
{
    struct Case {
        const char* name;
        std::string text;
        // When this is false, out must keep its earlier content, unlike the decoder, which clears
        // it.
        bool ok;
        std::string out;
    } cases[] = {
        {"escape bytes put back", "$B$\"(B", true, kSjisA},
        {"escape bytes already there", "\x1B$B$\"\x1B(B", true, kSjisA},
        {"Q-form output", "\x1B$B0!\x1B(B", true, "\x88\x9F"},
        {"only (B", "abc(B", false, "untouched"},
        {"empty", "", false, "untouched"},
        {"ASCII price is treated as JIS", "US$B", true, "US"},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(RepairJisText(c.text, out, kDecodeBufferSize), c.ok) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(RepairJis, ResultCutAt2000AndRefusedWhenItDoesNotFit)
{
    // Each pair gives two Shift_JIS bytes, so 1500 pairs would make 3000 and the cut leaves 1000
    // of them.
    std::string text = "$B" + std::string(3000, '!');  // 1500 pairs of "!!"
    std::string out;
    ASSERT_TRUE(RepairJisText(text, out, kDecodeBufferSize));
    EXPECT_EQ(out.size(), 2000u);
    std::string small = "untouched";
    // A limit of 100 is too small for the result, and the repair refuses instead of cutting it
    // shorter.
    EXPECT_FALSE(RepairJisText(text, small, 100));
    EXPECT_EQ(small, "untouched");
}

}  // namespace
