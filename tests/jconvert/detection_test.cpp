// Kanji code detection and the conversion dispatchers.
#include <gtest/gtest.h>

#include "jconvert/jconvert.h"
#include "test_util.h"

using namespace Jconvert;
using jconvert_test::Hex;
using jconvert_test::ToHex;

namespace {

// One row of the detection table. The label and the bytes of a failing row are both printed, since
// many texts differ by a single byte.
struct DetectCase {
    const char* what;
    // A std::string, not a C string, because several texts hold a NUL that would otherwise cut
    // them short.
    std::string text;
    int expected;
};

// InCodeCheck works in two passes. A pre-scan of the first STRICT_CHECK_LEN bytes looks for binary
// bytes, then the main scan stops at the first byte or pair that settles the code. A binary byte
// within the pre-scan therefore wins even over an earlier escape or kanji, while one beyond it
// counts only if nothing before it has decided.
TEST(InCodeCheck, ClassifiesByFirstDecisiveByte) {
    // 600 is more than the default pre-scan of 512, so whatever is appended to this text is seen
    // by the main scan alone.
    const std::string longAscii(600, 'a');
    // Bytes 0xA1-0xDF are half-width katakana in Shift_JIS and also halves of EUC-JP pairs, so B0
    // A1 B0 A1 stays undecided until something outside that overlap turns up, such as the F2 in B0
    // A1 A4 F2. A final byte counts only as the second of a pair: the FC ending B0 A1 C6 FC
    // decides EUC, but a lone 82 or FF at the end leaves the text ASCII.
    const DetectCase cases[] = {
        {"empty", "", JCODE_ASCII},
        {"one NUL byte", std::string(1, '\0'), JCODE_ASCII},
        {"one 0xFF byte", Hex("FF"), JCODE_ASCII},
        {"one lead byte", Hex("82"), JCODE_ASCII},
        {"7-bit text", "Hello, world\r\n", JCODE_ASCII},
        {"binary byte only at the end", Hex("'abc' 00"), JCODE_ASCII},
        {"0xFF only at the end", Hex("'ab' FF"), JCODE_ASCII},
        {"NUL inside", Hex("'a' 00 'b'"), JCODE_BINARY},
        {"0x07 inside", Hex("'a' 07 'b'"), JCODE_BINARY},
        {"binary before ESC $ B", Hex("'a' 01 1B 24 42 24 22"), JCODE_BINARY},
        {"ESC $ B", Hex("'Re: ' 1B 24 42 24 22 1B 28 42"), JCODE_JIS83},
        {"ESC $ @", Hex("1B 24 40 30 21 1B 28 4A"), JCODE_JIS78},
        {"ESC $ at the very end", Hex("'ab' 1B 24"), JCODE_ASCII},
        {"ESC $ x", Hex("1B 24 41 'bc'"), JCODE_ASCII},
        {"ESC ( B says nothing", Hex("1B 28 42 'abc'"), JCODE_ASCII},
        {"Shift_JIS lead 0x82", Hex("82 A0 'x'"), JCODE_SJIS},
        {"Shift_JIS hides a later ESC $ B", Hex("88 9F 1B 24 42 24 22"), JCODE_SJIS},
        {"EUC second byte 0xFC", Hex("B0 A1 C6 FC"), JCODE_EUC},
        {"EUC undecided", Hex("B0 A1 B0 A1 'x'"), JCODE_EUC_OR_SJIS},
        {"EUC katakana pair undecided", Hex("8E B1 'x'"), JCODE_EUC_OR_SJIS},
        {"later second byte 0xF0-0xFE decides EUC", Hex("B0 A1 A4 F2"), JCODE_EUC},
        {"half-width katakana then ASCII", Hex("B1 'a'"), JCODE_SJIS},
        {"0x8E then Shift_JIS trail", Hex("8E 40"), JCODE_SJIS},
        {"0x8E then control byte", Hex("8E 30 'ab'"), JCODE_ASCII},
        {"0xE0 then 0x40", Hex("E0 40"), JCODE_SJIS},
        {"0xE0 then 0xFD", Hex("E0 FD"), JCODE_EUC},
        {"0xE0 then 0xA1", Hex("E0 A1 'a'"), JCODE_EUC_OR_SJIS},
        {"0xE0 then 0x30", Hex("E0 30 'a'"), JCODE_ASCII},
        {"0xFF before the last byte is binary", Hex("E0 FF 'a'"), JCODE_BINARY},
        {"0xF0-0xFE alone", Hex("'a' F5 'b'"), JCODE_EUC},
        {"0x80 and 0xA0 say nothing", Hex("80 A0 'ab'"), JCODE_ASCII},
        {"0xA1-0xDF then 0xA0", Hex("B1 A0 'a'"), JCODE_ASCII},
        // Look-ahead after 0xA1-0xDF 0xE0-0xEF.
        {"look-ahead finds 0x81", Hex("B1 E0 C0 81 'a'"), JCODE_SJIS},
        {"look-ahead finds 0xFD", Hex("B1 E0 C0 FD"), JCODE_EUC},
        {"look-ahead passes 0x9D", Hex("B1 E0 9D 'A'"), JCODE_EUC_OR_SJIS},
        {"0x9D after the look-ahead", Hex("B1 E0 9D 20 9D 'A'"), JCODE_SJIS},
        {"look-ahead passes over its ending ESC", Hex("B1 E0 1B 24 42 'a'"), JCODE_EUC_OR_SJIS},
        // Beyond the pre-scan only the main scan sees binary bytes.
        {"binary byte past 512 as a byte of its own", longAscii + Hex("01 'b'"), JCODE_BINARY},
        {"binary byte past 512 after a lead byte", longAscii + Hex("A4 01 'b'"), JCODE_SJIS},
        {"decided before a binary byte past 512", Hex("82 A0") + longAscii + Hex("01 'b'"), JCODE_SJIS},
    };
    for (const auto& c : cases) EXPECT_EQ(InCodeCheck(c.text), c.expected) << c.what << ": " << ToHex(c.text);
}

// STRICT_CHECK_LEN is a global that InCodeCheck reads on each call, so a test that changes it
// needs this fixture.
class StrictCheckLen : public ::testing::Test {
protected:
    // Runs after a failed assertion too. Without it, later tests in the same process would detect
    // with the last bound set here.
    void TearDown() override { STRICT_CHECK_LEN = 512; }
};

TEST_F(StrictCheckLen, BoundsThePreScan) {
    const std::string jisThenBinary = Hex("1B 24 42 24 22 01 'ab'");
    // Checks the default that TearDown writes back as a literal; the two must change together.
    EXPECT_EQ(STRICT_CHECK_LEN, 512);
    EXPECT_EQ(InCodeCheck(jisThenBinary), JCODE_BINARY);
    STRICT_CHECK_LEN = 5;  // the NUL-range byte is the sixth
    EXPECT_EQ(InCodeCheck(jisThenBinary), JCODE_JIS83);
    // A negative bound pre-scans nothing, so the escape at the start decides before the 01 is
    // reached.
    STRICT_CHECK_LEN = -1;
    EXPECT_EQ(InCodeCheck(jisThenBinary), JCODE_JIS83);
    // The smallest bound that takes in the 01 at index 5.
    STRICT_CHECK_LEN = 6;
    EXPECT_EQ(InCodeCheck(jisThenBinary), JCODE_BINARY);
}

// "Re: あを" (JIS 0x2422 0x2472) and a line break in each code; the EUC-JP
// form is decided by the second byte 0xF2 of "を".
const std::string kSjis = Hex("'Re: ' 82 A0 82 F0 0D 0A");
// EUC-JP is the JIS code with the high bit set in both bytes: 24 22 becomes A4 A2 and 24 72
// becomes A4 F2.
const std::string kEuc = Hex("'Re: ' A4 A2 A4 F2 0D 0A");
const std::string kJis = Hex("'Re: ' 1B 24 42 24 22 24 72 1B 28 42 0D 0A");
// Differs from kJis in the opening escape alone, so both must give the same Shift_JIS and EUC-JP
// bytes.
const std::string kJis78 = Hex("'Re: ' 1B 24 40 24 22 24 72 1B 28 42 0D 0A");
const std::string kJisOut = Hex("'Re: ' 1B 24 42 24 22 24 72 1B 28 4A 0D 0A");  // as the converters write it
// Reads as two EUC-JP kanji or as four half-width katakana in Shift_JIS.
const std::string kUndecided = Hex("B0 A1 B0 A1");

// The source code is never passed in: a row passes only if detection and the choice of converter
// are both right. JIS text with target JCODE_JIS83 comes back byte for byte, so an ESC $ @ is not
// rewritten to ESC $ B.
TEST(ConvertJCode, DispatchesByDetectedCode) {
    struct Case {
        std::string text;
        int target;
        std::string expected;
    } cases[] = {
        {kJis, JCODE_SJIS, kSjis},         {kJis78, JCODE_SJIS, kSjis},     {kEuc, JCODE_SJIS, kSjis},
        {kSjis, JCODE_SJIS, kSjis},        {kJis, JCODE_EUC, kEuc},         {kJis78, JCODE_EUC, kEuc},
        {kSjis, JCODE_EUC, kEuc},          {kSjis, JCODE_JIS83, kJisOut},   {kEuc, JCODE_JIS83, kJisOut},
        {kJis78, JCODE_JIS83, kJis78},     {kJis, JCODE_JIS83, kJis},
        // Targets without a converter leave every text alone.
        {kSjis, JCODE_JIS78, kSjis},       {kEuc, JCODE_ASCII, kEuc},       {kJis, JCODE_BINARY, kJis},
        {kSjis, JCODE_EUC_OR_SJIS, kSjis}, {kSjis, 99, kSjis},              {kSjis, -1, kSjis},
    };
    // Compared as hexadecimal so that escapes and line breaks show in a failure message.
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(ConvertJCode(c.text, c.target)), ToHex(c.expected)) << ToHex(c.text) << " to " << c.target;
}

TEST(ConvertJCode, LeavesUndecidedBinaryAndAsciiAlone) {
    // 82 A0 alone would be Shift_JIS; the NUL after it, inside the pre-scan, makes the whole text
    // binary.
    const std::string binary = Hex("82 A0 00 A4 A2");
    // Covers the converting targets 2, 4 and 5 and values on both sides of them, so the text is
    // kept because of its detected code, not for want of a converter.
    for (int target = -1; target <= 7; ++target) {
        EXPECT_EQ(ConvertJCode(kUndecided, target), kUndecided);
        EXPECT_EQ(ConvertJCode(binary, target), binary);
        EXPECT_EQ(ConvertJCode("plain text", target), "plain text");
    }
}

// Here the caller's source picks the converter, whatever the bytes look like. B0 A1 taken as
// EUC-JP is JIS 30 21, hence 88 9F; taken as Shift_JIS it is two katakana, each given an 8E
// prefix.
TEST(StrictConvertJCode, UsesTheGivenSource) {
    struct Case {
        std::string text;
        // The target is judged before an unknown source: source 7 returns the text unchanged for
        // JCODE_JIS78, but an empty string for JCODE_SJIS. A caller cannot take an empty result to
        // mean empty input.
        int source, target;
        std::string expected;
    } cases[] = {
        // Undecided text converted once the caller names its code.
        {kUndecided, JCODE_EUC, JCODE_SJIS, Hex("88 9F 88 9F")},
        {kUndecided, JCODE_SJIS, JCODE_EUC, Hex("8E B0 8E A1 8E B0 8E A1")},
        {kSjis, JCODE_SJIS, JCODE_JIS83, kJisOut},
        {kJis, JCODE_JIS78, JCODE_EUC, kEuc},
        // Unchanged: no source, source 6, equal codes, targets without a converter.
        {kSjis, JCODE_BINARY, JCODE_EUC, kSjis},
        {kSjis, -5, JCODE_EUC, kSjis},
        {kSjis, JCODE_EUC_OR_SJIS, JCODE_EUC, kSjis},
        {kEuc, JCODE_EUC, JCODE_EUC, kEuc},
        {kJis78, JCODE_JIS78, JCODE_JIS83, kJis78},
        {kSjis, 7, JCODE_JIS78, kSjis},
        {kSjis, JCODE_SJIS, 42, kSjis},
        // A source of 7 or more matches no converter for targets 2, 4 and 5.
        {kSjis, 7, JCODE_SJIS, ""},
        {kSjis, 7, JCODE_EUC, ""},
        {kSjis, 100, JCODE_JIS83, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(StrictConvertJCode(c.text, c.source, c.target)), ToHex(c.expected))
            << ToHex(c.text) << " from " << c.source << " to " << c.target;
}

}  // namespace
