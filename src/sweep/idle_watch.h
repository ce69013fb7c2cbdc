#pragma once
// IMAP IDLE for the window: an account whose [[server]] table says
// protocol = "imap" and idle = true gets a watcher while the window checks
// on its timer. The watcher holds one connection of its own on a thread of
// its own, logged in as the account's sweep logs in (LoginFor, the same
// password sources and OAuth2 token), with the swept folder open read-only
// (EXAMINE), and idles there. When the server tells of new mail it asks its
// owner for a sweep; it never moves, deletes or flags anything itself.
// `sarakiyo --check` never makes one.
//
// Its events come on the watcher's thread: the owner hands them over to its
// own. A broken connection is told once, then tried again after a pause
// that doubles from IdleTiming::firstRetryMs up to maxRetryMs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "sweep/check_run.h"

class TImapClient;

struct IdleTiming {
    // IDLE is ended and sent again within this; servers may drop an IDLE
    // after 30 minutes (RFC 2177 asks clients to renew it before 29).
    int renewMs = 28 * 60 * 1000;
    int firstRetryMs = 30 * 1000;
    int maxRetryMs = 15 * 60 * 1000;
    int readTimeoutMs = kPop3ReadTimeout;  // one response's bytes, once it has begun
    // New mail is told at most once in this long; news meanwhile is told
    // when it is over, so a server that keeps announcing cannot keep the
    // window sweeping back to back.
    int minNewMailGapMs = 10 * 1000;
    // An IDLE that ends sooner (the server ends each at once, or keeps
    // announcing) is followed by a pause up to this, so such a server costs
    // one round a second rather than a busy loop.
    int minIdleRoundMs = 1000;
};

// The accounts the window watches after a run with these settings: those of
// pop3_list.txt (as now loaded) and the window's own whose table says
// protocol = "imap" and idle = true.
std::vector<SweepAccount> IdleAccounts(const Settings& settings, const std::optional<ExtraAccount>& extra);
// What a watcher of account depends on, as one string: a watcher whose key
// is unchanged after a run goes on as it is, another one is made anew.
std::string IdleWatchKey(const SweepAccount& account, const Settings& settings);

class IdleWatcher {
public:
    struct Events {
        std::function<void()> newMail;                       // a sweep is wanted now
        std::function<void(const std::string& line)> line;  // for Memo1 (Shift_JIS)
    };
    // Starts watching at once.
    IdleWatcher(SweepAccount account, Settings settings, Events events, IdleTiming timing = {});
    // Stops (as Stop) and waits for the thread, which ends within a waiting slice.
    ~IdleWatcher();
    IdleWatcher(const IdleWatcher&) = delete;
    IdleWatcher& operator=(const IdleWatcher&) = delete;

    // Asks the thread to stop; never waits. Its next slice of any wait
    // throws, which drops the connection without a word.
    void Stop();
    // The folder is open and news of it is awaited: mail that arrives from
    // now on is told.
    bool Watching() const { return watching_; }

private:
    void Run();
    void Watch(std::uint32_t& lastExists, bool& outage, int& retryMs);
    // newMail now, or once the gap since the last is over (pending_).
    void TellNewMail();
    int NewMailWaitMs() const;  // until a pending notice is due; renewMs when none is
    bool PauseUnlessStopped(int ms);  // false: stopped meanwhile (no mail wait: the hook is not called)
    void Say(const std::string& line) const;

    const SweepAccount account_;
    const Settings settings_;
    const Events events_;
    const IdleTiming timing_;
    std::unique_ptr<TImapClient> imap_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> watching_{false};
    bool pending_ = false;        // news not told yet (the watcher's thread only)
    long long nextNoticeMs_ = 0;  // steady clock
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::thread thread_;  // last: starts once the rest is made
};
