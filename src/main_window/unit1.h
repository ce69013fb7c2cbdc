#pragma once
// Module main_window: the program itself, start here. A run (check_run.cpp)
// sweeps each account, every stage through RunStage (sweep/stage.h), so a
// close always passes (sweep.cpp; sweep_speed.cpp and sweep_cache.cpp for
// pipelining and the header cache; deletion_pass.cpp). The pieces without a
// window come from the sweep module (src/sweep): the lists (list_files.h,
// allow_list.h, missing_lists.h), screening each header (screening.h;
// text_folding.h for [screening] normalize), kept copies (kept_copies.h) and
// what a run reports (failure_line.h, deletion_log.h); sweep_report.cpp puts
// them in the panes. The subject and sender a header is screened by come
// from one call each into src/header_text (subject_decoding.h). Uses sweep,
// header_text, forms, mail, settings, header_cache, jconvert and platform;
// in src/ only the executable uses it.
//
// The main window: its components, the working state of a check run, and the
// handlers that schedule runs. Handlers live in files by concern:
// window.cpp (construction, FormCreate), layout.cpp (sizes), scheduling.cpp
// (button, timer, combo box), run.cpp (one run at a time, closing during a run).
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "forms/controls.h"
#include "forms/form.h"
#include "forms/memo.h"
#include "forms/status_bar.h"
#include "forms/timer.h"
#include "header_cache/header_cache.h"
#include "sweep/list_files.h"
#include "sweep/screening.h"
#include "sweep/stage.h"
#include "settings/settings.h"

class TIdPOP3;
class TIdAntiFreeze;
class TIdMessage;

// Longest wait for one reply line of the POP3 server.
constexpr int kPop3ReadTimeout = 120000;

class TForm1 : public TForm {
public:
    TButton* Button1;
    TMemo* Memo1;
    TMemo* Memo2;
    TTimer* Timer1;
    TMemo* Memo3;
    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TLabel* Label4;
    TEdit* EditHOST;
    TEdit* EditPORT;
    TEdit* EditUSERID;
    TEdit* EditPASSWD;
    TComboBox* ComboBox1;
    TLabel* Label5;
    TStatusBar* StatusBar1;
    TIdPOP3* IdPOP3;
    TIdAntiFreeze* IdAntiFreeze1;
    TIdMessage* IdMessage1;
    TCheckBox* CheckBox_NoSubject;
    TGroupBox* GroupBox1;
    TCheckBox* CheckBoxJP;
    TGroupBox* GroupBox2;
    TCheckBox* CheckBoxFrom;
    TCheckBox* CheckBoxMulti;

    // Match strings of subject_list.txt and from_list.txt, inside the form.
    char SubjectPatterns[kMaxPatterns][kPatternSlot] = {};
    char FromPatterns[kMaxPatterns][kPatternSlot] = {};
    // allow_list.txt, loaded when present.
    char AllowPatterns[kMaxPatterns][kPatternSlot] = {};
    bool Checking = false;
    std::int32_t DeleteTotal = 0;
    std::int32_t ReceivedTotal = 0;
    std::int32_t EnglishRuleFlags = 0;
    std::string ServerText;
    // Memo1's first line on every run of a start in the per-user folder (the
    // folder's path); empty for a start in a given folder.
    std::string FolderLine;

    TForm1();
    ~TForm1() override;

    // Window (window.cpp, layout.cpp).
    void FormCreate(TObject* Sender);
    void FormCanResize(TObject* Sender, int& NewWidth, int& NewHeight, bool& Resize);
    void FormResize(TObject* Sender);
    void FormCloseQuery(TObject* Sender, bool& CanClose);

    // Scheduling (scheduling.cpp): the only places that start runs.
    void Button1Click(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void ComboBox1Change(TObject* Sender);

    // One run over all accounts (run.cpp); the sweep of one mailbox.
    void CheckAllAccounts(TObject* Sender);
    void SweepMailbox(TObject* Sender, int SubjectPatternCount, int FromPatternCount);

    // Text helpers of the sweep; they use no member of the form.
    static bool ContainsText(std::string_view text, std::string_view pattern) { return ::ContainsText(text, pattern); }

    bool RunInProgress() const { return runInProgress_; }
    // --dry-run on the command line: every run is dry, whatever the settings say.
    void SetDryRunRequested(bool on);
    bool DryRun() const { return dryRun_; }
    // Test seam: called at the start of every run, before CheckAllAccounts.
    // Tests use it to count runs and to act while a run is in progress.
    TNotifyEvent RunStartHook;

private:
    // Shows "Server:" and the name in Memo1 and ServerText, and sets the account on IdPOP3.
    void PrepareAccount(const std::string& name, const std::string& host, int port, const std::string& user,
                        const std::string& password);
    // TLS of the account about to be swept, from the run's settings (account_tls.cpp).
    void ChooseTls(const std::string& host, int port);
    // Why a sweep ended early, as one line in Memo1 (sweep_report.cpp).
    enum class SweepStep { Close, Open, Count, Header, Copy, Delete };
    void ReportEarlyEnd(SweepStep step, int number, std::exception_ptr failure);
    void ScreenMessage(const MessageTexts& message, const ScreenSettings& settings, std::vector<int>& deleteList);
    void AppendToDeletionLog();
    // The caption during and after a run: the title, a dry-run mark, the account.
    std::string RunCaption(const std::string& account = {}) const;
    // DELE of every chosen message (deletion_pass.cpp), a copy kept first when
    // asked. GivenUp when a failure other than a refusal left the session out
    // of step: it was then closed without QUIT, so the server deletes nothing.
    enum class DeletionPass { NothingSent, Sent, GivenUp };
    DeletionPass DeleteChosen(const std::vector<int>& deleteList, bool ahead);
    // A header block that was read but could not be taken as it came: listed
    // in Memo1 with why, never screened (sweep.cpp).
    void ListUnreadHeader(int number);
    // Drops the connection without QUIT after a failure in the deletion pass,
    // with the failure line in Memo1 and a word in Memo2 that nothing was deleted.
    void GiveUpSession(SweepStep step, int number, std::exception_ptr failure);
    bool ExtraReplyWaits(bool ahead);
    static std::exception_ptr ExtraReply();
    // Pipelining (sweep_speed.cpp): CAPA is asked for only when the settings
    // turn it on; commands go ahead only when the server lists PIPELINING.
    void PrepareSweepSpeed();
    bool CommandsAhead() const;
    void QueueHeaders(int last);
    void FetchSweepHeader(int number, bool ahead);
    void QueueDeletes(const std::vector<int>& deleteList, bool ahead);
    void DeleteOne(int number, bool ahead);
    // The header cache (sweep_cache.cpp), only when the settings turn it on:
    // UIDL after STAT, cached headers screened like fetched ones, entries of
    // messages gone from the server dropped after the header loop.
    void OpenSweepCache(int count);
    bool HeaderFromCache(int number, bool ahead);
    void RememberHeader(int number);
    void FinishSweepCache();
    void ReportCacheProblems();

    enum class RunOutcome { Finished, Dropped, Abandoned };
    RunOutcome RunCheck(TObject* Sender);
    void ProcessWhileWaiting();
    void BuildComponents();
    std::uint32_t PeriodAfterRun(int minutesBefore, unsigned changesBefore) const;

    Settings settings_;  // sarakiyo.toml as read at the start of the current run
    bool dryRunRequested_ = false;
    bool dryRun_ = false;  // this run sends no DELE and writes no log
    PatternSet allowList_;  // over AllowPatterns, as loaded for this run
    std::string accountLabel_;  // label of the account being swept; empty for the window's
    // Keeps a copy of message number in the keep_copies folder: "" when kept,
    // else why not. broken is set when the session can no longer be trusted.
    std::string KeepCopy(int number, std::exception_ptr& broken);
    std::unique_ptr<HeaderCache> sweepCache_;   // open during one sweep
    std::vector<std::string> sweepIds_;         // UIDL by message number; empty: not usable
    std::vector<bool> sweepCached_;             // numbers screened from the cache this sweep
    std::set<std::string> sweepListed_;         // ids the server listed for the messages examined
    bool runInProgress_ = false;
    bool closeRequested_ = false;
    // Valid interval changes so far, and the minutes of the latest one.
    unsigned intervalChanges_ = 0;
    int latestValidMinutes_ = 0;

    std::unique_ptr<TIdPOP3> pop3_;
    std::unique_ptr<TIdAntiFreeze> antiFreeze_;
    std::unique_ptr<TIdMessage> message_;
};

extern TForm1* Form1;

// sarakiyo.toml for a run, its ca_file certificates loaded once as a check.
SettingsResult ReadRunSettings();
// The Memo1 line for a settings file that was not understood.
std::string SettingsStopLine(const SettingsProblem& problem);
