// The token endpoint over loopback HTTP (a canned responder), the access
// tokens kept in memory, and the redirect listener.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "http_responder.h"
#include "oauth/access_tokens.h"
#include "oauth/loopback.h"
#include "oauth/token_endpoint.h"

namespace {

using namespace oauth;

// A store in memory that counts its writes.
class MemoryStore : public SecretStore {
public:
    std::map<std::string, std::string> secrets;
    int writes = 0;
    bool failWrites = false;
    SecretLookup Find(const SecretKey& key) override
    {
        SecretLookup r;
        const auto it = secrets.find(key.user);
        if (it != secrets.end()) {
            r.state = SecretLookup::State::Found;
            r.secret = it->second;
        }
        return r;
    }
    bool Store(const SecretKey& key, const std::string&, const std::string& secret, std::string* detail) override
    {
        ++writes;
        if (failWrites) {
            *detail = "full";
            return false;
        }
        secrets[key.user] = secret;
        return true;
    }
    std::string Where() const override { return "memory"; }
    bool IsFile() const override { return false; }
};

ClientConfig Client(const std::string& tokenUrl, const std::string& secret = {})
{
    ClientConfig c;
    c.endpoints.tokenUrl = tokenUrl;
    c.clientId = "cid";
    c.clientSecret = secret;
    return c;
}

std::string Body(const std::string& request)
{
    return request.substr(request.find("\r\n\r\n") + 4);
}

TEST(TokenEndpoint, RefreshSendsTheFormAndReadsTheGrant)
{
    HttpResponder idp({HttpResponder::Json("200 OK", R"({"access_token":"at-2","token_type":"Bearer","expires_in":60})")});
    const TokenCall call = Refresh(Client(idp.Url(), "s/1"), "rt 1", {});
    ASSERT_EQ(call.state, TokenCall::State::Granted) << call.detail;
    EXPECT_EQ(call.response.accessToken, "at-2");
    ASSERT_EQ(idp.Requests().size(), 1u);
    const std::string request = idp.Requests()[0];
    EXPECT_EQ(request.compare(0, 17, "POST /token HTTP/"), 0) << request;
    EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
    EXPECT_EQ(Body(request), "grant_type=refresh_token&refresh_token=rt%201&client_id=cid&client_secret=s%2F1");
}

TEST(TokenEndpoint, CodeExchangeCarriesTheVerifier)
{
    HttpResponder idp({HttpResponder::Json("200 OK", R"({"access_token":"a","refresh_token":"r"})")});
    const TokenCall call = ExchangeCode(Client(idp.Url()), "c0de", "verif", "http://127.0.0.1:9/", {});
    ASSERT_EQ(call.state, TokenCall::State::Granted) << call.detail;
    EXPECT_EQ(Body(idp.Requests().at(0)),
              "grant_type=authorization_code&code=c0de&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2F&client_id=cid&"
              "code_verifier=verif");
}

TEST(TokenEndpoint, RefusalsFailuresAndLimits)
{
    {
        HttpResponder idp({HttpResponder::Json("400 Bad Request", R"({"error":"invalid_grant","error_description":"revoked"})")});
        const TokenCall call = Refresh(Client(idp.Url()), "rt", {});
        EXPECT_EQ(call.state, TokenCall::State::Refused);
        EXPECT_EQ(RefusalText(call.response), "invalid_grant: revoked");
    }
    {
        HttpResponder idp({HttpResponder::Json("500 Oops", "<html>down</html>")});
        const TokenCall call = Refresh(Client(idp.Url()), "rt", {});
        EXPECT_EQ(call.state, TokenCall::State::Failed);
        EXPECT_EQ(call.detail, "HTTP status 500, the answer is not a JSON object");
    }
    {
        HttpResponder idp({HttpResponder::Json("200 OK", "{\"access_token\":\"" + std::string(100000, 'a') + "\"}")});
        HttpOptions small;
        const HttpResult r = PostForm(idp.Url(), {}, small);
        EXPECT_EQ(r.state, HttpResult::State::TooLarge);
        EXPECT_TRUE(r.body.empty());
    }
    // Plain http leaves the machine never; a port nobody listens on fails.
    EXPECT_EQ(PostForm("http://example.com/token", {}, {}).state, HttpResult::State::NotAllowed);
    const int closedPort = [] {
        HttpResponder gone({});
        return std::stoi(gone.Url("").substr(17));
    }();
    const HttpResult refused = PostForm("http://127.0.0.1:" + std::to_string(closedPort) + "/t", {}, {});
    EXPECT_EQ(refused.state, HttpResult::State::Failed);
    EXPECT_FALSE(refused.detail.empty());
}

TEST(TokenEndpoint, WaitHookRunsAndMayAbandonTheCall)
{
    struct Abandon {};
    int turns = 0;
    HttpOptions options;
    options.wait = [&] {
        if (++turns == 3)
            throw Abandon{};
    };
    // A listener that never answers keeps the call waiting.
    LoopbackListener silent;
    ASSERT_TRUE(silent.Open(nullptr));
    EXPECT_THROW(PostForm(silent.RedirectUri() + "token", {}, options), Abandon);
    EXPECT_EQ(turns, 3);
}

TEST(AccessTokens, CachedUntilNearExpiryThenRefreshedAndRotated)
{
    HttpResponder idp({HttpResponder::Json("200 OK", R"({"access_token":"at-1","expires_in":120,"refresh_token":"rt-2"})"),
                       HttpResponder::Json("200 OK", R"({"access_token":"at-2","expires_in":120})"),
                       HttpResponder::Json("400 Bad Request", R"({"error":"invalid_grant"})")});
    MemoryStore store;
    AccessTokenCache cache;
    const SecretKey key{"pop.example.com", 995, "alice"};
    const ClientConfig client = Client(idp.Url());
    const Clock::time_point t0{};

    EXPECT_EQ(AccessTokenFor(client, key, store, cache, {}, t0).state, AccessTokenStep::State::NotAuthorized);
    EXPECT_TRUE(idp.Requests().empty());  // nothing stored: nothing asked

    store.secrets["alice"] = "rt-1";
    AccessTokenStep s = AccessTokenFor(client, key, store, cache, {}, t0);
    ASSERT_EQ(s.state, AccessTokenStep::State::Ready) << s.detail;
    EXPECT_EQ(s.accessToken, "at-1");
    EXPECT_TRUE(s.refreshed);
    EXPECT_EQ(store.secrets["alice"], "rt-2");  // rotated: replaced

    // 120 s granted, a minute's margin: still good at 59 s, not at 60 s.
    s = AccessTokenFor(client, {"POP.example.com", 995, "alice"}, store, cache, {}, t0 + std::chrono::seconds(59));
    EXPECT_EQ(s.accessToken, "at-1");
    EXPECT_FALSE(s.refreshed);
    s = AccessTokenFor(client, key, store, cache, {}, t0 + std::chrono::seconds(60));
    EXPECT_EQ(s.accessToken, "at-2");
    EXPECT_EQ(Body(idp.Requests().at(1)), "grant_type=refresh_token&refresh_token=rt-2&client_id=cid");
    EXPECT_EQ(store.writes, 1);  // not rotated the second time

    cache.Forget(key);
    s = AccessTokenFor(client, key, store, cache, {}, t0 + std::chrono::seconds(61));
    EXPECT_EQ(s.state, AccessTokenStep::State::Refused);
    EXPECT_EQ(s.detail, "invalid_grant");
    EXPECT_TRUE(s.accessToken.empty());
}

// A client that sends request lines to the listener, one connection each.
void Browse(int port, std::vector<std::string> heads)
{
    for (const std::string& head : heads) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            char buffer[4096];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(fd);
    }
}

TEST(Loopback, TakesTheRequestToTheRootAndAnswersThePage)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Open(nullptr));
    EXPECT_EQ(listener.RedirectUri(), "http://127.0.0.1:" + std::to_string(listener.Port()) + "/");
    std::thread browser(Browse, listener.Port(),
                        std::vector<std::string>{"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "garbage\r\n\r\n",
                                                 "GET /?code=c%2F1&state=s HTTP/1.1\r\nHost: x\r\n\r\n"});
    int turns = 0;
    const auto r = listener.WaitForRedirect(
        10000, [](const std::map<std::string, std::string>& q) { return "<p>" + q.at("code") + "</p>"; },
        [&] { ++turns; });
    browser.join();
    ASSERT_EQ(r.state, LoopbackListener::Result::State::Received);
    EXPECT_EQ(r.query.at("code"), "c/1");
    EXPECT_EQ(r.query.at("state"), "s");
    EXPECT_GT(turns, 0);
}

TEST(Loopback, TimesOutAndBoundsTheHead)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Open(nullptr));
    // A head past 8 KiB without its end is answered and dropped, not kept.
    std::thread flood(Browse, listener.Port(), std::vector<std::string>{"GET /?" + std::string(20000, 'a')});
    const auto r = listener.WaitForRedirect(300, [](const auto&) { return std::string(); }, nullptr);
    flood.join();
    EXPECT_EQ(r.state, LoopbackListener::Result::State::TimedOut);
}

}  // namespace
