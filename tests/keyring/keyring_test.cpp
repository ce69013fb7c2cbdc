// The desktop keyring through a real Secret Service: run inside
// private_keyring.sh, whose gnome-keyring-daemon has an unlocked login
// collection on a bus of its own. The module itself, then the built program:
// --store-password, and a --check that logs in with what it stored.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "keyring/keyring.h"
#include "oauth/token_store.h"
#include "sweep/account_oauth.h"
#include "support/program_run.h"
#include "support/scripted_pop3_server.h"
#include "support/sweep_files.h"

namespace {

using V = std::vector<std::string>;

using Outcome = testsupport::ProgramRun;

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("SARAKIYO_EMPTY_BUS_CONFIG"), nullptr) << "run me through private_keyring.sh";
        dir_ = ::testing::TempDir() + "sarakiyo_keyring_XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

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

    std::string dir_;
};

const std::string kBeforeLogin = "ログインの前に中断しました (サーバーには接続していません): ";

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

}  // namespace
