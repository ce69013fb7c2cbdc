// The OAuth2 login against the scripted server: CAPA, AUTH with the
// response after the server's "+ ", the refusal's challenge, and what goes
// out when the server offers no mechanism we know. USER, PASS and APOP
// never go out in this mode.
#include "mail/exceptions.h"
#include "mail/sasl.h"
#include "session_fixture.h"

namespace {

// Runs the OAuth2 login of TIdPOP3 against a script that is queued before the server starts. An
// OAuthSession selects the mechanism and sets the token, Capa() queues the greeting and the
// capability list, and the test appends the AUTH exchange it wants. After Start() the client opens
// the mailbox. Either the login goes through and SaslMechanism names the choice, or Raised hands
// back the exception, whose Reason, Stage and text are checked. Finish() comes before the
// transcript is read.
const std::string kToken = "ya29.token-123";

struct OAuthSession : Pop3Session {
    OAuthSession()
    {
        pop.AuthMechanism = TIdAuthMechanism::OAuth2;
        pop.AccessToken = kToken;
        pop.APOP = true;  // has no say in this mode
    }
    // The greeting carries an angle-bracket timestamp, so APOP would be possible and its absence
    // from the transcript means something. The argument goes out as one raw capability line, so
    // passing "UIDL" yields a list with no SASL line.
    void Capa(const std::string& sasl)
    {
        server.Send("+OK ready <1.2@x>").Expect("CAPA").Send("+OK").Send("TOP").Send(sasl).Send(".");
    }
    // Built with the same helper and token as the client's settings, so a comparison shows which
    // line was sent and when, not whether the encoding is right.
    std::string Xoauth2() const { return *oauth::Xoauth2Response("alice", kToken); }
};

TEST(OAuthSession, Xoauth2LoginThenTheSweepsCommands)
{
    OAuthSession s;
    s.Capa("SASL PLAIN XOAUTH2 OAUTHBEARER");
    // PLAIN stands first in the list and is passed over; XOAUTH2 is taken although OAUTHBEARER is
    // offered too. STAT then shows that the session is usable after the "+OK".
    s.server.Expect("AUTH XOAUTH2").Send("+ ").Expect(s.Xoauth2()).Send("+OK logged in").Expect("STAT").Send("+OK 0 0")
        .Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    EXPECT_EQ(s.pop.SaslMechanism, "XOAUTH2");
    EXPECT_EQ(s.pop.CountMessages(), 0);
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), "CAPA\r\nAUTH XOAUTH2\r\n" + s.Xoauth2() + "\r\nSTAT\r\nQUIT\r\n");
}

TEST(OAuthSession, RefusedTokenChallengeGetsItsEmptyLineThenErr)
{
    for (const bool bearerOnly : {false, true}) {
        SCOPED_TRACE(bearerOnly ? "OAUTHBEARER" : "XOAUTH2");
        OAuthSession s;
        // The bearer form includes host and port, so it can only be computed once the session
        // exists; Port already has its value before Start().
        const std::string response = bearerOnly ? *oauth::OauthBearerResponse("alice", "127.0.0.1", s.pop.Port, kToken)
                                                : s.Xoauth2();
        s.Capa(bearerOnly ? "SASL OAUTHBEARER" : "SASL XOAUTH2");
        // The prompt is a bare "+" here and "+ " in the login tests: both must draw the response.
        // The second "+ " line is the refusal's challenge, and the server sends its -ERR only
        // after the client has answered it, with an empty line for XOAUTH2 and "AQ==" for
        // OAUTHBEARER.
        s.server.Expect(bearerOnly ? "AUTH OAUTHBEARER" : "AUTH XOAUTH2").Send("+")
            .Expect(response)
            .Send("+ " + oauth::Base64(R"({"status":"invalid_token","schemes":"bearer"})"))
            .Expect(bearerOnly ? "AQ==" : "")
            .Send("-ERR [AUTH] Authentication failed.")
            .Expect("QUIT");
        s.server.Start();
        const auto e = Raised<EIdProtocolReplyError>([&] { s.pop.OpenMailbox(); });
        EXPECT_EQ(e.Stage, SessionStage::Login);
        // Two sources are joined: the text after "-ERR", then the status value from the
        // challenge's JSON in parentheses on a line of its own.
        EXPECT_EQ(e.Message, " [AUTH] Authentication failed.\r\n(invalid_token)\r\n");
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), "CAPA\r\nAUTH " + std::string(bearerOnly ? "OAUTHBEARER" : "XOAUTH2") +
                                             "\r\n" + response + "\r\n" + (bearerOnly ? "AQ==" : "") + "\r\nQUIT\r\n");
    }
}

TEST(OAuthSession, OauthBearerCarriesHostAndPort)
{
    OAuthSession s;
    s.Capa("SASL OAUTHBEARER PLAIN");
    const std::string response = *oauth::OauthBearerResponse("alice", "127.0.0.1", s.pop.Port, kToken);
    // Decoding shows the fields themselves. The literal is split before "auth" because a hex
    // escape takes in every hex digit that follows, and "a" is one.
    EXPECT_EQ(*oauth::Base64Decode(response),
              "n,a=alice,\x01host=127.0.0.1\x01port=" + std::to_string(s.pop.Port) + "\x01" "auth=Bearer " + kToken +
                  "\x01\x01");
    s.server.Expect("AUTH OAUTHBEARER").Send("+ ").Expect(response).Send("+OK").Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    EXPECT_EQ(s.pop.SaslMechanism, "OAUTHBEARER");
    s.pop.CloseMailbox();
    s.Finish();
}

// Nothing we know offered (or CAPA refused, or AUTH refused at once): the
// session ends with QUIT and nothing else, never a password login.
TEST(OAuthSession, NoMechanismOrAuthRefused)
{
    const struct {
        const char* name;
        std::function<void(OAuthSession&)> script;
        FailureReason reason;
        std::string transcript;
    } cases[] = {
        {"PLAIN only", [](OAuthSession& s) { s.Capa("SASL PLAIN LOGIN"); s.server.Expect("QUIT"); },
         FailureReason::NoOAuthMechanism, "CAPA\r\nQUIT\r\n"},
        {"no SASL line", [](OAuthSession& s) { s.Capa("UIDL"); s.server.Expect("QUIT"); },
         FailureReason::NoOAuthMechanism, "CAPA\r\nQUIT\r\n"},
        {"CAPA refused", [](OAuthSession& s) { s.server.Send("+OK").Expect("CAPA").Send("-ERR no").Expect("QUIT"); },
         FailureReason::NoOAuthMechanism, "CAPA\r\nQUIT\r\n"},
        {"AUTH refused", [](OAuthSession& s) {
             s.Capa("SASL XOAUTH2");
             s.server.Expect("AUTH XOAUTH2").Send("-ERR disabled").Expect("QUIT");
         }, FailureReason::ErrReply, "CAPA\r\nAUTH XOAUTH2\r\nQUIT\r\n"},
        {"AUTH taken without an exchange", [](OAuthSession& s) {
             s.Capa("SASL XOAUTH2");
             // A "+OK" where the prompt was due does not count as a login: the reason is
             // NotPop3Reply, and the transcript shows that the token response was never sent.
             s.server.Expect("AUTH XOAUTH2").Send("+OK sure").Expect("QUIT");
         }, FailureReason::NotPop3Reply, "CAPA\r\nAUTH XOAUTH2\r\nQUIT\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OAuthSession s;
        c.script(s);
        s.server.Start();
        const auto e = Raised<EIdException>([&] { s.pop.OpenMailbox(); });
        EXPECT_EQ(e.Reason, c.reason);
        EXPECT_EQ(e.Stage, SessionStage::Login);
        // An error text may end up in front of a user, so the token must not appear in it.
        EXPECT_EQ(std::string(e.what()).find(kToken), std::string::npos);
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), c.transcript);
    }
}

}  // namespace
