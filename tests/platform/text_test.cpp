#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "platform/sjis.h"

TEST(FindSubstring, Table)
{
    struct Case {
        std::string sub, s;
        int pos;
    } cases[] = {
        {"b", "abc", 2},
        {"abc", "abc", 1},
        {"c", "abc", 3},
        {"x", "abc", 0},
        {"", "abc", 0},
        {"abcd", "abc", 0},
        {"ab", "xabab", 2},
        // 0x40 '@' as trail byte of 0x81 0x40 (ideographic space) is no match;
        // the real '@' after it is.
        {"@", "\x81\x40" "a@", 4},
        {"@", "\x81\x40", 0},
        // 0x5C as trail byte of "ソ" (0x83 0x5C).
        {"\\", "\x83\x5C", 0},
        {"\\", "\x83\x5C\\", 3},
        // A match may start on a lead byte.
        {"\x83\x5C", "a\x83\x5C", 2},
        // The second of two characters: 0x82 0xA0 0x82 0xA2 holds "\xA0\x82" across them, not a start.
        {"\xA0\x82", "\x82\xA0\x82\xA2", 0},
        // A lone lead byte at the end does not run past the string.
        {"a", "\x82", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSubstring(c.sub, c.s), c.pos) << "sub=" << c.sub << " s=" << c.s;
}

TEST(Trim, RemovesControlAndBlankBytesAtBothEnds)
{
    EXPECT_EQ(Trim(" \t\r\n\x01 ab c \x1f\x20"), "ab c");
    EXPECT_EQ(Trim(std::string("\0x\0", 3)), "x");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
    // 0x81 0x40 (ideographic space) is a character, not white space.
    EXPECT_EQ(Trim("\x81\x40"), "\x81\x40");
}

// Every control byte and DEL becomes one blank; Shift_JIS pairs whose trail
// byte is as low as 0x40 stay whole.
TEST(BlankControls, OnlyControlBytesAndDelBecomeBlanks)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string out = BlankControls(all);
    ASSERT_EQ(out.size(), 256u);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(static_cast<unsigned char>(out[static_cast<std::size_t>(b)]), (b < 0x20 || b == 0x7F) ? 0x20 : b) << b;
    EXPECT_EQ(BlankControls("virus\r\n---\x81\x40"), "virus  ---\x81\x40");
}

// Cuts end on a character boundary; a rejected pair is skipped whole only
// when its second byte could be a trail byte.
TEST(CharacterBoundaries, CutsAndRejectedCharacters)
{
    const std::string s = "a\x82\xa0" "b\x82";  // a, あ, b, a lone lead byte
    EXPECT_EQ(WholeCharacters(s, 0), 0u);
    EXPECT_EQ(WholeCharacters(s, 2), 1u);
    EXPECT_EQ(WholeCharacters(s, 3), 3u);
    EXPECT_EQ(WholeCharacters(s, 5), 5u);
    EXPECT_EQ(WholeCharacters(s, 99), 5u);
    EXPECT_EQ(RejectedCharacterLength("\x85\x40"), 2u);
    EXPECT_EQ(RejectedCharacterLength("\x85\x7f"), 1u);
    EXPECT_EQ(RejectedCharacterLength("\x85\x20"), 1u);
    EXPECT_EQ(RejectedCharacterLength("\x85"), 1u);
    EXPECT_EQ(RejectedCharacterLength("\xa0\x40"), 1u);
}

TEST(ReadDecimal, Table)
{
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"15", 15},       {"15abc", 15}, {"  \t15", 15}, {"+7", 7},    {"-3", -3},
        {"abc", 0},       {"", 0},       {"-", 0},       {"1 2", 1},   {"0", 0},
        {"11999", 11999}, {"012", 12},   {"4294967297", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadDecimal(c.text), c.value) << c.text;
}

TEST(StrToInt, AcceptsDecimalIntegers)
{
    EXPECT_EQ(StrToInt("3"), 3);
    EXPECT_EQ(StrToInt(" 42"), 42);
    EXPECT_EQ(StrToInt("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(StrToInt("2147483647"), 2147483647);
    EXPECT_EQ(StrToInt("+0"), 0);
}

TEST(StrToInt, RejectsEverythingElseWithTheRuntimeMessage)
{
    for (const char* bad : {"", " ", "x", "3 ", "3a", "-", "2147483648", "-2147483649", "99999999999999999999"}) {
        try {
            StrToInt(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, "'" + std::string(bad) + Sjis("' は整数ではありません"));
        }
    }
}

namespace {

std::string Encode(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

}  // namespace

// Every code point in its shortest form is well-formed but the surrogates;
// longer forms, stray and missing continuation bytes are not.
TEST(Utf8, WellFormedAndCutText)
{
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        ASSERT_EQ(IsValidUtf8("a" + Encode(c) + "z"), !surrogate) << std::hex << static_cast<unsigned>(c);
    }
    for (const char* bad : {"\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                            "\xFF", "\x80", "a\xBF", "\xE3\x81", "\xE3\x81" "a", "\xC3", "\x82\xA0"}) {
        EXPECT_FALSE(IsValidUtf8(bad)) << ::testing::PrintToString(std::string(bad));
    }

    const struct {
        std::string text;
        std::size_t uncut;
    } cuts[] = {
        {"", 0},
        {"ab", 2},
        {"a\xE3\x81\x82", 4},           // whole
        {"a\xE3\x81", 1},               // a start without its end
        {"a\xE3", 1},
        {"a\xF0\x9F\x98", 1},
        {"a\xC3", 1},
        {"a\xE3\x41", 3},               // not a start of a character: left for the check
        {"a\xED\xA0", 3},               // a surrogate's start
        {"a\x81\x81\x81", 4},
        {"\xE3\x81\x82\xE3\x81\x82", 6},
    };
    for (const auto& c : cuts)
        EXPECT_EQ(Utf8UncutLength(c.text), c.uncut) << ::testing::PrintToString(c.text);
}
