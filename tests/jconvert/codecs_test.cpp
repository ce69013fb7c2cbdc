// Wrapped Base64, UU and BinHex.
#include <gtest/gtest.h>

#include <cstring>

#include "jconvert/jconvert.h"
#include "test_util.h"

using namespace Jconvert;
using jconvert_test::Hex;
using jconvert_test::RandomBytes;
using jconvert_test::ToHex;

namespace {

// 48 bytes whose 6-bit values are 0, 1, ..., 63 in order: encoded, they
// spell the alphabet of the codec.
std::string AllValues() {
    std::string s;
    for (int v = 0; v < 64; v += 4) {
        const int x = v << 18 | (v + 1) << 12 | (v + 2) << 6 | (v + 3);
        s += {static_cast<char>(x >> 16), static_cast<char>(x >> 8), static_cast<char>(x)};
    }
    return s;
}

std::string Ranges(std::initializer_list<std::pair<int, int>> ranges) {
    std::string s;
    for (auto [lo, hi] : ranges)
        for (int c = lo; c <= hi; ++c) s.push_back(static_cast<char>(c));
    return s;
}

const std::string kBase64Alphabet = Ranges({{'A', 'Z'}, {'a', 'z'}, {'0', '9'}, {'+', '+'}, {'/', '/'}});
const std::string kUuAlphabet = "`" + Ranges({{0x21, 0x5F}});
const std::string kBinHexAlphabet = Ranges(
    {{0x21, 0x2D}, {0x30, 0x36}, {0x38, 0x39}, {0x40, 0x4E}, {0x50, 0x56}, {0x58, 0x5B}, {0x60, 0x66}, {0x68, 0x6D},
     {0x70, 0x72}});

TEST(EncodeBase64R, BreaksAfterEvery76Characters) {
    const std::string values = AllValues();
    EXPECT_EQ(EncodeBase64R(values, ""), kBase64Alphabet);
    const std::string d57(57, 'x'), d58(58, 'x'), d114(114, 'x');
    const std::string line = EncodeBase64(d57);
    ASSERT_EQ(line.size(), 76u);
    EXPECT_EQ(EncodeBase64R(d57, "\r\n"), line + "\r\n");
    EXPECT_EQ(EncodeBase64R(d58, "\r\n"), line + "\r\neA==");
    EXPECT_EQ(EncodeBase64R(d114, "\n"), line + "\n" + line + "\n");
    EXPECT_EQ(EncodeBase64R(d58, ""), EncodeBase64(d58));
    EXPECT_EQ(EncodeBase64R("", "\r\n"), "");
}

TEST(EncodeUU, Layout) {
    const std::string values = AllValues();
    const std::string m(45, 'x'), m1(46, 'x');
    std::string mLine = "M";
    for (int g = 0; g < 15; ++g) mLine += ">'AX";  // "xxx" is 30 7 33 56
    const struct {
        const char* what;
        std::string data, text;
    } cases[] = {
        {"Cat", "Cat", "#0V%T\r\n`\r\n"},
        {"empty", "", "\r\n`\r\n"},
        {"one byte", "C", "!0P``\r\n`\r\n"},
        {"two bytes", "Ca", "\"0V$`\r\n`\r\n"},
        {"45 bytes", m, mLine + "\r\n\r\n`\r\n"},
        {"46 bytes", m1, mLine + "\r\n!>```\r\n`\r\n"},
        {"alphabet", values, "M" + kUuAlphabet.substr(0, 60) + "\r\n#" + kUuAlphabet.substr(60) + "\r\n`\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeUU(c.data, "\r\n"), c.text) << c.what;
}

TEST(DecodeUU, Lines) {
    const std::pair<std::string, std::string> cases[] = {
        {"#0V%T\r\n`\r\n", "Cat"},
        {"#0V%T", "Cat"},                    // no trailer
        {"#0V%T\n#0V%T\n", "CatCat"},
        {"#0V%T\r\r\n\n#0V%T", "CatCat"},    // empty lines
        {"!0P  \n", "C"},                    // blanks count as GA
        // Malformed lines; the answers are this module's choice.
        {"!0V%T0V%T\n", "C"},                // groups beyond the count are ignored
        {"&0V%T\n#0V%T", "CatCat"},          // a line cut short gives what it holds
        {"#0V%\n", "Ca"},                    // ... also within a group
        {"#0V\n", "C"},
        {"#0\n!0P``", "C"},                  // one character makes no byte
        {Hex("23 30 96 25 54"), "Cat"},      // characters above 0x60 taken modulo 64
        {" 0V%T\n", ""},                     // count 0
        {"\x10" "0V%T\n", ""},               // count below 0
    };
    for (const auto& [text, data] : cases) EXPECT_EQ(ToHex(DecodeUU(text)), ToHex(data)) << text;
}

TEST(EncodeBinHex, Layout) {
    const std::string values = AllValues();
    EXPECT_EQ(EncodeBinHex(values, "\r\n"), ":" + kBinHexAlphabet.substr(0, 63) + "\r\n" + kBinHexAlphabet.substr(63) + ":");
    EXPECT_EQ(EncodeBinHex("", "\r\n"), "::");
    EXPECT_EQ(EncodeBinHex("C", "\r\n"), ":3`:");   // values 16 48
    EXPECT_EQ(EncodeBinHex("Ca", "\r\n"), ":3f%:");  // values 16 54 4
    // 96 bytes: the second line holds 64 characters too, without the ':'.
    const std::string text = EncodeBinHex(std::string(96, 'x'), "\n");
    const std::size_t first = text.find('\n'), second = text.find('\n', first + 1);
    EXPECT_EQ(first, 64u);
    EXPECT_EQ(second - first - 1, 64u);
    EXPECT_EQ(text.size(), 1 + 128 + 2 + 1u);
}

TEST(DecodeBinHex, StopsAtTheFirstForeignCharacter) {
    const std::string man = EncodeBinHex("Man", "");  // ":" + 4 characters + ":"
    ASSERT_EQ(man.size(), 6u);
    const std::pair<std::string, std::string> cases[] = {
        {man, "Man"},
        {man.substr(0, 4) + "\n" + man.substr(4), "Man"},      // between third and fourth
        {man.substr(0, 4) + "\r\n" + man.substr(4), "Man"},
        {man.substr(0, 4) + "\n\n" + man.substr(4), "Man"},
        {man.substr(0, 4) + "\r\r" + man.substr(4), "Ma"},     // only one CR is a line break
        {man.substr(0, 3) + "\n" + man.substr(3), "M"},        // anywhere else it stops
        {man.substr(0, 5), "Man"},                             // no closing ':'
        {man.substr(0, 4), "Ma"},
        {man.substr(0, 2), ""},                                // one character makes no byte
        {":!:", ""},
        {"", ""},
        {":", ""},
        {man + man, "Man"},                                    // the closing ':' ends it
        {man.substr(0, 3) + "~" + man.substr(4), "M"},         // outside the alphabet
    };
    for (const auto& [text, data] : cases) EXPECT_EQ(ToHex(DecodeBinHex(text)), ToHex(data)) << text;
}

// Every length from 0 to 300 through each encoder and back.
TEST(Codecs, RandomRoundTrips) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n <= 300; ++n) {
        const std::string data = RandomBytes(rng, n);
        for (const char* sep : {"\r\n", "\n"}) {
            const std::string b64 = EncodeBase64R(data, sep);
            ASSERT_EQ(DecodeBase64(b64), data) << n;
            std::size_t start = 0;
            for (std::size_t e; (e = b64.find(sep, start)) != std::string::npos; start = e + std::strlen(sep))
                ASSERT_EQ(e - start, 76u) << n;
            ASSERT_LE(b64.size() - start, 76u) << n;

            const std::string uu = EncodeUU(data, sep);
            ASSERT_EQ(DecodeUU(uu), data) << n;
            for (char c : uu) ASSERT_TRUE(c == '\r' || c == '\n' || (c >= 0x21 && c <= 0x60)) << n;
        }
        for (const char* sep : {"\r\n", "\n", "\r", ""}) {
            const std::string hqx = EncodeBinHex(data, sep);
            ASSERT_EQ(DecodeBinHex(hqx), data) << n << " " << ToHex(sep);
        }
    }
}

}  // namespace
