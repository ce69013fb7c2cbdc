// Base64 and ISO-2022-JP encoded words.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "jconvert/jconvert.h"
#include "platform/sjis.h"
#include "test_util.h"

using namespace Jconvert;
using jconvert_test::Hex;
using jconvert_test::RandomBytes;
using jconvert_test::ToHex;

namespace {

TEST(Base64, Encode) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"M", "TQ=="},         {"Ma", "TWE="},
        {"Man", "TWFu"},  {Hex("FF FE FD"), "//79"}, {Hex("00 00 00 00"), "AAAAAA=="},
    };
    for (const auto& [data, text] : cases) EXPECT_EQ(EncodeBase64(data), text) << ToHex(data);
}

TEST(Base64, Decode) {
    const std::pair<std::string, std::string> cases[] = {
        {"TQ==", "M"},
        {"TWE=", "Ma"},
        {"TWE", "Ma"},                      // missing padding
        {"TQ", "M"},
        {"T", ""},                          // a single leftover character
        {"TWFu\r\nTWFu\r\nTQ==\r\n", "ManManM"},
        {"\r\n\nTWFu\nTWE=", "ManMa"},
        {"TQ==TWFu", "MMan"},               // padding does not end the walk
        {"", ""},
        // Malformed input; the answers are this module's choice.
        {"TW\r\nFu", "Man"},                // line break inside a group is skipped
        {"=AAA", ""},                       // padding first: nothing to yield
        {"T=AA", ""},                       // padding second: one value makes no byte
        {"TQ=A", "M"},                      // counted up to the first padding
        {"TWFu*WFu", "ManMan"},             // a foreign character keeps the place's last value
        {"*WFu", Hex("01 61 6E")},          // ... which starts at 0
        {"TWE=*Q==", "MaM"},                // the value kept is the one the padded group had
    };
    for (const auto& [text, data] : cases) EXPECT_EQ(ToHex(DecodeBase64(text)), ToHex(data)) << text;
}

// Every length from 0 to 300 against OpenSSL, and back.
TEST(Base64, RandomRoundTripsMatchOpenSsl) {
    std::mt19937 rng(20240531);
    for (std::size_t n = 0; n <= 300; ++n) {
        const std::string data = RandomBytes(rng, n);
        const std::string text = EncodeBase64(data);
        std::string reference(4 * ((n + 2) / 3) + 1, '\0');
        const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(reference.data()),
                                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(n));
        reference.resize(static_cast<std::size_t>(len));
        ASSERT_EQ(text, reference) << n;
        ASSERT_EQ(DecodeBase64(text), data) << n;
    }
}

const std::string kPrefix = "=?ISO-2022-JP?B?";
const std::string kAJis = Hex("1B 24 42 24 22 1B 28 42");  // "あ" as JIS, GyRCJCIbKEI=
const std::string kClose = Hex("1B 28 4A");

TEST(DecodeHeaderString, Cases) {
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"one word", kPrefix + "GyRCJCIbKEI=?=", kAJis + kClose},
        {"lower-case prefix", "=?iso-2022-jp?b?GyRCJCIbKEI=?=", kAJis + kClose},
        {"text around", "Re: " + kPrefix + "GyRCJCIbKEI=?= [x]", "Re: " + kAJis + kClose + " [x]"},
        {"two words and a space", kPrefix + "TQ==?= " + kPrefix + "TWE=?=", "M" + kClose + " Ma" + kClose},
        {"empty payload", kPrefix + "?=", kClose},
        {"no ?= after the prefix", "a" + kPrefix + "GyRC", "aGyRC"},
        {"word then a prefix without ?=", kPrefix + "TQ==?=b" + kPrefix + "TWE", "M" + kClose + "bTWE"},
        {"?= before the prefix", "x?= " + kPrefix + "TQ==?=", "x?= M" + kClose},
        {"payload keeps its case", kPrefix + "dGVzdA==?=", "test" + kClose},
        {"Q encoding untouched", "=?ISO-2022-JP?Q?=1B$B$\"=1B(B?=", "=?ISO-2022-JP?Q?=1B$B$\"=1B(B?="},
        {"other charset untouched", "=?UTF-8?B?44GC?=", "=?UTF-8?B?44GC?="},
        {"no words", "plain subject", "plain subject"},
        // A decoded word is never decoded again, even when it spells one.
        {"decoded text spelling a word", kPrefix + EncodeBase64(kPrefix + "TQ==?=") + "?=", kPrefix + "TQ==?=" + kClose},
    };
    for (const auto& c : cases) EXPECT_EQ(ToHex(DecodeHeaderString(c.in)), ToHex(c.out)) << c.what;
}

// Every prefix without a closing "?=" once searched to the end again: 40000
// of them took seconds.
TEST(DecodeHeaderString, ManyPrefixesWithoutClose) {
    std::string in;
    for (int i = 0; i < 40000; ++i) in += kPrefix + "x";
    EXPECT_EQ(DecodeHeaderString(in), std::string(40000, 'x'));
    EXPECT_EQ(DecodeHeaderString(kPrefix + "TQ==?=" + in), "M" + kClose + std::string(40000, 'x'));
}

TEST(CreateHeaderString, Cases) {
    const std::string a = Hex("82 A0");
    const std::string aWord = kPrefix + "GyRCJCI=?=";
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"ASCII", "Hello, world", "Hello, world"},
        {"one character", a, aWord},
        {"between letters", "a" + a + "b", "a" + aWord + "b"},
        {"two runs", a + " " + a + a, aWord + " " + kPrefix + EncodeBase64(Hex("1B 24 42 24 22 24 22")) + "?="},
        {"half-width katakana stays outside", Hex("B1") + a + Hex("B1"), Hex("B1") + aWord + Hex("B1")},
        {"lead byte at the end left out", "a" + a + Hex("82"), "a" + aWord},
        {"lone lead byte", Hex("'a' 82"), "a"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CreateHeaderString(c.in), c.out) << c.what;
}

// A subject written as encoded words reads back as the same Shift_JIS text.
TEST(CreateHeaderString, RoundTripThroughDecodeHeaderString) {
    const std::string subjects[] = {
        Sjis("Re: 【重要】お知らせ (第2版) — 月曜日の会議について"),
        Sjis("未承諾広告※ 今だけ100％還元！"),
        Sjis("漢字だけの件名"),
        Sjis("ASCII only"),
    };
    for (const auto& s : subjects) {
        const std::string header = CreateHeaderString(s);
        for (unsigned char c : header) ASSERT_LT(c, 0x80) << header;
        EXPECT_EQ(jis2sjis(DecodeHeaderString(header)), s) << header;
    }
}

}  // namespace
