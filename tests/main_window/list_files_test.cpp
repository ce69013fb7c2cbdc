#include "main_window/list_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/fifo_rescue.h"
#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;
using V = std::vector<std::string>;

class ListFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/sarakiyo_lists_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::memset(AccountTable, 0, sizeof AccountTable);
        AccountCount = 0;
        std::memset(slots_, 0, sizeof slots_);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string File(const std::string& bytes)
    {
        std::string path = dir_ + "/list.txt";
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

    std::string dir_;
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
    LoadAccounts(std::string(100, 'L') + "\n" + std::string(300, 'h') + "\n1234567890\n" + std::string(300, 'u') +
                 "\n" + std::string(300, 'p') + "\n");
    EXPECT_EQ(AccountCount, 1);
    EXPECT_EQ(std::string(AccountTable[0].Label), std::string(63, 'L'));
    EXPECT_EQ(std::string(AccountTable[0].Host), std::string(250, 'h'));
    EXPECT_STREQ(AccountTable[0].Port, "1234567");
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
    const std::vector<int> skipped = LoadAccountList(
        File(Record("A") + "B\n\n110\nuserB\npwB\n" + Record("C") + "D\nhost\n110\n\npwD\n" + Record("E")).c_str());
    EXPECT_EQ(skipped, (std::vector<int>{2, 4}));
    ASSERT_EQ(AccountCount, 3);
    EXPECT_STREQ(AccountTable[1].Label, "C");
    EXPECT_STREQ(AccountTable[2].Passwd, "pwE");
    const std::string table(reinterpret_cast<const char*>(AccountTable), sizeof AccountTable);
    EXPECT_EQ(table.find("pwB"), std::string::npos);
    EXPECT_EQ(table.find("pwD"), std::string::npos);

    std::string blanks;
    for (int i = 0; i < 150; ++i)
        blanks += "x\n\n110\nu\np\n";
    EXPECT_EQ(LoadAccountList(File(blanks).c_str()).size(), 100u);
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
              (V{Sjis("pop3_list.txt の 2 件目はサーバーかユーザー ID が空のため、飛ばしました"), "Server:B"}));
    EXPECT_EQ(pauses, (std::vector<unsigned>{5000, 5000, 5000}));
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
