#include "support/scripted_pop3_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace testsupport {

namespace {
constexpr int SliceMs = 10;

std::string Printable(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}
}  // namespace

ScriptedPop3Server::ScriptedPop3Server()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("scripted POP3 server: cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
}

ScriptedPop3Server::~ScriptedPop3Server()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (conn_ >= 0)
        ::close(conn_);
    ::close(listenFd_);
}

ScriptedPop3Server& ScriptedPop3Server::Send(const std::string& line)
{
    script_.push_back({Step::Send, line + "\r\n"});
    return *this;
}

ScriptedPop3Server& ScriptedPop3Server::SendRaw(const std::string& bytes)
{
    script_.push_back({Step::Send, bytes});
    return *this;
}

ScriptedPop3Server& ScriptedPop3Server::SendByteByByte(const std::string& bytes)
{
    script_.push_back({Step::SendByteByByte, bytes});
    return *this;
}

ScriptedPop3Server& ScriptedPop3Server::SendRepeated(const std::string& line, int count)
{
    script_.push_back({Step::SendRepeated, line + "\r\n", count});
    return *this;
}

ScriptedPop3Server& ScriptedPop3Server::Expect(const std::string& command)
{
    script_.push_back({Step::Expect, command});
    return *this;
}

ScriptedPop3Server& ScriptedPop3Server::Pause(int milliseconds)
{
    script_.push_back({Step::Pause, {}, milliseconds});
    return *this;
}

ScriptedPop3Server& ScriptedPop3Server::Await(std::function<bool()> ready)
{
    Step step{Step::Await, {}};
    step.ready = std::move(ready);
    script_.push_back(std::move(step));
    return *this;
}

ScriptedPop3Server& ScriptedPop3Server::Close()
{
    script_.push_back({Step::Close, {}});
    return *this;
}

ScriptedPop3Server& ScriptedPop3Server::Reset()
{
    script_.push_back({Step::Reset, {}});
    return *this;
}

ScriptedPop3Server& ScriptedPop3Server::Accept()
{
    script_.push_back({Step::Accept, {}});
    return *this;
}

ScriptedPop3Server& ScriptedPop3Server::Login(const std::string& user, const std::string& password)
{
    return Send("+OK ready").Expect("USER " + user).Send("+OK").Expect("PASS " + password).Send("+OK logged in");
}

void ScriptedPop3Server::Start()
{
    thread_ = std::thread([this] { Run(); });
}

bool ScriptedPop3Server::Finish(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!done_)
        Fail("script or client did not finish within the time limit");
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    return Failures().empty();
}

std::string ScriptedPop3Server::Transcript(int connection) const
{
    std::lock_guard lock(mutex_);
    if (connection < 0 || connection >= static_cast<int>(transcripts_.size()))
        return {};
    return transcripts_[static_cast<std::size_t>(connection)];
}

int ScriptedPop3Server::Connections() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(transcripts_.size());
}

std::vector<std::string> ScriptedPop3Server::Failures() const
{
    std::lock_guard lock(mutex_);
    return failures_;
}

void ScriptedPop3Server::Fail(const std::string& what)
{
    std::lock_guard lock(mutex_);
    failures_.push_back(what);
}

void ScriptedPop3Server::Run()
{
    if (AcceptConnection()) {
        for (const Step& step : script_)
            if (!RunStep(step))
                break;
        DrainUntilClosed();
    }
    done_ = true;
}

bool ScriptedPop3Server::AcceptConnection()
{
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, SliceMs) <= 0)
            continue;
        conn_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn_ < 0)
            continue;
        int one = 1;
        ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pending_.clear();
        std::lock_guard lock(mutex_);
        transcripts_.emplace_back();
        return true;
    }
    Fail("no connection arrived");
    return false;
}

bool ScriptedPop3Server::RunStep(const Step& step)
{
    if (step.kind == Step::Accept) {
        DrainUntilClosed();
        return AcceptConnection();
    }
    if (step.kind == Step::Pause) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
        while (!stop_ && std::chrono::steady_clock::now() < until)
            if (conn_ >= 0)
                ReceiveSome(SliceMs);  // keep recording while silent
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(SliceMs));
        return !stop_;
    }
    if (step.kind == Step::Await) {
        while (!stop_ && !step.ready())
            if (conn_ >= 0) {
                if (!ReceiveSome(SliceMs))
                    CloseConnection(false);
            } else
                std::this_thread::sleep_for(std::chrono::milliseconds(SliceMs));
        return !stop_;
    }
    if (conn_ < 0) {
        Fail("script step after the connection was closed");
        return false;
    }
    switch (step.kind) {
    case Step::Send:
        if (::send(conn_, step.text.data(), step.text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(step.text.size())) {
            Fail("send failed: " + Printable(step.text));
            return false;
        }
        return true;
    case Step::SendByteByByte:
        for (char c : step.text) {
            if (::send(conn_, &c, 1, MSG_NOSIGNAL) != 1) {
                Fail("send failed in byte-by-byte reply");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    case Step::SendRepeated: {
        // Chunks of whole lines, each sent without blocking the stop request.
        const std::size_t perChunk = std::max<std::size_t>(1, (64u << 10) / step.text.size());
        std::string chunk;
        for (int left = step.ms; left > 0;) {
            const int n = static_cast<int>(std::min<std::size_t>(perChunk, static_cast<std::size_t>(left)));
            chunk.clear();
            for (int i = 0; i < n; ++i)
                chunk += step.text;
            const SendResult r = SendAll(chunk);
            if (r == SendResult::PeerGone) {
                CloseConnection(false);
                return true;
            }
            if (r == SendResult::Stopped) {
                Fail("client stopped reading a repeated line after " + std::to_string(step.ms - left) + " lines");
                return false;
            }
            left -= n;
        }
        return true;
    }
    case Step::Expect: {
        std::string line;
        if (!ReadLine(line)) {
            Fail("expected '" + step.text + "', the client sent no complete line");
            return false;
        }
        if (line != step.text + "\r\n") {
            Fail("expected '" + step.text + "\\r\\n', got '" + Printable(line) + "'");
            CloseConnection(false);
            return false;
        }
        return true;
    }
    case Step::Close:
        CloseConnection(false);
        return true;
    case Step::Reset:
        CloseConnection(true);
        return true;
    default:
        return false;
    }
}

bool ScriptedPop3Server::ReceiveSome(int sliceMs)
{
    pollfd p{conn_, POLLIN, 0};
    if (::poll(&p, 1, sliceMs) <= 0)
        return true;
    char buf[4096];
    ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    std::lock_guard lock(mutex_);
    transcripts_.back().append(buf, static_cast<std::size_t>(n));
    return true;
}

ScriptedPop3Server::SendResult ScriptedPop3Server::SendAll(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (stop_)
            return SendResult::Stopped;
        pollfd p{conn_, POLLOUT, 0};
        if (::poll(&p, 1, SliceMs) <= 0)
            continue;
        if (p.revents & (POLLERR | POLLHUP))
            return SendResult::PeerGone;
        const ssize_t n = ::send(conn_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return SendResult::PeerGone;
        sent += static_cast<std::size_t>(n);
    }
    return SendResult::Sent;
}

bool ScriptedPop3Server::ReadLine(std::string& line)
{
    for (;;) {
        const std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            line = pending_.substr(0, lf + 1);
            pending_.erase(0, lf + 1);
            return true;
        }
        if (stop_ || !ReceiveSome(SliceMs))
            return false;
    }
}

void ScriptedPop3Server::DrainUntilClosed()
{
    while (conn_ >= 0 && !stop_)
        if (!ReceiveSome(SliceMs))
            CloseConnection(false);
}

void ScriptedPop3Server::CloseConnection(bool abortive)
{
    if (conn_ < 0)
        return;
    if (abortive) {
        linger l{1, 0};
        ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(conn_);
    conn_ = -1;
}

}  // namespace testsupport
