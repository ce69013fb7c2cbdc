#pragma once
// Module main_window: the program's window, start here. A run is the sweep
// module's (src/sweep, check_run.h): the window only starts it (run.cpp,
// scheduling.cpp), gives it the options of its check boxes and fields, and
// shows what it reports in its panes (sweep.cpp). Uses sweep, forms,
// settings, jconvert and platform, never mail: the run's tools (the client,
// the message record, the anti-freeze hook, the pattern tables) are one
// object of the sweep module's that the form owns. In src/ only the
// executable uses it.
//
// The main window: its components, the working state of a check run, and the
// handlers that schedule runs. Handlers live in files by concern:
// window.cpp (construction, FormCreate), layout.cpp (sizes), scheduling.cpp
// (button, timer, combo box), run.cpp (one run at a time, closing during a run),
// sweep.cpp (the run's options and its report in the panes), outside.cpp
// (the tray icon and the desktop notifications), idle.cpp (the IMAP IDLE
// watchers, whose threads hand their news over to the window's).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forms/controls.h"
#include "forms/form.h"
#include "forms/memo.h"
#include "forms/notifier.h"
#include "forms/status_bar.h"
#include "forms/timer.h"
#include "forms/tray_icon.h"
#include "sweep/check_run.h"
#include "sweep/idle_watch.h"
#include "sweep/list_files.h"
#include "sweep/screening.h"
#include "settings/settings.h"

class TIdPOP3;
class TIdAntiFreeze;
class TIdMessage;
class RunTools;

class TForm1 : public TForm {
    // The run's tools (sweep/run_tools.h), made with the form: IdPOP3,
    // IdAntiFreeze1, IdMessage1 and the pattern tables below are in it.
    // First, so that the names can refer into it.
    std::unique_ptr<RunTools> tools_;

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
    // Shown only with [window] tray = true on a desktop that has a tray.
    TTrayIcon* TrayIcon1;
    TTrayMenuItem* TrayCheckItem;  // "チェック開始" / "チェック停止", as Button1
    TTrayMenuItem* TrayQuitItem;   // "終了"
    // Used only with [window] notify = true.
    TNotifier* Notifier1;

    // Match strings of subject_list.txt and from_list.txt, in the form's
    // tools (with allow_list.txt's).
    char (&SubjectPatterns)[kMaxPatterns][kPatternSlot];
    char (&FromPatterns)[kMaxPatterns][kPatternSlot];
    bool Checking = false;
    // What the window shows of the latest run, as the run reports it (the
    // run keeps its own totals; nothing here goes back into it).
    std::int32_t DeleteTotal = 0;
    std::int32_t ReceivedTotal = 0;
    std::string ServerText;
    // The rules the check boxes gave the latest run as it started.
    std::int32_t EnglishRuleFlags = 0;
    // Memo1's first line on every run of a start in the per-user folder (the
    // folder's path); empty for a start in a given folder.
    std::string FolderLine;
    // A start-up notice (no tray, no notification service): added to Memo1
    // now and again at the head of Memo1 (after FolderLine) on every run, so
    // that a run started at once does not clear it away.
    void AddStandingNotice(const std::string& line);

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

    // sarakiyo.toml's [window] and [rules] as the window starts: the interval,
    // the check boxes, and "チェック開始" pressed once the window is up when
    // start_checking says so. A file not understood leaves the defaults and
    // says why in Memo1.
    void StartAsConfigured();

    // The tray and the notifications (outside.cpp).
    void TrayIcon1Click(TObject* Sender);
    void TrayCheckItemClick(TObject* Sender);
    void TrayQuitItemClick(TObject* Sender);
    void Notifier1Unavailable(TObject* Sender, NotifierProblem problem, const std::string& detail);
    // In tray mode a close hides the window; 終了 ends the program.
    bool TrayMode() const { return trayMode_; }
    // The one notification a run gives: nothing when it deleted nothing and
    // every mailbox was checked.
    struct RunNotification {
        std::string summary;
        std::string body;
    };
    static std::optional<RunNotification> NotificationFor(const RunResult& result);

    // One run over all accounts (run.cpp).
    void CheckAllAccounts(TObject* Sender);

    // Text helpers of the sweep; they use no member of the form.
    static bool ContainsText(std::string_view text, std::string_view pattern) { return ::ContainsText(text, pattern); }

    bool RunInProgress() const { return runInProgress_; }
    // --dry-run on the command line: every run is dry, whatever the settings say.
    void SetDryRunRequested(bool on);
    bool DryRun() const { return dryRun_; }
    // IMAP IDLE (idle.cpp): while Checking, each account whose [[server]]
    // table says idle = true has a watcher, set anew after every run from
    // that run's settings; new mail starts a run as the timer does (one
    // more right after a run going on, never two at once). Never in
    // `sarakiyo --check`.
    std::size_t IdleWatcherCount() const { return idleWatchers_.size(); }
    std::size_t IdleWatchersWatching() const
    {
        std::size_t n = 0;
        for (const auto& [key, watcher] : idleWatchers_)
            n += watcher->Watching() ? 1 : 0;
        return n;
    }
    IdleTiming IdleTimes;  // tests shorten the pauses

    // Test seam: called at the start of every run, before CheckAllAccounts.
    // Tests use it to count runs and to act while a run is in progress.
    TNotifyEvent RunStartHook;

private:
    class PaneReport;
    // The caption during and after a run: the title, a dry-run mark, the account.
    std::string RunCaption(const std::string& account = {}) const;
    // The rules as the check boxes stand now.
    int CheckBoxRuleFlags() const;
    void CreateRun();
    // What the tray and the notifications show of a run (outside.cpp).
    void UseTrayAndNotifications(const WindowSettings& window);
    void ShowRunStarting();
    void ShowRunOutside(const RunResult& result);
    void ShowCheckingState();

    enum class RunOutcome { Finished, Dropped, Abandoned };
    RunOutcome RunCheck(TObject* Sender);
    void ProcessWhileWaiting();
    void BuildComponents();
    std::uint32_t PeriodAfterRun(int minutesBefore, unsigned changesBefore) const;
    void SyncIdleWatchers(const std::optional<ExtraAccount>& extraAccount);
    void StopIdleWatchers();
    void IdleNewMail();
    IdleWatcher::Events IdleEvents();

    bool dryRunRequested_ = false;
    bool dryRun_ = false;  // this run sends no DELE and writes no log
    bool runInProgress_ = false;
    bool closeRequested_ = false;
    bool trayMode_ = false;
    bool quitRequested_ = false;  // 終了 in tray mode: a close that ends the program
    bool notify_ = false;
    // A tray was asked for and there is none: closing the window ends the
    // program and its checks, which the caption says.
    bool closeEndsChecks_ = false;
    std::vector<std::string> standingNotices_;
    std::string lastRunHint_;     // the tooltip's lines on the last run
    // Valid interval changes so far, and the minutes of the latest one.
    unsigned intervalChanges_ = 0;
    int latestValidMinutes_ = 0;

    // Keyed by IdleWatchKey: a watcher whose account and table stay as they
    // were goes on across runs.
    std::map<std::string, std::unique_ptr<IdleWatcher>> idleWatchers_;
    bool runAgain_ = false;  // new mail was told while a run went on
    // Events a watcher posted reach the form only while it lives.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::unique_ptr<SweepReport> report_;  // a PaneReport: the run's report and its hooks
    std::unique_ptr<CheckRun> run_;        // the sweep, over tools_
};

extern TForm1* Form1;
