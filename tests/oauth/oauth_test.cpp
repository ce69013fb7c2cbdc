// PKCE, the authorization URL and its encodings, the token endpoint's JSON:
// tables of input and expected output. The SASL pieces are mail's
// (tests/mail/sasl_test.cpp).
#include <gtest/gtest.h>

#include <set>

#include "oauth/oauth.h"
#include "oauth/token_response.h"

namespace {

using namespace oauth;

// The challenge must match the published example exactly. Verifiers have no fixed value, so only
// their length, alphabet and distinctness are checked.
TEST(Pkce, ChallengeOfTheRfcExampleAndRandomVerifiers)
{
    // RFC 7636 appendix B.
    EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string v = RandomToken(32);
        // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without
        // padding.
        ASSERT_EQ(v.size(), 43u);  // within RFC 7636's 43..128
        EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
        seen.insert(v);
    }
    // A set drops duplicates, so a repeated token would leave fewer than 20 entries.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(Encoding, PercentAndQuery)
{
    // The é is two bytes in UTF-8, and each is escaped on its own as %C3%A9. The characters . _ ~
    // and - pass through unchanged.
    EXPECT_EQ(PercentEncode("a b&c=d/é~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
    const struct {
        const char* in;
        // A plus decodes to a space, and a broken escape stays as it stands without stopping the
        // rest: in "%zz%41" the %zz is kept and %41 still becomes A.
        const char* out;
    } decoded[] = {{"a%20b+c", "a b c"}, {"%2", "%2"}, {"%zz%41", "%zzA"}, {"100%", "100%"}, {"%e3%81%82", "\xE3\x81\x82"}};
    for (const auto& c : decoded)
        EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
    // One string holds the awkward cases: an escaped slash, a repeated key, an empty piece between
    // two ampersands, a key without an equals sign and a plus for a space.
    const auto q = ParseQuery("code=a%2Fb&state=s1&state=s2&&flag&error_description=access+denied");
    EXPECT_EQ(q.at("code"), "a/b");
    EXPECT_EQ(q.at("state"), "s1");  // the first value wins
    EXPECT_EQ(q.at("flag"), "");
    EXPECT_EQ(q.at("error_description"), "access denied");
}

TEST(AuthorizationUrl, CarriesEveryFieldEncoded)
{
    AuthorizationRequest r;
    r.client.endpoints = *ProviderEndpoints("google");
    r.client.clientId = "id 1";
    r.redirectUri = "http://127.0.0.1:5000/";
    r.state = "st";
    r.codeChallenge = "ch";
    r.loginHint = "alice@example.com";
    const std::string url = AuthorizationUrl(r);
    const std::string base = "https://accounts.google.com/o/oauth2/v2/auth?";
    // This must be an ASSERT, because substr below throws when the URL is shorter than the base.
    ASSERT_EQ(url.compare(0, base.size(), base), 0) << url;
    const auto q = ParseQuery(url.substr(base.size()));
    // The query is parsed back and compared as a whole map, so the order of parameters is free but
    // a missing or extra one fails. The space in "id 1" survives only if it was encoded.
    const std::map<std::string, std::string> expected{
        {"response_type", "code"}, {"client_id", "id 1"}, {"redirect_uri", "http://127.0.0.1:5000/"},
        {"scope", "https://mail.google.com/"}, {"state", "st"}, {"code_challenge", "ch"},
        {"code_challenge_method", "S256"}, {"login_hint", "alice@example.com"}, {"access_type", "offline"},
        {"prompt", "consent"}};
    EXPECT_EQ(q, expected);
    EXPECT_EQ(ProviderEndpoints("microsoft")->scope, "https://outlook.office.com/POP.AccessAsUser.All offline_access");
    // Provider names are matched with their case, so the capitalised name finds nothing.
    EXPECT_FALSE(ProviderEndpoints("Microsoft"));
}

TEST(AuthorizationUrl, EndpointsAllowed)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://login.example.com/token", true},
        {"HTTPS://login.example.com:8443/t?x=1", true},
        {"http://127.0.0.1:8080/token", true},
        {"http://localhost/token", true},
        {"http://[::1]:9/token", true},
        {"http://example.com/token", false},
        {"http://127.0.0.1.example.com/token", false},
        {"http://user@127.0.0.1/token", false},
        {"ftp://127.0.0.1/token", false},
        {"https://", false},
        {"https://host:port/", false},
        {"https://ho st/", false},
        {"127.0.0.1/token", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AllowedEndpoint(c.url), c.allowed) << c.url;
}

TEST(TokenResponse, ReadsWhatTheEndpointSays)
{
    using K = TokenResponse::Kind;
    // A lifetime may be a number, a string of digits or 12.0, and one too large for long long is
    // capped at ten years of 366 days, 316224000 s. A null refresh token counts as none, while one
    // of the wrong type or with a control character spoils the whole answer. An error that is not
    // a string is still an Error, shown as "?".
    const struct {
        const char* body;
        K kind;
        const char* access;
        const char* refresh;
        long long expires;  // -1: none
        const char* error;
    } cases[] = {
        {R"({"access_token":"at.1","token_type":"Bearer","expires_in":3599,"refresh_token":"rt-1"})", K::Granted, "at.1", "rt-1", 3599, ""},
        {R"({"access_token":"at","token_type":"bearer","expires_in":"3600"})", K::Granted, "at", "", 3600, ""},
        {R"({"access_token":"at","expires_in":12.0,"refresh_token":null})", K::Granted, "at", "", 12, ""},
        {R"({"access_token":"at","expires_in":99999999999999999999})", K::Granted, "at", "", 10LL * 366 * 24 * 3600, ""},
        {R"({"error":"invalid_grant","error_description":"Token has been\nrevoked."})", K::Error, "", "", -1, "invalid_grant"},
        {R"({"error":5})", K::Error, "", "", -1, "?"},
        {R"({"access_token":"at","token_type":"mac"})", K::Unreadable, "", "", -1, ""},
        {R"({"access_token":7})", K::Unreadable, "", "", -1, ""},
        {R"({"access_token":""})", K::Unreadable, "", "", -1, ""},
        {R"({"access_token":"a t"})", K::Unreadable, "", "", -1, ""},
        {R"({"access_token":"at","refresh_token":["x"]})", K::Unreadable, "", "", -1, ""},
        {R"({"access_token":"at","refresh_token":"r\u0001"})", K::Unreadable, "", "", -1, ""},
        {R"({"access_token":"at","expires_in":-5})", K::Unreadable, "", "", -1, ""},
        {R"({"access_token":"at","expires_in":"12a"})", K::Unreadable, "", "", -1, ""},
        {R"(["access_token"])", K::Unreadable, "", "", -1, ""},
        {R"({"access_token":"at")", K::Unreadable, "", "", -1, ""},
        {"", K::Unreadable, "", "", -1, ""},
    };
    for (const auto& c : cases) {
        const TokenResponse r = ReadTokenResponse(c.body);
        EXPECT_EQ(r.kind, c.kind) << c.body;
        // With the wrong kind the fields mean nothing, so one failure is reported instead of
        // several.
        if (r.kind != c.kind)
            continue;
        EXPECT_EQ(r.accessToken, c.access) << c.body;
        EXPECT_EQ(r.refreshToken, c.refresh) << c.body;
        EXPECT_EQ(r.expiresIn.value_or(-1), c.expires) << c.body;
        EXPECT_EQ(r.error, c.error) << c.body;
        if (r.kind == K::Unreadable) {
            EXPECT_FALSE(r.problem.empty()) << c.body;
        }
    }
    // The line break becomes a question mark, which keeps the description on one line.
    EXPECT_EQ(ReadTokenResponse(R"({"error":"x","error_description":"a\nb"})").errorDescription, "a?b");
    EXPECT_EQ(ReadTokenResponse(std::string(70000, ' ') + "{}").kind, K::Unreadable);
}

}  // namespace
