// The window as sarakiyo.toml's [window] and [rules] start it: the interval,
// the check boxes, and a first check with no click.
#include <sys/stat.h>

#include "forms/application.h"
#include "main_window/window_texts.h"
#include "sweep_fixture.h"

namespace {

class StartSettingsTest : public SweepTest {};

TEST_F(StartSettingsTest, StartCheckingLogsInWithNoClick)
{
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml",
              "[window]\nstart_checking = true\ninterval_minutes = 5\n"
              "[rules]\nno_subject = false\nenglish = true\nenglish_multipart = false\n");

    Form1->StartAsConfigured();
    EXPECT_EQ(server.Connections(), 0);  // not before the window is up
    EXPECT_EQ(Form1->ComboBox1->Text(), "5");
    EXPECT_EQ(Form1->Timer1->Interval(), 5u * 60000u);
    EXPECT_FALSE(Form1->CheckBox_NoSubject->Checked());
    EXPECT_TRUE(Form1->CheckBoxJP->Checked());
    EXPECT_TRUE(Form1->CheckBoxFrom->Checked());
    EXPECT_FALSE(Form1->CheckBoxMulti->Checked());

    Application->ProcessMessages();

    ASSERT_TRUE(Finish(server));
    EXPECT_EQ(server.Transcript(), "USER alice\r\nPASS secret\r\nSTAT\r\nQUIT\r\n");
    EXPECT_TRUE(Form1->Checking);
    EXPECT_EQ(Form1->Button1->Caption(), kStopCheckCaption);
    EXPECT_EQ(Form1->EnglishRuleFlags, kEnglishDelete + kEnglishOutsideJp);
    EXPECT_EQ(Form1->Timer1->Interval(), 5u * 60000u);  // the period after the first run
}

// Nothing configured, or a file not understood: the window starts as it
// always has, and says what it could not use.
TEST_F(StartSettingsTest, WithoutUsableSettingsTheWindowStartsAsAlways)
{
    struct Case {
        const char* toml;
        const char* memo1Part;  // nullptr: Memo1 stays empty
    };
    const Case cases[] = {
        {nullptr, nullptr},
        {"[window]\nstart_checking = true\ninterval_minutes = 11\n", "interval_minutes"},
        {"[window]\nstart_checking = \"yes\"\n", "start_checking"},
        {"[window]\nstart = true\n", "start_checking, interval_minutes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml ? c.toml : "no sarakiyo.toml");
        std::remove("sarakiyo.toml");
        if (c.toml)
            WriteFile("sarakiyo.toml", c.toml);
        Form1->Memo1->Lines.Clear();
        Form1->StartAsConfigured();
        Application->ProcessMessages();
        EXPECT_FALSE(Form1->Checking);
        EXPECT_TRUE(pauses.empty());  // no run
        EXPECT_EQ(Form1->ComboBox1->Text(), "10");
        EXPECT_TRUE(Form1->CheckBox_NoSubject->Checked());
        EXPECT_FALSE(Form1->CheckBoxJP->Checked());
        if (!c.memo1Part) {
            EXPECT_EQ(Form1->Memo1->Lines.Count(), 0);
        } else {
            ASSERT_EQ(Form1->Memo1->Lines.Count(), 1);
            EXPECT_NE(Form1->Memo1->Lines[0].find(c.memo1Part), std::string::npos) << Form1->Memo1->Lines[0];
        }
    }
}

}  // namespace

namespace {

// The account list holds passwords: a run over one others may read says so
// in Memo1, before anything else it shows.
TEST_F(StartSettingsTest, AccountListOthersMayReadIsSaidInMemo1)
{
    Lists("", "virus\n");
    chmod("pop3_list.txt", 0644);
    Run();
    ASSERT_GE(Form1->Memo1->Lines.Count(), 1);
    EXPECT_NE(Form1->Memo1->Lines[0].find(Sjis("pop3_list.txt はほかのユーザーも読めます")), std::string::npos);
    EXPECT_NE(Form1->Memo1->Lines[0].find("chmod 600 '"), std::string::npos);
    chmod("pop3_list.txt", 0600);
    Run();
    EXPECT_EQ(Form1->Memo1->Lines.Count(), 0);
}

}  // namespace
