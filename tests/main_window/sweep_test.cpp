/*
 * Drives whole mail sweeps on the real Form1 against a scripted POP3 server and compares three
 * results: the commands the client sent, what the panes, panels and caption show, and what the log
 * file holds. A test scripts the server's replies connection by connection, starts it, reads its
 * port, writes the list files or the account fields, calls Run and then finishes the server before
 * comparing. Form1 and the files in the working directory carry over from one Run to the next
 * within a test, so tests that loop reset what a run leaves standing. The pauses of a run are
 * collected in pauses, and the onPause hook lets a test look at the window in mid-run.
 */
#include <QCoreApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>

#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;
using V = std::vector<std::string>;

// Two accounts in one run, with one message chosen in each. The totals run on across accounts: A
// gives 3 received and 1 deleted, B adds 5 and 1, so the second pause shows 8 and 2. Memo1 and
// Memo3 hold both accounts as well.
TEST_F(SweepTest, TwoAccountsOneChosenEach)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 3 300");
    Header(server, 1, "hello");
    Header(server, 2, "virus inside");
    Header(server, 3, "");
    // Accept ends the script of the first connection; what follows belongs to the second.
    // Transcript(0) and Transcript(1) count connections the same way.
    server.Expect("DELE 2").Send("+OK").Expect("QUIT").Send("+OK").Accept();
    server.Login("bob", "pw").Expect("STAT").Send("+OK 5 500");
    for (int n = 1; n <= 5; ++n)
        Header(server, n, n == 4 ? "more virus" : "fine");
    server.Expect("DELE 4").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret") + Account("B", server.Port(), "bob", "pw"), "virus\n");
    // Message 3 of the first account has an empty subject. With this box off it is listed but not
    // chosen, so the transcript goes from DELE 2 straight to QUIT.
    Form1->CheckBox_NoSubject->SetChecked(false);

    V panelsAtPause, captionsAtPause;
    // The hook captures locals by reference, so it may run only while this test body is active.
    // The filter on 5000 skips the 1 ms pauses between headers and leaves one sample per account.
    onPause = [&](unsigned ms) {
        if (ms == 5000) {
            panelsAtPause.push_back(Form1->StatusBar1->Panels(0).Text() + "|" + Form1->StatusBar1->Panels(1).Text());
            captionsAtPause.push_back(Form1->Caption());
        }
    };
    Run();
    // ASSERT leaves the test here when the exchange departed from the script, and prints the
    // server's own account of it. The comparisons below would otherwise bury that cause under
    // follow-up failures.
    ASSERT_TRUE(server.Finish()) << ::testing::PrintToString(server.Failures());

    EXPECT_EQ(server.Transcript(0),
              "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nDELE 2\r\nQUIT\r\n");
    EXPECT_EQ(server.Transcript(1), "USER bob\r\nPASS pw\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nTOP 4 0\r\n"
                                    "TOP 5 0\r\nDELE 4\r\nQUIT\r\n");
    // One 1 ms pause goes with each header read, three for A and five for B, and one 5000 ms pause
    // ends each account.
    EXPECT_EQ(pauses, (std::vector<unsigned>{1, 1, 1, 5000, 1, 1, 1, 1, 1, 5000}));
    EXPECT_EQ(panelsAtPause, (V{Received(3) + "|" + Deleted(1), Received(8) + "|" + Deleted(2)}));
    // The account name is appended to the caption while that account is being handled; the bare
    // title is back once the run is over.
    EXPECT_EQ(captionsAtPause, (V{"SarakiyoA", "SarakiyoB"}));
    EXPECT_EQ(Form1->Caption(), "Sarakiyo");

    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", Listed("hello"), Listed("virus inside"), Listed(""), "Server:B",
                                      Listed("fine"), Listed("fine"), Listed("fine"), Listed("more virus"),
                                      Listed("fine")}));
    const std::string a2 = SubjectLine(2, "Server:A", "virus inside");
    const std::string b4 = SubjectLine(4, "Server:B", "more virus");
    // Each account with a deletion closes its part of Memo2 with a stamp, while Memo3 takes the
    // chosen lines without stamps.
    EXPECT_EQ(Lines(Form1->Memo2), (V{a2, Stamp(), b4, Stamp()}));
    EXPECT_EQ(Lines(Form1->Memo3), (V{a2, b4}));
    // The second append repeats the first account's line: the collector is per run.
    EXPECT_EQ(ReadFile("del_pop_log.txt"),
              a2 + "\r\r\n" + Stamp() + "\r\n" + a2 + "\r\r\n" + b4 + "\r\r\n" + Stamp() + "\r\n");
    EXPECT_EQ(Form1->ReceivedTotal, 8);
    EXPECT_EQ(Form1->DeleteTotal, 2);
}

// When the pause after an account starts, what the sweep wrote is on screen;
// window events are handled during the pause, not after it.
TEST_F(SweepTest, PauseShowsTheSweepAndHandlesEvents)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 1 100");
    Header(server, 1, "virus inside");
    server.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK").Accept();
    server.Login("bob", "pw").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret") + Account("B", server.Port(), "bob", "pw"), "virus\n");

    V shownAtPause;
    std::string captionWhenHandled;
    // Acts at the first 5000 ms pause and no other: once shownAtPause is filled, the pause after
    // the second account returns early and cannot overwrite the sample.
    onPause = [&](unsigned ms) {
        if (ms != 5000 || !shownAtPause.empty())
            return;
        // Reads the text out of the Qt widget instead of Lines, so a line that was stored but not
        // yet displayed would be noticed. The widget holds Unicode and the expected strings are
        // Shift_JIS, hence the conversion. The static_cast is unchecked and relies on a memo's
        // widget being a QPlainTextEdit.
        for (TMemo* memo : {Form1->Memo1, Form1->Memo2})
            shownAtPause.push_back(
                Utf8ToSjis(static_cast<QPlainTextEdit*>(memo->Widget())->toPlainText().toStdString()));
        // The queued call waits in the event loop; a direct call would run inside this hook and
        // prove nothing about event handling. If the event were handled after the pause, the
        // caption read would belong to the next account or to the finished run, not "SarakiyoA".
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { captionWhenHandled = Form1->Caption(); }, Qt::QueuedConnection);
    };
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());

    EXPECT_EQ(shownAtPause, (V{"Server:A\n" + Listed("virus inside"),
                               SubjectLine(1, "Server:A", "virus inside") + "\n" + Stamp()}));
    EXPECT_EQ(captionWhenHandled, "SarakiyoA");
}

// Memo2 keeps the newest 10,000 lines over any number of runs, on screen as
// well; the log file keeps every line.
TEST_F(SweepTest, ReportPaneKeepsTheNewest10000Lines)
{
    constexpr int kChosen = 20;
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK " + std::to_string(kChosen) + " 0");
    for (int n = 1; n <= kChosen; ++n)
        Header(server, n, "virus " + std::to_string(n));
    for (int n = 1; n <= kChosen; ++n)
        server.Expect("DELE " + std::to_string(n)).Send("+OK");
    server.Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    for (int i = 0; i < 9990; ++i)   // what earlier runs left
        Form1->Memo2->Lines.Add("earlier " + std::to_string(i));
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    // Brings the widget up to date with Lines, since its document is inspected next.
    Form1->Memo2->ShowPendingLines();

    // 9990 earlier lines, 20 report lines and the stamp: the oldest 11 go.
    const auto* shown = static_cast<QPlainTextEdit*>(Form1->Memo2->Widget())->document();
    EXPECT_EQ(Form1->Memo2->Lines.Count(), 10000);
    EXPECT_EQ(Form1->Memo2->Lines[0], "earlier 11");
    EXPECT_EQ(Form1->Memo2->Lines[9999], Stamp());
    // A QPlainTextEdit document has one block per line, so 10000 blocks with the stamp in the last
    // one also rule out a trailing empty line.
    EXPECT_EQ(shown->blockCount(), 10000);
    EXPECT_EQ(shown->firstBlock().text().toStdString(), "earlier 11");
    EXPECT_EQ(Utf8ToSjis(shown->lastBlock().text().toStdString()), Stamp());
    const std::string log = ReadFile("del_pop_log.txt");
    // A report line ends in CR CR LF and the stamp in CR LF, so each contributes one '\n': 20 + 1
    // = 21.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kChosen + 1);
    // The log receives what the run itself reports, not a copy of the pane, so the lines planted
    // in Memo2 must not turn up in it.
    EXPECT_EQ(log.find("earlier"), std::string::npos);
}

// Each way a sweep can end: what the client sent, what the panes show, and the log.
TEST_F(SweepTest, FailureStages)
{
    // One way for a sweep to end and its visible results. An empty panel0 or panel1 means the run
    // must leave that panel blank; otherwise it is a number for Received or Deleted. "STAMP" in
    // memo2 stands for the stamp line, and log says whether the log file must exist afterwards.
    struct Case {
        const char* name;
        std::function<void(ScriptedPop3Server&)> script;
        std::string transcript;
        V memo2;
        std::string panel0, panel1;
        bool log;
    };
    const std::string v1 = SubjectLine(1, "Server:A", "virus 1");
    const std::string v2 = SubjectLine(2, "Server:A", "virus 2");
    const std::string v3 = SubjectLine(3, "Server:A", "virus 3");
    const std::string login = "USER alice\r\nPASS secret\r\n";
    // Script shared by the two deletion cases: a login and three messages whose subjects all match
    // the pattern, leaving the caller to add the replies to DELE.
    auto three = [](ScriptedPop3Server& s) {
        s.Login("alice", "secret").Expect("STAT").Send("+OK 3 30");
        for (int n = 1; n <= 3; ++n)
            Header(s, n, "virus " + std::to_string(n));
    };
    // The cases follow the order of a session. Refusals up to the password end with QUIT, whereas
    // a failure at STAT or in the headers sends nothing more. Panel 0 is filled once the count is
    // known, panel 1 once the headers are through. The stamp and the log appear only where the
    // deletions ran on to QUIT; an empty mailbox gets neither.
    const Case cases[] = {
        {"greeting refused", [](ScriptedPop3Server& s) { s.Send("-ERR busy"); }, "QUIT\r\n", {}, "", "", false},
        {"closed at greeting", [](ScriptedPop3Server& s) { s.Close(); }, "", {}, "", "", false},
        {"password refused",
         [](ScriptedPop3Server& s) { s.Send("+OK hi").Expect("USER alice").Send("+OK").Expect("PASS secret").Send("-ERR no"); },
         login + "QUIT\r\n", {}, "", "", false},
        {"count refused", [](ScriptedPop3Server& s) { s.Login("alice", "secret").Expect("STAT").Send("-ERR locked"); },
         login + "STAT\r\n", {}, "", "", false},
        {"count not a number", [](ScriptedPop3Server& s) { s.Login("alice", "secret").Expect("STAT").Send("+OK x 0"); },
         login + "STAT\r\n", {}, "", "", false},
        {"empty mailbox", [](ScriptedPop3Server& s) { s.Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT"); },
         login + "STAT\r\nQUIT\r\n", {}, "0", "0", false},
        {"header of message 3 cut off",
         [&](ScriptedPop3Server& s) {
             s.Login("alice", "secret").Expect("STAT").Send("+OK 3 30");
             Header(s, 1, "virus 1");
             Header(s, 2, "virus 2");
             // The reply to TOP 3 stops without the closing "." line, so the header is incomplete.
             // Messages 1 and 2 are already reported in Memo2 by then, yet no DELE goes out,
             // because deletion starts after the last header.
             s.Expect("TOP 3 0").Send("+OK").Send("From: a@b.example").Close();
         },
         login + "STAT\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\n", {v1, v2}, "3", "", false},
        {"header of message 1 refused",
         [](ScriptedPop3Server& s) { s.Login("alice", "secret").Expect("STAT").Send("+OK 3 30").Expect("TOP 1 0").Send("-ERR gone"); },
         login + "STAT\r\nTOP 1 0\r\n", {}, "3", "", false},
        {"second of three deletions refused",
         [&](ScriptedPop3Server& s) {
             three(s);
             // A refused DELE does not stop the loop: message 3 is still sent, and the refusal
             // gets its own line in Memo2 and in the log. Panel 1 counts the chosen messages, 3,
             // not the accepted deletions.
             s.Expect("DELE 1").Send("+OK").Expect("DELE 2").Send("-ERR no").Expect("DELE 3").Send("+OK").Expect("QUIT").Send("+OK");
         },
         login + "STAT\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nDELE 1\r\nDELE 2\r\nDELE 3\r\nQUIT\r\n",
         {v1, v2, v3, Sjis("No.  2 削除出来ません"), "STAMP"}, "3", "3", true},
        {"connection lost at the first deletion",
         [&](ScriptedPop3Server& s) {
             three(s);
             s.Expect("DELE 1").Close();
         },
         login + "STAT\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nDELE 1\r\n",
         {v1, v2, v3, Sjis("Server:A 削除は確定していません: 接続を QUIT なしで閉じたため、サーバーはこの回のメールを削除しません")},
         "3", "3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Memo2, the two panels and the log outlive a run and must be emptied by hand, or one case
        // would be judged by the leavings of the one before. Memo1 needs no such help: a run
        // starts it afresh, which the check for "Server:A" in its first line depends on.
        Form1->Memo2->Lines.Clear();
        Form1->StatusBar1->Panels(0).SetText("");
        Form1->StatusBar1->Panels(1).SetText("");
        std::remove("del_pop_log.txt");
        ScriptedPop3Server server;
        c.script(server);
        server.Start();
        // Written again in each pass because the new server has its own port.
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        Run();
        // EXPECT instead of ASSERT, so that a failing case does not keep the remaining ones from
        // running.
        EXPECT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
        EXPECT_EQ(server.Transcript(0), c.transcript);
        V memo2 = c.memo2;
        // The placeholder is replaced after the run, in a copy, since the table of cases is const
        // and was built before any sweep.
        for (auto& line : memo2)
            if (line == "STAMP")
                line = Stamp();
        EXPECT_EQ(Lines(Form1->Memo2), memo2);
        EXPECT_EQ(Lines(Form1->Memo1)[0], "Server:A");
        EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), c.panel0.empty() ? "" : Received(std::stoi(c.panel0)));
        EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), c.panel1.empty() ? "" : Deleted(std::stoi(c.panel1)));
        EXPECT_EQ(Exists("del_pop_log.txt"), c.log);
        if (c.log) {
            std::string expected;
            // Goes over all lines but the last, which is the stamp and has a different line
            // ending. For the refused deletion that is four lines: three subjects and the refusal.
            // Writing i + 1 < size() also avoids the unsigned wrap that size() - 1 would give on
            // an empty list.
            for (std::size_t i = 0; i + 1 < memo2.size(); ++i)
                expected += memo2[i] + "\r\r\n";
            EXPECT_EQ(ReadFile("del_pop_log.txt"), expected + Stamp() + "\r\n");
        }
        // The password reaches the server only.
        for (const TMemo* memo : {Form1->Memo1, Form1->Memo2, Form1->Memo3})
            EXPECT_EQ(memo->Lines.Text().find("secret"), std::string::npos);
    }
}

// After a sweep that ended in the header loop the session stays open; the
// next sweep drops it with QUIT (no DELE was sent, so nothing is deleted).
TEST_F(SweepTest, SessionLeftOpenIsClosedByTheNextSweep)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 1 10").Expect("TOP 1 0").Send("-ERR gone");
    // This QUIT arrives only when the second account begins, but still on the first connection, so
    // it has to be scripted before Accept.
    server.Expect("QUIT").Accept();
    server.Login("bob", "pw").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret") + Account("B", server.Port(), "bob", "pw"), "virus\n");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nQUIT\r\n");
    EXPECT_EQ(server.Transcript(1), "USER bob\r\nPASS pw\r\nSTAT\r\nQUIT\r\n");
}

// Two mailboxes that claim 2^31 - 1 messages each: the total wraps as a
// 32-bit number would, without overflowing.
TEST_F(SweepTest, ReceivedTotalWrapsAt32Bits)
{
    ScriptedPop3Server server;
    // Refusing the first TOP ends the sweep at once; otherwise the client would go on asking for
    // headers of a mailbox that claims over two billion.
    server.Login("alice", "secret").Expect("STAT").Send("+OK 2147483647 0").Expect("TOP 1 0").Send("-ERR no");
    server.Expect("QUIT").Accept();
    server.Login("bob", "pw").Expect("STAT").Send("+OK 2147483647 0").Expect("TOP 1 0").Send("-ERR no");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret") + Account("B", server.Port(), "bob", "pw"), "virus\n");
    V panels;
    // The 5000 ms pause comes after a failed sweep too, so the hook still samples both accounts.
    onPause = [&](unsigned ms) {
        if (ms == 5000)
            panels.push_back(Form1->StatusBar1->Panels(0).Text());
    };
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    // 2147483647 + 2147483647 = 4294967294, and less 2^32 that is -2. The panel and the stored
    // total must agree on it.
    EXPECT_EQ(panels, (V{Received(2147483647), Received(-2)}));
    EXPECT_EQ(Form1->ReceivedTotal, -2);
}

// The account typed into the window is swept like a listed one, with its host serving as the name
// after "Server:". This test writes no account list, so the window account is the only one it sets
// up.
TEST_F(SweepTest, WindowAccountAndWhenItIsSkipped)
{
    ScriptedPop3Server server;
    server.Login("carol", "pw").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    server.Start();
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");
    Form1->EditHOST->SetText("127.0.0.1");
    Form1->EditUSERID->SetText("carol");
    Form1->EditPASSWD->SetText("pw");

    // A port must be digits and nothing else: the first value ends in the letter O, the second
    // starts with a blank, the third is empty. Each makes the run pass over the account.
    for (const char* port : {"11O", " 110", ""}) {
        Form1->EditPORT->SetText(port);
        Run();
        EXPECT_EQ(server.Connections(), 0) << port;
        // A swept account is followed by a 5000 ms pause even when it has no mail, so an empty
        // list shows that the account was skipped and not merely found empty.
        EXPECT_TRUE(pauses.empty());
    }
    Form1->EditPORT->SetText(std::to_string(server.Port()));
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.Transcript(0), "USER carol\r\nPASS pw\r\nSTAT\r\nQUIT\r\n");
    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:127.0.0.1"}));
    EXPECT_EQ(Form1->ServerText, "Server:127.0.0.1");
    EXPECT_EQ(Form1->Caption(), "Sarakiyo");
    EXPECT_EQ(pauses, (std::vector<unsigned>{5000}));
}

// No server is contacted and nothing else changes, but Memo1 says which file
// stopped the run, where it belongs and what it holds, instead of looking
// like a clean sweep.
TEST_F(SweepTest, MissingPatternFileEndsTheRunNamingIt)
{
    // Started without a script; it is there so that Connections() can show that nobody called.
    ScriptedPop3Server server;
    server.Start();
    // These lines and the total of 7 are planted to show that a run stopped this early leaves
    // Memo2, Memo3 and the totals as they were. Memo3 is cleared first so that it holds exactly
    // the planted line.
    Form1->Memo2->Lines.Add("report of an earlier run");
    Form1->Memo3->Lines.Clear();
    Form1->Memo3->Lines.Add("report of an earlier run");
    Form1->ReceivedTotal = 7;
    WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "secret"));
    const std::string missing = Sjis(" を開けないため、チェックしませんでした");
    // With a null buffer getcwd allocates the result itself, and the caller has to release it with
    // free.
    char* cwd = getcwd(nullptr, 0);
    const std::string here = std::string(cwd) + "/";
    free(cwd);
    const V fromMissing{"from_list.txt" + missing,
                        here + "from_list.txt" +
                            Sjis(" がありません: 削除するメールの差出人の文字列を 1 行に 1 つ書いてください"
                                 " (空のファイルでもかまいません)")};

    WriteFile("subject_list.txt", "virus\n");  // from_list.txt missing
    Form1->Memo1->Lines.Add("from an earlier run");
    Run();
    EXPECT_EQ(Lines(Form1->Memo1), fromMissing);
    Run();   // the next tick does not pile up lines
    EXPECT_EQ(Lines(Form1->Memo1), fromMissing);

    // Now the other way round, with from_list.txt present but empty. An empty list is accepted, so
    // the message must name subject_list.txt alone.
    std::remove("subject_list.txt");
    WriteFile("from_list.txt", "");
    Run();
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{"subject_list.txt" + missing,
                 here + "subject_list.txt" +
                     Sjis(" がありません: 削除するメールの件名の文字列を 1 行に 1 つ書いてください"
                          " (空のファイルでもかまいません)")}));
    EXPECT_EQ(Lines(Form1->Memo2), (V{"report of an earlier run"}));
    EXPECT_EQ(Lines(Form1->Memo3), (V{"report of an earlier run"}));
    EXPECT_EQ(Form1->ReceivedTotal, 7);
    EXPECT_EQ(Form1->Caption(), "Sarakiyo");
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_FALSE(Exists("del_pop_log.txt"));
}

// Message numbers stop at 9999. Of 12000 messages the client asks for the first 9999 headers and
// then quits, while panel 0 still shows the full count the server gave.
TEST_F(SweepTest, MessagesPast9999AreLeftAlone)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 12000 0");
    // The whole header reply, closing "." included, goes out in a single Send, which keeps the
    // script to one expectation and one answer per message.
    for (int n = 1; n <= 9999; ++n)
        server.Expect("TOP " + std::to_string(n) + " 0").Send("+OK\r\nSubject: s\r\n\r\n.");
    server.Expect("QUIT");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    Run();
    ASSERT_TRUE(server.Finish(60000)) << ::testing::PrintToString(server.Failures());
    const std::string t = server.Transcript(0);
    // Searching for the two commands as one string proves that QUIT comes directly after the last
    // TOP, with nothing between them.
    EXPECT_NE(t.find("TOP 9999 0\r\nQUIT\r\n"), std::string::npos);
    EXPECT_EQ(t.find("TOP 10000"), std::string::npos);
    EXPECT_EQ(Form1->Memo1->Lines.Count(), 1 + 9999);
    EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), Received(12000));
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(0));
}

// The pattern is stored as Shift_JIS bytes, which do not occur in the encoded subject as sent.
// Message 1 can therefore be chosen only if its subject is decoded before the search.
TEST_F(SweepTest, SubjectsAreDecodedBeforeScreening)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 4 0");
    Header(server, 1, "=?ISO-2022-JP?B?GyRCJCIbKEI=?=");           // the hiragana "a", chosen by its pattern
    Header(server, 2, "=?iso-2022-jp?q?=1B$B0!=1B(B?=");            // Q form, then the JIS repair
    Header(server, 3, "price US$B");                                // plain ASCII that looks like JIS
    // Scripted line by line to get a Subject field with nothing after the colon; it is listed as a
    // single blank.
    server.Expect("TOP 4 0").Send("+OK").Send("From: a@b.example").Send("Subject:").Send("").Send(".");
    server.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "\x82\xA0\n");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    // The one-character pattern is told, and read as written.
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{Sjis("subject_list.txt の 1 行目「あ」は 1 文字だけなので、その文字を含むメールすべてに当たります"),
                 "Server:A", Listed("\x82\xA0"), Listed("\x88\x9F"), Listed("price US"), Listed(" ")}));
    EXPECT_EQ(Lines(Form1->Memo3), (V{SubjectLine(1, "Server:A", "\x82\xA0", "\x82\xA0")}));
}

// With [screening] normalize the lists and the texts are folded before they
// are searched: width, ASCII case and blanks no longer keep a string from
// matching, for the allow list as well. Without it, bytes must match as they are.
TEST_F(SweepTest, NormalizeFoldsListsAndTexts)
{
    const std::string amazon = Sjis("ＡＭＡＺＯＮ会員様"), ad = Sjis("未承諾 広告");
    // The same four messages and lists give opposite choices. Folded, message 1 matches in spite
    // of its full-width capitals and message 2 in spite of its blank, while the allow list keeps
    // message 3. Unfolded, "amazon" is found only in message 3, and the full-width allow entry
    // cannot hold it back.
    for (const bool normalize : {true, false}) {
        SCOPED_TRACE(normalize);
        ScriptedPop3Server server;
        server.Login("alice", "secret").Expect("STAT").Send("+OK 4 0");
        Header(server, 1, amazon);
        Header(server, 2, ad);
        Header(server, 3, "amazon news", "Friend@x.example");
        Header(server, 4, "hello");
        if (normalize)
            server.Expect("DELE 1").Send("+OK").Expect("DELE 2").Send("+OK");
        else
            server.Expect("DELE 3").Send("+OK");
        server.Expect("QUIT").Send("+OK");
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "amazon\n" + Sjis("未承諾広告") + "\n");
        WriteFile("allow_list.txt", Sjis("ＦＲＩＥＮＤ＠ｘ．ｅｘａｍｐｌｅ") + "\n");
        // The log is appended to from run to run, so the second pass would otherwise find the
        // first one's lines in it.
        std::remove("del_pop_log.txt");
        // Without the settings file the folding is off, which is what the second pass relies on.
        if (normalize)
            WriteFile("sarakiyo.toml", "[screening]\nnormalize = true\n");
        else
            std::remove("sarakiyo.toml");
        Run();
        ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());

        // Folding serves the search alone: the report shows subject and pattern as they were
        // written. Memo3 starts empty in each run, so the second pass must not show the lines of
        // the first.
        const V chosen = normalize ? V{SubjectLine(1, "Server:A", amazon, "amazon"),
                                       SubjectLine(2, "Server:A", ad, Sjis("未承諾広告"))}
                                   : V{SubjectLine(3, "Server:A", "amazon news", "amazon", "Friend@x.example")};
        EXPECT_EQ(Lines(Form1->Memo3), chosen);
        // Unfolded, a full-width entry can be no address, and is told so.
        V listed;
        if (!normalize)
            listed.push_back(Sjis("allow_list.txt の 1 行目「ＦＲＩＥＮＤ＠ｘ．ｅｘａｍｐｌｅ」はアドレスの形でないため、"
                                  "どのメールも残しません (アドレスか @ドメイン を空白なしで書いてください)"));
        listed.insert(listed.end(), {"Server:A", Listed(amazon), Listed(ad), Listed("amazon news", "Friend@x.example")});
        // The note about the allow list comes right after the line of the message it keeps and
        // before the next message, so it has to be added between the two.
        if (normalize)
            listed.push_back("No.  3" + Sjis(" 許可リストにより残します [allow string='ＦＲＩＥＮＤ＠ｘ．ｅｘａｍｐｌｅ']"));
        listed.push_back(Listed("hello"));
        EXPECT_EQ(Lines(Form1->Memo1), listed);
        std::string log;
        for (const std::string& line : chosen)
            log += line + "\r\r\n";
        EXPECT_EQ(ReadFile("del_pop_log.txt"), log + Stamp() + "\r\n");
    }
}

}  // namespace
