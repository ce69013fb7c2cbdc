// POP3S and STLS against the scripted server playing TLS: what the client
// sent decrypted and in the clear, how each failure of the handshake or the
// certificate check ends the session, and that nothing secret goes out plain.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "mail/antifreeze.h"
#include "mail/exceptions.h"
#include "platform/sjis.h"
#include "session_fixture.h"
#include "support/japanese_locale.h"
#include "support/test_certificate.h"

namespace {

using testsupport::SelfSigned;
using testsupport::TestCertificate;

const std::string kLogin = "USER alice\r\nPASS secret\r\n";

// A PEM file in the temporary folder, removed with the object.
struct PemFile {
    explicit PemFile(const std::string& pem)
    {
        std::string name = ::testing::TempDir() + "sarakiyo_ca_XXXXXX";
        const int fd = mkstemp(name.data());
        EXPECT_GE(fd, 0);
        ::close(fd);
        std::ofstream(name) << pem;
        path = name;
    }
    ~PemFile() { std::remove(path.c_str()); }
    std::string path;
};

const TestCertificate& Loopback()
{
    static const TestCertificate c = SelfSigned("localhost", {"localhost", "127.0.0.1"});
    return c;
}

TEST(TlsSession, Pop3sFromTheFirstByte)
{
    PemFile ca(Loopback().certPem);
    Pop3Session s;
    s.pop.Tls = {TIdTlsMode::Implicit, ca.path, {}};
    s.server.TlsAccept(Loopback()).Login("alice", "secret").Expect("STAT").Send("+OK 0 0").Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    EXPECT_TRUE(s.pop.TlsActive());
    EXPECT_EQ(s.pop.CountMessages(), 0);
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), kLogin + "STAT\r\nQUIT\r\n");
    EXPECT_EQ(s.server.ClearTranscript(), "");
}

TEST(TlsSession, StlsThenLoginInsideTls)
{
    PemFile ca(Loopback().certPem);
    Pop3Session s;
    s.pop.Tls = {TIdTlsMode::StartTls, ca.path, {}};
    s.server.Send("+OK ready").Expect("STLS").Send("+OK begin TLS").TlsAccept(Loopback())
        .Expect("USER alice").Send("+OK").Expect("PASS secret").Send("+OK")
        .Expect("TOP 1 0").Send("+OK").Send("X-Long: " + std::string(16384 - 8, 'x')).Send("Subject: s").Send(".")
        .Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    // The line limit holds on the decrypted stream, and a line past it is dropped there.
    s.pop.FetchHeader(1, s.msg);
    EXPECT_EQ(s.msg.HeaderFault, THeaderFault::LineTooLong);
    EXPECT_EQ(s.msg.Headers.Lines, std::vector<std::string>{"Subject: s"});
    s.pop.CloseMailbox();
    s.Finish();
    EXPECT_EQ(s.server.ClearTranscript(), "STLS\r\n");
    EXPECT_EQ(s.server.Transcript(), "STLS\r\n" + kLogin + "TOP 1 0\r\nQUIT\r\n");
}

// APOP over STLS hashes the timestamp of the greeting sent before TLS.
TEST(TlsSession, ApopTakesTheTimestampOfTheGreeting)
{
    PemFile ca(Loopback().certPem);
    Pop3Session s;
    s.pop.APOP = true;
    s.pop.Tls = {TIdTlsMode::StartTls, ca.path, {}};
    s.server.Send("+OK ready <1.2@host>").Expect("STLS").Send("+OK").TlsAccept(Loopback())
        .Expect("APOP alice " + Md5Hex("<1.2@host>secret")).Send("+OK").Expect("QUIT");
    s.server.Start();
    s.pop.OpenMailbox();
    s.pop.CloseMailbox();
    s.Finish();
}

// Each way the upgrade can go wrong ends the login before USER: nothing
// after STLS in the clear but, for an ordinary refusal, QUIT.
TEST(TlsSession, StlsFailuresNeverSendTheLogin)
{
    struct Case {
        const char* name;
        std::function<void(testsupport::ScriptedPop3Server&)> script;  // after the STLS command
        std::function<void(TIdPOP3&)> raised;
        std::string clear;  // what the client sent, before any ClientHello
    };
    const std::vector<Case> cases = {
        {"refused", [](auto& sv) { sv.Send("-ERR no TLS here"); },
         [](TIdPOP3& p) { Raised<EIdProtocolReplyError>([&] { p.OpenMailbox(); }); }, "STLS\r\nQUIT\r\n"},
        {"injected after +OK", [](auto& sv) { sv.SendRaw("+OK begin\r\n+OK logged in\r\n"); },
         [](TIdPOP3& p) {
             EXPECT_EQ(Raised<EIdTlsError>([&] { p.OpenMailbox(); }).Failure, EIdTlsError::Injection);
         }, "STLS\r\n"},
        {"injected in the same line burst", [](auto& sv) { sv.SendRaw("+OK begin\r\n\x16"); },
         [](TIdPOP3& p) {
             EXPECT_EQ(Raised<EIdTlsError>([&] { p.OpenMailbox(); }).Failure, EIdTlsError::Injection);
         }, "STLS\r\n"},
        {"garbage status", [](auto& sv) { sv.Send("* OK go"); },
         [](TIdPOP3& p) { Raised<EIdException>([&] { p.OpenMailbox(); }); }, "STLS\r\nQUIT\r\n"},
        {"close in the handshake",
         [](auto& sv) {
             sv.Send("+OK").Pause(100).SendRaw(std::string("\x16\x03\x03\x00\x40\x02\x00", 7)).Close();
         },
         [](TIdPOP3& p) {
             EXPECT_EQ(Raised<EIdTlsError>([&] { p.OpenMailbox(); }).Failure, EIdTlsError::Closed);
         }, "STLS\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pop3Session s;
        s.pop.Tls.Mode = TIdTlsMode::StartTls;
        s.server.Send("+OK ready").Expect("STLS");
        c.script(s.server);
        s.server.Start();
        c.raised(s.pop);
        EXPECT_EQ(s.pop.LastOpenStep(), SessionStage::Tls);
        EXPECT_FALSE(s.pop.Connected());
        s.Finish();
        const std::string sent = s.server.ClearTranscript();
        EXPECT_EQ(sent.substr(0, c.clear.size()), c.clear);
        // Past that, only the handshake record the client opened with.
        EXPECT_TRUE(sent.size() == c.clear.size() || sent[c.clear.size()] == '\x16');
        EXPECT_EQ(sent.find("USER"), std::string::npos);
        EXPECT_EQ(s.server.Transcript(), sent);
    }
}

// A server that never answers the ClientHello: the read limit ends the
// handshake, the window's hook keeps running meanwhile, nothing else is sent.
TEST(TlsSession, SilentDuringTheHandshake)
{
    TIdAntiFreeze antiFreeze;
    int hookCalls = 0;
    antiFreeze.Process = [&] { ++hookCalls; };
    Pop3Session s;
    s.pop.Tls.Mode = TIdTlsMode::Implicit;
    s.pop.ReadTimeout = 300;
    s.server.Pause(1000);
    s.server.Start();
    Raised<EIdReadTimeout>([&] { s.pop.OpenMailbox(); });
    EXPECT_EQ(s.pop.LastOpenStep(), SessionStage::Tls);
    EXPECT_GE(hookCalls, 300 / TIdAntiFreeze::SliceMs() / 2);
    EXPECT_FALSE(s.pop.Connected());
    s.Finish();
    const std::string hello = s.server.Transcript();
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(hello[0], '\x16');  // a handshake record and nothing in the clear after it
    EXPECT_EQ(hello.find("USER"), std::string::npos);

    // Without a read limit, the connect limit bounds the handshake as a whole.
    Pop3Session t;
    t.pop.Tls.Mode = TIdTlsMode::Implicit;
    t.pop.ReadTimeout = 0;
    t.server.Pause(1000);
    t.server.Start();
    Raised<EIdConnectTimeout>([&] { t.pop.OpenMailbox(300); });
    EXPECT_FALSE(t.pop.Connected());
    t.Finish();
}

// The certificate checks: each failure names its check and describes the
// certificate; a matching pin alone admits a certificate nothing else trusts.
TEST(TlsSession, CertificateChecks)
{
    const TestCertificate otherHost = SelfSigned("mail.example", {"mail.example"});
    const TestCertificate expired = SelfSigned("localhost", {"127.0.0.1"}, -30, -1);
    const TestCertificate loopback = Loopback();
    PemFile otherCa(otherHost.certPem), expiredCa(expired.certPem), loopbackCa(loopback.certPem);
    struct Case {
        const char* name;
        const TestCertificate& served;
        std::string caFile;
        std::string pin;
        EIdTlsError::CertCheck check;  // NoCheck: accepted
    };
    const std::string wrongPin(32, '\x5A');
    const Case cases[] = {
        {"wrong host name", otherHost, otherCa.path, "", EIdTlsError::HostName},
        {"expired", expired, expiredCa.path, "", EIdTlsError::Validity},
        {"unknown issuer", loopback, "", "", EIdTlsError::Issuer},
        {"pin mismatch", loopback, loopbackCa.path, wrongPin, EIdTlsError::Pin},
        {"pin match, untrusted and for another host", otherHost, "", otherHost.digest, EIdTlsError::NoCheck},
        {"pin match, expired", expired, "", expired.digest, EIdTlsError::NoCheck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pop3Session s;
        s.pop.Tls = {TIdTlsMode::Implicit, c.caFile, c.pin};
        const bool accepted = c.check == EIdTlsError::NoCheck;
        s.server.TlsAccept(c.served, !accepted);
        if (accepted)
            s.server.Login("alice", "secret").Expect("QUIT");
        s.server.Start();
        if (accepted) {
            s.pop.OpenMailbox();
            s.pop.CloseMailbox();
        } else {
            const EIdTlsError e = Raised<EIdTlsError>([&] { s.pop.OpenMailbox(); });
            EXPECT_EQ(e.Failure, EIdTlsError::Certificate);
            EXPECT_EQ(e.Check, c.check);
            EXPECT_EQ(e.Fingerprint, c.served.fingerprint);
            EXPECT_NE(e.Subject.find("CN="), std::string::npos) << e.Subject;
            EXPECT_FALSE(s.pop.Connected());
        }
        s.Finish();
        EXPECT_EQ(s.server.Transcript(), accepted ? kLogin + "QUIT\r\n" : "");
    }
}

TEST(TlsSession, UnreadableCaFileEndsBeforeAnyByte)
{
    PemFile notPem("not a certificate\n");
    Pop3Session s;
    s.pop.Tls = {TIdTlsMode::Implicit, notPem.path, {}};
    s.server.Start();
    EXPECT_EQ(Raised<EIdTlsError>([&] { s.pop.OpenMailbox(); }).Failure, EIdTlsError::Setup);
    EXPECT_FALSE(s.pop.Connected());
    s.Finish();
    EXPECT_EQ(s.server.Transcript(), "");
}

// The reason a CA file cannot be read comes from the system, in the
// locale's encoding: the message carries it as Shift_JIS. /proc/self/mem is a
// regular file whose first read fails.
TEST(TlsSession, CaFileReasonsInTheLocaleAsShiftJis)
{
    const std::string why = testsupport::EnsureJapaneseLocale();
    ASSERT_TRUE(why.empty()) << why;
    struct Case {
        const char* locale;
        const char* file;
        std::string message;
    };
    const std::string missing = ::testing::TempDir() + "sarakiyo_no_such_ca.pem";
    const Case cases[] = {
        {testsupport::kJapaneseLocale, missing.c_str(),
         Sjis("Cannot load the CA file: そのようなファイルやディレクトリはありません")},
        {testsupport::kJapaneseLocale, "/proc/self/mem", Sjis("Cannot load the CA file: 入力/出力エラーです")},
        {"C", missing.c_str(), "Cannot load the CA file: No such file or directory"},
        {"C", "/proc/self/mem", "Cannot load the CA file: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.file);
        testsupport::ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.Ok());
        Pop3Session s;
        s.pop.Tls = {TIdTlsMode::Implicit, c.file, {}};
        s.server.Start();
        const EIdTlsError e = Raised<EIdTlsError>([&] { s.pop.OpenMailbox(); });
        EXPECT_EQ(e.Failure, EIdTlsError::Setup);
        EXPECT_EQ(e.Message, c.message);
        s.Finish();
    }
}

}  // namespace
