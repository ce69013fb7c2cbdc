#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "header_cache/header_cache.h"
#include "mail/antifreeze.h"
#include "mail/pop3.h"
#include "support/scripted_pop3_server.h"
#include "sweep/check_run.h"
#include "sweep/run_tools.h"
#include "sweep/stage.h"
#include "sweep_fixture.h"

namespace {

using CloseTest = WindowTest;
using testsupport::ScriptedPop3Server;

// The client's end of the connection to port: its socket is not reachable
// through the client, so it is found among the process's descriptors.
int ClientSocketTo(int port)
{
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in peer{}, self{};
        socklen_t peerLength = sizeof peer, selfLength = sizeof self;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port && ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength) == 0 &&
            ntohs(self.sin_port) != port)
            return fd;
    }
    return -1;
}

// Writes on fd until nothing more fits even after a pause: the server has
// read none of it, so the client's next write has to wait. The send buffer
// is fixed first, or the kernel would grow it for the next write.
bool FillUntilBlocked(int fd)
{
    const int size = 1 << 15;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
        return false;
    const std::string chunk(1 << 16, 'x');
    for (bool wrote = true; wrote;) {
        wrote = false;
        while (::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
            wrote = true;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        usleep(20000);
    }
    return true;
}

TEST_F(CloseTest, ClosingWhileIdleClosesAtOnce)
{
    QCoreApplication::postEvent(Form1->Widget(), new QCloseEvent);
    Application->ProcessMessages();
    EXPECT_FALSE(Form1->Visible());
}

// The window is closed while the POP3 client waits for the reply to USER:
// the run is abandoned at that wait, the connection is dropped without QUIT
// (so the server deletes nothing), and the window closes once the handler
// that started the run has it back.
TEST_F(CloseTest, ClosingDuringARunAbandonsItWithoutQuit)
{
    testsupport::ScriptedPop3Server server;
    server.Send("+OK ready").Expect("USER alice");
    server.Start();

    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (server.Transcript(0).find("USER alice\r\n") != std::string::npos) {
            closer.stop();
            QCoreApplication::postEvent(Form1->Widget(), new QCloseEvent);
        }
    });
    bool openReturned = false;
    bool sawVisibleDuringRun = false;
    Form1->RunStartHook = [&](TObject*) {
        Form1->IdPOP3->Host = "127.0.0.1";
        Form1->IdPOP3->Port = server.Port();
        Form1->IdPOP3->Username = "alice";
        Form1->IdPOP3->Password = "secret";
        Form1->IdPOP3->ReadTimeout = 20000;   // bounds a hang; never reached
        closer.start(5);
        try {
            Form1->IdPOP3->OpenMailbox();
        } catch (const Exception& e) {
            ADD_FAILURE() << "mail error instead of the abandon: " << e.Message;
        }
        openReturned = true;
    };
    QObject::connect(&closer, &QTimer::timeout, [&] { sawVisibleDuringRun = Form1->Visible(); });

    Form1->Button1->Click();

    EXPECT_FALSE(openReturned);
    EXPECT_TRUE(sawVisibleDuringRun);   // the close waited for the run
    EXPECT_FALSE(Form1->RunInProgress());
    EXPECT_FALSE(Form1->Visible());
    EXPECT_FALSE(Form1->IdPOP3->Connected());
    EXPECT_EQ(Form1->Timer1->Interval(), 0u);   // the handler stopped right there
    EXPECT_TRUE(server.Finish(10000));
    EXPECT_EQ(server.Transcript(0), "USER alice\r\n");
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
}

// A close request that arrives while a large hostile header is parsed (no
// network wait in sight) ends the run too: the parsers give the hook turns.
TEST_F(CloseTest, ClosingWhileALargeHeaderIsParsedAbandonsTheRun)
{
    TIdMessage message;
    std::string to = "To: x";
    for (int i = 0; i < (1 << 20); ++i)
        to += " ;";
    message.Headers.Add(to);
    bool parsed = false;
    Form1->RunStartHook = [&](TObject*) {
        QCoreApplication::postEvent(Form1->Widget(), new QCloseEvent);
        message.ApplyHeaders();
        parsed = true;
    };

    Form1->Button1->Click();

    EXPECT_FALSE(parsed);
    EXPECT_FALSE(Form1->RunInProgress());
    EXPECT_FALSE(Form1->Visible());
}

// A run gives the parsing of its message turns of its own, each the hook's:
// the abandon ends the parse of a message that has no turns besides. Once
// the run is gone, the message has what it had before.
TEST(RunTurns, TheRunsMessageGivesTheHookItsTurns)
{
    struct QuietReport : SweepReport {
        void RunCleared(bool) override {}
        void RunStopped(const std::string&) override {}
        void DryRunKnown(bool) override {}
        void AccountChanged(const std::string&) override {}
        void Progress(const std::string&) override {}
        void Reported(const std::string&) override {}
        void ReportTakenBack(int) override {}
        void Outcome(const std::string&) override {}
        void Failure(const std::string&) override {}
        void ReceivedCounted(std::int32_t, const std::string&) override {}
        void DeletionsCounted(std::int32_t, const std::string&) override {}
    };
    RunTools tools([] { throw RunAbandoned(); });
    TIdMessage& message = tools.Message();
    message.Turns = nullptr;
    std::string to = "To: x";
    for (int i = 0; i < (1 << 20); ++i)
        to += " ;";
    message.Headers.Add(to);
    QuietReport report;
    {
        CheckRun run(tools, report);
        EXPECT_THROW(message.ApplyHeaders(), RunAbandoned);
    }
    EXPECT_EQ(message.Turns, nullptr);
    EXPECT_NO_THROW(message.ApplyHeaders());
}

// The hook itself: after processing messages it throws the abandon only when a
// close was asked for during a run.
TEST_F(CloseTest, HookAbandonsOnlyAfterACloseRequest)
{
    bool reachedAfterWait = false;
    Form1->RunStartHook = [&](TObject*) {
        TIdAntiFreeze::DoProcess();   // a network wait with nothing pending
        QCoreApplication::postEvent(Form1->Widget(), new QCloseEvent);
        EXPECT_THROW(TIdAntiFreeze::DoProcess(), RunAbandoned);
        reachedAfterWait = true;
        TIdAntiFreeze::DoProcess();   // the abandon reaches the run's start
    };
    Form1->Button1->Click();
    EXPECT_TRUE(reachedAfterWait);
    EXPECT_FALSE(Form1->Visible());
}

// A close during the pause after an account ends the run there, as in a
// network wait: the next account is never contacted, and a session the failed
// sweep left open is dropped without QUIT.
TEST_F(SweepTest, ClosingDuringThePauseEndsTheRun)
{
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 1 100").Expect("TOP 1 0").Send("-ERR busy");
    server.Start();
    // The second account's port refuses at once, should the run go on.
    Lists(Account("A", server.Port(), "alice", "secret") + Account("B", 1, "bob", "pw"), "virus\n");
    bool connectedAtPause = false;
    onPause = [&](unsigned) {
        connectedAtPause = Form1->IdPOP3->Connected();
        QCoreApplication::postEvent(Form1->Widget(), new QCloseEvent);
    };

    Form1->Button1->Click();

    EXPECT_EQ(pauses, std::vector<unsigned>{5000});
    EXPECT_TRUE(connectedAtPause);
    EXPECT_FALSE(Form1->RunInProgress());
    EXPECT_FALSE(Form1->Visible());
    EXPECT_FALSE(Form1->IdPOP3->Connected());
    EXPECT_EQ(Form1->Timer1->Interval(), 0u);
    EXPECT_EQ(Form1->Caption(), "SarakiyoA");
    EXPECT_TRUE(server.Finish(10000));
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\n");
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
}

// Closed once QUIT went out after an accepted DELE: the server may be
// deleting already, so the close waits for QUIT's reply (up to 5 s). With
// "+OK" the check is logged as usual; without, its lines are logged all the
// same, marked unconfirmed, and the right pane says so.
TEST_F(SweepTest, ClosingAfterQuitWaitsForItsReply)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "+OK after the close" : "no reply");
        Application->DestroyForm(Form1);
        Application->CreateForm(Form1);
        Form1->Show();
        std::remove("del_pop_log.txt");
        std::atomic<bool> closed{false};
        ScriptedPop3Server server;
        server.Login("alice", "secret").Expect("STAT").Send("+OK 1 100");
        Header(server, 1, "virus");
        server.Expect("DELE 1").Send("+OK").Expect("QUIT").Await([&] { return closed.load(); });
        if (answered)
            server.Pause(300).Send("+OK bye");
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        const std::function<void()> windowTurn = Form1->IdAntiFreeze1->Process;
        Form1->IdAntiFreeze1->Process = [&] {
            if (!closed && server.Transcript(0).find("QUIT\r\n") != std::string::npos) {
                closed = true;
                QCoreApplication::postEvent(Form1->Widget(), new QCloseEvent);
            }
            windowTurn();
        };
        const auto start = std::chrono::steady_clock::now();

        Form1->Button1->Click();

        EXPECT_TRUE(closed);
        EXPECT_FALSE(Form1->Visible());
        if (!answered) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
        }
        const std::string chosen = SubjectLine(1, "Server:A", "virus");
        const std::string mark = Sjis("Server:A 削除は未確認です (QUIT に +OK の応答がありません。サーバーは削除したかもしれません)");
        const std::vector<std::string> memo2 =
            answered ? std::vector<std::string>{chosen, Stamp()} : std::vector<std::string>{chosen, mark, Stamp()};
        EXPECT_EQ(Lines(Form1->Memo2), memo2);
        EXPECT_EQ(ReadFile("del_pop_log.txt"), answered ? chosen + "\r\r\n" + Stamp() + "\r\n"
                                                        : chosen + "\r\r\n" + mark + "\r\r\n" + Stamp() + "\r\n");
        EXPECT_TRUE(server.Finish(10000)) << ::testing::PrintToString(server.Failures());
        EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nDELE 1\r\nQUIT\r\n");
    }
}

// The window is closed while the sweep waits in each of its stages: the run
// is abandoned right there. A stage that took the abandon for one of its own
// failures would go on to report it, send more, write the log or pause
// before the next account.
TEST_F(SweepTest, ClosingDuringEachStageAbandonsTheRunThere)
{
    const std::string login = "USER alice\r\nPASS secret\r\n";
    const std::string big = [] {
        std::string to = "To: x";
        for (int i = 0; i < (1 << 18); ++i)
            to += " ;";
        return to;
    }();
    struct Case {
        const char* stage;
        std::function<void(ScriptedPop3Server&, std::atomic<bool>& released)> script;
        std::string toml;
        // Called in the hook before the window's own turn: true to ask for the close now.
        std::function<bool(ScriptedPop3Server&)> closeNow;
        std::string sent;  // every command the client sent
    };
    const auto sent = [](const std::string& command) {
        return [command](ScriptedPop3Server& s) { return s.Transcript(0).find(command + "\r\n") != std::string::npos; };
    };
    const auto chosen = [this](ScriptedPop3Server& s) {
        s.Login("alice", "secret").Expect("STAT").Send("+OK 1 100");
        Header(s, 1, "virus");
    };
    int client = -1;
    std::atomic<bool> filled{false};
    const std::vector<Case> cases = {
        {"login", [](ScriptedPop3Server& s, auto&) { s.Send("+OK ready").Expect("USER alice"); }, "", sent("USER alice"),
         "USER alice\r\n"},
        {"STAT", [](ScriptedPop3Server& s, auto&) { s.Login("alice", "secret").Expect("STAT"); }, "", sent("STAT"),
         login + "STAT\r\n"},
        {"TOP", [](ScriptedPop3Server& s, auto&) { s.Login("alice", "secret").Expect("STAT").Send("+OK 1 100").Expect("TOP 1 0"); },
         "", sent("TOP 1 0"), login + "STAT\r\nTOP 1 0\r\n"},
        {"DELE", [&](ScriptedPop3Server& s, auto&) { chosen(s); s.Expect("DELE 1"); }, "", sent("DELE 1"),
         login + "STAT\r\nTOP 1 0\r\nDELE 1\r\n"},
        // The server stops reading after DELE and the connection fills up, so
        // QUIT cannot be written and waits. Topped up at every turn: the
        // reply to DELE may come with room in it.
        {"QUIT",
         [&](ScriptedPop3Server& s, std::atomic<bool>& released) {
             chosen(s);
             s.Expect("DELE 1").Hold([&] { return filled.load(); }).Send("+OK deleted").Hold([&] { return released.load(); });
         },
         "",
         [&](ScriptedPop3Server& s) {
             if (client < 0 && sent("DELE 1")(s))
                 client = ClientSocketTo(s.Port());
             if (client >= 0 && FillUntilBlocked(client))
                 filled = true;
             return filled && Form1->IdPOP3->LastReply.Text == std::vector<std::string>{"deleted"};
         },
         login + "STAT\r\nTOP 1 0\r\nDELE 1\r\n"},
        {"kept copy", [&](ScriptedPop3Server& s, auto&) { chosen(s); s.Expect("RETR 1"); },
         "[sweep]\nkeep_copies = \"kept\"\n", sent("RETR 1"), login + "STAT\r\nTOP 1 0\r\nRETR 1\r\n"},
        // Parsing a large cached header gives the hook its turns.
        {"cache read",
         [](ScriptedPop3Server& s, auto&) {
             s.Login("alice", "secret").Expect("STAT").Send("+OK 1 100").Expect("UIDL").Send("+OK").Send("1 u1").Send(".");
         },
         "[sweep]\nheader_cache = true\n", [](ScriptedPop3Server&) { return Form1->IdMessage1->Headers.Count() > 0; },
         login + "STAT\r\nUIDL\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        Application->DestroyForm(Form1);
        Application->CreateForm(Form1);
        Form1->Show();
        pauses.clear();
        filled = false;
        client = -1;
        std::atomic<bool> released{false};
        ScriptedPop3Server server;
        c.script(server, released);
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        WriteFile("sarakiyo.toml", c.toml);
        std::system("rm -rf cache kept del_pop_log.txt");
        char* here = getcwd(nullptr, 0);
        setenv("XDG_CACHE_HOME", (std::string(here) + "/cache").c_str(), 1);
        free(here);
        {
            HeaderCache cache;
            ASSERT_TRUE(cache.Open(HeaderCache::DefaultPath()));
            cache.Store({"127.0.0.1", server.Port(), "alice"}, "u1", {"From: a@b.example", "Subject: virus", big});
        }
        // Every turn, also those in which data arrived.
        Form1->IdAntiFreeze1->OnlyWhenIdle = false;
        const std::function<void()> windowTurn = Form1->IdAntiFreeze1->Process;
        bool asked = false;
        Form1->IdAntiFreeze1->Process = [&] {
            if (!asked && c.closeNow(server)) {
                asked = true;
                QCoreApplication::postEvent(Form1->Widget(), new QCloseEvent);
            }
            windowTurn();
        };

        Form1->Button1->Click();
        released = true;
        unsetenv("XDG_CACHE_HOME");

        EXPECT_TRUE(asked);
        EXPECT_FALSE(Form1->Visible());
        EXPECT_FALSE(Form1->IdPOP3->Connected());
        EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 5000u), 0);
        for (const std::string& line : Lines(Form1->Memo1))
            EXPECT_TRUE(line == "Server:A" || line == Listed("virus")) << SjisToUtf8(line);
        EXPECT_FALSE(Exists("del_pop_log.txt"));
        EXPECT_TRUE(server.Finish(10000)) << ::testing::PrintToString(server.Failures());
        // Whatever the test wrote in the server's place follows the commands.
        EXPECT_EQ(server.Transcript(0).substr(0, c.sent.size()), c.sent);
        EXPECT_EQ(server.Transcript(0).find_first_not_of('x', c.sent.size()), std::string::npos);
    }
}

}  // namespace
