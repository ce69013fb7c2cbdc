// What a misbehaving server or message can no longer do: commit deletions
// the sweep lost track of, have unconfirmed deletions recorded, stop a
// mailbox's sweep with one unreadable header, or forge a log line.
#include <functional>

#include "sweep/kept_copies.h"
#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;
using V = std::vector<std::string>;

using SessionFaultsTest = SweepTest;

const std::string kKeep = "[sweep]\nkeep_copies = \"kept\"\n";
const std::string kAllUp = "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\n";

std::string NothingDeletedLine()
{
    return Sjis("Server:A 削除は確定していません: 接続を QUIT なしで閉じたため、サーバーはこの回のメールを削除しません");
}
std::string NotConfirmedLine()
{
    return Sjis("Server:A 削除は確定していません: サーバーが QUIT に +OK を返さなかったため、記録しません");
}

// Two chosen messages. After any failure of a RETR or a DELE other than a
// plain refusal, nothing more is sent and no QUIT either, so the server
// carries out none of the session's deletions; the log records nothing. A
// QUIT refused leaves the log untouched too; one never answered leaves the
// deletions unknown, and they are logged marked unconfirmed.
TEST_F(SessionFaultsTest, DeletionPassFailuresCommitAndRecordNothing)
{
    const std::string longLine(20000, 'L');
    struct Case {
        const char* name;
        bool keep;
        std::function<void(ScriptedPop3Server&)> pass;  // after the two TOPs
        std::string tail;                               // transcript after them
        const char* memo1;                              // failure line (UTF-8), "" for none
        V copies;                                       // contents of the copies kept, by number
        bool logged;
        bool unconfirmed = false;  // QUIT went out, its reply never came: logged with the mark
    };
    const Case cases[] = {
        {"late DELE reply", true,
         [](ScriptedPop3Server& s) {
             s.Expect("RETR 1").Send("+OK").Send("one").Send(".").Expect("DELE 1").Pause(700).Send("-ERR late");
         },
         "RETR 1\r\nDELE 1\r\n", "1 通目の削除 (DELE)で中断しました: サーバーの応答が時間切れになりました", {"one\r\n", ""},
         false},
        {"late +OK to DELE", false,
         [](ScriptedPop3Server& s) { s.Expect("DELE 1").Pause(700).Send("+OK late"); }, "DELE 1\r\n",
         "1 通目の削除 (DELE)で中断しました: サーバーの応答が時間切れになりました", {"", ""}, false},
        {"extra reply to DELE", true,
         [](ScriptedPop3Server& s) {
             s.Expect("RETR 1").Send("+OK").Send("one").Send(".").Expect("DELE 1").SendRaw("+OK\r\n+OK again\r\n");
         },
         "RETR 1\r\nDELE 1\r\n", "1 通目の削除 (DELE)で中断しました: ", {"one\r\n", ""}, false},
        {"closed at DELE", false, [](ScriptedPop3Server& s) { s.Expect("DELE 1").Close(); }, "DELE 1\r\n",
         "1 通目の削除 (DELE)で中断しました: サーバーが接続を閉じました", {"", ""}, false},
        {"closed inside a copy", true,
         [](ScriptedPop3Server& s) {
             s.Expect("RETR 1").Send("+OK").Send("one").Send(".").Expect("DELE 1").Send("+OK");
             s.Expect("RETR 2").Send("+OK").SendRaw("half a li").Close();
         },
         "RETR 1\r\nDELE 1\r\nRETR 2\r\n", "2 通目の控え (RETR)で中断しました: サーバーが接続を閉じました",
         {"one\r\n", ""}, false},
        {"a 20000-byte line in a copy", true,
         [&](ScriptedPop3Server& s) {
             s.Expect("RETR 1").Send("+OK").Send(longLine).Send(".").Expect("DELE 1").Send("+OK");
             s.Expect("RETR 2").Send("+OK").Send("two").Send(".").Expect("DELE 2").Send("+OK");
             s.Expect("QUIT").Send("+OK bye");
         },
         "RETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\nQUIT\r\n", "", {longLine + "\r\n", "two\r\n"}, true},
        {"closed before the QUIT reply", false,
         [](ScriptedPop3Server& s) { s.Expect("DELE 1").Send("+OK").Expect("DELE 2").Send("+OK").Expect("QUIT").Close(); },
         "DELE 1\r\nDELE 2\r\nQUIT\r\n", "ログアウト (QUIT)で中断しました: サーバーが接続を閉じました", {"", ""}, false, true},
        {"QUIT refused", false,
         [](ScriptedPop3Server& s) {
             s.Expect("DELE 1").Send("+OK").Expect("DELE 2").Send("+OK").Expect("QUIT").Send("-ERR cannot commit");
         },
         "DELE 1\r\nDELE 2\r\nQUIT\r\n", "ログアウト (QUIT)で中断しました: サーバーが -ERR を返しました: cannot commit",
         {"", ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server server;
        server.Login("alice", "secret").Expect("STAT").Send("+OK 2 200");
        Header(server, 1, "virus one");
        Header(server, 2, "virus two");
        c.pass(server);
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        WriteFile("sarakiyo.toml", c.keep ? kKeep : "");
        std::remove("del_pop_log.txt");
        Form1->IdPOP3->ReadTimeout = 300;
        Form1->Memo2->Lines.Clear();
        Run();
        ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());

        EXPECT_EQ(server.Transcript(0), kAllUp + c.tail);
        const V chosen{SubjectLine(1, "Server:A", "virus one"), SubjectLine(2, "Server:A", "virus two")};
        const V memo1 = Lines(Form1->Memo1);
        if (c.unconfirmed) {
            const std::string mark = Sjis("Server:A 削除は未確認です (QUIT に +OK の応答がありません。サーバーは削除したかもしれません)");
            EXPECT_EQ(ReadFile("del_pop_log.txt"),
                      chosen[0] + "\r\r\n" + chosen[1] + "\r\r\n" + mark + "\r\r\n" + Stamp() + "\r\n");
            ASSERT_EQ(memo1.size(), 4u);
            EXPECT_EQ(memo1[3].rfind(Sjis(c.memo1), 0), 0u) << memo1[3];
            EXPECT_EQ(Lines(Form1->Memo2), (V{chosen[0], chosen[1], mark, Stamp()}));
        } else if (c.logged) {
            EXPECT_EQ(ReadFile("del_pop_log.txt"), chosen[0] + "\r\r\n" + chosen[1] + "\r\r\n" + Stamp() + "\r\n");
            EXPECT_EQ(memo1.size(), 3u);
        } else {
            EXPECT_FALSE(Exists("del_pop_log.txt"));
            EXPECT_EQ(Lines(Form1->Memo3), V{}) << "no later sweep of the run may record them";
            ASSERT_EQ(memo1.size(), 4u);
            EXPECT_EQ(memo1[3].rfind(Sjis(c.memo1), 0), 0u) << memo1[3];
            const std::string word = std::string(c.name).find("QUIT") != std::string::npos ? NotConfirmedLine()
                                                                                              : NothingDeletedLine();
            EXPECT_EQ(Lines(Form1->Memo2), (V{chosen[0], chosen[1], word}));
        }
        for (int n = 1; n <= 2; ++n) {
            const std::string copy = "kept/" + KeptCopyName(kNow, "A", n);
            const std::string& want = c.copies[static_cast<std::size_t>(n - 1)];
            EXPECT_EQ(Exists(copy), !want.empty()) << n;
            if (!want.empty()) {
                EXPECT_EQ(ReadFile(copy), want) << n;
            }
        }
        std::system("rm -rf kept");
    }
}

// A sweep that ends before its deletion pass takes its report lines back:
// a later account's log append records only what was deleted. Memo2 still
// shows what was chosen.
TEST_F(SessionFaultsTest, EarlyEndedSweepLeavesNothingForLaterAppends)
{
    ScriptedPop3Server a, b;
    a.Login("alice", "secret").Expect("STAT").Send("+OK 2 200");
    Header(a, 1, "virus A");
    a.Expect("TOP 2 0").Close();
    b.Login("bob", "pw").Expect("STAT").Send("+OK 1 100");
    Header(b, 1, "virus B");
    b.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK");
    a.Start();
    b.Start();
    Lists(Account("A", a.Port(), "alice", "secret") + Account("B", b.Port(), "bob", "pw"), "virus\n");
    Run();
    ASSERT_TRUE(Finish(a)) << ::testing::PrintToString(a.Failures());
    ASSERT_TRUE(b.Finish()) << ::testing::PrintToString(b.Failures());

    const std::string lineA = SubjectLine(1, "Server:A", "virus A"), lineB = SubjectLine(1, "Server:B", "virus B");
    EXPECT_EQ(ReadFile("del_pop_log.txt"), lineB + "\r\r\n" + Stamp() + "\r\n");
    EXPECT_EQ(Lines(Form1->Memo2), (V{lineA, lineB, Stamp()}));
}

// A header block that was read to its end but cannot be taken as it came (a
// bad Q pair, an address with "@" after its ">", a line past 16 KiB) is
// listed with why, never chosen, and the sweep goes on: the chosen messages
// before and after it are deleted. Sent ahead or one at a time alike.
TEST_F(SessionFaultsTest, UnreadableHeaderIsListedAndTheSweepGoesOn)
{
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "pipelined" : "one at a time");
        ScriptedPop3Server server;
        if (ahead) {
            server.Send("+OK ready").Expect("CAPA").Send("+OK").Send("PIPELINING").Send(".");
            server.Expect("USER alice").Send("+OK").Expect("PASS secret").Send("+OK");
        } else {
            server.Login("alice", "secret");
        }
        server.Expect("STAT").Send("+OK 5 500");
        auto top = [&](int n) -> ScriptedPop3Server& {
            return ahead ? server : server.Expect("TOP " + std::to_string(n) + " 0");
        };
        if (ahead)
            for (int n = 1; n <= 5; ++n)
                server.Expect("TOP " + std::to_string(n) + " 0");
        auto reply = [&](int n, const V& lines) {
            top(n).Send("+OK");
            for (const std::string& l : lines)
                server.Send(l);
            server.Send("").Send(".");
        };
        reply(1, {"From: a@b.example", "Subject: virus one"});
        reply(2, {"From: a@b.example", "Subject: =?iso-2022-jp?q?=ZZ?="});
        reply(3, {"From: a@b.example", "To: <a@b.example> c@d.example", "Subject: virus three"});
        reply(4, {"From: a@b.example", "X-Long: " + std::string(20000, 'x'), "Subject: virus four"});
        reply(5, {"From: a@b.example", "Subject: virus five"});
        server.Expect("DELE 1").Send("+OK").Expect("DELE 5").Send("+OK").Expect("QUIT").Send("+OK");
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        WriteFile("sarakiyo.toml", ahead ? "[sweep]\npipelining = true\n" : "");
        std::remove("del_pop_log.txt");
        Run();
        ASSERT_TRUE(server.Finish()) << ::testing::PrintToString(server.Failures());

        const std::string unread = Sjis(" ヘッダーを読めないため、判定せずに残します: ");
        EXPECT_EQ(Lines(Form1->Memo1),
                  (V{"Server:A", Listed("virus one"), "No.  2" + unread + Sjis("符号化された文字列が正しくありません"),
                     "No.  3" + unread + Sjis("アドレスを読めません"),
                     "No.  4" + unread + Sjis("16384 バイトを超える行があります"), Listed("virus five")}));
        const V chosen{SubjectLine(1, "Server:A", "virus one"), SubjectLine(5, "Server:A", "virus five")};
        EXPECT_EQ(ReadFile("del_pop_log.txt"), chosen[0] + "\r\r\n" + chosen[1] + "\r\r\n" + Stamp() + "\r\n");
    }
}

// A subject that decodes to CR LF and a stamp line stays one line in the
// panes and the log: control bytes become blanks.
TEST_F(SessionFaultsTest, DecodedControlBytesCannotForgeALogLine)
{
    const std::string fake = "---------=81=A3";  // "---------▲" in Shift_JIS
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 1 100");
    Header(server, 1, "=?iso-2022-jp?q?virus=0D=0A" + fake + "=09x?=", "=?iso-2022-jp?q?Eve=0D=0Aline?= <e@x.example>");
    server.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    Run();
    ASSERT_TRUE(server.Finish()) << ::testing::PrintToString(server.Failures());

    const std::string subject = "virus  ---------" + Sjis("▲") + " x";
    const std::string from = "\"Eve  line\" <e@x.example>";
    const std::string line = SubjectLine(1, "Server:A", subject, "virus", from);
    EXPECT_EQ(ReadFile("del_pop_log.txt"), line + "\r\r\n" + Stamp() + "\r\n");
    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", Listed(subject, from)}));
}

}  // namespace
