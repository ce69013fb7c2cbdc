// The desktop keyring through a real Secret Service: run inside
// private_keyring.sh, whose gnome-keyring-daemon has an unlocked login
// collection on a bus of its own. The module itself, then the built program:
// --store-password, and a --check that logs in with what it stored.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "keyring/keyring.h"
#include "oauth/http_responder.h"
#include "oauth/token_store.h"
#include "sweep/account_oauth.h"
#include "platform/sjis.h"
#include "support/program_run.h"
#include "support/scripted_pop3_server.h"
#include "support/sweep_files.h"
#include "support/temp_folder.h"

namespace {

using V = std::vector<std::string>;

using Outcome = testsupport::ProgramRun;

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("SARAKIYO_EMPTY_BUS_CONFIG"), nullptr) << "run me through private_keyring.sh";
    }

    void WriteFile(const std::string& name, const std::string& bytes) const
    {
        testsupport::WriteFile(dir_ + "/" + name, bytes);
    }
    // A folder with one account on 127.0.0.1 whose table takes the keyring.
    void Folder(int port, const std::string& user) const
    {
        WriteFile("pop3_list.txt", testsupport::AccountRecordText("A", port, user, "not-this-one"));
        WriteFile("subject_list.txt", "");
        WriteFile("from_list.txt", "");
        WriteFile("sarakiyo.toml", "[[server]]\nhost = \"127.0.0.1\"\npassword = \"keyring\"\n");
    }

    // Runs argv (argv[0] looked up in PATH) in the C locale with input on
    // standard input and extra variables set.
    static Outcome Run(const V& argv, const std::string& input = "", const V& env = {})
    {
        V set{"LC_ALL=C", "QT_QPA_PLATFORM=no-such-platform"};
        set.insert(set.end(), env.begin(), env.end());
        return testsupport::RunProgram({.argv = argv, .set = set, .input = input});
    }
    Outcome Check(const V& env = {}) const { return Run({SARAKIYO_PROGRAM, "--check", dir_}, "", env); }
    // The same in a session whose Secret Service holds its name and never
    // answers; the token file's folder is the test's own.
    Outcome RunWithSilentKeyring(const V& argv, const std::string& input = "") const
    {
        V all{SARAKIYO_SOURCE_DIR "/tests/keyring/silent_keyring.sh"};
        all.insert(all.end(), argv.begin(), argv.end());
        return Run(all, input, {"XDG_DATA_HOME=" + dir_ + "/data"});
    }
    // A folder with one account on 127.0.0.1 whose table says xoauth2, the
    // token endpoint at tokenUrl.
    void OAuthFolder(int port, const std::string& user, const std::string& tokenUrl) const
    {
        WriteFile("pop3_list.txt", testsupport::AccountRecordText("A", port, user, "-"));
        WriteFile("subject_list.txt", "");
        WriteFile("from_list.txt", "");
        WriteFile("sarakiyo.toml", "[[server]]\nhost = \"127.0.0.1\"\ntls = \"pop3s\"\nauth = \"xoauth2\"\noauth_client_id = \"cid\"\n"
                                   "oauth_authorize_url = \"http://127.0.0.1:1/authorize\"\noauth_token_url = \"" +
                                       tokenUrl + "\"\noauth_scope = \"mail offline_access\"\n");
    }
    static std::string TokenFile() { return oauth::TokenFilePath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")); }

    testsupport::TempFolder temp_{"sarakiyo_keyring"};
    const std::string dir_ = temp_.Path();
};

// A reason line of --check: the account's label (every folder here names it A), then the line.
const std::string kBeforeLogin = "A: ログインの前に中断しました (サーバーには接続していません): ";

// A bus daemon started for the run may add lines of its own.
bool HasLineStarting(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0 || text.find("\n" + start) != std::string::npos;
}

// An entry is found by exactly its kind, host, user and port (or no port);
// storing again replaces it; host names match as the settings file's do.
TEST_F(KeyringTest, StoresAndFindsByExactKey)
{
    std::string detail;
    ASSERT_EQ(KeyringStore({"password", "pop.example.jp", std::nullopt, "alice"}, "first", "one", &detail),
              KeyringState::Found)
        << detail;
    ASSERT_EQ(KeyringStore({"password", "pop.example.jp", std::nullopt, "alice"}, "again", "two", &detail),
              KeyringState::Found)
        << detail;
    ASSERT_EQ(KeyringStore({"oauth2-refresh", "pop.example.jp", 995, "alice"}, "token", "refresh-995", &detail),
              KeyringState::Found)
        << detail;
    struct Case {
        KeyringKey key;
        KeyringState state;
        std::string secret;
    };
    const Case cases[] = {
        {{"password", "pop.example.jp", std::nullopt, "alice"}, KeyringState::Found, "two"},
        {{"password", "POP.Example.JP.", std::nullopt, "alice"}, KeyringState::Found, "two"},
        {{"password", "pop.example.jp", std::nullopt, "Alice"}, KeyringState::Missing, ""},
        {{"password", "pop.example.jp", 110, "alice"}, KeyringState::Missing, ""},
        {{"password", "pop.example.com", std::nullopt, "alice"}, KeyringState::Missing, ""},
        {{"oauth2-refresh", "pop.example.jp", 995, "alice"}, KeyringState::Found, "refresh-995"},
        {{"oauth2-refresh", "pop.example.jp", std::nullopt, "alice"}, KeyringState::Missing, ""},
        {{"oauth2-refresh", "pop.example.jp", 110, "alice"}, KeyringState::Missing, ""},
        {{"password", "pop.example.jp", std::nullopt, std::string("\xff", 1)}, KeyringState::Failed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.kind + " " + c.key.host + " " + c.key.user + " " + std::to_string(c.key.port.value_or(0)));
        const KeyringLookup found = KeyringFind(c.key);
        EXPECT_EQ(found.state, c.state) << found.detail;
        EXPECT_EQ(found.secret, c.secret);
    }
}

// With a Secret Service on the bus, refresh tokens go to the keyring, not
// the file: one per host, port and user, a rotated one replacing the old.
TEST_F(KeyringTest, RefreshTokensGoToTheKeyring)
{
    const std::unique_ptr<oauth::SecretStore> store = OpenTokenStore();
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->IsFile()) << store->Where();
    std::string detail;
    ASSERT_TRUE(store->Store({"outlook.office365.com", 995, "taro@example.jp"}, "token", "refresh-1", &detail)) << detail;
    ASSERT_TRUE(store->Store({"outlook.office365.com", 995, "taro@example.jp"}, "token", "refresh-2", &detail)) << detail;
    oauth::SecretLookup found = store->Find({"Outlook.Office365.com", 995, "taro@example.jp"});
    EXPECT_EQ(found.state, oauth::SecretLookup::State::Found) << found.detail;
    EXPECT_EQ(found.secret, "refresh-2");
    EXPECT_EQ(store->Find({"outlook.office365.com", 110, "taro@example.jp"}).state, oauth::SecretLookup::State::Missing);
    EXPECT_EQ(KeyringFind({"oauth2-refresh", "outlook.office365.com", 995, "taro@example.jp"}).secret, "refresh-2");
    const std::string file = oauth::TokenFilePath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    ASSERT_FALSE(file.empty());
    EXPECT_NE(access(file.c_str(), F_OK), 0) << file;
}

// The user's way: --store-password with the password piped in, then a
// check that logs in with it; neither prints it, and the list file's field
// is not sent.
TEST_F(KeyringTest, StorePasswordThenCheckLogsInWithIt)
{
    const std::string secret = "Kr-P4ss word";
    const Outcome stored = Run({SARAKIYO_PROGRAM, "--store-password", "127.0.0.1", "carol"}, secret + "\n");
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.out, "sarakiyo: the password of carol at 127.0.0.1 is stored in the keyring\n");
    EXPECT_EQ(stored.err, "");

    testsupport::ScriptedPop3Server server;
    server.Login("carol", secret).Expect("STAT").Send("+OK 0 0").Expect("QUIT").Send("+OK");
    server.Start();
    Folder(server.Port(), "carol");
    const Outcome checked = Check();
    ASSERT_TRUE(server.Finish());
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(server.Transcript(), "USER carol\r\nPASS " + secret + "\r\nSTAT\r\nQUIT\r\n");
    for (const std::string* text : {&stored.out, &stored.err, &checked.out, &checked.err})
        EXPECT_EQ(text->find("P4ss"), std::string::npos) << *text;

    // An empty line stores nothing, and says so.
    const Outcome empty = Run({SARAKIYO_PROGRAM, "--store-password", "127.0.0.1", "carol"}, "\n");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "sarakiyo: the password is empty; nothing stored\n");
    EXPECT_EQ(KeyringFind({"password", "127.0.0.1", std::nullopt, "carol"}).secret, secret);
}

// A user id that is not ASCII names the entry --store-password made from
// the terminal (UTF-8) whether the list file holds it in UTF-8 (encoding =
// "auto") or in Shift_JIS; USER goes out as the file's bytes.
TEST_F(KeyringTest, ANonAsciiUserIdFindsItsPasswordInEitherEncoding)
{
    const std::string typed = "\xE5\xA4\xAA\xE9\x83\x8E";  // 太郎 in UTF-8
    const Outcome stored = Run({SARAKIYO_PROGRAM, "--store-password", "127.0.0.1", typed}, "pw-taro\n");
    ASSERT_EQ(stored.status, 0) << stored.err;
    const struct {
        std::string user;      // as the list file holds it
        const char* settings;  // before the [[server]] table
    } cases[] = {{typed, "[lists]\nencoding = \"auto\"\n"}, {Sjis("太郎"), ""}};
    for (const auto& c : cases) {
        testsupport::ScriptedPop3Server server;
        server.Login(c.user, "pw-taro").Expect("STAT").Send("+OK 0 0").Expect("QUIT").Send("+OK");
        server.Start();
        Folder(server.Port(), c.user);
        WriteFile("sarakiyo.toml", std::string(c.settings) + "[[server]]\nhost = \"127.0.0.1\"\npassword = \"keyring\"\n");
        const Outcome checked = Check();
        ASSERT_TRUE(server.Finish()) << checked.err;
        EXPECT_EQ(checked.status, 0) << checked.err;
        EXPECT_EQ(server.Transcript(), "USER " + c.user + "\r\nPASS pw-taro\r\nSTAT\r\nQUIT\r\n");
    }
}

// No entry for the account, a bus with no keyring on it, no bus at all:
// each ends the account with its line, nothing is sent, and nothing falls
// back to the list file's field.
TEST_F(KeyringTest, NoEntryNoServiceNoBusEndTheAccount)
{
    testsupport::ScriptedPop3Server server;
    server.Start();
    Folder(server.Port(), "nobody");
    const std::string deadBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/no-bus";

    const Outcome missing = Check();
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, kBeforeLogin +
                               "キーリングに 127.0.0.1 の nobody のパスワードがありません。sarakiyo --store-password "
                               "127.0.0.1 nobody で保存してください\n");

    const Outcome noService =
        Run({"dbus-run-session", std::string("--config-file=") + std::getenv("SARAKIYO_EMPTY_BUS_CONFIG"), "--",
             SARAKIYO_PROGRAM, "--check", dir_});
    EXPECT_EQ(noService.status, 1);
    EXPECT_TRUE(HasLineStarting(noService.err, kBeforeLogin + "キーリング (Secret Service) を使えません: "))
        << noService.err;

    const Outcome noBus = Check({deadBus});
    EXPECT_EQ(noBus.status, 1);
    EXPECT_EQ(noBus.err.rfind(kBeforeLogin + "キーリング (Secret Service) を使えません: ", 0), 0u) << noBus.err;
    EXPECT_EQ(server.Connections(), 0);

    const Outcome store = Run({SARAKIYO_PROGRAM, "--store-password", "127.0.0.1", "nobody"}, "pw\n", {deadBus});
    EXPECT_EQ(store.status, 1);
    EXPECT_EQ(store.err.rfind("sarakiyo: no keyring (Secret Service) to be reached (", 0), 0u) << store.err;
    EXPECT_EQ(KeyringFind({"password", "127.0.0.1", std::nullopt, "nobody"}).state, KeyringState::Missing);
}

// A locked keyring is not opened (no prompt): the account ends with its
// line. Run in a session of its own, as the login collection stays locked.
TEST_F(KeyringTest, LockedKeyringEndsTheAccount)
{
    std::string detail;
    ASSERT_EQ(KeyringStore({"password", "127.0.0.1", std::nullopt, "dave"}, "dave", "locked-away", &detail),
              KeyringState::Found)
        << detail;
    const std::unique_ptr<oauth::SecretStore> store = OpenTokenStore();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->Store({"127.0.0.1", 995, "dave"}, "token", "refresh-locked", &detail)) << detail;
    ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                          "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login "
                          ">/dev/null"),
              0);
    const KeyringLookup found = KeyringFind({"password", "127.0.0.1", std::nullopt, "dave"});
    EXPECT_EQ(found.state, KeyringState::Locked) << found.detail;
    EXPECT_EQ(found.secret, "");

    testsupport::ScriptedPop3Server server;
    server.Start();
    Folder(server.Port(), "dave");
    const Outcome locked = Check();
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.err, kBeforeLogin + "キーリングがロックされています。ロックを解除してからチェックしてください\n");
    EXPECT_EQ(server.Connections(), 0);

    // A refresh token in a locked keyring: a failure, never the file.
    EXPECT_FALSE(OpenTokenStore()->IsFile());
    const oauth::SecretLookup token = store->Find({"127.0.0.1", 995, "dave"});
    EXPECT_EQ(token.state, oauth::SecretLookup::State::Failed);
    EXPECT_NE(token.detail.find("locked"), std::string::npos) << token.detail;
}

// A token is looked for in the keyring and then in the file, whichever a
// start stored it in; it is used, and a rotated one stored again, where it
// was found; the keyring's wins when both hold one.
TEST_F(KeyringTest, TokensAreFoundInEitherStore)
{
    const oauth::SecretKey inFile{"127.0.0.1", 995, "file-only"}, inKeyring{"127.0.0.1", 995, "keyring-only"},
        inBoth{"127.0.0.1", 995, "both"}, nowhere{"127.0.0.1", 995, "nobody"};
    oauth::FileSecretStore file(TokenFile());
    std::string detail;
    ASSERT_TRUE(file.Store(inFile, "", "rt-file", &detail)) << detail;
    ASSERT_TRUE(file.Store(inBoth, "", "rt-both-file", &detail)) << detail;
    ASSERT_EQ(KeyringStore({"oauth2-refresh", "127.0.0.1", 995, "keyring-only"}, "t", "rt-keyring", &detail),
              KeyringState::Found);
    ASSERT_EQ(KeyringStore({"oauth2-refresh", "127.0.0.1", 995, "both"}, "t", "rt-both-keyring", &detail),
              KeyringState::Found);

    struct Case {
        oauth::SecretKey key;
        oauth::SecretLookup::State state;
        std::string secret;
        bool isFile;
    };
    const Case cases[] = {
        {inFile, oauth::SecretLookup::State::Found, "rt-file", true},
        {inKeyring, oauth::SecretLookup::State::Found, "rt-keyring", false},
        {inBoth, oauth::SecretLookup::State::Found, "rt-both-keyring", false},
        {nowhere, oauth::SecretLookup::State::Missing, "", false},
    };
    const std::unique_ptr<TokenStores> stores = OpenTokenStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.user);
        const oauth::SecretLookup found = stores->Find(c.key);
        EXPECT_EQ(found.state, c.state) << found.detail;
        EXPECT_EQ(found.secret, c.secret);
        if (c.state == oauth::SecretLookup::State::Found) {
            EXPECT_EQ(stores->IsFile(), c.isFile);
        }
    }
    EXPECT_EQ(stores->Keyring(), KeyringState::Missing);

    // Rotated where found: the file's stays in the file, no keyring entry.
    ASSERT_EQ(stores->Find(inFile).state, oauth::SecretLookup::State::Found);
    ASSERT_TRUE(stores->Store(inFile, "t", "rt-file-2", &detail)) << detail;
    EXPECT_EQ(stores->Where(), TokenFile());
    EXPECT_EQ(file.Find(inFile).secret, "rt-file-2");
    EXPECT_EQ(KeyringFind({"oauth2-refresh", "127.0.0.1", 995, "file-only"}).state, KeyringState::Missing);
    // A new token goes to the keyring that answers.
    ASSERT_TRUE(OpenTokenStore()->Store(nowhere, "t", "rt-new", &detail)) << detail;
    EXPECT_EQ(KeyringFind({"oauth2-refresh", "127.0.0.1", 995, "nobody"}).secret, "rt-new");
    EXPECT_EQ(file.Find(nowhere).state, oauth::SecretLookup::State::Missing);
}

// The user's case: authorized once with no keyring (the file), checked
// later with one running. The stored token is the one refreshed; the
// token endpoint's refusal is the line, not "no token yet".
TEST_F(KeyringTest, CheckUsesTheFileTokenWhileAKeyringRuns)
{
    std::string detail;
    ASSERT_TRUE(oauth::FileSecretStore(TokenFile()).Store({"127.0.0.1", 110, "erin"}, "", "rt-from-file", &detail))
        << detail;
    HttpResponder idp({HttpResponder::Json("400 Bad Request", R"({"error":"invalid_grant"})")});
    testsupport::ScriptedPop3Server server;
    server.Start();
    OAuthFolder(110, "erin", idp.Url());
    const Outcome checked = Check();
    EXPECT_EQ(checked.status, 1);
    ASSERT_EQ(idp.Requests().size(), 1u) << checked.err;
    EXPECT_NE(idp.Requests()[0].find("refresh_token=rt-from-file"), std::string::npos);
    EXPECT_NE(checked.err.find("OAuth2 のトークンを更新できません (invalid_grant)"), std::string::npos) << checked.err;
    EXPECT_EQ(checked.err.find("まだありません"), std::string::npos) << checked.err;

    // Nowhere: the line says where it looked.
    OAuthFolder(110, "frank", idp.Url());
    const Outcome none = Check();
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("OAuth2 のトークンがまだありません (キーリングとファイル " + TokenFile() + " を探しました)"),
              std::string::npos)
        << none.err;
    EXPECT_EQ(server.Connections(), 0);
}

// A Secret Service that holds its name and never answers is the keyring's
// failure, named as such: --check does not say "no token yet", and neither
// --store-password nor --authorize puts anything in a file.
TEST_F(KeyringTest, SilentKeyringIsNamedAndNothingGoesToTheFile)
{
    const std::string silent = "キーリングが応答しません (" + std::to_string(kKeyringAnswerMs / 1000) + " 秒待ちました)";
    const std::string tokenFile = dir_ + "/data/sarakiyo/oauth2_tokens";

    const Outcome store =
        RunWithSilentKeyring({SARAKIYO_PROGRAM, "--store-password", "127.0.0.1", "gina"}, "pw-not-stored\n");
    EXPECT_EQ(store.status, 1);
    EXPECT_TRUE(HasLineStarting(store.err, "sarakiyo: the keyring does not answer (waited ")) << store.err;

    testsupport::ScriptedPop3Server server;
    server.Start();
    OAuthFolder(server.Port(), "gina", "http://127.0.0.1:1/token");
    const Outcome authorize = RunWithSilentKeyring({SARAKIYO_PROGRAM, "--authorize", "gina@127.0.0.1", dir_});
    EXPECT_EQ(authorize.status, 1);
    EXPECT_TRUE(HasLineStarting(authorize.err, "sarakiyo: the keyring does not answer (waited ")) << authorize.err;
    EXPECT_EQ(authorize.out, "");  // no browser, no URL

    const Outcome checked = RunWithSilentKeyring({SARAKIYO_PROGRAM, "--check", dir_});
    EXPECT_EQ(checked.status, 1);
    EXPECT_TRUE(HasLineStarting(checked.err, kBeforeLogin + silent + "。OAuth2 のトークンを探せません (ファイル " +
                                                 tokenFile + " にもありません)"))
        << checked.err;
    EXPECT_EQ(checked.err.find("まだありません"), std::string::npos) << checked.err;

    Folder(server.Port(), "gina");
    const Outcome password = RunWithSilentKeyring({SARAKIYO_PROGRAM, "--check", dir_});
    EXPECT_EQ(password.status, 1);
    EXPECT_TRUE(HasLineStarting(password.err, kBeforeLogin + silent)) << password.err;

    EXPECT_EQ(server.Connections(), 0);
    EXPECT_NE(access((dir_ + "/data").c_str(), F_OK), 0);
}

// --authorize and --store-password name the list files they looked in; when
// only the per-user folder's list holds the account, --authorize gives the
// command with --user-folder, and that command finds it. --store-password
// warns of a host and user no list holds, and stores all the same.
class ListLookupTest : public KeyringTest {
protected:
    void SetUp() override
    {
        KeyringTest::SetUp();
        for (const char* sub : {"/here", "/data", "/data/sarakiyo"})
            ASSERT_EQ(mkdir((dir_ + sub).c_str(), 0700), 0);
        char* real = realpath(dir_.c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        here_ = std::string(real) + "/here";
        mine_ = std::string(real) + "/data/sarakiyo";
        free(real);
    }
    // The list of folder: one account on host for user; none when user is empty.
    static void List(const std::string& folder, const std::string& host, const std::string& user)
    {
        const std::string list = folder + "/pop3_list.txt";
        if (user.empty())
            unlink(list.c_str());
        else
            testsupport::WriteFile(list, "A\r\n" + host + "\r\n110\r\n" + user + "\r\n-\r\n");
    }
    Outcome RunHere(const V& args, bool japanese, const std::string& input = "") const
    {
        V argv{SARAKIYO_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunProgram({.argv = argv,
                                        .set = {japanese ? "LC_ALL=ja_JP.UTF-8" : "LC_ALL=C",
                                                "QT_QPA_PLATFORM=no-such-platform", "XDG_DATA_HOME=" + dir_ + "/data"},
                                        .cwd = dir_ + "/here",
                                        .input = input});
    }

    std::string here_, mine_;
};

TEST_F(ListLookupTest, AuthorizeNamesTheListAndTheUserFolder)
{
    const std::string hereList = "'" + here_ + "/pop3_list.txt'";
    const std::string mineList = "'" + mine_ + "/pop3_list.txt'";
    const std::string missing = ": No such file or directory";
    const std::string paste = "sarakiyo --authorize taro@127.0.0.1 --user-folder";
    const struct {
        const char* what;
        std::string hereUser, mineUser;  // whose account each list holds; empty: no list
        V args;
        bool japanese;
        std::string err;
    } cases[] = {
        {"no list here, the per-user one has it", "", "taro", {"--authorize", "taro@127.0.0.1"}, false,
         "sarakiyo: cannot open " + hereList + missing + "; the per-user folder's " + mineList +
             " has it: add --user-folder: " + paste + "\n"},
        {"another account here, the per-user one has it", "jiro", "taro", {"--authorize", "taro@127.0.0.1"}, true,
         "sarakiyo: " + hereList + " にこのアカウントがありません: taro@127.0.0.1。ユーザーごとのフォルダの " + mineList +
             " にはあるので、--user-folder を付けてください: " + paste + "\n"},
        {"neither has it", "jiro", "", {"--authorize", "taro@127.0.0.1"}, false,
         "sarakiyo: no such account in " + hereList + ": taro@127.0.0.1\n"},
        {"a folder given by name", "jiro", "jiro", {"--authorize", "taro@127.0.0.1", "."}, false,
         "sarakiyo: no such account in " + hereList + ": taro@127.0.0.1\n"},
        {"--user-folder, only here has it", "taro", "", {"--authorize", "taro@127.0.0.1", "--user-folder"}, false,
         "sarakiyo: cannot open " + mineList + missing + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        List(here_, "127.0.0.1", c.hereUser);
        List(mine_, "127.0.0.1", c.mineUser);
        const Outcome o = RunHere(c.args, c.japanese);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
    }

    // The suggested command, pasted where it was given, finds the account:
    // what stops it now is the account's table, which says no xoauth2.
    List(here_, "127.0.0.1", "");
    List(mine_, "127.0.0.1", "taro");
    const Outcome pasted = RunHere({"--authorize", "taro@127.0.0.1", "--user-folder"}, false);
    EXPECT_EQ(pasted.status, 1);
    EXPECT_EQ(pasted.err,
              "sarakiyo: the account's [[server]] table in sarakiyo.toml does not say auth = \"xoauth2\": taro@127.0.0.1\n");
}

TEST_F(ListLookupTest, StorePasswordWarnsOfAnUnlistedAccountAndStores)
{
    const std::string typed = "\xE5\xA4\xAA\xE9\x83\x8E";  // 太郎 in UTF-8, as typed
    const std::string unlisted = "sarakiyo: no account of " + typed + " at pop.example.jp in pop3_list.txt (looked in '" +
                                 here_ + "/pop3_list.txt', '" + mine_ +
                                 "/pop3_list.txt' (cannot open: No such file or directory)); a check will not use this "
                                 "password, so check the host and the user (storing it all the same)\n";
    const struct {
        const char* what;
        std::string hereHost, hereUser, mineUser;  // empty user: no list
        std::string err;
    } cases[] = {
        {"listed here in Shift_JIS, the host in capitals with a dot", "POP.Example.JP.", Sjis("太郎"), "", ""},
        {"listed in the per-user folder only", "pop.example.jp", "jiro", typed, ""},
        {"no list anywhere yet", "", "", "", ""},
        {"another user here, no per-user list", "pop.example.jp", "jiro", "", unlisted},
        {"another host here", "pop.example.com", typed, "", unlisted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        List(here_, c.hereHost, c.hereUser);
        List(mine_, "pop.example.jp", c.mineUser);
        const Outcome o = RunHere({"--store-password", "pop.example.jp", typed}, false, "pw-" + std::string(c.what) + "\n");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "sarakiyo: the password of " + typed + " at pop.example.jp is stored in the keyring\n");
        EXPECT_EQ(KeyringFind({"password", "pop.example.jp", std::nullopt, typed}).secret, "pw-" + std::string(c.what));
    }

    // In Japanese, with the list here the only one looked in.
    rmdir((dir_ + "/data/sarakiyo").c_str());
    List(here_, "pop.example.jp", "jiro");
    const Outcome ja = RunHere({"--store-password", "pop.example.jp", "taro"}, true, "pw\n");
    EXPECT_EQ(ja.status, 0) << ja.err;
    EXPECT_EQ(ja.err, "sarakiyo: pop3_list.txt に pop.example.jp の taro のアカウントがありません (見たファイル: '" + here_ +
                          "/pop3_list.txt')。チェックでは使われないので、ホストとユーザーを確かめてください "
                          "(パスワードは保存します)\n");
}

}  // namespace
