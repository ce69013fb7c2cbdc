// Header values of any charset decoded to CP932, and the Japanese-script test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "header_text/header_text.h"

namespace {

using header_text::DecodeHeaderText;
using header_text::HoldsJapaneseScript;

const std::string kA = "\x82\xA0";     // hiragana a
const std::string kI = "\x82\xA2";     // hiragana i
const std::string kGeta = "\x81\xAC";

TEST(DecodeHeaderText, EncodedWordsRawTextAndFaults)
{
    struct Case {
        std::string raw, cp932;
    };
    const std::vector<Case> cases = {
        {"=?UTF-8?B?5pyq5om/6Ku+5bqD5ZGK?=", "\x96\xA2\x8F\xB3\x91\xF8\x8D\x4C\x8D\x90"},
        {"=?utf-8?b?44GC?=", kA},                       // names and encodings without case
        {"=?Utf-8?q?=E3=81=82_a?=", kA + " a"},
        {"=?UTF-8*ja?B?44GC?=", kA},                     // language suffix
        {"=?shift_jis?B?gqCHQA==?=", kA + "\x87\x40"},   // the circled 1 of the vendor set
        {"=?EUC-JP?B?pKI=?=", kA},
        {"=?ISO-2022-JP?B?GyRCJCIbKEkxGyhC?=", kA + "\xB1"},  // half-width kana by ESC ( I
        {"=?iso-2022-jp?B?GyRCLSEbKEI=?=", "\x87\x40"},
        {"=?ISO-8859-1?Q?caf=E9?=", "caf" + kGeta},      // e acute is not in CP932
        {"=?windows-1252?Q?=93Hi=94?=", "\x81\x67Hi\x81\x68"},
        {"=?GB2312?B?1tDOxA==?=", "\x92\x86\x95\xB6"},
        {"=?Big5?B?pXjGVw==?=", "\x91\xE4\xE0\x73"},
        {"=?EUC-KR?B?x9E=?=", kGeta},                    // hangul
        {"=?UTF-8?B?SGkg8J+YgCE=?=", "Hi " + kGeta + "!"},  // emoji
        // Adjacent words: the white space between goes, bytes split inside a
        // character or a JIS escape state carry over to the next word.
        {"=?UTF-8?B?44GC?= \r\n =?UTF-8?B?44GE?=", kA + kI},
        {"=?UTF-8?B?44E=?= =?UTF-8?B?gg==?=", kA},
        {"=?UTF-8?Q?=E3=81?=\t=?UTF-8?Q?=82?=", kA},
        {"=?ISO-2022-JP?B?GyRCJCI=?= =?ISO-2022-JP?B?JCQbKEI=?=", kA + kI},
        {"=?UTF-8?B?44GC?= =?EUC-JP?B?pKI=?=", kA + kA},
        {"=?UTF-8?B?44GC?= x =?UTF-8?B?44GC?=", kA + " x " + kA},
        {"Re: =?UTF-8?B?44GC?= abc", "Re: " + kA + " abc"},
        // Unknown charset: the word as it came, and the space after it kept.
        {"=?x-nothing?B?44GC?= =?UTF-8?B?44GC?=", "=?x-nothing?B?44GC?= " + kA},
        // Malformed words.
        {"=?UTF-8?Q?a=ZZb=E3=81=82=?=", "a=ZZb" + kA + "="},
        {"=?UTF-8?B?4*4G#C?=", kA},                     // characters outside base64 skipped
        {"=?UTF-8?B?44G?=", kGeta},                      // ends inside a character
        {"=?UTF-8?Q?a=FFb?=", "a" + kGeta + "b"},
        {"=?UTF-8?Q?a=00b?=", "ab"},                     // NUL dropped
        {std::string("a\x82\0b", 4), "a\x82" "b"},           // also after a lead byte
        {"=?UTF-8?B?44 GC?=", "=?UTF-8?B?44 GC?="},      // white space inside: no word
        {"=?UTF-8?X?44GC?=", "=?UTF-8?X?44GC?="},
        {"=?UTF-8?B?44GC", "=?UTF-8?B?44GC"},
        // Raw 8-bit text: UTF-8 read as such, anything else kept.
        {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 abc", "\x83\x65\x83\x58\x83\x67 abc"},
        {"\x83\x65\x83\x58\x83\x67 abc", "\x83\x65\x83\x58\x83\x67 abc"},
        {"\x88\xE3\x82\xA0", "\x88\xE3\x82\xA0"},        // Shift_JIS that holds a UTF-8-like run
        {"\x83\x65 =?UTF-8?B?44GC?=", "\x83\x65 " + kA},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeHeaderText(c.raw), c.cp932) << c.raw;
}

TEST(DecodeHeaderText, OutputIsCutOnACharacterBoundary)
{
    std::string raw;
    for (int i = 0; i < 1500; ++i)
        raw += "\xE3\x81\x82";  // raw UTF-8 hiragana, two bytes each in CP932
    const std::string out = DecodeHeaderText(raw);
    EXPECT_EQ(out.size(), 2046u);
    EXPECT_EQ(out.substr(2044), kA);

    const std::string huge = "=?UTF-8?B?" + std::string(1 << 20, 'A') + "?=";  // never closed within the read part
    EXPECT_LE(DecodeHeaderText(huge).size(), header_text::kOutputLimit);
}

TEST(HoldsJapaneseScript, Table)
{
    struct Case {
        std::string text;
        bool japanese;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"Hello, world!", false},
        {kA, true},
        {"\x83\x41", true},              // katakana
        {"ab\xB1", true},                // half-width kana
        {"\x88\x9F", true},              // first kanji
        {"\xFA\x5C", true},              // vendor kanji
        {"\x81\x42", true},              // ideographic full stop
        {"\x82\x60", true},              // full-width A
        {"\x87\x40", true},              // circled 1
        {kGeta, false},                  // stands for a character CP932 lacks
        {"\x81\x67Hi\x81\x68\x81\x66", false},  // curly quotes and apostrophe of English text
        {"\x81\x9A Win \x81\x7E", false},       // star, multiplication sign
        {"\x83\x9F", false},             // Greek
        {"\x84\x40", false},             // Cyrillic
        {"\x84\xA1", false},             // box drawing whose trail byte is in the kana range
        {"\xFA\x40", false},             // small roman numeral
        {"abc\x82", false},              // lone lead byte at the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(HoldsJapaneseScript(c.text), c.japanese) << c.text;
}

}  // namespace
