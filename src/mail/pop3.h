#pragma once
// Module mail: the POP3 client and the reading of message headers. Start
// here for commands; connection.h (bytes and lines, TLS in tls.h), reply.h
// (replies and their blocks, over any line_source.h), message.h (header
// block, addresses, dates; its encoded words are decoded by src/header_text,
// the one home of header decoding), antifreeze.h (the hook that keeps the
// window answering), exceptions.h.
// Uses header_text, platform and OpenSSL; knows nothing of windows, lists or
// settings.
//
// POP3 client: one command and one reply at a time, or a bounded queue of
// them ahead of their replies where the server pipelines; every reply becomes
// success or an exception. It never retries anything by itself.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/connection.h"
#include "mail/exceptions.h"
#include "mail/message.h"
#include "mail/reply.h"

// OpenMailbox with RequireTls met a session without TLS; nothing was sent.
class EIdTlsRequired : public EIdException {
public:
    EIdTlsRequired()
        : EIdException("TLS is required; the login is not sent in the clear.", FailureReason::TlsRequired)
    {
    }
};

// The reply side of the client: each reply, and the blocks that follow some
// of them, read from the connection's lines by the reply module.
class TIdMessageClient : public TIdTCPClient {
public:
    // Overwritten by every reply read, the greeting included.
    TIdRFCReply LastReply;
    // Reads one reply (skipping empty lines, multi-line on a 4th byte "-")
    // into LastReply.
    void ReadReply();
    // Lines up to the line holding a single dot are appended to
    // message.Headers (empty lines skipped, no dot-unstuffing), then
    // ApplyHeaders runs. One bad message never costs the session: a line
    // past MaxLineLength is read to its end and dropped (HeaderFault
    // LineTooLong), and whatever ApplyHeaders raises is kept in
    // HeaderFailure (HeaderFault Undecodable unless a line was dropped).
    // Still raised: the connection's failures, and a block past the reply
    // limits (EIdReplyTooLarge); ApplyHeaders then does not run.
    void ReadHeaderBlock(TIdMessage& message);
    // Bytes up to the line holding a single dot go to sink in chunks,
    // dot-unstuffed, line breaks as they came; no line limit, memory one
    // receive buffer.
    void ReadMessageBody(const std::function<void(std::string_view)>& sink);
};

// How OpenMailbox logs in: USER/PASS (or APOP), or SASL with an OAuth2
// access token (RFC 5034 AUTH): XOAUTH2, or OAUTHBEARER where CAPA's SASL
// line lists only that.
enum class TIdAuthMechanism { UserPass, OAuth2 };

class TIdPOP3 : public TIdMessageClient {
public:
    TIdPOP3();

    std::string Username;
    std::string Password;  // never logged, never part of a message text
    bool APOP = false;
    // With OAuth2, CAPA always goes before the login, AccessToken is sent
    // and USER, PASS and APOP never are, whatever APOP says.
    TIdAuthMechanism AuthMechanism = TIdAuthMechanism::UserPass;
    std::string AccessToken;  // never logged, never part of a message text
    // The mechanism the latest OAuth2 login used ("XOAUTH2", "OAUTHBEARER").
    std::string SaslMechanism;

    // Connects, reads the greeting and logs in (USER/PASS, APOP or AUTH). Every
    // failure after the connect writes QUIT while the connection is open,
    // closes it and re-raises; a TLS failure closes without a word.
    // timeout: -1 or 0 for the default. With Tls.Mode Implicit the handshake
    // comes before the greeting; with StartTls, STLS follows the greeting and
    // the login waits for the handshake. USER, PASS and APOP are never
    // written unencrypted when Tls.Mode is not Off.
    void OpenMailbox(int timeout = -1);
    // With Tls.Mode Off, OpenMailbox reads the greeting, then closes without
    // sending anything (not even QUIT) and raises EIdTlsRequired.
    bool RequireTls = false;
    // Where the latest OpenMailbox got to: the step that failed, if one did
    // (Connection, Tls or Login), else Login. A mail failure leaving
    // OpenMailbox carries it as its Stage, as the failures of the commands
    // below carry theirs.
    SessionStage LastOpenStep() const { return openStep_; }
    // STAT; the count before the first space of the reply text.
    int CountMessages();
    // TOP number 0, then the header block into message (not emptied first).
    // A message whose block was read to its end returns normally, with
    // message.HeaderFault telling whether it was taken as it came.
    bool FetchHeader(int number, TIdMessage& message);
    // RETR number; the whole message goes to sink in chunks, dot-unstuffed,
    // line breaks as they came: memory holds one receive buffer whatever the
    // message size or line length. Raises like every read; should sink
    // throw, the rest stays unread and the session is out of step.
    void RetrieveMessage(int number, const std::function<void(std::string_view)>& sink);
    // DELE number; a refusal raises EIdProtocolReplyError.
    bool DeleteMessage(int number);
    // Writes QUIT when open (reply never read), then always closes.
    void CloseMailbox();
    // The end of a sweep that deleted: writes QUIT, reads its reply within
    // the read timeout and always closes. Raises when the reply is not "+OK"
    // (EIdProtocolReplyError, a closed connection, a timeout): the server
    // then carried out none of the session's deletions. On a connection that
    // is not open nothing is written and the write's failure is raised.
    void Quit();
    // The session's Quit wrote its command (OpenMailbox clears it): any
    // failure of it but a "-ERR" leaves unknown whether the server carried
    // out the deletions.
    bool QuitWritten() const { return quitWritten_; }

    // Writes line, reads the reply and requires "+OK".
    void SendCommand(const std::string& line);
    // Sets NumericCode 1 for "+OK", 2 for "-ERR"; raises EIdException for any
    // other status and EIdProtocolReplyError for a code other than expected.
    int ClassifyReply(int expected = 1);

    // Faster sweeps (RFC 2449), all off unless the caller turns them on.
    // With AskCapabilities, OpenMailbox sends CAPA right before the login
    // (after STLS); a refused CAPA leaves Capabilities empty.
    bool AskCapabilities = false;
    std::vector<std::string> Capabilities;
    // The first word of a capability line equals name without regard to case.
    bool HasCapability(const std::string& name) const;
    // UIDL: the (number, id) pairs of the listing with 1 <= number <= last,
    // in the order sent; nothing when a line is not "number id", or when more
    // pairs than last are in range (a number given twice at least). The
    // listing is read to its end all the same, with no limit on its lines:
    // memory holds at most last pairs however many messages are listed. A
    // refusal raises EIdProtocolReplyError.
    std::optional<std::vector<std::pair<int, std::string>>> ListUniqueIds(int last);
    // The reading halves of CAPA and UIDL, for a reply already on its way.
    void ReadCapabilityReply();
    std::optional<std::vector<std::pair<int, std::string>>> ReadUniqueIdListing(int last);

    // Pipelining: queued commands are written ahead of their replies, never
    // more than kPipelineCommands of them or kPipelineBytes bytes unanswered,
    // so neither side can block on a full buffer; replies are read in order.
    static constexpr std::size_t kPipelineCommands = 128;
    static constexpr std::size_t kPipelineBytes = 2048;
    void QueueCommand(const std::string& line);
    // Writes what the window allows, then reads the reply to the oldest
    // command written and requires "+OK".
    void ReadQueuedReply();
    // ReadQueuedReply for a queued TOP, then its header block into message.
    void FetchQueuedHeader(TIdMessage& message);
    // Forgets queued and unanswered commands and batches (the session is
    // given up).
    void ClearQueue();
    std::size_t CommandsInFlight() const { return inFlight_.size(); }

    // Batches of TOP or DELE: the client decides whether their commands go
    // ahead of the replies. They do where the server listed PIPELINING in
    // CAPA; elsewhere each waits for the reply to the one before.
    bool CommandsGoAhead() const { return HasCapability("PIPELINING"); }
    // TOP number 0 for each of numbers, in order, for NextHeader. Nothing is
    // written yet: the first NextHeader writes the first window.
    void StartHeaders(const std::vector<int>& numbers);
    // NextHeader(number) may be asked now: commands go one at a time, or
    // TOP number 0 is the next one started ahead. A message left out of a
    // batch sent ahead cannot be fetched in its midst: its TOP would take
    // another command's reply.
    bool CanFetchHeader(int number) const;
    // The header of number into message, read as FetchHeader reads it: the
    // reply to its TOP sent ahead, or TOP number 0 written now. True when the
    // TOP went alone, a round trip of its own. Where CanFetchHeader(number)
    // does not hold, raises EIdException and writes nothing.
    bool NextHeader(int number, TIdMessage& message);
    // DELE for each of numbers, in order, for NextDelete. oneAtATime keeps
    // them from going ahead, for a caller that has something to do before
    // each DELE (a copy kept) and may leave some out.
    void StartDeletes(const std::vector<int>& numbers, bool oneAtATime = false);
    // DELE number: the reply to the one sent ahead, or DELE written now. A
    // refusal raises EIdProtocolReplyError and the batch goes on: replies
    // come in order, so it is still this number's. Sent ahead, a number out
    // of turn raises EIdException and reads nothing.
    void NextDelete(int number);
    // Bytes wait after the reply to a command sent alone: a reply to no
    // command, and every later reply would be taken for the wrong one. In a
    // batch sent ahead it tells nothing: later replies may be on their way.
    bool ExtraReplyWaits();

private:
    void Open(int timeout);
    void ReadCapabilities();
    void AuthenticateWithToken();
    std::optional<std::string> ReadContinuation();
    int ClassifyReplyOrNote(const std::string& status);
    void WriteAhead();
    void StartBatch(std::vector<std::string> lines, bool ahead);
    void TakeStarted(const std::string& line);

    SessionStage openStep_ = SessionStage::Login;
    bool quitWritten_ = false;
    std::deque<std::string> queued_;      // not written yet
    std::deque<std::size_t> inFlight_;    // written, reply not read: their sizes
    std::size_t bytesInFlight_ = 0;
    bool batchAhead_ = false;             // the latest batch goes ahead
    std::deque<std::string> started_;     // its commands whose reply was not read
};

// MD5 of data as 32 lowercase hexadecimal digits.
std::string Md5Hex(const std::string& data);
