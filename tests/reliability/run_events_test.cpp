// Window events that arrive while a sweep waits on the network, in every
// combination and order: they are handled inside the anti-freeze hook, never
// start a second run, and a close abandons the run without QUIT.
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>

#include "mail/antifreeze.h"
#include "mail/pop3.h"
#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;

// The values double as bit positions in AllSequences and as indexes into kEventNames, so they must
// stay gapless from 0 and in the order of the names.
enum Event { Click, Interval, Tick, CloseWindow };
enum Starter { ByButton, ByTimer, ByInterval };
const char* const kEventNames[] = {"click", "interval", "tick", "close"};
const char* const kStarterNames[] = {"button", "timer", "interval"};

const std::string kLogin = "USER alice\r\nPASS secret\r\nSTAT\r\n";
// Both headers are fetched before the first DELE. Only message 1 carries "virus" in its subject,
// so it is the only one deleted.
const std::string kWholeSweep = kLogin + "TOP 1 0\r\nTOP 2 0\r\nDELE 1\r\nQUIT\r\n";

// Every ordered selection of distinct events, the empty one included.
std::vector<std::vector<Event>> AllSequences()
{
    std::vector<std::vector<Event>> out;
    // Each mask is one subset of the four events. Counting their orders by subset size gives 1 + 4
    // + 12 + 24 + 24 = 65 sequences.
    for (unsigned mask = 0; mask < 16; ++mask) {
        std::vector<Event> chosen;
        // Walking the enum upwards leaves the selection sorted, which next_permutation needs to
        // reach every order before it returns false.
        for (int e = Click; e <= CloseWindow; ++e)
            if (mask & (1u << e))
                chosen.push_back(static_cast<Event>(e));
        // The body runs before the test, so the empty selection is stored once too;
        // next_permutation returns false for it at once.
        do
            out.push_back(chosen);
        while (std::next_permutation(chosen.begin(), chosen.end()));
    }
    return out;
}

class RunEventsTest : public SweepTest {
protected:
    // Each cell gets a new form, so a closed window, a changed interval or a replaced anti-freeze
    // hook does not carry over. The counter is cleared last, once the messages of showing the
    // window are done.
    void FreshWindow()
    {
        Application->DestroyForm(Form1);
        Application->CreateForm(Form1);
        Form1->Show();
        Application->ProcessMessages();
        Form1->RunStartHook = [this](TObject*) { ++runs; };
        runs = 0;
    }
    // Qt signals a change only when the index differs, so the item chosen in Start (5) and the one
    // chosen in Fire (11) must not be the same.
    static void Choose(int item) { static_cast<QComboBox*>(Form1->ComboBox1->Widget())->setCurrentIndex(item); }
    static void Fire(Event e)
    {
        switch (e) {
        case Click: Form1->Button1->Click(); break;
        case Interval: Choose(11); break;
        case Tick: Form1->Timer1Timer(Form1->Timer1); break;   // a tick already queued, even if the timer stopped since
        case CloseWindow: break;
        }
    }
    // Queued in order; the hook's own message processing handles them.
    static void Post(Event e)
    {
        // Qt takes ownership of the posted event and deletes it, hence the plain new. Both
        // branches use the posted event queue, which keeps the order of the calls.
        if (e == CloseWindow)
            QCoreApplication::postEvent(Form1->Widget(), new QCloseEvent);
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), [e] { Fire(e); }, Qt::QueuedConnection);
    }
    // The timer and the interval box get Checking set first; the button starts a run without it.
    static void Start(Starter s)
    {
        switch (s) {
        case ByButton: Form1->Button1->Click(); break;
        case ByTimer: Form1->Checking = true; Form1->Timer1->ExpireForTest(); break;
        case ByInterval: Form1->Checking = true; Choose(5); break;
        }
    }

    int runs = 0;
};

TEST_F(RunEventsTest, EventsDuringANetworkWait)
{
    const auto sequences = AllSequences();
    ASSERT_EQ(sequences.size(), 65u);
    int cells = 0;
    for (const char* waitOn : {"TOP 1 0", "DELE 1"}) {
        for (int st = ByButton; st <= ByInterval; ++st) {
            for (const auto& events : sequences) {
                std::string name = std::string(kStarterNames[st]) + " run waiting on " + waitOn + ":";
                for (Event e : events)
                    name += std::string(" ") + kEventNames[e];
                SCOPED_TRACE(name);
                ++cells;
                FreshWindow();
                std::remove("del_pop_log.txt");
                const bool closes = std::find(events.begin(), events.end(), CloseWindow) != events.end();

                // Set by the hook and read by the server script's Await, which holds back the
                // reply until the events are queued.
                std::atomic<bool> fired{false};
                ScriptedPop3Server server;
                server.Login("alice", "secret").Expect("STAT").Send("+OK 2 200");
                // Returns false when the script has to end at this header, so that nothing further
                // is expected of a client that has closed.
                auto header = [&](int n, const char* subject) {
                    server.Expect("TOP " + std::to_string(n) + " 0");
                    if (waitOn == std::string("TOP 1 0") && n == 1) {
                        if (closes)
                            return false;   // the client leaves while waiting here
                        server.Await([&] { return fired.load(); });
                    }
                    server.Send("+OK").Send("From: a@b.example").Send(std::string("Subject: ") + subject).Send("").Send(".");
                    return true;
                };
                if (header(1, "virus 1") && header(2, "fine 2")) {
                    server.Expect("DELE 1");
                    if (!(waitOn == std::string("DELE 1") && closes)) {
                        if (waitOn == std::string("DELE 1"))
                            server.Await([&] { return fired.load(); });
                        server.Send("+OK").Expect("QUIT").Send("+OK");
                        // A later run of the same window works as usual.
                        server.Accept().Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
                    }
                }
                server.Start();
                Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");

                // A copy, since the replacement below still has to call the old handler.
                const auto original = Form1->IdAntiFreeze1->Process;
                const std::string waitLine = std::string(waitOn) + "\r\n";
                Form1->IdAntiFreeze1->Process = [&, original] {
                    // Once the command is in the server's transcript the client is waiting for its
                    // reply. The fired check keeps later hook calls from posting the events again.
                    if (!fired && server.Transcript(0).find(waitLine) != std::string::npos) {
                        for (Event e : events)
                            Post(e);
                        // Set only after the last Post, otherwise the reply could arrive before
                        // all the events are queued.
                        fired = true;
                    }
                    // This handles the messages just queued, so they are met within the same
                    // network wait.
                    original();
                };

                Start(static_cast<Starter>(st));
                EXPECT_TRUE(fired);
                EXPECT_EQ(runs, 1);
                EXPECT_FALSE(Form1->RunInProgress());
                EXPECT_EQ(Form1->Visible(), !closes);
                if (closes) {
                    EXPECT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
                    EXPECT_EQ(server.Connections(), 1);
                    // Abandoned where it waited: nothing after it, no QUIT, no log.
                    const std::string upTo = kWholeSweep.substr(0, kWholeSweep.find(waitLine) + waitLine.size());
                    // For a wait on TOP 1 0 this is the login followed by that one command; for
                    // DELE 1 it also holds both TOP lines.
                    EXPECT_EQ(server.Transcript(0), upTo);
                    EXPECT_FALSE(Exists("del_pop_log.txt"));
                    EXPECT_FALSE(Form1->IdPOP3->Connected());
                    continue;
                }
                EXPECT_EQ(ReadFile("del_pop_log.txt"), Lines(Form1->Memo3).at(0) + "\r\r\n" + Stamp() + "\r\n");
                Form1->Checking = true;
                Form1->Timer1Timer(Form1->Timer1);
                EXPECT_EQ(runs, 2);
                EXPECT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
                EXPECT_EQ(server.Transcript(0), kWholeSweep);
                // The second mailbox reports 0 messages, so QUIT follows STAT directly.
                EXPECT_EQ(server.Transcript(1), kLogin + "QUIT\r\n");
            }
        }
    }
    EXPECT_EQ(cells, 2 * 3 * 65);
}

}  // namespace
