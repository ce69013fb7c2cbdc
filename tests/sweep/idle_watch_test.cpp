// The IDLE watcher against a scripted IMAP server: what it sends (never more
// than LOGIN, EXAMINE, IDLE and DONE), when it asks for a sweep, and that a
// broken connection is told once and tried again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sjis.h"
#include "support/scripted_pop3_server.h"
#include "sweep/idle_watch.h"

namespace {

using Server = testsupport::ScriptedPop3Server;

const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN] ready";
const std::string kLoggedIn = "A1 OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS MOVE] Logged in";
const std::string kLogin = "A1 LOGIN \"alice\" \"secret\"\r\n";

Settings IdleSettings(int port)
{
    ServerSettings server;
    server.host = "127.0.0.1";
    server.port = port;
    server.protocol = MailProtocol::Imap;
    server.idle = true;
    Settings settings;
    settings.servers.push_back(server);
    return settings;
}

// What the watcher told, as it tells it (from its own thread).
struct Told {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;  // UTF-8
    int newMail = 0;

    IdleWatcher::Events Events()
    {
        return {[this] {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++newMail;
                    changed.notify_all();
                },
                [this](const std::string& line) {
                    std::lock_guard<std::mutex> lock(mutex);
                    lines.push_back(SjisToUtf8(line));
                    changed.notify_all();
                }};
    }
    // Waits (a hang guard, not a measure) until ready() holds.
    bool WaitFor(const std::function<bool()>& ready)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), ready);
    }
};

// Logged in and INBOX examined with exists messages.
Server& Examined(Server& server, int exists)
{
    return server.Send(kGreeting)
        .Expect("A1 LOGIN \"alice\" \"secret\"")
        .Send(kLoggedIn)
        .Expect("A2 EXAMINE \"INBOX\"")
        .Send("* " + std::to_string(exists) + " EXISTS")
        .Send("A2 OK [READ-ONLY] Examine completed");
}

TEST(IdleWatch, NewMailAndALostConnectionToldOnceThenWatchedAgain)
{
    Server server;
    Examined(server, 3).Expect("A3 IDLE").Send("+ idling").Close();  // dropped while idling
    server.Accept().Close();  // the first retry fails too
    Examined(server.Accept(), 4)  // a message came meanwhile
        .Expect("A3 IDLE")
        .Send("+ idling")
        .Send("* 2 EXPUNGE")  // the window's sweep moved one: no new mail
        .Send("* 4 EXISTS")
        .Expect("DONE")
        .Send("A3 OK Idle completed")
        // Told no sooner than the gap after the notice at the reconnect: the
        // IDLE ends once the gap is over, and then the notice goes out.
        .Expect("A4 IDLE")
        .Send("+ idling")
        .Expect("DONE")
        .Send("A4 OK Idle completed")
        .Expect("A5 IDLE")
        .Send("+ idling");
    server.Start();

    Told told;
    IdleTiming timing;
    timing.firstRetryMs = 50;
    timing.maxRetryMs = 100;
    timing.minNewMailGapMs = 300;
    timing.minIdleRoundMs = 0;
    {
        IdleWatcher watcher({"mail", "mail", "127.0.0.1", server.Port(), "alice", "secret", {}},
                            IdleSettings(server.Port()), told.Events(), timing);
        ASSERT_TRUE(told.WaitFor([&] { return told.newMail == 2; })) << told.newMail;
        ASSERT_TRUE(told.WaitFor([&] { return watcher.Watching(); }));
        for (int i = 0; i < 2000 && server.Transcript(2).find("A5 IDLE") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // A5 IDLE on its way
    }  // stopped while idling

    EXPECT_TRUE(server.Finish());
    for (const std::string& f : server.Failures())
        ADD_FAILURE() << "server: " << f;
    ASSERT_EQ(told.lines.size(), 2u);
    EXPECT_EQ(told.lines[0], "Server:mail 新着の見張り (IDLE) が止まりました: サーバーが接続を閉じました。"
                             "つなぎ直します (1 秒後から、間隔を延ばしながら)");
    EXPECT_EQ(told.lines[1], "Server:mail 新着の見張り (IDLE) を再開しました");
    EXPECT_EQ(server.Connections(), 3);
    EXPECT_EQ(server.Transcript(0), kLogin + "A2 EXAMINE \"INBOX\"\r\nA3 IDLE\r\n");
    EXPECT_EQ(server.Transcript(1), "");
    EXPECT_EQ(server.Transcript(2),
              kLogin + "A2 EXAMINE \"INBOX\"\r\nA3 IDLE\r\nDONE\r\nA4 IDLE\r\nDONE\r\nA5 IDLE\r\n");
}

TEST(IdleWatch, AServerWithoutIdleIsToldOnceAndLeftAlone)
{
    Server server;
    server.Send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready")
        .Expect("A1 LOGIN \"alice\" \"secret\"")
        .Send("A1 OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] Logged in")
        .Expect("A2 EXAMINE \"INBOX\"")
        .Send("* 3 EXISTS")
        .Send("A2 OK [READ-ONLY] Examine completed")
        .Expect("A3 LOGOUT")
        .Send("* BYE Logging out")
        .Send("A3 OK Logout completed");
    server.Start();

    Told told;
    IdleTiming timing;
    timing.firstRetryMs = 10;
    {
        IdleWatcher watcher({"mail", "mail", "127.0.0.1", server.Port(), "alice", "secret", {}},
                            IdleSettings(server.Port()), told.Events(), timing);
        ASSERT_TRUE(told.WaitFor([&] { return !told.lines.empty(); }));
        EXPECT_TRUE(server.Finish());
        EXPECT_FALSE(watcher.Watching());
    }
    EXPECT_EQ(told.lines, std::vector<std::string>{"Server:mail サーバーが IDLE に対応していないため、新着の見張りはしません "
                                                   "(タイマーのチェックは続けます)"});
    EXPECT_EQ(told.newMail, 0);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(server.Transcript(), kLogin + "A2 EXAMINE \"INBOX\"\r\nA3 LOGOUT\r\n");
}

// Only accounts whose table says protocol = "imap" and idle = true are
// watched, the window's own included. A watcher's key changes with what its
// login depends on, not with the rest of the settings.
TEST(IdleWatch, WhichAccountsAreWatchedAndWhenAWatcherIsMadeAnew)
{
    Settings settings = IdleSettings(993);
    ServerSettings quiet = settings.servers[0];
    quiet.host = "quiet.example";
    quiet.idle = false;
    settings.servers.push_back(quiet);
    AccountCount = 2;
    AccountTable[0] = {};
    std::strcpy(AccountTable[0].Label, "a");
    std::strcpy(AccountTable[0].Host, "127.0.0.1");
    std::strcpy(AccountTable[0].Port, "993");
    std::strcpy(AccountTable[0].UserId, "alice");
    AccountTable[1] = AccountTable[0];
    std::strcpy(AccountTable[1].Host, "quiet.example");
    const ExtraAccount window{"127.0.0.1", 993, "bob", "pw"};

    const std::vector<SweepAccount> watched = IdleAccounts(settings, window);
    ASSERT_EQ(watched.size(), 2u);
    EXPECT_EQ(watched[0].user, "alice");
    EXPECT_EQ(watched[1].user, "bob");
    EXPECT_EQ(IdleAccounts(settings, std::nullopt).size(), 1u);
    AccountCount = 0;

    const std::string key = IdleWatchKey(watched[1], settings);
    SweepAccount otherPassword = watched[1];
    otherPassword.password = "new";
    EXPECT_NE(IdleWatchKey(otherPassword, settings), key);
    Settings otherFolder = settings;
    otherFolder.servers[0].folders = {"Spam"};
    EXPECT_NE(IdleWatchKey(watched[1], otherFolder), key);
    Settings otherRules = settings;
    otherRules.rules.noSubject = !settings.rules.noSubject;
    otherRules.servers[0].imapAction = ImapAction::Junk;
    EXPECT_EQ(IdleWatchKey(watched[1], otherRules), key);
}

}  // namespace
