#pragma once
// One check run over every account, with no window: sarakiyo.toml and the
// list files read, each account's mailbox swept by a MailboxSweep of its own
// (mailbox_sweep.h: STAT, TOP n 0 for each header, the rules, DELE of the
// chosen, QUIT, the deletion log appended), through the mailbox seam
// (mailbox.h). The run borrows its tools (run_tools.h) from its owner for
// its whole length, and keeps its own totals and report lines. What a run
// shows goes out through SweepReport, output only; the window writes it to
// its panes (main_window), `sarakiyo --check` to standard output and error.
// What the run asks its owner while it runs goes through SweepHooks.
//
// A stage's failure ends that mailbox's sweep with one failure line, while
// the abandon the owner's anti-freeze hook throws (RunAbandoned, on a close
// or a signal) passes through to the owner, the connection dropped without
// QUIT.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "sweep/account_password.h"
#include "sweep/allow_list.h"
#include "sweep/list_files.h"
#include "sweep/screening.h"
#include "sweep/run_tools.h"

namespace brands {
class BrandRule;
}
class TIdMessage;
class WorkTurns;

// Longest wait for one reply line of the POP3 server.
constexpr int kPop3ReadTimeout = 120000;

// An account to sweep besides those of pop3_list.txt (the window's fields).
struct ExtraAccount {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
};

// One account as a sweep takes it.
struct SweepAccount {
    std::string name;   // what Memo1 and the caption call it: its label, or the host
    std::string label;  // pop3_list.txt's label; empty for the extra account
    std::string host;
    int port = 0;
    std::string user;
    std::string password;  // the list file's or the window's field
    // IMAP: the folder swept (UTF-8, as sarakiyo.toml writes it) when the
    // account sweeps several; empty: its first (or only) folder.
    std::string folder;
};
SweepAccount AccountFrom(const AccountRecord& record);
SweepAccount AccountFrom(const ExtraAccount& extra);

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
    std::string folder;        // IMAP: the folder (UTF-8) when the account sweeps several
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

// What a run keeps across its sweeps, which add to it: the totals its
// panels show and the report lines its log records.
struct RunTally {
    std::int32_t received = 0;
    std::int32_t deleted = 0;
    std::vector<std::string> reportLines;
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

    // The settings of the latest run, once it got past reading them and the
    // list files; null when it stopped before (the window's watchers then stop).
    std::shared_ptr<const Settings> LastSettings() const { return lastSettings_; }

    // Tests only: a password command's limit, so that a timeout is seen in
    // less than kPasswordCommandTimeoutMs.
    void SetPasswordCommandTimeout(int ms) { passwordCommandTimeoutMs_ = ms; }

private:
    // A new run: the panes' Memo1 emptied, with run also the report and totals.
    void ClearRun(bool run);
    void PauseAfterAccount();
    // [screening] brands: the brand data read, or the line that stops the run.
    std::string LoadBrands();

    RunTools& tools_;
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
    std::shared_ptr<const Settings> lastSettings_;
    bool dryRun_ = false;
    int passwordCommandTimeoutMs_ = kPasswordCommandTimeoutMs;
    AllowList allowList_;
    RunTally tally_;  // this run's totals and report lines
    std::unique_ptr<brands::BrandRule> brandRule_;  // with [screening] brands
};

// sarakiyo.toml for a run, its ca_file certificates loaded once as a check.
SettingsResult ReadRunSettings();
// The line for a settings file that was not understood.
std::string SettingsStopLine(const SettingsProblem& problem);
// The rule flags from the [rules] switches as the window's check boxes give them.
int EnglishRuleFlagsFor(bool english, bool outsideJp, bool multipart);
