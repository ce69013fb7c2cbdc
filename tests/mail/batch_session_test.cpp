// Batches of TOP and DELE: the client sends them ahead only where CAPA lists
// PIPELINING, reads the replies in order, and goes one command at a time
// everywhere else, against a scripted server.
#include <algorithm>
#include <string>
#include <vector>

#include "mail/exceptions.h"
#include "session_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;

const std::string Login = "USER alice\r\nPASS secret\r\n";

// A login after CAPA: listed holds the capability lines, refused when empty.
void CapaLogin(ScriptedPop3Server& s, const std::vector<std::string>& listed)
{
    s.Send("+OK ready").Expect("CAPA");
    if (listed.empty()) {
        s.Send("-ERR what");
    } else {
        s.Send("+OK");
        for (const std::string& line : listed)
            s.Send(line);
        s.Send(".");
    }
    s.Expect("USER alice").Send("+OK").Expect("PASS secret").Send("+OK");
}

void HeaderReply(ScriptedPop3Server& s, int n)
{
    s.Send("+OK").Send("Subject: s" + std::to_string(n)).Send(".");
}

struct Mode {
    const char* name;
    std::vector<std::string> capa;
    bool ahead;
};
const Mode kModes[] = {
    {"listed", {"TOP", "pipelining", "UIDL"}, true},
    {"not listed", {"TOP", "PIPELININGX"}, false},
    {"CAPA refused", {}, false},
};

// Messages 1 and 3 fetched, 2 left out (as a cached one is): sent ahead, both
// TOPs leave before the first reply and message 2 cannot be fetched in their
// midst, nothing written for it; one at a time, any message can.
TEST(Pop3Batches, HeadersAheadOnlyWhereListed)
{
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Pop3Session s;
        s.pop.AskCapabilities = true;
        CapaLogin(s.server, m.capa);
        if (m.ahead) {
            // A client that waited for the first reply would hang here.
            s.server.Expect("TOP 1 0").Expect("TOP 3 0");
            HeaderReply(s.server, 1);
            HeaderReply(s.server, 3);
        } else {
            for (int n : {1, 2, 3})
                HeaderReply(s.server.Expect("TOP " + std::to_string(n) + " 0"), n);
        }
        s.server.Expect("QUIT");
        s.server.Start();
        s.pop.OpenMailbox(-1);
        EXPECT_EQ(s.pop.CommandsGoAhead(), m.ahead);
        s.pop.StartHeaders({1, 3});
        EXPECT_EQ(s.pop.CommandsInFlight(), 0u);  // nothing written before the first read

        std::vector<std::string> subjects;
        for (int n : {1, 2, 3}) {
            SCOPED_TRACE(n);
            const bool startedNext = n != 2;
            EXPECT_EQ(s.pop.CanFetchHeader(n), !m.ahead || startedNext);
            // Sent ahead, 3 only once 1 is read.
            EXPECT_EQ(s.pop.CanFetchHeader(3), !m.ahead || n > 1);
            s.msg.ClearMessage();
            if (m.ahead && !startedNext) {
                Raised<EIdException>([&] { s.pop.NextHeader(n, s.msg); });
                continue;
            }
            EXPECT_EQ(s.pop.NextHeader(n, s.msg), !m.ahead);
            subjects.push_back(s.msg.Subject);
        }
        EXPECT_EQ(subjects, m.ahead ? (std::vector<std::string>{"s1", "s3"})
                                    : (std::vector<std::string>{"s1", "s2", "s3"}));
        EXPECT_EQ(s.pop.CommandsInFlight(), 0u);
        s.pop.CloseMailbox();
        s.Finish();
        EXPECT_EQ(s.server.Transcript(),
                  "CAPA\r\n" + Login + (m.ahead ? "TOP 1 0\r\nTOP 3 0\r\n" : "TOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\n") + "QUIT\r\n");
    }
}

// A refused DELE in the middle is that number's, and the batch goes on to
// the next reply in both modes. Out of turn, a DELE sent ahead reads nothing.
TEST(Pop3Batches, RefusedDeleteInTheMiddle)
{
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Pop3Session s;
        s.pop.AskCapabilities = true;
        CapaLogin(s.server, m.capa);
        const char* replies[] = {"+OK 1", "-ERR busy", "+OK 3"};
        if (m.ahead) {
            s.server.Expect("DELE 1").Expect("DELE 2").Expect("DELE 3");
            for (const char* r : replies)
                s.server.Send(r);
        } else {
            for (int n : {1, 2, 3})
                s.server.Expect("DELE " + std::to_string(n)).Send(replies[n - 1]);
        }
        s.server.Expect("QUIT").Send("+OK");
        s.server.Start();
        s.pop.OpenMailbox(-1);
        s.pop.StartDeletes({1, 2, 3});
        if (m.ahead)
            Raised<EIdException>([&] { s.pop.NextDelete(2); });
        s.pop.NextDelete(1);
        EXPECT_EQ(s.pop.LastReply.Text.front(), "1");
        const auto e = Raised<EIdProtocolReplyError>([&] { s.pop.NextDelete(2); });
        EXPECT_EQ(e.Message, " busy\r\n");
        s.pop.NextDelete(3);
        EXPECT_EQ(s.pop.LastReply.Text.front(), "3");
        s.pop.Quit();  // its own "+OK", not a DELE's
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), "CAPA\r\n" + Login + "DELE 1\r\nDELE 2\r\nDELE 3\r\nQUIT\r\n");
    }
}

// Something to do before each DELE keeps them from going ahead, also where
// the server pipelines: numbers may then be left out.
TEST(Pop3Batches, DeletesOneAtATimeWhenAsked)
{
    Pop3Session s;
    s.pop.AskCapabilities = true;
    CapaLogin(s.server, {"PIPELINING"});
    s.server.Expect("NOOP").Send("+OK").Expect("DELE 1").Send("+OK").Expect("NOOP").Send("+OK")
        .Expect("DELE 3").Send("+OK").Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox(-1);
    s.pop.StartDeletes({1, 2, 3}, true);
    for (int n : {1, 3}) {
        s.pop.SendCommand("NOOP");
        s.pop.NextDelete(n);
    }
    EXPECT_EQ(s.pop.CommandsInFlight(), 0u);
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), "CAPA\r\n" + Login + "NOOP\r\nDELE 1\r\nNOOP\r\nDELE 3\r\nQUIT\r\n");
}

// After a reply to a command sent alone, any byte more is a reply to no
// command. Sent ahead, later replies are expected to wait.
TEST(Pop3Batches, ExtraReplyOnlyCountsOneAtATime)
{
    struct Case {
        const char* name;
        std::vector<std::string> capa;
        bool oneAtATime;
        bool extra;
    };
    const Case cases[] = {
        {"alone", {}, false, true},
        {"alone where the server pipelines", {"PIPELINING"}, true, true},
        {"sent ahead", {"PIPELINING"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pop3Session s;
        s.pop.AskCapabilities = true;
        CapaLogin(s.server, c.capa);
        s.server.Expect("DELE 1");
        if (!c.extra)
            s.server.Expect("DELE 2");
        s.server.SendRaw("+OK\r\n+OK\r\n");  // in one piece: both are here after the first is read
        s.server.Expect("QUIT");
        s.server.Start();
        s.pop.OpenMailbox(-1);
        s.pop.StartDeletes(c.extra ? std::vector<int>{1} : std::vector<int>{1, 2}, c.oneAtATime);
        s.pop.NextDelete(1);
        EXPECT_TRUE(s.pop.UnreadBytes());
        EXPECT_EQ(s.pop.ExtraReplyWaits(), c.extra);
        if (!c.extra) {
            s.pop.NextDelete(2);
            EXPECT_FALSE(s.pop.UnreadBytes());
        }
        s.pop.CloseMailbox();
        s.Finish();
    }
}

// A long batch keeps at most kPipelineCommands commands or kPipelineBytes
// bytes unanswered: short lines meet the command limit first, long message
// numbers the byte limit. Each reply is its own command's.
TEST(Pop3Batches, WindowLimits)
{
    struct Case {
        const char* name;
        int first;
        bool headers;
    };
    const Case cases[] = {
        {"TOP, short", 1, true},
        {"DELE, short", 1, false},
        {"TOP, long numbers", 100000000, true},  // "TOP 100000001 0" + CR LF: 17 bytes
    };
    constexpr int kCount = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pop3Session s;
        s.pop.AskCapabilities = true;
        CapaLogin(s.server, {"PIPELINING"});
        std::vector<int> numbers;
        std::size_t line = 0;
        for (int i = 1; i <= kCount; ++i) {
            const int n = c.first + i;
            numbers.push_back(n);
            const std::string command = c.headers ? "TOP " + std::to_string(n) + " 0" : "DELE " + std::to_string(n);
            line = std::max(line, command.size() + 2);
            // Answered one by one: a server that waited for all 300 first
            // would wait forever, the client stops at the window's edge.
            s.server.Expect(command);
            if (c.headers)
                HeaderReply(s.server, n);
            else
                s.server.Send("+OK " + std::to_string(n));
        }
        s.server.Expect("QUIT");
        s.server.Start();
        s.pop.OpenMailbox(-1);
        if (c.headers)
            s.pop.StartHeaders(numbers);
        else
            s.pop.StartDeletes(numbers);
        std::size_t most = 0;
        for (int n : numbers) {
            if (c.headers) {
                s.msg.ClearMessage();
                ASSERT_FALSE(s.pop.NextHeader(n, s.msg));
                ASSERT_EQ(s.msg.Subject, "s" + std::to_string(n));
            } else {
                s.pop.NextDelete(n);
                ASSERT_EQ(s.pop.LastReply.Text.front(), std::to_string(n));
            }
            most = std::max(most, s.pop.CommandsInFlight() + 1);
        }
        EXPECT_EQ(s.pop.CommandsInFlight(), 0u);
        EXPECT_LE(most, TIdPOP3::kPipelineCommands);
        EXPECT_LE(most * line, TIdPOP3::kPipelineBytes);
        if (c.first == 1)
            EXPECT_GT(most, TIdPOP3::kPipelineCommands / 2);  // it does go ahead
        else
            EXPECT_GT(most * line, TIdPOP3::kPipelineBytes - line);  // the bytes limit held it back
        s.pop.CloseMailbox();
        s.Finish();
    }
}

// A new session starts with no batch: the last one's unanswered commands are
// forgotten, and a server without PIPELINING gets one command at a time.
TEST(Pop3Batches, NewSessionForgetsTheBatch)
{
    Pop3Session s;
    s.pop.AskCapabilities = true;
    CapaLogin(s.server, {"PIPELINING"});
    s.server.Expect("TOP 1 0").Expect("TOP 2 0").Close().Accept();
    CapaLogin(s.server, {});
    HeaderReply(s.server.Expect("TOP 3 0"), 3);
    s.server.Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox(-1);
    s.pop.StartHeaders({1, 2});
    Raised<EIdException>([&] { s.pop.NextHeader(1, s.msg); });  // closed before any reply
    s.pop.Disconnect();
    s.pop.OpenMailbox(-1);
    EXPECT_TRUE(s.pop.CanFetchHeader(3));
    s.msg.ClearMessage();
    EXPECT_TRUE(s.pop.NextHeader(3, s.msg));
    EXPECT_EQ(s.msg.Subject, "s3");
    EXPECT_EQ(s.pop.CommandsInFlight(), 0u);
    s.pop.CloseMailbox();
    s.Finish();
}

}  // namespace
