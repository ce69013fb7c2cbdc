// POP3 sessions against a scripted server; every test asserts the exact
// bytes the client sent.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/antifreeze.h"
#include "mail/exceptions.h"
#include "platform/exception.h"
#include "platform/sjis.h"
#include "session_fixture.h"

namespace {

// Plays whole POP3 sessions between TIdPOP3 and a scripted server. A test chains Expect and Send
// steps, starts the server, drives the client through s.pop, and calls Finish() before it compares
// the transcript. Variants of one course sit in a table, and the loop builds a fresh Pop3Session
// for each row, so no state carries over. Login is the transcript prefix that a USER and PASS
// login leaves behind. Options that affect the login are set before OpenMailbox(), while
// ReadTimeout is often lowered only after it, so that the login keeps its usual patience.
const std::string Login = "USER alice\r\nPASS secret\r\n";

TEST(Pop3Session, SweepOfTwoMessagesDeletingTheSecond)
{
    Pop3Session s;
    s.server.Login("alice", "secret")
        .Expect("STAT").Send("+OK 2 320")
        .Expect("TOP 1 0").Send("+OK").Send("Subject: first").Send("From: a@b.c").Send("").Send(".")
        .Expect("TOP 2 0").Send("+OK").Send("Subject: second").Send("").Send(".")
        .Expect("DELE 2").Send("+OK deleted")
        .Expect("QUIT");  // and no reply: the client must not wait for one
    s.server.Start();

    // Closing before the first open must leave the client able to open normally; nothing of this
    // call shows in the transcript.
    s.pop.CloseMailbox();
    s.pop.OpenMailbox(-1);
    ASSERT_EQ(s.pop.CountMessages(), 2);
    std::vector<std::string> subjects;
    for (int n = 1; n <= 2; ++n) {
        // Cleared before each fetch, so the subject collected below can only come from the header
        // just read. FetchHeader(n) goes out as "TOP n 0", which asks for the header and no body
        // lines.
        s.msg.ClearMessage();
        EXPECT_TRUE(s.pop.FetchHeader(n, s.msg));
        subjects.push_back(s.msg.Subject);
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(s.pop.DeleteMessage(2));
    s.pop.CloseMailbox();
    EXPECT_FALSE(s.pop.Connected());
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), Login + "STAT\r\nTOP 1 0\r\nTOP 2 0\r\nDELE 2\r\nQUIT\r\n");
}

// "-ERR" at every step: the operation raises the reply error with code 2 and
// the reply text; a failure while opening writes QUIT and closes, a later
// failure leaves the session open.
TEST(Pop3Session, ErrAtEachStep)
{
    // The script stops at the -ERR and the loop adds the QUIT, so neither script nor sent mentions
    // it. openAfter tells who writes that QUIT: on false the failing OpenMailbox() does it on its
    // way out, on true the CloseMailbox() at the end of the loop.
    struct Case {
        const char* step;
        std::function<void(testsupport::ScriptedPop3Server&)> script;  // up to the -ERR
        std::function<void(Pop3Session&)> action;
        std::string sent;  // before the QUIT
        bool openAfter;
    };
    auto open = [](Pop3Session& s) { s.pop.OpenMailbox(); };
    const std::vector<Case> cases = {
        {"greeting", [](auto& sv) { sv.Send("-ERR nope"); }, open, "", false},
        {"USER", [](auto& sv) { sv.Send("+OK").Expect("USER alice").Send("-ERR nope"); }, open, "USER alice\r\n", false},
        {"PASS", [](auto& sv) { sv.Send("+OK").Expect("USER alice").Send("+OK").Expect("PASS secret").Send("-err nope"); },
         open, Login, false},
        {"STAT", [](auto& sv) { sv.Login("alice", "secret").Expect("STAT").Send("-ERR nope"); },
         [](Pop3Session& s) { s.pop.OpenMailbox(); s.pop.CountMessages(); }, Login + "STAT\r\n", true},
        {"TOP", [](auto& sv) { sv.Login("alice", "secret").Expect("TOP 10 0").Send("-ERR nope"); },
         [](Pop3Session& s) { s.pop.OpenMailbox(); s.pop.FetchHeader(10, s.msg); }, Login + "TOP 10 0\r\n", true},
        {"DELE", [](auto& sv) { sv.Login("alice", "secret").Expect("DELE 1").Send("-ERR nope"); },
         [](Pop3Session& s) { s.pop.OpenMailbox(); s.pop.DeleteMessage(1); }, Login + "DELE 1\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Pop3Session s;
        c.script(s.server);
        s.server.Expect("QUIT");
        s.server.Start();
        auto e = Raised<EIdProtocolReplyError>([&] { c.action(s); });
        EXPECT_EQ(e.ReplyErrorCode, 2);
        // The text starts right after the four characters of the status token, so "-ERR nope"
        // gives " nope" with its blank, and the line break is added. The PASS row sends "-err" and
        // must give the same result.
        EXPECT_EQ(e.Message, " nope\r\n");
        EXPECT_EQ(s.pop.LastReply.TextCode(), "2");
        EXPECT_EQ(s.pop.Connected(), c.openAfter);
        // For the rows whose open failed the connection is already gone and this writes nothing,
        // which is why one QUIT is expected on every row.
        s.pop.CloseMailbox();
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), c.sent + "QUIT\r\n");
    }
}

// Status tokens: case-blind "+OK"; anything else is not a POP3 reply.
// Leading empty or blank lines are skipped; "+OK-" starts a multi-line reply.
TEST(Pop3Session, GreetingStatusTokens)
{
    struct Case {
        std::string greeting;  // raw bytes
        std::string error;     // empty when the login goes on
    };
    // The first four characters are cut off before the rest is quoted in the error: "+OKAY" leaves
    // "Y", "OK ready" leaves "eady", and "* hi" has exactly four, so only the line break remains.
    const std::vector<Case> cases = {
        {"+ok hello\r\n", ""},
        {"\r\n   \r\n\t\r\n+OK after blanks\r\n", ""},
        {"+OK-more\r\ncontinued\r\n+ok done\r\n", ""},
        {"+OK-more\r\nx\r\n", ""},  // a line shorter than 4 bytes ends it too
        {"+OKAY\r\n", "Unrecognized POP3 Response Header:\n\"Y\r\n\""},
        {"OK ready\r\n", "Unrecognized POP3 Response Header:\n\"eady\r\n\""},
        {"* hi\r\n", "Unrecognized POP3 Response Header:\n\"\r\n\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.greeting);
        Pop3Session s;
        // Sent raw because each row brings its own line breaks, and several rows hold more than
        // one line.
        s.server.SendRaw(c.greeting);
        if (c.error.empty())
            s.server.Expect("USER alice").Send("+OK").Expect("PASS secret").Send("+OK");
        s.server.Expect("QUIT");
        s.server.Start();
        if (c.error.empty()) {
            s.pop.OpenMailbox();
            s.pop.CloseMailbox();
        } else {
            auto e = Raised<EIdException>([&] { s.pop.OpenMailbox(); });
            EXPECT_EQ(e.Message, c.error);
            EXPECT_FALSE(s.pop.Connected());
        }
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), (c.error.empty() ? Login : std::string()) + "QUIT\r\n");
    }
}

TEST(Pop3Session, MultiLineReplyKeepsEveryLine)
{
    Pop3Session s;
    // Four characters are dropped from every line of the reply, not just from those with a status:
    // "second line" is kept as "nd line". The last line ends the reply because it carries "+OK"
    // without the hyphen.
    s.server.Send("+OK-first part").Send("second line").Send("+OK last").Expect("QUIT");
    s.server.Start();
    s.pop.APOP = true;  // the greeting has no timestamp: the login stops after the greeting
    Raised<EIdException>([&] { s.pop.OpenMailbox(); });
    // The greeting is still the last reply after the failed open, because the QUIT written on the
    // way out is not followed by a read.
    EXPECT_EQ(s.pop.LastReply.Text, (std::vector<std::string>{"first part", "nd line", "last"}));
    EXPECT_EQ(s.pop.LastReply.NumericCode(), 1);
    s.Finish();
}

TEST(Pop3Session, StatReplies)
{
    // The expected text, Japanese for "is not an integer", is passed through Sjis() because the
    // message is compared byte by byte. It begins with the closing quote; each row puts the
    // opening quote and the offending text before it.
    const std::string notInteger = Sjis("' は整数ではありません");
    struct Case {
        std::string reply;
        int count;
        std::string error;
    };
    // The count is the text between the first blank and the next one. "+OK 2 320" gives 2; "+OK 3"
    // has no second blank and "+OK  3 100" has two in a row, so both yield an empty text, which
    // fails to convert. A bare "+OK" counts as 0 and raises nothing.
    const std::vector<Case> cases = {
        {"+OK 0 0", 0, ""},       {"+OK", 0, ""},
        {"+OK 2 320", 2, ""},     {"+OK 3", 0, "'" + notInteger},
        {"+OK  3 100", 0, "'" + notInteger}, {"+OK x 1", 0, "'x" + notInteger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Pop3Session s;
        s.server.Login("alice", "secret").Expect("STAT").Send(c.reply).Expect("QUIT");
        s.server.Start();
        s.pop.OpenMailbox();
        if (c.error.empty()) {
            EXPECT_EQ(s.pop.CountMessages(), c.count);
        } else {
            auto e = Raised<EConvertError>([&] { s.pop.CountMessages(); });
            EXPECT_EQ(e.Message, c.error);
            // The reply itself was a proper "+OK" and has been read whole, so a bad number leaves
            // the session open and in step.
            EXPECT_TRUE(s.pop.Connected());
        }
        s.pop.CloseMailbox();
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), Login + "STAT\r\nQUIT\r\n");
    }
}

TEST(Pop3Session, ApopDigestFromTheGreetingTimestamp)
{
    // The hash is checked on its own first, so a failing login further down points to the
    // timestamp or the command and not to MD5. Its input is the timestamp with both angle
    // brackets, followed directly by the password.
    EXPECT_EQ(Md5Hex("<1972.987654321@curl>secret"), "7514b508e98dc9c0496c5f399ae33637");
    Pop3Session s;
    s.pop.APOP = true;
    // The words before and after the brackets must stay out of the digest: with " trailing"
    // included, the APOP line would differ from the expected one.
    s.server.Send("+OK POP3 server ready <1972.987654321@curl> trailing")
        .Expect("APOP alice 7514b508e98dc9c0496c5f399ae33637").Send("+OK maildrop locked")
        .Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), "APOP alice 7514b508e98dc9c0496c5f399ae33637\r\nQUIT\r\n");
}

TEST(Pop3Session, ApopWithoutTimestampQuits)
{
    // Three ways to have no timestamp: no brackets, an opening one that is never closed, and both
    // in the wrong order. In each case the client gives up with QUIT and does not fall back to
    // sending USER and PASS.
    for (const std::string greeting : {"+OK ready", "+OK ready <no end", "+OK ready >x<"}) {
        SCOPED_TRACE(greeting);
        Pop3Session s;
        s.pop.APOP = true;
        s.server.Send(greeting).Expect("QUIT");
        s.server.Start();
        auto e = Raised<EIdException>([&] { s.pop.OpenMailbox(); });
        EXPECT_EQ(e.Message, "Server do not support APOP (no timestamp)");
        EXPECT_FALSE(s.pop.Connected());
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), "QUIT\r\n");
    }
}

TEST(Pop3Session, OpenTwiceLeavesTheFirstConnectionUntouched)
{
    Pop3Session s;
    s.server.Login("alice", "secret").Expect("STAT").Send("+OK 1 10").Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    // The second open has to fail before it touches the network: the server still counts one
    // connection, and the STAT that follows is answered on the first.
    auto e = Raised<EIdAlreadyConnected>([&] { s.pop.OpenMailbox(); });
    EXPECT_EQ(e.Message, "Already connected.");
    EXPECT_EQ(s.pop.CountMessages(), 1);
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.Connections(), 1);
    EXPECT_EQ(s.server.Transcript(), Login + "STAT\r\nQUIT\r\n");
}

TEST(Pop3Session, CloseTwiceAndCloseUnopenedSendNothing)
{
    Pop3Session s;
    s.pop.CloseMailbox();  // never opened
    s.server.Login("alice", "secret").Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    s.pop.CloseMailbox();
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), Login + "QUIT\r\n");
}

TEST(Pop3Session, RefusedPasswordThenOpenAgainWithoutClose)
{
    Pop3Session s;
    // Accept() divides the script into two connections. The refused login closes its own
    // connection, so the next OpenMailbox() does not raise EIdAlreadyConnected even though
    // CloseMailbox() was not called. Transcript(0) and Transcript(1) hold the bytes of each
    // connection separately.
    s.server.Send("+OK").Expect("USER alice").Send("+OK").Expect("PASS secret").Send("-ERR bad").Expect("QUIT")
        .Accept()
        .Login("alice", "secret").Expect("QUIT");
    s.server.Start();
    Raised<EIdProtocolReplyError>([&] { s.pop.OpenMailbox(); });
    s.pop.OpenMailbox();
    s.pop.CloseMailbox();
    s.Finish();
    ASSERT_EQ(s.server.Connections(), 2);
    EXPECT_EQ(s.server.Transcript(0), Login + "QUIT\r\n");
    EXPECT_EQ(s.server.Transcript(1), Login + "QUIT\r\n");
}

// The server goes away instead of finishing the header block: the read
// raises, nothing is applied, and the closed connection takes no QUIT.
TEST(Pop3Session, PeerClosesDuringHeaderBlock)
{
    // The close comes at four points: before any reply, after the status line, in the middle of a
    // header line, and after the empty line. The last one looks like a finished header, but only
    // the dot line ends the block.
    for (const std::string partial : {"", "+OK\r\n", "+OK\r\nSubject: a\r\nFrom: b", "+OK\r\nSubject: a\r\n\r\n"}) {
        SCOPED_TRACE(partial);
        Pop3Session s;
        s.server.Login("alice", "secret").Expect("TOP 1 0").SendRaw(partial).Close();
        s.server.Start();
        s.pop.OpenMailbox();
        auto e = Raised<EIdConnClosedGracefully>([&] { s.pop.FetchHeader(1, s.msg); });
        EXPECT_EQ(e.Message, "Connection Closed Gracefully.");
        // Three of the four rows had delivered less than a finished block, and two of them a full
        // Subject line. It still must not show, because headers are applied only once the block is
        // complete.
        EXPECT_EQ(s.msg.Subject, "");
        // A further command learns the same, and sends nothing.
        Raised<EIdConnClosedGracefully>([&] { s.pop.DeleteMessage(1); });
        EXPECT_FALSE(s.pop.Connected());
        s.pop.CloseMailbox();
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), Login + "TOP 1 0\r\n");
    }
}

TEST(Pop3Session, ResetByPeerIsASocketError)
{
    Pop3Session s;
    // Reset() differs from the Close() used above: an orderly close raises
    // EIdConnClosedGracefully, a reset arrives as an error from the socket and raises
    // EIdSocketError with its errno.
    s.server.Login("alice", "secret").Expect("STAT").Reset();
    s.server.Start();
    s.pop.OpenMailbox();
    auto e = Raised<EIdSocketError>([&] { s.pop.CountMessages(); });
    EXPECT_EQ(e.LastError, ECONNRESET);
    // 104 is the value of ECONNRESET on Linux, and the second line is the system's own text for
    // it.
    EXPECT_EQ(e.Message, "Socket Error # 104\r\nConnection reset by peer");
    // Closing after a reset must neither raise nor write: the transcript ends at STAT.
    EXPECT_NO_THROW(s.pop.CloseMailbox());
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), Login + "STAT\r\n");
}

TEST(Pop3Session, RepliesSplitByteByByte)
{
    Pop3Session s;
    // Every read may return a part of a line, with CR and LF arriving apart, so the client has to
    // collect bytes until the LF. The header holds a folded line as well: " going" continues the
    // Subject, loses its leading blank and is joined with a line feed.
    s.server.SendByteByByte("+OK ready\r\n").Expect("USER alice").SendByteByByte("+OK\r\n")
        .Expect("PASS secret").SendByteByByte("+OK\r\n")
        .Expect("TOP 1 0").SendByteByByte("+OK\r\nSubject: slow\r\n going\r\n\r\n.\r\n")
        .Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    s.pop.FetchHeader(1, s.msg);
    EXPECT_EQ(s.msg.Subject, "slow\ngoing");
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), Login + "TOP 1 0\r\nQUIT\r\n");
}

// 16384 bytes may precede the LF, a CR included. Past that, a reply line
// raises and stays unread; a header line is dropped and its block read on.
TEST(Pop3Session, LineLengthLimit)
{
    struct Case {
        std::size_t length;
        const char* ending;
        bool accepted;
    };
    // The CR counts towards the 16384 bytes. With CR LF, 16383 characters plus the CR make 16384
    // and pass, while 16384 plus the CR make 16385 and fail. With a bare LF, 16384 still pass and
    // 16385 do not.
    const std::vector<Case> cases = {
        {16383, "\r\n", true}, {16384, "\r\n", false}, {16384, "\n", true}, {16385, "\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.ending[0] == '\r' ? " CR LF" : " LF"));
        // The prefixes take 8 and 6 bytes, so both lines come out at exactly c.length before their
        // ending.
        const std::string line = "X-Long: " + std::string(c.length - 8, 'a');
        const std::string stat = "+OK 1 " + std::string(c.length - 6, '0');
        Pop3Session s;
        s.server.Login("alice", "secret").Expect("TOP 1 0").Send("+OK").SendRaw(line + c.ending + ".\r\n")
            .Expect("STAT").SendRaw(stat + c.ending).Expect("QUIT");
        s.server.Start();
        s.pop.OpenMailbox();
        // An overlong header line does not raise here; it is reported through HeaderFault. The
        // STAT that follows gets its own reply only because the block was read on to the dot line.
        s.pop.FetchHeader(1, s.msg);
        if (c.accepted) {
            EXPECT_EQ(s.msg.Headers.Lines, std::vector<std::string>{line});
            EXPECT_EQ(s.msg.HeaderFault, THeaderFault::None);
            EXPECT_EQ(s.pop.CountMessages(), 1);
        } else {
            EXPECT_TRUE(s.msg.Headers.Lines.empty());
            EXPECT_EQ(s.msg.HeaderFault, THeaderFault::LineTooLong);
            // The overlong line stays in the input, so no further reply could be read in step.
            // CloseMailbox() still works because it writes QUIT without reading.
            auto e = Raised<EIdReadLnMaxLineLengthExceeded>([&] { s.pop.CountMessages(); });
            EXPECT_EQ(e.Message, "Max line length exceeded.");
            EXPECT_TRUE(s.pop.Connected());
        }
        s.pop.CloseMailbox();
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), Login + "TOP 1 0\r\nSTAT\r\nQUIT\r\n");
    }
}

// The greeting is a reply like any other: a line past the limit ends the
// login, with QUIT written on the way out.
TEST(Pop3Session, OverlongGreetingRaises)
{
    Pop3Session s;
    s.server.Send("+OK " + std::string(20000, 'g')).Expect("QUIT");
    s.server.Start();
    Raised<EIdReadLnMaxLineLengthExceeded>([&] { s.pop.OpenMailbox(); });
    EXPECT_FALSE(s.pop.Connected());
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), "QUIT\r\n");
}

// RETR hands the message on as bytes: a line of any length, dots unstuffed,
// line breaks as sent; the window is served while the body is on its way,
// and the next command finds its own reply.
TEST(Pop3Session, RetrStreamsTheMessageBody)
{
    // The hook is not handed to the session: that it exists while the client waits is enough for
    // Process to be called.
    TIdAntiFreeze af;
    int turns = 0;
    af.Process = [&] { ++turns; };
    // Longer than the 16384 bytes allowed for a reply or header line, a limit that must not apply
    // to a message body.
    const std::string longLine(20000, 'L');
    Pop3Session s;
    // "..dot" loses one dot and keeps its bare LF. The pause makes the client wait in mid-body, so
    // the hook gets a turn. The second message arrives in single bytes: the doubled dot and the
    // final dot line must be recognised across reads, and the dot in "a." is plain text because it
    // does not start a line.
    s.server.Login("alice", "secret").Expect("RETR 1").Send("+OK 20050 octets")
        .SendRaw("Subject: x\r\n\r\n" + longLine + "\r\n..dot\n").Pause(100).SendRaw("last\r\n.\r\n")
        .Expect("RETR 2").SendByteByByte("+OK\r\n..\r\na.\r\n.\r\n")
        .Expect("DELE 1").Send("+OK").Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    // Reset after the open, so turns taken while waiting for the login replies do not count.
    turns = 0;
    std::string body;
    // How the body is divided into chunks is left open; only the joined bytes are compared.
    s.pop.RetrieveMessage(1, [&](std::string_view chunk) { body.append(chunk); });
    EXPECT_EQ(body, "Subject: x\r\n\r\n" + longLine + "\r\n.dot\nlast\r\n");
    EXPECT_GT(turns, 0);
    body.clear();
    s.pop.RetrieveMessage(2, [&](std::string_view chunk) { body.append(chunk); });
    EXPECT_EQ(body, ".\r\na.\r\n");
    EXPECT_TRUE(s.pop.DeleteMessage(1));
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), Login + "RETR 1\r\nRETR 2\r\nDELE 1\r\nQUIT\r\n");
}

// A body without its dot line ends by the close or the read timeout.
TEST(Pop3Session, RetrBodyThatNeverEnds)
{
    for (bool close : {true, false}) {
        SCOPED_TRACE(close ? "close" : "silent");
        Pop3Session s;
        // The body breaks off after a dot at the start of a line. It could still become the end
        // line or a doubled dot, so the client must wait for more and may not take it as the end.
        s.server.Login("alice", "secret").Expect("RETR 1").Send("+OK").SendRaw("a\r\n.");
        if (close)
            s.server.Close();
        s.server.Start();
        s.pop.OpenMailbox();
        s.pop.ReadTimeout = 100;
        // One call for both rows, whose outcomes differ in type: a close is noticed at once,
        // silence only when the 100 ms set above run out.
        const auto retrieve = [&] { s.pop.RetrieveMessage(1, [](std::string_view) {}); };
        if (close)
            Raised<EIdConnClosedGracefully>(retrieve);
        else
            Raised<EIdReadTimeout>(retrieve);
        s.Finish();
    }
}

// QUIT at the end of a sweep that deleted: its reply is read, and only "+OK"
// says the deletions were carried out. The connection is closed in any case.
TEST(Pop3Session, QuitReadsItsReply)
{
    struct Case {
        const char* what;
        std::function<void(testsupport::ScriptedPop3Server&)> reply;
        std::function<void(Pop3Session&)> check;
    };
    // In each row the server has received QUIT, and only what follows differs. The silent row adds
    // no step, so the wait ends through the short ReadTimeout set before the check.
    const std::vector<Case> cases = {
        {"+OK", [](auto& sv) { sv.Send("+OK bye"); }, [](Pop3Session& s) { EXPECT_NO_THROW(s.pop.Quit()); }},
        {"-ERR", [](auto& sv) { sv.Send("-ERR some deleted messages not removed"); },
         [](Pop3Session& s) {
             auto e = Raised<EIdProtocolReplyError>([&] { s.pop.Quit(); });
             EXPECT_EQ(e.Message, " some deleted messages not removed\r\n");
         }},
        {"close", [](auto& sv) { sv.Close(); },
         [](Pop3Session& s) { Raised<EIdConnClosedGracefully>([&] { s.pop.Quit(); }); }},
        {"silent", [](auto&) {}, [](Pop3Session& s) { Raised<EIdReadTimeout>([&] { s.pop.Quit(); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pop3Session s;
        s.server.Login("alice", "secret").Expect("DELE 1").Send("+OK").Expect("QUIT");
        c.reply(s.server);
        s.server.Start();
        s.pop.OpenMailbox();
        s.pop.DeleteMessage(1);
        s.pop.ReadTimeout = 100;
        c.check(s);
        EXPECT_FALSE(s.pop.Connected());
        // True even when Quit() raised: it tells that the command went out, not that the server
        // carried it out.
        EXPECT_TRUE(s.pop.QuitWritten());
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), Login + "DELE 1\r\nQUIT\r\n");
    }
    // Without a connection there is nothing to write to: Quit() raises EIdNotConnected, and
    // QuitWritten() stays false.
    TIdPOP3 never;
    Raised<EIdNotConnected>([&] { never.Quit(); });
    EXPECT_FALSE(never.QuitWritten());
}

// A stop (the hook throwing) while QUIT's reply is awaited under a grace is
// held: a reply within the grace is still read, and without one the stop
// leaves the wait once the grace is over, not before.
TEST(Pop3Session, StopDuringQuitWaitsOutItsGrace)
{
    // A plain struct outside the exception hierarchy: whatever type the hook throws has to come
    // out unchanged.
    struct Stop {};
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "reply within the grace" : "no reply");
        Pop3Session s;
        std::atomic<bool> stopped{false};
        // Await() keeps the server from answering until the hook has thrown, so the stop always
        // comes before the reply. The flag is atomic because the hook sets it while the script
        // polls it.
        s.server.Login("alice", "secret").Expect("QUIT").Await([&] { return stopped.load(); });
        if (answered)
            s.server.Pause(100).Send("+OK bye");
        s.server.Start();
        s.pop.OpenMailbox();
        TIdAntiFreeze hook;
        hook.Process = [&] {
            // The hook also runs during other waits, so it throws only once the server has seen
            // QUIT. It throws again on every later turn, and the grace has to withstand that too.
            if (s.server.Transcript().find("QUIT") != std::string::npos) {
                stopped = true;
                throw Stop{};
            }
        };
        // The grace lasts 400 ms and applies only while its condition holds, here once QUIT has
        // been written. The reply in the answered row comes after about 100 ms, well within it.
        TIdAntiFreezeGrace grace(400, [&] { return s.pop.QuitWritten(); });
        const auto start = std::chrono::steady_clock::now();
        bool stopLeft = false;
        try {
            s.pop.Quit();
        } catch (const Stop&) {
            stopLeft = true;
        }
        EXPECT_EQ(stopLeft, !answered);
        // The stop is kept in both rows. When the reply arrives, Quit() returns normally, and
        // Held() is then the only sign that a stop was requested.
        EXPECT_TRUE(grace.Held() != nullptr);
        if (!answered) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
        }
        EXPECT_FALSE(s.pop.Connected());
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), Login + "QUIT\r\n");
    }
}

TEST(Pop3Session, SilentServerWithReadTimeout)
{
    Pop3Session s;
    // Set before the open, since the wait for the greeting is what should time out. This happens
    // during the login, so the connection is closed with a QUIT.
    s.pop.ReadTimeout = 100;
    s.server.Expect("QUIT");  // no greeting at all
    s.server.Start();
    auto e = Raised<EIdReadTimeout>([&] { s.pop.OpenMailbox(); });
    EXPECT_EQ(e.Message, "Read Timeout");
    EXPECT_FALSE(s.pop.Connected());
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), "QUIT\r\n");
}

TEST(Pop3Session, SilentAfterTopWithReadTimeoutKeepsTheSession)
{
    Pop3Session s;
    s.server.Login("alice", "secret").Expect("TOP 1 0").Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    // Lowered only now, so the login is not affected. A timeout after the login leaves the
    // connection open, and the QUIT comes from CloseMailbox().
    s.pop.ReadTimeout = 50;
    Raised<EIdReadTimeout>([&] { s.pop.FetchHeader(1, s.msg); });
    EXPECT_TRUE(s.pop.Connected());
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), Login + "TOP 1 0\r\nQUIT\r\n");
}

// A server that never ends a reply or a header block: reading stops at the
// limit instead of holding every line in memory.
TEST(Pop3Session, EndlessReplyAndHeaderBlockAreCut)
{
    auto lines = [](std::size_t n, const std::string& line) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += line + "\r\n";
        return out;
    };
    // The scripts pass the limits by as little as they can. "+OK-more" plus 100000 lines make
    // 100001, and blank lines skipped before a reply count as well. In the last row a line has 5 +
    // 16000 = 16005 bytes, below the limit for one line; 1048 of them stay under the 16777216
    // bytes of 16 MiB, and the 1049th goes over.
    struct Case {
        const char* what;
        std::string script;  // after TOP 1 0
        std::string message;
    };
    const std::string block = "Header block exceeds 100000 lines or 16 MiB; reading stopped.";
    // Exactly as much as it takes to pass the limit, so nothing is left unread.
    const std::vector<Case> cases = {
        {"multi-line reply", "+OK-more\r\n" + lines(100000, "more"), "Reply exceeds 100000 lines or 16 MiB; reading stopped."},
        {"blank lines before a reply", lines(100001, " "), "Reply exceeds 100000 lines or 16 MiB; reading stopped."},
        {"header lines", "+OK\r\n" + lines(100001, "X-A: b"), block},
        {"empty lines", "+OK\r\n" + lines(100001, ""), block},
        {"long header lines", "+OK\r\n" + lines(1049, "X-A: " + std::string(16000, 'b')), block},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pop3Session s;
        s.server.Login("alice", "secret").Expect("TOP 1 0").SendRaw(c.script).Expect("QUIT");
        s.server.Start();
        s.pop.OpenMailbox();
        auto e = Raised<EIdReplyTooLarge>([&] { s.pop.FetchHeader(1, s.msg); });
        EXPECT_EQ(e.Message, c.message);
        // Stopping at the limit does not close the connection by itself; the one QUIT in the
        // transcript is written here.
        s.pop.CloseMailbox();
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), Login + "TOP 1 0\r\nQUIT\r\n");
    }
}

// A failure says what it is and, leaving a command, where the session stood:
// the step of the login, or the command. A failing open writes QUIT; its
// failure still tells the login's step.
TEST(Pop3Session, FailuresTellTheirReasonAndStage)
{
    struct Case {
        const char* what;
        std::function<void(Pop3Session&)> setup;  // client options and the script up to the failure
        std::function<void(Pop3Session&)> action;
        FailureReason reason;
        SessionStage stage;
    };
    auto open = [](Pop3Session& s) { s.pop.OpenMailbox(); };
    // Opens the mailbox first, so the failure belongs to the command and not to the login. The
    // inner lambda copies its argument because it is kept in the table long after this call has
    // returned.
    auto openThen = [](std::function<void(TIdPOP3&, TIdMessage&)> command) {
        return [command](Pop3Session& s) {
            s.pop.OpenMailbox();
            command(s.pop, s.msg);
        };
    };
    // The counterpart for the server's side: it queues a successful login and lets the row add the
    // rest to the same script.
    auto loggedIn = [](std::function<void(testsupport::ScriptedPop3Server&)> rest) {
        return [rest](Pop3Session& s) { rest(s.server.Login("alice", "secret")); };
    };
    const std::vector<Case> cases = {
        {"greeting -ERR", [](Pop3Session& s) { s.server.Send("-ERR busy"); }, open, FailureReason::ErrReply,
         SessionStage::Connection},
        {"greeting not POP3", [](Pop3Session& s) { s.server.Send("* hi"); }, open, FailureReason::NotPop3Reply,
         SessionStage::Connection},
        {"STLS refused",
         [](Pop3Session& s) {
             // The stage follows the step that failed, not the kind of failure: the same ErrReply
             // reads Connection for the greeting, Tls here and Login for USER.
             s.pop.Tls.Mode = TIdTlsMode::StartTls;
             s.server.Send("+OK ready").Expect("STLS").Send("-ERR no TLS here");
         },
         open, FailureReason::ErrReply, SessionStage::Tls},
        {"USER refused", [](Pop3Session& s) { s.server.Send("+OK").Expect("USER alice").Send("-ERR who"); }, open,
         FailureReason::ErrReply, SessionStage::Login},
        {"APOP without timestamp",
         [](Pop3Session& s) {
             s.pop.APOP = true;
             s.server.Send("+OK ready");
         },
         open, FailureReason::NoApopTimestamp, SessionStage::Login},
        {"login without TLS refused",
         [](Pop3Session& s) {
             // The greeting is fine and the client refuses by itself: no USER is in the script,
             // since the check comes before the name is sent.
             s.pop.RequireTls = true;
             s.server.Send("+OK ready");
         },
         open, FailureReason::TlsRequired, SessionStage::Login},
        {"STAT not POP3", loggedIn([](auto& sv) { sv.Expect("STAT").Send("OK 2 320"); }),
         openThen([](TIdPOP3& p, TIdMessage&) { p.CountMessages(); }), FailureReason::NotPop3Reply,
         SessionStage::Count},
        {"TOP closed", loggedIn([](auto& sv) { sv.Expect("TOP 1 0").SendRaw("+OK\r\nSubject: a\r\n").Close(); }),
         openThen([](TIdPOP3& p, TIdMessage& m) { p.FetchHeader(1, m); }), FailureReason::PeerClosed,
         SessionStage::Header},
        {"RETR refused", loggedIn([](auto& sv) { sv.Expect("RETR 2").Send("-ERR gone"); }),
         openThen([](TIdPOP3& p, TIdMessage&) { p.RetrieveMessage(2, [](std::string_view) {}); }),
         FailureReason::ErrReply, SessionStage::Copy},
        {"DELE reset", loggedIn([](auto& sv) { sv.Expect("DELE 3").Reset(); }),
         openThen([](TIdPOP3& p, TIdMessage&) { p.DeleteMessage(3); }), FailureReason::SocketError,
         SessionStage::Delete},
        {"QUIT refused", loggedIn([](auto& sv) { sv.Expect("QUIT").Send("-ERR not removed"); }),
         openThen([](TIdPOP3& p, TIdMessage&) { p.Quit(); }), FailureReason::ErrReply, SessionStage::Closing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pop3Session s;
        c.setup(s);
        s.server.Start();
        // Taken as the common base, because the rows raise different types; Reason and Stage
        // belong to that base.
        const EIdException e = Raised<EIdException>([&] { c.action(s); });
        EXPECT_EQ(e.Reason, c.reason);
        EXPECT_EQ(e.Stage, c.stage);
        s.Finish();
    }
    // Raised outside a command, a failure tells no stage.
    TIdPOP3 never;
    // ReadReply() is called directly and not through a command such as CountMessages(), so nothing
    // has set a stage and it stays empty.
    EXPECT_EQ(Raised<EIdException>([&] { never.ReadReply(); }).Stage, std::nullopt);
}

}  // namespace
