// The converters take 16-byte steps where a stretch of text allows it and walk
// byte by byte elsewhere. Random texts, valid and not, must convert the same
// either way; the byte-wise walk is what the worked cases and nkf pin down.
#include <gtest/gtest.h>

#include <vector>

#include "jconvert/jconvert.h"
#include "jconvert/internal.h"
#include "test_util.h"

using namespace Jconvert;
using jconvert_test::ToHex;

namespace {

// Pieces that texts are made of, chosen to start and end runs at every offset
// of a 16-byte step: 7-bit text, JIS escapes, EUC-JP and Shift_JIS
// characters, katakana, and bytes that fit no code.
std::string RandomText(std::mt19937& rng, std::size_t pieces) {
    static const std::vector<std::string> kinds = {
        "a",        "Re: ",     "\r\n",     "\x1b$B",   "\x1b(B",   "\x1b(J",   "\x1b(I",   "\x1b$@",
        "$\"",      "0!",       "~~",       "\xa4\xa2", "\xb0\xa1", "\xfe\xfe", "\x8e\xb1", "\x8f\xb0\xa1",
        "\x82\xa0", "\x88\x9f", "\xe0\x40", "\xb1",     "\xde",     "\x80",     "\xff",     "\x1b",
        "\x00",     "\xa4",     "\x8e",     "\x82",     "\x7f",     "\x1bN",
    };
    std::uniform_int_distribution<std::size_t> kind(0, kinds.size() - 1);
    // Long runs of one piece as well, so that whole 16-byte steps occur.
    std::uniform_int_distribution<int> repeat(1, 12);
    std::string s;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::string& piece = kinds[kind(rng)];
        for (int r = repeat(rng) > 8 ? repeat(rng) * 2 : 1; r > 0; --r) s += piece;
    }
    return s;
}

// A converter of jconvert.h with its two walks.
struct Walks {
    const char* name;
    std::string (*wide)(std::string_view);
    std::string (*bytewise)(std::string_view);
};
#define WALKS(name, Name) {#name, Name<Walk::Wide>, Name<Walk::Bytewise>}
const Walks kConverters[] = {
    WALKS(jis2sjis, Jis2Sjis),   WALKS(jis2euc, Jis2Euc),     WALKS(euc2sjis, Euc2Sjis),
    WALKS(sjis2euc, Sjis2Euc),   WALKS(euc2jis83, Euc2Jis83), WALKS(sjis2jis83, Sjis2Jis83),
};
#undef WALKS

TEST(WideSteps, GiveTheSameBytesAsTheByteWiseWalk) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = RandomText(rng, 1 + round % 60);
        for (const Walks& c : kConverters)
            ASSERT_EQ(ToHex(c.wide(text)), ToHex(c.bytewise(text))) << c.name << " on " << ToHex(text);
    }
}

// Texts of a few 16 KiB stretches, each converter's unit of output room, led
// by bytes that shift the wide steps (each 0x80 and the 16 bytes after it are
// walked byte-wise) and by random ones, so that the stretch edges fall at
// every offset of runs, escapes and wide steps. Long runs that convert byte for byte or grow (katakana) bring
// the output close to its room; debug and sanitizer builds check every write
// against it.
TEST(WideSteps, AcrossStretchEdges) {
    std::mt19937 rng(77);
    std::string mixed;
    while (mixed.size() < 36000) mixed += RandomText(rng, 200);
    auto run = [](const std::string& lead, const std::string& piece) {
        std::string s = lead;
        while (s.size() < 36000) s += piece;
        return s;
    };
    const std::string texts[] = {
        mixed,
        run("\x1b$B", "0!"),       // one JIS kanji run
        run("\x1b(I", "1"),        // JIS katakana: two EUC-JP bytes each
        run("", "abc "),           // 7-bit text
        run("", "\xb1"),           // Shift_JIS katakana
        run("", "\xb1" "a"),       // a mode change at every byte
        run("", "\xa4\xa2"),       // EUC-JP pairs
    };
    for (const std::string& base : texts) {
        for (int lead = 0; lead < 48; ++lead) {
            std::string text;
            for (int k = 0; k < lead % 16; ++k) text += "\x80" + std::string(16, 'a');
            text = (lead < 16 ? text : RandomText(rng, lead % 8)) + base;
            for (const Walks& c : kConverters)
                ASSERT_EQ(c.wide(text), c.bytewise(text)) << c.name << " led by " << ToHex(text.substr(0, 40));
        }
    }
}

// Long valid texts, where the wide steps do most of the work.
TEST(WideSteps, LongValidText) {
    std::string sjis;
    for (int i = 0; i < 2000; ++i) {
        sjis += std::string("\x88\x9f\x82\xa0\x83\x41", (i % 3 + 1) * 2);
        if (i % 7 == 0) sjis += "abc ";
        if (i % 11 == 0) sjis += "\xb6\xde";
        if (i % 13 == 0) sjis += "\r\n";
    }
    const std::string euc = sjis2euc(sjis), jis = sjis2jis83(sjis);
    constexpr Walk B = Walk::Bytewise;
    const std::string narrow[] = {Sjis2Euc<B>(sjis),   Euc2Sjis<B>(euc), Sjis2Jis83<B>(sjis),
                                  Euc2Jis83<B>(euc),   Jis2Sjis<B>(jis), Jis2Euc<B>(jis)};
    const std::string wide[] = {sjis2euc(sjis), euc2sjis(euc), sjis2jis83(sjis), euc2jis83(euc), jis2sjis(jis), jis2euc(jis)};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(wide[i], narrow[i]) << i;
    EXPECT_EQ(euc2sjis(euc), sjis);
}

// JIS texts of a few hundred bytes, so that the 64-byte windows of the JIS
// walk meet escapes at every offset, runs across window edges, katakana mode,
// odd bytes and line breaks inside kanji runs, and escapes that follow escapes.
TEST(WideSteps, LongJisTextsWithManyEscapes) {
    static const std::vector<std::string> kinds = {
        "\x1b$B", "\x1b(B", "\x1b(J", "\x1b$@", "\x1b(I", "\x1bN0", "$\"$$", "0!4A", "!!~~",
        "Re: ",   "a",      "\r\n",   "#",      "\x1b",   "\x80",   "\xa4\xa2", "1", "\x1b$",
    };
    std::mt19937 rng(99);
    std::uniform_int_distribution<std::size_t> kind(0, kinds.size() - 1);
    std::uniform_int_distribution<int> repeat(1, 20), pieces(50, 400);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int i = pieces(rng); i > 0; --i) {
            const std::string& piece = kinds[kind(rng)];
            // Mostly well-formed kanji and text runs, now and then something odd.
            for (int r = piece.size() == 4 && piece[0] != '\x1b' ? repeat(rng) : 1; r > 0; --r) text += piece;
        }
        ASSERT_EQ(ToHex(Jis2Sjis<Walk::Wide>(text)), ToHex(Jis2Sjis<Walk::Bytewise>(text))) << ToHex(text);
        ASSERT_EQ(ToHex(Jis2Euc<Walk::Wide>(text)), ToHex(Jis2Euc<Walk::Bytewise>(text))) << ToHex(text);
    }
}

}  // namespace
