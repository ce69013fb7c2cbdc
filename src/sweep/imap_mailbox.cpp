#include "sweep/imap_mailbox.h"

#include <algorithm>
#include <climits>

#include "mail/imap.h"
#include "sweep/check_run.h"
#include "sweep/mailbox_login.h"
#include "sweep/mailbox_sweep.h"

// Printable ASCII stays ('&' becomes "&-"); every other run of characters
// becomes its UTF-16 in base64 with ',' for '/' and no padding, between '&'
// and '-'. The settings hold well-formed UTF-8 only.
std::string ImapMailbox::FolderName(std::string_view utf8)
{
    static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::string out;
    std::string run;  // UTF-16BE bytes waiting for their base64
    const auto flush = [&] {
        if (run.empty())
            return;
        out += '&';
        std::uint32_t bits = 0;
        int count = 0;
        for (const char c : run) {
            bits = (bits << 8) | static_cast<unsigned char>(c);
            count += 8;
            while (count >= 6) {
                count -= 6;
                out += kBase64[(bits >> count) & 63];
            }
        }
        if (count > 0)
            out += kBase64[(bits << (6 - count)) & 63];
        out += '-';
        run.clear();
    };
    const auto unit = [&](std::uint32_t u) {
        run += static_cast<char>(u >> 8);
        run += static_cast<char>(u & 0xff);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
        for (int k = 1; k < length && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3f);
        i += static_cast<std::size_t>(length);
        if (code >= 0x20 && code <= 0x7e) {
            flush();
            out += code == '&' ? std::string("&-") : std::string(1, static_cast<char>(code));
        } else if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xd800 + (code >> 10));
            unit(0xdc00 + (code & 0x3ff));
        } else {
            unit(code);
        }
    }
    flush();
    return out;
}

ImapMailbox::ImapMailbox(TImapClient& client) : imap_(client)
{
    imap_.ReadTimeout = kPop3ReadTimeout;
    imap_.Limits.literal = kHeaderLimit;
    imap_.Limits.kept = kHeaderLimit + (std::size_t{1} << 16);
    imap_.StreamUids = kHeaderCommand;
    imap_.StreamCommands = kAheadCommands;
    imap_.StreamBytes = kAheadBytes;
    imap_.StreamKeptBytes = kKeptBytes;
}

void ImapMailbox::Open(const MailboxLogin& login)
{
    step_ = SessionStage::Login;
    action_ = login.imapAction;
    actionFolder_.clear();
    exists_ = 0;
    uidValidity_ = 0;
    uids_.clear();
    deletes_.clear();
    commitSent_ = false;
    committed_ = false;

    TakeLogin(imap_, login);
    imap_.OpenMailbox(-1);

    // Logged in: whatever stops the account now ends the session before
    // anything was moved.
    step_ = SessionStage::Count;
    try {
        FindActionFolder(login);
        SelectSweptFolder(login);
    } catch (EIdException& e) {
        e.Stage = SessionStage::Count;
        try {
            imap_.CloseMailbox();
        } catch (const EIdException&) {
        }
        throw;
    }
}

// The folder is looked for before anything is fetched, so an account whose
// Trash cannot be found never gets as far as choosing.
void ImapMailbox::FindActionFolder(const MailboxLogin& login)
{
    if (login.imapAction == ImapAction::Delete)
        return;
    const std::vector<TImapFolder> folders = imap_.ListFolders();
    std::optional<std::string> found;
    std::string wanted;
    if (!login.actionFolder.empty()) {
        wanted = "\"" + login.actionFolder + "\"";
        const std::string name = FolderName(login.actionFolder);
        for (const TImapFolder& f : folders)
            if (f.Name == name)
                found = f.Name;
    } else {
        wanted = login.imapAction == ImapAction::Junk ? "\\Junk" : "\\Trash";
        found = TImapClient::SpecialFolder(folders, wanted);
    }
    // Moving into the swept folder would move nothing away.
    if (!found || *found == FolderName(login.folder))
        throw EIdException(wanted, FailureReason::ImapNoFolder);
    actionFolder_ = *found;
}

void ImapMailbox::SelectSweptFolder(const MailboxLogin& login)
{
    const TImapSelection selected = imap_.SelectFolder(FolderName(login.folder));
    exists_ = selected.Exists;
    uidValidity_ = selected.UidValidity;
}

SessionStage ImapMailbox::OpenStep() const
{
    return step_ == SessionStage::Count ? step_ : imap_.LastOpenStep();
}

int ImapMailbox::Count()
{
    uids_.clear();
    // A folder of millions is listed whole by the server; only the numbers
    // the sweep examines are kept.
    for (const TImapMessageId& id : imap_.ListMessages(kLastExaminedMessage))
        uids_[static_cast<int>(std::min<std::uint32_t>(id.Number, INT_MAX))] = id.Uid;
    return static_cast<int>(std::min<std::uint32_t>(exists_, INT_MAX));
}

// "UIDVALIDITY/UID" names one message for as long as the folder keeps its
// UIDVALIDITY; a new one makes every id new, so the cache starts over. The
// UIDs came with Count: nothing is sent.
std::optional<std::vector<std::pair<int, std::string>>> ImapMailbox::ListIds(int last)
{
    if (uidValidity_ == 0)
        return std::nullopt;
    std::vector<std::pair<int, std::string>> ids;
    const std::string prefix = std::to_string(uidValidity_) + "/";
    for (const auto& [number, uid] : uids_) {
        if (number > last)
            break;
        ids.emplace_back(number, prefix + std::to_string(uid));
    }
    return ids;
}

std::uint32_t ImapMailbox::UidOf(int number) const
{
    const auto it = uids_.find(number);
    return it == uids_.end() ? 0 : it->second;
}

void ImapMailbox::StartHeaders(const std::vector<int>& numbers)
{
    std::vector<std::uint32_t> uids;
    uids.reserve(numbers.size());
    for (const int n : numbers)
        uids.push_back(UidOf(n));
    imap_.StartHeaderStream(uids);
}

// While fetches sent ahead wait for their replies, a header out of the
// announced order cannot be fetched: its reply would come after theirs.
bool ImapMailbox::CanFetchHeader(int number) const
{
    const std::uint32_t uid = UidOf(number);
    return uid != 0 && (imap_.StreamHas(uid) || imap_.StreamInFlight() == 0);
}

bool ImapMailbox::NextHeader(int number, TIdMessage& message)
{
    const std::uint32_t uid = UidOf(number);
    bool alone = false;
    bool got = false;
    if (uid != 0 && imap_.StreamHas(uid)) {
        TImapHeader header;
        got = imap_.StreamHeader(uid, message, header);
    } else if (uid != 0) {
        if (imap_.StreamInFlight() != 0)
            throw EIdException("The header was not asked for in its turn; its reply would be another's.");
        // Asked out of the announced order: fetched alone.
        alone = true;
        imap_.FetchHeaders({uid}, message, [&](const TImapHeader&, TIdMessage&) { got = true; });
    }
    if (!got) {
        // Expunged meanwhile, or never answered for: nothing to screen.
        message.ClearMessage();
        message.HeaderFault = THeaderFault::Undecodable;
    }
    return alone;
}

int ImapMailbox::HeadersPerPause() const
{
    return static_cast<int>(kHeaderCommand);
}

void ImapMailbox::Retrieve(int, const std::function<void(std::string_view)>&)
{
    // The moved message stays in the Trash or Junk folder: that is its copy.
    throw EIdProtocolReplyError(2, "Copies are not kept over IMAP.");
}

void ImapMailbox::StartDeletes(const std::vector<int>&, bool)
{
    deletes_.clear();
}

// Only noted: Commit carries out all of them at once.
void ImapMailbox::NextDelete(int number)
{
    const std::uint32_t uid = UidOf(number);
    if (uid == 0)
        throw EIdProtocolReplyError(2, "The message has no UID.");
    deletes_.push_back(uid);
}

bool ImapMailbox::ExtraReplyWaits()
{
    return false;  // the client reads every untagged response up to its tagged reply
}

void ImapMailbox::Close()
{
    deletes_.clear();
    imap_.ClearStream();
    imap_.CloseMailbox();
}

// A refusal after an earlier batch was carried out is no refusal of all:
// it is then raised as a failure that leaves the outcome unknown.
void ImapMailbox::Commit()
{
    commitSent_ = false;
    committed_ = false;
    try {
        if (!deletes_.empty()) {
            const bool move = action_ != ImapAction::Delete && imap_.HasCapability("MOVE") && !imap_.AvoidMove;
            // Checked here, before anything is sent: without UIDPLUS the
            // only expunge would be a bare one, which also removes what
            // another client marked.
            if (!move && !imap_.HasCapability("UIDPLUS"))
                throw EImapError(EImapError::NotOffered, "UIDPLUS");
            const std::size_t batch = std::max<std::size_t>(imap_.Batch, 1);
            std::vector<std::uint32_t> sorted = deletes_;
            std::sort(sorted.begin(), sorted.end());
            for (std::size_t i = 0; i < sorted.size(); i += batch) {
                const std::vector<std::uint32_t> part(sorted.begin() + static_cast<std::ptrdiff_t>(i),
                                                      sorted.begin() + static_cast<std::ptrdiff_t>(std::min(i + batch, sorted.size())));
                commitSent_ = true;
                try {
                    if (action_ == ImapAction::Delete)
                        imap_.DeleteMessages(part);
                    else
                        imap_.MoveMessages(part, actionFolder_);
                } catch (const EIdProtocolReplyError& e) {
                    if (i == 0)
                        throw;
                    throw EIdException(e.Message, FailureReason::Unclassified);
                }
            }
        }
    } catch (EIdException& e) {
        e.Stage = SessionStage::Closing;
        throw;
    }
    commitSent_ = true;
    committed_ = true;
    try {
        imap_.Logout();
    } catch (const EIdException&) {
        // Every move was confirmed by its own tagged OK; the session is closed.
    }
}

bool ImapMailbox::CommitSent() const
{
    return commitSent_;
}

void ImapMailbox::Drop()
{
    deletes_.clear();
    imap_.ClearStream();
    imap_.Disconnect();
}
