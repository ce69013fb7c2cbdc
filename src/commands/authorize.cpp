#include "commands/authorize.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/account_lookup.h"
#include "commands/command_line.h"
#include "commands/user_folder.h"
#include "keyring/keyring.h"
#include "platform/ascii.h"
#include "oauth/access_tokens.h"
#include "oauth/loopback.h"
#include "oauth/token_endpoint.h"
#include "oauth/token_store.h"
#include "platform/sjis.h"
#include "platform/stop_signals.h"
#include "platform/text.h"
#include "sweep/account_oauth.h"
#include "sweep/check_run.h"
#include "sweep/list_files.h"
#include "sweep/token_stores.h"

extern char** environ;

namespace {

struct Interrupted {};

void ThrowWhenStopped()
{
    if (StopSignal())
        throw Interrupted{};
}

int Fail(const std::string& utf8)
{
    std::fprintf(stderr, "sarakiyo: %s\n", utf8.c_str());
    return 1;
}

// Text from the browser's query, for one line: printable ASCII, bounded.
std::string Shown(const std::string& text)
{
    std::string out = text.substr(0, 200);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            c = '?';
    return out;
}

// What the token endpoint said, for the terminal: its own words (UTF-8)
// kept, but no control code a terminal would act on, and bounded.
std::string ForTerminal(const std::string& text)
{
    std::string out = text.substr(0, 400);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c == 0x7F)
            out[i] = '?';
        else if (c == 0xC2 && i + 1 < out.size() && (static_cast<unsigned char>(out[i + 1]) & 0xE0) == 0x80)
            out.replace(i, 2, "?");  // C1 controls, U+0080..U+009F
    }
    return out;
}

// The desktop's browser: $BROWSER when set (a command, words split by the
// shell), else xdg-open. Its output goes to standard error; it is not
// waited for, since it may be the one that calls back.
pid_t OpenBrowser(const std::string& url)
{
    const char* browser = std::getenv("BROWSER");
    std::vector<std::string> words;
    if (browser && *browser)
        words = {"/bin/sh", "-c", "exec $BROWSER \"$1\"", "sh", url};
    else
        words = {"xdg-open", url};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string Page(bool received)
{
    const char* text = received ? "Sarakiyo は認可の答えを受け取りました。結果は端末に表示します。"
                                : "Sarakiyo の認可はできませんでした。理由は端末に表示します。";
    return std::string("<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\"><title>Sarakiyo</title></head>"
                       "<body><p>") +
           text + "</p><p>このページは閉じてかまいません。</p></body></html>\n";
}

// A keyring that is there but cannot take the token; nothing then goes
// to the file, which would leave the token where the user did not choose.
std::string KeyringLine(KeyringState state, bool japanese)
{
    const std::string seconds = std::to_string(kKeyringAnswerMs / 1000);
    switch (state) {
    case KeyringState::NoAnswer:
        return japanese ? "キーリングが応答しません (" + seconds + " 秒待ちました)。トークンを保存できないので認可しません"
                        : "the keyring does not answer (waited " + seconds + " s); no token could be stored, so none is asked for";
    case KeyringState::Locked:
        return japanese ? "キーリングがロックされています。ロックを解除してからもう一度実行してください"
                        : "the keyring is locked; unlock it and run this again";
    default:
        return japanese ? "キーリングを使えません" : "the keyring cannot be used";
    }
}

struct Found {
    std::optional<oauth::ClientConfig> client;
    int port = 0;
    std::string user;  // the user id as pop3_list.txt holds it: the token's key
};

// user as typed (UTF-8): the list holds user ids as the file's bytes, UTF-8
// or Shift_JIS, so either form names the account.
AccountMatch SameAccount(const std::string& user, const std::string& host)
{
    return [user, sjis = Utf8ToSjis(user), host](const AccountRecord& a) {
        return (a.UserId == user || a.UserId == sjis) && ascii::EqualsNoCase(a.Host, host);
    };
}

Found FindAccount(const Settings& settings, const AccountMatch& matches, const std::string& host)
{
    Found found;
    for (int k = 0; k < AccountCount; ++k) {
        const AccountRecord& a = AccountTable[k];
        if (!matches(a))
            continue;
        found.user = a.UserId;
        const int port = ReadDecimal(a.Port);
        if (auto client = OAuthClientFor(settings.FindServer(host, port))) {
            found.client = std::move(client);
            found.port = port;
            return found;
        }
    }
    return found;
}

// The working folder's pop3_list.txt could not be opened, or does not hold
// the account: the file by its full path and, when the per-user folder's
// list holds the account, the command that finds it there.
std::string NotInList(const std::string& account, const ListLookup& here, bool userFolder, const AccountMatch& matches,
                      bool japanese)
{
    const std::string& path = here.path;
    const std::string line = here.error ? (japanese ? "'" + path + "' を開けません: " : "cannot open '" + path + "': ") +
                                              OpenProblem(here.error, japanese)
                                        : (japanese ? "'" + path + "' にこのアカウントがありません: "
                                                    : "no such account in '" + path + "': ") +
                                              account;
    const std::string other = userFolder ? "" : OtherUserFolder("");
    if (other.empty())
        return line;
    const ListLookup there = LookForAccount(other, FolderListEncoding(other), matches);
    if (!there.found)
        return line;
    const std::string command = "sarakiyo --authorize " + ShellWord(account) + " --user-folder";
    return line + (japanese ? "。ユーザーごとのフォルダの '" + there.path + "' にはあるので、--user-folder を付けてください: "
                            : "; the per-user folder's '" + there.path + "' has it: add --user-folder: ") +
           command;
}

int Authorize(const std::string& account, bool userFolder, bool japanese)
{
    const auto say = [japanese](const char* ja, const char* en) { return std::string(japanese ? ja : en); };
    const std::size_t at = account.rfind('@');
    const std::string user = account.substr(0, at);
    const std::string host = account.substr(at + 1);

    SettingsResult settings = ReadRunSettings();
    if (!settings.settings)
        return Fail(SjisToUtf8(DescribeSettingsProblem(kSettingsFile, settings.problem)));
    const AccountMatch matches = SameAccount(user, host);
    const ListLookup here = LookForAccount("", settings.settings->lists.encoding, matches);
    if (!here.found)
        return Fail(NotInList(account, here, userFolder, matches, japanese));
    const Found found = FindAccount(*settings.settings, matches, host);  // in the list just loaded
    if (!found.client)
        return Fail(say("このアカウントの [[server]] の表 (sarakiyo.toml) に auth = \"xoauth2\" がありません: ",
                        "the account's [[server]] table in sarakiyo.toml does not say auth = \"xoauth2\": ") + account);
    // Where the token will go is settled before the browser opens: a keyring
    // that cannot take it stops here, and the file is only for a desktop
    // without one.
    const std::unique_ptr<TokenStores> store = OpenTokenStore();
    const KeyringState keyring = store->Probe();
    if (keyring != KeyringState::Found && keyring != KeyringState::NoService)
        return Fail(KeyringLine(keyring, japanese));
    if (keyring == KeyringState::NoService && store->FilePath().empty())
        return Fail(say("トークンの保存先がありません (キーリングがなく、$XDG_DATA_HOME も $HOME もありません)",
                        "no place for the token (no keyring, and $XDG_DATA_HOME and $HOME are both unset)"));

    oauth::LoopbackListener listener;
    std::string why;
    if (!listener.Open(&why))
        return Fail(say("127.0.0.1 で待ち受けられません: ", "cannot listen on 127.0.0.1: ") + why);
    const std::string verifier = oauth::RandomToken(32);
    const std::string state = oauth::RandomToken(16);
    if (verifier.empty() || state.empty())
        return Fail(say("乱数を作れません", "no random bytes"));
    oauth::AuthorizationRequest request;
    request.client = *found.client;
    request.redirectUri = listener.RedirectUri();
    request.state = state;
    request.codeChallenge = oauth::PkceChallenge(verifier);
    request.loginHint = account.substr(0, at);
    const std::string url = oauth::AuthorizationUrl(request);
    std::printf("%s\n%s\n", say("ブラウザでこのページを開いてサインインしてください (5 分まで待ちます):",
                                "Sign in on this page in your browser (waiting up to 5 minutes):").c_str(), url.c_str());
    std::fflush(stdout);
    const pid_t browser = OpenBrowser(url);

    const auto answer = listener.WaitForRedirect(
        oauth::kRedirectWaitMs, state,
        [](const std::map<std::string, std::string>& query) {
            return Page(query.count("code") && !query.count("error"));
        },
        ThrowWhenStopped);
    if (browser > 0)
        waitpid(browser, nullptr, WNOHANG);
    switch (answer.state) {
    case oauth::LoopbackListener::Result::State::TimedOut:
        return Fail(say("5 分待ちましたが、ブラウザから答えが届きませんでした", "no answer from the browser within 5 minutes"));
    case oauth::LoopbackListener::Result::State::Failed:
        return Fail(say("待ち受けに失敗しました: ", "waiting for the browser failed: ") + answer.detail);
    case oauth::LoopbackListener::Result::State::Received:
        break;
    }
    // The listener took only the answer with our state: an error there is
    // the user's (or the provider's) no.
    const auto& q = answer.query;
    if (q.count("error")) {
        const auto d = q.find("error_description");
        return Fail(say("認可されませんでした: ", "authorization denied: ") + Shown(q.at("error")) +
                    (d != q.end() ? " (" + Shown(d->second) + ")" : std::string()));
    }
    if (!q.count("code") || q.at("code").empty())
        return Fail(say("答えに認可コードがありません", "the answer holds no authorization code"));

    oauth::HttpOptions options;
    options.wait = ThrowWhenStopped;
    const oauth::TokenCall call = oauth::ExchangeCode(*found.client, q.at("code"), verifier, request.redirectUri, options);
    switch (call.state) {
    case oauth::TokenCall::State::Refused:
        return Fail(say("トークン エンドポイントが断りました: ", "the token endpoint refused: ") +
                    ForTerminal(oauth::RefusalText(call.response)));
    case oauth::TokenCall::State::Failed:
        return Fail(say("トークン エンドポイントを使えません: ", "cannot use the token endpoint: ") + ForTerminal(call.detail));
    case oauth::TokenCall::State::Granted:
        break;
    }
    if (call.response.refreshToken.empty())
        return Fail(say("リフレッシュ トークンが発行されませんでした (スコープに offline_access などが要ります)",
                        "no refresh token was issued (the scope needs offline access)"));
    const oauth::SecretKey key{host, found.port, found.user};
    if (!store->Store(key, "sarakiyo OAuth2 " + account, call.response.refreshToken, &why)) {
        const KeyringState after = store->Keyring();
        if (!store->IsFile() && (after == KeyringState::NoAnswer || after == KeyringState::Locked))
            return Fail(KeyringLine(after, japanese));
        return Fail(say("トークンを保存できません: ", "cannot store the token: ") + why);
    }
    const std::string where = store->IsFile() ? store->Where() : say("デスクトップのキーリング", "the desktop keyring");
    std::printf("%s%s%s\n", say("認可しました: ", "authorized: ").c_str(), account.c_str(),
                (say(" (トークンの保存先: ", " (token kept in ") + where + ")").c_str());
    return 0;
}

}  // namespace

int RunAuthorizeCommand(const CommandLine& command, bool japanese)
{
    // Reads the folder's lists only, so the per-user folder is not made here.
    const ChosenFolder folder = FolderOf(command, japanese);
    if (!folder.error.empty())
        return Print(stderr, folder.error, 1);
    if (!folder.path.empty() && chdir(folder.path.c_str()) != 0)
        return Print(stderr, FolderErrorText(folder.path, errno, japanese), 1);
    CatchStopSignals();
    try {
        return Authorize(command.account, command.userFolder, japanese);
    } catch (const Interrupted&) {
        return Fail(japanese ? "中断しました" : "interrupted");
    }
}
