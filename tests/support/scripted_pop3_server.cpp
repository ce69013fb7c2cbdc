/*
 * Plays a scripted server on a loopback port against a real client and records what the client
 * sends. The chained calls only append steps; Start then runs them in order on a thread of their
 * own, beginning with the first accepted connection, and Finish waits for the end and reports
 * whether anything failed. Script, socket, TLS objects and unread input belong to that thread
 * while it runs, whereas transcripts and failures are shared under the mutex. Waits are cut into
 * short slices so that a stop request is noticed soon, and the same byte paths serve plain and TLS
 * connections.
 */
#include "support/scripted_pop3_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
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

// Makes line ends visible in failure messages, so a bare \n can be told from \r\n.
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

// Port 0 lets the kernel pick a free port, which getsockname reads back. The socket listens from
// here on, so a client may connect before Start and wait in the backlog.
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

// The thread must be joined before the connection is closed here, as it uses the same descriptor
// and TLS objects.
ScriptedPop3Server::~ScriptedPop3Server()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    CloseConnection(false);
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

// The count travels in the step's ms field.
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

// ready is called on the server's thread, again and again, so whatever it reads must be fit for
// use from there. The same goes for Hold.
ScriptedPop3Server& ScriptedPop3Server::Await(std::function<bool()> ready)
{
    Step step{Step::Await, {}};
    step.ready = std::move(ready);
    script_.push_back(std::move(step));
    return *this;
}

ScriptedPop3Server& ScriptedPop3Server::Hold(std::function<bool()> ready)
{
    Step step{Step::Hold, {}};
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

// The certificate goes into text, its key into key, and ms carries expectFailure as 1 or 0.
ScriptedPop3Server& ScriptedPop3Server::TlsAccept(const TestCertificate& cert, bool expectFailure)
{
    Step step{Step::TlsAccept, cert.certPem, expectFailure ? 1 : 0};
    step.key = cert.keyPem;
    script_.push_back(std::move(step));
    return *this;
}

// Begins with the greeting, so it belongs at the start of a connection.
ScriptedPop3Server& ScriptedPop3Server::Login(const std::string& user, const std::string& password)
{
    return Send("+OK ready").Expect("USER " + user).Send("+OK").Expect("PASS " + password).Send("+OK logged in");
}

// The script must be complete by now: the thread walks through it without a lock.
void ScriptedPop3Server::Start()
{
    thread_ = std::thread([this] { Run(); });
}

// Done means that the script has ended and the client has closed its connection too, so a client
// that stays connected runs into the limit. The join comes before the failures are read because a
// step cut short by the stop may still add one.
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

// Connections count from 0 in the order they were accepted; a number out of range gives an empty
// string.
std::string ScriptedPop3Server::Transcript(int connection) const
{
    std::lock_guard lock(mutex_);
    if (connection < 0 || connection >= static_cast<int>(transcripts_.size()))
        return {};
    return transcripts_[static_cast<std::size_t>(connection)];
}

// Holds just the bytes received before TLS was set up, while the full transcript goes on with the
// decrypted ones.
std::string ScriptedPop3Server::ClearTranscript(int connection) const
{
    std::lock_guard lock(mutex_);
    if (connection < 0 || connection >= static_cast<int>(clearTranscripts_.size()))
        return {};
    return clearTranscripts_[static_cast<std::size_t>(connection)];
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

// The first connection is accepted without a step, so a script for three connections has two
// Accept steps. After a failed step the rest is skipped, but the client is still read until it
// closes.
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
        // Without this, Nagle's algorithm could gather the small writes of a byte-by-byte reply
        // into one segment.
        int one = 1;
        ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Bytes left unread on the previous connection must not be taken for commands on this one.
        pending_.clear();
        std::lock_guard lock(mutex_);
        transcripts_.emplace_back();
        clearTranscripts_.emplace_back();
        return true;
    }
    Fail("no connection arrived");
    return false;
}

bool ScriptedPop3Server::RunStep(const Step& step)
{
    // The client has to close the old connection before the next is accepted; what it sends until
    // then still goes into the old transcript.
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
    // Nothing is read meanwhile: the client's bytes stay in the socket and reach the transcript
    // only with a later read.
    if (step.kind == Step::Hold) {
        while (!stop_ && !step.ready())
            std::this_thread::sleep_for(std::chrono::milliseconds(SliceMs));
        return !stop_;
    }
    // Unlike Hold, this keeps reading, so ready may depend on what has arrived in the transcript.
    // A client that closes does not end the wait.
    if (step.kind == Step::Await) {
        while (!stop_ && !step.ready())
            if (conn_ >= 0) {
                if (!ReceiveSome(SliceMs))
                    CloseConnection(false);
            } else
                std::this_thread::sleep_for(std::chrono::milliseconds(SliceMs));
        return !stop_;
    }
    // The steps handled above can do without a connection; those below cannot.
    if (conn_ < 0) {
        Fail("script step after the connection was closed");
        return false;
    }
    switch (step.kind) {
    case Step::TlsAccept:
        return Handshake(step);
    case Step::Send:
        // Under TLS the socket is non-blocking and needs the retrying SendAll. A plain one blocks
        // until all is taken, so a short count means failure. MSG_NOSIGNAL turns a vanished client
        // into an error instead of a SIGPIPE that would end the test process.
        if (ssl_ ? SendAll(step.text) != SendResult::Sent
                 : ::send(conn_, step.text.data(), step.text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(step.text.size())) {
            Fail("send failed: " + Printable(step.text));
            return false;
        }
        return true;
    case Step::SendByteByByte:
        for (char c : step.text) {
            if (ssl_ ? SendAll(std::string(1, c)) != SendResult::Sent : ::send(conn_, &c, 1, MSG_NOSIGNAL) != 1) {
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
            // A client may hang up in the middle of the flood without failing the script; the next
            // step should then be one that needs no connection.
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
        // The comparison takes in the line end, so "QUIT\n" does not pass for "QUIT\r\n".
        if (line != step.text + "\r\n") {
            Fail("expected '" + step.text + "\\r\\n', got '" + Printable(line) + "'");
            // Closing lets the client see the end of the connection at once instead of waiting for
            // a reply that will not come.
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

// True also when nothing came within the slice; false means that the connection has ended or
// failed. Callers loop on it and check stop_ in between.
bool ScriptedPop3Server::ReceiveSome(int sliceMs)
{
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so polling for them
    // could wait in vain.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
        pollfd p{conn_, POLLIN, 0};
        if (::poll(&p, 1, sliceMs) <= 0)
            return true;
    }
    char buf[4096];
    ssize_t n = 0;
    if (ssl_) {
        std::size_t got = 0;
        // WANT_READ means that only part of a record, or one without application data, has come,
        // so the connection is still good.
        if (SSL_read_ex(ssl_, buf, sizeof buf, &got) != 1)
            return SSL_get_error(ssl_, 0) == SSL_ERROR_WANT_READ;
        n = static_cast<ssize_t>(got);
    } else {
        n = ::recv(conn_, buf, sizeof buf, 0);
    }
    if (n <= 0)
        return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    std::lock_guard lock(mutex_);
    transcripts_.back().append(buf, static_cast<std::size_t>(n));
    if (!ssl_)
        clearTranscripts_.back().append(buf, static_cast<std::size_t>(n));
    return true;
}

// Server side of the handshake, on the socket made non-blocking so that a
// stop request or a client that never answers ends it.
bool ScriptedPop3Server::Handshake(const Step& step)
{
    const bool expectFailure = step.ms != 0;
    // SSL_get_error also looks at the thread's error queue, where an old entry could distort its
    // answer.
    ERR_clear_error();
    tlsCtx_ = SSL_CTX_new(TLS_server_method());
    BIO* certBio = BIO_new_mem_buf(step.text.data(), static_cast<int>(step.text.size()));
    BIO* keyBio = BIO_new_mem_buf(step.key.data(), static_cast<int>(step.key.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    const bool loaded = tlsCtx_ && cert && key && SSL_CTX_use_certificate(tlsCtx_, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(tlsCtx_, key) == 1;
    // The context keeps its own references to the certificate and key, so these can go whether or
    // not loading succeeded. The context itself is freed by CloseConnection.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (!loaded) {
        Fail("cannot load the test certificate");
        return false;
    }
    ::fcntl(conn_, F_SETFL, ::fcntl(conn_, F_GETFL) | O_NONBLOCK);
    ssl_ = SSL_new(tlsCtx_);
    SSL_set_fd(ssl_, conn_);
    for (;;) {
        const int r = SSL_accept(ssl_);
        if (r == 1)
            break;
        const int e = SSL_get_error(ssl_, r);
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || stop_) {
            if (!expectFailure)
                Fail("TLS handshake failed on the server side");
            CloseConnection(false);
            return expectFailure;  // the script may go on with the next connection
        }
        // OpenSSL says which direction it waits for; polling for the other could return at once,
        // over and over.
        pollfd p{conn_, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        ::poll(&p, 1, SliceMs);
    }
    if (expectFailure) {
        // TLS 1.3 lets the client finish before the server sees its verdict:
        // the refusal arrives as the client's alert or close.
        char c;
        std::size_t got = 0;
        for (;;) {
            if (SSL_read_ex(ssl_, &c, 1, &got) == 1) {
                Fail("the client accepted the handshake and sent data");
                return false;
            }
            const int e = SSL_get_error(ssl_, 0);
            if (e != SSL_ERROR_WANT_READ || stop_)
                break;
            pollfd p{conn_, POLLIN, 0};
            ::poll(&p, 1, SliceMs);
        }
        CloseConnection(false);
        return true;
    }
    return true;
}

// Gives both kinds of connection the result of send: the number of bytes taken, or -1 with errno
// set, where EAGAIN means try again. MSG_DONTWAIT keeps this one call from blocking on a plain
// socket.
long ScriptedPop3Server::SendSome(const char* data, std::size_t size)
{
    if (!ssl_)
        return ::send(conn_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    std::size_t put = 0;
    if (SSL_write_ex(ssl_, data, size, &put) == 1)
        return static_cast<long>(put);
    const int e = SSL_get_error(ssl_, 0);
    errno = (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) ? EAGAIN : EPIPE;
    return -1;
}

// Sends everything or says why not: Stopped when a stop request came first, PeerGone when the
// connection failed. A client that does not read only makes the loop go round, so stop_ is looked
// at again after each slice.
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
        const long n = SendSome(bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return SendResult::PeerGone;
        sent += static_cast<std::size_t>(n);
    }
    return SendResult::Sent;
}

// One read may bring several lines: of "A\r\nB\r\n" the first call gives "A\r\n" and the next
// "B\r\n" without touching the socket. On failure an incomplete line stays in pending_.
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

// Does nothing when already closed, so it can be called from any state. OpenSSL does not own the
// descriptor given to SSL_set_fd, hence the separate close.
void ScriptedPop3Server::CloseConnection(bool abortive)
{
    if (conn_ < 0)
        return;
    SSL_free(ssl_);
    SSL_CTX_free(tlsCtx_);
    ssl_ = nullptr;
    tlsCtx_ = nullptr;
    if (abortive) {
        // Lingering for zero seconds makes close drop unsent data and send a reset, so the client
        // sees an error rather than an orderly end.
        linger l{1, 0};
        ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(conn_);
    conn_ = -1;
}

}  // namespace testsupport
