// The window's side of a run: the options its check boxes and fields give,
// and the panes, caption and status bar that show what the run reports.
#include "main_window/unit1.h"
#include "main_window/window_texts.h"
#include "platform/sjis.h"
#include "platform/text.h"
#include "sweep/run_tools.h"

namespace {

constexpr unsigned kAccountPause = 5000;

bool AllDigits(const std::string& s)
{
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The window's own account is swept only when every field is filled in.
std::optional<ExtraAccount> WindowAccount(const TForm1& form)
{
    const std::string& port = form.EditPORT->Text();
    if (form.EditHOST->Text().empty() || port.empty() || form.EditUSERID->Text().empty() ||
        form.EditPASSWD->Text().empty() || !AllDigits(port))
        return std::nullopt;
    return ExtraAccount{form.EditHOST->Text(), ReadDecimal(port), form.EditUSERID->Text(), form.EditPASSWD->Text()};
}

}  // namespace

// What a run reports, shown in the panes, the caption and the status bar;
// and what it asks the window as it runs.
class TForm1::PaneReport : public SweepReport, public SweepHooks {
public:
    explicit PaneReport(TForm1& form) : form_(form) {}

    void RunCleared(bool run) override
    {
        // The folder line of a per-user start stays first whatever a run shows.
        form_.Memo1->Lines.Clear();
        if (!form_.FolderLine.empty())
            form_.Memo1->Lines.Add(form_.FolderLine);
        for (const std::string& notice : form_.standingNotices_)
            form_.Memo1->Lines.Add(notice);
        if (!run)
            return;
        form_.Memo3->Lines.Clear();
        form_.DeleteTotal = 0;
        form_.ReceivedTotal = 0;
    }
    void RunStopped(const std::string& line) override { form_.Memo1->Lines.Add(line); }
    void DryRunKnown(bool dryRun) override
    {
        form_.dryRun_ = dryRun;
        form_.SetCaption(form_.RunCaption());
    }
    void AccountChanged(const std::string& name) override { form_.SetCaption(form_.RunCaption(name)); }
    void ServerNamed(const std::string& serverText) override { form_.ServerText = serverText; }
    void Progress(const std::string& line) override { form_.Memo1->Lines.Add(line); }
    void Reported(const std::string& line) override
    {
        form_.Memo2->Lines.Add(line);
        form_.Memo3->Lines.Add(line);
    }
    void ReportTakenBack(int count) override { form_.Memo3->Lines.KeepFirst(form_.Memo3->Lines.Count() - count); }
    void Outcome(const std::string& line) override { form_.Memo2->Lines.Add(line); }
    void Warning(const std::string& line) override { form_.Memo1->Lines.Add(line); }
    void Failure(const std::string& line) override { form_.Memo1->Lines.Add(line); }
    void ReceivedCounted(std::int32_t total, const std::string& panel) override
    {
        form_.ReceivedTotal = total;
        form_.StatusBar1->Panels(0).SetText(panel);
    }
    void DeletionsCounted(std::int32_t total, const std::string& panel) override
    {
        form_.DeleteTotal = total;
        form_.StatusBar1->Panels(1).SetText(panel);
    }
    // The pause waits in slices that give the anti-freeze hook its turn, as
    // network waits do: the window answers and a close ends the run. What the
    // sweep wrote is shown first, not after the pause.
    void PauseAfterAccount() override
    {
        form_.Memo1->ShowPendingLines();
        form_.Memo2->ShowPendingLines();
        PauseAnswering(kAccountPause);
    }
    bool DeleteWithoutSubject() override { return form_.CheckBox_NoSubject->Checked(); }

private:
    TForm1& form_;
};

void TForm1::CreateRun()
{
    auto panes = std::make_unique<PaneReport>(*this);
    run_ = std::make_unique<CheckRun>(*tools_, *panes, panes.get());
    report_ = std::move(panes);
}

std::string TForm1::RunCaption(const std::string& account) const
{
    // The label follows the title directly; the trial mark closes the caption.
    static const std::string kDryMark = Sjis(" [試行]");
    static const std::string kCloseEnds = Sjis(" (閉じるとチェックも終わります)");
    return kAppTitle + account + (dryRun_ ? kDryMark : std::string()) + (closeEndsChecks_ ? kCloseEnds : std::string());
}

void TForm1::AddStandingNotice(const std::string& line)
{
    standingNotices_.push_back(line);
    Memo1->Lines.Add(line);
}

void TForm1::SetDryRunRequested(bool on)
{
    dryRunRequested_ = dryRun_ = on;
    SetCaption(RunCaption());
}

int TForm1::CheckBoxRuleFlags() const
{
    return EnglishRuleFlagsFor(CheckBoxJP->Checked(), CheckBoxFrom->Checked(), CheckBoxMulti->Checked());
}

// The check boxes and fields are read once, as the run starts; the one box
// read per message is asked through the hooks.
void TForm1::CheckAllAccounts(TObject*)
{
    RunOptions options;
    options.dryRunRequested = dryRunRequested_;
    options.englishRuleFlags = EnglishRuleFlags = CheckBoxRuleFlags();
    options.extraAccount = WindowAccount(*this);
    ShowRunStarting();
    ShowRunOutside(run_->CheckAllAccounts(options));
    SyncIdleWatchers(options.extraAccount);
}
