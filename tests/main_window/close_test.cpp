#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "mail/antifreeze.h"
#include "mail/pop3.h"
#include "support/scripted_pop3_server.h"
#include "sweep_fixture.h"

namespace {

using CloseTest = WindowTest;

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

}  // namespace
