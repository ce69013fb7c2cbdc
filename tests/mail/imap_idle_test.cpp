// IDLE against a scripted server: how it ends, what it sends (DONE or not),
// and that a worker's stop ends a wait that no server reply would.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "imap_fixture.h"
#include "mail/antifreeze.h"
#include "session_fixture.h"  // Raised

namespace {

using Server = testsupport::ScriptedPop3Server;

// What the client has sent once IDLE is out. Tests compare the whole transcript with it, so a
// stray DONE or an extra command fails them.
const std::string kBefore = "A1 LOGIN \"alice\" \"secret\"\r\nA2 SELECT \"INBOX\"\r\nA3 IDLE\r\n";

// Logged in, INBOX selected with three messages, IDLE awaited.
Server& UpToIdle(ImapSession& s, const std::string& loggedIn = kImapLoggedIn)
{
    // Returns the server so that a case can append what follows IDLE to the same script.
    return s.LogIn(loggedIn)
        .Expect("A2 SELECT \"INBOX\"")
        .Send("* 3 EXISTS")
        .Send("A2 OK [READ-WRITE] Select completed")
        .Expect("A3 IDLE");
}

void OpenAndSelect(ImapSession& s)
{
    // The callers have written the whole script by now, and the server plays it from here on.
    s.server.Start();
    s.imap.OpenMailbox();
    ASSERT_EQ(s.imap.SelectFolder("INBOX").Exists, 3u);
}

TEST(ImapIdle, EndsOnNewMailOrWhenTimeIsUp)
{
    struct Case {
        const char* what;
        std::function<void(Server&)> script;  // after IDLE was sent
        TImapIdleEnd end;
        std::uint32_t exists;
        // False only where the server's own tagged reply has already ended IDLE, so that no DONE
        // may follow.
        bool done;  // DONE sent
    };
    // DONE carries no tag of its own; the reply that completes it bears the tag of the IDLE
    // command, A3.
    const auto doneOk = [](Server& sv) { sv.Expect("DONE").Send("A3 OK Idle completed"); };
    const Case cases[] = {
        {"a new message", [&](Server& sv) { doneOk(sv.Send("+ idling").Send("* 4 EXISTS")); },
         TImapIdleEnd::NewMail, 4, true},
        {"one expunged and one new: the same count, still new",
         [&](Server& sv) { doneOk(sv.Send("+ idling").Send("* 2 EXPUNGE").Send("* 3 EXISTS")); },
         TImapIdleEnd::NewMail, 3, true},
        {"news before the server's go-ahead",
         [&](Server& sv) { doneOk(sv.Send("* 4 EXISTS").Send("+ idling")); }, TImapIdleEnd::NewMail, 4, true},
        {"flags and an expunge are no new mail",
         [&](Server& sv) {
             // The count goes from 3 to 2 by the expunge, and the EXISTS of 2 only confirms it, so
             // nothing is new. In the case with 2 EXPUNGE and 3 EXISTS it goes 3, 2, 3, and the
             // last step is a new message.
             doneOk(sv.Send("+ idling").Send("* 1 FETCH (FLAGS (\\Seen))").Send("* 3 EXPUNGE").Send("* 2 EXISTS"));
         },
         TImapIdleEnd::TimeUp, 2, true},
        {"silence", [&](Server& sv) { doneOk(sv.Send("+ idling")); }, TImapIdleEnd::TimeUp, 3, true},
        {"new mail told with DONE's reply",
         [&](Server& sv) { sv.Send("+ idling").Expect("DONE").Send("* 5 EXISTS").Send("A3 OK Idle completed"); },
         TImapIdleEnd::NewMail, 5, true},
        {"the server ends IDLE itself", [&](Server& sv) { sv.Send("+ idling").Send("A3 OK Idle ended"); },
         TImapIdleEnd::TimeUp, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session for each case, so tags start again at A1 and match the script.
        ImapSession s;
        c.script(UpToIdle(s));
        OpenAndSelect(s);
        // The cases without news last the whole 400, after which the client itself sends DONE.
        EXPECT_EQ(s.imap.Idle(400), c.end);
        EXPECT_EQ(s.imap.Exists(), c.exists);
        EXPECT_TRUE(s.imap.Connected());
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), kBefore + (c.done ? "DONE\r\n" : ""));
    }
}

TEST(ImapIdle, FailuresEndItAndCloseWhereTheStreamIsOutOfStep)
{
    struct Case {
        const char* what;
        std::function<void(Server&)> script;  // after IDLE was sent
        // Takes the base class, as the cases raise different types; each check finds the one it
        // wants by dynamic_cast.
        std::function<void(const EIdException&)> check;
        bool closed;
    };
    const auto imapError = [](EImapError::Kind kind) {
        // kind is captured by value because the returned check outlives this call.
        return [kind](const EIdException& e) {
            const auto* imap = dynamic_cast<const EImapError*>(&e);
            ASSERT_NE(imap, nullptr) << e.Message;
            EXPECT_EQ(imap->Failure, kind);
        };
    };
    // A tagged NO is a complete answer to IDLE, so the stream is still in step and this is the one
    // case that stays connected.
    const auto refused = [](const EIdException& e) {
        EXPECT_NE(dynamic_cast<const EIdProtocolReplyError*>(&e), nullptr) << e.Message;
    };
    const Case cases[] = {
        {"IDLE refused", [](Server& sv) { sv.Send("A3 NO Not now"); }, refused, false},
        {"the server leaves", [](Server& sv) { sv.Send("+ idling").Send("* BYE Shutting down"); },
         imapError(EImapError::Unexpected), true},
        {"a go-ahead during IDLE", [](Server& sv) { sv.Send("+ idling").Send("+ more?"); },
         imapError(EImapError::Unexpected), true},
        {"another command's reply", [](Server& sv) { sv.Send("+ idling").Send("A2 OK stale"); },
         imapError(EImapError::OutOfOrder), true},
        {"a flood of news", [](Server& sv) { sv.Send("+ idling").SendRepeated("* 1 FETCH (FLAGS (\\Seen))", 5000); },
         imapError(EImapError::TooMany), true},
        {"a line without end", [](Server& sv) { sv.Send("+ idling").SendRaw("* OK " + std::string(5000, 'x')); },
         [](const EIdException& e) { EXPECT_NE(dynamic_cast<const EIdReplyTooLarge*>(&e), nullptr) << e.Message; },
         true},
        {"a close", [](Server& sv) { sv.Send("+ idling").Close(); },
         [](const EIdException& e) {
             EXPECT_NE(dynamic_cast<const EIdConnClosedGracefully*>(&e), nullptr) << e.Message;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImapSession s;
        // Both limits lie below what the scripts send: 5000 untagged replies against 1000, and a
        // line of over 5000 bytes against 4096.
        s.imap.MaxUntagged = 1000;
        s.imap.Limits.lineBytes = 4096;
        c.script(UpToIdle(s));
        OpenAndSelect(s);
        try {
            // Far longer than the scripts take, so that the failure ends the wait and not the time
            // limit.
            s.imap.Idle(60000);
            ADD_FAILURE() << "no exception";
        } catch (const EIdException& e) {
            c.check(e);
        }
        EXPECT_EQ(s.imap.Connected(), !c.closed);
        s.Finish();
        // No failure is followed by DONE, not even the refusal that leaves the connection open.
        EXPECT_EQ(s.server.Transcript(), kBefore);
    }
}

TEST(ImapIdle, NotOfferedSendsNothing)
{
    ImapSession s;
    // The greeting does list IDLE, but this reply to the login does not, and the later list is the
    // one that counts.
    s.LogIn("A1 OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] Logged in")
        .Expect("A2 SELECT \"INBOX\"")
        .Send("* 3 EXISTS")
        .Send("A2 OK Select completed");
    OpenAndSelect(s);
    const auto e = Raised<EImapError>([&] { s.imap.Idle(400); });
    EXPECT_EQ(e.Failure, EImapError::NotOffered);
    EXPECT_TRUE(s.imap.Connected());
    s.Finish();
    // There is no A3: the missing capability is noticed before anything is written.
    EXPECT_EQ(s.server.Transcript(), "A1 LOGIN \"alice\" \"secret\"\r\nA2 SELECT \"INBOX\"\r\n");
}

// A worker's stop ends an IDLE of a silent server long before its time is
// up: the wait calls the thread's hook, whose throw drops the connection.
TEST(ImapIdle, AWorkersStopEndsTheWait)
{
    // Not derived from EIdException, so catching it below shows that the hook's own exception
    // comes out of Idle unchanged.
    struct Stopped {};
    ImapSession s;
    // Nothing is scripted after the go-ahead, so no server line can end the wait.
    UpToIdle(s).Send("+ idling");
    OpenAndSelect(s);
    std::atomic<bool> stop{false};
    std::atomic<bool> idling{false};
    auto worker = std::async(std::launch::async, [&] {
        // Set up inside the worker, since the hook belongs to the thread that makes it. The first
        // call reports that the wait has begun; a call after stop is set throws.
        TIdThreadHook hook([&] {
            idling = true;
            if (stop)
                throw Stopped{};
        });
        try {
            s.imap.Idle(600000);
        } catch (const Stopped&) {
            return true;
        }
        return false;
    });
    // Holds the stop back until the hook has run once, so that it strikes a wait under way and not
    // a call yet to start.
    while (!idling)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the stop did not end IDLE";
    EXPECT_TRUE(worker.get());
    // The connection is dropped because IDLE was left without DONE and its reply, so no further
    // command could be matched to its answer.
    EXPECT_FALSE(s.imap.Connected());
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), kBefore);
}

}  // namespace
