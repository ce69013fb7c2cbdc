// Dry run, allow list and kept copies against the scripted server.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <dirent.h>
#include <fcntl.h>

#include <cstring>
#include <sys/stat.h>

#include "sweep/kept_copies.h"
#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;
using V = std::vector<std::string>;

using NothingLostTest = SweepTest;

// Turned on in the settings file or on the command line, a dry run reads and
// screens as usual, marks every report line, sends no DELE and writes no log.
TEST_F(NothingLostTest, DryRunSendsNoDeleAndWritesNoLog)
{
    for (bool fromCommandLine : {false, true}) {
        SCOPED_TRACE(fromCommandLine ? "--dry-run" : "dry_run = true");
        ScriptedPop3Server server;
        server.Login("alice", "secret").Expect("STAT").Send("+OK 3 300");
        Header(server, 1, "virus one");
        Header(server, 2, "hello");
        Header(server, 3, "virus two");
        server.Expect("QUIT");
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        WriteFile("sarakiyo.toml", fromCommandLine ? "" : "[sweep]\ndry_run = true\n");
        if (fromCommandLine)
            Form1->SetDryRunRequested(true);
        V captionsAtPause;
        onPause = [&](unsigned ms) {
            if (ms == 5000)
                captionsAtPause.push_back(Form1->Caption());
        };
        Form1->Memo2->Lines.Clear();
        Run();
        ASSERT_TRUE(server.Finish()) << ::testing::PrintToString(server.Failures());

        EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nQUIT\r\n");
        const std::string mark = Sjis("[試行] ");
        EXPECT_EQ(Lines(Form1->Memo2), (V{mark + SubjectLine(1, "Server:A", "virus one"),
                                          mark + SubjectLine(3, "Server:A", "virus two")}));
        EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", Listed("virus one"), Listed("hello"), Listed("virus two")}));
        EXPECT_FALSE(Exists("del_pop_log.txt"));
        EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(2) + Sjis(" (試行: 削除していません)"));
        EXPECT_EQ(captionsAtPause, V{Sjis("SarakiyoA [試行]")});
        EXPECT_EQ(Form1->Caption(), Sjis("Sarakiyo [試行]"));
    }
}

// With nothing configured the run is not dry, and a dry run of an earlier
// settings file does not stay on.
TEST_F(NothingLostTest, DryRunEndsWithItsSetting)
{
    Lists("", "virus\n");
    WriteFile("sarakiyo.toml", "[sweep]\ndry_run = true\n");
    Run();
    EXPECT_TRUE(Form1->DryRun());
    WriteFile("sarakiyo.toml", "");
    Run();
    EXPECT_FALSE(Form1->DryRun());
    EXPECT_EQ(Form1->Caption(), "Sarakiyo");
}

// A sender on the allow list is never chosen, whichever rule matched; Memo1
// says which string kept it, and no report line or DELE follows.
TEST_F(NothingLostTest, AllowListKeepsItsSendersWhicheverRuleMatched)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 4 400");
    Header(server, 1, "virus", "Friend <friend@x.example>");  // subject rule
    Header(server, 2, "", "friend@x.example");                // no-subject rule
    Header(server, 3, "hello", "spam@x.example");             // sender rule, not allowed
    Header(server, 4, "virus", "a@b.example");                // subject rule, not allowed
    server.Expect("DELE 3").Send("+OK").Expect("DELE 4").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n", "x.example\n");
    WriteFile("allow_list.txt", "nobody@x.example\r\n\r\nFriend@X.example\r\n");
    Form1->CheckBox_NoSubject->SetChecked(true);
    Run();
    ASSERT_TRUE(server.Finish()) << ::testing::PrintToString(server.Failures());

    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\n"
                                    "TOP 4 0\r\nDELE 3\r\nDELE 4\r\nQUIT\r\n");
    const std::string kept = Sjis(" 許可リストにより残します [allow string='Friend@X.example']");
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{"Server:A", Listed("virus", "Friend <friend@x.example>"), "No.  1" + kept,
                 Listed("", "friend@x.example"), "No.  2" + kept, Listed("hello", "spam@x.example"),
                 Listed("virus")}));
    ASSERT_EQ(Form1->Memo3->Lines.Count(), 2);
    EXPECT_EQ(Form1->Memo3->Lines[0].substr(0, 6), "No.  3");
    EXPECT_EQ(Form1->Memo3->Lines[1], SubjectLine(4, "Server:A", "virus"));
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(2));
}

void SetAge(const std::string& path, std::time_t now, int days)
{
    const timespec t[2] = {{now - days * 86400L, 0}, {now - days * 86400L, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

// Each chosen message is fetched whole before its DELE and kept as the
// server holds it: dot-unstuffed, line breaks as sent, never over another file.
// Old copies of the program go at run start; other files stay.
TEST_F(NothingLostTest, CopiesAreKeptBeforeEveryDeletion)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 3 300");
    Header(server, 1, "virus one");
    Header(server, 2, "hello");
    Header(server, 3, "virus two");
    server.Expect("RETR 1").Send("+OK 40 octets").Send("Subject: virus one").Send("").Send("..leading dot");
    server.SendRaw("bare LF line\nlast\r\n").Send(".");
    server.Expect("DELE 1").Send("+OK");
    server.Expect("RETR 3").Send("+OK").Send("Subject: virus two").Send("").Send("body").Send(".");
    server.Expect("DELE 3").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A/b", server.Port(), "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml", "[sweep]\nkeep_copies = \"kept\"\nkeep_days = 30\n");
    ASSERT_EQ(mkdir("kept", 0700), 0);
    const std::string taken = "kept/" + KeptCopyName(kNow, "A_b", 1);
    WriteFile(taken, "already here");
    const std::string oldCopy = "kept/" + KeptCopyName(kNow - 40 * 86400L, "A_b", 5);
    const std::string recentCopy = "kept/" + KeptCopyName(kNow - 20 * 86400L, "A_b", 6);
    for (const std::string& f : {oldCopy, recentCopy, std::string("kept/notes.eml"), std::string("kept/.sarakiyo-keep-x")})
        WriteFile(f, "x");
    SetAge(oldCopy, kNow, 40);
    SetAge(recentCopy, kNow, 20);
    SetAge("kept/notes.eml", kNow, 400);
    SetAge("kept/.sarakiyo-keep-x", kNow, 2);
    Run();
    ASSERT_TRUE(server.Finish()) << ::testing::PrintToString(server.Failures());

    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\n"
                                    "RETR 1\r\nDELE 1\r\nRETR 3\r\nDELE 3\r\nQUIT\r\n");
    EXPECT_EQ(ReadFile(taken), "already here");
    const std::string first = taken.substr(0, taken.size() - 4) + "-2.eml";
    EXPECT_EQ(ReadFile(first), "Subject: virus one\r\n\r\n.leading dot\r\nbare LF line\nlast\r\n");
    EXPECT_EQ(ReadFile("kept/" + KeptCopyName(kNow, "A_b", 3)), "Subject: virus two\r\n\r\nbody\r\n");
    EXPECT_FALSE(Exists(oldCopy));
    EXPECT_FALSE(Exists("kept/.sarakiyo-keep-x"));
    EXPECT_TRUE(Exists(recentCopy));
    EXPECT_TRUE(Exists("kept/notes.eml"));
    EXPECT_EQ(Lines(Form1->Memo3), (V{SubjectLine(1, "Server:A/b", "virus one"), SubjectLine(3, "Server:A/b", "virus two")}));
    struct stat st {};
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);  // mail is private
}

// A message whose copy could not be kept is not deleted and Memo2 says why;
// after a refusal the session is in step and the pass goes on. A cut or a
// silence leaves it out of step: the connection is dropped without QUIT, so
// the server deletes nothing of this session, and Memo2 says so.
TEST_F(NothingLostTest, MessageWithoutCopyIsNotDeleted)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedPop3Server&)> retr2;
        const char* tail;        // transcript after RETR 2
        const char* why2;        // UTF-8: Memo2 for a refusal, Memo1's failure line otherwise
        bool thirdDeleted;
    } cases[] = {
        {"refused", [](ScriptedPop3Server& s) { s.Send("-ERR locked"); }, "RETR 3\r\nDELE 3\r\nQUIT\r\n",
         "サーバーが RETR を断りました", true},
        {"cut off", [](ScriptedPop3Server& s) { s.Send("+OK").Send("Subject: x").Send("").SendRaw("half a li").Close(); },
         "", "2 通目の控え (RETR)で中断しました: サーバーが接続を閉じました", false},
        {"silent", [](ScriptedPop3Server& s) { s.Send("+OK").Send("Subject: x").Pause(1500); }, "",
         "2 通目の控え (RETR)で中断しました: サーバーの応答が時間切れになりました", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server server;
        server.Login("alice", "secret").Expect("STAT").Send("+OK 3 300");
        for (int n = 1; n <= 3; ++n)
            Header(server, n, "virus " + std::to_string(n));
        server.Expect("RETR 1").Send("+OK").Send("one").Send(".").Expect("DELE 1").Send("+OK");
        server.Expect("RETR 2");
        c.retr2(server);
        if (c.thirdDeleted)
            server.Expect("RETR 3").Send("+OK").Send("three").Send(".").Expect("DELE 3").Send("+OK").Expect("QUIT").Send("+OK");
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        WriteFile("sarakiyo.toml", "[sweep]\nkeep_copies = \"kept\"\n");
        Form1->IdPOP3->ReadTimeout = 300;
        Form1->Memo2->Lines.Clear();
        Run();
        ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());

        EXPECT_EQ(server.Transcript(0), std::string("USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\n"
                                                    "TOP 3 0\r\nRETR 1\r\nDELE 1\r\nRETR 2\r\n") + c.tail);
        const std::string notKept = Sjis(" 削除しません: 控えを保存できません (");
        V memo2 = Lines(Form1->Memo2);
        ASSERT_EQ(memo2.size(), c.thirdDeleted ? 5u : 4u);  // three chosen, a line, the stamp when logged
        if (c.thirdDeleted) {
            EXPECT_EQ(memo2[3], "No.  2" + notKept + Sjis(c.why2) + ")");
        } else {
            EXPECT_EQ(Lines(Form1->Memo1).back(), Sjis(c.why2));
            EXPECT_EQ(memo2[3], Sjis("Server:A 削除は確定していません: 接続を QUIT なしで閉じたため、"
                                     "サーバーはこの回のメールを削除しません"));
        }
        EXPECT_TRUE(Exists("kept/" + KeptCopyName(kNow, "A", 1)));
        EXPECT_FALSE(Exists("kept/" + KeptCopyName(kNow, "A", 2)));
        EXPECT_EQ(Exists("kept/" + KeptCopyName(kNow, "A", 3)), c.thirdDeleted);
        EXPECT_EQ(Exists("del_pop_log.txt"), c.thirdDeleted);
        std::system("rm -rf kept del_pop_log.txt");
    }
}

// A copies folder that cannot be written: nothing is fetched or deleted.
TEST_F(NothingLostTest, UnusableCopiesFolderDeletesNothing)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 1 100");
    Header(server, 1, "virus");
    server.Expect("QUIT");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    WriteFile("kept", "a file, not a folder");
    WriteFile("sarakiyo.toml", "[sweep]\nkeep_copies = \"kept\"\n");
    Run();
    ASSERT_TRUE(server.Finish()) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nQUIT\r\n");
    EXPECT_EQ(Lines(Form1->Memo2)[1],
              "No.  1" + Sjis(" 削除しません: 控えを保存できません (書き込めません: Not a directory)"));
}

// Closing the window while a large message is being kept abandons the run:
// no DELE, no QUIT, and no file, whole or partial, stays behind.
TEST_F(NothingLostTest, ClosingDuringAFetchLeavesNoFileAndDeletesNothing)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 1 100");
    Header(server, 1, "virus");
    server.Expect("RETR 1").Send("+OK").SendRepeated(std::string(76, 'Q'), 200000);
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml", "[sweep]\nkeep_copies = \"kept\"\n");
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (server.Transcript(0).find("RETR 1\r\n") != std::string::npos) {
            closer.stop();
            QCoreApplication::postEvent(Form1->Widget(), new QCloseEvent);
        }
    });
    closer.start(1);
    Form1->Button1->Click();

    EXPECT_FALSE(Form1->Visible());
    ASSERT_TRUE(server.Finish(10000)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nRETR 1\r\n");
    DIR* dir = opendir("kept");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> left;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.' || (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0))
            left.push_back(e->d_name);
    closedir(dir);
    EXPECT_EQ(left, V{});
}

TEST(KeptCopyNames, MadeSafeAndRecognised)
{
    const std::time_t t = 1767323045;
    const std::string name = KeptCopyName(t, "a/b\x82\xa0 ..c", 42);
    EXPECT_EQ(name.substr(15), "_a_b\xE3\x81\x82_..c_42.eml");  // the label's "あ" as UTF-8
    EXPECT_EQ(KeptCopyName(t, "", 1).substr(15), "_account_1.eml");
    // Shift_JIS labels (half-width kana too) become UTF-8; control bytes and
    // bytes that are no character still become '_'.
    EXPECT_EQ(KeptCopyName(t, Sjis("会社ｶﾅ\x01") + "\x80\xFD\x81", 2).substr(15), "_会社ｶﾅ_____2.eml");
    // At most 64 bytes of the label, never half a character.
    EXPECT_EQ(KeptCopyName(t, std::string(63, 'a') + Sjis("あ"), 3).substr(15), "_" + std::string(63, 'a') + "_3.eml");
    EXPECT_TRUE(IsKeptCopyName(KeptCopyName(t, Sjis("会社"), 4)));
    EXPECT_TRUE(IsKeptCopyName(name));
    EXPECT_TRUE(IsKeptCopyName("20260102-030405_x_7-2.eml"));
    for (const char* other : {"notes.eml", "20260102-030405_x_7.txt", "20260102-030405__7.eml",
                              "2026010-030405_x_7.eml", "20260102-030405_x_7a.eml", "20260102-030405_x_.eml"})
        EXPECT_FALSE(IsKeptCopyName(other)) << other;
}

}  // namespace
