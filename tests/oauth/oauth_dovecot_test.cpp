// The whole OAuth2 path on the built program: --authorize against a mock
// identity provider (a fake xdg-open plays the browser), then --check
// against Dovecot, whose oauth2 passdb asks the same provider about each
// token. Tokens must show nowhere but in the token file, which is 0600.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/program_run.h"
#include "support/sweep_files.h"

namespace {

using V = std::vector<std::string>;

using Outcome = testsupport::ProgramRun;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Sh(const std::string& command)
{
    return std::system(command.c_str());
}

class OAuthDovecotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || Sh("command -v dovecot >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs root, dovecot and openssl (scripts/setup.sh installs them)";
        char tmpl[] = "/tmp/sarakiyo_oauth_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        dir_ = root_ + "/work";
        ASSERT_EQ(Sh("mkdir -p '" + dir_ + "' '" + root_ + "/bin' && cd '" + root_ + "'"
                     " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
                     " -subj '/CN=Sarakiyo Test CA' 2>/dev/null"
                     " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=localhost 2>/dev/null"
                     " && echo subjectAltName=DNS:localhost > san.ext"
                     " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                     " -extfile san.ext -out srv.pem 2>/dev/null && cp ca.pem work/"),
                  0);
        // The browser: follows the authorization URL and its redirect to the
        // program's loopback listener, as a user's browser would.
        testsupport::WriteFile(root_ + "/bin/xdg-open",
                               "#!/bin/sh\nexec python3 -c 'import sys, urllib.request; "
                               "urllib.request.urlopen(sys.argv[1], timeout=20).read()' \"$1\"\n");
        chmod((root_ + "/bin/xdg-open").c_str(), 0755);
        // The identity provider.
        const std::string portFile = root_ + "/idp.port";
        idp_ = fork();
        if (idp_ == 0) {
            execlp("python3", "python3", SARAKIYO_SOURCE_DIR "/tests/oauth/mock_idp.py", portFile.c_str(), "sarakiyo-test",
                   "alice", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && access(portFile.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        idpPort_ = std::atoi(Slurp(portFile).c_str());
        ASSERT_GT(idpPort_, 0);
    }
    void TearDown() override
    {
        for (const std::string& d : dovecots_)
            Sh(std::string(SARAKIYO_SOURCE_DIR) + "/scripts/dovecot.sh stop '" + d + "'");
        if (idp_ > 0) {
            kill(idp_, SIGTERM);
            waitpid(idp_, nullptr, 0);
        }
        if (!root_.empty())
            Sh("rm -rf '" + root_ + "'");
    }

    // A TLS-only Dovecot whose logins are OAuth2 with mechanisms; returns
    // its POP3S port. alice's mailbox holds one virus and one good message.
    // With imap, IMAP is served too: STARTTLS on imap->first, IMAPS on imap->second.
    int StartDovecot(const std::string& mechanisms, std::pair<int, int>* imap = nullptr)
    {
        const std::string d = root_ + "/d" + std::to_string(dovecots_.size());
        std::vector<int> ports;
        while (ports.size() < (imap ? 4u : 2u)) {
            const int p = testsupport::FreeLoopbackPort();
            if (std::find(ports.begin(), ports.end(), p) == ports.end())
                ports.push_back(p);
        }
        const int stls = ports[0], pop3s = ports[1];
        std::string env;
        if (imap) {
            *imap = {ports[2], ports[3]};
            env = "AUTH_DEBUG=yes IMAP_PORT=" + std::to_string(ports[2]) + " IMAPS_PORT=" + std::to_string(ports[3]) + " ";
        }
        const std::string script = std::string(SARAKIYO_SOURCE_DIR) + "/scripts/dovecot.sh";
        EXPECT_EQ(Sh(env + "SSL_CERT='" + root_ + "/srv.pem' SSL_KEY='" + root_ + "/srv.key' POP3S_PORT=" +
                     std::to_string(pop3s) + " OAUTH2_INTROSPECT_URL=http://127.0.0.1:" + std::to_string(idpPort_) +
                     "/introspect OAUTH2_MECHANISMS='" + mechanisms + "' " + script + " start '" + d + "' " +
                     std::to_string(stls) + " alice:unused"),
                  0);
        dovecots_.push_back(d);
        testsupport::WriteFile(root_ + "/m1", "From: a@b.example\r\nSubject: virus inside\r\n\r\nx\r\n");
        testsupport::WriteFile(root_ + "/m2", "From: a@b.example\r\nSubject: lunch\r\n\r\nx\r\n");
        EXPECT_EQ(Sh(script + " seed '" + d + "' alice '" + root_ + "/m1' '" + root_ + "/m2'"), 0);
        return pop3s;
    }
    // tableKeys: how the account's table reaches the server (TLS, protocol).
    void UseAccount(int port, const std::string& tableKeys = "tls = \"pop3s\"\n")
    {
        // The password field is not used for such an account.
        testsupport::WriteFile(dir_ + "/pop3_list.txt", "A\r\nlocalhost\r\n" + std::to_string(port) + "\r\nalice\r\n-\r\n");
        testsupport::WriteFile(dir_ + "/subject_list.txt", "virus\n");
        testsupport::WriteFile(dir_ + "/from_list.txt", "");
        const std::string idp = "http://127.0.0.1:" + std::to_string(idpPort_);
        testsupport::WriteFile(dir_ + "/sarakiyo.toml",
                               "[sweep]\nheader_cache = true\n[[server]]\nhost = \"localhost\"\nport = " +
                                   std::to_string(port) + "\n" + tableKeys +
                                   "ca_file = \"ca.pem\"\nauth = \"xoauth2\"\n"
                                   "oauth_client_id = \"sarakiyo-test\"\noauth_authorize_url = \"" + idp +
                                   "/authorize\"\noauth_token_url = \"" + idp + "/token\"\noauth_scope = \"mail offline_access\"\n");
    }
    // The Subject of each message in one of alice's maildir folders
    // ("" for the INBOX, ".Trash"), sorted.
    V Subjects(const std::string& folder) const
    {
        V subjects;
        const std::string base = dovecots_.back() + "/mail/alice/" + folder;
        for (const char* sub : {"/new", "/cur"}) {
            const std::string list = root_ + "/ls";
            Sh("ls -1 '" + base + sub + "' > '" + list + "' 2>/dev/null");
            std::istringstream names(Slurp(list));
            for (std::string name; std::getline(names, name);) {
                const std::string text = Slurp(base + sub + "/" + name);
                const std::size_t at = text.find("Subject: ");
                subjects.push_back(at == std::string::npos ? "" : text.substr(at + 9, text.find('\r', at) - at - 9));
            }
        }
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }
    void Control(const std::string& json)
    {
        ASSERT_EQ(Sh("curl -sf -o /dev/null -H 'Content-Type: application/json' -d '" + json + "' http://127.0.0.1:" +
                     std::to_string(idpPort_) + "/control"),
                  0);
    }
    nlohmann::json IdpLog()
    {
        const std::string file = root_ + "/idp.log";
        Sh("curl -sf -o '" + file + "' http://127.0.0.1:" + std::to_string(idpPort_) + "/log");
        return nlohmann::json::parse(Slurp(file));
    }
    // The built program in the C locale with the fake browser first in PATH.
    Outcome Run(const V& args)
    {
        V argv{SARAKIYO_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        Outcome o = testsupport::RunProgram({
            .argv = argv,
            .unset = {"DISPLAY", "BROWSER"},
            // No Secret Service: the token file is used, whatever the machine runs.
            .set = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/sarakiyo-no-bus", "LC_ALL=C",
                    "XDG_DATA_HOME=" + root_ + "/xdg", "PATH=" + root_ + "/bin:" + std::getenv("PATH")},
        });
        all_ += o.out + o.err;
        return o;
    }
    std::string TokenFile() const { return root_ + "/xdg/sarakiyo/oauth2_tokens"; }

    std::string root_, dir_;
    pid_t idp_ = -1;
    int idpPort_ = 0;
    std::vector<std::string> dovecots_;
    std::string all_;  // everything the program wrote
};

TEST_F(OAuthDovecotTest, AuthorizeThenSweepsWithRefreshAndRevocation)
{
    const int port = StartDovecot("xoauth2 oauthbearer");
    UseAccount(port);
    const std::string account = "alice@localhost";

    // Not authorized yet: the account ends before any connection, saying what
    // to run, with the folder, so that it works pasted anywhere.
    Outcome o = Run({"--check", dir_});
    EXPECT_EQ(o.status, 1) << o.err;
    char* real = realpath(dir_.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string folder = real;
    std::free(real);
    EXPECT_NE(o.err.find("sarakiyo --authorize " + account + " '" + folder + "' "), std::string::npos) << o.err;
    EXPECT_TRUE(IdpLog()["grants"].empty());

    // Authorized with an access token that expires at once.
    Control(R"({"access_life": 1})");
    o = Run({"--authorize", account, dir_});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("http://127.0.0.1:" + std::to_string(idpPort_) + "/authorize?response_type=code"), std::string::npos);
    EXPECT_NE(o.out.find("code_challenge_method=S256"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(TokenFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(Slurp(TokenFile()).find("rt-"), std::string::npos);

    // The sweep after it expired: the refresh token gets a new one, the
    // rotated refresh token replaces the old, the virus goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Control(R"({"access_life": 3600})");
    const std::string before = Slurp(TokenFile());
    o = Run({"--check", "--json", dir_});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("\"deleted\":1,\"swept\":true"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("oauth2_tokens"), std::string::npos) << o.err;  // the file's use is said
    nlohmann::json log = IdpLog();
    ASSERT_EQ(log["grants"].size(), 2u);
    EXPECT_EQ(log["grants"][1]["grant"], "refresh_token");
    EXPECT_NE(Slurp(TokenFile()), before);

    // A login the server refuses: the failure line with what to run, no TOP.
    Control(R"({"refuse_logins": true})");
    o = Run({"--check", "--json", dir_});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("\"received\":0"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("\"type\":\"message\""), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("sarakiyo --authorize " + account), std::string::npos) << o.err;
    Control(R"({"refuse_logins": false})");

    // A revoked refresh token: the refresh is refused, the server never asked.
    Control(R"({"revoke": true})");
    const std::size_t asked = IdpLog()["introspections"].size();
    o = Run({"--check", dir_});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("invalid_grant"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("sarakiyo --authorize " + account), std::string::npos) << o.err;
    EXPECT_EQ(IdpLog()["introspections"].size(), asked);

    // No token anywhere but in the token file: outputs, log, cache, lists.
    log = IdpLog();
    ASSERT_FALSE(log["tokens"].empty());
    std::string files;
    for (const char* name : {"del_pop_log.txt", "pop3_list.txt", "sarakiyo.toml"})
        files += Slurp(dir_ + "/" + name);
    Sh("cat '" + dir_ + "'/*cache* > '" + root_ + "/cache' 2>/dev/null");
    files += Slurp(root_ + "/cache");
    for (const std::string token : log["tokens"]) {
        EXPECT_EQ(all_.find(token), std::string::npos) << token;
        EXPECT_EQ(files.find(token), std::string::npos) << token;
    }
}

TEST_F(OAuthDovecotTest, OauthBearerOnlyAndDeniedAuthorization)
{
    const int port = StartDovecot("oauthbearer");
    UseAccount(port);
    Control(R"({"deny": true})");
    Outcome o = Run({"--authorize", "alice@localhost", dir_});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("access_denied (The user said no)"), std::string::npos) << o.err;
    EXPECT_NE(access(TokenFile().c_str(), F_OK), 0);

    Control(R"({"deny": false})");
    o = Run({"--authorize", "alice@localhost", dir_});
    ASSERT_EQ(o.status, 0) << o.err;
    o = Run({"--check", "--json", dir_});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("\"deleted\":1,\"swept\":true"), std::string::npos) << o.out;
}

// An IMAP account: the sweep logs in with AUTHENTICATE XOAUTH2 (or
// OAUTHBEARER where Dovecot offers only that), its initial response on the
// command line since SASL-IR is offered, and the chosen message goes
// to the Trash, the other stays in the INBOX. Dovecot's login line names
// the mechanism it took.
TEST_F(OAuthDovecotTest, ImapLogsInWithTheTokenAndMovesToTheTrash)
{
    struct Case {
        const char* mechanisms;
        const char* tls;  // IMAPS, or STARTTLS on the plain port
        const char* method;
        const char* mechanism;
    };
    const Case cases[] = {
        {"xoauth2 oauthbearer", "pop3s", "method=XOAUTH2", "XOAUTH2"},
        {"oauthbearer", "starttls", "method=OAUTHBEARER", "OAUTHBEARER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mechanisms);
        std::pair<int, int> imap;
        StartDovecot(c.mechanisms, &imap);
        const bool implicit = std::string(c.tls) == "pop3s";
        UseAccount(implicit ? imap.second : imap.first,
                   std::string("protocol = \"imap\"\ntls = \"") + c.tls + "\"\n");
        Outcome o = Run({"--authorize", "alice@localhost", dir_});
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        o = Run({"--check", "--json", dir_});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find("\"deleted\":1,\"swept\":true"), std::string::npos) << o.out;
        EXPECT_EQ(Subjects(""), V{"lunch"});
        EXPECT_EQ(Subjects(".Trash"), V{"virus inside"});
        const std::string log = Slurp(dovecots_.back() + "/dovecot.log");
        EXPECT_NE(log.find(std::string("imap-login: Info: Login: user=<alice>, ") + c.method), std::string::npos) << log;
        // Dovecot offers SASL-IR: the token went with the command itself,
        // which the auth process shows as the request's initial response.
        const std::size_t request = log.find(std::string("client in: AUTH\t1\t") + c.mechanism + "\tservice=imap\t");
        ASSERT_NE(request, std::string::npos) << log;
        EXPECT_NE(log.substr(request, log.find('\n', request) - request).find("\tresp=<hidden>"), std::string::npos)
            << log;
        EXPECT_NE(Slurp(dir_ + "/del_pop_log.txt").find("virus inside"), std::string::npos);
        std::remove((dir_ + "/del_pop_log.txt").c_str());
    }
}

// Microsoft grants IMAP apart from POP: --authorize for an IMAP account asks
// for the IMAP scope. The browser only notes the page it was given.
TEST_F(OAuthDovecotTest, MicrosoftImapAccountAsksForTheImapScope)
{
    const std::string opened = root_ + "/opened";
    testsupport::WriteFile(root_ + "/bin/note-page", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + "'\n");
    chmod((root_ + "/bin/note-page").c_str(), 0755);
    testsupport::WriteFile(dir_ + "/pop3_list.txt", "A\r\noutlook.office365.com\r\n993\r\nalice@example.com\r\n-\r\n");
    testsupport::WriteFile(dir_ + "/subject_list.txt", "virus\n");
    testsupport::WriteFile(dir_ + "/from_list.txt", "");
    testsupport::WriteFile(dir_ + "/sarakiyo.toml",
                           "[[server]]\nhost = \"outlook.office365.com\"\nport = 993\nprotocol = \"imap\"\n"
                           "auth = \"xoauth2\"\noauth = \"microsoft\"\noauth_client_id = \"sarakiyo-test\"\n");
    const Outcome o = testsupport::RunProgram({
        .argv = {SARAKIYO_PROGRAM, "--authorize", "alice@example.com@outlook.office365.com", dir_},
        .unset = {"DISPLAY"},
        .set = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/sarakiyo-no-bus", "LC_ALL=C",
                "XDG_DATA_HOME=" + root_ + "/xdg", "BROWSER=" + root_ + "/bin/note-page"},
        .sendWhen = [&] { return access(opened.c_str(), F_OK) == 0; },
        .signal = SIGTERM,
    });
    const std::string url = Slurp(opened);
    EXPECT_NE(url.find("scope=https%3A%2F%2Foutlook.office.com%2FIMAP.AccessAsUser.All"), std::string::npos)
        << url << o.out << o.err;
    EXPECT_EQ(url.find("POP.AccessAsUser"), std::string::npos) << url;
    EXPECT_NE(o.out.find(url), std::string::npos) << o.out;
}

}  // namespace
