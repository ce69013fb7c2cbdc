// Pipelining: a server that lists PIPELINING gets TOP and DELE sent ahead of
// their replies; any other server gets today's sequence; panes and the log
// are the same either way, and a failure inside a window deletes nothing.
#include <algorithm>
#include <functional>

#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;
using V = std::vector<std::string>;

const std::string kPipelining = "[sweep]\npipelining = true\n";

void Capa(ScriptedPop3Server& s, const V& lines)
{
    s.Send("+OK ready").Expect("CAPA");
    if (lines.empty()) {
        s.Send("-ERR unknown command");
    } else {
        s.Send("+OK capabilities follow");
        for (const std::string& l : lines)
            s.Send(l);
        s.Send(".");
    }
    s.Expect("USER alice").Send("+OK").Expect("PASS secret").Send("+OK logged in");
}

// The reply to TOP n 0 alone (the command is expected elsewhere).
void HeaderReply(ScriptedPop3Server& s, int n)
{
    s.Send("+OK").Send("From: a@b.example").Send("Subject: " + std::string(n % 2 ? "virus " : "fine ") +
                                                 std::to_string(n)).Send("").Send(".");
}

std::string Tops(int from, int to)
{
    std::string out;
    for (int n = from; n <= to; ++n)
        out += "TOP " + std::to_string(n) + " 0\r\n";
    return out;
}

class PipeliningTest : public SweepTest {};

TEST_F(PipeliningTest, ListedGetsCommandsAheadOthersTodaysSequence)
{
    constexpr int kCount = 5;  // 1, 3, 5 chosen
    struct Case {
        const char* name;
        const char* toml;  // nullptr: no settings file
        V capa;            // empty with CAPA asked: refused
        bool ahead;
    };
    const Case cases[] = {
        {"nothing configured", nullptr, {}, false},
        {"listed", "[sweep]\npipelining = true\n", {"TOP", "UIDL", "pipelining", "USER"}, true},
        {"not listed", "[sweep]\npipelining = true\n", {"TOP", "UIDL", "PIPELININGX", "USER"}, false},
        {"CAPA refused", "[sweep]\npipelining = true\n", {}, false},
        {"switched off", "[sweep]\npipelining = false\n", {}, false},
    };
    V memo1, memo2;
    std::string log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form1->Memo2->Lines.Clear();
        std::remove("del_pop_log.txt");
        std::remove("sarakiyo.toml");
        if (c.toml)
            WriteFile("sarakiyo.toml", c.toml);
        const bool asks = c.toml && std::string(c.toml).find("true") != std::string::npos;
        ScriptedPop3Server server;
        if (asks)
            Capa(server, c.capa);
        else
            server.Login("alice", "secret");
        server.Expect("STAT").Send("+OK 5 500");
        if (c.ahead) {
            // Every TOP arrives before the first reply: a client that waited would hang here.
            for (int n = 1; n <= kCount; ++n)
                server.Expect("TOP " + std::to_string(n) + " 0");
            for (int n = 1; n <= kCount; ++n)
                HeaderReply(server, n);
            server.Expect("DELE 1").Expect("DELE 3").Expect("DELE 5");
            server.Send("+OK").Send("+OK").Send("+OK").Expect("QUIT").Send("+OK");
        } else {
            for (int n = 1; n <= kCount; ++n) {
                server.Expect("TOP " + std::to_string(n) + " 0");
                HeaderReply(server, n);
            }
            server.Expect("DELE 1").Send("+OK").Expect("DELE 3").Send("+OK").Expect("DELE 5").Send("+OK").Expect("QUIT").Send("+OK");
        }
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        pauses.clear();
        Run();
        ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
        EXPECT_EQ(server.Transcript(0), std::string(asks ? "CAPA\r\n" : "") + "USER alice\r\nPASS secret\r\nSTAT\r\n" +
                                            Tops(1, kCount) + "DELE 1\r\nDELE 3\r\nDELE 5\r\nQUIT\r\n");
        // Sent ahead, one 1 ms pause per window of 128 messages instead of one per message.
        const std::vector<unsigned> expectedPauses =
            c.ahead ? std::vector<unsigned>{5000} : std::vector<unsigned>{1, 1, 1, 1, 1, 5000};
        EXPECT_EQ(pauses, expectedPauses);
        // Panes and log as in the default mode.
        if (!c.toml) {
            memo1 = Lines(Form1->Memo1);
            memo2 = Lines(Form1->Memo2);
            log = ReadFile("del_pop_log.txt");
            EXPECT_EQ(memo2.size(), 4u);
        } else {
            EXPECT_EQ(Lines(Form1->Memo1), memo1);
            EXPECT_EQ(Lines(Form1->Memo2), memo2);
            EXPECT_EQ(ReadFile("del_pop_log.txt"), log);
        }
    }
}

// A failure at message k with later TOPs already sent: the sweep ends there,
// nothing is deleted, the next sweep's QUIT drops the session.
TEST_F(PipeliningTest, FailureInsideTheWindowDeletesNothing)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedPop3Server&)> third;
    };
    const Case cases[] = {
        {"refused", [](ScriptedPop3Server& s) { s.Send("-ERR gone"); }},
        {"cut off", [](ScriptedPop3Server& s) { s.Send("+OK").Send("From: a@b.example").Close(); }},
        {"reset", [](ScriptedPop3Server& s) { s.Send("+OK").Send("From: a@b.example").Reset(); }},
        // The long line is dropped and the block read on, to the close.
        {"cut off after a line too long",
         [](ScriptedPop3Server& s) { s.Send("+OK").Send("Subject: " + std::string(20000, 'x')).Close(); }},
        {"unknown status", [](ScriptedPop3Server& s) { s.Send("+YES"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form1->Memo2->Lines.Clear();
        std::remove("del_pop_log.txt");
        WriteFile("sarakiyo.toml", kPipelining);
        ScriptedPop3Server server;
        Capa(server, {"PIPELINING"});
        server.Expect("STAT").Send("+OK 6 600");
        for (int n = 1; n <= 6; ++n)
            server.Expect("TOP " + std::to_string(n) + " 0");
        HeaderReply(server, 1);
        HeaderReply(server, 2);
        c.third(server);
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        const int deletedBefore = Form1->DeleteTotal;
        Run();
        EXPECT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
        EXPECT_EQ(server.Transcript(0), "CAPA\r\nUSER alice\r\nPASS secret\r\nSTAT\r\n" + Tops(1, 6));
        EXPECT_EQ(Lines(Form1->Memo2).size(), 1u);  // message 1 chosen, never deleted
        EXPECT_EQ(Form1->DeleteTotal, deletedBefore);
        EXPECT_FALSE(Exists("del_pop_log.txt"));
        const V memo1 = Lines(Form1->Memo1);
        ASSERT_EQ(memo1.size(), 4u);  // Server:A, two messages, the failure line
        EXPECT_NE(memo1[3].find("3"), std::string::npos) << memo1[3];
    }
}

// Replies to DELE sent ahead are matched in order: a refusal in the middle is
// that message's line; a lost connection ends the pass, and since no QUIT was
// processed nothing is deleted or recorded.
TEST_F(PipeliningTest, RefusedAndLostDeletions)
{
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "lost" : "refused");
        Form1->Memo2->Lines.Clear();
        std::remove("del_pop_log.txt");
        WriteFile("sarakiyo.toml", kPipelining);
        ScriptedPop3Server server;
        Capa(server, {"PIPELINING"});
        server.Expect("STAT").Send("+OK 5 500");
        for (int n = 1; n <= 5; ++n)
            server.Expect("TOP " + std::to_string(n) + " 0");
        for (int n = 1; n <= 5; ++n)
            HeaderReply(server, n);
        server.Expect("DELE 1").Expect("DELE 3").Expect("DELE 5");
        if (lost)
            server.Send("+OK").Close();
        else
            server.Send("+OK").Send("-ERR no").Send("+OK").Expect("QUIT").Send("+OK");
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        Run();
        EXPECT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
        const V memo2 = Lines(Form1->Memo2);
        V failures;
        for (const std::string& l : memo2)
            if (l.find(Sjis("削除出来ません")) != std::string::npos)
                failures.push_back(l);
        EXPECT_EQ(failures, lost ? V{} : V{Sjis("No.  3 削除出来ません")});
        EXPECT_EQ(memo2.back(), lost ? Sjis("Server:A 削除は確定していません: 接続を QUIT なしで閉じたため、"
                                            "サーバーはこの回のメールを削除しません")
                                     : Stamp());
        EXPECT_EQ(Lines(Form1->Memo1).back(), lost ? Sjis("3 通目の削除 (DELE)で中断しました: サーバーが接続を閉じました")
                                                   : Listed("virus 5"));
        EXPECT_EQ(Exists("del_pop_log.txt"), !lost);
    }
}

// STAT says 12000: as in the default mode, messages 1 to 9999 are read in
// order and listed, only chosen ones among them are deleted, and nothing past
// 9999 is ever sent. Each next command arrives before the reply to the one
// before it goes out, so a client that waited for replies would hang here.
TEST_F(PipeliningTest, MessagesPast9999AreLeftAlone)
{
    constexpr int kLast = 9999;
    const auto chosen = [](int n) { return n % 1000 == 0 || n == 1 || n == kLast; };
    auto subject = [&](int n) { return std::string(chosen(n) ? "virus " : "fine ") + std::to_string(n); };
    std::vector<int> deletes;
    for (int n = 1; n <= kLast; ++n)
        if (chosen(n))
            deletes.push_back(n);

    WriteFile("sarakiyo.toml", kPipelining);
    ScriptedPop3Server server;
    Capa(server, {"PIPELINING"});
    server.Expect("STAT").Send("+OK 12000 1200000").Expect("TOP 1 0");
    for (int n = 1; n <= kLast; ++n) {
        if (n < kLast)
            server.Expect("TOP " + std::to_string(n + 1) + " 0");
        server.Send("+OK").Send("From: a@b.example").Send("Subject: " + subject(n)).Send("").Send(".");
    }
    server.Expect("DELE " + std::to_string(deletes[0]));
    for (std::size_t i = 0; i < deletes.size(); ++i) {
        if (i + 1 < deletes.size())
            server.Expect("DELE " + std::to_string(deletes[i + 1]));
        server.Send("+OK");
    }
    server.Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());

    std::string dele;
    for (int n : deletes)
        dele += "DELE " + std::to_string(n) + "\r\n";
    EXPECT_EQ(server.Transcript(0), "CAPA\r\nUSER alice\r\nPASS secret\r\nSTAT\r\n" + Tops(1, kLast) + dele + "QUIT\r\n");
    V listed{"Server:A"};
    for (int n = 1; n <= kLast; ++n)
        listed.push_back(Listed(subject(n)));
    EXPECT_EQ(Lines(Form1->Memo1), listed);
    const V memo3 = Lines(Form1->Memo3);
    ASSERT_EQ(memo3.size(), deletes.size());
    EXPECT_EQ(memo3.front(), SubjectLine(1, "Server:A", "virus 1"));
    EXPECT_EQ(memo3.back(), SubjectLine(kLast, "Server:A", "virus 9999"));
    EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), Received(12000));
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(static_cast<int>(deletes.size())));
    const auto shortPauses = std::count(pauses.begin(), pauses.end(), 1u);
    EXPECT_EQ(shortPauses, kLast / static_cast<int>(TIdPOP3::kPipelineCommands));
}

// With copies kept, a copy comes before its own DELE: headers still go ahead,
// but each DELE waits for its RETR, one command at a time.
TEST_F(PipeliningTest, CopiesKeptSendEachDeleteAfterItsCopy)
{
    WriteFile("sarakiyo.toml", "[sweep]\npipelining = true\nkeep_copies = \"kept\"\n");
    ScriptedPop3Server server;
    Capa(server, {"PIPELINING", "UIDL"});
    server.Expect("STAT").Send("+OK 3 300");
    for (int n = 1; n <= 3; ++n)
        server.Expect("TOP " + std::to_string(n) + " 0");
    for (int n = 1; n <= 3; ++n)
        HeaderReply(server, n);
    for (int n : {1, 3})
        server.Expect("RETR " + std::to_string(n)).Send("+OK").Send("Subject: virus").Send("").Send("body").Send(".")
            .Expect("DELE " + std::to_string(n)).Send("+OK");
    server.Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.Transcript(0), "CAPA\r\nUSER alice\r\nPASS secret\r\nSTAT\r\n" + Tops(1, 3) +
                                        "RETR 1\r\nDELE 1\r\nRETR 3\r\nDELE 3\r\nQUIT\r\n");
    EXPECT_EQ(Form1->Memo3->Lines.Count(), 2);
}

}  // namespace
