#include "platform/sjis.h"

#include <gtest/gtest.h>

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
