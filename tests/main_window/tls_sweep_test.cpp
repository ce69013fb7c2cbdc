// The settings file and TLS through a whole run on the real window: a file
// not understood stops the run before any connection, a [[server]] table
// puts an account on STLS or POP3S, and a sweep that fails says why in Memo1.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "mail/tls.h"
#include "support/fifo_rescue.h"
#include "support/test_certificate.h"
#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;
using testsupport::SelfSigned;
using testsupport::TestCertificate;
using V = std::vector<std::string>;

const TestCertificate& Loopback()
{
    static const TestCertificate c = SelfSigned("localhost", {"localhost", "127.0.0.1"});
    return c;
}

std::string ServerTable(int port, const std::string& tls, const std::string& more = "")
{
    return "[[server]]\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) + "\ntls = \"" + tls + "\"\n" + more;
}

void WindowAccount(int port)
{
    Form1->EditHOST->SetText("127.0.0.1");
    Form1->EditPORT->SetText(std::to_string(port));
    Form1->EditUSERID->SetText("alice");
    Form1->EditPASSWD->SetText("secret");
}

// A blocking TCP socket connected to the scripted server.
int ConnectedSocket(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class TlsSweepTest : public SweepTest {};

TEST_F(TlsSweepTest, BadSettingsFileStopsTheRunBeforeAnyConnection)
{
    ScriptedPop3Server server;
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    WindowAccount(server.Port());
    Form1->Memo2->Lines.Add("earlier report");
    WriteFile("sarakiyo.toml", ServerTable(server.Port(), "pop3ss"));

    Run();
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{Sjis("sarakiyo.toml 行 4、列 7: tls の値が使えません: \"pop3ss\" (\"off\"、\"pop3s\"、\"imaps\"、"
                      "\"starttls\" のどれかです) (チェックを中止しました)")}));
    EXPECT_EQ(Lines(Form1->Memo2), (V{"earlier report"}));
    EXPECT_EQ(Form1->Caption(), "Sarakiyo");
    EXPECT_TRUE(pauses.empty());

    // Read again at the next run; a table this version does not know stops it too.
    WriteFile("sarakiyo.toml", "[sweeps]\n");
    Run();
    EXPECT_EQ(Lines(Form1->Memo1), (V{Sjis("sarakiyo.toml 行 1、列 2: 未知の表です: \"sweeps\" ([sweep] ですか) (チェックを中止しました)")}));
    // A ca_file that is there but holds no certificate is caught before any
    // connection too, not at the sweep.
    WriteFile("notpem.pem", "not a certificate\n");
    WriteFile("sarakiyo.toml", ServerTable(server.Port(), "pop3s", "ca_file = \"notpem.pem\"\n"));
    Run();
    ASSERT_EQ(Form1->Memo1->Lines.Count(), 1);
    EXPECT_EQ(Form1->Memo1->Lines[0].rfind(Sjis("sarakiyo.toml 行 5、列 11: ca_file の証明書を読み込めません: \"notpem.pem\" ("), 0), 0u)
        << SjisToUtf8(Form1->Memo1->Lines[0]);
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_FALSE(Exists("del_pop_log.txt"));
}

TEST_F(TlsSweepTest, StlsFromTheSettingsFileForTheListedAccount)
{
    WriteFile("ca.pem", Loopback().certPem);
    ScriptedPop3Server server;
    server.Send("+OK ready").Expect("STLS").Send("+OK go").TlsAccept(Loopback())
        .Expect("USER alice").Send("+OK").Expect("PASS secret").Send("+OK").Expect("STAT").Send("+OK 2 200");
    Header(server, 1, "hello");
    Header(server, 2, "virus inside");
    server.Expect("DELE 2").Send("+OK").Expect("QUIT").Send("+OK");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml", "[[server]]\nhost = \"127.0.0.9\"\ntls = \"off\"\n" +
                                   ServerTable(server.Port(), "starttls", "ca_file = \"ca.pem\"\n"));
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.ClearTranscript(), "STLS\r\n");
    EXPECT_EQ(server.Transcript(), "STLS\r\nUSER alice\r\nPASS secret\r\nSTAT\r\nTOP 1 0\r\nTOP 2 0\r\nDELE 2\r\nQUIT\r\n");
    // The table no account fits, Server:A and the two messages, no failure line.
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{Sjis("sarakiyo.toml 行 1: [[server]] の host = \"127.0.0.9\" に合うアカウントがありません (この表は使いません)"),
                 "Server:A", Listed("hello"), Listed("virus inside")}));
    EXPECT_EQ(Form1->Memo3->Lines.Count(), 1);
    EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(1));
}

// The window's own account gets the first matching table too. An untrusted
// certificate ends the sweep with the check, the subject and the fingerprint
// to pin; nothing is sent inside the failed TLS and nothing is deleted.
TEST_F(TlsSweepTest, UntrustedCertificateForTheWindowAccount)
{
    ScriptedPop3Server server;
    server.TlsAccept(Loopback(), true);
    server.Start();
    Lists("", "virus\n");
    WindowAccount(server.Port());
    WriteFile("sarakiyo.toml", ServerTable(server.Port(), "pop3s") + ServerTable(server.Port(), "off"));
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.Transcript(), "");
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{"Server:127.0.0.1", Sjis("TLS で中断しました: 証明書の発行者を信頼できません (証明書: CN=localhost ") +
                                         Loopback().fingerprint + ")"}));
    EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), "");
    EXPECT_FALSE(Exists("del_pop_log.txt"));
    EXPECT_EQ(Form1->IdPOP3->Tls.Mode, TIdTlsMode::Implicit);

    // Pinned, the same certificate is accepted.
    ScriptedPop3Server pinned;
    pinned.TlsAccept(Loopback()).Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    pinned.Start();
    WindowAccount(pinned.Port());
    WriteFile("sarakiyo.toml", ServerTable(pinned.Port(), "pop3s", "fingerprint = \"" + Loopback().fingerprint + "\"\n"));
    Run();
    ASSERT_TRUE(Finish(pinned)) << ::testing::PrintToString(pinned.Failures());
    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:127.0.0.1"}));
    EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), Received(0));
}

// Port 995 is POP3S without any settings file; other ports stay plain.
TEST_F(TlsSweepTest, Port995MeansPop3s)
{
    Lists("", "virus\n");
    WindowAccount(995);
    Run();
    EXPECT_EQ(Form1->IdPOP3->Tls.Mode, TIdTlsMode::Implicit);
    ASSERT_EQ(Form1->Memo1->Lines.Count(), 2);  // nothing listens there: the connection fails
    EXPECT_EQ(Form1->Memo1->Lines[1].rfind(Sjis("接続で中断しました: "), 0), 0u);
    WindowAccount(110);
    Run();
    EXPECT_EQ(Form1->IdPOP3->Tls.Mode, TIdTlsMode::Off);
}

// require_tls: an account left without TLS reads the greeting and closes
// without a word, its line says why; an account with TLS goes on as ever.
TEST_F(TlsSweepTest, RequireTlsEndsPlainAccountsBeforeTheLogin)
{
    WriteFile("ca.pem", Loopback().certPem);
    ScriptedPop3Server plain, secure;
    plain.Send("+OK ready");
    secure.TlsAccept(Loopback()).Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    plain.Start();
    secure.Start();
    Lists(Account("A", plain.Port(), "alice", "secret") + Account("B", secure.Port(), "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml", "[sweep]\nrequire_tls = true\n\n" + ServerTable(secure.Port(), "pop3s", "ca_file = \"ca.pem\"\n"));
    Run();
    ASSERT_TRUE(Finish(plain)) << ::testing::PrintToString(plain.Failures());
    ASSERT_TRUE(Finish(secure)) << ::testing::PrintToString(secure.Failures());
    EXPECT_EQ(plain.Transcript(), "");
    EXPECT_EQ(secure.ClearTranscript(), "");
    EXPECT_EQ(secure.Transcript(), "USER alice\r\nPASS secret\r\nSTAT\r\nQUIT\r\n");
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{"Server:A", Sjis("ログインで中断しました: TLS なしではログインしません"), "Server:B"}));
    EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), Received(0));

    // The window's account is held to it as well, and without the key
    // nothing changes for a plain account.
    ScriptedPop3Server window;
    window.Send("+OK ready");
    window.Start();
    Lists("", "virus\n");
    WindowAccount(window.Port());
    WriteFile("sarakiyo.toml", "[sweep]\nrequire_tls = true\n");
    Run();
    ASSERT_TRUE(Finish(window)) << ::testing::PrintToString(window.Failures());
    EXPECT_EQ(window.Transcript(), "");
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{"Server:127.0.0.1", Sjis("ログインで中断しました: TLS なしではログインしません")}));

    ScriptedPop3Server unset;
    unset.Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    unset.Start();
    WindowAccount(unset.Port());
    WriteFile("sarakiyo.toml", "[sweep]\nrequire_tls = false\n");
    Run();
    ASSERT_TRUE(Finish(unset)) << ::testing::PrintToString(unset.Failures());
    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:127.0.0.1"}));
}

// A table that fits none of the run's accounts (the window's own included
// when it will be swept) is named at the start of the run.
TEST_F(TlsSweepTest, TablesThatFitNoAccountAreNamedAtTheStart)
{
    ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT").Accept()
        .Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    Form1->EditHOST->SetText("localhost");
    Form1->EditPORT->SetText(std::to_string(server.Port()));
    Form1->EditUSERID->SetText("alice");
    Form1->EditPASSWD->SetText("secret");
    WriteFile("sarakiyo.toml", "[[server]]\nhost = \"pop.example.jp\"\nport = 110\ntls = \"starttls\"\n\n"
                               "[[server]]\nhost = \"127.0.0.1.\"\nport = " + std::to_string(server.Port()) +
                                   "\ntls = \"off\"\n\n"
                                   "[[server]]\nhost = \"LOCALHOST\"\ntls = \"off\"\n");
    const std::string unmatched1 =
        Sjis("sarakiyo.toml 行 1: [[server]] の host = \"pop.example.jp\"、port = 110 に合うアカウントがありません (この表は使いません)");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(Lines(Form1->Memo1), (V{unmatched1, "Server:A", "Server:localhost"}));

    // No list account, and a window account without its password is not swept.
    Lists("", "virus\n");
    Form1->EditPASSWD->SetText("");
    Run();
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{unmatched1,
                 Sjis("sarakiyo.toml 行 6: [[server]] の host = \"127.0.0.1.\"、port = ") + std::to_string(server.Port()) +
                     Sjis(" に合うアカウントがありません (この表は使いません)"),
                 Sjis("sarakiyo.toml 行 11: [[server]] の host = \"LOCALHOST\" に合うアカウントがありません (この表は使いません)")}));
}

// An account written in capitals meets a table written with a trailing dot:
// the session is TLS from its first byte.
TEST_F(TlsSweepTest, HostSpellingsStillFindTheirTable)
{
    WriteFile("ca.pem", Loopback().certPem);
    ScriptedPop3Server server;
    server.TlsAccept(Loopback()).Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    server.Start();
    WriteFile("pop3_list.txt", "A\r\nLOCALHOST\r\n" + std::to_string(server.Port()) + "\r\nalice\r\nsecret\r\n");
    WriteFile("subject_list.txt", "virus\n");
    WriteFile("from_list.txt", "");
    WriteFile("sarakiyo.toml", "[[server]]\nhost = \"localhost.\"\nport = " + std::to_string(server.Port()) +
                                   "\ntls = \"pop3s\"\nca_file = \"ca.pem\"\n");
    Run();
    ASSERT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.ClearTranscript(), "");
    EXPECT_EQ(server.Transcript(), "USER alice\r\nPASS secret\r\nSTAT\r\nQUIT\r\n");
    EXPECT_EQ(Lines(Form1->Memo1), (V{"Server:A"}));
}

// A host written with a trailing dot is the same name to the certificate
// check and in SNI, in any case.
TEST_F(TlsSweepTest, AbsoluteHostNamePassesTheCertificateCheck)
{
    WriteFile("ca.pem", Loopback().certPem);
    for (const char* host : {"LOCALHOST.", "localhost."}) {
        SCOPED_TRACE(host);
        ScriptedPop3Server server;
        server.TlsAccept(Loopback());
        server.Start();
        const int fd = ConnectedSocket(server.Port());
        ASSERT_GE(fd, 0);
        TIdTlsOptions options;
        options.Mode = TIdTlsMode::Implicit;
        options.CaFile = "ca.pem";
        try {
            TlsChannel channel(fd, host, options);
            while (channel.Handshake() != TlsChannel::Want::Nothing) {
            }
        } catch (const EIdTlsError& e) {
            ADD_FAILURE() << e.Message;
        }
        close(fd);
        EXPECT_TRUE(server.Finish()) << ::testing::PrintToString(server.Failures());
    }
}

// A ca_file is read only when it is a regular file: a FIFO would hold the
// window for ever. Checked when the settings are read and again when TLS
// starts, since the file may change in between.
TEST_F(TlsSweepTest, CaFileMustBeARegularFile)
{
    WriteFile("ca.pem", Loopback().certPem);
    WriteFile("notpem.pem", "not a certificate\n");
    ASSERT_EQ(mkfifo("fifo.pem", 0600), 0);
    ASSERT_EQ(mkdir("folder.pem", 0700), 0);
    testsupport::FifoRescue writer("fifo.pem", std::chrono::milliseconds(500));
    const struct {
        const char* path;
        std::string reason;
    } cases[] = {
        {"ca.pem", ""},
        {"fifo.pem", Sjis("通常のファイルではありません")},
        {"/dev/null", Sjis("通常のファイルではありません")},
        {"folder.pem", "Is a directory"},
        {"missing.pem", "No such file or directory"},
        {"notpem.pem", "no certificate in the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(TlsCaFileProblem(c.path), c.reason);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        TIdTlsOptions options;
        options.Mode = TIdTlsMode::Implicit;
        options.CaFile = c.path;
        try {
            TlsChannel channel(fd, "localhost", options);
            EXPECT_EQ(c.reason, "");
        } catch (const EIdTlsError& e) {
            EXPECT_EQ(e.Failure, EIdTlsError::Setup);
            EXPECT_EQ(e.Message, "Cannot load the CA file: " + c.reason);
        }
        close(fd);
    }

    // Through a run: stopped before any connection, with the reason.
    ScriptedPop3Server server;
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml", ServerTable(server.Port(), "pop3s", "ca_file = \"fifo.pem\"\n"));
    Run();
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{Sjis("sarakiyo.toml 行 5、列 11: ca_file のファイルが開けません: \"fifo.pem\" (通常のファイルではありません) (チェックを中止しました)")}));
    EXPECT_EQ(server.Connections(), 0);
}

// A reply that echoes the password never shows it.
TEST_F(TlsSweepTest, FailureLineNeverShowsThePassword)
{
    ScriptedPop3Server server;
    server.Send("+OK ready").Expect("USER alice").Send("+OK").Expect("PASS secret")
        .Send("-ERR wrong password secret\x01\x02 for alice");
    server.Start();
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    Run();
    EXPECT_TRUE(Finish(server));
    EXPECT_EQ(Lines(Form1->Memo1),
              (V{"Server:A", Sjis("ログインで中断しました: サーバーが -ERR を返しました: wrong password *** for alice")}));
}

// Closing the window while a TLS session waits for STAT's reply abandons the
// run at that wait and drops the connection: no QUIT, so nothing is deleted.
TEST_F(TlsSweepTest, ClosingDuringATlsSessionDropsItWithoutQuit)
{
    ScriptedPop3Server server;
    server.TlsAccept(Loopback()).Login("alice", "secret").Expect("STAT");
    server.Start();
    WriteFile("ca.pem", Loopback().certPem);
    Lists(Account("A", server.Port(), "alice", "secret"), "virus\n");
    WriteFile("sarakiyo.toml", ServerTable(server.Port(), "pop3s", "ca_file = \"ca.pem\"\n"));
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (server.Transcript(0).find("STAT\r\n") != std::string::npos) {
            closer.stop();
            QCoreApplication::postEvent(Form1->Widget(), new QCloseEvent);
        }
    });
    closer.start(5);
    Form1->Button1->Click();
    EXPECT_FALSE(Form1->Visible());
    EXPECT_FALSE(Form1->IdPOP3->Connected());
    EXPECT_TRUE(server.Finish(10000)) << ::testing::PrintToString(server.Failures());
    EXPECT_EQ(server.Transcript(0), "USER alice\r\nPASS secret\r\nSTAT\r\n");
    EXPECT_EQ(server.ClearTranscript(0), "");
}

}  // namespace
