// The connection under the POP3 client: the anti-freeze hook, connect
// failures, line splitting and the reply record.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "mail/antifreeze.h"
#include "mail/exceptions.h"
#include "platform/sjis.h"
#include "session_fixture.h"
#include "support/japanese_locale.h"

namespace {

const std::string Login = "USER alice\r\nPASS secret\r\n";

// Thrown by the window's hook to abandon a run; deliberately no mail type.
struct WindowClosed {};

TEST(AntiFreeze, HookRunsWhileWaitingForAReply)
{
    TIdAntiFreeze af;
    int calls = 0;
    af.Process = [&] { ++calls; };
    Pop3Session s;
    s.server.Pause(300).Login("alice", "secret").Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    EXPECT_GE(calls, 2);  // waited in several slices, pumping after each
    s.pop.CloseMailbox();
    s.Finish();
}

// Replies that each come quicker than a waiting slice never leave a slice
// idle; the window still gets its turn about once a slice.
TEST(AntiFreeze, HookRunsWhileQuickRepliesKeepComing)
{
    TIdAntiFreeze af;
    int calls = 0;
    af.Process = [&] { ++calls; };
    Pop3Session s;
    constexpr int kRounds = 40;
    s.server.Login("alice", "secret");
    for (int i = 0; i < kRounds; ++i)
        s.server.Expect("STAT").Pause(5).Send("+OK 0 0");
    s.server.Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    calls = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(s.pop.CountMessages(), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(calls, ms.count() / TIdAntiFreeze::SliceMs() / 2);
    EXPECT_GE(calls, 5);
    s.pop.CloseMailbox();
    s.Finish();
}

TEST(AntiFreeze, NoHookWhenInactiveOrRemoved)
{
    int calls = 0;
    {
        TIdAntiFreeze af;
        af.Process = [&] { ++calls; };
        af.Active = false;
        TIdAntiFreeze::DoProcess();
        af.Active = true;
        TIdAntiFreeze::DoProcess();
    }
    TIdAntiFreeze::DoProcess();  // no instance any more
    EXPECT_EQ(calls, 1);
}

// An exception thrown by the hook leaves the mail call unchanged; the
// connection is dropped without a word and the client stays usable.
TEST(AntiFreeze, HookExceptionAbandonsTheCallSilently)
{
    struct Case {
        const char* wait;
        std::function<void(testsupport::ScriptedPop3Server&)> script;
        std::function<void(Pop3Session&)> action;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"greeting", [](auto& sv) { sv.Pause(200); }, [](Pop3Session&) {}, ""},
        {"header block",
         [](auto& sv) { sv.Login("alice", "secret").Expect("TOP 1 0").Send("+OK").Send("Subject: x").Pause(200); },
         [](Pop3Session& s) { s.pop.OpenMailbox(); }, Login + "TOP 1 0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        TIdAntiFreeze af;
        bool armed = false;
        af.Process = [&] {
            if (armed)
                throw WindowClosed{};
        };
        Pop3Session s;
        c.script(s.server);
        s.server.Accept().Login("alice", "secret").Expect("QUIT");
        s.server.Start();
        c.action(s);
        armed = true;
        EXPECT_THROW(
            {
                if (s.pop.Connected())
                    s.pop.FetchHeader(1, s.msg);
                else
                    s.pop.OpenMailbox();
            },
            WindowClosed);
        armed = false;
        EXPECT_FALSE(s.pop.Connected());
        s.pop.CloseMailbox();  // nothing to say on a dropped connection
        s.pop.OpenMailbox();   // and the client works again
        s.pop.CloseMailbox();
        s.Finish();
        EXPECT_EQ(s.server.Transcript(0), c.sent);
        EXPECT_EQ(s.server.Transcript(1), Login + "QUIT\r\n");
    }
}

TEST(AntiFreeze, HookMayDropTheConnection)
{
    TIdAntiFreeze af;
    Pop3Session s;
    s.server.Login("alice", "secret").Expect("STAT").Pause(200);
    s.server.Start();
    s.pop.OpenMailbox();
    af.Process = [&] { s.pop.Disconnect(); };
    auto e = Raised<EIdNotConnected>([&] { s.pop.CountMessages(); });
    EXPECT_EQ(e.Message, "Not Connected");
    af.Process = nullptr;
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), Login + "STAT\r\n");
}

int UnusedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(Connect, Failures)
{
    TIdPOP3 pop;
    pop.Host = "127.0.0.1";
    pop.Port = UnusedPort();
    auto refused = Raised<EIdSocketError>([&] { pop.OpenMailbox(); });
    EXPECT_EQ(refused.LastError, ECONNREFUSED);
    EXPECT_EQ(refused.Message, "Socket Error # 111\r\nConnection refused");
    EXPECT_FALSE(pop.Connected());

    pop.Host = "";  // an account without a host: the name does not resolve
    auto unresolved = Raised<EIdConnectException>([&] { pop.OpenMailbox(); });
    EXPECT_EQ(unresolved.Message.rfind("Socket Error # ", 0), 0u) << unresolved.Message;
    EXPECT_FALSE(pop.Connected());

    pop.Host = "127.0.0.1";
    for (int port : {0, 65536, 99999}) {
        pop.Port = port;
        auto bad = Raised<EIdSocketError>([&] { pop.OpenMailbox(); });
        EXPECT_EQ(bad.Message, "Socket Error # 22\r\nInvalid argument");
    }
}

// The system's reason is in the locale's encoding; the message carries it
// as Shift_JIS like every pane line. "::1%nosuchif" names no interface, so
// getaddrinfo refuses it by itself, without asking a name server.
TEST(Connect, ReasonsOfTheSystemInTheLocaleAsShiftJis)
{
    const std::string why = testsupport::EnsureJapaneseLocale();
    ASSERT_TRUE(why.empty()) << why;
    struct Case {
        const char* locale;
        std::string refused, unresolved, invalid;
    };
    const Case cases[] = {
        {testsupport::kJapaneseLocale, Sjis("Socket Error # 111\r\n接続を拒否されました"),
         Sjis("Socket Error # -2\r\n名前またはサービスが不明です"), Sjis("Socket Error # 22\r\n無効な引数です")},
        {"C", "Socket Error # 111\r\nConnection refused", "Socket Error # -2\r\nName or service not known",
         "Socket Error # 22\r\nInvalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        testsupport::ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.Ok());
        TIdPOP3 pop;
        pop.Host = "127.0.0.1";
        pop.Port = UnusedPort();
        EXPECT_EQ(Raised<EIdSocketError>([&] { pop.OpenMailbox(); }).Message, c.refused);
        pop.Host = "::1%nosuchif";
        auto unresolved = Raised<EIdConnectException>([&] { pop.OpenMailbox(); });
        EXPECT_EQ(unresolved.Message, c.unresolved);
        pop.Port = 0;
        EXPECT_EQ(Raised<EIdSocketError>([&] { pop.OpenMailbox(); }).Message, c.invalid);
    }
}

// A listener whose accept queue is full drops further SYNs, so a connect
// to it never completes.
TEST(Connect, TimesOutAtTheGivenLimit)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(f);
    }
    ::usleep(50000);

    TIdAntiFreeze af;
    int calls = 0;
    af.Process = [&] { ++calls; };
    TIdPOP3 pop;
    pop.Host = "127.0.0.1";
    pop.Port = ntohs(addr.sin_port);
    auto e = Raised<EIdConnectTimeout>([&] { pop.OpenMailbox(300); });
    EXPECT_EQ(e.Message, "Connect timed out.");
    EXPECT_GE(calls, 2);  // the window was served while the connect waited
    EXPECT_FALSE(pop.Connected());
    for (int f : fillers)
        ::close(f);
    ::close(listener);
}

TEST(ReadLn, SplitsOverlongLinesWhenAsked)
{
    Pop3Session s;
    s.pop.MaxLineAction = maSplit;
    s.pop.MaxLineLength = 10;
    s.server.SendRaw("+OK 123456789abc\r\nshort\r\n").Expect("QUIT");
    s.server.Start();
    s.pop.Connect();
    EXPECT_EQ(s.pop.ReadLn(), "+OK 123456");
    EXPECT_EQ(s.pop.ReadLn(), "789abc");
    EXPECT_EQ(s.pop.ReadLn(), "short");
    s.pop.CloseMailbox();
    s.Finish();
}

TEST(ReadLn, KeepsACrThatIsNotBeforeTheLf)
{
    Pop3Session s;
    s.server.SendRaw("a\rb\r\n\r\r\nlast\n").Expect("QUIT");
    s.server.Start();
    s.pop.Connect();
    EXPECT_EQ(s.pop.ReadLn(), "a\rb");
    EXPECT_EQ(s.pop.ReadLn(), "\r");
    EXPECT_EQ(s.pop.ReadLn(), "last");
    s.pop.CloseMailbox();
    s.Finish();
}

TEST(ReadLn, WriteOnClosedConnection)
{
    TIdPOP3 pop;
    auto e = Raised<EIdNotConnected>([&] { pop.WriteLn("NOOP"); });
    EXPECT_EQ(e.Message, "Not Connected");
    Raised<EIdNotConnected>([&] { pop.ReadLn(); });
}

TEST(RFCReply, CodeAndTokenStayCoupled)
{
    TIdRFCReply r;
    r.SetTextCode("+OK");
    EXPECT_EQ(r.NumericCode(), 0);
    r.SetNumericCode(1);
    EXPECT_EQ(r.TextCode(), "1");
    r.SetTextCode("250");
    EXPECT_EQ(r.NumericCode(), 250);
    r.SetTextCode("");  // an empty token leaves the code alone
    EXPECT_EQ(r.NumericCode(), 250);
    r.SetNumericCode(0);  // a code of 0 leaves the token alone
    EXPECT_EQ(r.TextCode(), "");
    r.SetTextCode("+-1");
    EXPECT_EQ(r.NumericCode(), 0);
    r.Text = {"x"};
    r.Clear();
    EXPECT_EQ(r.NumericCode(), 0);
    EXPECT_EQ(r.TextCode(), "");
    EXPECT_TRUE(r.Text.empty());
}

}  // namespace
