// The window's IMAP IDLE watchers: made and ended with the checking state,
// and set anew after each run from that run's settings. A watcher works on
// its own thread; what it tells is handed to the window's thread.
#include "forms/application.h"
#include "main_window/unit1.h"

IdleWatcher::Events TForm1::IdleEvents()
{
    const std::weak_ptr<bool> alive = alive_;
    IdleWatcher::Events events;
    events.newMail = [this, alive] {
        Application->PostFromThread([this, alive] {
            if (alive.lock())
                IdleNewMail();
        });
    };
    events.line = [this, alive](const std::string& line) {
        Application->PostFromThread([this, alive, line] {
            if (alive.lock())
                Memo1->Lines.Add(line);
        });
    };
    return events;
}

void TForm1::SyncIdleWatchers(const std::optional<ExtraAccount>& extraAccount)
{
    const std::shared_ptr<const Settings> settings = run_->LastSettings();
    if (!Checking || !settings) {  // off, or a run that stopped before its settings held
        StopIdleWatchers();
        return;
    }
    std::map<std::string, std::unique_ptr<IdleWatcher>> next;
    for (const SweepAccount& account : IdleAccounts(*settings, extraAccount)) {
        std::string key = IdleWatchKey(account, *settings);
        if (next.count(key))
            continue;  // the same mailbox twice: one watcher
        if (auto kept = idleWatchers_.find(key); kept != idleWatchers_.end()) {
            next.emplace(key, std::move(kept->second));
            idleWatchers_.erase(kept);
        } else {
            next.emplace(key, std::make_unique<IdleWatcher>(account, *settings, IdleEvents(), IdleTimes));
        }
    }
    StopIdleWatchers();  // those no longer wanted
    idleWatchers_ = std::move(next);
}

// All are asked first, then waited for: each ends within a waiting slice.
void TForm1::StopIdleWatchers()
{
    for (auto& [key, watcher] : idleWatchers_)
        watcher->Stop();
    idleWatchers_.clear();
}

void TForm1::IdleNewMail()
{
    if (!Checking || closeRequested_)
        return;
    if (runInProgress_) {
        runAgain_ = true;  // the run going on may have passed the account already
        return;
    }
    RunCheck(this);
}
