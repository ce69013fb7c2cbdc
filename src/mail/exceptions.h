#pragma once
// The mail client's exception family. Every failure of a mail operation
// arrives as one of these (or as EConvertError for a number that does not
// convert). Messages are fixed English texts, with the system's or a library's
// reason where one is given, converted from the locale's encoding to
// Shift_JIS; a password never appears in one. What a failure means is its
// Reason, set where it is raised: callers never read the message to tell.
#include <optional>
#include <string>

#include "platform/exception.h"

// Where a POP3 session stood: the steps of its opening, then the commands of
// a sweep.
enum class SessionStage { Connection, Tls, Login, Count, Header, Copy, Delete, Closing };

enum class FailureReason {
    Unclassified,     // none of those below: only the message tells
    ErrReply,         // "-ERR", or a status other than the one expected
    NotPop3Reply,     // a status that is neither "+OK" nor "-ERR"
    PeerClosed,
    SocketError,
    NameNotResolved,
    ConnectTimeout,
    ReadTimeout,
    NotConnected,
    LineTooLong,
    ReplyTooLarge,
    BadAddress,
    NoApopTimestamp,  // APOP asked for, the greeting has no timestamp
    TlsRequired,
    Tls,              // EIdTlsError: its Failure and Check tell which way
    ExtraReply,       // bytes after the reply to the command in hand
    NoOAuthMechanism, // CAPA's SASL line offers neither XOAUTH2 nor OAUTHBEARER
    BadSaslInput,     // a user name or token that cannot go into a SASL response
    ImapMalformed,    // EImapError: bytes that are no IMAP response
    ImapOutOfOrder,   // EImapError: a tagged reply to another command
    ImapUnexpected,   // EImapError: a continuation or BYE where none may come
    ImapNotOffered,   // EImapError: the server lacks what the command needs (UIDPLUS, a mechanism)
    ImapTooMany,      // EImapError: more untagged responses than one command may take
    ImapNoFolder,     // the Trash or Junk folder (the message names it) is not on the server
};

class EIdException : public Exception {
public:
    explicit EIdException(std::string message, FailureReason reason = FailureReason::Unclassified)
        : Exception(std::move(message)), Reason(reason)
    {
    }
    FailureReason Reason;
    // Set by the POP3 command that failed; empty where no command did.
    std::optional<SessionStage> Stage;
};

// Failures the caller may treat as an ordinary end rather than an error.
class EIdSilentException : public EIdException {
public:
    using EIdException::EIdException;
};

// The peer closed the connection: "Connection Closed Gracefully."
class EIdConnClosedGracefully : public EIdSilentException {
public:
    EIdConnClosedGracefully() : EIdSilentException("Connection Closed Gracefully.", FailureReason::PeerClosed) {}
};

// A "-ERR" (or otherwise unexpected) status; the message is the reply text,
// every line followed by CR LF.
class EIdProtocolReplyError : public EIdException {
public:
    EIdProtocolReplyError(int code, std::string message)
        : EIdException(std::move(message), FailureReason::ErrReply), ReplyErrorCode(code)
    {
    }
    int ReplyErrorCode;
};

// "Socket Error # %d\r\n%s" with errno and its strerror text (Shift_JIS).
class EIdSocketError : public EIdException {
public:
    EIdSocketError(int error, std::string message)
        : EIdException(std::move(message), FailureReason::SocketError), LastError(error)
    {
    }
    int LastError;
};

// Name resolution failed on the connect thread ("Socket Error # %d\r\n%s"
// with the resolver's code and its gai_strerror text, Shift_JIS).
class EIdConnectException : public EIdException {
public:
    explicit EIdConnectException(std::string message)
        : EIdException(std::move(message), FailureReason::NameNotResolved)
    {
    }
};

class EIdConnectTimeout : public EIdException {
public:
    EIdConnectTimeout() : EIdException("Connect timed out.", FailureReason::ConnectTimeout) {}
};

class EIdAlreadyConnected : public EIdException {
public:
    EIdAlreadyConnected() : EIdException("Already connected.") {}
};

class EIdTCPConnectionError : public EIdException {
public:
    using EIdException::EIdException;
};

class EIdNotConnected : public EIdTCPConnectionError {
public:
    EIdNotConnected() : EIdTCPConnectionError("Not Connected", FailureReason::NotConnected) {}
};

class EIdReadLnMaxLineLengthExceeded : public EIdException {
public:
    EIdReadLnMaxLineLengthExceeded() : EIdException("Max line length exceeded.", FailureReason::LineTooLong) {}
};

// A positive ReadTimeout passed without data: "Read Timeout".
class EIdReadTimeout : public EIdException {
public:
    EIdReadTimeout() : EIdException("Read Timeout", FailureReason::ReadTimeout) {}
};

// A reply or header block that keeps growing past the client's limits.
class EIdReplyTooLarge : public EIdException {
public:
    explicit EIdReplyTooLarge(std::string message) : EIdException(std::move(message), FailureReason::ReplyTooLarge) {}
};

// "@ Outside address"
class EIdEmailParseError : public EIdException {
public:
    EIdEmailParseError() : EIdException("@ Outside address", FailureReason::BadAddress) {}
};

// TLS could not be set up, negotiated or trusted; the connection is closed.
// Subject and Fingerprint describe the server's certificate when one arrived.
class EIdTlsError : public EIdException {
public:
    enum Kind {
        Setup,       // the extra CA file could not be loaded
        Handshake,   // negotiation failed (protocol, version, alert)
        Closed,      // the server closed the connection during the handshake
        Certificate, // verification failed: see Check
        Injection,   // bytes arrived after the +OK to STLS, before the handshake
    };
    enum CertCheck { NoCheck, HostName, Validity, Issuer, Pin, OtherCheck };
    EIdTlsError(Kind kind, std::string message) : EIdException(std::move(message), FailureReason::Tls), Failure(kind) {}
    Kind Failure;
    CertCheck Check = NoCheck;
    std::string Subject;      // UTF-8, control bytes replaced, bounded in length
    std::string Fingerprint;  // "sha256:AA:BB:..." of the certificate's DER bytes
};
