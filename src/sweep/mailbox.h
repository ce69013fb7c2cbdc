#pragma once
// The mailbox seam: all a sweep asks of a mail server. The sweep
// (mailbox_sweep.h) speaks to this interface alone; POP3 (pop3_mailbox.h)
// is its first implementation, another protocol plugs in beside it.
//
// A sweep opens and logs in, counts, may list stable ids (for the header
// cache), fetches the headers in order, may fetch whole messages (kept
// copies), deletes the chosen ones, and finishes: committing its deletions
// or leaving without any. Failures are the mail layer's exceptions
// (mail/exceptions.h): a refusal is EIdProtocolReplyError, and a failure
// carries the stage it was met at where it knows it. What the anti-freeze
// hook throws (the run's abandon) passes through after the connection was
// dropped without a word.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/exceptions.h"
#include "settings/settings.h"

class TIdMessage;

// How to reach one mailbox and log in: the account's identity, its secret,
// and what sarakiyo.toml makes of them. Open takes it whole.
struct MailboxLogin {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;     // never logged, never part of a line; unused with a token
    bool oauth = false;       // log in with accessToken (OAuth2) instead of the password
    std::string accessToken;  // never logged, never part of a line
    TlsSetting tls = TlsSetting::Off;
    std::string caFile;       // also trusted (TLS only)
    std::optional<std::array<std::uint8_t, 32>> fingerprint;  // alone decides, when set (TLS only)
    bool requireTls = false;  // a session without TLS ends before the login
    bool pipelining = false;  // ask what the server offers, and send commands ahead where it may
    // The account's [[server]] table says imap: the rest is for that protocol.
    bool imap = false;
    std::string folder = "INBOX";       // the folder swept
    ImapAction imapAction = ImapAction::Trash;
    std::string actionFolder;           // Trash or Junk by name; empty: by SPECIAL-USE
};

class Mailbox {
public:
    virtual ~Mailbox() = default;

    // Connects and logs in. Every failure after the connect ends the session.
    virtual void Open(const MailboxLogin& login) = 0;
    // Where the latest Open got to: the step that failed (Connection, Tls or
    // Login), else Login.
    virtual SessionStage OpenStep() const = 0;
    // How many messages the mailbox holds; they are numbered from 1.
    virtual int Count() = 0;
    // The stable id of each message up to last, (number, id) in the order
    // given; nothing when the listing cannot be read as one.
    virtual std::optional<std::vector<std::pair<int, std::string>>> ListIds(int last) = 0;

    // The headers of numbers will be fetched, in that order.
    virtual void StartHeaders(const std::vector<int>& numbers) = 0;
    // NextHeader(number) may be asked now, also for a number left out of
    // StartHeaders's (its header then came from elsewhere and could not be used).
    virtual bool CanFetchHeader(int number) const = 0;
    // The header of number into message (not emptied first); a message
    // whose header could not be taken as it came tells so in HeaderFault.
    // True when the fetch took a round trip of its own.
    virtual bool NextHeader(int number, TIdMessage& message) = 0;
    // The sweep pauses briefly after every this many messages (a window of
    // fetches sent ahead), as after every fetch that went alone.
    virtual int HeadersPerPause() const = 0;
    // The whole message to sink in chunks, line breaks as they came. Should
    // sink throw, the session is out of step: it is then only dropped.
    virtual void Retrieve(int number, const std::function<void(std::string_view)>& sink) = 0;

    // numbers will be deleted, in that order; oneAtATime for a caller that
    // does something before each deletion and may leave some out.
    virtual void StartDeletes(const std::vector<int>& numbers, bool oneAtATime) = 0;
    // Marks number deleted; a refusal raises EIdProtocolReplyError, and the
    // deletions go on.
    virtual void NextDelete(int number) = 0;
    // The server sent more than the reply to the last command that went
    // alone: every later reply would be taken for the wrong one.
    virtual bool ExtraReplyWaits() = 0;

    // Ends the session without awaiting the server: it carries out nothing
    // of it. An earlier session left open is ended so before a new one.
    virtual void Close() = 0;
    // Ends the session carrying out its deletions and awaits the server's
    // word; raises when it is not given (a refusal: nothing was carried
    // out). Where the server sent a reply to no command, raises
    // ExtraReplyFailure() with nothing sent.
    virtual void Commit() = 0;
    // The latest Commit sent its command: any failure of it but a refusal
    // leaves unknown whether the server carried out the deletions.
    virtual bool CommitSent() const = 0;
    // The server confirmed every deletion of the latest Commit, though the
    // session may not have ended yet (IMAP's LOGOUT follows its MOVE); a
    // failure or stop after it changes nothing of them. POP3's QUIT both
    // carries them out and ends the session.
    virtual bool Committed() const = 0;
    // Closes the connection without a word: nothing of the session is carried out.
    virtual void Drop() = 0;
};

// The failure of a session whose server sent more than its reply.
std::exception_ptr ExtraReplyFailure();
