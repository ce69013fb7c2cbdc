// End to end against a real Dovecot that requires TLS, with a throwaway CA
// and server certificates made by the openssl command: POP3S and STLS sweeps
// delete exactly the chosen messages; every certificate the client must not
// trust ends the sweep with its line, deletes nothing, and no login reaches
// the server.
#include <dirent.h>

#include "support/free_port.h"
#include "sweep_fixture.h"

namespace {

using V = std::vector<std::string>;

int MessagesLeft(const std::string& maildir)
{
    int n = 0;
    for (const char* sub : {"/new", "/cur"}) {
        if (DIR* d = opendir((maildir + sub).c_str())) {
            while (dirent* e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
    }
    return n;
}

std::string Message(const std::string& subject)
{
    return "From: a@b.example\r\nTo: alice@example.jp\r\nSubject: " + subject +
           "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0900\r\n\r\nbody\r\n";
}

class DovecotTlsTest : public SweepTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || std::system("command -v dovecot >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs root, dovecot and openssl (scripts/setup.sh installs them)";
        SweepTest::SetUp();
        char tmpl[] = "/tmp/sarakiyo_dovecot_tls_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        server_ = tmpl;
        // A CA, and two server certificates for localhost that it signed:
        // one valid, one whose validity ended yesterday.
        ASSERT_EQ(Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
                     " -subj '/CN=Sarakiyo Test CA'"
                     " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=localhost"
                     " && echo subjectAltName=DNS:localhost > san.ext"
                     " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                     " -extfile san.ext -out srv.pem"
                     " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days -1"
                     " -extfile san.ext -out expired.pem"),
                  0);
        fingerprint_ = Fingerprint(server_ + "/srv.pem");
        ASSERT_EQ(fingerprint_.size(), 7u + 32 * 3 - 1);
        WriteFile("ca.pem", ReadFile(server_ + "/ca.pem"));
        WriteFile("subject_list.txt", "virus\n");
        WriteFile("from_list.txt", "");
    }
    void TearDown() override
    {
        if (server_.empty())
            return;
        Stop();
        std::system(("rm -rf '" + server_ + "'").c_str());
        SweepTest::TearDown();
    }
    int Sh(const std::string& command) const
    {
        return std::system(("cd '" + server_ + "' && (" + command + ") >/dev/null 2>&1").c_str());
    }
    std::string Fingerprint(const std::string& pem) const
    {
        const std::string out = server_ + "/fp.txt";
        Sh("openssl x509 -in '" + pem + "' -noout -fingerprint -sha256 > '" + out + "'");
        const std::string text = ReadFile(out);
        const std::size_t eq = text.find('=');
        return eq == std::string::npos ? "" : "sha256:" + text.substr(eq + 1, text.find('\n') - eq - 1);
    }
    // Dovecot with cert, STLS on stls_ and POP3S on pop3s_, alice with three messages.
    void Start(const std::string& cert)
    {
        stls_ = testsupport::FreeLoopbackPort();
        pop3s_ = testsupport::FreeLoopbackPort();
        while (pop3s_ == stls_)
            pop3s_ = testsupport::FreeLoopbackPort();
        const std::string script = std::string(SARAKIYO_SOURCE_DIR) + "/scripts/dovecot.sh";
        ASSERT_EQ(std::system(("SSL_CERT='" + server_ + "/" + cert + "' SSL_KEY='" + server_ + "/srv.key' POP3S_PORT=" +
                               std::to_string(pop3s_) + " " + script + " start '" + server_ + "/d' " +
                               std::to_string(stls_) + " alice:secret")
                                  .c_str()),
                  0);
        for (int i = 0; i < 3; ++i)
            WriteFile(server_ + "/m" + std::to_string(i), Message(i == 1 ? "virus" : "fine " + std::to_string(i)));
        ASSERT_EQ(std::system((script + " seed '" + server_ + "/d' alice '" + server_ + "/m0' '" + server_ + "/m1' '" +
                               server_ + "/m2'").c_str()),
                  0);
    }
    void Stop()
    {
        std::system((std::string(SARAKIYO_SOURCE_DIR) + "/scripts/dovecot.sh stop '" + server_ + "/d'").c_str());
    }
    int Left() const { return MessagesLeft(server_ + "/d/mail/alice"); }
    // Where no DELE went out the client does not wait for QUIT's reply.
    int LeftOnceSettled(int expected) const
    {
        for (int i = 0; i < 200 && Left() != expected; ++i)
            usleep(50000);
        return Left();
    }
    bool LoggedIn() const { return ReadFile(server_ + "/d/dovecot.log").find("Login: user=<alice>") != std::string::npos; }
    // Dovecot takes a login in the clear from loopback too; its log line
    // says whether TLS carried it.
    std::string LastLogin() const
    {
        const std::string log = ReadFile(server_ + "/d/dovecot.log");
        const std::size_t at = log.rfind("Login: user=<alice>");
        return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
    }
    void Sweep(const std::string& host, int port, const std::string& table)
    {
        WriteFile("pop3_list.txt", "A\r\n" + host + "\r\n" + std::to_string(port) + "\r\nalice\r\nsecret\r\n");
        WriteFile("sarakiyo.toml", table);
        Run();
    }

    std::string server_, fingerprint_;
    int stls_ = 0, pop3s_ = 0;
};

TEST_F(DovecotTlsTest, Pop3sAndStlsSweepsDeleteExactlyTheChosen)
{
    Start("srv.pem");
    // Plain POP3 on the POP3S port, as before TLS: no greeting ever comes,
    // and the user now sees that instead of an empty mailbox.
    Form1->IdPOP3->ReadTimeout = 1000;
    Sweep("localhost", pop3s_, "[[server]]\nhost = \"localhost\"\ntls = \"off\"\n");
    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", Sjis("接続で中断しました: サーバーの応答が時間切れになりました")}));
    EXPECT_EQ(Left(), 3);
    EXPECT_FALSE(LoggedIn());

    Sweep("localhost", pop3s_, "[[server]]\nhost = \"LOCALHOST\"\ntls = \"pop3s\"\nca_file = \"ca.pem\"\n");
    EXPECT_EQ(LeftOnceSettled(2), 2);
    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", Listed("fine 0"), Listed("virus"), Listed("fine 2")}));
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(1));
    EXPECT_TRUE(LoggedIn());

    WriteFile(server_ + "/m3", Message("virus again"));
    ASSERT_EQ(std::system((std::string(SARAKIYO_SOURCE_DIR) + "/scripts/dovecot.sh seed '" + server_ + "/d' alice '" +
                           server_ + "/m3'").c_str()),
              0);
    // The account in capitals, the table with a trailing dot: still the same
    // server, so STLS it is (the server takes no login in the clear).
    Sweep("LOCALHOST", stls_, "[[server]]\nhost = \"localhost.\"\nport = " + std::to_string(stls_) +
                                  "\ntls = \"starttls\"\nca_file = \"ca.pem\"\n");
    EXPECT_EQ(LeftOnceSettled(2), 2);
    EXPECT_NE(LastLogin().find(", TLS,"), std::string::npos) << LastLogin();
    EXPECT_EQ(Form1->Memo1->Lines.Count(), 4);
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(1));
}

TEST_F(DovecotTlsTest, UntrustedCertificatesEndTheSweepBeforeTheLogin)
{
    Start("srv.pem");
    const std::string subject = " (" + Sjis("証明書: ") + "CN=localhost " + fingerprint_ + ")";
    std::string wrongPin = "sha256:00";
    for (int i = 1; i < 32; ++i)
        wrongPin += ":00";
    struct Case {
        const char* name;
        std::string host, table;
        std::string line;
    };
    const Case cases[] = {
        {"wrong host name", "127.0.0.1", "[[server]]\nhost = \"127.0.0.1\"\ntls = \"pop3s\"\nca_file = \"ca.pem\"\n",
         Sjis("TLS で中断しました: 証明書のホスト名が一致しません") + subject},
        {"unknown CA", "localhost", "[[server]]\nhost = \"localhost\"\ntls = \"pop3s\"\n",
         Sjis("TLS で中断しました: 証明書の発行者を信頼できません") + subject},
        {"pin that does not match", "localhost",
         "[[server]]\nhost = \"localhost\"\ntls = \"pop3s\"\nca_file = \"ca.pem\"\nfingerprint = \"" + wrongPin + "\"\n",
         Sjis("TLS で中断しました: 証明書が fingerprint と一致しません") + subject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sweep(c.host, pop3s_, c.table);
        EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A", c.line}));
        EXPECT_EQ(Left(), 3);
        EXPECT_FALSE(LoggedIn());
        EXPECT_FALSE(Exists("del_pop_log.txt"));
    }
    // The line's fingerprint, pinned, is what the user needs to go on.
    Sweep("127.0.0.1", pop3s_, "[[server]]\nhost = \"127.0.0.1\"\ntls = \"pop3s\"\nfingerprint = \"" + fingerprint_ + "\"\n");
    EXPECT_EQ(LeftOnceSettled(2), 2);
    EXPECT_TRUE(LoggedIn());
}

TEST_F(DovecotTlsTest, ExpiredCertificateOverStls)
{
    Start("expired.pem");
    Sweep("localhost", stls_, "[[server]]\nhost = \"localhost\"\ntls = \"starttls\"\nca_file = \"ca.pem\"\n");
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{"Server:A", Sjis("TLS で中断しました: 証明書の有効期間外です (証明書: CN=localhost ") +
                                 Fingerprint(server_ + "/expired.pem") + ")"}));
    EXPECT_EQ(Left(), 3);
    EXPECT_FALSE(LoggedIn());
}

}  // namespace
