#include "mail/pop3.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string_view>

#include "platform/ascii.h"
#include "mail/at_stage.h"
#include "mail/exceptions.h"
#include "mail/sasl.h"
#include "platform/text.h"

namespace {

// The APOP timestamp: from the first "<" of the greeting text through the
// first ">" after it; empty when there is none.
std::string ApopTimestamp(const std::string& greeting)
{
    const int lt = FindSubstring("<", greeting);
    if (lt == 0)
        return {};
    const std::string rest = greeting.substr(static_cast<std::size_t>(lt - 1));
    const int gt = FindSubstring(">", rest);
    if (gt == 0)
        return {};
    return rest.substr(0, static_cast<std::size_t>(gt));
}

// The commands a sweep sends by the thousand, written one way for sending,
// batching and telling a batch's turn.
std::string TopLine(int number)
{
    return "TOP " + std::to_string(number) + " 0";
}

std::string DeleLine(int number)
{
    return "DELE " + std::to_string(number);
}

}  // namespace

std::string Md5Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw EIdException("MD5 is not available.");
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

void TIdMessageClient::ReadReply()
{
    mail_reply::ReadReply(*this, LastReply);
}

void TIdMessageClient::ReadHeaderBlock(TIdMessage& message)
{
    if (mail_reply::ReadHeaderBlock(*this, [&message](std::string&& line) { message.Headers.Add(std::move(line)); }))
        message.HeaderFault = THeaderFault::LineTooLong;
    // The block is in and the session in step.
    message.ApplyHeadersNoting();
}

void TIdMessageClient::ReadMessageBody(const std::function<void(std::string_view)>& sink)
{
    mail_reply::ReadDotBody(*this, sink);
}

TIdPOP3::TIdPOP3()
{
    Port = 110;
}

int TIdPOP3::ClassifyReply(int expected)
{
    return mail_reply::ClassifyPop3(LastReply, expected);
}

void TIdPOP3::SendCommand(const std::string& line)
{
    WriteLn(line);
    ReadReply();
    ClassifyReply(1);
}

void TIdPOP3::OpenMailbox(int timeout)
{
    quitWritten_ = false;  // a new session has written no QUIT
    AtStage(openStep_, [&] { Open(timeout); });
}

void TIdPOP3::Open(int timeout)
{
    Capabilities.clear();
    ClearQueue();
    openStep_ = SessionStage::Connection;
    Connect(timeout);
    try {
        if (Tls.Mode == TIdTlsMode::Implicit) {
            openStep_ = SessionStage::Tls;
            StartTls(timeout);
        }
        openStep_ = SessionStage::Connection;  // the greeting
        ReadReply();
        ClassifyReply(1);
        // APOP's timestamp is the one of the greeting, also after STLS.
        const std::string greeting = LastReply.Text.empty() ? std::string() : LastReply.Text.front();
        if (RequireTls && Tls.Mode == TIdTlsMode::Off) {
            openStep_ = SessionStage::Login;
            Disconnect();  // closed first, so the failure path sends no QUIT either
            throw EIdTlsRequired();
        }
        if (Tls.Mode == TIdTlsMode::StartTls) {
            openStep_ = SessionStage::Tls;
            SendCommand("STLS");
            StartTlsAfterReply("STLS", timeout);
        }
        openStep_ = SessionStage::Login;
        const bool token = AuthMechanism == TIdAuthMechanism::OAuth2;
        if (AskCapabilities || token)
            ReadCapabilities();
        if (Tls.Mode != TIdTlsMode::Off && !TlsActive())
            throw EIdTlsError(EIdTlsError::Handshake, "TLS is not active; the login is not sent.");
        if (token) {
            AuthenticateWithToken();
        } else if (APOP) {
            const std::string timestamp = ApopTimestamp(greeting);
            if (timestamp.empty())
                throw EIdException("Server do not support APOP (no timestamp)", FailureReason::NoApopTimestamp);
            SendCommand("APOP " + Username + " " + Md5Hex(timestamp + Password));
        } else {
            SendCommand("USER " + Username);
            SendCommand("PASS " + Password);
        }
    } catch (...) {
        CloseMailbox();  // a failing QUIT replaces the original failure, at the same stage
        throw;
    }
}

namespace {

// The words of CAPA's "SASL" line after its first, upper-cased.
std::vector<std::string> SaslMechanisms(const std::vector<std::string>& capabilities)
{
    std::vector<std::string> out;
    for (const std::string& line : capabilities) {
        std::vector<std::string> words;
        std::size_t at = 0;
        while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
            const std::size_t end = line.find(' ', at);
            words.push_back(ascii::UpperCase(line.substr(at, end - at)));
            at = end;
        }
        if (!words.empty() && words.front() == "SASL")
            out.insert(out.end(), words.begin() + 1, words.end());
    }
    return out;
}

bool Offers(const std::vector<std::string>& mechanisms, const char* name)
{
    return std::find(mechanisms.begin(), mechanisms.end(), name) != mechanisms.end();
}

}  // namespace

// RFC 5034: the response goes after an empty "+ " challenge rather than on
// the AUTH line, which a token would take past 255 bytes. A refusing server
// sends its error as a challenge (RFC 7628 3.2.2) and waits for the client
// to end the exchange before its "-ERR".
void TIdPOP3::AuthenticateWithToken()
{
    const std::vector<std::string> offered = SaslMechanisms(Capabilities);
    const bool bearerOnly = !Offers(offered, "XOAUTH2") && Offers(offered, "OAUTHBEARER");
    if (!Offers(offered, "XOAUTH2") && !bearerOnly)
        throw EIdException("The server offers neither XOAUTH2 nor OAUTHBEARER.", FailureReason::NoOAuthMechanism);
    SaslMechanism = bearerOnly ? "OAUTHBEARER" : "XOAUTH2";
    const std::optional<std::string> response = bearerOnly
                                                     ? oauth::OauthBearerResponse(Username, Host, Port, AccessToken)
                                                     : oauth::Xoauth2Response(Username, AccessToken);
    if (!response)
        throw EIdException("The user name or the token cannot be sent with SASL.", FailureReason::BadSaslInput);
    WriteLn("AUTH " + SaslMechanism);
    if (!ReadContinuation()) {
        ClassifyReply(1);  // "-ERR" raises here
        throw EIdException("The server answered AUTH without asking for the response.", FailureReason::NotPop3Reply);
    }
    WriteLn(*response);
    if (const std::optional<std::string> challenge = ReadContinuation()) {
        WriteLn(bearerOnly ? "AQ==" : "");  // RFC 7628's %x01; XOAUTH2 takes an empty line
        ReadReply();
        const std::optional<oauth::SaslChallenge> said = oauth::ReadSaslChallenge(*challenge);
        if (ClassifyReplyOrNote(said ? said->status : std::string()) == 1)
            return;
    }
    ClassifyReply(1);
}

// A "+ " line becomes its text; any other reply goes to LastReply as
// ReadReply would put it.
std::optional<std::string> TIdPOP3::ReadContinuation()
{
    std::string line;
    do
        line = ReadLn();
    while (line.empty());
    if (line == "+" || line.compare(0, 2, "+ ") == 0)
        return line.size() > 2 ? line.substr(2) : std::string();
    LastReply.Clear();
    LastReply.SetTextCode(Trim(std::string_view(line).substr(0, 4)));
    LastReply.Text.push_back(line.size() > 4 ? line.substr(4) : std::string());
    return std::nullopt;
}

// ClassifyReply(1), with the status of the server's challenge after the
// reply text of a refusal.
int TIdPOP3::ClassifyReplyOrNote(const std::string& status)
{
    try {
        return ClassifyReply(1);
    } catch (const EIdProtocolReplyError& e) {
        if (status.empty())
            throw;
        throw EIdProtocolReplyError(e.ReplyErrorCode, e.Message + "(" + status + ")\r\n");
    }
}

int TIdPOP3::CountMessages()
{
    return AtStage(SessionStage::Count, [&] {
        SendCommand("STAT");
        const std::string s = LastReply.Text.empty() ? std::string() : LastReply.Text.front();
        if (s.empty())
            return 0;
        const int space = FindSubstring(" ", s);
        return StrToInt(s.substr(0, space > 0 ? static_cast<std::size_t>(space - 1) : 0));
    });
}

bool TIdPOP3::FetchHeader(int number, TIdMessage& message)
{
    AtStage(SessionStage::Header, [&] {
        SendCommand(TopLine(number));
        ReadHeaderBlock(message);
    });
    return true;
}

void TIdPOP3::RetrieveMessage(int number, const std::function<void(std::string_view)>& sink)
{
    AtStage(SessionStage::Copy, [&] {
        SendCommand("RETR " + std::to_string(number));
        ReadMessageBody(sink);
    });
}

bool TIdPOP3::DeleteMessage(int number)
{
    AtStage(SessionStage::Delete, [&] { SendCommand(DeleLine(number)); });
    return LastReply.NumericCode() == 1;
}

void TIdPOP3::Quit()
{
    quitWritten_ = false;
    Closing(*this, [&] {
        WriteLn("QUIT");
        quitWritten_ = true;
        ReadReply();
        ClassifyReply(1);
    });
}

void TIdPOP3::CloseMailbox()
{
    Closing(*this, [&] {
        if (Connected())
            WriteLn("QUIT");
    });
}

bool TIdPOP3::HasCapability(const std::string& name) const
{
    for (const std::string& line : Capabilities) {
        const std::size_t end = line.find(' ');
        if (ascii::EqualsNoCase(line.substr(0, end), name))
            return true;
    }
    return false;
}

void TIdPOP3::ReadCapabilities()
{
    WriteLn("CAPA");
    ReadCapabilityReply();
}

void TIdPOP3::ReadCapabilityReply()
{
    Capabilities.clear();
    ReadReply();
    if (ascii::EqualsNoCase(LastReply.TextCode(), "-ERR"))
        return;  // a server without CAPA gets today's sequence
    ClassifyReply(1);
    Capabilities = mail_reply::ReadDotBlock(*this);
}

std::optional<std::vector<std::pair<int, std::string>>> TIdPOP3::ListUniqueIds(int last)
{
    SendCommand("UIDL");
    return ReadUniqueIdListing(last);
}

// A mailbox may list far more messages than a reply may hold lines, so the
// listing is taken line by line and only the pairs in range are kept.
std::optional<std::vector<std::pair<int, std::string>>> TIdPOP3::ReadUniqueIdListing(int last)
{
    std::vector<std::pair<int, std::string>> ids;
    bool good = true;
    mail_reply::ReadDotLines(*this, [&](std::string&& line) {
        if (!good)
            return;  // read on to the dot line, keeping nothing
        // "number id": digits, one space, 1 to 70 printable characters.
        const std::size_t space = line.find(' ');
        const std::string_view number = std::string_view(line).substr(0, space);
        const std::string_view id = space == std::string::npos ? std::string_view() : std::string_view(line).substr(space + 1);
        good = !number.empty() && number.size() <= 9 && !id.empty() && id.size() <= 70;
        for (char c : number)
            good = good && c >= '0' && c <= '9';
        for (char c : id)
            good = good && c > 0x20 && c < 0x7F;
        if (!good)
            return;
        const int n = std::stoi(std::string(number));
        if (n < 1 || n > last)
            return;
        // Each number once: more pairs than numbers cannot be a listing.
        good = ids.size() < static_cast<std::size_t>(last);
        if (good)
            ids.emplace_back(n, std::string(id));
    });
    if (!good)
        return std::nullopt;
    return ids;
}

void TIdPOP3::QueueCommand(const std::string& line)
{
    queued_.push_back(line);
}

void TIdPOP3::ClearQueue()
{
    queued_.clear();
    inFlight_.clear();
    bytesInFlight_ = 0;
    batchAhead_ = false;
    started_.clear();
}

// Refills only when half the window is answered, so commands leave in a few
// large writes rather than one per reply.
void TIdPOP3::WriteAhead()
{
    if (!inFlight_.empty() && inFlight_.size() > kPipelineCommands / 2)
        return;
    std::string batch;
    while (!queued_.empty() && inFlight_.size() < kPipelineCommands) {
        const std::size_t size = queued_.front().size() + 2;
        if (!inFlight_.empty() && bytesInFlight_ + size > kPipelineBytes)
            break;
        if (!batch.empty())
            batch += "\r\n";
        batch += queued_.front();
        queued_.pop_front();
        inFlight_.push_back(size);
        bytesInFlight_ += size;
    }
    if (!batch.empty())
        WriteLn(batch);  // the lines joined by CR LF, the last one ended by WriteLn
}

void TIdPOP3::ReadQueuedReply()
{
    WriteAhead();
    if (inFlight_.empty())
        throw EIdException("No command waits for a reply.");
    // Counted as answered before reading: a failure leaves the stream where
    // only a new session can go on.
    bytesInFlight_ -= inFlight_.front();
    inFlight_.pop_front();
    ReadReply();
    ClassifyReply(1);
}

void TIdPOP3::FetchQueuedHeader(TIdMessage& message)
{
    ReadQueuedReply();
    ReadHeaderBlock(message);
}

void TIdPOP3::StartBatch(std::vector<std::string> lines, bool ahead)
{
    batchAhead_ = ahead;
    if (!ahead)
        return;
    for (std::string& line : lines) {
        QueueCommand(line);
        started_.push_back(std::move(line));
    }
}

// Sent ahead, a reply belongs to the oldest command unanswered: any other
// would be read as the wrong one's.
void TIdPOP3::TakeStarted(const std::string& line)
{
    if (started_.empty() || started_.front() != line)
        throw EIdException(line + " was not sent ahead; its reply would be another command's.");
    started_.pop_front();
}

void TIdPOP3::StartHeaders(const std::vector<int>& numbers)
{
    std::vector<std::string> lines;
    lines.reserve(numbers.size());
    for (int n : numbers)
        lines.push_back(TopLine(n));
    StartBatch(std::move(lines), CommandsGoAhead());
}

bool TIdPOP3::CanFetchHeader(int number) const
{
    return !batchAhead_ || (!started_.empty() && started_.front() == TopLine(number));
}

bool TIdPOP3::NextHeader(int number, TIdMessage& message)
{
    if (!batchAhead_) {
        FetchHeader(number, message);
        return true;
    }
    TakeStarted(TopLine(number));
    FetchQueuedHeader(message);
    return false;
}

void TIdPOP3::StartDeletes(const std::vector<int>& numbers, bool oneAtATime)
{
    std::vector<std::string> lines;
    lines.reserve(numbers.size());
    for (int n : numbers)
        lines.push_back(DeleLine(n));
    StartBatch(std::move(lines), CommandsGoAhead() && !oneAtATime);
}

void TIdPOP3::NextDelete(int number)
{
    if (!batchAhead_) {
        DeleteMessage(number);
        return;
    }
    TakeStarted(DeleLine(number));
    ReadQueuedReply();
}

bool TIdPOP3::ExtraReplyWaits()
{
    return !batchAhead_ && UnreadBytes();
}
