// A login's password from [[server]] password_command (and from a keyring
// that is not there): what the server is sent, and that the secret shows
// nowhere else. No Qt, no display.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mail/antifreeze.h"
#include "mail/message.h"
#include "mail/pop3.h"
#include "platform/datetime.h"
#include "platform/sjis.h"
#include "platform/sleep.h"
#include "support/scripted_pop3_server.h"
#include "support/sweep_files.h"
#include "sweep/account_oauth.h"
#include "sweep/check_run.h"
#include "sweep/run_tools.h"
#include "sweep/stage.h"
#include "support/temp_folder.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;
constexpr auto Account = testsupport::AccountRecordText;
using V = std::vector<std::string>;

// Every line the panes would get, and the failure lines apart.
class LinesReport : public SweepReport {
public:
    V lines, failures;

    void RunCleared(bool) override {}
    void RunStopped(const std::string& line) override { lines.push_back(line); }
    void DryRunKnown(bool) override {}
    void AccountChanged(const std::string& name) override { lines.push_back(name); }
    void Progress(const std::string& line) override { lines.push_back(line); }
    void Examined(const ExaminedMessage& m) override { lines.push_back(m.sender + m.subject + m.match); }
    void Reported(const std::string& line) override { lines.push_back(line); }
    void ReportTakenBack(int) override {}
    void Outcome(const std::string& line) override { lines.push_back(line); }
    void Failure(const std::string& line) override
    {
        lines.push_back(line);
        failures.push_back(line);
    }
    void ReceivedCounted(std::int32_t, const std::string& panel) override { lines.push_back(panel); }
    void DeletionsCounted(std::int32_t, const std::string& panel) override { lines.push_back(panel); }
};

struct Hooks : SweepHooks {
    void PauseAfterAccount() override {}
    bool DeleteWithoutSubject() override { return true; }
};

const std::string kSecret = "Cmd-S3cret!";

class AccountPasswordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        oldSleep_ = SetSleepImpl([](unsigned) {});
        pop3_.ReadTimeout = 5000;
        message_.NoDecode = true;
        run_ = std::make_unique<CheckRun>(tools_, report_, &hooks_);
        WriteFile("subject_list.txt", "virus\n");
        WriteFile("from_list.txt", "");
    }
    void TearDown() override
    {
        run_.reset();
        pop3_.Disconnect();
        SetSleepImpl(oldSleep_);
        if (chdir(old_) != 0)
            ADD_FAILURE() << "cannot return to " << old_;
        free(old_);
    }
    // A table for the account on 127.0.0.1 with the given keys.
    static void Settings(const std::string& keys, const std::string& more = "")
    {
        WriteFile("sarakiyo.toml", more + "[[server]]\nhost = \"127.0.0.1\"\n" + keys);
    }
    // The bytes of every file the run may have written in the working folder.
    std::string EveryFile() const
    {
        std::string all;
        DIR* d = opendir(".");
        for (dirent* e; d && (e = readdir(d));)
            if (e->d_type == DT_REG && std::string(e->d_name) != "sarakiyo.toml")
                all += ReadFile(e->d_name);
        if (d)
            closedir(d);
        return all;
    }
    void ExpectSecretNowhere(const std::string& secret) const
    {
        for (const std::string& line : report_.lines)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(EveryFile().find(secret), std::string::npos);
    }

    RunTools tools_;
    TIdPOP3& pop3_ = tools_.Client();
    TIdMessage& message_ = tools_.Message();
    LinesReport report_;
    Hooks hooks_;
    std::unique_ptr<CheckRun> run_;
    testsupport::TempFolder temp_{"sarakiyo_password"};
    const std::string dir_ = temp_.Path();
    char* old_ = nullptr;
    SleepImpl oldSleep_;
};

// The first line of the command's output is the login's password; the list
// file's field goes nowhere. The secret stays out of the panes, the log and
// the header cache, also where a server echoes it.
TEST_F(AccountPasswordTest, CommandOutputIsThePasswordAndShowsNowhere)
{
    testsupport::ScriptedPop3Server server;
    server.Login("alice", kSecret).Expect("STAT").Send("+OK 1 100");
    server.Expect("UIDL").Send("+OK").Send("1 uid-1").Send(".");
    testsupport::ScriptHeader(server, 1, "virus", "a@b.example");
    server.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();
    testsupport::ScriptedPop3Server echoing;
    echoing.Send("+OK ready").Expect("USER bob").Send("+OK").Expect("PASS " + kSecret).Send("-ERR wrong: " + kSecret);
    echoing.Expect("QUIT");
    echoing.Start();
    WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "field-pw") +
                                   Account("B", echoing.Port(), "bob", "field-pw"));
    // Its error output and any later line are not the password.
    Settings("password_command = \"echo oops >&2; printf '%s\\\\r\\\\nsecond line\\\\n' '" + kSecret + "'\"\n",
             "[sweep]\nheader_cache = true\n");

    const RunResult result = run_->CheckAllAccounts({});

    ASSERT_TRUE(server.Finish());
    ASSERT_TRUE(echoing.Finish());
    EXPECT_EQ(server.Transcript(), "USER alice\r\nPASS " + kSecret + "\r\nSTAT\r\nUIDL\r\nTOP 1 0\r\nDELE 1\r\nQUIT\r\n");
    ASSERT_EQ(result.accounts.size(), 2u);
    EXPECT_TRUE(result.accounts[0].swept);
    EXPECT_EQ(result.accounts[0].deleted, std::vector<int>{1});
    ASSERT_EQ(report_.failures.size(), 1u);
    EXPECT_EQ(SjisToUtf8(report_.failures[0]), "ログインで中断しました: サーバーが -ERR を返しました: wrong: ***");
    ASSERT_NE(ReadFile("del_pop_log.txt").find("virus"), std::string::npos);
    ExpectSecretNowhere("S3cret");
}

// Every way the command can fail ends that account before any connection,
// with a line that says how and holds nothing it printed.
TEST_F(AccountPasswordTest, CommandFailuresEndTheAccountBeforeAnyConnection)
{
    struct Case {
        std::string command;
        const char* line;  // after "ログインの前に中断しました (サーバーには接続していません): " (UTF-8)
    };
    const Case cases[] = {
        {"echo " + kSecret + "; exit 3", "password_command が終了コード 3 で終わりました"},
        {"echo " + kSecret + "; kill -9 $$", "password_command がシグナル 9 で終わりました"},
        {"true", "password_command が何も出力しませんでした"},
        {"printf '\\\\n" + kSecret + "\\\\n'", "password_command の出力の 1 行目が空です"},
        {"printf '\\\\r\\\\n'", "password_command の出力の 1 行目が空です"},
        {"printf 'Cmd\\\\000S3cret\\\\n'", "password_command の出力の 1 行目に使えない文字 (NUL か CR) があります"},
        {"printf 'Cmd\\\\rS3cret\\\\n'", "password_command の出力の 1 行目に使えない文字 (NUL か CR) があります"},
        {"head -c 5000 /dev/zero | tr '\\\\0' x", "password_command の出力の 1 行目が長すぎます (4096 バイトまで)"},
        {"echo " + kSecret + "; exec sleep 30", "password_command が 1 秒たっても終わらないため止めました"},
        // The first line of its error output says why; never what it printed as the password.
        {"no-such-command-here", "password_command のコマンドが見つかりません (終了コード 127): "
                                 "/bin/sh: 1: no-such-command-here: not found"},
        {"echo " + kSecret + "; echo \\\"vault: $(echo " + kSecret + ") is stale\\\" >&2; echo more >&2; exit 2",
         "password_command が終了コード 2 で終わりました: vault: *********** is stale"},
        {"printf 'locked\\\\t\\\\033[1m\\\\n' >&2", "password_command が何も出力しませんでした: locked [1m"},
    };
    testsupport::ScriptedPop3Server server;
    server.Start();
    WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "field-pw"));
    run_->SetPasswordCommandTimeout(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Settings("password_command = \"" + c.command + "\"\n");
        report_ = LinesReport();
        const RunResult result = run_->CheckAllAccounts({});
        ASSERT_EQ(result.accounts.size(), 1u);
        EXPECT_FALSE(result.accounts[0].swept);
        ASSERT_EQ(report_.failures.size(), 1u);
        EXPECT_EQ(SjisToUtf8(report_.failures[0]),
                  std::string("ログインの前に中断しました (サーバーには接続していません): ") + c.line);
        EXPECT_EQ(result.accounts[0].failure, report_.failures[0]);
        ExpectSecretNowhere("S3cret");
    }
    EXPECT_EQ(server.Connections(), 0);
}

// A timeout ends what the command started, not only the shell.
TEST_F(AccountPasswordTest, TimeoutKillsTheCommandsProcessGroup)
{
    testsupport::ScriptedPop3Server server;
    server.Start();
    WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "field-pw"));
    Settings("password_command = \"sleep 30 & echo $! > bg.pid; wait\"\n");
    run_->SetPasswordCommandTimeout(500);

    const RunResult result = run_->CheckAllAccounts({});

    ASSERT_EQ(result.accounts.size(), 1u);
    EXPECT_FALSE(result.accounts[0].swept);
    const int pid = std::atoi(ReadFile("bg.pid").c_str());
    ASSERT_GT(pid, 0);
    // Killed; at most a zombie until whoever adopted it reaps it.
    std::string state;
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), {});
        state = all.empty() ? "gone" : all.substr(all.rfind(')') + 2, 1);
        if (state == "gone" || state == "Z")
            break;
        usleep(10000);
    }
    EXPECT_TRUE(state == "gone" || state == "Z") << state;
    EXPECT_EQ(server.Connections(), 0);
}

// A window close (or a stop signal) while the command runs: the run is
// abandoned through the anti-freeze hook and the command does not outlive it.
TEST_F(AccountPasswordTest, AbandonWhileTheCommandRunsEndsIt)
{
    testsupport::ScriptedPop3Server server;
    server.Start();
    WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "field-pw"));
    Settings("password_command = \"echo $$ > sh.pid; sleep 30\"\n");
    TIdAntiFreeze antiFreeze;
    int turns = 0;
    antiFreeze.Process = [&] {
        if (++turns > 20 && !ReadFile("sh.pid").empty())
            throw RunAbandoned();
    };

    EXPECT_THROW(run_->CheckAllAccounts({}), RunAbandoned);

    const int pid = std::atoi(ReadFile("sh.pid").c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), -1);  // reaped: no such process
    EXPECT_EQ(server.Connections(), 0);
}

// With the keyring named and no session bus to reach it, the account ends
// with its line; the list file's field is never the fallback.
TEST_F(AccountPasswordTest, KeyringOutOfReachEndsTheAccount)
{
    testsupport::ScriptedPop3Server server;
    server.Start();
    WriteFile("pop3_list.txt", Account("A", server.Port(), "alice", "field-pw"));
    Settings("password = \"keyring\"\n");
    const char* oldBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = oldBus ? oldBus : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1);

    const RunResult result = run_->CheckAllAccounts({});

    if (oldBus)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_EQ(report_.failures.size(), 1u);
    EXPECT_EQ(SjisToUtf8(report_.failures[0])
                  .rfind("ログインの前に中断しました (サーバーには接続していません): キーリング (Secret Service) を使えません: ", 0),
              0u)
        << SjisToUtf8(report_.failures[0]);
    ASSERT_EQ(result.accounts.size(), 1u);
    EXPECT_FALSE(result.accounts[0].swept);
    EXPECT_EQ(server.Connections(), 0);
}

}  // namespace

namespace {

// --authorize asks for what the account's protocol needs: Microsoft grants
// POP and IMAP separately, Google's one scope covers both.
TEST(OAuthClient, ScopeFollowsTheProtocol)
{
    struct Case {
        const char* provider;
        MailProtocol protocol;
        const char* scope;
    };
    const Case cases[] = {
        {"microsoft", MailProtocol::Pop3, "https://outlook.office.com/POP.AccessAsUser.All offline_access"},
        {"microsoft", MailProtocol::Imap, "https://outlook.office.com/IMAP.AccessAsUser.All offline_access"},
        {"google", MailProtocol::Pop3, "https://mail.google.com/"},
        {"google", MailProtocol::Imap, "https://mail.google.com/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        ServerSettings server;
        server.auth = AuthSetting::Xoauth2;
        server.oauth.provider = c.provider;
        server.oauth.clientId = "id";
        server.protocol = c.protocol;
        const auto client = OAuthClientFor(&server);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->endpoints.scope, c.scope);
    }
}

}  // namespace
