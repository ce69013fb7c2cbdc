#include "oauth/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "oauth/oauth.h"

namespace oauth {

namespace {

constexpr std::size_t kMaxHead = 8192;
constexpr std::size_t kMaxClients = 8;
constexpr int kSliceMs = 50;
constexpr long long kClientMs = 10000;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Client {
    int fd;
    long long since;
    std::string head;
};

void Answer(int fd, const char* status, const std::string& html)
{
    const std::string reply = std::string("HTTP/1.1 ") + status +
                              "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                              "Connection: close\r\nContent-Length: " +
                              std::to_string(html.size()) + "\r\n\r\n" + html;
    std::size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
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
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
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
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

LoopbackListener::Result LoopbackListener::WaitForRedirect(
    int limitMs, const std::function<std::string(const std::map<std::string, std::string>&)>& page,
    const std::function<void()>& wait)
{
    Result result;
    std::vector<Client> clients;
    struct Closer {
        std::vector<Client>& clients;
        ~Closer()
        {
            for (const Client& c : clients)
                if (c.fd >= 0)
                    ::close(c.fd);
        }
    } closer{clients};
    const long long deadline = NowMs() + limitMs;
    while (NowMs() < deadline) {
        std::vector<pollfd> fds{{fd_, POLLIN, 0}};
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), kSliceMs);
        if (ready < 0 && errno != EINTR) {
            result.detail = std::strerror(errno);
            return result;
        }
        if (wait)
            wait();
        if (ready > 0) {
            if ((fds[0].revents & POLLIN) && clients.size() < kMaxClients) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    clients.push_back({c, NowMs(), {}});
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Client& client = clients[i - 1];
                char buffer[2048];
                const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n <= 0) {
                    client.since = 0;  // gone: dropped below
                    continue;
                }
                client.head.append(buffer, static_cast<std::size_t>(n));
                const bool ended = client.head.find("\r\n\r\n") != std::string::npos ||
                                   client.head.find("\n\n") != std::string::npos;
                if (!ended && client.head.size() < kMaxHead)
                    continue;
                const std::string target = Target(client.head);
                const std::size_t q = target.find('?');
                const std::string path = target.substr(0, q);
                const int fd = client.fd;
                client.fd = -1;
                client.since = 0;
                if (path != "/") {
                    Answer(fd, target.empty() ? "400 Bad Request" : "404 Not Found", {});
                    continue;
                }
                result.query = ParseQuery(q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1));
                Answer(fd, "200 OK", page(result.query));
                result.state = Result::State::Received;
                return result;
            }
        }
        // Connections that sent nothing useful in time, or are gone, make room.
        const long long now = NowMs();
        for (std::size_t i = clients.size(); i-- > 0;) {
            if (clients[i].since != 0 && now - clients[i].since < kClientMs)
                continue;
            if (clients[i].fd >= 0)
                ::close(clients[i].fd);
            clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    result.state = Result::State::TimedOut;
    return result;
}

}  // namespace oauth
