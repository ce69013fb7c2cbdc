#pragma once
// One check run over every account, with no window: the list files and
// sarakiyo.toml read, each mailbox swept (STAT, TOP n 0 for each header,
// the rules, DELE of the chosen, QUIT), the deletion log appended. The run
// borrows its tools (run_tools.h) from its owner for its whole length. What
// a run shows goes out through SweepReport, output only; the window writes
// it to its panes (main_window), `sarakiyo --check` to standard output and
// error. What the run asks its owner while it runs goes through SweepHooks.
//
// Every stage runs through RunStage (stage.h): its failure ends that
// mailbox's sweep with one failure line, while the abandon the owner's
// anti-freeze hook throws (RunAbandoned, on a close or a signal) passes
// through to the owner, the connection dropped without QUIT.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/exceptions.h"
#include "settings/settings.h"
#include "sweep/account_password.h"
#include "sweep/allow_list.h"
#include "sweep/list_files.h"
#include "sweep/screening.h"
#include "sweep/run_tools.h"

namespace brands {
class BrandRule;
}
class TIdPOP3;
class TIdMessage;
class WorkTurns;
class HeaderCache;
struct HeaderCacheAccount;

// Longest wait for one reply line of the POP3 server.
constexpr int kPop3ReadTimeout = 120000;
// After QUIT went out, a stop waits this long for its reply before the
// connection is dropped.
constexpr int kQuitStopGraceMs = 5000;
// A sweep examines the messages up to this number; later ones stay unread.
constexpr int kLastExaminedMessage = 9999;

// An account to sweep besides those of pop3_list.txt (the window's fields).
struct ExtraAccount {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
};

// The run's options, taken once at its start.
struct RunOptions {
    bool dryRunRequested = false;  // the command line's --dry-run; sarakiyo.toml may add it
    int englishRuleFlags = 0;      // EnglishRuleBits
    bool rulesFromSettings = false;  // englishRuleFlags from sarakiyo.toml's [rules] instead
    std::optional<ExtraAccount> extraAccount;
};

// One message the sweep examined, for those who want more than the lines.
struct ExaminedMessage {
    int number = 0;
    std::string sender;   // Shift_JIS, as screened
    std::string subject;  // Shift_JIS, as screened
    std::string unread;   // why the header was not screened (Shift_JIS); empty when it was
    bool chosen = false;
    std::optional<ScreenRule> rule;
    std::string match;    // the list entry that matched, as written
    std::string allowed;  // the allow_list.txt entry that kept it from a rule (Shift_JIS)
    std::string brand;    // the brand claimed (UTF-8, as brands.toml names it); empty for none
    std::string reason;   // why the brand rule chose it; empty when it did not
};

// How one mailbox's sweep ended.
struct AccountResult {
    std::string label;  // pop3_list.txt's label; empty for the extra account
    std::string host;
    int port = 0;
    std::string user;
    int received = 0;          // STAT's count; 0 when it was not reached
    int chosen = 0;
    std::vector<int> deleted;  // DELE accepted and QUIT confirmed
    // DELE accepted and QUIT written, its "+OK" never came: the server may
    // have deleted them (recorded in the log as unconfirmed).
    std::vector<int> unconfirmed;
    bool swept = false;        // the sweep went to its end
    std::string failure;       // the failure line (Shift_JIS) when it did not
    std::string failureCode;   // SweepFailureCode of it
};

// What a run shows, as it happens. Lines are Shift_JIS.
class SweepReport {
public:
    virtual ~SweepReport() = default;
    // The run starts over the panes: Memo1 emptied; with run also the
    // collected report lines and the totals.
    virtual void RunCleared(bool run) = 0;
    // Why the run stopped before any server was contacted.
    virtual void RunStopped(const std::string& line) = 0;
    // The run's dry state, known once sarakiyo.toml is read.
    virtual void DryRunKnown(bool dryRun) = 0;
    // The account being swept (its label or host); empty when none is.
    virtual void AccountChanged(const std::string& name) = 0;
    // The name ("Server:" and the account's label or host) that the
    // account's Memo1 line and report lines carry; Progress shows it next.
    virtual void ServerNamed(const std::string&) {}
    // Memo1: the run's progress and notes.
    virtual void Progress(const std::string& line) = 0;
    // A message examined: listed (its Memo1 line went out through Progress
    // first) and screened, or unread.
    virtual void Examined(const ExaminedMessage&) {}
    // A message examined before is chosen after all, at the end of the
    // header loop (the brand rule, once the provider's id is learned).
    virtual void ChosenLater(const ExaminedMessage&) {}
    // Memo2 and the run's collected report (the deletion log's text).
    virtual void Reported(const std::string& line) = 0;
    // The last count lines of the collected report are taken back.
    virtual void ReportTakenBack(int count) = 0;
    // Memo2 only: the log stamp, a word that nothing was deleted.
    virtual void Outcome(const std::string& line) = 0;
    // Memo1: something the user should mend that does not stop the run.
    virtual void Warning(const std::string& line) { Progress(line); }
    // Memo1: why a mailbox's sweep ended early.
    virtual void Failure(const std::string& line) = 0;
    // The status bar's panels, with the totals they show.
    virtual void ReceivedCounted(std::int32_t total, const std::string& panel) = 0;
    virtual void DeletionsCounted(std::int32_t total, const std::string& panel) = 0;
    virtual void AccountEnded(const AccountResult&) {}
};

// What the run asks its owner while it runs (the window's; `sarakiyo
// --check` has none).
class SweepHooks {
public:
    virtual ~SweepHooks() = default;
    // Between accounts, after each one.
    virtual void PauseAfterAccount() = 0;
    // Read for every message, as the window's check box stands now.
    virtual bool DeleteWithoutSubject() = 0;
};

// What a run did.
struct RunResult {
    bool stoppedBeforeServers = false;  // settings or list files stopped it
    std::vector<AccountResult> accounts;
    std::vector<std::string> reportLines;  // the collected report as last logged
};

class CheckRun {
public:
    // hooks: none, no pause between accounts and the no-subject rule as
    // sarakiyo.toml's [rules] says.
    CheckRun(RunTools& tools, SweepReport& report, SweepHooks* hooks = nullptr);
    ~CheckRun();

    // One run over all accounts. A stop held while QUIT's reply was awaited
    // leaves it once the sweep has recorded what it did.
    RunResult CheckAllAccounts(const RunOptions& options);

    // Tests only: a password command's limit, so that a timeout is seen in
    // less than kPasswordCommandTimeoutMs.
    void SetPasswordCommandTimeout(int ms) { passwordCommandTimeoutMs_ = ms; }

private:
    enum class DeletionPass { NothingSent, Sent, GivenUp };

    // One mailbox, the account set on the client; a stop held while QUIT's
    // reply was awaited stays in heldStop_.
    void SweepOne(int SubjectPatternCount, int FromPatternCount);
    // QUIT after accepted DELEs; a stop meanwhile waits kQuitStopGraceMs for
    // its reply and is kept in heldStop_. False when the sweep ended there.
    bool QuitAfterDeletions(std::vector<int>& accepted, std::size_t reportStart);
    void RethrowHeldStop();

    // A new run: the panes' Memo1 emptied, with run also the report and totals.
    void ClearRun(bool run);
    void PauseAfterAccount();
    void PrepareAccount(const std::string& name, const std::string& label, const std::string& host, int port,
                        const std::string& user, const std::string& password);
    void ChooseTls(const std::string& host, int port);
    // The password from the account's password_command or the keyring, when
    // its [[server]] table names one; throws PreLoginFailure when none came.
    void TakeAccountPassword();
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
    // [screening] brands: the brand data read, or the line that stops the run.
    std::string LoadBrands();
    void ListUnreadHeader(int number);
    std::string SenderText() const;
    void ReportEarlyEnd(SessionStage stage, int number, std::exception_ptr failure);
    void AppendToDeletionLog();
    void TakeBackReport(std::size_t keep);
    DeletionPass DeleteChosen(const std::vector<int>& deleteList, std::vector<int>& accepted);
    void GiveUpSession(SessionStage stage, int number, std::exception_ptr failure);
    static std::exception_ptr ExtraReply();
    std::string KeepCopy(int number, std::exception_ptr& broken);
    // Pipelining: CAPA only when the settings turn it on; the client then
    // sends commands ahead where the server lists PIPELINING.
    void PrepareSweepSpeed();
    // The header cache, only when the settings turn it on.
    void OpenSweepCache(int count);
    std::vector<int> HeadersToFetch(int last) const;
    bool HeaderFromCache(int number);
    void RememberHeader(int number);
    void FinishSweepCache();
    void ReportCacheProblems();
    HeaderCacheAccount CacheAccount() const;

    RunTools& tools_;
    TIdPOP3& pop3_;
    TIdMessage& message_;
    // The message's parsing gives the anti-freeze hook its turns, so that a
    // close or a stop signal ends a large header's parse as it ends a wait.
    std::unique_ptr<WorkTurns> parseTurns_;
    WorkTurns* otherTurns_;  // the message's before the run took it
    PatternTables& tables_;
    SweepReport& report_;
    SweepHooks* hooks_;

    RunOptions options_;
    Settings settings_;  // sarakiyo.toml as read at the start of the current run
    bool dryRun_ = false;
    int passwordCommandTimeoutMs_ = kPasswordCommandTimeoutMs;
    AllowList allowList_;
    std::string serverText_;
    std::string accountLabel_;  // label of the account being swept; empty for the extra one
    std::int32_t receivedTotal_ = 0;
    std::int32_t deleteTotal_ = 0;
    std::vector<std::string> reportLines_;  // this run's report lines (the log's text)
    AccountResult current_;
    std::exception_ptr heldStop_;  // the owner's stop, held until the sweep is recorded

    std::unique_ptr<brands::BrandRule> brandRule_;  // with [screening] brands

    std::unique_ptr<HeaderCache> sweepCache_;
    std::vector<std::string> sweepIds_;
    std::vector<bool> sweepCached_;
    std::set<std::string> sweepListed_;
};

// sarakiyo.toml for a run, its ca_file certificates loaded once as a check.
SettingsResult ReadRunSettings();
// The line for a settings file that was not understood.
std::string SettingsStopLine(const SettingsProblem& problem);
// The rule flags from the [rules] switches as the window's check boxes give them.
int EnglishRuleFlagsFor(bool english, bool outsideJp, bool multipart);
