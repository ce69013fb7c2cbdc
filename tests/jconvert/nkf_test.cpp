// Cross-check of the converters against nkf (Network Kanji Filter) on valid
// Japanese text: every JIS X 0208 code, half-width katakana with their marks,
// and a realistic paragraph.
//
// Differences this module has by design, normalised before comparing:
//   - JIS output returns to 7-bit mode with ESC ( J, nkf with ESC ( B;
//   - JIS output ends without a closing escape when the text ends in a
//     double-byte run, nkf closes with ESC ( B.
// nkf runs with --no-cp932: by default it maps the NEC-selected IBM extension
// rows (JIS rows 0x79-0x7C) to the IBM extension codes of code page 932
// (0xFA-0xFC), while this module converts every JIS code by the one JIS <->
// Shift_JIS arithmetic.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "jconvert/jconvert.h"
#include "platform/sjis.h"
#include "test_util.h"

using namespace Jconvert;
using jconvert_test::AllJisRows;
using jconvert_test::ToHex;

namespace {

const char* const kNkf = "/usr/bin/nkf";

// Output of nkf with the given flags on input.
std::string RunNkf(const std::string& flags, const std::string& input) {
    char path[] = "/tmp/jconvert_nkf_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    std::string out;
    if (written) {
        const std::string command = std::string(kNkf) + " " + flags + " < " + path;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[4096];
            for (std::size_t got; (got = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, got);
            pclose(p);
        }
    }
    unlink(path);
    return out;
}

// This module's JIS in nkf's spelling: ESC ( B for ESC ( J, and a closing
// ESC ( B when the text ends in a double-byte run.
std::string AsNkfJis(std::string jis) {
    for (std::size_t p = 0; (p = jis.find("\x1b(J", p)) != std::string::npos; p += 3) jis[p + 2] = 'B';
    const std::size_t open = jis.rfind("\x1b$B"), close = jis.rfind("\x1b(B");
    if (open != std::string::npos && (close == std::string::npos || close < open)) jis += "\x1b(B";
    return jis;
}

// First differing byte, for a readable message on large texts.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() && i == b.size()) return "equal";
    auto around = [i](const std::string& s) { return ToHex(s.substr(i < 8 ? 0 : i - 8, 24)); };
    return "at byte " + std::to_string(i) + ": ours " + around(a) + " / nkf " + around(b);
}

class Nkf : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kNkf, X_OK) != 0) GTEST_SKIP() << kNkf << " is not installed";
    }

    // The text in all three codes and all six directions against nkf.
    static void CheckAllDirections(const std::string& sjis, bool halfWidthKana) {
        const std::string euc = sjis2euc(sjis);
        const std::string jis = sjis2jis83(sjis);
        // -x keeps half-width katakana where the target code has them.
        const std::string x = halfWidthKana ? " -x" : "";
        const std::pair<std::string, std::string> pairs[] = {
            {sjis2euc(sjis), RunNkf("-S -e --no-cp932" + x, sjis)},
            {euc2sjis(euc), RunNkf("-E -s --no-cp932" + x, euc)},
            {AsNkfJis(sjis2jis83(sjis)), RunNkf("-S -j --no-cp932", sjis)},
            {AsNkfJis(euc2jis83(euc)), RunNkf("-E -j --no-cp932", euc)},
            {jis2sjis(jis), RunNkf("-J -s --no-cp932", jis)},
            {jis2euc(jis), RunNkf("-J -e --no-cp932", jis)},
        };
        const char* names[] = {"sjis2euc", "euc2sjis", "sjis2jis83", "euc2jis83", "jis2sjis", "jis2euc"};
        for (int i = 0; i < 6; ++i) {
            ASSERT_FALSE(pairs[i].second.empty()) << names[i] << ": nkf gave nothing";
            EXPECT_TRUE(pairs[i].first == pairs[i].second) << names[i] << " " << FirstDifference(pairs[i].first, pairs[i].second);
        }
    }
};

TEST_F(Nkf, EveryJisX0208Code) {
    const std::string sjis = jis2sjis(AllJisRows());
    ASSERT_EQ(sjis.size(), 94u * 189u);
    CheckAllDirections(sjis, false);
}

TEST_F(Nkf, RealisticParagraph) {
    const std::string text = Sjis(
        "拝啓　時下ますますご清栄のこととお喜び申し上げます。\r\n"
        "さて、2024年5月31日(金)の会議は「第3会議室」で10:00～12:00に行います。\r\n"
        "ご不明な点は sarakiyo@example.jp までお問い合わせください。ＡＢＣ１２３、αβγ、АБВ、①②③、㈱№℡\r\n"
        "※添付ファイル(資料.pdf)をご確認ください→【至急】\r\n"
        "\r\n"
        "敬具\r\n");
    CheckAllDirections(text, false);
    // Half-width katakana, kept 8-bit where possible and widened in JIS.
    CheckAllDirections(text + Sjis("ｻﾗｷﾖ ﾒｰﾙ ﾁｪｯｸ: ｶﾞｷﾞｸﾞｹﾞｺﾞ ﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ ｳﾞｧｲｵﾘﾝ ﾊﾞﾋﾞﾌﾞﾍﾞﾎﾞ｡｢｣､･\r\n"), true);
}

// All 63 half-width katakana alone, before the voiced mark and before the
// semi-voiced mark, widened to JIS.
TEST_F(Nkf, HalfWidthKatakanaToJis) {
    std::string sjis;
    for (int k = 0xA1; k <= 0xDF; ++k)
        for (const char* after : {"", "\xDE", "\xDF"}) sjis += std::string(1, static_cast<char>(k)) + after + "\n";
    const std::string ours = AsNkfJis(sjis2jis83(sjis));
    const std::string nkf = RunNkf("-S -j", sjis);
    EXPECT_TRUE(ours == nkf) << FirstDifference(ours, nkf);
    std::string euc;
    for (unsigned char c : sjis) euc += c >= 0xA1 ? std::string{'\x8E', static_cast<char>(c)} : std::string(1, c);
    EXPECT_EQ(euc2jis83(euc), sjis2jis83(sjis));
}

}  // namespace
