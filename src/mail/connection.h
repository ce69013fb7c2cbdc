#pragma once
// The TCP connection under the POP3 client: bytes and lines only. Connect on
// a short-lived thread, TLS, buffered line reading, whole-line writing,
// open-check and close. Every wait runs in short slices and calls
// TIdAntiFreeze::DoProcess between them. Replies are read on top of its lines
// (mail/reply.h).
#include <cstddef>
#include <memory>
#include <string>

#include "mail/line_source.h"

enum TIdMaxLineAction { maException, maSplit };

// TLS of a connection: none, from the first byte (POP3S), or after the
// protocol's own upgrade command (STLS).
enum class TIdTlsMode { Off, Implicit, StartTls };
struct TIdTlsOptions {
    TIdTlsMode Mode = TIdTlsMode::Off;
    std::string CaFile;       // also trusted: a PEM CA or the server's own certificate
    std::string Fingerprint;  // 32 bytes: SHA-256 of the certificate; when set it alone decides
};

class TlsChannel;

class TIdTCPClient : public TIdLineSource {
public:
    TIdTCPClient();
    virtual ~TIdTCPClient();  // closes the socket; never sends anything
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;

    std::string Host;
    int Port = 0;
    TIdMaxLineAction MaxLineAction = maException;
    int MaxLineLength = 16384;  // bytes before the LF (a CR before it counts)
    int ReadTimeout = 0;        // ms; 0 or negative waits without limit
    TIdTlsOptions Tls;          // read by StartTls; the POP3 layer decides when

    // Resolves Host and opens TCP. timeout -1 or 0: 120000 ms, positive: that
    // many ms. Raises EIdAlreadyConnected when open, EIdConnectTimeout,
    // EIdSocketError or EIdConnectException; the connection is then closed.
    void Connect(int timeout = -1);
    // Open-check: the socket exists and no read has seen the peer close.
    // When a read has, closes the socket and answers false.
    bool Connected();
    // Closes the socket at once without sending anything; safe to call from
    // inside the anti-freeze hook and on a closed connection.
    void Disconnect();
    // Negotiates TLS on the open connection and checks the server's
    // certificate against Host. Waits in slices with the anti-freeze hook,
    // each read wait bounded by ReadTimeout and the whole by the connect
    // limit (timeout as for Connect). Every failure closes the connection
    // without sending anything more and raises (EIdTlsError, EIdReadTimeout,
    // EIdConnectTimeout); nothing is ever sent in the clear after a failure.
    void StartTls(int timeout = -1);
    // StartTls after the server's yes to command (STLS, STARTTLS). A server
    // speaks again only after the client's handshake: bytes already here were
    // injected before it and would be trusted after, so they close the
    // connection with EIdTlsError Injection instead.
    void StartTlsAfterReply(const std::string& command, int timeout = -1);
    bool TlsActive() const { return tls_ != nullptr; }
    // True when received bytes wait unread, in the buffer or on the socket.
    bool UnreadBytes();

    // Takes over a socket that is already connected (tests and fuzz targets
    // read from one end of a socket pair); any open connection is closed first.
    void AttachSocket(int fd);

    // Next line without its LF and a CR right before the LF. A line past
    // MaxLineLength raises EIdReadLnMaxLineLengthExceeded and stays unread
    // (maException) or comes in pieces of MaxLineLength bytes (maSplit).
    std::string ReadLn() override;
    // Buffered bytes first; waits with the hook like ReadLn when there are none.
    std::string_view PeekBytes() override;
    void SkipBytes(std::size_t count) override;
    // Writes text + CR LF in one piece.
    void WriteLn(const std::string& text);

private:
    struct ConnectAttempt;
    // limitMs: an absolute deadline besides ReadTimeout (EIdConnectTimeout), or 0.
    void WaitSocket(bool forRead, long long limitMs = 0);
    void ReceiveMore();
    void ReceiveTls();
    [[noreturn]] void ReceiveFailed(int err);
    void Append(const char* data, std::size_t size);
    void WriteTls(const std::string& data);
    void RequireSocket() const;
    void RunHook(bool idle);
    // A slice has passed since the hook last ran: while data streams in, the
    // window is owed a turn.
    bool TurnOwed() const;
    std::string TakeLine(std::size_t length, std::size_t consumed);

    int fd_ = -1;
    bool peerClosed_ = false;   // a read saw the peer close or reset
    std::string buffer_;        // received bytes; unread ones start at start_
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;   // unread bytes known to hold no LF
    std::shared_ptr<ConnectAttempt> attempt_;  // the connect in progress
    long long lastHookMs_ = 0;
    std::unique_ptr<TlsChannel> tls_;  // set once StartTls succeeded or is under way
};
