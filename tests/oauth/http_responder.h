/*
 * Listens on a loopback port chosen by the system and serves one connection at a time from its own
 * thread. The socket is listening before the thread starts, so Url can be used as soon as the
 * object exists. Run and Requests share the recorded requests under a mutex, and an atomic flag
 * tells the thread to end.
 */
#pragma once
// A loopback HTTP server that answers each connection with the next canned
// response and records the requests, for the token endpoint's calls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HttpResponder {
public:
    explicit HttpResponder(std::vector<std::string> responses) : responses_(std::move(responses))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        // The address was bound with port 0, so the real port is known only from getsockname, in
        // network byte order.
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // The thread is joined before the listening socket is closed, so it never polls a closed
    // descriptor.
    ~HttpResponder()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string Url(const std::string& path = "/token") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> Requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // A JSON answer with its status line.
    static std::string Json(const std::string& status, const std::string& body)
    {
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    void Run()
    {
        for (const std::string& response : responses_) {
            int c = -1;
            while (!stop_ && c < 0) {
                pollfd p{fd_, POLLIN, 0};
                // The short wait lets the loop notice stop_ within about 20 ms when nobody
                // connects.
                if (::poll(&p, 1, 20) > 0)
                    c = ::accept(fd_, nullptr, nullptr);
            }
            if (c < 0)
                return;
            std::string request;
            char buffer[4096];
            for (;;) {
                const std::size_t head = request.find("\r\n\r\n");
                if (head != std::string::npos) {
                    const std::size_t at = request.find("Content-Length: ");
                    // 16 is the length of "Content-Length: ", matched in exactly this spelling;
                    // without it the body counts as empty. With the blank line at 100 and a length
                    // of 20, reading ends at 124 bytes.
                    const std::size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
                    if (request.size() >= head + 4 + length)
                        break;
                }
                pollfd p{c, POLLIN, 0};
                // After 5 seconds of silence, what has arrived is still recorded and answered.
                if (stop_ || ::poll(&p, 1, 5000) <= 0)
                    break;
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            {
                // Recorded before the reply goes out, so a client that has its answer finds the
                // request in Requests.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            ::send(c, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::vector<std::string> responses_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};
