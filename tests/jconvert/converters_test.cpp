// JIS / Shift_JIS / EUC-JP converters: worked cases, the cases a text cuts
// short, and the whole JIS X 0208 code space against glibc iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <vector>

#include "jconvert/jconvert.h"
#include "test_util.h"

using namespace Jconvert;
using jconvert_test::AllJisRows;
using jconvert_test::Hex;
using jconvert_test::ToHex;

namespace {

using Converter = std::string (*)(const std::string&);

struct Named {
    const char* name;
    Converter fn;
};
const Named kConverters[] = {{"jis2sjis", jis2sjis},   {"jis2euc", jis2euc},     {"euc2sjis", euc2sjis},
                             {"sjis2euc", sjis2euc},   {"euc2jis83", euc2jis83}, {"sjis2jis83", sjis2jis83}};

struct Case {
    const char* what;
    Converter fn;
    std::string in, out;
};

void Check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(ToHex(c.fn(c.in)), ToHex(c.out)) << c.what << ": " << ToHex(c.in);
}

TEST(ToSjisToJis, WorkedExamples) {
    EXPECT_EQ(ToHex(ToSjis(0x24, 0x22)), "82 A0");
    EXPECT_EQ(ToHex(ToSjis(0x21, 0x21)), "81 40");
    EXPECT_EQ(ToHex(ToSjis(0x30, 0x21)), "88 9F");
    EXPECT_EQ(ToHex(ToSjis(0x7E, 0x7E)), "EF FC");
    EXPECT_EQ(ToHex(ToJis(0x82, 0xA0)), "24 22");
    EXPECT_EQ(ToHex(ToJis(0xE0, 0x40)), "5F 21");
    EXPECT_EQ(ToHex(ToJis(0x81, 0x80)), "21 60");  // trail above 0x7F
}

// Shift_JIS lead bytes pack two JIS rows; trail bytes skip 0x7F. Every JIS
// code has its own Shift_JIS pair in the proper ranges, and ToJis inverts it.
TEST(ToSjisToJis, WholeCodeSpaceRoundTrips) {
    std::set<std::string> seen;
    for (int c1 = 0x21; c1 <= 0x7E; ++c1)
        for (int c2 = 0x21; c2 <= 0x7E; ++c2) {
            const std::string s = ToSjis(c1, c2);
            ASSERT_EQ(s.size(), 2u);
            const auto s1 = static_cast<unsigned char>(s[0]), s2 = static_cast<unsigned char>(s[1]);
            EXPECT_TRUE((s1 >= 0x81 && s1 <= 0x9F) || (s1 >= 0xE0 && s1 <= 0xEF)) << c1 << " " << c2;
            EXPECT_TRUE(s2 >= 0x40 && s2 <= 0xFC && s2 != 0x7F) << c1 << " " << c2;
            const std::string j = ToJis(s1, s2);
            EXPECT_EQ(static_cast<unsigned char>(j[0]), c1);
            EXPECT_EQ(static_cast<unsigned char>(j[1]), c2);
            seen.insert(s);
        }
    EXPECT_EQ(seen.size(), 94u * 94u);
}

TEST(Converters, EmptyAnd7BitTextPassUnchanged) {
    const std::string plain = "Subject: hello (world) ~\\ $B (B\r\n\t";
    for (const auto& c : kConverters) {
        EXPECT_EQ(c.fn(""), "") << c.name;
        EXPECT_EQ(c.fn(plain), plain) << c.name;
    }
}

TEST(JisToSjisAndEuc, Escapes) {
    Check({
        {"kanji then close", jis2sjis, Hex("1B 24 42 24 22 1B 28 42"), Hex("82 A0")},
        {"text after close", jis2sjis, Hex("1B 24 42 24 22 1B 28 42 'abc'"), Hex("82 A0 'abc'")},
        {"ESC $ @", jis2sjis, Hex("1B 24 40 30 21 1B 28 4A 'x'"), Hex("88 9F 'x'")},
        {"ESC $ @ to EUC", jis2euc, Hex("1B 24 40 30 21 1B 28 4A 'x'"), Hex("B0 A1 'x'")},
        {"unknown escape dropped", jis2sjis, Hex("'a' 1B 4E 'bcd'"), "acd"},
        {"unknown escape keeps kanji mode", jis2sjis, Hex("1B 24 42 24 22 1B 4E 41 24 22"), Hex("82 A0 82 A0")},
        {"SO and SI are plain bytes", jis2sjis, Hex("0E 'a' 0F"), Hex("0E 'a' 0F")},
        // Consecutive escape sequences are all recognised, so none leaks into
        // the output as data and no pair is misread.
        {"two closings", jis2sjis, Hex("1B 24 42 24 22 1B 28 42 1B 28 4A 'x'"), Hex("82 A0 'x'")},
        {"two closings to EUC", jis2euc, Hex("1B 24 42 24 22 1B 28 42 1B 28 4A 'x'"), Hex("A4 A2 'x'")},
        {"two openings", jis2sjis, Hex("1B 28 42 1B 24 42 24 22"), Hex("82 A0")},
        // Half-width katakana after ESC ( I.
        {"ESC ( I to Shift_JIS", jis2sjis, Hex("1B 28 49 31 5F 1B 28 42 'x'"), Hex("B1 DF 'x'")},
        {"ESC ( I to EUC", jis2euc, Hex("1B 28 49 31 5F 1B 28 42 'x'"), Hex("8E B1 8E DF 'x'")},
        {"katakana mode copies other bytes", jis2sjis, Hex("1B 28 49 31 0D 0A 32"), Hex("B1 0D 0A B2")},
        {"ESC ( J after katakana", jis2euc, Hex("1B 28 49 31 1B 28 4A 31"), Hex("8E B1 31")},
    });
}

// In a kanji run only bytes 0x21-0x7E form characters: a run left open over
// a line break keeps its line break, as jis2euc always did.
TEST(JisToSjisAndEuc, BytesOutsideTheRunStayAsTheyAre) {
    Check({
        {"CR LF inside a run", jis2sjis, Hex("1B 24 42 24 22 0D 0A 24 22 1B 28 42"), Hex("82 A0 0D 0A 82 A0")},
        {"CR LF inside a run to EUC", jis2euc, Hex("1B 24 42 24 22 0D 0A 24 22 1B 28 42"), Hex("A4 A2 0D 0A A4 A2")},
        {"space inside a run", jis2euc, Hex("1B 24 42 24 22 20 30 21"), Hex("A4 A2 20 B0 A1")},
        {"8-bit byte inside a run", jis2sjis, Hex("1B 24 42 A4 24 22"), Hex("A4 82 A0")},
        {"half a character before a line break", jis2sjis, Hex("1B 24 42 24 22 24 0A 1B 28 42 'a'"), Hex("82 A0 0A 'a'")},
        {"half a character before ESC", jis2sjis, Hex("1B 24 42 24 1B 28 42 'a'"), "a"},
    });
}

// jis2euc reads a kanji run byte by byte: a byte without its partner keeps
// its top bit set instead of being dropped.
TEST(JisToEuc, LoneBytesInAKanjiRunAreKept) {
    Check({
        {"lone byte before a line break", jis2euc, Hex("1B 24 42 24 22 24 0A"), Hex("A4 A2 A4 0A")},
        {"lone byte before ESC", jis2euc, Hex("1B 24 42 24 1B 28 42 'a'"), Hex("A4 'a'")},
        {"lone byte at the end", jis2euc, Hex("1B 24 42 24 22 24"), Hex("A4 A2 A4")},
        {"odd run in a long text", jis2euc, Hex("1B 24 42") + std::string(63, '!') + Hex("1B 28 42") + std::string(80, 'a'),
         std::string(63, '\xA1') + std::string(80, 'a')},
    });
}

TEST(JisToSjis, FirstByteOfAPairAtTheEndIsDropped) {
    Check({{"first byte of a pair at the end", jis2sjis, Hex("1B 24 42 24 22 24"), Hex("82 A0")}});
}

TEST(JisToSjisAndEuc, TextCutShort) {
    for (Converter fn : {jis2sjis, jis2euc}) {
        const std::string kanji = fn(Hex("1B 24 42 24 22"));
        Check({
            {"escape closing the text", fn, Hex("1B 24 42 24 22 1B 28 42"), kanji},
            {"lone ESC at the end", fn, Hex("1B 24 42 24 22 1B"), kanji},
            {"ESC and one byte at the end", fn, Hex("1B 24 42 24 22 1B 28"), kanji},
            {"ESC $ at the end of 7-bit text", fn, Hex("'ab' 1B 24"), "ab"},
        });
    }
}

TEST(EucToSjis, Cases) {
    Check({
        {"kanji", euc2sjis, Hex("B0 A1 A4 A2 'a'"), Hex("88 9F 82 A0 'a'")},
        {"half-width katakana", euc2sjis, Hex("8E B1"), Hex("B1")},
        {"0x80 and 0xFF copied", euc2sjis, Hex("80 'a' FF"), Hex("80 'a' FF")},
        {"lead byte at the end dropped", euc2sjis, Hex("'a' A4"), "a"},
        {"0x8E at the end dropped", euc2sjis, Hex("'a' 8E"), "a"},
        // JIS X 0212 has no Shift_JIS form: the three bytes become one geta
        // mark instead of shifting every later pair by one byte.
        {"JIS X 0212 character", euc2sjis, Hex("8F B0 A1 A4 A2"), Hex("81 AC 82 A0")},
        {"0x8F without a full sequence pairs", euc2sjis, Hex("8F 41"), ToSjis(0x0F, 0x41)},
    });
}

TEST(SjisToEuc, Cases) {
    Check({
        {"kanji", sjis2euc, Hex("88 9F 82 A0 'a'"), Hex("B0 A1 A4 A2 'a'")},
        {"half-width katakana", sjis2euc, Hex("B1"), Hex("8E B1")},
        {"katakana at the end", sjis2euc, Hex("'a' DF"), Hex("'a' 8E DF")},
        {"lead byte at the end dropped", sjis2euc, Hex("'a' 82"), "a"},
    });
}

TEST(ToJis83, EscapesAroundDoubleByteRuns) {
    for (Converter fn : {sjis2jis83, euc2jis83}) {
        const bool sjis = fn == sjis2jis83;
        const std::string a = sjis ? Hex("82 A0") : Hex("A4 A2");
        Check({
            {"then a letter", fn, a + "a", Hex("1B 24 42 24 22 1B 28 4A 'a'")},
            {"no closing escape at the end", fn, a, Hex("1B 24 42 24 22")},
            {"one escape per run", fn, "x" + a + a + "y" + a,
             Hex("'x' 1B 24 42 24 22 24 22 1B 28 4A 'y' 1B 24 42 24 22")},
            {"every line ends in 7-bit mode", fn, a + "\r\n" + a, Hex("1B 24 42 24 22 1B 28 4A 0D 0A 1B 24 42 24 22")},
            {"lead byte at the end dropped, no escape", fn, "a" + a.substr(0, 1), "a"},
            {"lead byte after a run dropped", fn, a + a.substr(0, 1), Hex("1B 24 42 24 22")},
        });
    }
}

// Half-width katakana become full-width, with a following voiced or
// semi-voiced mark merged where the full-width form exists.
TEST(ToJis83, HalfWidthKatakana) {
    const struct {
        const char* what;
        std::string kana, jis;  // Shift_JIS bytes, JIS codes written
    } cases[] = {
        {"ｶﾞ", Hex("B6 DE"), Hex("25 2C")},          {"ﾄﾞ", Hex("C4 DE"), Hex("25 49")},
        {"ﾊﾟ", Hex("CA DF"), Hex("25 51")},          {"ﾎﾞ", Hex("CE DE"), Hex("25 5C")},
        {"ｳﾞ", Hex("B3 DE"), Hex("25 74")},          {"ｱﾞ not merged", Hex("B1 DE"), Hex("25 22 21 2B")},
        {"ｶﾟ not merged", Hex("B6 DF"), Hex("25 2B 21 2C")}, {"ﾅﾞ not merged", Hex("C5 DE"), Hex("25 4A 21 2B")},
        {"marks alone", Hex("DE DF"), Hex("21 2B 21 2C")}, {"ｦｧｰ", Hex("A6 A7 B0"), Hex("25 72 25 21 21 3C")},
        {"。｢｣､･", Hex("A1 A2 A3 A4 A5"), Hex("21 23 21 56 21 57 21 22 21 26")},
        {"ﾝ at the end", Hex("DD"), Hex("25 73")},
    };
    for (const auto& c : cases) {
        std::string euc;
        for (char k : c.kana) euc += std::string("\x8E") + k;
        EXPECT_EQ(ToHex(sjis2jis83(c.kana)), ToHex("\x1b$B" + c.jis)) << c.what;
        EXPECT_EQ(ToHex(euc2jis83(euc)), ToHex("\x1b$B" + c.jis)) << c.what;
    }
}

TEST(ToJis83, EucOddSequences) {
    Check({
        // The byte after 0x8E is no katakana: one geta mark for the pair.
        {"0x8E then a control byte", euc2jis83, Hex("8E 0A 'a'"), Hex("1B 24 42 22 2E 1B 28 4A 'a'")},
        {"0x8E then 0xE0", euc2jis83, Hex("8E E0"), Hex("1B 24 42 22 2E")},
        {"0x8E then 0x21 takes the table", euc2jis83, Hex("8E 21"), Hex("1B 24 42 21 23")},
        {"0x8E at the end", euc2jis83, Hex("'a' 8E"), "a"},
        {"katakana then a cut mark", euc2jis83, Hex("8E B6 8E"), Hex("1B 24 42 25 2B")},
        {"JIS X 0212 character", euc2jis83, Hex("8F B0 A1 A4 A2"), Hex("1B 24 42 22 2E 24 22")},
    });
}

// ---- The whole JIS X 0208 code space ----------------------------------------

// Converts one character with glibc iconv; empty when iconv has no mapping.
std::string Iconv(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(16, '\0');
    char* ip = const_cast<char*>(in.data());
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
    iconv_close(cd);
    return ok ? out.substr(0, out.size() - ol) : std::string();
}

// Every defined JIS X 0208 character as glibc iconv converts it from EUC-JP to
// Shift_JIS; the converters must give the same pairs.
TEST(WholeCodeSpace, MatchesIconvOnDefinedCharacters) {
    int defined = 0;
    for (int c1 = 0x21; c1 <= 0x7E; ++c1)
        for (int c2 = 0x21; c2 <= 0x7E; ++c2) {
            const std::string euc{static_cast<char>(c1 | 0x80), static_cast<char>(c2 | 0x80)};
            const std::string sjis = Iconv("SHIFT_JIS", "EUC-JP", euc);
            if (sjis.empty()) continue;
            ++defined;
            ASSERT_EQ(ToHex(euc2sjis(euc)), ToHex(sjis)) << std::hex << c1 << " " << c2;
            ASSERT_EQ(ToHex(sjis2euc(sjis)), ToHex(euc));
        }
    EXPECT_GT(defined, 6800);  // JIS X 0208:1997 defines 6879 characters
}

// All 8836 codes, one row per line, through every road between the three codes.
TEST(WholeCodeSpace, AllRoadsAgree) {
    const std::string jis = AllJisRows();
    const std::string sjis = jis2sjis(jis);
    const std::string euc = jis2euc(jis);
    ASSERT_EQ(sjis.size(), 94u * (2 * 94 + 1));
    ASSERT_EQ(euc.size(), sjis.size());
    for (std::size_t i = 0; i < euc.size(); ++i) {
        const auto e = static_cast<unsigned char>(euc[i]);
        ASSERT_TRUE(e == '\n' || e >= 0xA1) << i;
    }
    EXPECT_EQ(sjis2euc(sjis), euc);
    EXPECT_EQ(euc2sjis(euc), sjis);
    EXPECT_EQ(euc2sjis(sjis2euc(sjis)), sjis);
    // JIS written back: ESC $ B ... ESC ( J before each LF, nothing at the end.
    std::string expectedJis;
    for (int r = 0; r < 94; ++r) {
        const std::size_t line = static_cast<std::size_t>(r) * (2 * 94 + 7);
        expectedJis += jis.substr(line, 3 + 2 * 94) + "\x1b(J\n";
    }
    EXPECT_EQ(sjis2jis83(sjis), expectedJis);
    EXPECT_EQ(euc2jis83(euc), expectedJis);
    EXPECT_EQ(jis2sjis(sjis2jis83(sjis)), sjis);
    EXPECT_EQ(jis2euc(euc2jis83(euc)), euc);
}

}  // namespace
