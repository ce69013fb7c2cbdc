/*
 * Keeps a connection idling on an IMAP folder from a thread of its own and calls the owner when
 * the number of messages grows. Run calls Watch once per session and, between failures, waits a
 * doubling pause; Watch logs in, opens the folder and loops over Idle. The last known message
 * count, the outage flag and the pause live in Run and are passed by reference, so they outlast a
 * session. Stop reaches the thread in two ways: the thread hook throws IdleStopped out of mail
 * waits, and a condition variable ends the pauses.
 */
#include "sweep/idle_watch.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "mail/antifreeze.h"
#include "mail/imap.h"
#include "platform/sjis.h"
#include "platform/sleep.h"
#include "sweep/account_oauth.h"
#include "sweep/account_password.h"
#include "sweep/failure_line.h"
#include "sweep/imap_mailbox.h"
#include "sweep/mailbox_login.h"
#include "sweep/mailbox_sweep.h"

namespace {

// Thrown out of the watcher's waits by its thread hook; no std::exception,
// so no failure handler takes it for the server's.
struct IdleStopped {};

// Marks that no session has read a message count yet, so mail already in the folder at the first
// connection isn't told as new.
constexpr std::uint32_t kUnknown = UINT32_MAX;

// The watcher keeps no header: its responses need little room.
constexpr std::size_t kWatchLiteral = std::size_t{64} << 10;
constexpr std::size_t kWatchKept = std::size_t{1} << 20;

// The OAuth2 step's notes (the token file in use) go to the pane as lines;
// nothing else of a run's report applies.
class LineReport final : public SweepReport {
public:
    explicit LineReport(std::function<void(const std::string&)> line) : line_(std::move(line)) {}
    void RunCleared(bool) override {}
    void RunStopped(const std::string& line) override { line_(line); }
    void DryRunKnown(bool) override {}
    void AccountChanged(const std::string&) override {}
    void Progress(const std::string& line) override { line_(line); }
    void Reported(const std::string&) override {}
    void ReportTakenBack(int) override {}
    void Outcome(const std::string&) override {}
    void Failure(const std::string& line) override { line_(line); }
    void ReceivedCounted(std::int32_t, const std::string&) override {}
    void DeletionsCounted(std::int32_t, const std::string&) override {}

private:
    // Called without a test, and an empty std::function throws when called; Watch therefore passes
    // a lambda that checks events_.line itself.
    std::function<void(const std::string&)> line_;
};

// Rounds up, so a short pause isn't shown as 0: 1 ms gives 1, 30000 ms gives 30 and 30001 ms gives
// 31.
std::string Seconds(int ms)
{
    return std::to_string((ms + 999) / 1000);
}

}  // namespace

std::vector<SweepAccount> IdleAccounts(const Settings& settings, const std::optional<ExtraAccount>& extra)
{
    std::vector<SweepAccount> all;
    for (int k = 0; k < AccountCount; ++k)
        all.push_back(AccountFrom(AccountTable[k]));
    if (extra)
        all.push_back(AccountFrom(*extra));
    std::vector<SweepAccount> watched;
    for (SweepAccount& account : all) {
        // The table is found by host and port, not by account name; an account without one isn't
        // watched.
        const ServerSettings* server = settings.FindServer(account.host, account.port);
        if (server && server->protocol == MailProtocol::Imap && server->idle)
            watched.push_back(std::move(account));
    }
    return watched;
}

// Holds the password and the client secret in plain form, so it is for comparing in memory, not
// for showing or logging. A setting that changes how the watcher logs in or what it watches has to
// be added here, or a running watcher would go on with the old value.
std::string IdleWatchKey(const SweepAccount& account, const Settings& settings)
{
    const MailboxLogin login = LoginFor(account, settings);
    std::string key;
    // The length before each part keeps the borders apart: "ab" and "c" give "2:ab1:c", while "a"
    // and "bc" give "1:a2:bc".
    const auto add = [&](const std::string& part) { key += std::to_string(part.size()) + ":" + part; };
    for (const std::string& part : {account.name, login.host, std::to_string(login.port), login.user, login.password,
                                    std::to_string(static_cast<int>(login.tls)), login.caFile,
                                    std::to_string(login.requireTls), login.folder})
        add(part);
    if (login.fingerprint)
        add(std::string(login.fingerprint->begin(), login.fingerprint->end()));
    if (const ServerSettings* server = settings.FindServer(account.host, account.port)) {
        const OAuthSettings& o = server->oauth;
        for (const std::string& part :
             {server->passwordCommand, std::to_string(static_cast<int>(server->password)),
              std::to_string(static_cast<int>(server->auth)), o.provider, o.authorizeUrl, o.tokenUrl, o.scope,
              o.clientId, o.clientSecret})
            add(part);
    }
    return key;
}

IdleWatcher::IdleWatcher(SweepAccount account, Settings settings, Events events, IdleTiming timing)
    : account_(std::move(account)),
      settings_(std::move(settings)),
      events_(std::move(events)),
      timing_(timing),
      imap_(std::make_unique<TImapClient>())
{
    imap_->ReadTimeout = timing_.readTimeoutMs;
    imap_->Limits.literal = kWatchLiteral;
    imap_->Limits.kept = kWatchKept;
    // Started last, since Run uses the client and its limits at once and nothing locks them.
    thread_ = std::thread([this] { Run(); });
}

IdleWatcher::~IdleWatcher()
{
    Stop();
    if (thread_.joinable())
        thread_.join();
}

void IdleWatcher::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stop_ is atomic, yet it is set under the mutex: otherwise it could change between a
        // waiter's test and its sleep, and the notification would be lost until the pause ran out.
        stop_ = true;
    }
    stopped_.notify_all();
}

void IdleWatcher::Say(const std::string& line) const
{
    if (events_.line)
        events_.line("Server:" + account_.name + " " + line);
}

bool IdleWatcher::PauseUnlessStopped(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value, so a full pause without a stop gives true, and a
    // spurious wakeup doesn't end it early.
    return !stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void IdleWatcher::Run()
{
    const TIdThreadHook hook([this] {
        if (stop_)
            throw IdleStopped{};
    });
    std::uint32_t lastExists = kUnknown;
    bool outage = false;
    int retryMs = std::max(timing_.firstRetryMs, 1);
    try {
        for (;;) {
            Watch(lastExists, outage, retryMs);
            // Watch returns with outage false only when the server lacks IDLE; a failed session
            // sets it.
            if (!outage)
                break;  // ended for good
            if (!PauseUnlessStopped(retryMs))
                break;
            // With the default timing the pauses run 30, 60, 120, 240, 480 and then 900 seconds.
            // The doubling is done in long long so that it can't overflow int before the cap
            // applies.
            retryMs = static_cast<int>(std::min<long long>(2LL * retryMs, std::max(timing_.maxRetryMs, 1)));
        }
    } catch (const IdleStopped&) {
    }
    // IdleStopped passes by Watch's own clean-up, so the flag and the connection are settled here
    // as well.
    watching_ = false;
    imap_->Disconnect();
}

// With a gap of 10 s, news at 0 s is told at once; news at 3 s and 5 s only sets pending_, and
// both are told as one notice at about 10 s.
void IdleWatcher::TellNewMail()
{
    const long long now = SteadyMs();
    if (now < nextNoticeMs_) {
        pending_ = true;
        return;
    }
    pending_ = false;
    nextNoticeMs_ = now + std::max(timing_.minNewMailGapMs, 0);
    if (events_.newMail)
        events_.newMail();
}

int IdleWatcher::NewMailWaitMs() const
{
    if (!pending_)
        return timing_.renewMs;
    // A notice due in 7 s shortens the next IDLE to 7 s. The lower bound of 1 covers a notice
    // already overdue; std::clamp needs renewMs to be at least 1.
    return static_cast<int>(std::clamp<long long>(nextNoticeMs_ - SteadyMs(), 1, timing_.renewMs));
}

// One session, to its failure (outage set, to be tried again) or its end
// for good (a server without IDLE).
void IdleWatcher::Watch(std::uint32_t& lastExists, bool& outage, int& retryMs)
{
    static const std::string kNoIdle =
        Sjis("サーバーが IDLE に対応していないため、新着の見張りはしません (タイマーのチェックは続けます)");
    static const std::string kLost = Sjis("新着の見張り (IDLE) が止まりました: ");
    static const std::string kRetry = Sjis("。つなぎ直します (");
    static const std::string kRetryEnd = Sjis(" 秒後から、間隔を延ばしながら)");
    static const std::string kBack = Sjis("新着の見張り (IDLE) を再開しました");

    // Declared outside the try because the failure path still needs its secrets, to keep them out
    // of the reason text.
    MailboxLogin login;
    std::exception_ptr failure;
    try {
        login = LoginFor(account_, settings_);
        TakeAccountPassword(login, settings_, kPasswordCommandTimeoutMs);
        LineReport report([this](const std::string& line) {
            if (events_.line)
                events_.line(line);
        });
        PrepareOAuthLogin(login, settings_, report);
        TakeLogin(*imap_, login);
        imap_->OpenMailbox(-1);
        // Read-only: the watcher only listens, and leaves \Recent to the sweep.
        const TImapSelection selected = imap_->SelectFolder(ImapMailbox::FolderName(login.folder), true);
        if (!imap_->HasCapability("IDLE")) {
            Say(kNoIdle);
            try {
                imap_->Logout();
            } catch (const std::exception&) {
            }
            // Cleared even after an earlier outage, or Run would take this return for a failure
            // and connect again.
            outage = false;
            return;
        }
        if (outage)
            Say(kBack);
        outage = false;
        // The pause starts over only once the folder is open, so repeated login failures keep
        // lengthening it.
        retryMs = std::max(timing_.firstRetryMs, 1);
        // Mail that came while the connection was down.
        if (lastExists != kUnknown && selected.Exists > lastExists)
            TellNewMail();
        watching_ = true;
        for (;;) {
            if (pending_)
                TellNewMail();  // due now, or still waiting
            // Stored before the wait too: if Idle throws, the next session still has a count to
            // compare with.
            lastExists = imap_->Exists();
            const int asked = NewMailWaitMs();
            const long long began = SteadyMs();
            const TImapIdleEnd end = imap_->Idle(asked);
            lastExists = imap_->Exists();
            if (end == TImapIdleEnd::NewMail)
                TellNewMail();
            // An IDLE that ends after 200 ms is followed by a pause of 800 ms. When a pending
            // notice made asked shorter than the minimum round, asked is the limit, so the pause
            // doesn't hold that notice back.
            const long long round = std::min<long long>(asked, timing_.minIdleRoundMs);
            if (const long long took = SteadyMs() - began; took < round && !PauseUnlessStopped(static_cast<int>(round - took)))
                throw IdleStopped{};
        }
    } catch (const std::exception&) {
        // Kept for use after the handler, where the exception would otherwise be gone.
        failure = std::current_exception();
    }
    watching_ = false;
    (void)OAuthLoginFailed(login, failure);  // a refused token is not offered again
    imap_->Disconnect();
    // Told only for the first failure of an outage; later failed attempts stay silent until a
    // session opens and kBack is said.
    if (!outage)
        Say(kLost + FailureReasonText(failure, login.oauth ? login.accessToken : login.password) + kRetry +
            Seconds(retryMs) + kRetryEnd);
    outage = true;
}
