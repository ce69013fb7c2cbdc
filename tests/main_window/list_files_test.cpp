#include "sweep/list_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/fifo_rescue.h"
#include "sweep/allow_list.h"
#include "sweep_fixture.h"
#include "support/temp_folder.h"

namespace {

using testsupport::ScriptedPop3Server;
using V = std::vector<std::string>;

class ListFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldDir_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        std::memset(AccountTable, 0, sizeof AccountTable);
        AccountCount = 0;
        std::memset(slots_, 0, sizeof slots_);
    }
    void TearDown() override
    {
        if (oldDir_ && chdir(oldDir_) != 0)
            ADD_FAILURE() << "cannot return to " << oldDir_;
        free(oldDir_);
    }

    // Named by its bare name, as a run names the list files.
    std::string File(const std::string& bytes)
    {
        std::string path = "list.txt";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    void LoadAccounts(const std::string& bytes) { LoadAccountList(File(bytes).c_str()); }
    std::vector<std::string> Patterns(const std::string& bytes)
    {
        int n = LoadPatternList(File(bytes).c_str(), slots_);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
            out.emplace_back(slots_[i]);
        return out;
    }

    // What a pattern load stored, and its Memo1 lines as UTF-8.
    std::pair<V, V> ReadPatterns(const std::string& bytes, ListEncodingChoice encoding)
    {
        const PatternListRead read = ReadPatternList(File(bytes).c_str(), slots_, encoding);
        V patterns;
        for (int i = 0; i < read.count; ++i)
            patterns.emplace_back(slots_[i]);
        return {patterns, Utf8Lines(read.lines)};
    }
    static V Utf8Lines(const V& lines)
    {
        V out;
        for (const std::string& line : lines)
            out.push_back(SjisToUtf8(line));
        return out;
    }

    testsupport::TempFolder temp_{"sarakiyo_lists"};
    const std::string dir_ = temp_.Path();
    char* oldDir_ = nullptr;
    char slots_[kMaxPatterns][kPatternSlot];
};

std::string Record(const std::string& label, const std::string& eol = "\r\n")
{
    return label + eol + "pop." + label + ".example" + eol + "110" + eol + "user" + label + eol + "pw" + label + eol;
}

TEST_F(ListFilesTest, AccountsWithCrLfAndIncompleteRecords)
{
    LoadAccounts(Record("A") + Record("B"));
    EXPECT_EQ(AccountCount, 2);
    EXPECT_STREQ(AccountTable[0].Label, "A");
    EXPECT_STREQ(AccountTable[1].Host, "pop.B.example");
    EXPECT_STREQ(AccountTable[1].Port, "110");
    EXPECT_STREQ(AccountTable[1].UserId, "userB");
    EXPECT_STREQ(AccountTable[1].Passwd, "pwB");

    // An 11th line lands in slot 2's Label, which is not counted.
    LoadAccounts(Record("A") + Record("B") + "C\n");
    EXPECT_EQ(AccountCount, 2);
    EXPECT_STREQ(AccountTable[2].Label, "C");

    LoadAccounts("a\nb\nc\nd\n");
    EXPECT_EQ(AccountCount, 0);
}

TEST_F(ListFilesTest, EveryLoadStartsFromEmptyRecords)
{
    LoadAccounts(Record("A"));
    LoadAccounts("X\nhost\n995 \nuser\n\n");
    EXPECT_EQ(AccountCount, 1);
    EXPECT_STREQ(AccountTable[0].Label, "X");
    EXPECT_STREQ(AccountTable[0].Port, "995 ");  // the blank stays
    EXPECT_STREQ(AccountTable[0].Passwd, "");    // not the earlier load's password

    // A missing file keeps the table and the count.
    LoadAccountList((dir_ + "/missing.txt").c_str());
    EXPECT_EQ(AccountCount, 1);
    EXPECT_STREQ(AccountTable[0].Label, "X");
}

TEST_F(ListFilesTest, FieldsAreCutToTheirLongestText)
{
    LoadAccounts(std::string(100, 'L') + "\n" + std::string(300, 'h') + "\n0000110999\n" + std::string(300, 'u') +
                 "\n" + std::string(300, 'p') + "\n");
    EXPECT_EQ(AccountCount, 1);
    EXPECT_EQ(std::string(AccountTable[0].Label), std::string(63, 'L'));
    EXPECT_EQ(std::string(AccountTable[0].Host), std::string(250, 'h'));
    EXPECT_STREQ(AccountTable[0].Port, "0000110");  // checked as cut: port 110
    EXPECT_EQ(std::string(AccountTable[0].UserId), std::string(255, 'u'));
    EXPECT_EQ(std::string(AccountTable[0].Passwd), std::string(255, 'p'));
}

TEST_F(ListFilesTest, AHundredAccountsAtMost)
{
    std::string text;
    for (int i = 0; i < 101; ++i)
        text += Record(std::to_string(i), "\n");
    LoadAccounts(text);
    EXPECT_EQ(AccountCount, 100);
    EXPECT_STREQ(AccountTable[99].Label, "99");
}

// An over-long line is cut at the 2039-byte read and the rest of it dropped:
// it never becomes a line of its own that shifts the later fields.
TEST_F(ListFilesTest, OverLongAccountLinesAreCutInTheirOwnField)
{
    using F = std::vector<std::string>;
    const std::string L(2047, 'L'), h(3000, 'h');
    struct Case {
        const char* name;
        std::string bytes;
        int count;
        F first;  // Label, Host, Port, UserId, Passwd of slot 0
    } cases[] = {
        {"label of 2039 bytes", L.substr(0, 2039) + "\nh\n110\nu\npw\n", 1, {L.substr(0, 63), "h", "110", "u", "pw"}},
        {"label of 2040 bytes", L.substr(0, 2040) + "\nh\n110\nu\npw\n", 1, {L.substr(0, 63), "h", "110", "u", "pw"}},
        {"label of 2047 bytes", L + "\r\nh\r\n110\r\nu\r\npw\r\n", 1, {L.substr(0, 63), "h", "110", "u", "pw"}},
        {"host of 3000 bytes", "A\n" + h + "\n110\nu\npw\n", 1, {"A", h.substr(0, 250), "110", "u", "pw"}},
        {"long password cut at the end of the file", "A\nh\n110\nu\n" + h, 1, {"A", "h", "110", "u", h.substr(0, 255)}},
        {"blank password", "A\nh\n110\nu\n\n", 1, {"A", "h", "110", "u", ""}},
        {"record cut short at the end", "A\nh\n110\nu\npw\nB\n" + h + "\n995\nv", 1, {"A", "h", "110", "u", "pw"}},
    };
    for (const auto& c : cases) {
        LoadAccounts(c.bytes);
        const AccountRecord& r = AccountTable[0];
        EXPECT_EQ(AccountCount, c.count) << c.name;
        EXPECT_EQ((F{r.Label, r.Host, r.Port, r.UserId, r.Passwd}), c.first) << c.name;
    }
}

// A record without host or user id is not loaded and none of its fields is
// kept; the count of records read stays bounded whatever the file holds.
TEST_F(ListFilesTest, RecordsWithoutHostOrUserAreSkipped)
{
    const AccountListLoad load = LoadAccountList(
        File(Record("A") + "B\n\n110\nuserB\npwB\n" + Record("C") + "D\nhost\n110\n\npwD\n" + Record("E")).c_str());
    EXPECT_EQ(Utf8Lines(load.lines), (V{"list.txt の 2 件目 (7 行目) はサーバーが空のため、飛ばしました",
                                        "list.txt の 4 件目 (19 行目) はユーザー ID が空のため、飛ばしました"}));
    ASSERT_EQ(AccountCount, 3);
    EXPECT_STREQ(AccountTable[1].Label, "C");
    EXPECT_STREQ(AccountTable[2].Passwd, "pwE");
    const std::string table(reinterpret_cast<const char*>(AccountTable), sizeof AccountTable);
    EXPECT_EQ(table.find("pwB"), std::string::npos);
    EXPECT_EQ(table.find("pwD"), std::string::npos);

    std::string blanks;
    for (int i = 0; i < 150; ++i)
        blanks += "x\n\n110\nu\np\n";
    EXPECT_EQ(LoadAccountList(File(blanks).c_str()).lines.size(), 100u);
    EXPECT_EQ(AccountCount, 0);
}

TEST_F(ListFilesTest, PatternLines)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string bytes;
        V patterns;
    } cases[] = {
        {"crlf and empty lines skipped", "ab\r\n\r\n\ncd\r\n", {"ab", "cd"}},
        {"single blank is a pattern", " \n", {" "}},
        {"last line keeps its last byte", "ab\ncd", {"ab", "cd"}},
        {"last line of one byte is empty", "ab\nc", {"ab"}},
        {"sub ends the file", "ab\n\x1A" "cd\n", {"ab"}},
        {"empty file", "", {}},
        {"3000-byte line is one pattern", std::string(3000, 'x') + "\n", {std::string(250, 'x')}},
        {"rest of a cut line is dropped", std::string(2039, 'x') + "@\n", {std::string(250, 'x')}},
        {"line of 2039 bytes and the next", std::string(2039, 'x') + "\ny\n", {std::string(250, 'x'), "y"}},
        {"cut line at the end of the file", "a\n" + std::string(3000, 'x'), {"a", std::string(250, 'x')}},
        {"shift_jis bytes kept", "\x83\x5C\x83\x74\x83\x67\n", {"\x83\x5C\x83\x74\x83\x67"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Patterns(c.bytes), c.patterns) << c.name;
}

TEST_F(ListFilesTest, AThousandPatternsAtMostAndMissingFile)
{
    std::string text;
    for (int i = 0; i < 1200; ++i)
        text += "p" + std::to_string(i) + "\n";
    auto p = Patterns(text);
    ASSERT_EQ(p.size(), 1000u);
    EXPECT_EQ(p[999], "p999");
    EXPECT_EQ(LoadPatternList((dir_ + "/missing.txt").c_str(), slots_), -1);
}

// Each kind of file under each encoding: what is stored (Shift_JIS) and what
// the pane is told.
TEST_F(ListFilesTest, PatternFilesInEveryEncoding)
{
    const std::string u = "出会い", s = Sjis(u), bom = "\xEF\xBB\xBF", emoji = u + "\xF0\x9F\x98\x80";
    const auto look = [](int n) {
        return "list.txt は UTF-8 で書かれているようです (" + std::to_string(n) +
               " 行目)。Shift_JIS として読みました。UTF-8 として読むには sarakiyo.toml に [lists] と "
               "encoding = \"auto\" を書いてください";
    };
    const auto mixed = [](const std::string& kind, int n) {
        return "list.txt は Shift_JIS と UTF-8 の行が混ざっています (" + kind + " の最初の行は " + std::to_string(n) +
               " 行目)。行ごとに読み分けましたが、どちらか一つの文字コードで保存し直してください";
    };
    const auto notUtf8 = [](int n) { return "list.txt の " + std::to_string(n) + " 行目は UTF-8 として読めないため、飛ばしました"; };
    const auto notHeld = [](int n) {
        return "list.txt の " + std::to_string(n) + " 行目は Shift_JIS にない文字があるため、飛ばしました";
    };
    using Want = std::pair<V, V>;  // patterns, Memo1 lines
    struct Case {
        const char* name;
        std::string bytes;
        Want autoRead, utf8, shiftJis, unset;
    } cases[] = {
        {"utf-8", "virus\n" + u + "\n",
         {{"virus", s}, {}}, {{"virus", s}, {}}, {{"virus", u}, {}}, {{"virus", u}, {look(2)}}},
        {"utf-8 with bom", bom + u + "\r\nvirus\r\n",
         {{s, "virus"}, {}}, {{s, "virus"}, {}}, {{bom + u, "virus"}, {}}, {{bom + u, "virus"}, {look(1)}}},
        {"bom alone on its line", bom + "\nvirus\n",
         {{"virus"}, {}}, {{"virus"}, {}}, {{bom, "virus"}, {}}, {{bom, "virus"}, {look(1)}}},
        {"shift_jis", "virus\n" + s + "\n",
         {{"virus", s}, {}}, {{"virus"}, {notUtf8(2)}}, {{"virus", s}, {}}, {{"virus", s}, {}}},
        {"shift_jis with a utf-8 line added", Sjis("未承諾") + "\nvirus\n" + u + "\n" + Sjis("広告") + "\n",
         {{Sjis("未承諾"), "virus", s, Sjis("広告")}, {mixed("UTF-8", 3)}},
         {{"virus", s}, {notUtf8(1), notUtf8(4)}},
         {{Sjis("未承諾"), "virus", u, Sjis("広告")}, {}},
         {{Sjis("未承諾"), "virus", u, Sjis("広告")}, {look(3)}}},
        {"utf-8 with a shift_jis line added", "未承諾\n" + s + "\n広告\n",
         {{Sjis("未承諾"), s, Sjis("広告")}, {mixed("Shift_JIS", 2)}},
         {{Sjis("未承諾"), Sjis("広告")}, {notUtf8(2)}},
         {{"未承諾", s, "広告"}, {}},
         {{"未承諾", s, "広告"}, {look(1)}}},
        {"ascii only", "virus\r\nspam\r\n",
         {{"virus", "spam"}, {}}, {{"virus", "spam"}, {}}, {{"virus", "spam"}, {}}, {{"virus", "spam"}, {}}},
        {"a character code page 932 cannot hold", emoji + "\nvirus\n",
         {{"virus"}, {notHeld(1)}}, {{"virus"}, {notHeld(1)}}, {{emoji, "virus"}, {}}, {{emoji, "virus"}, {look(1)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadPatterns(c.bytes, ListEncoding::Auto), c.autoRead) << "auto";
        EXPECT_EQ(ReadPatterns(c.bytes, ListEncoding::Utf8), c.utf8) << "utf-8";
        EXPECT_EQ(ReadPatterns(c.bytes, ListEncoding::ShiftJis), c.shiftJis) << "shift_jis";
        EXPECT_EQ(ReadPatterns(c.bytes, std::nullopt), c.unset) << "nothing configured";
    }
}

// Converted text is cut to 250 bytes of Shift_JIS on a whole character; a
// line the 2039-byte read cuts inside a character is still UTF-8.
TEST_F(ListFilesTest, Utf8PatternsAreCutOnWholeCharacters)
{
    std::string a200, a700;
    for (int i = 0; i < 200; ++i)
        a200 += "あ";
    for (int i = 0; i < 700; ++i)
        a700 += "あ";  // 2100 bytes: the read ends inside the 680th
    std::string sjisA124, sjisA125;
    for (int i = 0; i < 124; ++i)
        sjisA124 += Sjis("あ");
    sjisA125 = sjisA124 + Sjis("あ");
    for (ListEncodingChoice e : {ListEncodingChoice(ListEncoding::Auto), ListEncodingChoice(ListEncoding::Utf8)}) {
        EXPECT_EQ(ReadPatterns("a" + a200 + "\n", e), (std::pair<V, V>{{"a" + sjisA124}, {}}));
        EXPECT_EQ(ReadPatterns(a700 + "\nvirus\n", e), (std::pair<V, V>{{sjisA125, "virus"}, {}}));
    }
    // A NUL byte ends a long line early: what stands before it is the whole
    // line, not a character the read cut off (and so never an empty pattern).
    EXPECT_EQ(ReadPatterns("\xE5\x87" + std::string(2100, '\0') + "\nvirus\n", ListEncoding::Auto),
              (std::pair<V, V>{{"\xE5\x87", "virus"}, {}}));
    // Nothing configured: the bytes as today, cut where they are cut.
    const auto unset = ReadPatterns(a700 + "\n", std::nullopt);
    EXPECT_EQ(unset.first, V{a700.substr(0, 250)});
    EXPECT_EQ(unset.second.size(), 1u);
}

// Labels in UTF-8 are stored as Shift_JIS, for display; every other field
// keeps the file's bytes in every encoding, for the server checks them as
// sent. A label the encoding cannot take skips its record.
TEST_F(ListFilesTest, AccountsInUtf8)
{
    std::string a40, sjisA31;
    for (int i = 0; i < 40; ++i)
        a40 += "あ";
    for (int i = 0; i < 31; ++i)
        sjisA31 += Sjis("あ");
    const std::string yen = "p\xC2\xA5ss";  // "p¥ss": Shift_JIS would send "p\ss"
    const std::string file = "会社\npop.example.jp\n110\ntaro\n" + yen + "\n" + a40 +
                             "\nh\n995\nu\np\n自宅\npop.example.ne.jp\n110\nhanako\npass\xF0\x9F\x98\x80\n" +
                             "\xF0\x9F\x98\x80\nh\n110\nu\np\n" + Record("D");
    for (const ListEncodingChoice encoding : {ListEncodingChoice(), ListEncodingChoice(ListEncoding::Auto),
                                              ListEncodingChoice(ListEncoding::Utf8),
                                              ListEncodingChoice(ListEncoding::ShiftJis)}) {
        SCOPED_TRACE(encoding ? static_cast<int>(*encoding) : -1);
        const AccountListLoad load = LoadAccountList(File(file).c_str(), encoding);
        const bool converts = encoding == ListEncoding::Auto || encoding == ListEncoding::Utf8;
        ASSERT_EQ(AccountCount, converts ? 4 : 5);
        EXPECT_EQ(std::string(AccountTable[0].Label), converts ? Sjis("会社") : "会社");
        EXPECT_EQ(std::string(AccountTable[0].Host), "pop.example.jp");
        EXPECT_EQ(std::string(AccountTable[0].UserId), "taro");
        EXPECT_EQ(std::string(AccountTable[0].Passwd), yen);
        EXPECT_EQ(std::string(AccountTable[2].Passwd), "pass\xF0\x9F\x98\x80");  // no Shift_JIS for it, sent all the same
        if (converts) {
            EXPECT_EQ(std::string(AccountTable[1].Label), sjisA31);  // 62 bytes: the 32nd would end past 63
            EXPECT_EQ(Utf8Lines(load.lines),
                      (V{"list.txt の 4 件目 (16 行目) は Shift_JIS にない文字があるため、飛ばしました"}));
            EXPECT_STREQ(AccountTable[3].Label, "D");
        } else {
            // The file looks like UTF-8 by its labels alone: passwords say nothing of it.
            EXPECT_EQ(Utf8Lines(load.lines).size(), encoding ? 0u : 1u);
        }
    }

    // utf-8: a Shift_JIS label skips its record; a Shift_JIS password is sent as it is.
    const AccountListLoad strict = LoadAccountList(
        File(Sjis("会社") + "\nh\n110\nu\np\nB\nh\n110\nu\n" + Sjis("パス") + "\n").c_str(), ListEncoding::Utf8);
    EXPECT_EQ(Utf8Lines(strict.lines), (V{"list.txt の 1 件目 (1 行目) は UTF-8 として読めないため、飛ばしました"}));
    ASSERT_EQ(AccountCount, 1);
    EXPECT_STREQ(AccountTable[0].Label, "B");
    EXPECT_EQ(std::string(AccountTable[0].Passwd), Sjis("パス"));
}

// A record whose port the run cannot use, or whose host or user id is empty,
// is named with the line of the first wrong field and skipped; the records
// after it are read as they stand.
TEST_F(ListFilesTest, RecordsAreChecked)
{
    const auto port = [](int record, int line) {
        return "list.txt の " + std::to_string(record) + " 件目 (" + std::to_string(line) +
               " 行目) はポート番号が 1 から 65535 の数でないため、飛ばしました";
    };
    struct Case {
        const char* name;
        std::string bytes;
        V labels;  // of the records loaded
        V lines;
    } cases[] = {
        {"port without digits", "A\nh\nabc\nu\np\n" + Record("B"), {"B"}, {port(1, 3)}},
        {"port 0", Record("B") + "A\nh\n0\nu\np\n", {"B"}, {port(2, 8)}},
        {"port 70000", "A\nh\n70000\nu\np\n", {}, {port(1, 3)}},
        {"negative port", "A\nh\n-110\nu\np\n", {}, {port(1, 3)}},
        {"empty port line", "A\nh\n\nu\np\n", {}, {port(1, 3)}},
        {"digits then other text", "A\nh\n 110abc\nu\np\n", {"A"}, {}},
        {"ports 1 and 65535", "A\nh\n1\nu\np\nB\nh\n65535\nu\np\n", {"A", "B"}, {}},
        {"empty host", "A\n\n110\nu\np\n",
         {}, {"list.txt の 1 件目 (2 行目) はサーバーが空のため、飛ばしました"}},
        {"empty user", "A\nh\n110\n\np\n",
         {}, {"list.txt の 1 件目 (4 行目) はユーザー ID が空のため、飛ばしました"}},
        {"empty host and bad port: the first is named", "A\n\n0\n\np\n",
         {}, {"list.txt の 1 件目 (2 行目) はサーバーが空のため、飛ばしました"}},
        {"a blank line shifts the rest", "A\nh\n110\nu\np\n\nB\nh\n110\nu\np\n", {"A"}, {port(2, 8)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AccountListLoad load = LoadAccountList(File(c.bytes).c_str());
        V labels;
        for (int k = 0; k < AccountCount; ++k)
            labels.emplace_back(AccountTable[k].Label);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(Utf8Lines(load.lines), c.lines);
    }
}

// Lines that match far more than they seem to: one line each, naming file
// and line, the patterns kept as written.
TEST_F(ListFilesTest, PatternWarningsNameFileAndLine)
{
    const auto warned = [](int line, const std::string& pattern, const std::string& why) {
        return "list.txt の " + std::to_string(line) + " 行目「" + pattern + "」は" + why;
    };
    const std::string one = " 1 文字だけなので、その文字を含むメールすべてに当たります";
    const std::string folded = "そろえると 1 文字になるので、その文字を含むメールすべてに当たります";
    const std::string blank = "端に空白があるので、空白も含めて比べます";
    const std::string file = "#\nTech Weekly\n\nvirus \n\t広告\n＠\n．\n当選　\n \nab\nｶﾞ\n";
    for (const bool fold : {false, true}) {
        SCOPED_TRACE(fold);
        const PatternListRead read = ReadPatternList(File(file).c_str(), slots_, ListEncoding::Auto);
        ASSERT_EQ(read.count, 10);
        EXPECT_STREQ(slots_[3], "\t" "\x8D\x4C\x8D\x90");  // read as written
        V warnings{warned(1, "#", one),  warned(4, "virus ", blank), warned(5, " 広告", blank),
                   warned(6, "＠", one), warned(7, "．", one),        warned(8, "当選　", blank),
                   warned(9, " ", blank + "。また、" + one.substr(1))};
        if (fold)
            warnings.push_back(warned(11, "ｶﾞ", folded));  // two half-width signs, one ガ once folded
        EXPECT_EQ(Utf8Lines(PatternWarnings("list.txt", slots_, read, fold)), warnings);
    }
}

// Allow-list lines lose the blanks a mail program pastes along, in the
// file's encoding; a line of blanks alone is an empty line.
TEST_F(ListFilesTest, AllowListLinesAreTrimmed)
{
    struct Case {
        const char* name;
        std::string bytes;
        ListEncodingChoice encoding;
        V entries;
    } cases[] = {
        {"ASCII blanks", "hanako.suzuki@gmail.com \n\t@example.co.jp\t\n", std::nullopt,
         {"hanako.suzuki@gmail.com", "@example.co.jp"}},
        {"full-width space in UTF-8", "\xE3\x80\x80" "a@b.example\xE3\x80\x80\n", ListEncoding::Auto, {"a@b.example"}},
        {"full-width space in UTF-8, nothing configured", "a@b.example\xE3\x80\x80\n", std::nullopt,
         {"a@b.example"}},
        {"full-width space in Shift_JIS", "a@b.example\x81\x40 \n", ListEncoding::ShiftJis, {"a@b.example"}},
        // 0x81 0x40 only as a whole character: here 0x88 0x81 is one, then "@".
        {"0x81 0x40 inside a character", "x\x88\x81@b\n", std::nullopt, {"x\x88\x81@b"}},
        {"blanks alone", " \n\x81\x40\n\t\nc@d.example\n", std::nullopt, {"c@d.example"}},
        {"blank inside stays", "a b@c.example\n", std::nullopt, {"a b@c.example"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PatternListRead read = ReadPatternList(File(c.bytes).c_str(), slots_, c.encoding, true);
        V entries;
        for (int i = 0; i < read.count; ++i)
            entries.emplace_back(slots_[i]);
        EXPECT_EQ(entries, c.entries);
    }
}

// The allow list meets the sender's address alone: a whole address, or
// "@domain" for that domain and no other (a longer look-alike is another
// domain), letter case aside. The first entry that keeps it is named.
TEST(AllowList, KeepsByAddressAlone)
{
    AllowList allow;
    allow.Assign({"Amazon.co.jp", "hanako.suzuki@gmail.com", "@amazon.co.jp", "@Example.JP", "taro@example.jp",
                  "@a@b.example", "Hanako <h@x.example>"});
    struct Case {
        std::string address;
        int kept;
    } cases[] = {
        {"no-reply@amazon-security-check.xyz", -1},
        {"hanako.suzuki@gmail.com", 1},
        {"Hanako.Suzuki@GMAIL.com", 1},
        {"hanako.suzuki@gmail.com.evil.example", -1},
        {"x.hanako.suzuki@gmail.com", -1},
        {"order@amazon.co.jp", 2},
        {"order@AMAZON.CO.JP", 2},
        {"order@amazon.co.jp.evil.example", -1},
        {"order@mail.amazon.co.jp", -1},
        {"order@evil-amazon.co.jp", -1},
        {"taro@example.jp", 3},  // the domain's line stands before the address's
        {"b.example", -1},
        {"h@x.example", -1},
        {"", -1},
        {"amazon.co.jp", -1},
        {"@amazon.co.jp", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allow.Match(c.address), c.kept) << c.address;

    std::vector<bool> canMatch;
    for (int i = 0; i < allow.Count(); ++i)
        canMatch.push_back(allow.CanMatch(i));
    EXPECT_EQ(canMatch, (std::vector<bool>{false, true, true, true, true, false, false}));
    AllowList shapes;
    shapes.Assign({"a@", "@", "a b@c", Sjis("ｈａｎａｋｏ＠ｇｍａｉｌ．ｃｏｍ"), "a@b.example;", "\"a b\"@c",
                   "a@[10.0.0.1]", Sjis("社長") + "@example.jp"});
    for (int i = 0; i < shapes.Count(); ++i)
        EXPECT_EQ(shapes.CanMatch(i), i >= 6) << shapes.Entry(i);
    // A raw header may carry such bytes in its address.
    EXPECT_EQ(shapes.Match(Sjis("社長") + "@Example.jp"), 7);
}

// The same files as a run reads them from the working folder.
class ListRunTest : public SweepTest {
protected:
    static std::string AllowStop(const std::string& reason)
    {
        return Sjis("allow_list.txt を使えないため、チェックしませんでした: ") + reason;
    }
};

// Rewritten between two runs: the second run sends what the file now says,
// nothing of the first run's records.
TEST_F(ListRunTest, RewrittenAccountListBetweenRuns)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT").Accept();
    server.Login("dave", "pw2").Expect("STAT").Send("+OK 0 0").Expect("QUIT").Accept();
    server.Login("bob", "").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    server.Start();
    const int port = server.Port();
    Lists(Account("A", port, "alice", "secret") + Account("A2", port, "dave", "pw2"), "virus\n");
    Run();
    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", "Server:A2"}));

    // Record 1 has an empty password line, record 2 an empty host line.
    WriteFile("pop3_list.txt", "B\r\n127.0.0.1\r\n" + std::to_string(port) + "\r\nbob\r\n\r\n" + "C\r\n\r\n" +
                                   std::to_string(port) + "\r\ncarol\r\npw3\r\n");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());

    EXPECT_EQ(server.Connections(), 3);
    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nQUIT\r\n");
    EXPECT_EQ(server.Transcript(1), "USER dave\r\nPASS pw2\r\nSTAT\r\nQUIT\r\n");
    EXPECT_EQ(server.Transcript(2), "USER bob\r\nPASS \r\nSTAT\r\nQUIT\r\n");
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{Sjis("pop3_list.txt の 2 件目 (7 行目) はサーバーが空のため、飛ばしました"), "Server:B"}));
    EXPECT_EQ(pauses, (std::vector<unsigned>{5000, 5000, 5000}));
}

// A subject list saved as UTF-8 matches a subject decoded to Shift_JIS once
// [lists] says so; with nothing configured it is read as before, matches
// nothing, and the pane says why.
TEST_F(ListRunTest, Utf8SubjectListMatchesDecodedSubjects)
{
    const std::string subject = "=?ISO-2022-JP?B?GyRCPVAycSQkN08kTiQqQ04kaSQ7GyhC?=";  // 出会い系のお知らせ
    const std::string decoded = Sjis("出会い系のお知らせ");
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 2 200");
    Header(server, 1, "hello");
    Header(server, 2, subject);
    server.Expect("DELE 2").Send("+OK").Expect("QUIT").Send("+OK").Accept();
    server.Login("alice", "secret").Expect("STAT").Send("+OK 2 200");
    Header(server, 1, "hello");
    Header(server, 2, subject);
    server.Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "出会い\n");
    WriteFile("sarakiyo.toml", "[lists]\nencoding = \"auto\"\n");
    Run();
    const std::string line = SubjectLine(2, "Server:A", decoded, Sjis("出会い"));
    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", Listed("hello"), Listed(decoded)}));
    EXPECT_EQ(Lines(Form1->Memo3), V{line});

    std::remove("sarakiyo.toml");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\nDELE 2\r\nQUIT\r\n");
    EXPECT_EQ(server.Transcript(1), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\nQUIT\r\n");
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{Sjis("subject_list.txt は UTF-8 で書かれているようです (1 行目)。Shift_JIS として読みました。UTF-8 "
                      "として読むには sarakiyo.toml に [lists] と encoding = \"auto\" を書いてください"),
                 "Server:A", Listed("hello"), Listed(decoded)}));
    EXPECT_EQ(Lines(Form1->Memo3), V{});
    EXPECT_EQ(ReadFile("del_pop_log.txt"), line + "\r\r\n" + Stamp() + "\r\n");
}

// Records the run cannot use are named before the sweeps and nothing is
// sent for them; the good records around them are swept.
TEST_F(ListRunTest, RecordsWithAWrongFieldAreNeverSent)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT").Send("+OK").Accept();
    server.Login("dave", "pw4").Expect("STAT").Send("+OK 0 0").Expect("QUIT").Send("+OK");
    server.Start();
    const std::string port = std::to_string(server.Port());
    Lists(Account("A", server.Port(), "alice", "secret") + "B\r\n127.0.0.1\r\n0\r\nbob\r\npw2\r\n" +
              "C\r\n127.0.0.1\r\nx" + port + "\r\ncarol\r\npw3\r\n" + "D\r\n127.0.0.1\r\n " + port +
              "abc\r\ndave\r\npw4\r\n",
          "virus\n");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nQUIT\r\n");
    EXPECT_EQ(server.Transcript(1), "USER dave\r\nPASS pw4\r\nSTAT\r\nQUIT\r\n");
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{Sjis("pop3_list.txt の 2 件目 (8 行目) はポート番号が 1 から 65535 の数でないため、飛ばしました"),
                 Sjis("pop3_list.txt の 3 件目 (13 行目) はポート番号が 1 から 65535 の数でないため、飛ばしました"),
                 "Server:A", "Server:D"}));
    EXPECT_EQ(pauses, (std::vector<unsigned>{5000, 5000}));
}

// A password goes out as the file holds it under every [lists] encoding:
// "¥" in Shift_JIS is another password. Only the label is converted.
TEST_F(ListRunTest, PasswordsAndUserIdsAreSentAsTheFileHoldsThem)
{
    const std::string user = "tar\xC5\x8D";  // "tarō": no Shift_JIS for it
    const std::string password = "p\xC2\xA5ss";
    for (const char* encoding : {"auto", "utf-8", "shift_jis"}) {
        SCOPED_TRACE(encoding);
        ScriptedPop3Server server;
        server.Login(user, password).Expect("STAT").Send("+OK 0 0").Expect("QUIT").Send("+OK");
        server.Start();
        Lists(Account("会社", server.Port(), user, password), "virus\n");
        WriteFile("sarakiyo.toml", std::string("[lists]\nencoding = \"") + encoding + "\"\n");
        Run();
        ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
        EXPECT_EQ(server.Transcript(0), "USER " + user + "\r\nPASS " + password + "\r\nSTAT\r\nQUIT\r\n");
        EXPECT_EQ(Lines(Form1->Memo1).back(),
                  std::string("Server:") + (std::string(encoding) == "shift_jis" ? "会社" : Sjis("会社")));
    }
}

// The allow list keeps by the sender's address alone, trimmed of pasted
// blanks: a display name is whatever the sender wrote. Lines that can never
// keep anything are named on every run.
TEST_F(ListRunTest, AllowListKeepsAddressesNotDisplayNames)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 5 500");
    Header(server, 1, "virus one", "Amazon.co.jp <no-reply@amazon-security-check.xyz>");
    Header(server, 2, "virus two", "Hanako Suzuki <hanako.suzuki@gmail.com>");
    Header(server, 3, "virus three", "info@Amazon.CO.JP");
    Header(server, 4, "virus four", "x@amazon.co.jp.evil.example");
    Header(server, 5, "virus five", "\"hanako.suzuki@gmail.com\" <x@phish.example>");
    server.Expect("DELE 1").Send("+OK").Expect("DELE 4").Send("+OK").Expect("DELE 5").Send("+OK");
    server.Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    WriteFile("allow_list.txt", "Amazon.co.jp\nhanako.suzuki@gmail.com\t\n@amazon.co.jp\x81\x40\n" +
                                    Sjis("アマゾン") + "\nHanako <hanako@x.example>\n");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    const V memo1 = Lines(Form1->Memo1);
    const std::string never = Sjis(
        "」はアドレスの形でないため、どのメールも残しません (アドレスか @ドメイン を空白なしで書いてください)");
    ASSERT_GE(memo1.size(), 4u);
    EXPECT_EQ(V(memo1.begin(), memo1.begin() + 4),
              (V{Sjis("allow_list.txt の 1 行目「") + "Amazon.co.jp" + never,
                 Sjis("allow_list.txt の 4 行目「アマゾン") + never,
                 Sjis("allow_list.txt の 5 行目「") + "Hanako <hanako@x.example>" + never, "Server:A"}));
    const auto kept = [&](int n, const std::string& entry) {
        return std::find(memo1.begin(), memo1.end(), AllowKeptLine(n, entry)) != memo1.end();
    };
    EXPECT_TRUE(kept(2, "hanako.suzuki@gmail.com"));
    EXPECT_TRUE(kept(3, "@amazon.co.jp"));
    const V memo3 = Lines(Form1->Memo3);
    ASSERT_EQ(memo3.size(), 3u);
    EXPECT_EQ(memo3[0].substr(0, 6), "No.  1");
    EXPECT_EQ(memo3[1].substr(0, 6), "No.  4");
    EXPECT_EQ(memo3[2].substr(0, 6), "No.  5");
}

// An allow-list string the encoding cannot take would protect nothing: the
// run stops as for an allow list that cannot be read.
TEST_F(ListRunTest, AllowListLineNotTakenStopsTheRun)
{
    ScriptedPop3Server server;
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml", "[lists]\nencoding = \"utf-8\"\n");
    WriteFile("allow_list.txt", "keep@example.jp\n" + Sjis("社長") + "\n");
    Run();
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(Lines(Form1->Memo1), (V{Sjis("allow_list.txt の 2 行目は UTF-8 として読めないため、飛ばしました"),
                                      AllowStop(Sjis("飛ばした行があります"))}));
}

// An allow list that exists but cannot be used would protect nothing: the
// run stops before any server is contacted. A missing one is an empty list.
TEST_F(ListRunTest, AllowListThatCannotBeUsedStopsTheRun)
{
    std::string thousand, tooMany;
    for (int i = 0; i < 1000; ++i)
        thousand += "keep" + std::to_string(i) + "@example.jp\n\n";
    tooMany = thousand + "last@example.jp";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string reason;  // empty: the run goes on
    } cases[] = {
        {"missing", [] {}, ""},
        {"1000 strings and blank lines", [&] { WriteFile("allow_list.txt", thousand + "\n\n"); }, ""},
        {"1001 strings", [&] { WriteFile("allow_list.txt", tooMany); }, Sjis("1000 個を超えています")},
        {"folder", [] { ASSERT_EQ(mkdir("allow_list.txt", 0700), 0); }, Utf8ToSjis(std::strerror(EISDIR))},
        {"fifo", [] { ASSERT_EQ(mkfifo("allow_list.txt", 0600), 0); }, Sjis("通常のファイルではありません")},
        {"link to nothing", [] { ASSERT_EQ(symlink("gone.txt", "allow_list.txt"), 0); },
         Utf8ToSjis(std::strerror(ENOENT))},
        {"over 16 MiB",
         [] {
             WriteFile("allow_list.txt", "keep@example.jp\n");
             ASSERT_EQ(truncate("allow_list.txt", (off_t{16} << 20) + 1), 0);  // the rest reads as NUL bytes
         },
         Sjis("16 MiB を超えています")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server server;
        if (c.reason.empty())
            server.Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        std::system("rm -rf allow_list.txt");
        c.make();
        testsupport::FifoRescue rescue("allow_list.txt");
        Run();
        EXPECT_FALSE(rescue.Stop());
        if (c.reason.empty()) {
            EXPECT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
            EXPECT_EQ(server.Connections(), 1);
        } else {
            EXPECT_EQ(server.Connections(), 0);
            EXPECT_EQ(Lines(Form1->Memo1), (V{AllowStop(c.reason)}));
        }
    }
}

// A FIFO under a list file's name is refused at once instead of holding the
// window until some writer comes, and Memo1 says why it was not read.
TEST_F(ListRunTest, FifoListFilesAreNotWaitedOn)
{
    const std::string notOpened = Sjis(" を開けないため、チェックしませんでした");
    char* cwd = getcwd(nullptr, 0);
    const std::string here = std::string(cwd) + "/";
    free(cwd);
    for (const char* name : {"subject_list.txt", "from_list.txt", "pop3_list.txt"}) {
        SCOPED_TRACE(name);
        Lists("", "virus\n");
        std::remove(name);
        ASSERT_EQ(mkfifo(name, 0600), 0);
        testsupport::FifoRescue rescue(name);
        Form1->Memo1->Lines.Add("earlier");
        Run();
        EXPECT_FALSE(rescue.Stop());
        std::remove(name);
        const std::string why = here + name + Sjis(" を開けません: 通常のファイルではありません");
        if (std::string(name) == "pop3_list.txt")
            EXPECT_EQ(Lines(Form1->Memo1), V{why});  // as when missing: the run goes on, with nothing to sweep
        else
            EXPECT_EQ(Lines(Form1->Memo1), (V{name + notOpened, why}));
    }
}

}  // namespace
