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
    EXPECT_EQ(s.pop.ListUniqueIds(), (Ids{{1, "abc"}, {2, "~!x"}}));
    EXPECT_FALSE(s.pop.ListUniqueIds());  // an id may not hold a blank
    EXPECT_FALSE(s.pop.ListUniqueIds());  // nor be longer than 70
    EXPECT_FALSE(s.pop.ListUniqueIds());
    EXPECT_THROW(s.pop.ListUniqueIds(), EIdProtocolReplyError);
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
