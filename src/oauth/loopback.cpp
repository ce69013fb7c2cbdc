/*
 * Runs a small HTTP server in the calling thread that waits for one browser redirect. Open binds a
 * loopback port, RedirectUri then names it, and WaitForRedirect polls the listener and its clients
 * together. Each turn sleeps in poll, runs the caller's wait, reads the clients that have data,
 * answers the finished requests and accepts at most one connection. Read collects a request head,
 * Target takes the path and query out of it, and SameText checks the state; only a matching
 * request gives Received.
 */
#include "oauth/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "oauth/oauth.h"
#include "platform/sleep.h"

namespace oauth {

namespace {

constexpr std::size_t kMaxHead = 8192;
constexpr std::size_t kMaxClients = 16;
constexpr long long kSliceMs = 50;

const char kNotOurs[] = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Sarakiyo</title></head>"
                        "<body><p>This is not the answer Sarakiyo waits for.</p></body></html>\n";

struct Client {
    // Open as long as the client is in the list; whoever takes the client out closes it, and
    // Answer does so itself.
    int fd;
    long long until;  // dropped then, whatever it sent
    std::string head;
};

// Keep waits for more, Drop closes without an answer, Head means the request can be judged.
enum class Step { Keep, Drop, Head };

// What arrived on a client; Head once the head ended or reached its bound.
Step Read(Client& client)
{
    char buffer[2048];
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Nothing to read yet, or a signal came in between: the connection is still good.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Step::Keep;
    // Zero means that the other side closed before its head was complete.
    if (n <= 0)
        return Step::Drop;
    client.head.append(buffer, static_cast<std::size_t>(n));
    // The whole head is searched, not just the new bytes, so an end split over two reads is found.
    // Bare line feeds are taken as well.
    const bool ended =
        client.head.find("\r\n\r\n") != std::string::npos || client.head.find("\n\n") != std::string::npos;
    return ended || client.head.size() >= kMaxHead ? Step::Head : Step::Keep;
}

// A new connection; when all places are taken the oldest gives its place,
// so idle connections cannot keep the browser out.
void AcceptOne(int listener, std::vector<Client>& clients, long long now)
{
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0)
        return;
    if (clients.size() >= kMaxClients) {
        ::close(clients.front().fd);
        // The front is the oldest, because new clients are added at the back and WaitForRedirect
        // keeps their order.
        clients.erase(clients.begin());
    }
    clients.push_back({c, now + kRedirectClientMs, {}});
}

// Compared in time that does not depend on where they differ.
bool SameText(const std::string& a, const std::string& b)
{
    // Different lengths settle the result here; otherwise a mere beginning of the state would
    // pass, since the loop compares only the common part.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void Answer(int fd, const char* status, const std::string& html)
{
    const std::string reply = std::string("HTTP/1.1 ") + status +
                              "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                              "Connection: close\r\nContent-Length: " +
                              std::to_string(html.size()) + "\r\n\r\n" + html;
    std::size_t sent = 0;
    while (sent < reply.size()) {
        // MSG_NOSIGNAL turns a connection the browser has closed into an error instead of a
        // SIGPIPE that would end the program.
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        // An interrupted send is tried again. On another error, a full buffer of this non-blocking
        // socket included, the rest is given up, so a slow reader cannot hold up the wait.
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The request line "GET /path?query HTTP/1.x": the target, or empty when
// the line is no such request.
std::string Target(const std::string& head)
{
    const std::string line = head.substr(0, head.find_first_of("\r\n"));
    if (line.compare(0, 4, "GET ") != 0)
        return {};
    // The search starts behind "GET ": the line "GET /?code=x HTTP/1.1" gives "/?code=x".
    const std::size_t end = line.find(' ', 4);
    if (end == std::string::npos || line.compare(end, 6, " HTTP/") != 0)
        return {};
    return line.substr(4, end - 4);
}

}  // namespace

LoopbackListener::~LoopbackListener()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool LoopbackListener::Open(std::string* detail)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // the system's pick from the ephemeral range
    socklen_t length = sizeof address;
    // The steps run in this order and stop at the first failure. getsockname comes last and
    // overwrites address with the port the system picked.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is read before the close below, which could change it.
        if (detail)
            *detail = std::strerror(errno);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    }
    port_ = ntohs(address.sin_port);
    return true;
}

std::string LoopbackListener::RedirectUri() const
{
    // port_ is 0 until Open has succeeded, so the URI is of use only after that.
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// Needs an Open that succeeded: poll ignores a descriptor of -1, so the wait could then only time
// out.
LoopbackListener::Result LoopbackListener::WaitForRedirect(
    int limitMs, const std::string& state,
    const std::function<std::string(const std::map<std::string, std::string>&)>& page,
    const std::function<void()>& wait)
{
    Result result;
    std::vector<Client> clients;
    // Closes the connections still in clients on every return, and also when wait throws.
    struct Closer {
        std::vector<Client>& clients;
        ~Closer()
        {
            for (const Client& c : clients)
                ::close(c.fd);
        }
    } closer{clients};
    const long long deadline = SteadyMs() + limitMs;
    for (long long now = SteadyMs(); now < deadline; now = SteadyMs()) {
        // Sleep until something arrives, a connection's time is up, or the
        // next turn of wait: never less, so no connection can make this spin.
        long long sleepMs = std::min<long long>(kSliceMs, deadline - now);
        // With 20 ms left for one client the sleep is 20 ms instead of 50. The lower bound of 0
        // matters: poll takes a negative time as no limit.
        for (const Client& c : clients)
            sleepMs = std::min(sleepMs, std::max(0LL, c.until - now));
        // Entry 0 is the listener and client i is entry i + 1; the loop below relies on this.
        std::vector<pollfd> fds{{fd_, POLLIN, 0}};
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(sleepMs));
        if (ready < 0 && errno != EINTR) {
            result.detail = std::strerror(errno);
            return result;
        }
        if (wait)
            wait();
        // Read again, since both poll and wait have used up time.
        now = SteadyMs();
        std::vector<Client> kept;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& client = clients[i];
            const short events = ready > 0 ? fds[i + 1].revents : 0;
            Step step = now >= client.until ? Step::Drop : Step::Keep;
            if (events & (POLLIN | POLLHUP | POLLERR))
                step = Read(client);
            if (step == Step::Keep) {
                kept.push_back(std::move(client));
                continue;
            }
            if (step == Step::Drop) {
                ::close(client.fd);
                continue;
            }
            const std::string target = Target(client.head);
            const std::size_t q = target.find('?');
            const auto query =
                ParseQuery(q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1));
            const auto s = query.find("state");
            // A wrong request is answered and the loop goes on, so a browser asking for
            // "/favicon.ico" gets its 404 without ending the wait.
            if (target.empty())
                Answer(client.fd, "400 Bad Request", {});
            else if (target.substr(0, q) != "/")
                Answer(client.fd, "404 Not Found", {});
            else if (s == query.end() || !SameText(s->second, state))
                Answer(client.fd, "400 Bad Request", kNotOurs);
            else {
                Answer(client.fd, "200 OK", page(query));
                // The clients behind this one have not been looked at in this turn. They join kept
                // so that closer finds them after the swap; this client is left out because Answer
                // has closed it.
                for (std::size_t j = i + 1; j < clients.size(); ++j)
                    kept.push_back(std::move(clients[j]));
                clients.swap(kept);
                result.query = query;
                result.state = Result::State::Received;
                return result;
            }
        }
        clients.swap(kept);
        // Accepted only after the loop: a new client, or the oldest one giving way, would shift
        // clients against fds. The new one is polled in the next turn.
        if (ready > 0 && (fds[0].revents & POLLIN))
            AcceptOne(fd_, clients, now);
    }
    // Reached when the time is up, and at once when limitMs is 0 or less.
    result.state = Result::State::TimedOut;
    return result;
}

}  // namespace oauth
