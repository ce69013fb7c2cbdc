// IMAP sessions against a scripted server; every test asserts the exact
// bytes the client sent, so what was moved (and what was not) is seen.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imap_fixture.h"
#include "mail/antifreeze.h"
#include "mail/sasl.h"
#include "session_fixture.h"  // Raised
#include "support/test_certificate.h"

namespace {

using Server = testsupport::ScriptedPop3Server;

// This is the whole of what a session with the default account writes at login, CRLF included. The
// transcripts below start with it, so the first command after the login carries the tag A2.
const std::string kLogin = "A1 LOGIN \"alice\" \"secret\"\r\n";

// An IMAP literal: the byte count in braces, CRLF, then exactly that many raw bytes. Line ends
// inside the literal count too: "Subject: first\r\n\r\n" is 14 + 4 bytes and goes out as {18}. The
// count is taken from the string, so a changed header cannot disagree with its length.
std::string Literal(const std::string& bytes)
{
    return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes;
}

// A complete untagged answer to a header fetch. The closing bracket follows the literal directly,
// as the literal's length alone marks its end. The result carries its own CRLF, so it goes to
// SendRaw, whereas the lines given to Send have none.
std::string HeaderFetch(int number, int uid, const std::string& header)
{
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) + " BODY[HEADER] " + Literal(header) +
           ")\r\n";
}

// "number uid subject" of each header delivered.
struct Delivered {
    std::vector<std::string> lines;
    // The returned function captures this, so the Delivered object must outlive it and must not be
    // moved while it is in use. The subject is copied into a line during the call, so the result
    // does not depend on what the message holds afterwards.
    std::function<void(const TImapHeader&, TIdMessage&)> Sink()
    {
        return [this](const TImapHeader& h, TIdMessage& m) {
            // The subject is used only for a header that came whole. For a cut one the marker
            // stands in its place, so a test can tell a dropped header from one with an empty
            // subject.
            lines.push_back(std::to_string(h.Number) + " " + std::to_string(h.Uid) + " " +
                            (h.Cut ? "<cut>" : m.Subject));
        };
    }
};

TEST(ImapSession, SweepMovingTwoToTheTrash)
{
    ImapSession s;
    // With a batch of two, the three UIDs take two fetch commands: 5,9 and then 11.
    s.imap.Batch = 2;
    // The answers to the UID listing come as messages 2, 1, 3, so the ordered list expected below
    // cannot be the order of arrival. The folder name with a space shows that names are quoted in
    // the move.
    s.LogIn()
        .Expect("A2 LIST \"\" \"*\" RETURN (SPECIAL-USE)")
        .Send("* LIST (\\HasNoChildren) \"/\" INBOX")
        .Send("* LIST (\\HasNoChildren \\Trash) \"/\" \"Deleted Items\"")
        .Send("* LIST (\\HasNoChildren \\Junk) \"/\" Junk")
        .Send("A2 OK List completed")
        .Expect("A3 SELECT \"INBOX\"")
        .Send("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)")
        .Send("* 3 EXISTS").Send("* 0 RECENT")
        .Send("* OK [UIDVALIDITY 1700000000] UIDs valid")
        .Send("* OK [UIDNEXT 12] Predicted next UID")
        .Send("A3 OK [READ-WRITE] Select completed")
        .Expect("A4 UID FETCH 1:* (UID)")
        .Send("* 2 FETCH (UID 9)").Send("* 1 FETCH (UID 5)").Send("* 3 FETCH (UID 11)").Send("A4 OK Fetch completed")
        .Expect("A5 UID FETCH 5,9 (UID BODY.PEEK[HEADER])")
        .SendRaw(HeaderFetch(1, 5, "Subject: first\r\n\r\n"))
        .Send("* 2 FETCH (FLAGS (\\Seen))")  // news of another client, not an answer
        .SendRaw(HeaderFetch(2, 9, "Subject: second\r\nFrom: a@b.example\r\n\r\n"))
        .Send("A5 OK Fetch completed")
        .Expect("A6 UID FETCH 11 (UID BODY.PEEK[HEADER])")
        .SendRaw(HeaderFetch(3, 11, "Subject: third\r\n\r\n"))
        .Send("A6 OK Fetch completed")
        .Expect("A7 UID MOVE 5,11 \"Deleted Items\"")
        .Send("* OK [COPYUID 1700000001 5,11 1:2] Moved").Send("* 3 EXPUNGE").Send("* 1 EXPUNGE")
        .Send("A7 OK Move completed")
        .Expect("A8 LOGOUT").Send("* BYE Logging out").Send("A8 OK Logout completed");
    s.server.Start();

    s.imap.OpenMailbox();
    EXPECT_TRUE(s.imap.HasCapability("uidplus"));
    // The script's LIST line says \Trash and the test asks for \trash, so the attribute has to
    // match whatever its case. The assertion after it is fatal because the result is dereferenced
    // for the move further down.
    const auto trash = TImapClient::SpecialFolder(s.imap.ListFolders(), "\\trash");
    ASSERT_EQ(trash, "Deleted Items");
    const TImapSelection selected = s.imap.SelectFolder("INBOX");
    EXPECT_EQ(selected.Exists, 3u);
    EXPECT_EQ(selected.UidValidity, 1700000000u);
    EXPECT_EQ(selected.UidNext, 12u);
    std::vector<std::uint32_t> uids;
    for (const TImapMessageId& id : s.imap.ListMessages())
        uids.push_back(id.Uid);
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{5, 9, 11}));
    Delivered got;
    // The UIDs are passed in descending order, while the commands and the deliveries are expected
    // in ascending order: the client sorts before it cuts the list into batches.
    s.imap.FetchHeaders({11, 9, 5}, s.msg, got.Sink());
    EXPECT_EQ(got.lines, (std::vector<std::string>{"1 5 first", "2 9 second", "3 11 third"}));
    // Again out of order, and sent as 5,11. The two are not neighbours, so they stay separate: a
    // range 5:11 would take in message 9, which was fetched but is to stay.
    s.imap.MoveMessages({11, 5}, *trash);
    s.imap.Logout();
    EXPECT_FALSE(s.imap.Connected());
    s.Finish();
    // Comparing the whole transcript, not just looking for certain lines, also catches a command
    // too many, such as a repeated fetch or a move of another UID.
    EXPECT_EQ(s.server.Transcript(), kLogin +
                                         "A2 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n"
                                         "A3 SELECT \"INBOX\"\r\n"
                                         "A4 UID FETCH 1:* (UID)\r\n"
                                         "A5 UID FETCH 5,9 (UID BODY.PEEK[HEADER])\r\n"
                                         "A6 UID FETCH 11 (UID BODY.PEEK[HEADER])\r\n"
                                         "A7 UID MOVE 5,11 \"Deleted Items\"\r\n"
                                         "A8 LOGOUT\r\n");
}

// Without MOVE (or told to avoid it) a move is a copy, the copies' marks
// and an expunge of exactly those UIDs; without UIDPLUS nothing is sent,
// as a bare EXPUNGE would also remove what another client marked.
TEST(ImapSession, MoveAndDeleteWithoutMove)
{
    // The UIDs are given to the client as 8, 4, 7. Sorted they are 4, 7, 8, and the neighbours 7
    // and 8 join into a range, hence 4,7:8. The three commands must name the same set, or messages
    // would be marked or expunged that were never copied.
    const std::string copy = "A2 UID COPY 4,7:8 \"Junk\"\r\n"
                             "A3 UID STORE 4,7:8 +FLAGS.SILENT (\\Deleted)\r\n"
                             "A4 UID EXPUNGE 4,7:8\r\n";
    // The same sequence without the copy, so each tag is one lower.
    const std::string remove = "A2 UID STORE 4,7:8 +FLAGS.SILENT (\\Deleted)\r\n"
                               "A3 UID EXPUNGE 4,7:8\r\n";
    struct Case {
        const char* what;
        std::string capabilities;
        bool avoidMove;
        bool remove;       // DeleteMessages rather than MoveMessages
        std::string sent;  // after the login; empty: refused before sending
    };
    // UIDPLUS decides whether the fallback and the delete are possible at all, since both end in
    // UID EXPUNGE. MOVE alone helps neither a client told to avoid it nor a delete, so those cases
    // expect a refusal even though the server offers MOVE.
    const std::vector<Case> cases = {
        {"MOVE offered, not taken", "IMAP4rev1 MOVE UIDPLUS", true, false, copy},
        {"UIDPLUS without MOVE", "IMAP4rev1 UIDPLUS", false, false, copy},
        {"neither", "IMAP4rev1", false, false, ""},
        {"MOVE without UIDPLUS, asked to avoid it", "IMAP4rev1 MOVE", true, false, ""},
        {"delete", "IMAP4rev1 MOVE UIDPLUS", false, true, remove},
        {"delete without UIDPLUS", "IMAP4rev1 MOVE", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImapSession s;
        s.imap.AvoidMove = c.avoidMove;
        // The capabilities come with the OK to the login, which spares the client a CAPABILITY
        // command. That is why the commands under test start at A2.
        s.LogIn("A1 OK [CAPABILITY " + c.capabilities + "] Logged in");
        int tag = 2;
        // Builds the server's script from the expected bytes: each line up to its CRLF becomes an
        // Expect, answered by an OK with the next tag. For the copy that gives A2, A3 and A4. Each
        // line in sent must end in CRLF, as otherwise find returns npos and npos + 2 wraps round
        // to 1. An empty string scripts nothing.
        for (std::size_t at = 0; at < c.sent.size();) {
            const std::size_t end = c.sent.find("\r\n", at);
            s.server.Expect(c.sent.substr(at, end - at)).Send("A" + std::to_string(tag++) + " OK done");
            at = end + 2;
        }
        s.server.Start();
        s.imap.OpenMailbox();
        const std::vector<std::uint32_t> uids{8, 4, 7};
        // One call for both kinds of case, so that it can either be run directly or be handed to
        // Raised, which expects it to throw.
        auto act = [&] { c.remove ? s.imap.DeleteMessages(uids) : s.imap.MoveMessages(uids, "Junk"); };
        if (c.sent.empty()) {
            // The refusal comes from the client itself, without a server reply, so it is an
            // EImapError and not a reply error. A refused move reports the Delete stage just as a
            // refused delete does.
            const auto e = Raised<EImapError>(act);
            EXPECT_EQ(e.Failure, EImapError::NotOffered);
            EXPECT_EQ(e.Stage, SessionStage::Delete);
        } else {
            act();
        }
        s.Finish();
        // For the refused cases this is the login alone, which shows that the check comes before
        // the first copy or mark and not halfway through the sequence.
        EXPECT_EQ(s.server.Transcript(), kLogin + c.sent);
    }
}

TEST(ImapSession, Logins)
{
    const std::string plain = "AGCosOOtRXHhM2JgsP==";  // "\0alice\0secret"
    // The script and the expected bytes are written out separately: login feeds the scripted
    // server, and sent is compared with what it received in the end.
    struct Case {
        const char* what;
        std::string capabilities;  // of the greeting
        std::function<void(TImapClient&)> set;
        std::function<void(Server&)> login;  // the client's lines and the server's answers, up to the OK
        std::string sent;
    };
    // A quote or backslash in the password is escaped inside the quoted string, while an 8-bit
    // byte forces a literal. Its {4} counts bytes: p, E4, s, s. The password bytes must wait for
    // the server's "+". Likewise a SASL response goes on the command line only where SASL-IR is
    // offered, and otherwise after the challenge.
    const std::vector<Case> cases = {
        {"quoted with escapes", "IMAP4rev1", [](TImapClient& c) { c.Password = "pa\"ss\\"; },
         [](Server& sv) { sv.Expect("A1 LOGIN \"alice\" \"pa\\\"ss\\\\\"").Send("A1 OK Logged in"); },
         "A1 LOGIN \"alice\" \"pa\\\"ss\\\\\"\r\n"},
        {"a literal for 8-bit bytes, after the server's go-ahead", "IMAP4rev1",
         [](TImapClient& c) { c.Password = "p\xE4ss"; },
         [](Server& sv) { sv.Expect("A1 LOGIN \"alice\" {4}").Send("+ go ahead").Expect("p\xE4ss").Send("A1 OK Logged in"); },
         "A1 LOGIN \"alice\" {4}\r\np\xE4ss\r\n"},
        {"LOGIN disabled: PLAIN with an initial response", "IMAP4rev1 SASL-IR LOGINDISABLED AUTH=PLAIN", nullptr,
         [&](Server& sv) { sv.Expect("A1 AUTHENTICATE PLAIN " + plain).Send("A1 OK Logged in"); },
         "A1 AUTHENTICATE PLAIN " + plain + "\r\n"},
        {"PLAIN asked for, after the server's empty challenge", "IMAP4rev1 AUTH=PLAIN",
         [](TImapClient& c) { c.PreferSaslPlain = true; },
         [&](Server& sv) { sv.Expect("A1 AUTHENTICATE PLAIN").Send("+ ").Expect(plain).Send("A1 OK Logged in"); },
         "A1 AUTHENTICATE PLAIN\r\n" + plain + "\r\n"},
        {"XOAUTH2 with an initial response", "IMAP4rev1 SASL-IR AUTH=XOAUTH2 AUTH=OAUTHBEARER",
         [](TImapClient& c) { c.AuthMechanism = TIdAuthMechanism::OAuth2; c.AccessToken = "tok"; },
         [](Server& sv) {
             // Both OAuth mechanisms are offered here and XOAUTH2 is the one expected. OAUTHBEARER
             // has a test of its own below.
             sv.Expect("A1 AUTHENTICATE XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2sBAQ==").Send("A1 OK Logged in");
         },
         "A1 AUTHENTICATE XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2sBAQ==\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImapSession s;
        // A case that needs no settings has a null function here, and calling an empty
        // std::function would throw.
        if (c.set)
            c.set(s.imap);
        // The greeting lists the capabilities, so the client need not ask before choosing how to
        // log in, and the login itself gets the tag A1.
        s.server.Send("* OK [CAPABILITY " + c.capabilities + "] ready");
        c.login(s.server);
        // No capabilities with the OK: the client asks again, for those
        // after the login may differ.
        s.server.Expect("A2 CAPABILITY").Send("* CAPABILITY IMAP4rev1 UIDPLUS").Send("A2 OK done");
        s.server.Start();
        s.imap.OpenMailbox();
        EXPECT_TRUE(s.imap.HasCapability("UIDPLUS"));
        // The new list must replace the old one and not be added to it. The two PLAIN cases prove
        // this, as their greetings offered AUTH=PLAIN and the list after the login does not.
        EXPECT_FALSE(s.imap.HasCapability("AUTH=PLAIN"));
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), c.sent + "A2 CAPABILITY\r\n");
    }
}

// OAUTHBEARER where it alone is offered, without an initial response; the
// greeting names no capabilities, so the client asks first.
TEST(ImapSession, OauthBearerAfterAskingForCapabilities)
{
    ImapSession s;
    s.imap.AuthMechanism = TIdAuthMechanism::OAuth2;
    s.imap.AccessToken = "tok";
    // The response contains the host and port of the connection, so it is built from the client's
    // own port and cannot be a fixed string like the XOAUTH2 one.
    const std::string response = *oauth::OauthBearerResponse("alice", "127.0.0.1", s.imap.Port, "tok");
    // The challenge here is a bare "+" without the space that the PLAIN case in Logins sends, and
    // it must still be taken as the go-ahead. The final OK brings the capabilities, so no second
    // CAPABILITY command follows.
    s.server.Send("* OK ready")
        .Expect("A1 CAPABILITY").Send("* CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER").Send("A1 OK done")
        .Expect("A2 AUTHENTICATE OAUTHBEARER").Send("+").Expect(response)
        .Send("A2 OK [CAPABILITY IMAP4rev1 MOVE] Logged in");
    s.server.Start();
    s.imap.OpenMailbox();
    EXPECT_EQ(s.imap.SaslMechanism, "OAUTHBEARER");
    EXPECT_TRUE(s.imap.HasCapability("MOVE"));
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), "A1 CAPABILITY\r\nA2 AUTHENTICATE OAUTHBEARER\r\n" + response + "\r\n");
}

// NO or BAD at each step: the reply error (2 for NO, 3 for BAD) with the
// reply's text, at the step's stage. A failure while opening writes LOGOUT
// and closes; later ones leave the session as it is, and nothing after the
// refused command is sent.
TEST(ImapSession, RefusalAtEachStep)
{
    // The script also sets up the client where a case needs it, so it has to run before the
    // action. The sent bytes include the refused command, and the LOGOUT where the client writes
    // one.
    struct Case {
        const char* step;
        std::function<void(ImapSession&)> script;  // up to the refusal
        std::function<void(ImapSession&)> action;
        int code;
        SessionStage stage;
        std::string sent;
    };
    auto open = [](ImapSession& s) { s.imap.OpenMailbox(); };
    auto openThen = [](std::function<void(TImapClient&)> then) {
        // The function is captured by value because the returned lambda is stored in the table and
        // called long after openThen's parameter is gone.
        return [then](ImapSession& s) {
            s.imap.OpenMailbox();
            then(s.imap);
        };
    };
    const std::string select = "A2 SELECT \"INBOX\"\r\n";
    // Scripts the session up to a successful SELECT, so that the listing case fails at its own
    // command, A3.
    auto selected = [](ImapSession& s) {
        s.LogIn().Expect("A2 SELECT \"INBOX\"").Send("* 2 EXISTS").Send("A2 OK [READ-WRITE] done");
    };
    // The cases that fail in OpenMailbox end in a LOGOUT with the next free tag: A1 after the
    // greeting, where no command has gone out yet, and A2 after a refused A1. Those built with
    // openThen end at the refused command.
    const std::vector<Case> cases = {
        {"greeting", [](ImapSession& s) { s.server.Send("* BYE Too many connections"); }, open, 2,
         SessionStage::Connection, "A1 LOGOUT\r\n"},
        {"STARTTLS",
         [](ImapSession& s) {
             // The BAD must not make the client carry on in the clear: the expected bytes go from
             // STARTTLS straight to LOGOUT, with no LOGIN between them.
             s.imap.Tls.Mode = TIdTlsMode::StartTls;
             s.server.Send(kImapGreeting).Expect("A1 STARTTLS").Send("A1 BAD not now");
         },
         open, 3, SessionStage::Tls, "A1 STARTTLS\r\nA2 LOGOUT\r\n"},
        {"LOGIN", [](ImapSession& s) { s.server.Send(kImapGreeting).Expect("A1 LOGIN \"alice\" \"secret\"").Send("A1 NO [AUTHENTICATIONFAILED] Authentication failed."); },
         open, 2, SessionStage::Login, kLogin + "A2 LOGOUT\r\n"},
        {"XOAUTH2 refused with a challenge",
         [](ImapSession& s) {
             s.imap.AuthMechanism = TIdAuthMechanism::OAuth2;
             s.imap.AccessToken = "tok";
             // The server first explains the refusal in a challenge and sends its tagged NO only
             // after the client has answered with an empty line. Expect("") stands for that line,
             // and it shows in the sent bytes as the second of two CRLFs in a row. A client that
             // did not answer would wait for the NO in vain.
             s.server.Send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready")
                 .Expect("A1 AUTHENTICATE XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2sBAQ==")
                 .Send("+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=")
                 .Expect("")
                 .Send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.");
         },
         open, 2, SessionStage::Login,
         "A1 AUTHENTICATE XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2sBAQ==\r\n\r\nA2 LOGOUT\r\n"},
        {"LIST", [](ImapSession& s) { s.LogIn().Expect("A2 LIST \"\" \"*\" RETURN (SPECIAL-USE)").Send("A2 BAD no"); },
         openThen([](TImapClient& c) { c.ListFolders(); }), 3, SessionStage::Count,
         kLogin + "A2 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n"},
        {"SELECT", [](ImapSession& s) { s.LogIn().Expect("A2 SELECT \"INBOX\"").Send("A2 NO [NONEXISTENT] no"); },
         openThen([](TImapClient& c) { c.SelectFolder("INBOX"); }), 2, SessionStage::Count, kLogin + select},
        {"UID listing", [&](ImapSession& s) { selected(s); s.server.Expect("A3 UID FETCH 1:* (UID)").Send("A3 BAD no"); },
         openThen([](TImapClient& c) { c.SelectFolder("INBOX"); c.ListMessages(); }), 3, SessionStage::Count,
         kLogin + select + "A3 UID FETCH 1:* (UID)\r\n"},
        {"header fetch",
         [&](ImapSession& s) {
             // No folder is selected in this script. The client sends the fetch all the same,
             // which keeps its tag at A2.
             s.LogIn().Expect("A2 UID FETCH 3 (UID BODY.PEEK[HEADER])").Send("A2 NO [SERVERBUG] Internal error");
         },
         openThen([](TImapClient& c) { TIdMessage m; c.FetchHeaders({3}, m, [](auto&, auto&) {}); }), 2,
         SessionStage::Header, kLogin + "A2 UID FETCH 3 (UID BODY.PEEK[HEADER])\r\n"},
        {"MOVE", [](ImapSession& s) { s.LogIn().Expect("A2 UID MOVE 3 \"Trash\"").Send("A2 NO [TRYCREATE] no"); },
         openThen([](TImapClient& c) { c.MoveMessages({3}, "Trash"); }), 2, SessionStage::Delete,
         kLogin + "A2 UID MOVE 3 \"Trash\"\r\n"},
        {"COPY: nothing marked",
         [](ImapSession& s) { s.LogIn().Expect("A2 UID COPY 3 \"Trash\"").Send("A2 NO [OVERQUOTA] full"); },
         openThen([](TImapClient& c) { c.AvoidMove = true; c.MoveMessages({3}, "Trash"); }), 2, SessionStage::Delete,
         kLogin + "A2 UID COPY 3 \"Trash\"\r\n"},
        {"STORE: nothing expunged",
         [](ImapSession& s) {
             // The copy has succeeded by the time the mark is refused, so the message is then in
             // both folders. The expected bytes end with the STORE: an A4 UID EXPUNGE would show
             // up as a difference.
             s.LogIn().Expect("A2 UID COPY 3 \"Trash\"").Send("A2 OK").Expect("A3 UID STORE 3 +FLAGS.SILENT (\\Deleted)").Send("A3 NO read-only");
         },
         openThen([](TImapClient& c) { c.AvoidMove = true; c.MoveMessages({3}, "Trash"); }), 2, SessionStage::Delete,
         kLogin + "A2 UID COPY 3 \"Trash\"\r\nA3 UID STORE 3 +FLAGS.SILENT (\\Deleted)\r\n"},
        {"LOGOUT", [](ImapSession& s) { s.LogIn().Expect("A2 LOGOUT").Send("A2 BAD no"); },
         openThen([](TImapClient& c) { c.Logout(); }), 3, SessionStage::Closing, kLogin + "A2 LOGOUT\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        ImapSession s;
        c.script(s);
        s.server.Start();
        const auto e = Raised<EIdProtocolReplyError>([&] { c.action(s); });
        EXPECT_EQ(e.ReplyErrorCode, c.code);
        EXPECT_EQ(e.Stage, c.stage);
        // The first three characters of the message show which status word came, which is why NO
        // is compared with its trailing space. Code 2 covers both NO and the greeting's BYE, so
        // the step's name tells them apart. Renaming the "greeting" case would break this check.
        const std::string status = c.code == 3 ? "BAD" : std::string(c.step) == "greeting" ? "BYE" : "NO ";
        EXPECT_EQ(e.Message.substr(0, 3), status);
        // rfind with position 0 tests whether the name begins with XOAUTH2. The text in brackets
        // is not part of the NO line: it comes from the challenge sent before it, and the client
        // adds it to the message on a line of its own.
        if (std::string(c.step).rfind("XOAUTH2", 0) == 0) {
            EXPECT_EQ(e.Message, "NO [AUTHENTICATIONFAILED] Authentication failed.\r\n(invalid_token)\r\n");
        }
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), c.sent);
    }
}

// A server that breaks off or breaks the conversation in the middle of the
// header fetch: the failure of its kind at the header stage, what came whole
// before it delivered, and no command after the fetch. A conversation out
// of step is closed at once.
TEST(ImapSession, FaultsDuringTheHeaderFetch)
{
    const std::string first = HeaderFetch(1, 5, "Subject: first\r\n\r\n");
    // The reply is what the server does after the first header has gone out whole, so each case
    // starts with one message delivered and the fetch still open.
    struct Case {
        const char* what;
        std::function<void(Server&)> reply;  // to the fetch, after the first header
        std::function<void(const EIdException&)> check;
        bool closed;  // the connection is closed after it
    };
    // The exception arrives as its base class, so the cast is needed to reach the IMAP failure
    // kind. The fatal assertion leaves only this lambda, but it does so before the null pointer
    // would be used.
    auto imapError = [](EImapError::Kind kind) {
        return [kind](const EIdException& e) {
            const auto* imap = dynamic_cast<const EImapError*>(&e);
            ASSERT_NE(imap, nullptr) << e.Message;
            EXPECT_EQ(imap->Failure, kind);
        };
    };
    auto is = [](FailureReason reason) { return [reason](const EIdException& e) { EXPECT_EQ(e.Reason, reason); }; };
    // The literal cases announce 40 bytes and send 12, so the client is still owed 28 when the
    // server closes or falls silent. The stale reply uses A1, the login's tag, while A2 is
    // awaited. Silence is the one fault here that leaves the connection open, as nothing wrong has
    // been read.
    const std::vector<Case> cases = {
        {"closed inside a literal", [](Server& sv) { sv.SendRaw("* 2 FETCH (UID 9 BODY[HEADER] {40}\r\nSubject: sec").Close(); },
         is(FailureReason::PeerClosed), true},
        {"closed inside a line", [](Server& sv) { sv.SendRaw("* 2 FETCH (UID 9 FLA").Close(); }, is(FailureReason::PeerClosed), true},
        {"silent inside a literal", [](Server& sv) { sv.SendRaw("* 2 FETCH (UID 9 BODY[HEADER] {40}\r\nSubject: sec"); },
         is(FailureReason::ReadTimeout), false},
        {"a reply to another command", [](Server& sv) { sv.Send("A1 OK stale"); }, imapError(EImapError::OutOfOrder), true},
        {"a continuation nobody asked for", [](Server& sv) { sv.Send("+ more?"); }, imapError(EImapError::Unexpected), true},
        {"the server leaving", [](Server& sv) { sv.Send("* BYE shutting down"); }, imapError(EImapError::Unexpected), true},
        {"no IMAP at all", [](Server& sv) { sv.Send("HTTP/1.1 400 Bad Request"); }, imapError(EImapError::Malformed), true},
        {"a flood past what one command may take", [](Server& sv) { sv.SendRepeated("* 1 FETCH (FLAGS (\\Seen))", 5000); },
         imapError(EImapError::TooMany), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImapSession s;
        // Kept short because the silent case has to wait for the timeout to pass.
        s.imap.ReadTimeout = 300;
        // The flood sends 5000 untagged lines, well past this bound, so it must end in TooMany
        // before the server has run out of lines.
        s.imap.MaxUntagged = 1000;
        s.LogIn().Expect("A2 UID FETCH 5,9 (UID BODY.PEEK[HEADER])").SendRaw(first);
        c.reply(s.server);
        s.server.Start();
        s.imap.OpenMailbox();
        Delivered got;
        // Caught by reference to the base class, so the check still sees the real type of the
        // exception and can cast it.
        try {
            s.imap.FetchHeaders({5, 9}, s.msg, got.Sink());
            ADD_FAILURE() << "no exception";
        } catch (const EIdException& e) {
            c.check(e);
            EXPECT_EQ(e.Stage, SessionStage::Header);
        }
        EXPECT_EQ(s.imap.Connected(), !c.closed);
        // The first header must have been delivered as it was read. A client that collected the
        // batch and delivered it at the end would leave this list empty.
        EXPECT_EQ(got.lines, std::vector<std::string>{"1 5 first"});
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), kLogin + "A2 UID FETCH 5,9 (UID BODY.PEEK[HEADER])\r\n");
    }
}

// A header past the literal limit is read to its end and dropped, marked as
// cut; a flood of news between the answers is passed over; the session goes
// on, and only what was asked is moved.
TEST(ImapSession, HugeHeaderAndFloodDoNotCostTheSession)
{
    ImapSession s;
    // The second header is 9 + 100000 + 4 = 100013 bytes, far past this limit, while the other two
    // fit easily. Its bytes must still be read to the last one, or the rest would be taken for
    // replies and the third header would be lost.
    s.imap.Limits.literal = 4096;
    s.LogIn()
        .Expect("A2 UID FETCH 5,9,11 (UID BODY.PEEK[HEADER])")
        .SendRaw(HeaderFetch(1, 5, "Subject: first\r\n\r\n"))
        .SendRaw(HeaderFetch(2, 9, "Subject: " + std::string(100000, 'x') + "\r\n\r\n"))
        .SendRepeated("* 2 FETCH (FLAGS (\\Seen))", 200000)
        .SendRaw(HeaderFetch(3, 11, "Subject: third\r\n\r\n"))
        .Send("A2 OK Fetch completed")
        .Expect("A3 UID MOVE 11 \"Trash\"").Send("A3 OK Moved");
    s.server.Start();
    s.imap.OpenMailbox();
    Delivered got;
    std::vector<THeaderFault> faults;
    // Wraps the usual sink to note the fault as well. A new sink is made for each header, but each
    // one appends to the same got.lines.
    s.imap.FetchHeaders({5, 9, 11}, s.msg, [&](const TImapHeader& h, TIdMessage& m) {
        got.Sink()(h, m);
        faults.push_back(m.HeaderFault);
    });
    EXPECT_EQ(got.lines, (std::vector<std::string>{"1 5 first", "2 9 <cut>", "3 11 third"}));
    EXPECT_EQ(faults, (std::vector<THeaderFault>{THeaderFault::None, THeaderFault::LineTooLong, THeaderFault::None}));
    // Message 9 was cut, and the test moves only 11. The exact transcript below shows that the
    // client adds nothing of its own.
    s.imap.MoveMessages({11}, "Trash");
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), kLogin + "A2 UID FETCH 5,9,11 (UID BODY.PEEK[HEADER])\r\nA3 UID MOVE 11 \"Trash\"\r\n");
}

// Headers sent ahead: "uid subject" for each header asked for in turn, "uid
// -" for one the server did not answer; asking stops at the first failure.
struct Streamed {
    std::vector<std::string> lines;
    std::exception_ptr failure;
};

// Reads the headers strictly in the order given, as the stream requires. StartHeaderStream stands
// outside the try block, so a failure there goes to the caller and is not recorded in the result.
Streamed Stream(TImapClient& imap, const std::vector<std::uint32_t>& uids)
{
    Streamed out;
    imap.StartHeaderStream(uids);
    TIdMessage message;
    for (const std::uint32_t uid : uids) {
        try {
            // A new header for each round, so a UID left over from the round before cannot hide
            // one that was not filled in. The comparison below then catches an answer given for
            // another message.
            TImapHeader header;
            const bool got = imap.StreamHeader(uid, message, header);
            out.lines.push_back(std::to_string(uid) + " " +
                                (!got ? "-" : header.Uid != uid ? "wrong uid" : message.Subject));
        } catch (...) {
            // Keeping the exception pointer preserves the exact type, so a test can rethrow it
            // later and check it along with the lines read before it.
            out.failure = std::current_exception();
            break;
        }
    }
    return out;
}

// Two UIDs for each command, matching StreamUids = 2 in the tests that use these, written as a
// range because they are neighbours. The tags assume that only the login went before. Unlike
// kLogin they have no CRLF, since Expect takes the bare line.
const std::string kFetch10 = "A2 UID FETCH 10:11 (UID BODY.PEEK[HEADER])";
const std::string kFetch12 = "A3 UID FETCH 12:13 (UID BODY.PEEK[HEADER])";

// Two commands go before any reply is read (the script answers only once
// both are in); the third goes as the first one's tagged reply is read, and
// not before. Answers out of order within a command are kept for their turn,
// a UID expunged meanwhile is unanswered, and the last tagged reply is read
// with the last header, so the next command finds the stream in step.
TEST(ImapSession, HeadersSentAheadAndReadInTurn)
{
    ImapSession s;
    s.imap.StreamUids = 2;
    s.imap.StreamCommands = 2;
    // The five UIDs make the commands 10:11, 12:13 and 14. The server sends nothing about 12 until
    // A4 has arrived, so a client that put off the third command until after that header would
    // stall. Message 13 has number 4 until the EXPUNGE, after which 14 moves down from 5 to 4, the
    // number its header carries.
    s.LogIn()
        .Expect(kFetch10)
        .Expect(kFetch12)
        .SendRaw(HeaderFetch(2, 11, "Subject: eleven\r\n\r\n") + HeaderFetch(1, 10, "Subject: ten\r\n\r\n") +
                 "A2 OK Fetch completed\r\n")
        .Expect("A4 UID FETCH 14 (UID BODY.PEEK[HEADER])")
        .SendRaw("* 4 EXPUNGE\r\n" + HeaderFetch(3, 12, "Subject: twelve\r\n\r\n") + "* 3 FETCH (FLAGS (\\Seen))\r\n" +
                 "A3 OK Fetch completed\r\n")
        .SendRaw(HeaderFetch(4, 14, "Subject: fourteen\r\n\r\n") + "A4 OK Fetch completed\r\n")
        .Expect("A5 UID MOVE 12 \"Trash\"")
        .Send("A5 OK Move completed");
    s.server.Start();
    s.imap.OpenMailbox();
    const Streamed got = Stream(s.imap, {10, 11, 12, 13, 14});
    EXPECT_FALSE(got.failure);
    EXPECT_EQ(got.lines, (std::vector<std::string>{"10 ten", "11 eleven", "12 twelve", "13 -", "14 fourteen"}));
    // The reply to A4 must have been read along with header 14. Left unread, it would be the first
    // thing the move meets, and a tag other than A5 there is out of order.
    EXPECT_EQ(s.imap.StreamInFlight(), 0u);
    s.imap.MoveMessages({12}, "Trash");
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), kLogin + kFetch10 + "\r\n" + kFetch12 + "\r\n" +
                                         "A4 UID FETCH 14 (UID BODY.PEEK[HEADER])\r\n"
                                         "A5 UID MOVE 12 \"Trash\"\r\n");
}

// What a server may do wrong while two fetches are in flight: each reply is
// still checked in order, and nothing more is written after a failure.
TEST(ImapSession, FaultsWhileHeadersAreSentAhead)
{
    const std::string ten = HeaderFetch(1, 10, "Subject: ten\r\n\r\n");
    const std::string eleven = HeaderFetch(2, 11, "Subject: eleven\r\n\r\n");
    const std::string twelve = HeaderFetch(3, 12, "Subject: twelve\r\n\r\n");
    const std::string thirteen = HeaderFetch(4, 13, "Subject: thirteen\r\n\r\n");
    // The replies go out in one piece after both commands have been received. The lines are what
    // is read before the failure, or for all four UIDs where there is none.
    struct Case {
        const char* what;
        std::string replies;  // to both commands
        std::vector<std::string> lines;
        std::function<void(const std::exception_ptr&)> check;  // null: no failure
        bool closed;
    };
    // Rethrows the stored exception inside Raised, which checks its type and hands it back for its
    // fields to be compared.
    auto refused = [](int code) {
        return [code](const std::exception_ptr& e) {
            const auto failure = Raised<EIdProtocolReplyError>([&] { std::rethrow_exception(e); });
            EXPECT_EQ(failure.ReplyErrorCode, code);
            EXPECT_EQ(failure.Stage, SessionStage::Header);
            EXPECT_EQ(failure.Message, "NO [SERVERBUG] Internal error\r\n");
        };
    };
    auto imapError = [](EImapError::Kind kind) {
        return [kind](const std::exception_ptr& e) {
            const auto failure = Raised<EImapError>([&] { std::rethrow_exception(e); });
            EXPECT_EQ(failure.Failure, kind);
            EXPECT_EQ(failure.Stage, SessionStage::Header);
        };
    };
    // An unanswered UID gets its "-" once its command's tagged OK has been read, but a NO is
    // raised instead: in the first case 12 is delivered and the failure comes on asking for 13,
    // which therefore has no line. A header may arrive early, as the UID tells where it belongs,
    // but tagged replies must keep the order of the commands.
    const std::vector<Case> cases = {
        {"NO on the second command in flight", ten + eleven + "A2 OK done\r\n" + twelve + "A3 NO [SERVERBUG] Internal error\r\n",
         {"10 ten", "11 eleven", "12 twelve"}, refused(2), false},
        {"a tagged reply for a command not awaited yet", ten + "A3 OK done\r\n", {"10 ten"},
         imapError(EImapError::OutOfOrder), true},
        {"the second command's tagged reply first", "A3 OK done\r\nA2 OK done\r\n", {},
         imapError(EImapError::OutOfOrder), true},
        {"both commands' headers before their tagged replies, as Dovecot sends them",
         ten + eleven + twelve + thirteen + "A2 OK done\r\nA3 OK done\r\n",
         {"10 ten", "11 eleven", "12 twelve", "13 thirteen"}, nullptr, false},
        {"a later command's header before its turn: kept for it", twelve + ten + eleven + "A2 OK done\r\nA3 OK done\r\n",
         {"10 ten", "11 eleven", "12 twelve", "13 -"}, nullptr, false},
        {"NIL for a message expunged meanwhile (as Dovecot answers): unanswered",
         ten + "* 2 FETCH (UID 11 BODY[HEADER] NIL)\r\n" + twelve + thirteen + "* 2 EXPUNGE\r\n" +
             "A2 OK [EXPUNGEISSUED] Some messages were already expunged\r\nA3 OK done\r\n",
         {"10 ten", "11 -", "12 twelve", "13 thirteen"}, nullptr, false},
        {"a header of a command done: passed over",
         ten + eleven + "A2 OK done\r\n" + HeaderFetch(1, 10, "Subject: late\r\n\r\n") + twelve + "A3 OK done\r\n",
         {"10 ten", "11 eleven", "12 twelve", "13 -"}, nullptr, false},
        {"a header out of turn past the kept bytes: dropped, unanswered",
         HeaderFetch(2, 11, "Subject: " + std::string(100, 'x') + "\r\n\r\n") + ten + "A2 OK done\r\n" + thirteen +
             twelve + "A3 OK done\r\n",
         {"10 ten", "11 -", "12 twelve", "13 thirteen"}, nullptr, false},
        {"the same header twice: the second passed over",
         ten + ten + eleven + "A2 OK done\r\n" + twelve + thirteen + "A3 OK done\r\n",
         {"10 ten", "11 eleven", "12 twelve", "13 thirteen"}, nullptr, false},
        {"a continuation nobody asked for", ten + "+ more?\r\n", {"10 ten"}, imapError(EImapError::Unexpected), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImapSession s;
        s.imap.StreamUids = 2;
        s.imap.StreamCommands = 2;
        // In bytes, the header of 13 is 9 + 8 + 4 = 21 and fits, while the long one for 11 is 9 +
        // 100 + 4 = 113 and does not. It arrives while 10 is awaited, so it would have to be kept,
        // and is dropped.
        s.imap.StreamKeptBytes = 64;  // the header of 13, not one of 100 bytes
        s.LogIn().Expect(kFetch10).Expect(kFetch12).SendRaw(c.replies);
        s.server.Start();
        s.imap.OpenMailbox();
        const Streamed got = Stream(s.imap, {10, 11, 12, 13});
        EXPECT_EQ(got.lines, c.lines);
        if (c.check) {
            // Fatal, because rethrowing a null exception pointer is undefined behaviour.
            ASSERT_TRUE(got.failure);
            c.check(got.failure);
            EXPECT_EQ(s.imap.StreamInFlight(), 0u);  // forgotten: nothing more is read or written for it
        } else {
            EXPECT_FALSE(got.failure);
        }
        EXPECT_EQ(s.imap.Connected(), !c.closed);
        s.Finish();
        // The four UIDs fit in the two commands, so the same bytes are expected for each case.
        // After a failure this also rules out a LOGOUT.
        EXPECT_EQ(s.server.Transcript(), kLogin + kFetch10 + "\r\n" + kFetch12 + "\r\n");
    }
}

// The bound on untagged responses holds for each command sent ahead; a UID
// not in the stream's order ahead raises without reading or writing.
TEST(ImapSession, HeaderStreamBounds)
{
    ImapSession s;
    s.imap.StreamUids = 2;
    s.imap.StreamCommands = 2;
    // The server sends 5000 untagged lines and never the tagged reply to A2, so only this bound
    // can end the wait.
    s.imap.MaxUntagged = 1000;
    s.LogIn()
        .Expect(kFetch10)
        .Expect(kFetch12)
        .SendRaw(HeaderFetch(1, 10, "Subject: ten\r\n\r\n"))
        .SendRepeated("* 1 FETCH (FLAGS (\\Seen))", 5000);
    s.server.Start();
    s.imap.OpenMailbox();
    s.imap.StartHeaderStream({10, 11, 12, 13});
    TImapHeader header;
    EXPECT_TRUE(s.imap.StreamHeader(10, s.msg, header));
    EXPECT_EQ(s.msg.Subject, "ten");
    // A UID leaves the stream once its header has been handed out, while 13 is still to come,
    // though its command has already been sent.
    EXPECT_FALSE(s.imap.StreamHas(10));
    EXPECT_TRUE(s.imap.StreamHas(13));
    // UID 10 is behind the reading position and 99 was never in the stream. Both must raise at
    // once: reading on in search of them would use up the replies that belong to the others.
    Raised<EIdException>([&] { s.imap.StreamHeader(10, s.msg, header); });
    Raised<EIdException>([&] { s.imap.StreamHeader(99, s.msg, header); });
    // Still both commands: the two refused calls have neither consumed a reply nor forgotten the
    // stream.
    EXPECT_EQ(s.imap.StreamInFlight(), 2u);
    // Asking for 12 passes over 11, which is allowed because 12 lies ahead. The client first has
    // to read to the end of A2, and there it meets the flood.
    const auto e = Raised<EImapError>([&] { s.imap.StreamHeader(12, s.msg, header); });
    EXPECT_EQ(e.Failure, EImapError::TooMany);
    EXPECT_FALSE(s.imap.Connected());
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), kLogin + kFetch10 + "\r\n" + kFetch12 + "\r\n");
}

// The owner's stop (thrown by the anti-freeze hook) while fetches are in
// flight: the connection is dropped without a word, the stream forgotten.
TEST(ImapSession, StopWhileHeadersAreInFlight)
{
    ImapSession s;
    s.imap.StreamUids = 2;
    s.imap.StreamCommands = 2;
    // The hook sets this on the client's side while the server's script is waiting on it, hence
    // the atomic. Until then the server stays connected and silent, so the client can only be
    // waiting when it is stopped.
    std::atomic<bool> stopped{false};
    s.LogIn().Expect(kFetch10).Expect(kFetch12).SendRaw(HeaderFetch(1, 10, "Subject: ten\r\n\r\n"))
        .Await([&] { return stopped.load(); });
    s.server.Start();
    s.imap.OpenMailbox();
    // Created after the mailbox is open, so the waits of the login do not count as turns. It is
    // not handed to the client: its existence is enough for the hook to be called.
    TIdAntiFreeze antiFreeze;
    int turns = 0;
    antiFreeze.Process = [&] {
        // The flag is set before the throw, as nothing after the throw would run and the server
        // would go on waiting.
        if (++turns == 5) {
            stopped = true;
            throw std::runtime_error("stopped");
        }
    };
    s.imap.StartHeaderStream({10, 11, 12, 13});
    TImapHeader header;
    EXPECT_TRUE(s.imap.StreamHeader(10, s.msg, header));
    // The hook's own exception must come out with its type unchanged, not turned into a mail
    // error.
    EXPECT_THROW(s.imap.StreamHeader(11, s.msg, header), std::runtime_error);
    // Still five: the hook is not called again while the connection is being dropped, where a
    // second throw could get in the way of the cleanup.
    EXPECT_EQ(turns, 5);
    EXPECT_FALSE(s.imap.Connected());
    EXPECT_EQ(s.imap.StreamInFlight(), 0u);
    EXPECT_FALSE(s.imap.StreamHas(12));
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), kLogin + kFetch10 + "\r\n" + kFetch12 + "\r\n");
}

// Made once and shared, because the client is given the digest of the very certificate that the
// server presents. A new certificate for each call would not match that digest.
const testsupport::TestCertificate& Loopback()
{
    static const testsupport::TestCertificate c = testsupport::SelfSigned("localhost", {"localhost", "127.0.0.1"});
    return c;
}

// STARTTLS: the capabilities said in the clear are forgotten and asked for
// again inside TLS, and nothing but STARTTLS goes out in the clear. IMAPS
// from the first byte. Bytes injected before the handshake, PREAUTH where
// STARTTLS was asked for, and a plain session where TLS is required end the
// session before the login.
TEST(ImapSession, Tls)
{
    {
        ImapSession s;
        s.imap.Tls = {TIdTlsMode::StartTls, {}, Loopback().digest};
        // The clear greeting says LOGINDISABLED, yet a plain LOGIN is expected inside TLS. That
        // works only if the first list has been dropped, since the second one no longer forbids
        // it.
        s.server.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready")
            .Expect("A1 STARTTLS").Send("A1 OK Begin TLS negotiation now")
            .TlsAccept(Loopback())
            .Expect("A2 CAPABILITY").Send("* CAPABILITY IMAP4rev1 AUTH=PLAIN").Send("A2 OK done")
            .Expect("A3 LOGIN \"alice\" \"secret\"").Send("A3 OK [CAPABILITY IMAP4rev1 MOVE] Logged in");
        s.server.Start();
        s.imap.OpenMailbox();
        EXPECT_TRUE(s.imap.TlsActive());
        s.Finish();
        // The clear transcript stops at the handshake, while the full one below also has the lines
        // sent inside TLS. The password must appear only in the latter.
        EXPECT_EQ(s.server.ClearTranscript(), "A1 STARTTLS\r\n");
        EXPECT_EQ(s.server.Transcript(), "A1 STARTTLS\r\nA2 CAPABILITY\r\nA3 LOGIN \"alice\" \"secret\"\r\n");
    }
    {
        ImapSession s;
        s.imap.Tls = {TIdTlsMode::Implicit, {}, Loopback().digest};
        // The handshake comes before the greeting here, so no STARTTLS is sent and the login has
        // the tag A1.
        s.server.TlsAccept(Loopback()).Send(kImapGreeting).Expect("A1 LOGIN \"alice\" \"secret\"").Send(kImapLoggedIn);
        s.server.Start();
        s.imap.OpenMailbox();
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), kLogin);
        EXPECT_EQ(s.server.ClearTranscript(), "");
    }
    {
        // Bytes after the OK to STARTTLS were injected before the handshake.
        ImapSession s;
        s.imap.Tls = {TIdTlsMode::StartTls, {}, Loopback().digest};
        // Both lines go out in one piece, so the second is already there when the client has read
        // the OK. No handshake is scripted, as the client must stop before it begins one.
        s.server.Send(kImapGreeting).Expect("A1 STARTTLS").SendRaw("A1 OK Begin TLS\r\n* CAPABILITY IMAP4rev1\r\n");
        s.server.Start();
        const auto e = Raised<EIdTlsError>([&] { s.imap.OpenMailbox(); });
        EXPECT_EQ(e.Failure, EIdTlsError::Injection);
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), "A1 STARTTLS\r\n");
    }
    {
        ImapSession s;
        // Only the mode is set, without a digest, since this session never reaches a handshake.
        // PREAUTH means the session is already logged in, and IMAP allows STARTTLS only before
        // that, so the TLS asked for can no longer be had.
        s.imap.Tls.Mode = TIdTlsMode::StartTls;
        s.server.Send("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] logged in already");
        s.server.Start();
        const auto e = Raised<EIdTlsError>([&] { s.imap.OpenMailbox(); });
        EXPECT_EQ(e.Stage, SessionStage::Tls);
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), "A1 LOGOUT\r\n");  // said in the clear, as a STARTTLS refusal is
    }
    {
        ImapSession s;
        // The TLS mode is left as it was, so the session would be a plain one. The refusal must
        // come before anything is written: the transcript is empty, without even a LOGOUT.
        s.imap.RequireTls = true;
        s.server.Send(kImapGreeting);
        s.server.Start();
        Raised<EIdTlsRequired>([&] { s.imap.OpenMailbox(); });
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), "");
    }
}

}  // namespace
