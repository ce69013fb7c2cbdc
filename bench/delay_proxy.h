/*
 * Puts a second hop in front of a local server. The constructor opens a listening socket on a free
 * port and starts the accepting thread, which connects to the target for each client and starts
 * two pumps, one per direction. A pump queues what it reads with a due time and writes it on when
 * that time comes; the two share both sockets and a count that decides who closes them. The
 * destructor sets stop_ and joins the acceptor before the pumps, so the list of pumps no longer
 * grows while it is walked.
 */
#pragma once
// A TCP proxy on loopback that holds every chunk for a set delay in each
// direction, order kept: a slow link between a client and a local server.
// One thread per connection and direction; for benchmarks only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace benchproxy {

class DelayProxy {
public:
    DelayProxy(int targetPort, int oneWayMs) : target_(targetPort), delay_(oneWayMs)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back
        // into a, where port_ takes it from.
        sockaddr_in a = Loopback(0);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("proxy: cannot listen");
        port_ = ntohs(a.sin_port);
        // Started last, in the body, because the thread uses listen_ and also members declared
        // after acceptor_, which are initialised by now.
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~DelayProxy()
    {
        // The pumps look at stop_ after each poll; the acceptor waits in accept4 instead and is
        // woken by the shutdown of listen_.
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        acceptor_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::thread& t : pumps_)
            t.join();
    }
    int Port() const { return port_; }
    // Called from the proxy's threads with every chunk as it is read, before
    // its delay: toServer for the client's bytes. Set before the first connection.
    using Observer = std::function<void(bool toServer, const char* data, std::size_t size)>;
    // Both pumps of a connection may call the observer at the same time, so it must guard its own
    // state.
    void Observe(Observer observer) { observer_ = std::move(observer); }

private:
    static sockaddr_in Loopback(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void AcceptLoop()
    {
        while (!stop_) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = Loopback(target_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            // Without TCP_NODELAY small writes could be held back by Nagle's algorithm, which
            // would add to the set delay.
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
            ::setsockopt(server, IPPROTO_TCP, 1, &one, sizeof one);
            // Each socket is read by one pump and written by the other, so closing it when the
            // first pump ends would pull it from under the second.
            auto shared = std::make_shared<std::atomic<int>>(2);  // the last pump closes both
            std::lock_guard<std::mutex> lock(mutex_);
            pumps_.emplace_back([this, client, server, shared] { Pump(client, server, shared, true); });
            pumps_.emplace_back([this, client, server, shared] { Pump(server, client, shared, false); });
        }
    }

    // Reads from one side and writes each chunk to the other once it has
    // waited delay_ ms; an end of stream is passed on the same way.
    void Pump(int from, int to, std::shared_ptr<std::atomic<int>> users, bool toServer)
    {
        using Clock = std::chrono::steady_clock;
        struct Chunk {
            Clock::time_point due;
            std::string bytes;  // empty: end of stream
        };
        // Chunks all get the same delay on a steady clock, so due times never decrease towards the
        // back and looking at the front is enough.
        std::deque<Chunk> queue;
        bool reading = true;
        for (;;) {
            const auto now = Clock::now();
            while (!queue.empty() && queue.front().due <= now) {
                // Data is queued only when recv returned more than 0 bytes, so an empty string can
                // stand for the end. Only the sending side of the socket is shut, which lets the
                // opposite pump go on carrying a reply.
                if (queue.front().bytes.empty()) {
                    ::shutdown(to, SHUT_WR);
                    return Release(from, to, users);
                }
                const std::string& b = queue.front().bytes;
                std::size_t sent = 0;
                // send may take only part of the chunk; MSG_NOSIGNAL turns a closed peer into an
                // error return instead of a SIGPIPE.
                while (sent < b.size()) {
                    const ssize_t n = ::send(to, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        return Release(from, to, users);
                    sent += static_cast<std::size_t>(n);
                }
                queue.pop_front();
            }
            int wait = -1;
            // The cast cuts to whole milliseconds, so one is added to avoid waking early: with
            // 19.4 ms left the wait is 20.
            if (!queue.empty())
                wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            queue.front().due - Clock::now()).count()) + 1;
            if (!reading && queue.empty())
                return Release(from, to, users);
            pollfd p{from, static_cast<short>(reading ? POLLIN : 0), 0};
            // With nothing queued the poll ends after 200 ms at the latest, so an idle pump still
            // notices stop_.
            const int r = ::poll(&p, 1, reading ? (wait < 0 ? 200 : wait) : std::max(wait, 0));
            if (stop_ && queue.empty())
                return Release(from, to, users);
            if (r > 0 && reading) {
                char buf[65536];
                const ssize_t n = ::recv(from, buf, sizeof buf, 0);
                const auto due = Clock::now() + std::chrono::milliseconds(delay_);
                if (n > 0) {
                    if (observer_)
                        observer_(toServer, buf, static_cast<std::size_t>(n));
                    queue.push_back({due, std::string(buf, static_cast<std::size_t>(n))});
                } else {
                    queue.push_back({due, std::string()});
                    reading = false;
                }
            }
        }
    }

    static void Release(int a, int b, const std::shared_ptr<std::atomic<int>>& users)
    {
        if (--*users == 0) {
            ::close(a);
            ::close(b);
        }
    }

    int target_, delay_;
    int listen_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> pumps_;
    Observer observer_;
};

}  // namespace benchproxy
