#include "platform/sjis.h"

#include <gtest/gtest.h>

#include <optional>

TEST(Sjis, LiteralsBecomeCodePage932Bytes)
{
    EXPECT_EQ(Sjis("チェック開始"), "\x83\x60\x83\x46\x83\x62\x83\x4E\x8A\x4A\x8E\x6E");
    EXPECT_EQ(Sjis("▲　"), "\x81\xA3\x81\x40");
    // Characters only code page 932 has (NEC row 13, IBM extensions) and the
    // wave dash / full-width tilde distinction of Windows.
    EXPECT_EQ(Sjis("①"), "\x87\x40");
    EXPECT_EQ(Sjis("～"), "\x81\x60");
    EXPECT_EQ(Sjis("abc"), "abc");
}

TEST(Sjis, DisplayRoundTripAndInvalidBytes)
{
    const std::string s = Sjis("無題のメールを削除する");
    EXPECT_EQ(Utf8ToSjis(SjisToUtf8(s)), s);
    // A lone trail-less lead byte and an undefined byte become U+FFFD; the ASCII after stays.
    EXPECT_EQ(SjisToUtf8("a\x82"), "a\xEF\xBF\xBD");
    EXPECT_EQ(SjisToUtf8("\x82 A"), "\xEF\xBF\xBD A");
    // A well-formed pair that code page 932 leaves undefined is one character.
    EXPECT_EQ(SjisToUtf8("\x85\x40z"), "\xEF\xBF\xBDz");
    EXPECT_EQ(SjisToUtf8("\xA0z"), "\xEF\xBF\xBDz");
    // What code page 932 cannot hold becomes '?'.
    EXPECT_EQ(Utf8ToSjis("a\xF0\x9F\x98\x80" "b"), "a?b");
}

// Outside text is taken whole or not at all: one character code page 932
// cannot hold, or one byte that is not UTF-8, and nothing comes out.
TEST(Sjis, StrictConversionOfOutsideText)
{
    const struct {
        const char* utf8;
        std::optional<std::string> sjis;
    } cases[] = {
        {"", ""},
        {"abc\t~\\", "abc\t~\\"},
        {"出会い①～", "\x8F\x6F\x89\xEF\x82\xA2\x87\x40\x81\x60"},
        {"ｱｲ", "\xB1\xB2"},
        {"\xC2\xA5", "\x5C"},                       // U+00A5: code page 932 maps it onto 0x5C
        {"a\xC2\xA0" "b", std::nullopt},            // U+00A0: no place in code page 932
        {"\xC3\xA9", std::nullopt},                 // é
        {"ok\xF0\x9F\x98\x80", std::nullopt},       // an emoji
        {"\xEF\xBB\xBF" "a", std::nullopt},         // U+FEFF inside a text
        {"\xED\xA0\x80", std::nullopt},             // a surrogate
        {"\xC0\xAF", std::nullopt},                 // a longer form of '/'
        {"\x8F\x6F", std::nullopt},                 // Shift_JIS is not UTF-8
        {"\xE3\x81", std::nullopt},                 // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToSjisStrict(c.utf8), c.sjis) << ::testing::PrintToString(std::string(c.utf8));
}
