// Dry run, allow list and kept copies against the scripted server.
#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;
using V = std::vector<std::string>;

std::string SubjectLine(int n, const std::string& server, const std::string& subject,
                        const std::string& pattern = "virus", const std::string& from = "a@b.example")
{
    char no[16];
    std::snprintf(no, sizeof no, "No.%3d", n);
    return no + Sjis(" Subjectがマッチしました ") + server + " from:" + from + Sjis(" Subject:【") + subject +
           Sjis("】") + "[match string='" + pattern + "']";
}

std::string Listed(const std::string& subject, const std::string& from = "a@b.example")
{
    return from + Sjis("【") + subject + Sjis("】");
}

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
        EXPECT_EQ(captionsAtPause, V{Sjis("Sarakiyo [試行]A")});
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
    server.Expect("DELE 3").Send("+OK").Expect("DELE 4").Send("+OK").Expect("QUIT");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n", "x.example\n");
    WriteFile("allow_list.txt", "nobody@\r\n\r\nfriend@\r\n");
    Form1->CheckBox_NoSubject->SetChecked(true);
    Run();
    ASSERT_TRUE(server.Finish()) << ::testing::PrintToString(server.Failures());

    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\n"
                                    "TOP 4 0\r\nDELE 3\r\nDELE 4\r\nQUIT\r\n");
    const std::string kept = Sjis(" 許可リストにより残します [allow string='friend@']");
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{"Server:A", Listed("virus", "Friend <friend@x.example>"), "No.  1" + kept,
                 Listed("", "friend@x.example"), "No.  2" + kept, Listed("hello", "spam@x.example"),
                 Listed("virus")}));
    ASSERT_EQ(Form1->Memo3->Lines.Count(), 2);
    EXPECT_EQ(Form1->Memo3->Lines[0].substr(0, 6), "No.  3");
    EXPECT_EQ(Form1->Memo3->Lines[1], SubjectLine(4, "Server:A", "virus"));
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(2));
}

}  // namespace
