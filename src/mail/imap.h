#pragma once
// IMAP client: the subset a sweep needs (RFC 3501 with UIDPLUS, MOVE,
// SPECIAL-USE, SASL-IR), on the same connection as POP3, so its waits have
// the same read timeout, anti-freeze turns, cancellation and TLS checks.
// One command at a time, except the headers of a sweep, whose fetches go
// ahead of their replies (RFC 3501 5.5); every tagged reply becomes success
// or an exception, and the client never retries anything by itself.
//
// The messages of the selected folder are named by UID; nothing here ever
// sets \Seen (headers are read with BODY.PEEK) or sends a bare EXPUNGE,
// which would also remove what another client marked \Deleted.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/connection.h"
#include "mail/exceptions.h"
#include "mail/imap_reader.h"
#include "mail/message.h"
#include "mail/pop3.h"  // TIdAuthMechanism, EIdTlsRequired

struct TImapFolder {
    std::string Name;                     // as the server wrote it (modified UTF-7)
    std::vector<std::string> Attributes;  // "\HasNoChildren", "\Trash", ...
};

// What SELECT told of the folder.
struct TImapSelection {
    std::uint32_t Exists = 0;
    std::uint32_t UidValidity = 0;  // 0: the server gave none
    std::uint32_t UidNext = 0;      // 0: the server gave none
};

// How an IDLE ended.
enum class TImapIdleEnd {
    NewMail,  // EXISTS rose past the count known before
    TimeUp,   // maxMs passed, or the server ended IDLE itself
};

struct TImapMessageId {
    std::uint32_t Number = 0;  // sequence number in the folder
    std::uint32_t Uid = 0;
};

struct TImapHeader {
    std::uint32_t Number = 0;
    std::uint32_t Uid = 0;
    // The header was past the literal limit: read and dropped, the message
    // holds no line of it (HeaderFault LineTooLong).
    bool Cut = false;
};

class TImapClient : public TIdTCPClient {
public:
    TImapClient();

    std::string Username;
    std::string Password;  // never logged, never part of a message text
    // UserPass: LOGIN, or AUTHENTICATE PLAIN where the server disables LOGIN
    // or PreferSaslPlain asks for it. OAuth2: AUTHENTICATE XOAUTH2, or
    // OAUTHBEARER where only that is offered.
    TIdAuthMechanism AuthMechanism = TIdAuthMechanism::UserPass;
    bool PreferSaslPlain = false;
    std::string AccessToken;  // never logged, never part of a message text
    std::string SaslMechanism;  // the mechanism of the latest AUTHENTICATE
    // With Tls.Mode Off, OpenMailbox reads the greeting, then closes without
    // sending anything and raises EIdTlsRequired.
    bool RequireTls = false;
    // MoveMessages takes the COPY, STORE and EXPUNGE path even where MOVE is
    // offered (servers whose MOVE misbehaves; tests of that path).
    bool AvoidMove = false;
    // UIDs per UID FETCH of headers, and per UID MOVE, COPY, STORE or EXPUNGE.
    std::size_t Batch = 500;
    // Untagged responses one command may take (a listing of a huge folder
    // included); past it EImapError(TooMany). What each keeps is bounded by
    // Limits.
    std::size_t MaxUntagged = 4000000;
    imap::Limits Limits;

    // Connects, reads the greeting (OK or PREAUTH) and logs in. TLS as for
    // POP3: Implicit before the greeting (port 993), StartTls after it; the
    // login is never written unencrypted when Tls.Mode is not Off, and a
    // PREAUTH greeting where STARTTLS was asked for is refused. The
    // capabilities are read from the greeting or asked for, and read again
    // after STARTTLS and after the login. Every failure after the connect
    // writes LOGOUT while the connection is open, closes it and re-raises,
    // with LastOpenStep as its Stage.
    void OpenMailbox(int timeout = -1);
    SessionStage LastOpenStep() const { return openStep_; }

    std::vector<std::string> Capabilities;  // upper-cased
    bool HasCapability(std::string_view name) const;

    // LIST "" "*" (with RETURN (SPECIAL-USE) where LIST-EXTENDED and
    // SPECIAL-USE are offered); at most kMaxFolders kept, of each the first
    // kMaxAttributes attributes of at most kMaxAttribute bytes, and no more
    // than kMaxListBytes of names and attributes in all (a name past
    // kMaxFolderName, or one past that sum, is passed over).
    static constexpr std::size_t kMaxFolders = 10000;
    static constexpr std::size_t kMaxFolderName = 4096;
    static constexpr std::size_t kMaxAttributes = 16;
    static constexpr std::size_t kMaxAttribute = 64;
    static constexpr std::size_t kMaxListBytes = std::size_t{4} << 20;
    std::vector<TImapFolder> ListFolders();
    // The first folder carrying attribute ("\Trash", "\Junk"), compared
    // without regard to case.
    static std::optional<std::string> SpecialFolder(const std::vector<TImapFolder>& folders,
                                                    std::string_view attribute);
    // SELECT, or EXAMINE when readOnly.
    TImapSelection SelectFolder(const std::string& name, bool readOnly = false);
    // UID FETCH 1:* (UID): the messages of the selected folder by number, in
    // ascending order; none asked for when it is empty. At most as many as
    // the folder holds are kept, each number once.
    // Only numbers up to last are kept: the rest is read and dropped.
    std::vector<TImapMessageId> ListMessages(std::uint32_t last = UINT32_MAX);
    // UID FETCH set (UID BODY.PEEK[HEADER]) in batches of Batch UIDs, in
    // ascending order. Each header arrives in message (cleared first, read
    // as the POP3 client reads a header block) and goes to each as the
    // server sends it; a UID the server does not answer for (expunged
    // meanwhile, or answered with NIL as Dovecot does then) gets no call,
    // and unasked data is passed over.
    void FetchHeaders(const std::vector<std::uint32_t>& uids, TIdMessage& message,
                      const std::function<void(const TImapHeader&, TIdMessage&)>& each);

    // Headers sent ahead, for a reader that takes them in an order known
    // beforehand: UID FETCH (UID BODY.PEEK[HEADER]) for StreamUids UIDs of
    // that order at a time, at most StreamCommands such commands and
    // StreamBytes bytes of them written and unanswered, so that neither side
    // ever blocks on a full buffer; a new one is written as each tagged reply
    // is read. Responses are read only as headers are asked for.
    std::size_t StreamUids = 100;
    std::size_t StreamCommands = 8;
    std::size_t StreamBytes = 4096;
    // A header that arrives before its turn is kept only when its command
    // was written and is not done, and all such kept stay within this many
    // bytes; otherwise it is dropped, and its UID counts as unanswered.
    std::size_t StreamKeptBytes = std::size_t{2} << 20;
    // The stream of uids (0 and repeats left out), in that order. Nothing is
    // written yet; any earlier stream is forgotten.
    void StartHeaderStream(const std::vector<std::uint32_t>& uids);
    // StreamHeader(uid) may be asked now: uid is the stream's next or a later one.
    bool StreamHas(std::uint32_t uid) const;
    // Commands of the stream written whose tagged reply is not read yet.
    std::size_t StreamInFlight() const { return streamFlight_.size(); }
    // The header of uid into message (cleared first), as FetchHeaders gives
    // it; the UIDs of the stream before it are passed over. Reads responses
    // until it arrives or its command's tagged reply is read: false when the
    // server did not answer for it (expunged meanwhile, or dropped past
    // StreamKeptBytes). After the stream's last UID, reads the tagged replies
    // still due. Failures as Command's, at the header stage; after any, the
    // stream is forgotten and only closing the session follows. Where
    // StreamHas(uid) does not hold, raises EIdException and reads nothing.
    bool StreamHeader(std::uint32_t uid, TIdMessage& message, TImapHeader& header);
    // Forgets the stream; replies due are left unread.
    void ClearStream();

    // UID MOVE where offered (and not AvoidMove), else UID COPY, UID STORE
    // +FLAGS.SILENT (\Deleted) and UID EXPUNGE of exactly those UIDs, which
    // needs UIDPLUS: without it EImapError(NotOffered) is raised before
    // anything is sent. A refusal raises EIdProtocolReplyError and what
    // follows it in that batch is not sent.
    void MoveMessages(const std::vector<std::uint32_t>& uids, const std::string& folder);
    // UID STORE +FLAGS.SILENT (\Deleted) and UID EXPUNGE; needs UIDPLUS as above.
    void DeleteMessages(const std::vector<std::uint32_t>& uids);
    // IDLE (RFC 2177) on the selected folder: IDLE, the server's "+", then
    // its news until an EXISTS rises past the count known so far, or until
    // maxMs have passed; DONE and the tagged OK end it either way (no DONE
    // where the server ended IDLE with its own tagged OK). Between
    // responses the wait is bounded by maxMs, each response's own bytes by
    // ReadTimeout as always. News is only noted, never kept: a flood costs
    // time, not memory, and MaxUntagged ends it. Without IDLE among the
    // capabilities EImapError(NotOffered) is raised before anything is sent.
    TImapIdleEnd Idle(int maxMs);
    // The folder's size as the server last told it (SELECT, EXISTS, EXPUNGE).
    std::uint32_t Exists() const { return selection_.Exists; }
    // LOGOUT, its BYE and tagged OK read within the read timeout; always closes.
    void Logout();
    // LOGOUT written when open (reply never read), then always closes.
    void CloseMailbox();

    // Writes one command (a tag put in front) and reads up to its tagged
    // reply, which must be OK; untagged responses on the way go to untagged
    // after the client has noted what it follows (capabilities, EXISTS).
    // NO raises EIdProtocolReplyError with code 2, BAD with 3; a tagged
    // reply with another tag raises EImapError(OutOfOrder). An EImapError or
    // EIdReplyTooLarge closes the connection first: the stream is out of step.
    imap::Response Command(const std::string& command,
                           const std::function<void(const imap::Response&)>& untagged = nullptr);
    // The tagged reply of the latest command that got one.
    const imap::Response& LastReply() const { return lastReply_; }

private:
    // A command's text in pieces: each piece but the last ends with a literal
    // announcement, and the next goes only after the server's "+".
    struct Line {
        std::vector<std::string> pieces{std::string()};
        Line& operator<<(std::string_view text);
        Line& String(std::string_view text);  // quoted, or a literal where quoting cannot hold it
    };
    void Open(int timeout);
    void Login();
    void Authenticate(const std::string& mechanism, const std::string& response, bool bearer);
    // work(), the connection closed first where it leaves the stream out of step.
    template <typename Work>
    auto DroppedWhenOutOfStep(Work&& work);
    void TakeTaggedReply(const imap::Response& r);
    imap::Response Run(const Line& line, const std::function<void(const imap::Response&)>& untagged = nullptr);
    std::string Send(const Line& line);
    imap::Response Await(const std::string& tag, const std::function<void(const imap::Response&)>& untagged,
                         bool continuation = false);
    imap::Response AwaitInStep(const std::string& tag, const std::function<void(const imap::Response&)>& untagged,
                               bool continuation);
    void Note(const imap::Response& response);
    void NoteCapabilities(const std::vector<std::string>& words, std::size_t from);
    void RequireUidPlus(const char* action) const;
    template <typename Each>
    void InBatches(const std::vector<std::uint32_t>& uids, Each&& each);
    std::size_t MaxHeaderLine() const;
    template <typename Work>
    auto InStream(Work&& work);
    void WriteStreamAhead();
    bool ReadStream(std::size_t wanted, TIdMessage& message, TImapHeader& header);
    void TakeStreamReply(const imap::Response& r);
    std::optional<imap::Response> NextStreamResponse();
    void FinishStream();

    // A command of the stream: the UIDs at [end of the one before, end).
    struct StreamCommand {
        std::string tag;
        std::size_t end = 0;
        std::size_t bytes = 0;
        std::size_t untagged = 0;
    };
    struct KeptHeader {
        std::uint32_t number = 0;
        bool cut = false;
        std::string text;
    };
    std::vector<std::uint32_t> streamUids_;
    std::unordered_map<std::uint32_t, std::size_t> streamIndex_;  // UID -> its place in streamUids_
    std::size_t streamNext_ = 0;     // the first place not passed over
    std::size_t streamWritten_ = 0;  // places before it have their command written
    std::size_t streamRead_ = 0;     // places before it have their command's tagged reply read
    std::deque<StreamCommand> streamFlight_;
    std::size_t streamBytes_ = 0;
    std::map<std::uint32_t, KeptHeader> streamKept_;  // by UID
    std::size_t streamKeptBytes_ = 0;

    SessionStage openStep_ = SessionStage::Login;
    unsigned tags_ = 0;
    bool loggingOut_ = false;
    TImapSelection selection_;
    imap::Response lastReply_;
};
