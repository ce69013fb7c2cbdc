#include "mail/imap.h"

#include <algorithm>

#include "mail/at_stage.h"
#include "mail/reply.h"
#include "mail/sasl.h"
#include "platform/ascii.h"
#include "platform/sleep.h"

namespace {

// The text of a refusal, as the POP3 client gives a reply's: one line, CR LF.
std::string RefusalText(const imap::Response& r)
{
    std::string text = r.status;
    if (!r.code.empty())
        text += " [" + r.code + "]";
    if (!r.text.empty())
        text += " " + r.text;
    return text + "\r\n";
}

// Const or not, as the response it is taken from.
template <typename Values>
auto Item(Values& pairs, std::string_view name) -> decltype(&pairs.front())
{
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
        if (pairs[i].IsAtom(name))
            return &pairs[i + 1];
    return nullptr;
}

// The FETCH data of an untagged response: its number and its list of
// name-value pairs, or null.
template <typename Response>
auto FetchData(Response& r) -> decltype(&r.data.front().list)
{
    if (r.name != "FETCH" || !r.number || r.data.empty() || r.data.front().kind != imap::Value::List)
        return nullptr;
    return &r.data.front().list;
}

// The header as the POP3 client's block reader gives it: lines without
// their line ends, empty ones left out; a line past maxLine is dropped, and
// so is every line past the reply's line limit (HeaderFault LineTooLong).
void TakeHeader(const std::string& text, std::size_t maxLine, TIdMessage& message)
{
    bool dropped = false;
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::size_t length = end - start;
        if (length > 0 && end < text.size() && text[end - 1] == '\r')
            --length;
        if (length > maxLine || (length > 0 && ++lines > mail_reply::kMaxReplyLines))
            dropped = true;
        else if (length > 0)
            message.Headers.Add(text.substr(start, length));
        start = next;
    }
    if (dropped)
        message.HeaderFault = THeaderFault::LineTooLong;
    message.ApplyHeadersNoting();
}

EImapError AsksForMore()
{
    return EImapError(EImapError::Unexpected, "The server asks for more where the command has nothing more.");
}

EImapError TooManyUntagged()
{
    return EImapError(EImapError::TooMany, "More untagged responses than one command may take; reading stopped.");
}

// Nothing of another command's reply is taken, its codes included.
EImapError OutOfOrder(const std::string& got, const std::string& awaited)
{
    return EImapError(EImapError::OutOfOrder,
                      "A reply tagged " + got.substr(0, 32) + " arrived while " + awaited + " was awaited.");
}

// A header as FetchHeaders gives it, into message (cleared first).
TImapHeader Delivered(std::uint32_t number, std::uint32_t uid, bool cut, const std::string& text, std::size_t maxLine,
                      TIdMessage& message)
{
    message.ClearMessage();
    if (cut)
        message.HeaderFault = THeaderFault::LineTooLong;
    else
        TakeHeader(text, maxLine, message);
    return {number, uid, cut};
}

bool HasNul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

TImapClient::Line& TImapClient::Line::operator<<(std::string_view text)
{
    pieces.back() += text;
    return *this;
}

TImapClient::Line& TImapClient::Line::String(std::string_view text)
{
    if (const std::optional<std::string> quoted = imap::Quoted(text)) {
        pieces.back() += *quoted;
    } else {
        pieces.back() += "{" + std::to_string(text.size()) + "}";
        pieces.emplace_back(text);
    }
    return *this;
}

TImapClient::TImapClient()
{
    Port = 143;
}

bool TImapClient::HasCapability(std::string_view name) const
{
    return std::any_of(Capabilities.begin(), Capabilities.end(),
                       [&](const std::string& c) { return ascii::EqualsNoCase(c, name); });
}

void TImapClient::NoteCapabilities(const std::vector<std::string>& words, std::size_t from)
{
    Capabilities.clear();
    for (std::size_t i = from; i < words.size(); ++i)
        Capabilities.push_back(ascii::UpperCase(words[i]));
}

// What the client follows whatever the command: the capabilities, the
// folder's size and identity, and the server's leaving.
void TImapClient::Note(const imap::Response& r)
{
    if (const std::vector<std::string> words = r.CodeWords(); !words.empty()) {
        const std::string key = ascii::UpperCase(words.front());
        if (key == "CAPABILITY")
            NoteCapabilities(words, 1);
        if ((key == "UIDVALIDITY" || key == "UIDNEXT") && words.size() > 1) {
            const std::optional<std::uint32_t> n = imap::Value(imap::Value::Atom, words[1]).Number();
            (key == "UIDVALIDITY" ? selection_.UidValidity : selection_.UidNext) = n.value_or(0);
        }
    }
    if (r.kind != imap::ResponseKind::Untagged)
        return;
    if (r.status == "BYE" && !loggingOut_)
        throw EImapError(EImapError::Unexpected, "The server ended the session: " + r.text);
    if (r.name == "CAPABILITY") {
        std::vector<std::string> words;
        for (const imap::Value& v : r.data)
            if (v.kind == imap::Value::Atom)
                words.push_back(v.text);
        NoteCapabilities(words, 0);
    } else if (r.number && r.name == "EXISTS") {
        selection_.Exists = *r.number;
    } else if (r.number && r.name == "EXPUNGE" && selection_.Exists > 0) {
        --selection_.Exists;
    }
}

// A failure that leaves the stream out of step (a response broken, too
// large, or not the one awaited) ends the session: any later reply would be
// taken for the wrong command's. NO and BAD leave it in step.
template <typename Work>
auto TImapClient::DroppedWhenOutOfStep(Work&& work)
{
    try {
        return work();
    } catch (const EImapError&) {
        Disconnect();
        throw;
    } catch (const EIdReplyTooLarge&) {
        Disconnect();
        throw;
    }
}

// A failure inside the stream forgets it, and closes the connection where
// DroppedWhenOutOfStep does.
template <typename Work>
auto TImapClient::InStream(Work&& work)
{
    try {
        return DroppedWhenOutOfStep(work);
    } catch (...) {
        ClearStream();
        throw;
    }
}

// The tagged reply of the command awaited, noted; anything but OK is a refusal.
void TImapClient::TakeTaggedReply(const imap::Response& r)
{
    Note(r);
    lastReply_ = r;
    if (r.status != "OK")
        throw EIdProtocolReplyError(r.status == "NO" ? 2 : 3, RefusalText(r));
}

std::string TImapClient::Send(const Line& line)
{
    // Replies to the fetches still due come first: read, they leave the
    // stream in step for this command's.
    if (!streamFlight_.empty())
        InStream([&] { FinishStream(); });
    const std::string tag = "A" + std::to_string(++tags_);
    for (std::size_t i = 0; i < line.pieces.size(); ++i) {
        WriteLn(i == 0 ? tag + " " + line.pieces[i] : line.pieces[i]);
        if (i + 1 < line.pieces.size() && Await(tag, nullptr, true).kind != imap::ResponseKind::Continuation)
            throw EImapError(EImapError::Unexpected, "The server took a command before its literal.");
    }
    return tag;
}

imap::Response TImapClient::Await(const std::string& tag,
                                  const std::function<void(const imap::Response&)>& untagged, bool continuation)
{
    return DroppedWhenOutOfStep([&] { return AwaitInStep(tag, untagged, continuation); });
}

imap::Response TImapClient::AwaitInStep(const std::string& tag,
                                        const std::function<void(const imap::Response&)>& untagged, bool continuation)
{
    imap::ResponseReader reader(*this, Limits);
    std::size_t count = 0;
    for (;;) {
        imap::Response r = reader.Read();
        if (r.kind == imap::ResponseKind::Continuation) {
            if (continuation)
                return r;
            throw AsksForMore();
        }
        if (r.kind == imap::ResponseKind::Untagged) {
            if (++count > MaxUntagged)
                throw TooManyUntagged();
            Note(r);
            if (untagged)
                untagged(r);
            continue;
        }
        if (r.tag != tag)
            throw OutOfOrder(r.tag, tag);
        TakeTaggedReply(r);
        return r;
    }
}

imap::Response TImapClient::Run(const Line& line, const std::function<void(const imap::Response&)>& untagged)
{
    return Await(Send(line), untagged);
}

imap::Response TImapClient::Command(const std::string& command,
                                    const std::function<void(const imap::Response&)>& untagged)
{
    Line line;
    line << command;
    return Run(line, untagged);
}

void TImapClient::OpenMailbox(int timeout)
{
    AtStage(openStep_, [&] { Open(timeout); });
}

void TImapClient::Open(int timeout)
{
    Capabilities.clear();
    SaslMechanism.clear();
    selection_ = {};
    tags_ = 0;
    loggingOut_ = false;
    ClearStream();
    openStep_ = SessionStage::Connection;
    Connect(timeout);
    try {
        if (Tls.Mode == TIdTlsMode::Implicit) {
            openStep_ = SessionStage::Tls;
            StartTls(timeout);
        }
        openStep_ = SessionStage::Connection;  // the greeting
        const imap::Response greeting = imap::ResponseReader(*this, Limits).Read();
        if (greeting.kind != imap::ResponseKind::Untagged || greeting.status.empty())
            throw EImapError(EImapError::Malformed, "The server's greeting is no IMAP status.");
        if (greeting.status == "BYE" || greeting.status == "NO" || greeting.status == "BAD")
            throw EIdProtocolReplyError(2, RefusalText(greeting));
        Note(greeting);
        const bool preauth = greeting.status == "PREAUTH";
        if (RequireTls && Tls.Mode == TIdTlsMode::Off) {
            openStep_ = SessionStage::Login;
            Disconnect();  // closed first, so the failure path sends no LOGOUT either
            throw EIdTlsRequired();
        }
        if (Tls.Mode == TIdTlsMode::StartTls) {
            openStep_ = SessionStage::Tls;
            // Logged in before the upgrade: whatever follows would go in the clear.
            if (preauth)
                throw EIdTlsError(EIdTlsError::Handshake, "The server greeted with PREAUTH; STARTTLS cannot follow.");
            Command("STARTTLS");
            StartTlsAfterReply("STARTTLS", timeout);
            Capabilities.clear();  // what was said in the clear no longer counts
        }
        openStep_ = SessionStage::Login;
        if (Capabilities.empty())
            Command("CAPABILITY");
        if (Tls.Mode != TIdTlsMode::Off && !TlsActive())
            throw EIdTlsError(EIdTlsError::Handshake, "TLS is not active; the login is not sent.");
        if (preauth)
            return;
        Login();
        // The login may change them; its reply usually says how.
        const std::vector<std::string> said = lastReply_.CodeWords();
        if (said.empty() || !ascii::EqualsNoCase(said.front(), "CAPABILITY"))
            Command("CAPABILITY");
    } catch (...) {
        CloseMailbox();
        throw;
    }
}

void TImapClient::Login()
{
    if (AuthMechanism == TIdAuthMechanism::OAuth2) {
        const bool bearerOnly = !HasCapability("AUTH=XOAUTH2") && HasCapability("AUTH=OAUTHBEARER");
        if (!HasCapability("AUTH=XOAUTH2") && !bearerOnly)
            throw EIdException("The server offers neither XOAUTH2 nor OAUTHBEARER.", FailureReason::NoOAuthMechanism);
        const std::optional<std::string> response = bearerOnly
                                                         ? oauth::OauthBearerResponse(Username, Host, Port, AccessToken)
                                                         : oauth::Xoauth2Response(Username, AccessToken);
        if (!response)
            throw EIdException("The user name or the token cannot be sent with SASL.", FailureReason::BadSaslInput);
        Authenticate(bearerOnly ? "OAUTHBEARER" : "XOAUTH2", *response, bearerOnly);
        return;
    }
    if (HasNul(Username) || HasNul(Password))
        throw EIdException("The user name or the password holds a NUL byte.", FailureReason::BadSaslInput);
    if (PreferSaslPlain || HasCapability("LOGINDISABLED")) {
        if (!HasCapability("AUTH=PLAIN"))
            throw EImapError(EImapError::NotOffered, "The server takes neither LOGIN nor AUTHENTICATE PLAIN here.");
        Authenticate("PLAIN", oauth::Base64(std::string(1, '\0') + Username + '\0' + Password), false);
        return;
    }
    Line line;
    line << "LOGIN ";
    line.String(Username) << " ";
    line.String(Password);
    Run(line);
}

// The initial response goes on the command line where SASL-IR is offered,
// else after the server's empty "+". A refusing OAuth2 server sends its
// error as a challenge (RFC 7628 3.2.2) and waits for the client to end the
// exchange before its NO; any other challenge is cancelled with "*".
void TImapClient::Authenticate(const std::string& mechanism, const std::string& response, bool bearer)
{
    SaslMechanism = mechanism;
    Line line;
    line << "AUTHENTICATE " << mechanism;
    const bool initial = HasCapability("SASL-IR");
    if (initial)
        line << " " << (response.empty() ? "=" : response);
    const std::string tag = Send(line);
    imap::Response r = Await(tag, nullptr, true);
    if (!initial) {
        if (r.kind != imap::ResponseKind::Continuation)
            return;  // an OK without asking: nothing more to send
        WriteLn(response);
        r = Await(tag, nullptr, true);
    }
    if (r.kind != imap::ResponseKind::Continuation)
        return;
    const bool oauth = mechanism != "PLAIN";
    WriteLn(oauth ? (bearer ? "AQ==" : "") : "*");
    const std::optional<oauth::SaslChallenge> said = oauth ? oauth::ReadSaslChallenge(r.text) : std::nullopt;
    try {
        Await(tag, nullptr);
    } catch (const EIdProtocolReplyError& e) {
        if (!said || said->status.empty())
            throw;
        throw EIdProtocolReplyError(e.ReplyErrorCode, e.Message + "(" + said->status + ")\r\n");
    }
}

std::vector<TImapFolder> TImapClient::ListFolders()
{
    return AtStage(SessionStage::Count, [&] {
        std::vector<TImapFolder> folders;
        std::size_t kept = 0;
        const bool extended = HasCapability("LIST-EXTENDED") && HasCapability("SPECIAL-USE");
        Command(extended ? "LIST \"\" \"*\" RETURN (SPECIAL-USE)" : "LIST \"\" \"*\"", [&](const imap::Response& r) {
            // (attributes) delimiter name
            if (r.name != "LIST" || r.data.size() < 3 || r.data[0].kind != imap::Value::List ||
                folders.size() >= kMaxFolders)
                return;
            const imap::Value& name = r.data[2];
            if ((name.kind != imap::Value::Atom && name.kind != imap::Value::String) || name.cut ||
                name.text.size() > kMaxFolderName || kept + name.text.size() > kMaxListBytes)
                return;
            // Each response is bounded, the listing is not: thousands of
            // folders with a megabyte of attributes each would all be kept.
            TImapFolder folder{name.text, {}};
            kept += name.text.size();
            for (const imap::Value& a : r.data[0].list)
                if (a.kind == imap::Value::Atom && a.text.size() <= kMaxAttribute &&
                    folder.Attributes.size() < kMaxAttributes && kept + a.text.size() <= kMaxListBytes) {
                    folder.Attributes.push_back(a.text);
                    kept += a.text.size();
                }
            folders.push_back(std::move(folder));
        });
        return folders;
    });
}

std::optional<std::string> TImapClient::SpecialFolder(const std::vector<TImapFolder>& folders,
                                                      std::string_view attribute)
{
    for (const TImapFolder& f : folders)
        for (const std::string& a : f.Attributes)
            if (ascii::EqualsNoCase(a, attribute))
                return f.Name;
    return std::nullopt;
}

TImapSelection TImapClient::SelectFolder(const std::string& name, bool readOnly)
{
    return AtStage(SessionStage::Count, [&] {
        selection_ = {};
        Line line;
        line << (readOnly ? "EXAMINE " : "SELECT ");
        line.String(name);
        Run(line);
        return selection_;
    });
}

std::vector<TImapMessageId> TImapClient::ListMessages(std::uint32_t last)
{
    return AtStage(SessionStage::Count, [&] {
        std::vector<TImapMessageId> ids;
        if (selection_.Exists == 0)
            return ids;
        Command("UID FETCH 1:* (UID)", [&](const imap::Response& r) {
            const std::vector<imap::Value>* data = FetchData(r);
            const imap::Value* uid = data ? Item(*data, "UID") : nullptr;
            const std::optional<std::uint32_t> n = uid ? uid->Number() : std::nullopt;
            // Bounded by what the folder holds, however much the server sends.
            if (n && *r.number >= 1 && *r.number <= selection_.Exists && *r.number <= last &&
                ids.size() < std::min(selection_.Exists, last))
                ids.push_back({*r.number, *n});
        });
        std::stable_sort(ids.begin(), ids.end(), [](auto& a, auto& b) { return a.Number < b.Number; });
        ids.erase(std::unique(ids.begin(), ids.end(), [](auto& a, auto& b) { return a.Number == b.Number; }),
                  ids.end());
        return ids;
    });
}

template <typename Each>
void TImapClient::InBatches(const std::vector<std::uint32_t>& uids, Each&& each)
{
    std::vector<std::uint32_t> sorted = uids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const std::size_t batch = std::max<std::size_t>(Batch, 1);
    for (std::size_t i = 0; i < sorted.size(); i += batch)
        each(std::vector<std::uint32_t>(sorted.begin() + static_cast<std::ptrdiff_t>(i),
                                        sorted.begin() + static_cast<std::ptrdiff_t>(std::min(i + batch, sorted.size()))));
}

std::size_t TImapClient::MaxHeaderLine() const
{
    return MaxLineLength > 0 ? static_cast<std::size_t>(MaxLineLength) : 16384;
}

void TImapClient::FetchHeaders(const std::vector<std::uint32_t>& uids, TIdMessage& message,
                               const std::function<void(const TImapHeader&, TIdMessage&)>& each)
{
    const std::size_t maxLine = MaxHeaderLine();
    AtStage(SessionStage::Header, [&] {
        InBatches(uids, [&](const std::vector<std::uint32_t>& batch) {
            std::vector<bool> delivered(batch.size(), false);
            Command("UID FETCH " + imap::UidSet(batch) + " (UID BODY.PEEK[HEADER])", [&](const imap::Response& r) {
                const std::vector<imap::Value>* data = FetchData(r);
                const imap::Value* uid = data ? Item(*data, "UID") : nullptr;
                const imap::Value* header = data ? Item(*data, "BODY[HEADER]") : nullptr;
                const std::optional<std::uint32_t> n = uid ? uid->Number() : std::nullopt;
                // NIL is what Dovecot gives for a message another session
                // expunged: nothing to screen, so no answer either.
                if (!n || !header || header->kind != imap::Value::String)
                    return;  // a flag change or other news, not an answer
                const auto at = std::lower_bound(batch.begin(), batch.end(), *n);
                if (at == batch.end() || *at != *n || delivered[static_cast<std::size_t>(at - batch.begin())])
                    return;
                delivered[static_cast<std::size_t>(at - batch.begin())] = true;
                each(Delivered(*r.number, *n, header->cut, header->text, maxLine, message), message);
            });
        });
    });
}

void TImapClient::StartHeaderStream(const std::vector<std::uint32_t>& uids)
{
    ClearStream();
    streamUids_.reserve(uids.size());
    for (const std::uint32_t uid : uids)
        if (uid != 0 && streamIndex_.emplace(uid, streamUids_.size()).second)
            streamUids_.push_back(uid);
}

void TImapClient::ClearStream()
{
    streamUids_.clear();
    streamIndex_.clear();
    streamNext_ = streamWritten_ = streamRead_ = 0;
    streamFlight_.clear();
    streamBytes_ = 0;
    streamKept_.clear();
    streamKeptBytes_ = 0;
}

bool TImapClient::StreamHas(std::uint32_t uid) const
{
    const auto it = streamIndex_.find(uid);
    return it != streamIndex_.end() && it->second >= streamNext_;
}

// The commands the window has room for, in one write.
void TImapClient::WriteStreamAhead()
{
    const std::size_t perCommand = std::max<std::size_t>(StreamUids, 1);
    const std::size_t commands = std::max<std::size_t>(StreamCommands, 1);
    std::string lines;
    while (streamWritten_ < streamUids_.size() && streamFlight_.size() < commands) {
        const std::size_t end = std::min(streamWritten_ + perCommand, streamUids_.size());
        const std::string tag = "A" + std::to_string(tags_ + 1);
        const std::string line =
            tag + " UID FETCH " +
            imap::UidSet({streamUids_.begin() + static_cast<std::ptrdiff_t>(streamWritten_),
                          streamUids_.begin() + static_cast<std::ptrdiff_t>(end)}) +
            " (UID BODY.PEEK[HEADER])";
        const std::size_t bytes = line.size() + 2;
        if (!streamFlight_.empty() && streamBytes_ + bytes > StreamBytes)
            break;
        ++tags_;
        streamFlight_.push_back({tag, end, bytes, 0});
        streamBytes_ += bytes;
        streamWritten_ = end;
        if (!lines.empty())
            lines += "\r\n";
        lines += line;
    }
    if (!lines.empty())
        WriteLn(lines);  // the lines joined by CR LF, the last one ended by WriteLn
}

// The tagged reply of the oldest command of the stream: replies come in the
// order the commands went.
void TImapClient::TakeStreamReply(const imap::Response& r)
{
    if (streamFlight_.empty() || r.tag != streamFlight_.front().tag)
        throw OutOfOrder(r.tag, streamFlight_.empty() ? std::string("no command") : streamFlight_.front().tag);
    streamRead_ = streamFlight_.front().end;
    streamBytes_ -= streamFlight_.front().bytes;
    streamFlight_.pop_front();
    TakeTaggedReply(r);
}

// The stream's next response: a tagged reply is taken (its command done)
// and nothing returned; an untagged one counts against the oldest command
// in flight and is noted.
std::optional<imap::Response> TImapClient::NextStreamResponse()
{
    imap::Response r = imap::ResponseReader(*this, Limits).Read();
    if (r.kind == imap::ResponseKind::Continuation)
        throw AsksForMore();
    if (r.kind == imap::ResponseKind::Tagged) {
        TakeStreamReply(r);
        return std::nullopt;
    }
    if (++streamFlight_.front().untagged > MaxUntagged)
        throw TooManyUntagged();
    Note(r);
    return r;
}

// Reads the stream's responses until the header at place wanted arrives
// (true) or its command's tagged reply is read (false). A server may answer
// several commands in flight before the first one's tagged reply (Dovecot
// sends the FETCH responses of four at once, then their four OKs), so an
// answer counts for any command written and not yet done; of those, only
// the headers that come before their turn are kept.
bool TImapClient::ReadStream(std::size_t wanted, TIdMessage& message, TImapHeader& header)
{
    while (wanted >= streamRead_) {
        WriteStreamAhead();
        if (streamFlight_.empty())
            throw EIdException("No command of the headers sent ahead waits for a reply.");
        std::optional<imap::Response> next = NextStreamResponse();
        if (!next)
            continue;
        imap::Response& r = *next;
        std::vector<imap::Value>* data = FetchData(r);
        const imap::Value* uid = data ? Item(*data, "UID") : nullptr;
        imap::Value* value = data ? Item(*data, "BODY[HEADER]") : nullptr;
        const std::optional<std::uint32_t> n = uid ? uid->Number() : std::nullopt;
        if (!n || !value || value->kind != imap::Value::String)
            continue;  // a flag change or other news, or NIL (expunged meanwhile): not an answer
        const auto at = streamIndex_.find(*n);
        if (at == streamIndex_.end() || at->second < wanted || at->second >= streamWritten_)
            continue;  // not asked for yet, or passed over
        if (at->second == wanted) {
            header = Delivered(*r.number, *n, value->cut, value->text, MaxHeaderLine(), message);
            return true;
        }
        if (streamKept_.count(*n) || streamKeptBytes_ + value->text.size() > StreamKeptBytes)
            continue;
        streamKeptBytes_ += value->text.size();
        streamKept_[*n] = {*r.number, value->cut, std::move(value->text)};
    }
    return false;
}

bool TImapClient::StreamHeader(std::uint32_t uid, TIdMessage& message, TImapHeader& header)
{
    if (!StreamHas(uid))
        throw EIdException("UID " + std::to_string(uid) +
                           " is not the next of the headers sent ahead; its reply would be another's.");
    return AtStage(SessionStage::Header, [&] {
        return InStream([&] {
            const std::size_t place = streamIndex_.at(uid);
            for (auto it = streamKept_.begin(); it != streamKept_.end();) {
                if (streamIndex_.at(it->first) < place) {
                    streamKeptBytes_ -= it->second.text.size();
                    it = streamKept_.erase(it);
                } else {
                    ++it;
                }
            }
            streamNext_ = place + 1;
            bool got = false;
            if (const auto kept = streamKept_.find(uid); kept != streamKept_.end()) {
                header = Delivered(kept->second.number, uid, kept->second.cut, kept->second.text, MaxHeaderLine(),
                                   message);
                streamKeptBytes_ -= kept->second.text.size();
                streamKept_.erase(kept);
                got = true;
            } else if (place >= streamRead_) {
                got = ReadStream(place, message, header);
            }
            if (streamNext_ == streamUids_.size())
                FinishStream();
            return got;
        });
    });
}

// The tagged replies still due, each checked; what they bring is passed over.
void TImapClient::FinishStream()
{
    while (!streamFlight_.empty())
        NextStreamResponse();
    ClearStream();
}

void TImapClient::RequireUidPlus(const char* action) const
{
    if (!HasCapability("UIDPLUS"))
        throw EImapError(EImapError::NotOffered,
                         std::string("The server does not offer UIDPLUS; nothing was ") + action + ".");
}

void TImapClient::MoveMessages(const std::vector<std::uint32_t>& uids, const std::string& folder)
{
    if (uids.empty())
        return;
    AtStage(SessionStage::Delete, [&] {
        const bool move = HasCapability("MOVE") && !AvoidMove;
        if (!move)
            RequireUidPlus("moved");
        InBatches(uids, [&](const std::vector<std::uint32_t>& batch) {
            const std::string set = imap::UidSet(batch);
            Line line;
            line << (move ? "UID MOVE " : "UID COPY ") << set << " ";
            line.String(folder);
            Run(line);
            if (move)
                return;
            Command("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)");
            Command("UID EXPUNGE " + set);
        });
    });
}

void TImapClient::DeleteMessages(const std::vector<std::uint32_t>& uids)
{
    if (uids.empty())
        return;
    AtStage(SessionStage::Delete, [&] {
        RequireUidPlus("deleted");
        InBatches(uids, [&](const std::vector<std::uint32_t>& batch) {
            const std::string set = imap::UidSet(batch);
            Command("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)");
            Command("UID EXPUNGE " + set);
        });
    });
}

TImapIdleEnd TImapClient::Idle(int maxMs)
{
    return AtStage(SessionStage::Count, [&] {
        if (!HasCapability("IDLE"))
            throw EImapError(EImapError::NotOffered, "The server does not offer IDLE.");
        const long long deadline = SteadyMs() + std::max(maxMs, 0);
        std::uint32_t known = selection_.Exists;
        bool news = false;
        const auto watch = [&](const imap::Response& r) {
            if (r.number && r.name == "EXISTS" && *r.number > known)
                news = true;
            known = selection_.Exists;  // noted already; an EXPUNGE lowers it
        };
        Line line;
        line << "IDLE";
        const std::string tag = Send(line);
        bool ended = false;  // the server ended IDLE itself: nothing awaits a DONE
        DroppedWhenOutOfStep([&] {
            if (Await(tag, watch, true).kind != imap::ResponseKind::Continuation)
                throw EImapError(EImapError::Unexpected, "The server answered IDLE without waiting.");
            std::size_t count = 0;
            while (!news) {
                const long long left = deadline - SteadyMs();
                if (left <= 0)
                    return;
                // Silence until the deadline is the wait ending, not a failure:
                // nothing of a response has been read, so the stream stays in step.
                const int readTimeout = ReadTimeout;
                ReadTimeout = static_cast<int>(std::min<long long>(left, 0x7fffffff));
                try {
                    PeekBytes();
                } catch (const EIdReadTimeout&) {
                    ReadTimeout = readTimeout;
                    return;
                } catch (...) {
                    ReadTimeout = readTimeout;
                    throw;
                }
                ReadTimeout = readTimeout;
                const imap::Response r = imap::ResponseReader(*this, Limits).Read();
                if (r.kind == imap::ResponseKind::Tagged) {
                    if (r.tag != tag)
                        throw OutOfOrder(r.tag, tag);
                    TakeTaggedReply(r);
                    ended = true;
                    return;
                }
                if (r.kind == imap::ResponseKind::Continuation)
                    throw EImapError(EImapError::Unexpected, "The server asks for more during IDLE.");
                if (++count > MaxUntagged)
                    throw TooManyUntagged();
                Note(r);  // a BYE raises
                watch(r);
            }
        });
        if (!ended) {
            WriteLn("DONE");
            Await(tag, watch);
        }
        return news ? TImapIdleEnd::NewMail : TImapIdleEnd::TimeUp;
    });
}

void TImapClient::Logout()
{
    Closing(*this, [&] {
        loggingOut_ = true;
        Command("LOGOUT");
    });
}

void TImapClient::CloseMailbox()
{
    Closing(*this, [&] {
        if (Connected())
            WriteLn("A" + std::to_string(++tags_) + " LOGOUT");
    });
}
