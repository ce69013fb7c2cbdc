/*
 * Runs one TCP connection, in the clear or under TLS, as a buffered source of lines and a writer
 * of whole lines. Connect leaves name lookup and connecting to a detached thread and waits for the
 * result in slices. ReadLn and PeekBytes pull data through ReceiveMore, which appends plain or
 * decrypted bytes to buffer_, where start_ marks the first unread one. The anti-freeze hook runs
 * during waits and after appends and may itself call Disconnect, so the socket and buffer can be
 * gone when it returns. A close seen while reading is only noted in peerClosed_; Connected,
 * WriteLn or Disconnect closes the socket later.
 */
#include "mail/connection.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "mail/antifreeze.h"
#include "mail/exceptions.h"
#include "mail/tls.h"
#include "platform/locale_text.h"
#include "platform/sleep.h"

namespace {

// Stands in for a timeout of 0 or less, both in Connect and for the whole handshake in StartTls.
constexpr int kDefaultConnectLimitMs = 120000;
// Used when MaxLineLength is 0 or negative, so a line limit holds in any case and a server that
// sends no LF cannot make ReadLn buffer without end.
constexpr int kDefaultMaxLineLength = 16384;
constexpr std::size_t kReceiveChunk = 16384;

// text is Shift_JIS: the system's reasons are converted from the locale's
// encoding where they are raised.
std::string SocketErrorText(int error, const std::string& text)
{
    // Error 111, for example, gives "Socket Error # 111", a CR LF and then the system's reason.
    return "Socket Error # " + std::to_string(error) + "\r\n" + text;
}

[[noreturn]] void ThrowSocketError(int error)
{
    throw EIdSocketError(error, SocketErrorText(error, SystemErrorText(error)));
}

// Lost connections that the receive path reports as the peer having gone.
bool IsConnectionLoss(int error)
{
    // With unread bytes in the buffer, ReceiveFailed turns these codes into a graceful close;
    // other codes stay socket errors and leave peerClosed_ alone.
    return error == ECONNRESET || error == ECONNABORTED || error == EPIPE || error == ESHUTDOWN;
}

}  // namespace

// State shared between the caller and the connect thread. The thread may
// outlive an abandoned attempt, so it owns its share and closes a socket
// that nobody will take any more.
struct TIdTCPClient::ConnectAttempt {
    // Host and port are set before the thread starts and not changed afterwards, so Run reads them
    // without the mutex.
    std::string host;
    int port = 0;
    // Guards the fields from done to resolverError, which both threads touch.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    // Whoever takes the socket out sets this back to -1, so that it is closed by one owner only.
    int fd = -1;
    int error = 0;
    bool resolverError = false;  // error is the resolver's code, not errno

    void Run();
    bool Abandoned()
    {
        std::lock_guard lock(mutex);
        return abandoned;
    }
    // Covers a thread that finished before the caller gave up: its socket is closed here. The
    // opposite order is handled in Finish, and since both hold the mutex, exactly one of them
    // closes it.
    void Abandon()
    {
        std::lock_guard lock(mutex);
        abandoned = true;
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    void Finish(int socket, int err, bool resolver = false)
    {
        std::lock_guard lock(mutex);
        if (abandoned && socket >= 0)
            ::close(socket);
        else
            fd = socket;
        error = err;
        resolverError = resolver;
        done = true;
        cv.notify_all();
    }
    // Non-blocking connect, polled in short slices so an abandoned attempt ends soon.
    int ConnectOne(const addrinfo* ai, int& err);
};

// Returns a connected non-blocking socket, or -1 with the reason in err and the socket closed. It
// has no time limit of its own: Connect's deadline ends it by abandoning the attempt.
int TIdTCPClient::ConnectAttempt::ConnectOne(const addrinfo* ai, int& err)
{
    int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) {
        err = errno;
        return -1;
    }
    if (::connect(s, ai->ai_addr, ai->ai_addrlen) == 0)
        return s;
    if (errno != EINPROGRESS) {
        err = errno;
        ::close(s);
        return -1;
    }
    for (;;) {
        pollfd p{s, POLLOUT, 0};
        int r = ::poll(&p, 1, 50);
        // An interrupted poll is no failure; it goes on to the abandon check and polls again.
        if (r < 0 && errno != EINTR) {
            err = errno;
            ::close(s);
            return -1;
        }
        if (r > 0)
            break;
        if (Abandoned()) {
            err = ETIMEDOUT;
            ::close(s);
            return -1;
        }
    }
    // Poll reports a finished connect whether it succeeded or not, so SO_ERROR has to tell which;
    // a refused connection also arrives here as ready.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) < 0)
        soError = errno;
    if (soError != 0) {
        err = soError;
        ::close(s);
        return -1;
    }
    return s;
}

void TIdTCPClient::ConnectAttempt::Run()
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // This call blocks and cannot be cut short, which is why it needs a thread of its own; an
    // abandoned attempt is noticed only once it returns.
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means the real reason is in errno, so it is passed on as a system error and
        // not as a resolver code.
        if (rc == EAI_SYSTEM)
            Finish(-1, errno);
        else
            Finish(-1, rc, true);
        return;
    }
    // Holds only if no address is tried. Each failed address overwrites it, so the caller gets the
    // reason of the last one.
    int err = EHOSTUNREACH;
    int s = -1;
    for (const addrinfo* ai = list; ai != nullptr && s < 0 && !Abandoned(); ai = ai->ai_next)
        s = ConnectOne(ai, err);
    ::freeaddrinfo(list);
    Finish(s, s >= 0 ? 0 : err);
}

TIdTCPClient::TIdTCPClient() = default;

TIdTCPClient::~TIdTCPClient()
{
    Disconnect();
}

void TIdTCPClient::Connect(int timeout)
{
    if (Connected())
        throw EIdAlreadyConnected();
    // Clears what an earlier connection left behind and abandons an attempt still running, as when
    // the hook calls Connect during a Connect. The outer call then finds attempt_ changed and
    // raises EIdNotConnected.
    Disconnect();
    if (Port < 1 || Port > 65535)
        ThrowSocketError(EINVAL);

    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->host = Host;
    attempt->port = Port;
    attempt_ = attempt;
    try {
        std::thread([attempt] { attempt->Run(); }).detach();
    } catch (const std::system_error& e) {
        // No thread to be had (out of resources): a socket error like any other.
        attempt_.reset();
        const int error = e.code().value() ? e.code().value() : EAGAIN;
        ThrowSocketError(error);
    }

    const long long deadline = SteadyMs() + (timeout > 0 ? timeout : kDefaultConnectLimitMs);
    for (;;) {
        {
            std::unique_lock lock(attempt->mutex);
            attempt->cv.wait_for(lock, std::chrono::milliseconds(TIdAntiFreeze::SliceMs()),
                                 [&] { return attempt->done; });
            if (attempt->done)
                break;
        }
        // Checked only after done, so a connect that finishes within the last slice still counts.
        // Disconnect abandons the attempt, and the thread closes any socket it gets later.
        if (SteadyMs() >= deadline) {
            Disconnect();
            throw EIdConnectTimeout();
        }
        RunHook(true);
        if (attempt_ != attempt)  // the hook dropped the connection
            throw EIdNotConnected();
    }
    // The local pointer keeps the shared state, and the mutex locked next, alive.
    attempt_.reset();
    std::lock_guard lock(attempt->mutex);
    if (attempt->fd < 0) {
        // The texts are looked up here rather than on the connect thread, so
        // that they follow the locale this thread converts them from.
        if (attempt->resolverError)
            throw EIdConnectException(
                SocketErrorText(attempt->error, LocaleToSjis(::gai_strerror(attempt->error))));
        throw EIdSocketError(attempt->error, SocketErrorText(attempt->error, SystemErrorText(attempt->error)));
    }
    fd_ = attempt->fd;
    // The socket now belongs to fd_ alone.
    attempt->fd = -1;
    peerClosed_ = false;
    buffer_.clear();
    start_ = scanned_ = 0;
}

bool TIdTCPClient::Connected()
{
    if (fd_ < 0)
        return false;
    // The socket is closed only now, not when the read saw the end, so lines received before it
    // could still be read. Unread bytes left at this point are dropped.
    if (peerClosed_) {
        Disconnect();
        return false;
    }
    return true;
}

void TIdTCPClient::Disconnect()
{
    if (attempt_) {
        attempt_->Abandon();
        attempt_.reset();
    }
    // The channel was made on fd_, so it goes before the descriptor is closed.
    tls_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    peerClosed_ = false;
    buffer_.clear();
    start_ = scanned_ = 0;
}

void TIdTCPClient::AttachSocket(int fd)
{
    Disconnect();
    fd_ = fd;
}

void TIdTCPClient::RequireSocket() const
{
    if (fd_ < 0)
        throw EIdNotConnected();
}

void TIdTCPClient::RunHook(bool idle)
{
    // Only idle calls restart the clock that TurnOwed reads; the other calls made while data
    // streams in leave the owed turn standing.
    if (idle)
        lastHookMs_ = SteadyMs();
    try {
        TIdAntiFreeze::DoProcess(idle);
    } catch (...) {
        // The owner abandons the call: drop the connection without a word.
        Disconnect();
        throw;
    }
}

bool TIdTCPClient::TurnOwed() const
{
    return SteadyMs() - lastHookMs_ >= TIdAntiFreeze::SliceMs();
}

void TIdTCPClient::WaitSocket(bool forRead, long long limitMs)
{
    // The window's turn that a stream of replies owes it is taken now, while
    // the server works on the command just sent, rather than after its reply.
    if (TurnOwed())
        RunHook(true);
    // ReadTimeout bounds waits for reading only. A wait for writing ends through limitMs, if
    // given, or through the hook.
    const bool limited = forRead && ReadTimeout > 0;
    const long long deadline = limited ? SteadyMs() + ReadTimeout : 0;
    for (;;) {
        // Repeated on each round because the hook may have closed the socket in the one before.
        RequireSocket();
        int slice = TIdAntiFreeze::SliceMs();
        // Shortens the last slice to the time left: with 20 ms to go and a slice of 50, poll waits
        // 20. The clamp to 0 matters because a negative timeout would make poll wait for ever.
        if (limited)
            slice = static_cast<int>(std::clamp<long long>(deadline - SteadyMs(), 0, slice));
        if (limitMs > 0) {
            if (SteadyMs() >= limitMs)
                throw EIdConnectTimeout();
            slice = static_cast<int>(std::clamp<long long>(limitMs - SteadyMs(), 0, slice));
        }
        pollfd p{fd_, static_cast<short>(forRead ? POLLIN : POLLOUT), 0};
        int r = ::poll(&p, 1, slice);
        if (r > 0)
            return;  // readiness, error and hang-up are all reported by the next call
        if (r < 0 && errno != EINTR)
            ThrowSocketError(errno);
        if (limited && SteadyMs() >= deadline)
            throw EIdReadTimeout();
        RunHook(true);
    }
}

void TIdTCPClient::Append(const char* data, std::size_t size)
{
    // Moves the unread bytes forward only when at least half the buffer has been read, which keeps
    // the copying cheap on long replies. scanned_ counts from start_ and so stays right.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(data, size);
    // Data that keeps streaming must not starve the window.
    RunHook(TurnOwed());
}

void TIdTCPClient::ReceiveMore()
{
    RequireSocket();
    if (tls_) {
        ReceiveTls();
        return;
    }
    WaitSocket(true);
    char chunk[kReceiveChunk];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
        Append(chunk, static_cast<std::size_t>(n));
        return;
    }
    if (n == 0) {
        peerClosed_ = true;
        throw EIdConnClosedGracefully();
    }
    const int err = errno;
    // Returns without new bytes; ReadLn and PeekBytes loop and simply ask again.
    if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)
        return;
    ReceiveFailed(err);
}

// A lost connection with unread bytes is a close (what arrived is still
// read); otherwise the socket error. Either way the peer is gone.
void TIdTCPClient::ReceiveFailed(int err)
{
    if (IsConnectionLoss(err)) {
        peerClosed_ = true;
        if (buffer_.size() > start_)
            throw EIdConnClosedGracefully();
    }
    ThrowSocketError(err);
}

// Decrypted bytes join the same buffer, so the line and reply limits hold on
// what the server wrote, not on its encrypted size.
void TIdTCPClient::ReceiveTls()
{
    char chunk[kReceiveChunk];
    for (;;) {
        TlsChannel::Want want = TlsChannel::Want::Nothing;
        int err = 0;
        // Reads before waiting, unlike the plain path: TLS data already taken off the socket may
        // still be undelivered, and poll would not show it.
        const long n = tls_->Read(chunk, sizeof chunk, want, err);
        if (n > 0) {
            Append(chunk, static_cast<std::size_t>(n));
            return;
        }
        if (n == 0) {
            peerClosed_ = true;
            throw EIdConnClosedGracefully();
        }
        if (n == -1) {
            WaitSocket(want == TlsChannel::Want::Read);
            continue;
        }
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)
            continue;
        ReceiveFailed(err);
    }
}

void TIdTCPClient::WriteTls(const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        TlsChannel::Want want = TlsChannel::Want::Nothing;
        int err = 0;
        const long n = tls_->Write(data.data() + sent, data.size() - sent, want, err);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n == -1) {
            // TLS may need to read before it can write. sent has not moved, so the same bytes are
            // offered again after the wait.
            WaitSocket(want == TlsChannel::Want::Read);
        } else if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK) {
            Disconnect();
            ThrowSocketError(n < 0 ? err : EPIPE);
        }
    }
}

void TIdTCPClient::StartTls(int timeout)
{
    RequireSocket();
    const long long limit = SteadyMs() + (timeout > 0 ? timeout : kDefaultConnectLimitMs);
    try {
        // Set before the handshake, so TlsActive is already true while it runs; a failure resets
        // it through Disconnect.
        tls_ = std::make_unique<TlsChannel>(fd_, Host, Tls);
        for (;;) {
            const TlsChannel::Want want = tls_->Handshake();
            if (want == TlsChannel::Want::Nothing)
                break;
            WaitSocket(want == TlsChannel::Want::Read, limit);
        }
    } catch (...) {
        Disconnect();
        throw;
    }
}

void TIdTCPClient::StartTlsAfterReply(const std::string& command, int timeout)
{
    if (UnreadBytes()) {
        Disconnect();
        throw EIdTlsError(EIdTlsError::Injection, "Data after the reply to " + command + ", before the TLS handshake.");
    }
    StartTls(timeout);
}

bool TIdTCPClient::UnreadBytes()
{
    if (buffer_.size() > start_)
        return true;
    char c;
    // Peeks without waiting or consuming. A closed peer or an error also answers false and is left
    // for the next read to report.
    return fd_ >= 0 && ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

std::string TIdTCPClient::TakeLine(std::size_t length, std::size_t consumed)
{
    std::string line = buffer_.substr(start_, length);
    start_ += consumed;
    // The count was relative to the old start_, and the bytes after the line have not been
    // searched.
    scanned_ = 0;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return line;
}

std::string TIdTCPClient::ReadLn()
{
    const std::size_t limit = MaxLineLength > 0 ? static_cast<std::size_t>(MaxLineLength) : kDefaultMaxLineLength;
    for (;;) {
        // Skips the bytes already searched, so a long line arriving in many chunks is not scanned
        // from its start each time.
        const std::size_t lf = buffer_.find('\n', start_ + scanned_);
        if (lf != std::string::npos) {
            std::size_t length = lf - start_;
            if (length > limit) {
                if (MaxLineAction == maException)
                    throw EIdReadLnMaxLineLengthExceeded();
                return TakeLine(limit, limit);
            }
            // For "OK" CR LF the length is 3 and 4 bytes are consumed; the CR is then cut off,
            // leaving "OK".
            std::string line = TakeLine(length, length + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        scanned_ = buffer_.size() - start_;
        // Exactly limit bytes without an LF are still allowed, since the LF may come next. With
        // maSplit and a limit of 4, "ABCDEF" and an LF come as "ABCD" and "EF".
        if (scanned_ > limit) {
            if (MaxLineAction == maException)
                throw EIdReadLnMaxLineLengthExceeded();
            return TakeLine(limit, limit);
        }
        // An unfinished last line is not returned, but its bytes stay in the buffer, where
        // PeekBytes still hands them out.
        if (peerClosed_)
            throw EIdConnClosedGracefully();
        ReceiveMore();
    }
}

std::string_view TIdTCPClient::PeekBytes()
{
    while (buffer_.size() == start_) {
        if (peerClosed_)
            throw EIdConnClosedGracefully();
        ReceiveMore();
    }
    // The view points into buffer_, so it must not be used after the next read, SkipBytes or
    // Disconnect.
    return std::string_view(buffer_).substr(start_);
}

void TIdTCPClient::SkipBytes(std::size_t count)
{
    // The hook may have dropped the connection, and the buffer, meanwhile.
    start_ = std::min(start_ + count, buffer_.size());
    scanned_ = 0;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
}

void TIdTCPClient::WriteLn(const std::string& text)
{
    RequireSocket();
    if (peerClosed_) {
        Disconnect();
        throw EIdConnClosedGracefully();
    }
    const std::string data = text + "\r\n";
    if (tls_) {
        WriteTls(data);
        return;
    }
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a lost peer come back as EPIPE instead of a SIGPIPE that would end
        // the process.
        ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int err = errno;
        if (n < 0 && err == EINTR)
            continue;
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
            WaitSocket(false);
            continue;
        }
        // Part of the line may already be out, so the connection cannot be used further. The error
        // was saved first because closing can change errno.
        Disconnect();
        ThrowSocketError(n < 0 ? err : EPIPE);
    }
}
