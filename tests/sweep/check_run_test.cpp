// The check run with no window at all: no Qt in this test program. A
// recording report stands where the window's panes or --check's output are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mail/imap.h"
#include "mail/message.h"
#include "mail/pop3.h"
#include "platform/datetime.h"
#include "platform/sjis.h"
#include "platform/sleep.h"
#include "support/imap_script.h"
#include "support/scripted_pop3_server.h"
#include "support/sweep_files.h"
#include "sweep/check_run.h"
#include "sweep/deletion_log.h"
#include "support/temp_folder.h"
#include "sweep/run_tools.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;
constexpr auto Account = testsupport::AccountRecordText;
constexpr auto Header = testsupport::ScriptHeader;
using V = std::vector<std::string>;

constexpr std::time_t kNow = 1797494400;  // a fixed moment, so that stamps are known

// Every call, in order, as one line each.
class RecordingReport : public SweepReport {
public:
    // Shared by the report and the hooks, so a pause takes its place among the report's lines.
    // What goes into examined and ended leaves no line here.
    V calls;
    std::vector<ExaminedMessage> examined;
    std::vector<AccountResult> ended;
    // What the hooks answer when asked about messages without a subject; a test changes it before
    // the run starts.
    bool noSubject = true;
    int noSubjectAsked = 0;

    void RunCleared(bool run) override { calls.push_back(run ? "cleared run" : "cleared memo1"); }
    void RunStopped(const std::string& line) override { calls.push_back("stopped " + line); }
    void DryRunKnown(bool dry) override { calls.push_back(dry ? "dry" : "not dry"); }
    void AccountChanged(const std::string& name) override { calls.push_back("account " + name); }
    void ServerNamed(const std::string& name) override { calls.push_back("named " + name); }
    void Progress(const std::string& line) override { calls.push_back("memo1 " + line); }
    void Examined(const ExaminedMessage& m) override { examined.push_back(m); }
    void Reported(const std::string& line) override { calls.push_back("report " + line); }
    void ReportTakenBack(int count) override { calls.push_back("taken back " + std::to_string(count)); }
    void Outcome(const std::string& line) override { calls.push_back("memo2 " + line); }
    void Warning(const std::string& line) override { calls.push_back("warning " + line); }
    void Failure(const std::string& line) override { calls.push_back("failure " + line); }
    // The unnamed second argument is dropped, so tests compare the total alone.
    void ReceivedCounted(std::int32_t total, const std::string&) override
    {
        calls.push_back("received " + std::to_string(total));
    }
    void DeletionsCounted(std::int32_t total, const std::string&) override
    {
        calls.push_back("deleted " + std::to_string(total));
    }
    // Kept whole and apart from calls, so the call list does not show at which point an account
    // ended.
    void AccountEnded(const AccountResult& a) override { ended.push_back(a); }
};

// The hooks, recorded with the report's calls.
class RecordingHooks : public SweepHooks {
public:
    // Holds a reference, so the report must outlive the hooks; the fixture declares report_ ahead
    // of hooks_ for that.
    explicit RecordingHooks(RecordingReport& report) : report_(report) {}
    void PauseAfterAccount() override { report_.calls.push_back("pause"); }
    // Counts each question as well as answering it, so a test can tell how often the run asked.
    bool DeleteWithoutSubject() override
    {
        ++report_.noSubjectAsked;
        return report_.noSubject;
    }

private:
    RecordingReport& report_;
};

// Gives each test its own working folder, a fixed clock and a sleep that returns at once. Tests
// write their list files by bare name into that folder, and the run finds them there. SetUp
// changes process-wide state (current folder, clock, sleep), so TearDown must put all three back
// or the next test inherits them.
class CheckRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With a null buffer getcwd allocates the string itself; TearDown hands it to free.
        old_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        // The setter returns the function it replaces, which is kept for TearDown. The lambda
        // needs no capture because kNow is a namespace-scope constant.
        oldClock_ = SetClockImpl([] { return kNow; });
        // Pauses cost no time here; that they were requested is seen through the hooks instead.
        oldSleep_ = SetSleepImpl([](unsigned) {});
        pop3_.ReadTimeout = 5000;
        message_.NoDecode = true;
        run_ = std::make_unique<CheckRun>(tools_, report_, &hooks_);
    }
    void TearDown() override
    {
        // The run goes first, while the tools, report and hooks it was built over still exist.
        run_.reset();
        pop3_.Disconnect();
        SetClockImpl(oldClock_);
        SetSleepImpl(oldSleep_);
        // Done before the members are destroyed, temp_ among them, so the process no longer stands
        // in the temporary folder by then.
        if (chdir(old_) != 0)
            ADD_FAILURE() << "cannot return to " << old_;
        free(old_);
    }

    // Declaration order matters from here on: pop3_ and message_ are references into tools_,
    // hooks_ binds to report_, and dir_ reads its path from temp_. Moving one above what it
    // depends on would use an object not yet constructed.
    RunTools tools_;
    TIdPOP3& pop3_ = tools_.Client();
    TIdMessage& message_ = tools_.Message();
    RecordingReport report_;
    RecordingHooks hooks_{report_};
    std::unique_ptr<CheckRun> run_;
    testsupport::TempFolder temp_{"sarakiyo_checkrun"};
    const std::string dir_ = temp_.Path();
    char* old_ = nullptr;
    ClockImpl oldClock_;
    SleepImpl oldSleep_;
};

// Converted to Shift_JIS bytes, since the report lines and the log are compared in that encoding.
const std::string kSubjectMatch = Sjis("Subjectがマッチしました");
const std::string kNoSubject = Sjis("無題のSubjectです");

// A refused login ends the first account with its failure line; the second
// is swept to its end: both results, every call in order, the log's bytes.
TEST_F(CheckRunTest, RunReportsEveryStepAndLogsWhatTheServerConfirmed)
{
    testsupport::ScriptedPop3Server refusing;
    // The script wants a QUIT even after the refused password, so the client has to take its leave
    // and not just drop the connection.
    refusing.Send("+OK ready").Expect("USER carol").Send("+OK").Expect("PASS nope").Send("-ERR no").Expect("QUIT");
    refusing.Start();
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 3 300");
    Header(server, 1, "virus here", "a@b.example");
    Header(server, 2, "", "c@d.example");
    Header(server, 3, "lunch", "friend@example.jp");
    // The order is part of the test: all three headers are read before the first DELE, and QUIT
    // comes after the last. Message 3 matches no rule, so no DELE 3 is scripted.
    server.Expect("DELE 1").Send("+OK").Expect("DELE 2").Send("+OK").Expect("QUIT").Send("+OK bye");
    server.Start();
    // Accounts are swept in the order of the list, so the refused one comes first and shows that
    // its failure does not keep the next from running. The ports are read after both servers have
    // started.
    WriteFile("pop3_list.txt", Account("R", refusing.Port(), "carol", "nope") + Account("A", server.Port(), "alice", "secret"));
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");

    RunOptions options;
    const RunResult result = run_->CheckAllAccounts(options);

    ASSERT_TRUE(refusing.Finish());
    ASSERT_TRUE(server.Finish());
    // Only a match from a list carries the "[match string=...]" tail; the line for a missing
    // subject ends at the empty brackets.
    const std::string chosen1 = "No.  1 " + kSubjectMatch + " Server:A from:a@b.example Subject:" + Sjis("【virus here】") +
                                "[match string='virus']";
    const std::string chosen2 = "No.  2 " + kNoSubject + " Server:A from:c@d.example Subject:" + Sjis("【】");
    const std::string stamp = StampLine(DateTimeText(kNow));
    // The refused account has a failure line but no count, report or stamp, yet is still followed
    // by a pause. In the second, a memo1 line appears for each message, a report line only for the
    // two chosen. The closing "account " is the name being cleared after the last account.
    EXPECT_EQ(report_.calls,
              (V{"cleared run", "not dry", "account R", "named Server:R", "memo1 Server:R",
                 "failure " + Sjis("ログインで中断しました: サーバーが -ERR を返しました: no"), "pause", "account A",
                 "named Server:A", "memo1 Server:A", "received 3", "memo1 a@b.example" + Sjis("【virus here】"),
                 "report " + chosen1, "memo1 c@d.example" + Sjis("【】"), "report " + chosen2,
                 "memo1 friend@example.jp" + Sjis("【lunch】"), "deleted 2", "memo2 " + stamp, "pause", "account "}));
    // Matches the three headers served, including those that do have a subject; the refused
    // account adds nothing.
    EXPECT_EQ(report_.noSubjectAsked, 3);
    EXPECT_FALSE(result.stoppedBeforeServers);
    EXPECT_EQ(result.reportLines, (V{chosen1, chosen2}));
    // The line endings differ on purpose of the check: report lines end in CR CR LF, the stamp in
    // CR LF. The refused account leaves no trace in the log.
    EXPECT_EQ(ReadFile("del_pop_log.txt"), chosen1 + "\r\r\n" + chosen2 + "\r\r\n" + stamp + "\r\n");

    ASSERT_EQ(result.accounts.size(), 2u);
    EXPECT_FALSE(result.accounts[0].swept);
    EXPECT_EQ(result.accounts[0].received, 0);
    EXPECT_NE(result.accounts[0].failure.find("-ERR"), std::string::npos);
    const AccountResult& a = result.accounts[1];
    EXPECT_TRUE(a.swept);
    EXPECT_EQ(a.label, "A");
    EXPECT_EQ(a.user, "alice");
    EXPECT_EQ(a.received, 3);
    EXPECT_EQ(a.chosen, 2);
    // These are message numbers, not a count, in the order the server accepted them.
    EXPECT_EQ(a.deleted, (std::vector<int>{1, 2}));
    // An account that failed at login is ended through the same call as one that was swept.
    EXPECT_EQ(report_.ended.size(), 2u);

    ASSERT_EQ(report_.examined.size(), 3u);
    EXPECT_TRUE(report_.examined[0].chosen);
    EXPECT_EQ(report_.examined[0].rule, ScreenRule::Subject);
    EXPECT_EQ(report_.examined[0].match, "virus");
    EXPECT_EQ(report_.examined[1].rule, ScreenRule::NoSubject);
    EXPECT_EQ(report_.examined[1].match, "");
    EXPECT_FALSE(report_.examined[2].chosen);
    // The rule is optional and stays empty for a message that was not chosen; message 2 above has
    // a rule but an empty match, as no list entry chose it.
    EXPECT_FALSE(report_.examined[2].rule.has_value());
    EXPECT_EQ(report_.examined[2].subject, "lunch");
}

// The rules come from sarakiyo.toml when the options say so, the no-subject
// box from the report; a refused DELE is reported, and only the accepted
// number counts as deleted.
TEST_F(CheckRunTest, RulesFromSettingsAndARefusedDeletion)
{
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 3 300");
    Header(server, 1, "Hello friend", "x@example.com");  // English, outside .jp
    Header(server, 2, "", "c@d.example");                 // no subject: the box is off
    Header(server, 3, "Hello again", "y@example.com");
    // The refusal of DELE 1 must not end the sweep: the script goes on to DELE 3 and a normal
    // QUIT.
    server.Expect("DELE 1").Send("-ERR locked").Expect("DELE 3").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();
    WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "secret"));
    // Both lists are empty, so a message can be chosen here only by the English rule or the
    // missing-subject one, and the latter is switched off below.
    WriteFile("subject_list.txt", "");
    WriteFile("from_list.txt", "");
    WriteFile("sarakiyo.toml", "[rules]\nenglish = true\nenglish_multipart = false\n");
    report_.noSubject = false;

    RunOptions options;
    options.rulesFromSettings = true;
    const RunResult result = run_->CheckAllAccounts(options);

    ASSERT_TRUE(server.Finish());
    ASSERT_EQ(result.accounts.size(), 1u);
    // A refused deletion does not make the sweep a failure. Messages 1 and 3 were chosen, giving
    // 2, but only 3 was accepted.
    EXPECT_TRUE(result.accounts[0].swept);
    EXPECT_EQ(result.accounts[0].chosen, 2);
    EXPECT_EQ(result.accounts[0].deleted, (std::vector<int>{3}));
    ASSERT_EQ(report_.examined.size(), 3u);
    EXPECT_EQ(report_.examined[0].rule, ScreenRule::English);
    EXPECT_FALSE(report_.examined[1].chosen);
    // One line for each of the two chosen messages, then the refusal, which therefore sits at
    // index 2.
    ASSERT_EQ(result.reportLines.size(), 3u);
    EXPECT_EQ(result.reportLines[2], Sjis("No.  1 削除出来ません"));
}

// english_attachment = "mixed": an English newsletter sent as
// multipart/alternative has no attachment and stays; multipart/mixed goes.
// A subject left encoded is never English. Suspect list lines come as warnings.
TEST_F(CheckRunTest, EnglishAttachmentMixedFromTheSettings)
{
    // Scripts one header reply with a Content-Type of the test's choice. "TOP n 0" asks for no
    // body lines; the empty line closes the header and the lone dot ends the reply.
    const auto typed = [](testsupport::ScriptedPop3Server& s, int n, const std::string& subject,
                          const std::string& type) {
        s.Expect("TOP " + std::to_string(n) + " 0").Send("+OK").Send("From: news@example.com");
        s.Send("Subject: " + subject).Send("Content-Type: " + type).Send("").Send(".");
    };
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 3 300");
    typed(server, 1, "Weekly news", "multipart/alternative; boundary=\"b\"");
    typed(server, 2, "Your document", "multipart/mixed; boundary=\"b\"");
    // As sent, this subject is pure ASCII, so a check of its characters alone could take it for
    // English. Being multipart/mixed, it would then be deleted like message 2.
    typed(server, 3, "=?UTF-8?B?5YaZ55yf44Gn44GZ?=", "multipart/mixed; boundary=\"b\"");  // 写真です
    server.Expect("DELE 2").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();
    WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "secret"));
    // The "#" is a search string here, not the start of a comment. No subject in the script
    // contains it, so it yields the warning but chooses nothing.
    WriteFile("subject_list.txt", "#\n");
    WriteFile("from_list.txt", "");
    WriteFile("sarakiyo.toml", "[rules]\nenglish = true\nenglish_attachment = \"mixed\"\n");

    RunOptions options;
    options.rulesFromSettings = true;
    const RunResult result = run_->CheckAllAccounts(options);

    ASSERT_TRUE(server.Finish()) << ::testing::PrintToString(server.Failures());
    ASSERT_EQ(result.accounts.size(), 1u);
    EXPECT_EQ(result.accounts[0].deleted, (std::vector<int>{2}));
    V warnings;
    // Picks out the warnings by their 8-character prefix, cuts it off and converts the rest to
    // UTF-8, so the expected text can be written plainly.
    for (const std::string& call : report_.calls)
        if (call.rfind("warning ", 0) == 0)
            warnings.push_back(SjisToUtf8(call.substr(8)));
    EXPECT_EQ(warnings, (V{"subject_list.txt の 1 行目「#」は 1 文字だけなので、その文字を含むメールすべてに当たります"}));
}

// A sweep that ends before QUIT takes its report lines back: nothing of it
// reaches the log, and the result says where it ended.
TEST_F(CheckRunTest, SweepEndedEarlyTakesItsReportBack)
{
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 2 200");
    Header(server, 1, "virus", "a@b.example");
    // The connection drops in place of a reply to the second TOP, after message 1 has already been
    // chosen and reported.
    server.Expect("TOP 2 0").Close();
    server.Start();
    WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "secret"));
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");

    const RunResult result = run_->CheckAllAccounts({});

    // The sweep never got as far as QUIT, so the client's end is closed here before the server is
    // asked to finish.
    pop3_.Disconnect();
    ASSERT_TRUE(server.Finish());
    // Exactly one line had been reported, the one for message 1, so one is withdrawn.
    EXPECT_NE(std::find(report_.calls.begin(), report_.calls.end(), "taken back 1"), report_.calls.end());
    EXPECT_TRUE(result.reportLines.empty());
    ASSERT_EQ(result.accounts.size(), 1u);
    EXPECT_FALSE(result.accounts[0].swept);
    // The failure names the message whose header did not arrive, 2, and not the last one read.
    EXPECT_TRUE(result.accounts[0].failure.starts_with("2" + Sjis(" 通目のヘッダー (TOP)")));
    EXPECT_TRUE(result.accounts[0].deleted.empty());
    // Deletions wait until all headers are in, so even message 1, already chosen, was never asked
    // to be deleted.
    EXPECT_EQ(server.Transcript().find("DELE"), std::string::npos);
    // The log is not merely empty: it was never created.
    EXPECT_EQ(access("del_pop_log.txt", F_OK), -1);
}

// Over IMAP, the header fetches go ahead of their replies; a refusal of the
// second while the third is in flight ends the sweep with its line at the
// first message that fetch should have brought, exactly as a refused fetch
// that went alone: nothing is moved and no report line is kept.
TEST_F(CheckRunTest, ImapFetchRefusedWhileOthersAreInFlight)
{
    // The same scripted server speaks IMAP here, since the script alone decides what it says.
    testsupport::ScriptedPop3Server server;
    std::vector<std::uint32_t> uids;
    // 250 messages make two full fetches of 100 and a last one of 50, enough to have one answered,
    // one refused and one outstanding.
    for (std::uint32_t n = 1; n <= 250; ++n)
        uids.push_back(n);
    std::string headers;
    for (int n = 1; n <= 100; ++n) {
        // The number in braces must be the exact byte length of the header, as the client reads
        // that many bytes before the closing parenthesis. Both subjects have five letters, so each
        // header is 19 + 16 + 2 = 37 bytes.
        const std::string header = "From: a@b.example\r\nSubject: " + std::string(n == 3 ? "virus" : "hello") + "\r\n\r\n";
        headers += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(n) + " BODY[HEADER] {" +
                   std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
    }
    // All three commands are expected before anything is sent back. A client that waited for the
    // reply to A5 before sending A6 would get none. A7 is never answered.
    testsupport::ImapOpened(server, uids)
        .Expect("A5 UID FETCH 1:100 (UID BODY.PEEK[HEADER])")
        .Expect("A6 UID FETCH 101:200 (UID BODY.PEEK[HEADER])")
        .Expect("A7 UID FETCH 201:250 (UID BODY.PEEK[HEADER])")
        .SendRaw(headers + "A5 OK done\r\nA6 NO [SERVERBUG] Internal error\r\n");
    server.Start();
    WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "secret"));
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");
    // The account record looks the same as in the POP3 tests; the [[server]] entry with its port
    // is what switches it to IMAP.
    WriteFile("sarakiyo.toml", "[[server]]\nhost = \"127.0.0.1\"\nport = " + std::to_string(server.Port()) +
                                   "\nprotocol = \"imap\"\n");

    const RunResult result = run_->CheckAllAccounts({});

    ASSERT_EQ(result.accounts.size(), 1u);
    EXPECT_FALSE(result.accounts[0].swept);
    // The refused fetch covered 101:200, so the failure is put at message 101, with the server's
    // own words after it.
    EXPECT_EQ(result.accounts[0].failure,
              "101" + Sjis(" 通目のヘッダー (FETCH)で中断しました: サーバーが断りました: ") +
                  "NO [SERVERBUG] Internal error");
    // The first hundred were examined before the refusal took effect. Message 3 among them matches
    // "virus", so the empty reportLines below means its line was withdrawn.
    EXPECT_EQ(report_.examined.size(), 100u);
    EXPECT_TRUE(result.accounts[0].deleted.empty());
    EXPECT_TRUE(result.reportLines.empty());
    // TearDown disconnects only the POP3 client, so the IMAP one is closed here, ahead of the
    // server's finish.
    tools_.Imap().Disconnect();
    ASSERT_TRUE(server.Finish());
    const std::string sent = server.Transcript();
    // Over IMAP, messages are removed by moving them, so the absence of MOVE plays the part that
    // the absence of DELE plays for POP3.
    EXPECT_EQ(sent.find("MOVE"), std::string::npos) << sent;
    EXPECT_NE(sent.find("A7 UID FETCH 201:250 (UID BODY.PEEK[HEADER])\r\n"), std::string::npos) << sent;
}

// Settings that were not understood and a missing list stop the run before
// any server is contacted.
TEST_F(CheckRunTest, StopsBeforeAnyServer)
{
    // The server has no script but is running, so a connection would be possible and the zero
    // count at the end means something.
    testsupport::ScriptedPop3Server server;
    server.Start();
    WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "secret"));
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");
    struct Case {
        const char* toml;
        bool removeSenders;
    };
    // In the first case a string stands where a boolean belongs, which stops the run even though
    // the options do not ask for rules from the settings. The second has empty settings, leaving
    // the missing list as the only cause. It must stay last, because the removed from_list.txt is
    // not written again.
    for (const Case& c : {Case{"[rules]\nenglish = \"yes\"\n", false}, Case{"", true}}) {
        SCOPED_TRACE(c.toml);
        report_.calls.clear();
        WriteFile("sarakiyo.toml", c.toml);
        if (c.removeSenders)
            std::remove("from_list.txt");
        const RunResult result = run_->CheckAllAccounts({});
        EXPECT_TRUE(result.stoppedBeforeServers);
        EXPECT_TRUE(result.accounts.empty());
        ASSERT_GE(report_.calls.size(), 2u);
        // Index 0 is the clearing of the run, so the stop is the very next call; 8 is the length
        // of "stopped ".
        EXPECT_EQ(report_.calls[1].substr(0, 8), "stopped ");
    }
    EXPECT_EQ(server.Connections(), 0);
}

}  // namespace

namespace {

// pop3_list.txt holds passwords: a run says when others may read it, with
// the chmod that mends it, pasted as it is even from a folder named with a '.
TEST_F(CheckRunTest, AccountListOthersMayReadIsSaid)
{
    ASSERT_EQ(mkdir("it's", 0700), 0);
    ASSERT_EQ(chdir("it's"), 0);
    WriteFile("pop3_list.txt", "");
    WriteFile("subject_list.txt", "");
    WriteFile("from_list.txt", "");
    char* cwd = getcwd(nullptr, 0);
    const std::string path = std::string(cwd) + "/pop3_list.txt";
    free(cwd);
    std::string quoted = path;
    // Inside single quotes the shell has no escape, so the quote is closed, an escaped ' added and
    // the quote reopened: it's becomes it'\''s. The outer quotes are added where the command is
    // put together.
    quoted.replace(quoted.find("it's"), 4, "it'\\''s");
    const std::string warning = "warning " + path +
                                Sjis(" はほかのユーザーも読めます (パスワードが書いてあります)。"
                                     "本人だけが読めるようにするには: chmod 600 ") +
                                "'" + quoted + "'";
    // Bits for group or others count, each on its own: 0640 & 077 is 040 and 0604 & 077 is 004, so
    // both warn, while 0600 and 0400 give 0. The list is empty in this loop, and an empty list
    // still warns.
    for (const mode_t mode : {0644, 0640, 0604, 0600, 0400}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod("pop3_list.txt", mode), 0);
        report_.calls.clear();
        run_->CheckAllAccounts({});
        const bool said = std::find(report_.calls.begin(), report_.calls.end(), warning) != report_.calls.end();
        EXPECT_EQ(said, (mode & 077) != 0);
    }
    // Passwords kept elsewhere ("-" in every field) leave nothing to hide;
    // one account with its password in the file is enough to warn.
    const std::string account = "a\n127.0.0.1\n1\nu\n";
    // The string added after each account is its password line. The first list has "-" and an
    // empty password, and neither counts as a secret; in the second, one real password after a "-"
    // is enough. The mode is 0644 both times, so only the contents decide.
    for (const auto& [list, warned] : {std::pair{account + "-\n" + account + "\n", false},
                                       std::pair{account + "-\n" + account + "secret\n", true}}) {
        WriteFile("pop3_list.txt", list);
        ASSERT_EQ(chmod("pop3_list.txt", 0644), 0);
        report_.calls.clear();
        run_->CheckAllAccounts({});
        EXPECT_EQ(std::find(report_.calls.begin(), report_.calls.end(), warning) != report_.calls.end(), warned);
    }
    // What the line says to run does mend it.
    ASSERT_EQ(chmod("pop3_list.txt", 0644), 0);
    // Run through a real shell with the same quoted path the warning shows, so a quoting mistake
    // would make the command fail or miss the file.
    ASSERT_EQ(std::system(("chmod 600 '" + quoted + "'").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat("pop3_list.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(chdir(".."), 0);
}

}  // namespace
