/*
 * Gives an account its OAuth2 access token before login and deals with a refusal afterwards.
 * PrepareOAuthLogin finds the account's table, turns it into a client, asks for a token under a
 * process-wide lock and puts it in the login, or throws with a line saying what to do. If the
 * server then refuses the login, OAuthLoginFailed drops the cached token and names the command
 * that authorizes again. The token cache, the stores and the lock are statics shared by all
 * threads, so Cache and Stores are used only while LockTokens is held.
 */
#include "sweep/account_oauth.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "keyring/keyring.h"
#include "mail/antifreeze.h"
#include "oauth/access_tokens.h"
#include "platform/sjis.h"
#include "sweep/check_run.h"
#include "sweep/failure_line.h"
#include "sweep/mailbox.h"

namespace {

// Access tokens live as long as the process: a window checking every few
// minutes refreshes once an hour, not at every run.
oauth::AccessTokenCache& Cache()
{
    static oauth::AccessTokenCache cache;
    return cache;
}

// The cache and the stores are shared by the window's run and its IDLE
// watchers, each on a thread of its own. The lock is waited for in slices
// with the hook: the window answers meanwhile, and a stop ends the wait.
std::unique_lock<std::timed_mutex> LockTokens()
{
    static std::timed_mutex tokens;
    // The returned lock releases the mutex when it is destroyed. If the hook throws during the
    // wait, nothing is owned yet and nothing needs undoing. The mutex is not recursive, so a
    // thread that holds it must not call this again.
    std::unique_lock<std::timed_mutex> lock(tokens, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(TIdAntiFreeze::SliceMs())))
        TIdAntiFreeze::DoProcess();
    return lock;
}

// The stores are opened at the first call and kept, so later changes to the environment do not
// move the file.
TokenStores& Stores()
{
    static const std::unique_ptr<TokenStores> stores = OpenTokenStore();
    return *stores;
}

// The lookup and Forget must build the same key, or a refused token would stay in the cache and be
// used again.
oauth::SecretKey KeyOf(const MailboxLogin& login)
{
    return {login.host, login.port, login.user};
}

// Being noreturn, it can end a case in PrepareOAuthLogin without a break and without falling into
// the next one.
[[noreturn]] void Fail(const std::string& text)
{
    PreLoginFailure failure;
    failure.reason = text;
    throw failure;
}

// Where a token was looked for, for a line (Shift_JIS).
std::string Looked(const TokenStores& stores)
{
    const std::string file = Utf8ToSjis(stores.FilePath());
    switch (stores.Keyring()) {
    case KeyringState::Found:
    case KeyringState::Missing:
        return file.empty() ? Sjis(" (キーリングを探しました)") : Sjis(" (キーリングとファイル ") + file + Sjis(" を探しました)");
    case KeyringState::NoService:
        return Sjis(" (キーリングはなく、ファイル ") + file + Sjis(" を探しました)");
    // For the remaining states FindFailure has already said what is wrong with the keyring, so
    // only the file is added, or nothing when there is no file path.
    default:
        return file.empty() ? std::string() : Sjis(" (ファイル ") + file + Sjis(" にもありません)");
    }
}

// The line for a lookup that failed: the keyring's state named, where it
// can be told.
std::string FindFailure(const TokenStores& stores, const std::string& detail)
{
    static const std::string kFailed = Sjis("OAuth2 のトークンを取得できません: ");
    static const std::string kNoStore = Sjis("OAuth2 のトークンの保存先がありません ($XDG_DATA_HOME も $HOME もありません)");
    // States in which the keyring could not be read get a line of their own. The others share the
    // general line with the detail, except that no keyring service and no file path together mean
    // there is nowhere to store a token. The detail is UTF-8 from outside, so it is converted and
    // then cleaned before it joins a message.
    switch (stores.Keyring()) {
    case KeyringState::NoAnswer:
        return Sjis("キーリングが応答しません (") + std::to_string(kKeyringAnswerMs / 1000) +
               Sjis(" 秒待ちました)。OAuth2 のトークンを探せません") + Looked(stores);
    case KeyringState::Locked:
        return Sjis("キーリングがロックされているため OAuth2 のトークンを探せません") + Looked(stores) +
               Sjis("。ロックを解除してからチェックしてください");
    case KeyringState::Failed:
        return Sjis("キーリングから OAuth2 のトークンを読めません") + Looked(stores) + ": " +
               CleanOutsideText(Utf8ToSjis(detail));
    case KeyringState::NoService:
        if (stores.FilePath().empty())
            return kNoStore;
        break;
    case KeyringState::Found:
    case KeyringState::Missing:
        break;
    }
    return kFailed + CleanOutsideText(Utf8ToSjis(detail));
}

}  // namespace

std::optional<oauth::ClientConfig> OAuthClientFor(const ServerSettings* server)
{
    // A null server means that no table matched the account, which leaves it with the password
    // login.
    if (!server || server->auth != AuthSetting::Xoauth2)
        return std::nullopt;
    const OAuthSettings& o = server->oauth;
    oauth::ClientConfig client;
    // Both branches assign all endpoints, so the scope for IMAP has to be replaced after this
    // choice, not before it.
    if (const auto known = oauth::ProviderEndpoints(o.provider))
        client.endpoints = *known;
    else
        client.endpoints = {o.authorizeUrl, o.tokenUrl, o.scope, {}};
    // Microsoft grants POP and IMAP separately; Google's one scope covers both.
    if (server->protocol == MailProtocol::Imap && o.provider == "microsoft")
        client.endpoints.scope = "https://outlook.office.com/IMAP.AccessAsUser.All offline_access";
    client.clientId = o.clientId;
    client.clientSecret = o.clientSecret;
    return client;
}

namespace {

// Read and written without the token lock, so it has to be set before other threads start building
// commands.
std::string& FolderArgument()
{
    static std::string argument;
    return argument;
}

}  // namespace

void SetFolderArgument(std::string argument)
{
    FolderArgument() = std::move(argument);
}

// The folder argument is appended as it stands, so it must already be quoted where the shell needs
// that. With --user-folder set, the result is sarakiyo --authorize USER@HOST --user-folder.
std::string AuthorizeCommand(const std::string& user, const std::string& host)
{
    const std::string& folder = FolderArgument();
    return "sarakiyo --authorize " + user + "@" + host + (folder.empty() ? "" : " " + folder);
}

void PrepareOAuthLogin(MailboxLogin& login, const Settings& settings, SweepReport& report)
{
    static const std::string kNoToken = Sjis("OAuth2 のトークンがまだありません");
    static const std::string kRun = Sjis(" を実行してください");
    static const std::string kRefused = Sjis("OAuth2 のトークンを更新できません (");
    static const std::string kRunAgain = Sjis(")。認可し直すため ");
    static const std::string kFailed = Sjis("OAuth2 のトークンを取得できません: ");
    static const std::string kFileUsed = Sjis("OAuth2 のトークンはファイル ");
    static const std::string kFileKept = Sjis(" に保存しています");
    static const std::string kFileWhy = Sjis(" (デスクトップのキーリングが使えないため)");
    static const std::string kNotStored = Sjis("更新されたリフレッシュ トークンを保存できません: ");
    static bool fileNoted = false;

    // Cleared before anything can return or throw, so a login object used again never carries an
    // old token. OAuthLoginFailed relies on this: an empty token tells it that none was offered to
    // the server.
    login.accessToken.clear();
    const std::optional<oauth::ClientConfig> client = OAuthClientFor(settings.FindServer(login.host, login.port));
    login.oauth = client.has_value();
    if (!client)
        return;
    login.password.clear();  // pop3_list.txt's field is not used
    // Held until this method returns or throws, so a second thread looks for a token only after
    // the first has finished its refresh. It also guards fileNoted. Password accounts have
    // returned above and never wait here.
    const std::unique_lock<std::timed_mutex> locked = LockTokens();
    const std::string command = AuthorizeCommand(login.user, login.host);
    TokenStores& stores = Stores();
    oauth::HttpOptions options;
    options.wait = [] { TIdAntiFreeze::DoProcess(); };
    const oauth::AccessTokenStep step =
        oauth::AccessTokenFor(*client, KeyOf(login), stores, Cache(), options, oauth::Clock::now());
    // Said once per process, and before the switch, so that the note appears even when the step
    // then ends in a failure.
    if (step.refreshed && stores.IsFile() && !fileNoted) {
        fileNoted = true;
        report.Warning(kFileUsed + Utf8ToSjis(stores.FilePath()) + kFileKept +
                       (stores.Keyring() == KeyringState::NoService ? kFileWhy : std::string()));
    }
    switch (step.state) {
    case oauth::AccessTokenStep::State::Ready:
        break;
    case oauth::AccessTokenStep::State::NotAuthorized:
        Fail(kNoToken + Looked(stores) + Sjis("。") + command + kRun);
    case oauth::AccessTokenStep::State::Refused:
        Fail(kRefused + CleanOutsideText(Utf8ToSjis(step.detail)) + kRunAgain + command + kRun);
    case oauth::AccessTokenStep::State::Failed:
        // Without a refresh, a failed lookup in the stores is the cause, and the state of the
        // keyring explains it best. After a refresh the stores did yield a token, so the general
        // line with the detail is used.
        if (!step.refreshed && stores.FindFailed())
            Fail(FindFailure(stores, step.detail));
        Fail(kFailed + CleanOutsideText(Utf8ToSjis(step.detail)));
    }
    // Only Ready gets here, since the other states throw.
    login.accessToken = step.accessToken;
}

std::string OAuthLoginFailed(const MailboxLogin& login, std::exception_ptr failure)
{
    static const std::string kAgain = Sjis("。トークンを取り直すには ");
    static const std::string kRun = Sjis(" を実行してください");
    if (!login.oauth || login.accessToken.empty() || !failure)
        return {};
    // The failure arrives as an exception_ptr, so it is thrown again here just to learn its type.
    // Nothing escapes: other exception types end in an empty result.
    try {
        std::rethrow_exception(failure);
    } catch (const EIdException& e) {
        // Only these two reasons at the login stage count as a refusal. A failure such as a lost
        // connection says nothing about the token, which then stays cached for the next run.
        const bool refused = e.Stage == SessionStage::Login &&
                             (e.Reason == FailureReason::ErrReply || e.Reason == FailureReason::NoOAuthMechanism);
        if (!refused)
            return {};
    } catch (...) {
        return {};
    }
    const std::unique_lock<std::timed_mutex> locked = LockTokens();
    // Without this the next run would take the same refused token from memory, even after the user
    // has authorized again.
    Cache().Forget(KeyOf(login));
    return kAgain + AuthorizeCommand(login.user, login.host) + kRun;
}

// Empties only the memory; the refresh tokens in the stores stay, so the next login can refresh.
// It waits for a refresh in progress, because that holds the lock.
void ForgetAccessTokens()
{
    const std::unique_lock<std::timed_mutex> locked = LockTokens();
    Cache().Clear();
}
