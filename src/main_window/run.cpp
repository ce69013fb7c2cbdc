#include "main_window/unit1.h"

#include <utility>

#include "forms/application.h"
#include "platform/memory.h"
#include "sweep/run_abandoned.h"
#include "sweep/run_tools.h"

// One run at a time: a request that arrives while a run is in progress (from a
// handler entered during a network wait) is dropped; the run going on serves it.
TForm1::RunOutcome TForm1::RunCheck(TObject* Sender)
{
    if (runInProgress_)
        return RunOutcome::Dropped;
    runInProgress_ = true;
    try {
        if (RunStartHook)
            RunStartHook(Sender);
        CheckAllAccounts(Sender);
    } catch (const RunAbandoned&) {
        runInProgress_ = false;
        StopIdleWatchers();
        // Abandoned in a pause, a session a failed sweep left open is still
        // there: drop it without QUIT, as an abandoned network wait does.
        tools_->DropConnection();
        Close();
        return RunOutcome::Abandoned;
    } catch (...) {
        runInProgress_ = false;
        throw;
    }
    runInProgress_ = false;
    ReleaseFreeMemory();  // each run's texts are gone; keep months of runs from creeping up
    if (closeRequested_) {
        StopIdleWatchers();
        Close();
        return RunOutcome::Abandoned;
    }
    // New mail told during the run: one more run, once this one is over.
    if (std::exchange(runAgain_, false) && Checking) {
        const std::weak_ptr<bool> alive = alive_;
        Application->Post([this, alive] {
            if (alive.lock())
                IdleNewMail();
        });
    }
    return RunOutcome::Finished;
}

// Closing during a run is put off: the run is abandoned at its next network
// wait or pause slice, and the handler that started it closes the window.
// In tray mode a close only hides the window (a run goes on); 終了 closes it.
void TForm1::FormCloseQuery(TObject*, bool& CanClose)
{
    if (trayMode_ && !quitRequested_) {
        CanClose = false;
        SetVisible(false);
        return;
    }
    if (!runInProgress_) {
        StopIdleWatchers();
        if (trayMode_)
            Application->Terminate();  // a hidden window would not end the loop
        return;
    }
    closeRequested_ = true;
    CanClose = false;
}

// The anti-freeze hook, called by the mail layer between waiting slices.
void TForm1::ProcessWhileWaiting()
{
    if (!closeRequested_)
        Application->ProcessMessages();
    if (closeRequested_ && runInProgress_)
        throw RunAbandoned();
}
