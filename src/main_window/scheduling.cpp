/*
 * Decides when runs start: the button turns checking on or off, and a timer tick or a valid
 * interval change starts a run while it is on. The button and the combo box stop the timer before
 * their run and set the period afterwards, so the wait is counted from the end of the run.
 */
#include <cstdint>

#include "forms/application.h"
#include "main_window/unit1.h"
#include "main_window/window_texts.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace {

constexpr int kMaxChangeMinutes = 11999;
constexpr std::uint32_t kMinuteMs = 60000;

int ComboMinutes(const TComboBox* box)
{
    return ReadDecimal(box->Text());
}

// m minutes as a timer interval; 0 (no period) when m is not positive or the
// milliseconds do not fit the timer's 32 bits.
std::uint32_t PeriodMs(int minutes)
{
    if (minutes < 1)
        return 0;
    // Computed in 64 bits so that the product cannot wrap before the test: 71582 minutes still
    // fit, 71583 give 0.
    const std::uint64_t ms = static_cast<std::uint64_t>(minutes) * kMinuteMs;
    return ms > UINT32_MAX ? 0 : static_cast<std::uint32_t>(ms);
}

}  // namespace

// A valid interval change made while the run went on wins over the minutes
// read before the run: the period then matches what the combo box shows.
std::uint32_t TForm1::PeriodAfterRun(int minutesBefore, unsigned changesBefore) const
{
    // Started with 5 minutes and changed to 10 during the run, the counter differs and 10 is used.
    return PeriodMs(intervalChanges_ != changesBefore ? latestValidMinutes_ : minutesBefore);
}

void TForm1::Button1Click(TObject* Sender)
{
    if (Checking) {
        Timer1->SetInterval(0);
        Button1->SetCaption(kStartCheckCaption);
        Checking = false;
        StopIdleWatchers();
        ShowCheckingState();
        return;
    }
    const int minutes = ComboMinutes(ComboBox1);
    // Taken before the run, because ComboBox1Change can be entered while the run waits on the
    // network.
    const unsigned changes = intervalChanges_;
    Timer1->SetInterval(0);
    Button1->SetCaption(kStopCheckCaption);
    Checking = true;
    ShowCheckingState();
    // The window is closing here, so the timer stays stopped.
    if (RunCheck(Sender) == RunOutcome::Abandoned)
        return;
    Timer1->SetInterval(PeriodAfterRun(minutes, changes));
}

void TForm1::Timer1Timer(TObject* Sender)
{
    if (Checking)
        RunCheck(Sender);
}

void TForm1::ComboBox1Change(TObject* Sender)
{
    const int minutes = ComboMinutes(ComboBox1);
    if (minutes < 1 || minutes > kMaxChangeMinutes)
        return;
    // Counted before the snapshot is taken, so this change does not look like a later one. A
    // further change during the run below does.
    const unsigned changes = ++intervalChanges_;
    latestValidMinutes_ = minutes;
    Timer1->SetInterval(0);
    // Inside another run this call is dropped and the period is set at once; the outer handler
    // sets it again when its run ends.
    if (Checking && RunCheck(Sender) == RunOutcome::Abandoned)
        return;
    Timer1->SetInterval(PeriodAfterRun(minutes, changes));
}

void TForm1::StartAsConfigured()
{
    const SettingsResult read = ReadSettingsFile(kSettingsFile);
    if (!read.settings) {  // each run says it again, and stops
        Memo1->Lines.Add(DescribeSettingsProblem(kSettingsFile, read.problem));
        return;
    }
    const Settings& settings = *read.settings;
    CheckBox_NoSubject->SetChecked(settings.rules.noSubject);
    CheckBoxJP->SetChecked(settings.rules.english);
    CheckBoxFrom->SetChecked(settings.rules.englishOutsideJp);
    CheckBoxMulti->SetChecked(settings.rules.englishMultipart);
    if (settings.window.intervalMinutes) {
        const std::string minutes = std::to_string(*settings.window.intervalMinutes);
        const std::vector<std::string>& items = ComboBox1->Items();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i] == minutes)
                ComboBox1->SetItemIndex(static_cast<int>(i));
        Timer1->SetInterval(PeriodMs(*settings.window.intervalMinutes));
    }
    UseTrayAndNotifications(settings.window);
    if (settings.window.startChecking)
        Application->Post([this] {
            // The post runs later, when checking may already be on; pressing the button then would
            // stop it.
            if (!Checking)
                Button1Click(this);
        });
}
