// sarakiyo --check as a timer or cron runs it: the built program, with no
// display and no Qt platform plugin to be found, in a folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/free_port.h"
#include "support/imap_script.h"
#include "support/program_run.h"
#include "support/scripted_pop3_server.h"
#include "support/sweep_files.h"
#include "platform/sjis.h"
#include "support/temp_folder.h"

namespace {

using V = std::vector<std::string>;

using Outcome = testsupport::ProgramRun;

class CheckCommandTest : public ::testing::Test {
protected:

    void WriteFile(const std::string& name, const std::string& bytes) const
    {
        testsupport::WriteFile(dir_ + "/" + name, bytes);
    }
    std::string ReadFile(const std::string& name) const
    {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Account(const std::string& label, int port, const std::string& user, const std::string& pass)
    {
        return testsupport::AccountRecordText(label, port, user, pass);
    }
    void Lists(const std::string& accounts, const std::string& subjects)
    {
        WriteFile("pop3_list.txt", accounts);
        WriteFile("subject_list.txt", subjects);
        WriteFile("from_list.txt", "");
    }
    static void Header(testsupport::ScriptedPop3Server& s, int n, const std::string& subject)
    {
        testsupport::ScriptHeader(s, n, subject, "a@b.example");
    }

    // Runs the program with --check and args in the C locale, with no
    // display and a Qt platform that does not exist, and the header cache
    // in the test's folder; signal is sent the first time sendWhen answers true.
    Outcome Check(const V& args, std::function<bool()> sendWhen = {}, int signal = 0) const
    {
        V argv{SARAKIYO_PROGRAM, "--check"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunProgram({.argv = argv,
                                        .unset = {"DISPLAY", "WAYLAND_DISPLAY"},
                                        .set = {"QT_QPA_PLATFORM=no-such-platform", "LC_ALL=C",
                                                "XDG_CACHE_HOME=" + cache_.Path()},
                                        .sendWhen = std::move(sendWhen),
                                        .signal = signal});
    }
    // Every file of the folder with its size and change time.
    std::string Listing() const
    {
        std::string listing;
        for (const char* name : {"pop3_list.txt", "subject_list.txt", "from_list.txt", "del_pop_log.txt",
                                 "sarakiyo.toml", ".sarakiyo.lock"}) {
            struct stat st;
            if (stat((dir_ + "/" + name).c_str(), &st) == 0)
                listing += std::string(name) + " " + std::to_string(st.st_size) + " " +
                           std::to_string(st.st_mtim.tv_nsec) + "\n";
        }
        std::string all;
        FILE* ls = popen(("ls -A '" + dir_ + "'").c_str(), "r");
        for (int c; ls && (c = fgetc(ls)) != EOF;)
            all += static_cast<char>(c);
        if (ls)
            pclose(ls);
        return listing + all;
    }

    testsupport::TempFolder temp_{"sarakiyo_check"};
    const std::string dir_ = temp_.Path();
    testsupport::TempFolder cache_{"sarakiyo_cache"};
};

// What a run shows, on the streams a journal keeps apart; what it deleted,
// in the log.
TEST_F(CheckCommandTest, SweepsWithNoDisplayAndPrintsThePanes)
{
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 2 200");
    Header(server, 1, "virus");
    Header(server, 2, "lunch");
    server.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");

    const Outcome o = Check({dir_});

    ASSERT_TRUE(server.Finish());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // An account list others may read is said on standard error, the pane lines stay as they are.
    WriteFile("pop3_list.txt", "");  // no server is contacted
    chmod((dir_ + "/pop3_list.txt").c_str(), 0644);
    const Outcome open = Check({dir_});
    EXPECT_EQ(open.status, 2);
    EXPECT_NE(open.err.find("pop3_list.txt はほかのユーザーも読めます"), std::string::npos) << open.err;
    EXPECT_EQ(open.out.find("ほかのユーザー"), std::string::npos);
    std::istringstream lines(o.out);
    V out;
    for (std::string line; std::getline(lines, line);)
        out.push_back(line);
    ASSERT_EQ(out.size(), 5u) << o.out;
    EXPECT_EQ(out[0], "Server:A");
    EXPECT_EQ(out[1], "a@b.example【virus】");
    EXPECT_EQ(out[2], "No.  1 Subjectがマッチしました Server:A from:a@b.example Subject:【virus】[match string='virus']");
    EXPECT_EQ(out[3], "a@b.example【lunch】");
    EXPECT_EQ(out[4].substr(0, 30), "---------▲　処理日時　");
    // The log holds Shift_JIS, as the window writes it.
    const std::string log = ReadFile("del_pop_log.txt");
    EXPECT_EQ(log.substr(0, 7), "No.  1 ");
    EXPECT_NE(log.find("\x83}\x83" "b\x83`"), std::string::npos);  // "マッチ"
}

// 0 when every account was swept, 1 when one ended early, 2 when nothing
// could start; a stopping line always goes to standard error.
TEST_F(CheckCommandTest, ExitStatusSaysHowTheRunEnded)
{
    {
        SCOPED_TRACE("a login refused");
        testsupport::ScriptedPop3Server server;
        server.Send("+OK ready").Expect("USER alice").Send("+OK").Expect("PASS wrong").Send("-ERR [AUTH] no");
        server.Start();
        Lists(Account("A", server.Port(), "alice", "wrong"), "virus\n");
        const Outcome o = Check({dir_});
        server.Finish();
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "Server:A\n");
        // The reason names its account: a cron mail or the journal shows it alone.
        EXPECT_EQ(o.err, "A: ログインで中断しました: サーバーが -ERR を返しました: [AUTH] no\n");
    }
    struct Case {
        const char* what;
        const char* toml;
        const char* accounts;  // nullptr: no pop3_list.txt
        bool senders;
        const char* errPart;
    };
    const Case cases[] = {
        {"settings not understood", "[rules]\nenglish = 1\n", "A\r\n127.0.0.1\r\n1\r\nu\r\np\r\n", true, "sarakiyo.toml"},
        {"from_list.txt missing", "", "A\r\n127.0.0.1\r\n1\r\nu\r\np\r\n", false, "from_list.txt"},
        {"no account", "", "", true, "pop3_list.txt"},
        {"no account list", "", nullptr, true, "pop3_list.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::system(("rm -f '" + dir_ + "'/*").c_str());
        WriteFile("sarakiyo.toml", c.toml);
        WriteFile("subject_list.txt", "virus\n");
        if (c.senders)
            WriteFile("from_list.txt", "");
        if (c.accounts)
            WriteFile("pop3_list.txt", c.accounts);
        const Outcome o = Check({dir_});
        EXPECT_EQ(o.status, 2) << o.out << o.err;
        EXPECT_NE(o.err.find(c.errPart), std::string::npos) << o.err;
    }
    const Outcome missing = Check({dir_ + "/no-such-folder"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no-such-folder"), std::string::npos);
}

// JSON Lines on standard output alone: each message with its rule and fate,
// then the account; a dry run deletes nothing and logs nothing.
TEST_F(CheckCommandTest, JsonLinesAndDryRun)
{
    for (const bool dry : {false, true}) {
        SCOPED_TRACE(dry ? "dry run" : "deleting");
        testsupport::ScriptedPop3Server server;
        server.Login("alice", "secret").Expect("STAT").Send("+OK 2 200");
        Header(server, 1, "=?ISO-2022-JP?B?GyRCJSYlJCVrJTkbKEI=?=");  // "ウイルス"
        Header(server, 2, "lunch \"today\"");
        if (!dry)
            server.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK");
        else
            server.Expect("QUIT");
        server.Start();
        Lists(Account("\x89\xEF\x8E\xD0", server.Port(), "alice", "secret"), "\x83\x45\x83\x43\x83\x8B\x83\x58\n");
        std::remove((dir_ + "/del_pop_log.txt").c_str());

        V args{"--json", dir_};
        if (dry)
            args.insert(args.begin(), "--dry-run");
        const Outcome o = Check(args);

        ASSERT_TRUE(server.Finish());
        EXPECT_EQ(o.status, 0) << o.err;
        std::istringstream lines(o.out);
        std::vector<nlohmann::json> objects;
        for (std::string line; std::getline(lines, line);)
            objects.push_back(nlohmann::json::parse(line));
        ASSERT_EQ(objects.size(), 3u) << o.out;
        EXPECT_EQ(objects[0]["type"], "message");
        EXPECT_EQ(objects[0]["account"], "会社");
        EXPECT_EQ(objects[0]["number"], 1);
        EXPECT_EQ(objects[0]["subject"], "ウイルス");
        EXPECT_EQ(objects[0]["chosen"], true);
        EXPECT_EQ(objects[0]["rule"], "subject");
        EXPECT_EQ(objects[0]["match"], "ウイルス");
        EXPECT_EQ(objects[0]["deleted"], !dry);
        EXPECT_EQ(objects[1]["subject"], "lunch \"today\"");
        EXPECT_EQ(objects[1]["chosen"], false);
        EXPECT_TRUE(objects[1]["rule"].is_null());
        EXPECT_EQ(objects[1]["deleted"], false);
        EXPECT_EQ(objects[2]["type"], "account");
        EXPECT_EQ(objects[2]["received"], 2);
        EXPECT_EQ(objects[2]["chosen"], 1);
        EXPECT_EQ(objects[2]["deleted"], dry ? 0 : 1);
        EXPECT_EQ(objects[2]["swept"], true);
        EXPECT_TRUE(objects[2]["failure"].is_null());
        EXPECT_TRUE(objects[2]["failure_code"].is_null());
        for (const nlohmann::json& object : objects)  // a dry run says so on every object, a real one on none
            EXPECT_EQ(object.contains("dry_run") && object["dry_run"] == true, dry) << object;
        EXPECT_NE(o.err.find("Server:"), std::string::npos);  // the pane lines moved to standard error
        EXPECT_EQ(access((dir_ + "/del_pop_log.txt").c_str(), F_OK) == 0, !dry);
    }
}

// --json tells a program what kept a chosen message (the allow list's entry)
// and where an account's sweep ended, in a word that does not change.
TEST_F(CheckCommandTest, JsonSaysWhatKeptAMessageAndWhereAnAccountEnded)
{
    testsupport::ScriptedPop3Server kept, refused;
    kept.Login("alice", "secret").Expect("STAT").Send("+OK 1 100");
    testsupport::ScriptHeader(kept, 1, "virus", "friend@example.com");
    kept.Expect("QUIT").Send("+OK");
    kept.Start();
    refused.Send("+OK ready").Expect("USER bob").Send("+OK").Expect("PASS wrong").Send("-ERR no");
    refused.Start();
    Lists(Account("A", kept.Port(), "alice", "secret") + Account("B", refused.Port(), "bob", "wrong"), "virus\n");
    WriteFile("allow_list.txt", "friend@example.com\n");

    const Outcome o = Check({"--json", dir_});

    ASSERT_TRUE(kept.Finish());
    refused.Finish();
    EXPECT_EQ(o.status, 1) << o.err;
    std::vector<nlohmann::json> objects;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(objects.size(), 3u) << o.out;
    EXPECT_EQ(objects[0]["allowed"], "friend@example.com");
    EXPECT_EQ(objects[0]["chosen"], false);
    EXPECT_EQ(objects[1]["failure_code"], nullptr);
    EXPECT_EQ(objects[2]["account"], "B");
    EXPECT_EQ(objects[2]["failure_code"], "login");
    EXPECT_FALSE(objects[2].contains("dry_run"));
}

// A signal ends the run as closing the window does: the connection is
// dropped without QUIT, so the server deletes nothing of the session.
TEST_F(CheckCommandTest, SignalEndsTheRunWithoutQuit)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        std::atomic<bool> signalled{false};
        testsupport::ScriptedPop3Server server;
        server.Login("alice", "secret").Expect("STAT").Send("+OK 2 200");
        Header(server, 1, "virus");
        server.Expect("TOP 2 0").Await([&] { return signalled.load(); });
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");

        const auto start = std::chrono::steady_clock::now();
        const Outcome o = Check(
            {dir_},
            [&] {
                return server.Transcript().find("TOP 2 0") != std::string::npos ||
                       std::chrono::steady_clock::now() - start > std::chrono::seconds(5);
            },
            signal);
        signalled = true;

        ASSERT_TRUE(server.Finish());
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(signal == SIGINT ? "(SIGINT)" : "(SIGTERM)"), std::string::npos) << o.err;
        EXPECT_EQ(server.Transcript(), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\n");
        EXPECT_EQ(access((dir_ + "/del_pop_log.txt").c_str(), F_OK), -1);
    }
}

// After DELE was accepted and QUIT written, the server may have carried out
// the deletions even when its "+OK" never arrives. A stop then waits up to
// 5 s for the reply; without it the chosen lines still go to the log,
// marked unconfirmed, and --json says null rather than false.
// Over IMAP the stop's line speaks of what IMAP does: a stop while the
// headers are read leaves the mail where it was, and says so.
TEST_F(CheckCommandTest, SignalDuringAnImapSweepSaysNothingWasMoved)
{
    std::atomic<bool> signalled{false};
    testsupport::ScriptedPop3Server server;
    testsupport::ImapOpened(server, {10, 11})
        .Expect("A5 UID FETCH 10:11 (UID BODY.PEEK[HEADER])")
        .Await([&] { return signalled.load(); });
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml", "[[server]]\nhost = \"127.0.0.1\"\nport = " + std::to_string(server.Port()) +
                                   "\nprotocol = \"imap\"\n");

    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Check(
        {dir_},
        [&] {
            return server.Transcript().find("BODY.PEEK") != std::string::npos ||
                   std::chrono::steady_clock::now() - start > std::chrono::seconds(5);
        },
        SIGINT);
    signalled = true;

    ASSERT_TRUE(server.Finish());
    EXPECT_EQ(o.status, 1);
    // The terminal gets UTF-8.
    EXPECT_NE(o.err.find("A: チェックを中断しました: 開いていた接続は閉じました。その回のメールは移していません (SIGINT)"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("QUIT"), std::string::npos) << o.err;
    EXPECT_EQ(server.Transcript().find("MOVE"), std::string::npos);
    EXPECT_EQ(access((dir_ + "/del_pop_log.txt").c_str(), F_OK), -1);
}

// A stop while MOVE's reply is awaited waits for it (up to the grace): the
// move is logged, confirmed or marked unconfirmed, and the line says which
// in IMAP's words.
TEST_F(CheckCommandTest, SignalWhileMoveIsAwaitedKeepsItsRecord)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        std::atomic<bool> signalled{false};
        std::atomic<bool> over{false};
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point sent;
        testsupport::ScriptedPop3Server server;
        testsupport::ImapOpened(server, {10})
            .Expect("A5 UID FETCH 10 (UID BODY.PEEK[HEADER])")
            .Send("* 1 FETCH (UID 10 BODY[HEADER] {37}\r\nFrom: a@b.example\r\nSubject: virus\r\n\r\n)")
            .Send("A5 OK done")
            .Expect("A6 UID MOVE 10 \"Trash\"")
            // Answered a moment after the stop arrived, or only once the program ended.
            .Await([&] {
                return answered ? signalled && std::chrono::steady_clock::now() - sent > std::chrono::milliseconds(300)
                                : over.load();
            })
            .Send("* 1 EXPUNGE")
            .Send("A6 OK done");
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        WriteFile("sarakiyo.toml", "[[server]]\nhost = \"127.0.0.1\"\nport = " + std::to_string(server.Port()) +
                                       "\nprotocol = \"imap\"\n");

        const Outcome o = Check(
            {dir_},
            [&] {
                if (server.Transcript().find("MOVE") == std::string::npos &&
                    std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                    return false;
                if (!signalled) {
                    sent = std::chrono::steady_clock::now();
                    signalled = true;
                }
                return true;
            },
            SIGINT);
        over = true;
        server.Finish();

        EXPECT_EQ(o.status, 1);
        const std::string line =
            answered ? "A: チェックを中断しました: その回の移動はサーバーが MOVE に OK を返して確定し、記録しました (SIGINT)"
                     : "A: チェックを中断しました: MOVE に OK の応答がないまま接続を閉じました (止めてから最長 5 秒待ちます)。"
                       "サーバーはその回のメールを移したかもしれません (del_pop_log.txt に未確認として記録しました) (SIGINT)";
        EXPECT_NE(o.err.find(line), std::string::npos) << o.err;
        const std::string log = ReadFile("del_pop_log.txt");
        EXPECT_NE(log.find("[match string='virus']"), std::string::npos) << log;
        EXPECT_EQ(log.find(Sjis("未確認")) != std::string::npos, !answered) << log;
        std::remove((dir_ + "/del_pop_log.txt").c_str());
    }
}

TEST_F(CheckCommandTest, QuitWithoutItsReplyIsLoggedAsUnconfirmed)
{
    const std::string kUnconfirmed = "Server:A 削除は未確認です (QUIT に +OK の応答がありません。サーバーは削除したかもしれません)";
    const std::string kChosen = "No.  1 Subjectがマッチしました Server:A from:a@b.example Subject:【virus】[match string='virus']";
    struct Case {
        const char* what;
        int signal;        // sent once QUIT has arrived; 0: none
        int replyAfterMs;  // "+OK" this long after the signal; -1: never, -2: close instead
        int status;
        const char* deleted;  // the message's "deleted" in --json
        const char* errPart;  // on standard error
        bool unconfirmed;
    };
    const Case cases[] = {
        {"SIGTERM, no reply", SIGTERM, -1, 1, "null", "QUIT に +OK の応答がないまま接続を閉じました", true},
        {"SIGINT, then a close", SIGINT, -2, 1, "null", "サーバーはその回のメールを削除したかもしれません (del_pop_log.txt に未確認として記録しました) (SIGINT)", true},
        {"SIGTERM, reply within 5 s", SIGTERM, 1500, 1, "true", "QUIT に +OK を返して確定し、記録しました (SIGTERM)", false},
        {"close after QUIT, no stop", 0, -2, 1, "null", "ログアウト (QUIT)で中断しました: サーバーが接続を閉じました", true},
        {"-ERR to QUIT", 0, -3, 1, "false", "ログアウト (QUIT)で中断しました: サーバーが -ERR を返しました", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((dir_ + "/del_pop_log.txt").c_str());
        std::atomic<bool> signalled{false};
        testsupport::ScriptedPop3Server server;
        server.Login("alice", "secret").Expect("STAT").Send("+OK 1 100");
        Header(server, 1, "virus");
        server.Expect("DELE 1").Send("+OK").Expect("QUIT");
        if (c.signal)
            server.Await([&] { return signalled.load(); });
        if (c.replyAfterMs >= 0)
            server.Pause(c.replyAfterMs).Send("+OK bye");
        else if (c.replyAfterMs == -2)
            server.Close();
        else if (c.replyAfterMs == -3)
            server.Send("-ERR not now");
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");

        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point sent{};
        const Outcome o = Check(
            {"--json", dir_},
            [&] {
                if (server.Transcript().find("QUIT") == std::string::npos &&
                    std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
                    return false;
                sent = std::chrono::steady_clock::now();
                signalled = true;  // the server's wait ends with the signal
                return true;
            },
            c.signal);
        signalled = true;
        const auto waited = std::chrono::steady_clock::now() - sent;

        ASSERT_TRUE(server.Finish(10000)) << ::testing::PrintToString(server.Failures());
        EXPECT_EQ(server.Transcript(), "USER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nDELE 1\r\nQUIT\r\n");
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.errPart), std::string::npos) << o.err;
        if (c.signal && c.replyAfterMs == -1) {  // the stop waited for the reply before it dropped the connection
            EXPECT_GE(waited, std::chrono::milliseconds(4900));
        }
        std::istringstream lines(o.out);
        std::string message;
        std::getline(lines, message);
        EXPECT_NE(message.find(std::string("\"deleted\":") + c.deleted + "}"), std::string::npos) << message;
        std::string account;
        std::getline(lines, account);
        EXPECT_EQ(account.find("\"unconfirmed\":1") != std::string::npos, c.unconfirmed) << account;

        const std::string log = ReadFile("del_pop_log.txt");
        if (c.replyAfterMs == -3) {
            EXPECT_EQ(log, "");  // the server said it deleted nothing
            continue;
        }
        V logLines;
        for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
            logLines.push_back(log.substr(at, end - at));
        ASSERT_EQ(logLines.size(), c.unconfirmed ? 3u : 2u) << log;
        EXPECT_EQ(logLines[0], Sjis(kChosen) + "\r");
        if (c.unconfirmed) {
            EXPECT_EQ(logLines[1], Sjis(kUnconfirmed) + "\r");
        }
        EXPECT_EQ(logLines.back().substr(0, 9), "---------");
        // --log shows the mark with its check.
        const Outcome shown = testsupport::RunProgram({.argv = {SARAKIYO_PROGRAM, "--log", dir_}, .set = {"LC_ALL=C"}});
        EXPECT_EQ(shown.out.find(kUnconfirmed) != std::string::npos, c.unconfirmed) << shown.out;
    }
}

// A header near the 16 MiB block limit costs about its own size, not
// many times it: the sweep keeps no To list it never reads, and no more of
// a huge sender than its rules and lines use. Peak of the whole program
// (libraries included) against what a list of 3.3 million addresses took
// before (353 MB for the To shape, 171 MB for the name).
// With all_charsets a display name reads the same whatever charset carried
// it: quoted, as the record quotes a name it decoded itself.
TEST_F(CheckCommandTest, AllCharsetsShowsEveryDisplayNameAlike)
{
    const V froms = {
        "=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <a@b.example>",
        "=?UTF-8?B?5bGx55Sw?= <a@b.example>",
        "=?utf-8?q?=E5=B1=B1=E7=94=B0?= <a@b.example>",
        "\xE5\xB1\xB1\xE7\x94\xB0 <a@b.example>",
        "=?UTF-8?B?5bGx55Sw?= =?UTF-8?B?5aSq6YOO?= <a@b.example>",
    };
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK " + std::to_string(froms.size()) + " 100");
    for (std::size_t i = 0; i < froms.size(); ++i)
        testsupport::ScriptHeader(server, static_cast<int>(i + 1), "hello", froms[i]);
    server.Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml", "[screening]\nall_charsets = true\n");
    const Outcome o = Check({"--json", dir_});
    ASSERT_TRUE(server.Finish()) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(o.status, 0) << o.err;
    V senders;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line);
        if (j["type"] == "message")
            senders.push_back(j["sender"]);
    }
    const std::string name = "\"\xE5\xB1\xB1\xE7\x94\xB0\" <a@b.example>";
    EXPECT_EQ(senders, (V{name, name, name, name, "\"\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E\" <a@b.example>"}));
}

TEST_F(CheckCommandTest, AHugeHeaderCostsAboutItsOwnSize)
{
    const std::size_t size = (16u << 20) - (64u << 10);
    const auto folded = [](const std::string& head, const std::string& text, const std::string& tail) {
        std::vector<std::string> lines{head + text.substr(0, 8000)};
        for (std::size_t at = 8000; at < text.size(); at += 8000)
            lines.push_back(" " + text.substr(at, 8000));
        lines.back() += tail;
        return lines;
    };
    std::string to;
    while (to.size() + 5 <= size)
        to += "a@b, ";
    // Limits are over what the same build of the program takes for an
    // ordinary header: the sanitizer build starts much higher.
    struct Case {
        const char* what;
        std::vector<std::string> header;
        long limitKb;
        std::string shownSender;
    };
    std::vector<Case> cases{{"an ordinary header", {"From: a@b.example", "To: c@d.example"}, 0, "a@b.example"}};
    {
        std::vector<std::string> h = folded("To: ", to, "");
        h.insert(h.begin(), "From: a@b.example");
        cases.push_back({"16 MiB To", std::move(h), 38 << 10, "a@b.example"});
    }
    // The name is kept only as far as the rules read it.
    cases.push_back({"16 MiB display name", folded("From: ", std::string(size, 'n'), " <a@b.example>"), 38 << 10,
                     "\"" + std::string(2046, 'n')});
    cases.push_back({"16 MiB quoted display name",
                     folded("From: \"", std::string(size, 'n'), "\" <a@b.example>"), 38 << 10,
                     "\"" + std::string(2046, 'n')});
    long baselineKb = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScriptedPop3Server server;
        server.Login("alice", "secret").Expect("STAT").Send("+OK 1 100").Expect("TOP 1 0").Send("+OK");
        for (const std::string& line : c.header)
            server.Send(line);
        server.Send("Subject: virus").Send("").Send(".").Expect("QUIT");
        server.Start();
        Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
        const Outcome o = testsupport::RunProgram({.argv = {SARAKIYO_PROGRAM, "--check", "--dry-run", "--json", dir_},
                                                   .set = {"LC_ALL=C", "ASAN_OPTIONS=quarantine_size_mb=0"}});
        ASSERT_TRUE(server.Finish(20000)) << ::testing::PrintToString(server.Failures());
        EXPECT_EQ(o.status, 0) << o.err.substr(0, 500);
        const nlohmann::json message = nlohmann::json::parse(o.out.substr(0, o.out.find('\n')));
        EXPECT_EQ(message["chosen"], true);
        EXPECT_EQ(message["sender"], c.shownSender);  // cut where a report line would cut it
        EXPECT_GT(o.peakKb, 0);
        std::cout << c.what << ": peak " << o.peakKb << " KiB\n";
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer keeps a shadow byte for every eight of heap, and its
        // allocator's own books.
        const long limitKb = c.limitKb + c.limitKb / 8 + (4 << 10);
#else
        const long limitKb = c.limitKb;
#endif
        if (baselineKb == 0)
            baselineKb = o.peakKb;
        else
            EXPECT_LT(o.peakKb - baselineKb, limitKb);
    }
}

// While a window or another check holds the folder's lock, a check does
// nothing at all: status 3, one line, no server, no file written. Once the
// lock is let go, the same check runs.
TEST_F(CheckCommandTest, BusyFolderIsLeftAlone)
{
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    const int fd = open((dir_ + "/.sarakiyo.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string before = Listing();

    const Outcome busy = Check({dir_});
    EXPECT_EQ(busy.status, 3);
    EXPECT_EQ(busy.out, "");
    EXPECT_EQ(busy.err, "sarakiyo: the folder '" + dir_ +
                            "' is in use by another sarakiyo (a window or a check); nothing done\n");
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(Listing(), before);

    close(fd);
    const Outcome free = Check({dir_});
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_TRUE(server.Finish());
}

}  // namespace

namespace {

// Against a real Dovecot, with no window anywhere in the program: --check
// deletes exactly the chosen messages, and --json says which.
TEST_F(CheckCommandTest, DovecotMailboxSweptWithoutAWindow)
{
    if (geteuid() != 0 || std::system("command -v dovecot >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and dovecot (scripts/setup.sh installs it)";
    const std::string server = dir_ + ".dovecot";
    const int port = testsupport::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string script = std::string(SARAKIYO_SOURCE_DIR) + "/scripts/dovecot.sh ";
    ASSERT_EQ(std::system((script + "start '" + server + "' " + std::to_string(port) + " alice:secret").c_str()), 0);
    const V subjects{"lunch", "virus attached", "=?UTF-8?B?44Km44Kk44Or44K5?=" /* ウイルス */, "notes"};
    std::string files;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        const std::string name = "m" + std::to_string(i) + ".eml";
        WriteFile(name, "From: a@b.example\r\nSubject: " + subjects[i] + "\r\n\r\nbody\r\n");
        files += " '" + dir_ + "/" + name + "'";
    }
    ASSERT_EQ(std::system((script + "seed '" + server + "' alice" + files).c_str()), 0);
    Lists(Account("A", port, "alice", "secret"), "virus\n\x83\x45\x83\x43\x83\x8B\x83\x58\n");
    WriteFile("sarakiyo.toml", "[screening]\nall_charsets = true\n");

    const Outcome o = Check({"--json", dir_});
    std::system((script + "stop '" + server + "'").c_str());
    std::system(("rm -rf '" + server + "'").c_str());

    EXPECT_EQ(o.status, 0) << o.err;
    std::istringstream lines(o.out);
    V deleted;
    nlohmann::json account;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line);
        if (j["type"] == "account")
            account = j;
        else if (j["deleted"] == true)
            deleted.push_back(j["subject"]);
    }
    EXPECT_EQ(deleted, (V{"virus attached", "ウイルス"}));
    EXPECT_EQ(account["received"], 4);
    EXPECT_EQ(account["deleted"], 2);
    EXPECT_EQ(account["swept"], true);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1 + 4 + 2 + 1) << o.err;  // server, messages, chosen, stamp
}

}  // namespace

namespace {

// The brand rule against a real Dovecot: the provider's id is learned from
// the mailbox (every message carries it on top), a spoofed genuine address
// is chosen for the provider's dmarc=fail only after the header loop, a
// brand with a foreign domain at once; the genuine notice and the friend's
// mail stay. The working folder's brands.toml gives a brand its domain.
TEST_F(CheckCommandTest, BrandRuleOnDovecotLearnsTheProvidersId)
{
    if (geteuid() != 0 || std::system("command -v dovecot >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and dovecot (scripts/setup.sh installs it)";
    const std::string server = dir_ + ".dovecot";
    const int port = testsupport::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string script = std::string(SARAKIYO_SOURCE_DIR) + "/scripts/dovecot.sh ";
    ASSERT_EQ(std::system((script + "start '" + server + "' " + std::to_string(port) + " alice:secret").c_str()), 0);
    struct Mail {
        const char* from;
        const char* subject;
        const char* dmarc;
    };
    const Mail mails[] = {
        {"=?UTF-8?B?44Oh44Or44Kr44Oq?= <no-reply@mercari.jp>", "notice", "fail"},       // メルカリ, spoofed
        {"=?UTF-8?B?44Oh44Or44Kr44Oq?= <no-reply@mercari.jp>", "receipt", "pass"},      // genuine
        {"Amazon.co.jp <order@kdjfhaweu.shop>", "payment", "none"},                     // foreign domain
        {"Taro <taro@gmail.com>", "=?UTF-8?B?QW1hem9u44Gn6LK344Gj44Gf?=", "pass"},      // Amazonで買った
        {"KDDI <info@kddi-notice.example>", "bill", "none"},                            // domain added below
        {"KDDI <info@au-notice.jp>", "bill", "none"},                                   // the added domain
    };
    std::string files;
    for (int i = 0; i < 12; ++i) {
        const Mail m = i < 6 ? mails[i] : Mail{"Friend <f@example.org>", "hello", "none"};
        const std::string name = "m" + std::to_string(i) + ".eml";
        const std::string domain = std::string(m.from).substr(std::string(m.from).find('@') + 1);
        WriteFile(name, "Authentication-Results: mx.isp.example; spf=pass; dmarc=" + std::string(m.dmarc) +
                            " header.from=" + domain.substr(0, domain.size() - 1) +
                            "\r\nReceived: from x by mx.isp.example\r\nFrom: " + m.from + "\r\nSubject: " + m.subject +
                            "\r\n\r\nbody\r\n");
        files += " '" + dir_ + "/" + name + "'";
    }
    ASSERT_EQ(std::system((script + "seed '" + server + "' alice" + files).c_str()), 0);
    Lists(Account("A", port, "alice", "secret"), "");
    WriteFile("sarakiyo.toml", "[screening]\nall_charsets = true\nbrands = true\n");
    WriteFile("brands.toml", "[[brand]]\nname = \"au / KDDI\"\ndomains = [\"au-notice.jp\"]\n");

    const Outcome o = Check({"--json", "--dry-run", dir_});
    std::system((script + "stop '" + server + "'").c_str());
    std::system(("rm -rf '" + server + "'").c_str());

    EXPECT_EQ(o.status, 0) << o.err;
    std::map<int, nlohmann::json> byNumber;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line);
        if (j["type"] == "message")
            byNumber[j["number"].get<int>()] = j;
    }
    ASSERT_EQ(byNumber.size(), 12u) << o.out;
    const auto chosen = [&](int n) { return byNumber[n]["chosen"].get<bool>(); };
    EXPECT_TRUE(chosen(1));
    EXPECT_EQ(byNumber[1]["rule"], "brand");
    EXPECT_EQ(byNumber[1]["brand"], "メルカリ");
    EXPECT_EQ(byNumber[1]["reason"], "dmarc");
    EXPECT_FALSE(chosen(2));
    EXPECT_EQ(byNumber[2]["brand"], "メルカリ");  // claimed, not chosen
    EXPECT_TRUE(byNumber[2]["reason"].is_null());
    EXPECT_TRUE(chosen(3));
    EXPECT_EQ(byNumber[3]["reason"], "domain");
    EXPECT_FALSE(chosen(4));
    EXPECT_FALSE(byNumber[4].contains("brand"));
    EXPECT_TRUE(chosen(5));
    EXPECT_EQ(byNumber[5]["brand"], "au / KDDI");
    EXPECT_FALSE(chosen(6));
    for (int n = 7; n <= 12; ++n)
        EXPECT_FALSE(chosen(n)) << n;
    // The learned choice is told after the others, still in the run's report.
    const std::size_t three = o.err.find("No.  3 "), one = o.err.find("No.  1 ");
    ASSERT_NE(one, std::string::npos) << o.err;
    EXPECT_LT(three, one);
    EXPECT_NE(o.err.find("' reason='dmarc']", one), std::string::npos) << o.err;
}

TEST_F(CheckCommandTest, BrandDataNotUnderstoodStopsTheRun)
{
    Lists("", "");
    WriteFile("sarakiyo.toml", "[screening]\nbrands = true\n");
    WriteFile("brands.toml", "[[brand]]\nname = \"x\"\ndomains = [\"x@example.jp\"]\n");
    const Outcome o = Check({dir_});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("brands.toml 行 3、列 12: ドメインとして読めません"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("(チェックを中止しました)"), std::string::npos) << o.err;
}

}  // namespace

namespace {

// IMAP beside POP3 on one Dovecot: the same mailbox gives the same choices
// and the same log lines either way; over IMAP the chosen mail is moved to
// the Trash, and the rest is left unread (no \Seen).
class ImapSweepTest : public CheckCommandTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || std::system("command -v dovecot >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs root and dovecot (scripts/setup.sh installs it)";
    }
    void TearDown() override
    {
        if (started_)
            std::system((script_ + "stop '" + server_ + "'").c_str());
        std::system(("rm -rf '" + server_ + "'").c_str());
    }
    // Dovecot with POP3 on pop3Port_ and IMAP on imapPort_; capability, when
    // given, is all IMAP offers after the login. alice and bob hold the same mail.
    void Start(const std::string& capability = "")
    {
        pop3Port_ = testsupport::FreeLoopbackPort();
        imapPort_ = testsupport::FreeLoopbackPort();
        ASSERT_NE(pop3Port_, 0);
        ASSERT_NE(imapPort_, 0);
        std::string env = "IMAP_PORT=" + std::to_string(imapPort_) + " ";
        if (!capability.empty())
            env += "IMAP_CAPABILITY='" + capability + "' ";
        ASSERT_EQ(std::system((env + script_ + "start '" + server_ + "' " + std::to_string(pop3Port_) +
                               " alice:secret bob:secret").c_str()),
                  0);
        started_ = true;
        std::string files;
        for (std::size_t i = 0; i < kSubjects.size(); ++i) {
            const std::string name = "m" + std::to_string(i) + ".eml";
            const std::string subject = kSubjects[i].empty() ? "" : "Subject: " + kSubjects[i] + "\r\n";
            WriteFile(name, "From: a@b.example\r\n" + subject + "Message-ID: <" + name + "@b>\r\n\r\nbody\r\n");
            files += " '" + dir_ + "/" + name + "'";
        }
        for (const char* user : {"alice", "bob"})
            ASSERT_EQ(std::system((script_ + "seed '" + server_ + "' " + user + files).c_str()), 0);
    }
    // bob over IMAP (the table names his port), or alice over POP3.
    Outcome Sweep(bool imap, const std::string& tableKeys = "")
    {
        Lists(imap ? Account("A", imapPort_, "bob", "secret") : Account("A", pop3Port_, "alice", "secret"), "virus\n");
        const std::string screening = "[screening]\nall_charsets = true\n";
        WriteFile("sarakiyo.toml", imap ? screening + "[[server]]\nhost = \"127.0.0.1\"\nport = " +
                                              std::to_string(imapPort_) + "\nprotocol = \"imap\"\n" + tableKeys
                                        : screening);
        return Check({"--json", dir_});
    }
    static V Chosen(const Outcome& o)
    {
        V chosen;
        std::istringstream lines(o.out);
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json j = nlohmann::json::parse(line);
            if (j.value("type", "") == "message" && j.contains("deleted") && j["deleted"] == true)
                chosen.push_back(std::to_string(j["number"].get<int>()) + " " + j["subject"].get<std::string>());
        }
        return chosen;
    }
    // The log with its stamp lines masked, and taken away for the next run.
    std::string TakeLog()
    {
        std::istringstream in(ReadFile("del_pop_log.txt"));
        std::string out;
        for (std::string line; std::getline(in, line);)
            out += (line.rfind("---------", 0) == 0 ? std::string("STAMP") : line) + "\n";
        std::remove((dir_ + "/del_pop_log.txt").c_str());
        return out;
    }
    // The Subject of each message file in bob's folder ("" for INBOX), and
    // whether any carries \Seen (maildir flag S).
    V Folder(const std::string& folder, bool* seen = nullptr) const
    {
        V subjects;
        const std::string base = server_ + "/mail/bob/" + folder;
        for (const char* sub : {"/new", "/cur"}) {
            FILE* ls = popen(("ls -1 '" + base + sub + "' 2>/dev/null").c_str(), "r");
            std::string names;
            for (int c; ls && (c = fgetc(ls)) != EOF;)
                names += static_cast<char>(c);
            if (ls)
                pclose(ls);
            std::istringstream list(names);
            for (std::string name; std::getline(list, name);) {
                const std::size_t info = name.find(":2,");
                if (seen && info != std::string::npos && name.find('S', info) != std::string::npos)
                    *seen = true;
                std::ifstream file(base + sub + "/" + name);
                std::string subject;
                for (std::string line; std::getline(file, line) && line != "\r";)
                    if (line.rfind("Subject: ", 0) == 0)
                        subject = line.substr(9, line.size() - 10);
                subjects.push_back(subject);
            }
        }
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    const V kSubjects{"lunch", "virus attached", "", "notes", "=?UTF-8?B?44Km44Kk44Or44K5IHZpcnVz?="};
    const std::string script_ = std::string(SARAKIYO_SOURCE_DIR) + "/scripts/dovecot.sh ";
    const std::string server_ = dir_ + ".dovecot";
    bool started_ = false;
    int pop3Port_ = 0;
    int imapPort_ = 0;
};

TEST_F(ImapSweepTest, SameChoicesAndLogAsPop3AndChosenMailGoesToTheTrash)
{
    Start();
    const Outcome pop3 = Sweep(false);
    EXPECT_EQ(pop3.status, 0) << pop3.err;
    const std::string pop3Log = TakeLog();
    const Outcome imap = Sweep(true);
    EXPECT_EQ(imap.status, 0) << imap.err;
    const std::string imapLog = TakeLog();

    EXPECT_EQ(Chosen(pop3), (V{"2 virus attached", "3 ", "5 ウイルス virus"}));
    EXPECT_EQ(Chosen(imap), Chosen(pop3));
    EXPECT_NE(pop3Log.find("STAMP"), std::string::npos) << pop3Log;
    EXPECT_EQ(imapLog, pop3Log);

    bool seen = false;
    EXPECT_EQ(Folder("", &seen), (V{"lunch", "notes"}));
    EXPECT_FALSE(seen) << "a message left in the INBOX was marked read";
    EXPECT_EQ(Folder(".Trash"), (V{"", "=?UTF-8?B?44Km44Kk44Or44K5IHZpcnVz?=", "virus attached"}));
    EXPECT_EQ(Folder(".Junk"), V{});
}

// Without MOVE the chosen mail is copied, marked and expunged by UID (with
// UIDPLUS); without UIDPLUS as well the account stops with a line before
// anything is copied or expunged. imap_action = "junk" and "delete" take
// their own ways; idle = true is the window's alone: --check sweeps once and ends.
TEST_F(ImapSweepTest, ServersWithoutMoveOrUidplusAndTheOtherActions)
{
    struct Case {
        const char* capability;
        const char* keys;
        int status;
        const char* errPart;  // in standard error
        V inbox, trash, junk;
    };
    const V all{"", "=?UTF-8?B?44Km44Kk44Or44K5IHZpcnVz?=", "lunch", "notes", "virus attached"};
    const V chosen{"", "=?UTF-8?B?44Km44Kk44Or44K5IHZpcnVz?=", "virus attached"};
    const Case cases[] = {
        {"IMAP4rev1 LIST-EXTENDED SPECIAL-USE UIDPLUS", "", 0, "", {"lunch", "notes"}, chosen, {}},
        {"IMAP4rev1 LIST-EXTENDED SPECIAL-USE", "", 1, "MOVE にも UIDPLUS にも対応していない", all, {}, {}},
        {"", "imap_action = \"junk\"\n", 0, "", {"lunch", "notes"}, {}, chosen},
        {"", "imap_action = \"delete\"\n", 0, "", {"lunch", "notes"}, {}, {}},
        {"", "trash_folder = \"Recycle\"\n", 1, "移動先のフォルダが見つからない", all, {}, {}},
        {"", "idle = true\n", 0, "", {"lunch", "notes"}, chosen, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.capability) + " " + c.keys);
        Start(c.capability);
        const Outcome o = Sweep(true, c.keys);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.errPart), std::string::npos) << o.err;
        EXPECT_EQ(Folder(""), c.inbox);
        EXPECT_EQ(Folder(".Trash"), c.trash);
        EXPECT_EQ(Folder(".Junk"), c.junk);
        if (c.status != 0) {
            EXPECT_EQ(ReadFile("del_pop_log.txt"), "");
        }
        TakeLog();
        std::system((script_ + "stop '" + server_ + "'").c_str());
        std::system(("rm -rf '" + server_ + "'").c_str());
        started_ = false;
    }
}


// A repeat sweep reads from the server only the headers of UIDs it has not
// seen (Dovecot's logout line counts them); a message moved back from the
// Trash by hand gets a new UID, and is kept while its sender is on the allow
// list. A new UIDVALIDITY starts over. folders sweeps each folder in a
// session of its own, named in the log.
TEST_F(ImapSweepTest, RepeatSweepsReadOnlyNewHeadersAndAMessageMovedBackStays)
{
    Start();
    const std::string inbox = server_ + "/mail/bob";
    const auto deliver = [&](const std::string& folder, const std::string& name, const std::string& from,
                             const std::string& subject) {
        const std::string path = inbox + folder + "/new/" + name;
        ASSERT_EQ(std::system(("mkdir -p '" + inbox + folder + "/new' '" + inbox + folder + "/cur'").c_str()), 0);
        testsupport::WriteFile(path, "From: " + from + "\r\nSubject: " + subject + "\r\n\r\nbody\r\n");
        ASSERT_EQ(std::system(("chown -R nobody:nogroup '" + inbox + "'").c_str()), 0);
    };
    deliver("", "friend.seed", "friend@c.example", "virus scan results");
    // The header counts of bob's sessions so far, from Dovecot's logout lines.
    const auto headerCounts = [&] {
        V counts;
        std::istringstream log(testsupport::ReadFile(server_ + "/dovecot.log"));
        for (std::string line; std::getline(log, line);)
            if (const std::size_t at = line.find("hdr_count="); at != std::string::npos && line.find("imap(bob)") != std::string::npos)
                counts.push_back(line.substr(at + 10, line.find(' ', at) - at - 10));
        return counts;
    };

    const Outcome first = Sweep(true);
    EXPECT_EQ(first.status, 0) << first.err;
    // The numbers are the order Dovecot gave the new files.
    V firstChosen;
    for (const std::string& c : Chosen(first))
        firstChosen.push_back(c.substr(c.find(' ') + 1));
    std::sort(firstChosen.begin(), firstChosen.end());
    EXPECT_EQ(firstChosen, (V{"", "virus attached", "virus scan results", "ウイルス virus"}));
    TakeLog();

    // Back by hand, and its sender allowed; one new message arrives.
    FILE* ls = popen(("grep -l friend@c.example '" + inbox + "/.Trash/'*/* 2>/dev/null").c_str(), "r");
    std::string moved;
    for (int c; ls && (c = fgetc(ls)) != EOF && c != '\n';)
        moved += static_cast<char>(c);
    if (ls)
        pclose(ls);
    ASSERT_FALSE(moved.empty());
    ASSERT_EQ(std::rename(moved.c_str(), (inbox + "/cur/back:2,").c_str()), 0);
    WriteFile("allow_list.txt", "friend@c.example\n");
    deliver("", "new.seed", "a@b.example", "virus again");

    const Outcome second = Sweep(true);
    EXPECT_EQ(second.status, 0) << second.err;
    const V chosen = Chosen(second);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_NE(chosen[0].find(" virus again"), std::string::npos) << chosen[0];
    EXPECT_NE(second.out.find("\"allowed\":\"friend@c.example\""), std::string::npos) << second.out;
    EXPECT_EQ(Folder(""), (V{"lunch", "notes", "virus scan results"}));
    const Outcome third = Sweep(true);
    EXPECT_EQ(Chosen(third), V{});
    EXPECT_EQ(Folder(""), (V{"lunch", "notes", "virus scan results"}));
    // A folder that lost its UID list gets a new UIDVALIDITY: every header again.
    ASSERT_EQ(std::remove((inbox + "/dovecot-uidlist").c_str()), 0);
    const Outcome renumbered = Sweep(true);
    EXPECT_EQ(Chosen(renumbered), V{});
    // 6 headers at first; then the one moved back and the new one; then
    // none; then the three left.
    EXPECT_EQ(headerCounts(), (V{"6", "2", "0", "3"}));
    TakeLog();

    // Two folders: two sessions, each named with its folder.
    deliver("/.Junk", "junk.seed", "a@b.example", "virus in junk");
    const Outcome both = Sweep(true, "folders = [\"INBOX\", \"Junk\"]\n");
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(Chosen(both), (V{"1 virus in junk"}));
    EXPECT_EQ(Folder(".Junk"), V{});
    const std::string log = TakeLog();
    EXPECT_NE(log.find("Server:A (Junk)"), std::string::npos) << log;
    EXPECT_NE(both.out.find("\"folder\":\"Junk\""), std::string::npos) << both.out;
}
}  // namespace
