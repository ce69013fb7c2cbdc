#pragma once
// The redirect of a native application (RFC 8252 7.3): a listener on
// 127.0.0.1 at a port the system picks, waiting for the browser's request to
// "/" with the authorization's state. Any local process can connect, so
// nothing else ends the wait: a request without that state gets a 400 page,
// other paths 404, and each connection has its own short deadline and a head
// bounded to 8 KiB.
#include <functional>
#include <map>
#include <string>

namespace oauth {

class LoopbackListener {
public:
    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // False with detail (the system's reason) when no port could be opened.
    bool Open(std::string* detail);
    int Port() const { return port_; }
    // "http://127.0.0.1:PORT/"
    std::string RedirectUri() const;

    struct Result {
        enum class State { Received, TimedOut, Failed };
        State state = State::Failed;
        std::map<std::string, std::string> query;  // the request's query, decoded
        std::string detail;
    };
    // Waits at most limitMs for the request to "/" whose query holds state
    // (a code, or an error: the user's denial), answers it with the page
    // (UTF-8 HTML) that page makes of its query, and returns the query. wait
    // runs between slices of at most 50 ms and may throw to give up. Never
    // spins: it sleeps in poll whatever the connections do.
    Result WaitForRedirect(int limitMs, const std::string& state,
                           const std::function<std::string(const std::map<std::string, std::string>&)>& page,
                           const std::function<void()>& wait);

private:
    int fd_ = -1;
    int port_ = 0;
};

// Limits of the wait: 5 minutes for the user; a browser sends its request
// at once, so one connection gets 5 s.
constexpr int kRedirectWaitMs = 5 * 60 * 1000;
constexpr int kRedirectClientMs = 5000;

}  // namespace oauth
