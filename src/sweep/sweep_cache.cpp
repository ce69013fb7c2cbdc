#include <map>

#include "mail/exceptions.h"
#include "mail/message.h"
#include "header_cache/header_cache.h"
#include "sweep/mailbox_sweep.h"
#include "sweep/stage.h"
#include "platform/sjis.h"
#include "platform/text.h"

namespace {

const std::string kCacheRebuilt = Sjis("ヘッダーキャッシュを作り直しました: ");
const std::string kCacheUnusable = Sjis("ヘッダーキャッシュを使わずに続けます: ");

}  // namespace

HeaderCacheAccount MailboxSweep::CacheAccount() const
{
    // Each IMAP folder is a mailbox of its own; no user id holds a line break.
    return {login_.host, login_.port, login_.imap ? login_.user + "\n" + login_.folder : login_.user};
}

void MailboxSweep::ReportCacheProblems()
{
    if (!sweepCache_)
        return;
    const std::vector<std::string> problems = sweepCache_->TakeProblems();
    if (problems.empty())
        return;
    // One line: the first reason is the one that matters.
    const std::string& why = problems.front();
    report_.Progress((sweepCache_->IsOpen() ? kCacheRebuilt : kCacheUnusable) + why.substr(0, WholeCharacters(why, 300)));
}

// UIDL is asked for only with the cache on and open. A refused or malformed
// listing screens every message from a fresh header; a network failure ends
// the sweep like a failed STAT.
void MailboxSweep::OpenSweepCache(int count)
{
    sweepIds_.clear();
    sweepCached_.clear();
    sweepListed_.clear();
    sweepCache_.reset();
    // Over IMAP the UIDs are listed whether or not the cache is used.
    const bool on = login_.imap && !settings_.sweepSpeed.headerCacheWritten ? true : settings_.sweepSpeed.headerCache;
    if (!on)
        return;
    sweepCache_ = std::make_unique<HeaderCache>();
    const bool open = sweepCache_->Open(HeaderCache::DefaultPath());
    ReportCacheProblems();
    if (!open)
        return;
    // Only the messages the sweep examines are kept from the listing, so a
    // mailbox of any size is listed in bounded memory. The cache then keeps
    // no entry of a message past them (KeepOnly below): such a message is
    // never screened from the cache, and should it come into range it is
    // fetched with TOP once, as any message new to the cache.
    const int last = std::min(count, kLastExaminedMessage);
    std::optional<std::vector<std::pair<int, std::string>>> listing;
    try {
        listing = mailbox_.ListIds(last);
    } catch (const EIdProtocolReplyError&) {
        return;
    }
    if (!listing)
        return;
    sweepIds_.assign(static_cast<std::size_t>(last) + 1, std::string());
    std::map<std::string, int> seen;  // an id given to two messages is used for neither
    for (const auto& [number, id] : *listing) {
        sweepListed_.insert(id);
        if (!seen.emplace(id, number).second || !sweepIds_[static_cast<std::size_t>(number)].empty()) {
            sweepIds_[static_cast<std::size_t>(seen[id])].clear();
            sweepIds_[static_cast<std::size_t>(number)] = "\n";  // never a real id: marks the clash
            continue;
        }
        sweepIds_[static_cast<std::size_t>(number)] = id;
    }
    const HeaderCacheAccount account = CacheAccount();
    sweepCached_.assign(sweepIds_.size(), false);
    for (std::size_t n = 1; n < sweepIds_.size(); ++n) {
        if (sweepIds_[n] == "\n")
            sweepIds_[n].clear();
        sweepCached_[n] = !sweepIds_[n].empty() && sweepCache_->Contains(account, sweepIds_[n]);
    }
    ReportCacheProblems();
}

// The messages up to last whose header comes from the server: those the
// cache does not hold.
std::vector<int> MailboxSweep::HeadersToFetch(int last) const
{
    std::vector<int> numbers;
    for (int n = 1; n <= last; ++n)
        if (static_cast<std::size_t>(n) >= sweepCached_.size() || !sweepCached_[static_cast<std::size_t>(n)])
            numbers.push_back(n);
    return numbers;
}

bool MailboxSweep::HeaderFromCache(int number)
{
    const std::size_t n = static_cast<std::size_t>(number);
    if (n >= sweepCached_.size() || !sweepCached_[n])
        return false;
    const HeaderCacheAccount account = CacheAccount();
    std::optional<std::vector<std::string>> lines = sweepCache_->Find(account, sweepIds_[n]);
    if (lines) {
        for (std::string& line : *lines)
            message_.Headers.Add(std::move(line));
        if (!RunStage([&] { message_.ApplyHeaders(); }).Failed())
            return true;
        // A fresh header decides; an entry that cannot be applied goes.
        sweepCache_->Forget(account, sweepIds_[n]);
        message_.ClearMessage();
    }
    ReportCacheProblems();
    sweepCached_[n] = false;
    // Sent ahead, no TOP was queued for this number: a TOP now would take
    // another command's reply. The sweep ends; the next one fetches it.
    if (!mailbox_.CanFetchHeader(number))
        throw EIdException("The cached header could not be read.");
    return false;
}

void MailboxSweep::RememberHeader(int number)
{
    const std::size_t n = static_cast<std::size_t>(number);
    if (!sweepCache_ || n >= sweepIds_.size() || sweepIds_[n].empty())
        return;
    const HeaderCacheAccount account = CacheAccount();
    std::vector<std::string> lines;
    for (int i = 0; i < message_.Headers.Count(); ++i)
        lines.push_back(message_.Headers[i]);
    sweepCache_->Store(account, sweepIds_[n], lines);
    ReportCacheProblems();
}

void MailboxSweep::FinishSweepCache()
{
    if (!sweepCache_)
        return;
    if (!sweepIds_.empty())
        sweepCache_->KeepOnly(CacheAccount(), sweepListed_);
    sweepCache_->Close();
    ReportCacheProblems();
    sweepCache_.reset();
}
