// CAPA, UIDL and commands sent ahead, against a scripted server.
#include <string>
#include <vector>

#include "mail/exceptions.h"
#include "session_fixture.h"

namespace {

TEST(Pop3Pipelining, CapabilitiesAndUniqueIds)
{
    Pop3Session s;
    s.pop.AskCapabilities = true;
    s.server.Send("+OK ready").Expect("CAPA").Send("+OK list").Send("TOP").Send("pipelining").Send("..dotted")
        .Send("SASL PLAIN").Send(".")
        .Expect("USER alice").Send("+OK").Expect("PASS secret").Send("+OK")
        .Expect("UIDL").Send("+OK").Send("1 abc").Send("2 ~!x").Send(".")
        .Expect("UIDL").Send("+OK").Send("1 abc").Send("2  two-spaces").Send(".")
        .Expect("UIDL").Send("+OK").Send("1 " + std::string(71, 'u')).Send(".")
        .Expect("UIDL").Send("+OK").Send("x1 a").Send(".")
        .Expect("UIDL").Send("-ERR no");
    s.server.Start();
    s.pop.OpenMailbox(-1);
    EXPECT_EQ(s.pop.Capabilities, (std::vector<std::string>{"TOP", "pipelining", ".dotted", "SASL PLAIN"}));
    EXPECT_TRUE(s.pop.HasCapability("PIPELINING"));
    EXPECT_TRUE(s.pop.HasCapability("SASL"));
    EXPECT_FALSE(s.pop.HasCapability("PIPE"));
    using Ids = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(s.pop.ListUniqueIds(9), (Ids{{1, "abc"}, {2, "~!x"}}));
    EXPECT_FALSE(s.pop.ListUniqueIds(9));  // an id may not hold a blank
    EXPECT_FALSE(s.pop.ListUniqueIds(9));  // nor be longer than 70
    EXPECT_FALSE(s.pop.ListUniqueIds(9));
    EXPECT_THROW(s.pop.ListUniqueIds(9), EIdProtocolReplyError);
    s.Finish();
}

// A listing may be longer than any reply: it is read to its end whatever
// its length, and only the numbers up to the bound are kept. Lines past the
// bound still have to be well formed, and no number may be kept twice.
TEST(Pop3Pipelining, UniqueIdsUpToABound)
{
    std::string huge;
    for (int n = 1; n <= 100001; ++n)
        huge += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
    Pop3Session s;
    s.server.Login("alice", "secret")
        .Expect("UIDL").Send("+OK").SendRaw(huge + ".\r\n")
        .Expect("UIDL").Send("+OK").Send("3 c").Send("1 a").Send("9 z").Send("0 x").Send(".")
        .Expect("UIDL").Send("+OK").Send("1 a").Send("2 b").Send("2 c").Send("9 z").Send(".")
        .Expect("UIDL").Send("+OK").Send("1 a").Send("99 bad id").Send(".")
        .Expect("STAT").Send("+OK 5 50");
    s.server.Start();
    s.pop.OpenMailbox(-1);
    using Ids = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(s.pop.ListUniqueIds(3), (Ids{{1, "u1"}, {2, "u2"}, {3, "u3"}}));
    EXPECT_EQ(s.pop.ListUniqueIds(3), (Ids{{3, "c"}, {1, "a"}}));
    EXPECT_FALSE(s.pop.ListUniqueIds(2));
    EXPECT_FALSE(s.pop.ListUniqueIds(1));
    EXPECT_EQ(s.pop.CountMessages(), 5);  // every listing was read to its dot line
    s.Finish();
}

TEST(Pop3Pipelining, RefusedCapaLeavesNoCapabilities)
{
    Pop3Session s;
    s.pop.AskCapabilities = true;
    s.pop.Capabilities = {"PIPELINING"};  // from an earlier session
    s.server.Send("+OK ready").Expect("CAPA").Send("-ERR what")
        .Expect("USER alice").Send("+OK").Expect("PASS secret").Send("+OK");
    s.server.Start();
    EXPECT_NO_THROW(s.pop.OpenMailbox(-1));
    EXPECT_TRUE(s.pop.Capabilities.empty());
    s.Finish();
}

// The window holds at most kPipelineCommands commands and kPipelineBytes bytes
// unanswered, and refills only when half of it is answered.
TEST(Pop3Pipelining, WindowIsBoundedInCommandsAndBytes)
{
    for (std::size_t padding : {0u, 200u}) {
        SCOPED_TRACE(padding);
        Pop3Session s;
        constexpr int kCount = 300;
        s.server.Login("alice", "secret");
        // A server that waited for all 300 before answering would wait
        // forever: the client stops at the window's edge.
        for (int n = 1; n <= kCount; ++n)
            s.server.Expect("NOOP " + std::to_string(n) + std::string(padding, 'p')).Send("+OK " + std::to_string(n));
        s.server.Expect("QUIT");
        s.server.Start();
        s.pop.OpenMailbox(-1);
        for (int n = 1; n <= kCount; ++n)
            s.pop.QueueCommand("NOOP " + std::to_string(n) + std::string(padding, 'p'));
        const std::size_t line = 8 + padding;  // about one command with CR LF
        std::size_t most = 0;
        for (int n = 1; n <= kCount; ++n) {
            s.pop.ReadQueuedReply();
            EXPECT_EQ(s.pop.LastReply.Text.front(), std::to_string(n));
            most = std::max(most, s.pop.CommandsInFlight() + 1);
        }
        EXPECT_EQ(s.pop.CommandsInFlight(), 0u);
        EXPECT_LE(most, TIdPOP3::kPipelineCommands);
        EXPECT_LE(most * line, TIdPOP3::kPipelineBytes + line);
        EXPECT_GT(most, padding ? 1u : TIdPOP3::kPipelineCommands / 2);  // it does go ahead
        s.pop.CloseMailbox();
        s.Finish();
    }
}

}  // namespace
