// The window's side outside itself: the tray icon that tells whether a run
// goes on or failed and lets the window be hidden, and one desktop
// notification after a run that deleted mail or could not check a mailbox.
#include "forms/application.h"
#include "main_window/unit1.h"
#include "main_window/window_texts.h"
#include "platform/datetime.h"
#include "platform/sjis.h"

namespace {

// The account as the user knows it: its label, or the host of the window's own.
std::string AccountName(const AccountResult& account)
{
    const std::string name = account.label.empty() ? account.host : account.label;
    return account.folder.empty() ? name : name + " (" + Utf8ToSjis(account.folder) + ")";
}

// A run stopped before its servers counts as failed even when no account carries a failure text.
bool Failed(const RunResult& result)
{
    if (result.stoppedBeforeServers)
        return true;
    for (const AccountResult& account : result.accounts)
        if (!account.failure.empty())
            return true;
    return false;
}

}  // namespace

// Deletions and failures are gathered separately in one pass, then joined, so an account that
// deleted mail and then failed appears in both parts.
std::optional<TForm1::RunNotification> TForm1::NotificationFor(const RunResult& result)
{
    int deleted = 0;
    std::string perAccount;
    std::string failures;
    for (const AccountResult& account : result.accounts) {
        if (!account.deleted.empty()) {
            deleted += static_cast<int>(account.deleted.size());
            // The separator goes in front of every entry but the first: accounts A with 3 and B
            // with 1 give "A 3, B 1".
            perAccount += (perAccount.empty() ? "" : ", ") + AccountName(account) + " " +
                          std::to_string(account.deleted.size());
        }
        // Each entry starts with a line break, so the list can follow the deletion text directly;
        // the first break is dropped below when there is no such text.
        if (!account.failure.empty())
            failures += "\n" + AccountName(account) + ": " + account.failure;
    }
    if (deleted == 0 && failures.empty())
        return std::nullopt;
    RunNotification n;
    if (deleted > 0) {
        n.summary = Sjis("迷惑メールを削除しました");
        n.body = std::to_string(deleted) + Sjis(" 通削除しました: ") + perAccount;
    }
    if (!failures.empty()) {
        static const std::string kFailed = Sjis("チェックできなかったメールボックスがあります");
        n.summary = n.summary.empty() ? kFailed : n.summary + Sjis("。") + kFailed;
        // After a deletion text the leading line break stays and puts the failures on their own
        // lines. With an empty body, substr(1) removes it, so the body does not open with a blank
        // line.
        n.body += failures.substr(n.body.empty() ? 1 : 0);
    }
    return n;
}

void TForm1::UseTrayAndNotifications(const WindowSettings& window)
{
    if (window.tray) {
        if (TTrayIcon::SystemTrayAvailable()) {
            trayMode_ = true;
            // Hiding the window to the tray must not end the program. Quitting then depends on
            // FormCloseQuery, which calls Terminate once the quit item has been chosen.
            Application->SetQuitOnLastWindowClosed(false);
            ShowCheckingState();
            TrayIcon1->SetHint(kAppTitle + Sjis("\nまだチェックしていません"));
            TrayIcon1->SetPicture(TrayPicture::Idle);
            TrayIcon1->SetVisible(true);
        } else {
            AddStandingNotice(Sjis("デスクトップにトレイがないため、トレイのアイコンは出しません "
                                   "(ウインドウを閉じるとプログラムは終わります)"));
            // Set before SetCaption, because RunCaption reads this flag to add its closing remark.
            closeEndsChecks_ = true;
            SetCaption(RunCaption());
        }
    }
    if (window.notify) {
        notify_ = true;
        Notifier1->CheckService();
    }
}

// Copies the button's caption, so it has to be called after that caption has changed, as
// Button1Click does both when starting and when stopping.
void TForm1::ShowCheckingState()
{
    TrayCheckItem->SetCaption(Button1->Caption());
}

void TForm1::ShowRunStarting()
{
    if (!trayMode_)
        return;
    TrayIcon1->SetPicture(TrayPicture::Checking);
    // The previous run's lines stay in the tooltip while the new run goes on; before the first run
    // they are empty.
    TrayIcon1->SetHint(RunCaption() + Sjis("\nチェックしています") + lastRunHint_);
}

// Takes the finished run's result from CheckAllAccounts. The tray part and the notification part
// depend on separate settings, so either can work without the other.
void TForm1::ShowRunOutside(const RunResult& result)
{
    if (trayMode_) {
        int received = 0, deleted = 0, failed = 0;
        for (const AccountResult& account : result.accounts) {
            received += account.received;
            deleted += static_cast<int>(account.deleted.size());
            failed += account.failure.empty() ? 0 : 1;
        }
        // Assigned, not appended, so the lines of the run before are replaced. Every piece starts
        // with a line break, which lets the whole text follow any first line.
        lastRunHint_ = Sjis("\n最終チェック ") + DateTimeText();
        // A run stopped before its servers shows the reason's place instead of the counts.
        if (result.stoppedBeforeServers)
            lastRunHint_ += Sjis("\nチェックを中止しました (左の欄に理由があります)");
        else
            lastRunHint_ += Sjis("\n受信 ") + std::to_string(received) + Sjis(" 通、削除 ") + std::to_string(deleted) +
                            Sjis(" 通");
        if (failed > 0)
            lastRunHint_ += Sjis("\nチェックできなかったメールボックス ") + std::to_string(failed);
        // The picture uses Failed, not the count above, so a stopped run shows the failure picture
        // even when failed is 0.
        TrayIcon1->SetPicture(Failed(result) ? TrayPicture::Failure : TrayPicture::Idle);
        TrayIcon1->SetHint(RunCaption() + lastRunHint_);
    }
    if (notify_) {
        if (const auto n = NotificationFor(result))
            Notifier1->Notify(n->summary, n->body);
    }
}

// A click on the icon shows a hidden or minimized window and hides a shown one.
void TForm1::TrayIcon1Click(TObject*)
{
    // A minimized window can still count as visible, so both states are tested; otherwise a click
    // would hide it instead of bringing it back.
    if (Visible() && !Minimized())
        SetVisible(false);
    else
        BringToFront();
}

void TForm1::TrayCheckItemClick(TObject* Sender)
{
    // Goes through the button's handler, so the menu item toggles checking and both captions
    // change together.
    Button1Click(Sender);
}

void TForm1::TrayQuitItemClick(TObject*)
{
    // Must be set before Close: in tray mode FormCloseQuery would otherwise only hide the window.
    // During a run the close is still put off until that run ends or is abandoned.
    quitRequested_ = true;
    Close();
}

void TForm1::Notifier1Unavailable(TObject*, NotifierProblem problem, const std::string& detail)
{
    static const std::string kCannot = Sjis("デスクトップ通知を送れません: ");
    std::string line = kCannot;
    switch (problem) {
    case NotifierProblem::NoBus:
        line += Sjis("セッションバスにつながりません");
        break;
    case NotifierProblem::NoService:
        line += Sjis("通知サービス (org.freedesktop.Notifications) がありません");
        break;
    case NotifierProblem::Refused:
        line += Sjis("通知サービスがエラーを返しました");
        break;
    }
    if (!detail.empty())
        line += " (" + detail + ")";
    // Told once: a missing bus or service stays missing, so it stays in view.
    if (problem == NotifierProblem::Refused)
        Memo1->Lines.Add(line);
    else
        AddStandingNotice(line);
}
