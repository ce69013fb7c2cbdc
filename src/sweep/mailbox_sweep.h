#pragma once
// One mailbox's sweep, made by the run (check_run.h) for each account from
// its record: the login taken (TLS, the password from its command or the
// keyring, an OAuth2 token), the mailbox opened through the seam
// (mailbox.h), its messages counted, each header fetched in order (or taken
// from the header cache) and screened, the chosen ones deleted (a copy kept
// first where the settings say), the session finished and the deletion log
// appended. It reports as it goes and ends with the account's result.
//
// Every stage runs through RunStage (stage.h): its failure ends the sweep
// with one failure line, while the abandon the owner's anti-freeze hook
// throws passes through, the connection dropped without QUIT.
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail/exceptions.h"
#include "settings/settings.h"
#include "sweep/allow_list.h"
#include "sweep/check_run.h"
#include "sweep/list_files.h"
#include "sweep/mailbox.h"
#include "sweep/run_abandoned.h"
#include "sweep/screening.h"

namespace brands {
class BrandRule;
}
class TIdMessage;
class WorkTurns;
class HeaderCache;
struct HeaderCacheAccount;

// After QUIT went out, a stop waits this long for its reply before the
// connection is dropped.
constexpr int kQuitStopGraceMs = 5000;
// A sweep examines the messages up to this number; later ones stay unread.
constexpr int kLastExaminedMessage = 9999;


// The login of an account as its sweep and its IDLE watcher both take it:
// identity, the list file's password, require_tls, pipelining, and what its
// [[server]] table says (TLS as tls, ca_file and fingerprint give it, or
// port 995's POP3S and 993's IMAPS; the IMAP folder and action).
MailboxLogin LoginFor(const SweepAccount& account, const Settings& settings);
// The password from the account's password_command or the keyring, when
// its [[server]] table names one; throws PreLoginFailure when none came.
void TakeAccountPassword(MailboxLogin& login, const Settings& settings, int passwordCommandTimeoutMs);

// What the run lends each of its sweeps, the same for them all.
struct SweepContext {
    Mailbox& mailbox;
    TIdMessage& message;
    WorkTurns& parseTurns;  // the message's parsing gives the hook its turns through these
    SweepReport& report;
    SweepHooks* hooks;
    const Settings& settings;  // sarakiyo.toml as read at the run's start
    bool dryRun;
    // The rules as the run set them up: the pattern sets, the rule flags,
    // the brand rule; each sweep adds its account's part.
    const ScreenSettings& screening;
    const AllowList& allowList;
    int passwordCommandTimeoutMs;
};

class MailboxSweep {
public:
    MailboxSweep(const SweepAccount& account, const SweepContext& run, RunTally& tally);
    ~MailboxSweep();
    MailboxSweep(const MailboxSweep&) = delete;
    MailboxSweep& operator=(const MailboxSweep&) = delete;

    // The sweep, to its end or its first failure; how it ended. A stop met
    // while QUIT's reply was awaited is held meanwhile.
    const AccountResult& Sweep();
    // The held stop, if any, leaves now, once the caller recorded the result.
    void RethrowHeldStop();
    // What kind of session a stop met.
    RunAbandoned::Session Session() const;

private:
    enum class DeletionPass { NothingSent, Sent, GivenUp };

    // QUIT after accepted DELEs; a stop meanwhile waits kQuitStopGraceMs for
    // its reply and is kept in heldStop_. False when the sweep ended there.
    bool QuitAfterDeletions(std::vector<int>& accepted, std::size_t reportStart);
    // A brand choice that waits for the provider's authserv-id to be learned.
    struct PendingBrand {
        std::string id;
        std::string address;  // what the allow list is held against
        ScreenVerdict verdict;
        BrandNote note;
        ExaminedMessage examined;
    };
    void ScreenMessage(const MessageTexts& message, const ScreenSettings& settings, std::vector<int>& deleteList,
                       std::vector<PendingBrand>* pending = nullptr);
    // The allow list, then the message joins the deletions and the report.
    bool Choose(int number, std::string_view address, const ScreenVerdict& verdict, const BrandNote& note,
                ExaminedMessage& examined, std::vector<int>& deleteList);
    void ListUnreadHeader(int number);
    std::string SenderText() const;
    void ReportEarlyEnd(SessionStage stage, int number, std::exception_ptr failure);
    void AppendToDeletionLog();
    void TakeBackReport(std::size_t keep);
    DeletionPass DeleteChosen(const std::vector<int>& deleteList, std::vector<int>& accepted);
    void GiveUpSession(SessionStage stage, int number, std::exception_ptr failure);
    std::string KeepCopy(int number, std::exception_ptr& broken);
    // The header cache, only when the settings turn it on.
    void OpenSweepCache(int count);
    std::vector<int> HeadersToFetch(int last) const;
    bool HeaderFromCache(int number);
    void RememberHeader(int number);
    void FinishSweepCache();
    void ReportCacheProblems();
    HeaderCacheAccount CacheAccount() const;

    Mailbox& mailbox_;
    TIdMessage& message_;
    WorkTurns& parseTurns_;
    SweepReport& report_;
    SweepHooks* hooks_;
    const Settings& settings_;
    const bool dryRun_;
    const ScreenSettings& screening_;
    const brands::BrandRule* brandRule_;  // with [screening] brands
    const AllowList& allowList_;
    const int passwordCommandTimeoutMs_;
    std::int32_t& receivedTotal_;
    std::int32_t& deleteTotal_;
    std::vector<std::string>& reportLines_;  // this run's report lines (the log's text)

    const std::string accountLabel_;  // empty for the extra account
    const std::string serverText_;    // "Server:" and the account's name
    MailboxLogin login_;              // the account's identity, and its secret once taken
    AccountResult current_;
    std::exception_ptr heldStop_;  // the owner's stop, held until the sweep is recorded

    std::unique_ptr<HeaderCache> sweepCache_;
    std::vector<std::string> sweepIds_;
    std::vector<bool> sweepCached_;
    std::set<std::string> sweepListed_;
};
