// The token endpoint over loopback HTTP (a canned responder), the access
// tokens kept in memory, and the redirect listener.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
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
    // Secrets are found by user alone, host and port being ignored, so a test must not use one
    // user name for two servers. When nothing matches, the result keeps its default state, which
    // AccessTokenFor reports as NotAuthorized.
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

// Only what a token call needs is filled in. With an empty secret the form carries no
// client_secret field at all, as the code exchange test shows.
ClientConfig Client(const std::string& tokenUrl, const std::string& secret = {})
{
    ClientConfig c;
    c.endpoints.tokenUrl = tokenUrl;
    c.clientId = "cid";
    c.clientSecret = secret;
    return c;
}

// The body starts after the blank line that ends the head, and the 4 skips its "\r\n\r\n". The
// request must contain that blank line.
std::string Body(const std::string& request)
{
    return request.substr(request.find("\r\n\r\n") + 4);
}

TEST(TokenEndpoint, RefreshSendsTheFormAndReadsTheGrant)
{
    // The responder gives the canned answer and keeps the request it received, so the test can
    // check both directions of the call.
    HttpResponder idp({HttpResponder::Json("200 OK", R"({"access_token":"at-2","token_type":"Bearer","expires_in":60})")});
    const TokenCall call = Refresh(Client(idp.Url(), "s/1"), "rt 1", {});
    ASSERT_EQ(call.state, TokenCall::State::Granted) << call.detail;
    EXPECT_EQ(call.response.accessToken, "at-2");
    ASSERT_EQ(idp.Requests().size(), 1u);
    const std::string request = idp.Requests()[0];
    // 17 is the length of "POST /token HTTP/", which leaves the HTTP version open.
    EXPECT_EQ(request.compare(0, 17, "POST /token HTTP/"), 0) << request;
    EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
    // The exact text fixes the order of the fields as well as their encoding: the space in the
    // token is sent as %20, not as a plus, and the slash in the secret as %2F.
    EXPECT_EQ(Body(request), "grant_type=refresh_token&refresh_token=rt%201&client_id=cid&client_secret=s%2F1");
}

TEST(TokenEndpoint, CodeExchangeCarriesTheVerifier)
{
    HttpResponder idp({HttpResponder::Json("200 OK", R"({"access_token":"a","refresh_token":"r"})")});
    // The redirect URI here is only a form field. Nothing listens on port 9 and nothing needs to.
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
        // A JSON error from the endpoint is a refusal, which differs from Failed below, where the
        // answer could not be read as one.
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
        // The body is a little over 100000 bytes, more than the default options accept. The result
        // then holds no body, not a truncated one.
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
    // A type of its own, so that EXPECT_THROW cannot be satisfied by some other exception from the
    // call.
    struct Abandon {};
    int turns = 0;
    HttpOptions options;
    // The hook runs repeatedly while the call waits. Its exception on the third turn must pass
    // through PostForm to the caller, and a further turn after that would make the count 4.
    options.wait = [&] {
        if (++turns == 3)
            throw Abandon{};
    };
    // A listener that never answers keeps the call waiting.
    LoopbackListener silent;
    // Open is enough here: the system completes the connection from the listen queue, but without
    // WaitForRedirect nobody reads the request.
    ASSERT_TRUE(silent.Open(nullptr));
    // The redirect URI ends in a slash, so the path becomes /token.
    EXPECT_THROW(PostForm(silent.RedirectUri() + "token", {}, options), Abandon);
    EXPECT_EQ(turns, 3);
}

TEST(AccessTokens, CachedUntilNearExpiryThenRefreshedAndRotated)
{
    // The answers are used in this order, one for each refresh. A request too many or too few
    // would shift the later steps onto the wrong answer.
    HttpResponder idp({HttpResponder::Json("200 OK", R"({"access_token":"at-1","expires_in":120,"refresh_token":"rt-2"})"),
                       HttpResponder::Json("200 OK", R"({"access_token":"at-2","expires_in":120})"),
                       HttpResponder::Json("400 Bad Request", R"({"error":"invalid_grant"})")});
    MemoryStore store;
    AccessTokenCache cache;
    const SecretKey key{"pop.example.com", 995, "alice"};
    const ClientConfig client = Client(idp.Url());
    // Time is passed in as an argument, so expiry is tested by adding seconds to t0 without
    // sleeping.
    const Clock::time_point t0{};

    EXPECT_EQ(AccessTokenFor(client, key, store, cache, {}, t0).state, AccessTokenStep::State::NotAuthorized);
    EXPECT_TRUE(idp.Requests().empty());  // nothing stored: nothing asked

    // Written straight into the map, past Store, so that writes counts only what AccessTokenFor
    // saves.
    store.secrets["alice"] = "rt-1";
    AccessTokenStep s = AccessTokenFor(client, key, store, cache, {}, t0);
    ASSERT_EQ(s.state, AccessTokenStep::State::Ready) << s.detail;
    EXPECT_EQ(s.accessToken, "at-1");
    EXPECT_TRUE(s.refreshed);
    EXPECT_EQ(store.secrets["alice"], "rt-2");  // rotated: replaced

    // 120 s granted, a minute's margin: still good at 59 s, not at 60 s.
    s = AccessTokenFor(client, {"POP.example.com", 995, "alice"}, store, cache, {}, t0 + std::chrono::seconds(59));
    // The host was given as POP in capitals, yet the cached token is found: host names are
    // compared without regard to case.
    EXPECT_EQ(s.accessToken, "at-1");
    EXPECT_FALSE(s.refreshed);
    s = AccessTokenFor(client, key, store, cache, {}, t0 + std::chrono::seconds(60));
    EXPECT_EQ(s.accessToken, "at-2");
    // The second refresh must send rt-2, the token saved by the first. Sending rt-1 again would
    // mean the rotation was lost.
    EXPECT_EQ(Body(idp.Requests().at(1)), "grant_type=refresh_token&refresh_token=rt-2&client_id=cid");
    EXPECT_EQ(store.writes, 1);  // not rotated the second time

    // at-2 was granted at 60 s for 120 s and would serve until 120 s with the margin. Without
    // Forget the call at 61 s would be answered from the cache and never reach the third answer.
    cache.Forget(key);
    s = AccessTokenFor(client, key, store, cache, {}, t0 + std::chrono::seconds(61));
    EXPECT_EQ(s.state, AccessTokenStep::State::Refused);
    // The endpoint sent no description, so the text is the bare error code without a colon.
    EXPECT_EQ(s.detail, "invalid_grant");
    EXPECT_TRUE(s.accessToken.empty());
}

// A connection to port; an idle one does not wait for the listener to
// accept it (it starts to listen later, or is busy).
int Connect(int port, bool idle = false)
{
    // The caller owns the returned descriptor and closes it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | (idle ? SOCK_NONBLOCK : 0), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A non-blocking connect usually reports EINPROGRESS while the handshake is still under way.
    // For an idle connection that counts as success, and for a blocking one any error is a
    // failure.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && !(idle && errno == EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A client that sends heads to the listener, one connection each; the
// status line of each answer ("" when none came) goes to statuses.
void Browse(int port, std::vector<std::string> heads, std::vector<std::string>* statuses = nullptr)
{
    // The heads go out strictly one after another: each reply is read until the listener closes
    // the connection, and only then does the next one start. The statuses therefore stand in the
    // same order as the heads.
    for (const std::string& head : heads) {
        const int fd = Connect(port);
        std::string reply;
        // When the connection fails the reply stays empty but an entry is still added below, so
        // the indexes of heads and statuses keep matching. MSG_NOSIGNAL turns a write to a closed
        // connection into an error, where a SIGPIPE would end the test program.
        if (fd >= 0) {
            ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                reply.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
        }
        // An empty reply has no line end, so find gives npos and substr returns the empty string.
        if (statuses)
            statuses->push_back(reply.substr(0, reply.find("\r\n")));
    }
}

std::string Get(const std::string& target)
{
    // The blank line at the end completes the head. Without it the listener would go on waiting
    // for more.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

using Query = std::map<std::string, std::string>;

TEST(Loopback, TakesTheRequestWithItsStateAndAnswersThePage)
{
    LoopbackListener listener;
    // Open comes before the thread starts: the port is known from then on, and connections made
    // before WaitForRedirect runs wait in the listen queue.
    ASSERT_TRUE(listener.Open(nullptr));
    EXPECT_EQ(listener.RedirectUri(), "http://127.0.0.1:" + std::to_string(listener.Port()) + "/");
    std::vector<std::string> statuses;
    // The first two requests, another path and a line that is not HTTP, are answered and must not
    // end the wait. Only the third carries the expected state.
    std::thread browser(Browse, listener.Port(),
                        std::vector<std::string>{Get("/favicon.ico"), "garbage\r\n\r\n", Get("/?code=c%2F1&state=s")},
                        &statuses);
    int turns = 0;
    const auto r = listener.WaitForRedirect(
        10000, "s", [](const Query& q) { return "<p>" + q.at("code") + "</p>"; }, [&] { ++turns; });
    // The join comes before the first ASSERT, which returns on failure: destroying a thread that
    // is still joinable ends the program. It also makes statuses complete before it is read.
    browser.join();
    ASSERT_EQ(r.state, LoopbackListener::Result::State::Received);
    // The query arrives decoded, so c%2F1 is read as c/1.
    EXPECT_EQ(r.query.at("code"), "c/1");
    EXPECT_EQ(r.query.at("state"), "s");
    EXPECT_EQ(statuses, (std::vector<std::string>{"HTTP/1.1 404 Not Found", "HTTP/1.1 400 Bad Request", "HTTP/1.1 200 OK"}));
    EXPECT_GT(turns, 0);
}

// Any local process may call: only the authorization's own state ends the
// wait. Forged errors and codes get 400 and the browser's answer still
// counts; an error with the right state is the user's denial.
TEST(Loopback, OnlyTheRightStateEndsTheWait)
{
    const std::string state = "St4te-xyz";
    // The states include one character too few and one too many, so a comparison by prefix in
    // either direction would be caught, along with a missing state and an empty one.
    const std::vector<std::string> forged = {
        Get("/?error=access_denied&error_description=forged"),
        Get("/?error=access_denied&state=wrong"),
        Get("/?code=stolen&state=St4te-xy"),
        Get("/?code=stolen&state=St4te-xyzz"),
        Get("/?code=stolen"),
        Get("/?state=&code=stolen"),
    };
    // Each answer gets a fresh listener: once a code, once the user's denial. Both end the wait as
    // Received, and the caller tells them apart by the query.
    for (const std::string& answer : {Get("/?code=good&state=" + state),
                                      Get("/?error=access_denied&error_description=no&state=" + state)}) {
        SCOPED_TRACE(answer);
        LoopbackListener listener;
        ASSERT_TRUE(listener.Open(nullptr));
        std::vector<std::string> heads = forged;
        // The true answer goes last, so each forged request has been dealt with before it arrives.
        heads.push_back(answer);
        std::vector<std::string> statuses;
        std::thread caller(Browse, listener.Port(), heads, &statuses);
        const auto r = listener.WaitForRedirect(10000, state, [](const Query&) { return std::string("ok"); }, nullptr);
        caller.join();
        ASSERT_EQ(r.state, LoopbackListener::Result::State::Received);
        EXPECT_EQ(r.query.at("state"), state);
        // Only the first round has a code. In the second, "no" shows that the real denial was
        // returned and not the forged one, whose description is "forged".
        if (r.query.count("code"))
            EXPECT_EQ(r.query.at("code"), "good");
        else
            EXPECT_EQ(r.query.at("error_description"), "no");
        // The sizes must agree before statuses is indexed in the loop below.
        ASSERT_EQ(statuses.size(), heads.size());
        for (std::size_t i = 0; i < forged.size(); ++i)
            EXPECT_EQ(statuses[i], "HTTP/1.1 400 Bad Request") << forged[i];
        EXPECT_EQ(statuses.back(), "HTTP/1.1 200 OK");
    }
}

TEST(Loopback, TimesOutAndBoundsTheHead)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Open(nullptr));
    // A head past 8 KiB without its end is answered and dropped, not kept.
    std::vector<std::string> statuses;
    std::thread flood(Browse, listener.Port(), std::vector<std::string>{"GET /?" + std::string(20000, 'a')}, &statuses);
    // No request with the right state comes, so the wait runs its full 300 ms. The refused flood
    // neither ends it early nor counts as an answer.
    const auto r = listener.WaitForRedirect(300, "s", [](const Query&) { return std::string(); }, nullptr);
    flood.join();
    EXPECT_EQ(r.state, LoopbackListener::Result::State::TimedOut);
    EXPECT_EQ(statuses, std::vector<std::string>{"HTTP/1.1 400 Bad Request"});
}

// Connections that send nothing (more than the listener keeps) do not keep
// the browser's answer out: it is taken well before an idle one's deadline
// would free a place.
TEST(Loopback, IdleConnectionsDoNotHoldTheBrowserBack)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Open(nullptr));
    std::vector<int> idle;
    // The connections are non-blocking because a blocking connect could hang here once the listen
    // queue is full, as nothing accepts until WaitForRedirect runs.
    for (int i = 0; i < 40; ++i)
        idle.push_back(Connect(listener.Port(), true));
    std::thread browser([&] {
        // The pause lets the idle connections reach the listener before the browser does.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Browse(listener.Port(), {Get("/?code=c&state=s")});
    });
    // The limit is a second below kRedirectClientMs, so a listener that took the browser only
    // after dropping idle clients at their deadline would time out here.
    const auto r =
        listener.WaitForRedirect(kRedirectClientMs - 1000, "s", [](const Query&) { return std::string(); }, nullptr);
    browser.join();
    // The idle sockets stay open until the wait is over, since closing them earlier would free
    // their places. A -1 from a failed Connect only makes close return an error.
    for (int fd : idle)
        ::close(fd);
    ASSERT_EQ(r.state, LoopbackListener::Result::State::Received);
    EXPECT_EQ(r.query.at("code"), "c");
}

// Not a timing assertion: prints the listener's CPU time while nine idle
// connections stay open for 5 s, for the record; the answer must still come.
TEST(Loopback, CpuTimeWithIdleConnectionsIsPrinted)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Open(nullptr));
    std::vector<int> idle;
    for (int i = 0; i < 9; ++i)
        idle.push_back(Connect(listener.Port(), true));
    std::thread browser([&] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        Browse(listener.Port(), {Get("/?code=c&state=s")});
    });
    timespec start{}, end{};
    int turns = 0;
    // This clock counts the CPU time of the calling thread alone. WaitForRedirect runs on this
    // thread, so the browser thread is left out, and time spent blocked adds nothing.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    // The limit of 20 s is well above the 5 s the browser sleeps, so a slow machine does not turn
    // the measurement into a timeout.
    const auto r = listener.WaitForRedirect(20000, "s", [](const Query&) { return std::string(); }, [&] { ++turns; });
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    browser.join();
    for (int fd : idle)
        ::close(fd);
    EXPECT_EQ(r.state, LoopbackListener::Result::State::Received);
    // Both parts are converted to milliseconds, and a negative nanosecond part is fine: from 1 s
    // 900000000 ns to 2 s 100000000 ns gives 1000 - 800 = 200 ms.
    const double cpuMs = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    std::printf("listener CPU time over 5 s with 9 idle connections: %.1f ms in %d turns\n", cpuMs, turns);
    // The value also goes into the test report, where it can be compared between runs.
    RecordProperty("listener_cpu_ms", std::to_string(cpuMs));
}

}  // namespace
