// The fault matrix at the TLS stages: the reply to STLS, the handshake of
// POP3S and of STLS, an untrusted certificate, and faults after the handshake
// that must behave as they do in the clear. Account A meets the fault over
// TLS; account B, plain, in the same run, is swept as usual. Nothing secret
// ever goes out in the clear.
#include "mail/pop3.h"
#include "support/test_certificate.h"
#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;
using testsupport::SelfSigned;
using testsupport::TestCertificate;
using V = std::vector<std::string>;

enum class Mode { Stls, Pop3s };
enum Fault {
    StlsErr, StlsClose, StlsGarbage, StlsSilent, StlsReset, StlsInjected,               // the reply to STLS
    HelloSilent, HelloClose, HelloPlainText, HelloReset, Untrusted,                        // the handshake
    StatClose, TopLongLine,                                                                // inside TLS
};
const char* const kFaultNames[] = {"STLS -ERR", "STLS close", "STLS garbage", "STLS silent", "STLS reset",
                                   "STLS injected", "handshake silent", "handshake close mid-record",
                                   "handshake answered in plain text", "handshake reset", "untrusted certificate",
                                   "STAT close", "TOP 3 long line"};

constexpr int kReadTimeoutMs = 500;

const TestCertificate& Trusted()
{
    static const TestCertificate c = SelfSigned("localhost", {"localhost", "127.0.0.1"});
    return c;
}
const TestCertificate& Stranger()
{
    static const TestCertificate c = SelfSigned("localhost", {"localhost"});
    return c;
}

bool AtStls(Fault f) { return f <= StlsInjected; }
bool InHandshake(Fault f) { return f >= HelloSilent && f <= HelloReset; }

std::string Reason(Fault f)
{
    switch (f) {
    case StlsErr: return "サーバーが STLS を断りました: fault";
    case StlsClose:
    case StatClose: return "サーバーが接続を閉じました";
    case StlsGarbage: return "POP3 の応答として読めません";
    case StlsSilent:
    case HelloSilent: return "サーバーの応答が時間切れになりました";
    case StlsReset: return "通信できません: Socket Error # 104 Connection reset by peer";
    case StlsInjected: return "STLS の応答の後、TLS の前に余分なデータが届きました (応答の差し込み)";
    case HelloClose:
    case HelloReset: return "TLS の接続手順の途中でサーバーが接続を閉じました";
    case HelloPlainText: return "TLS の接続手順に失敗しました (";  // and OpenSSL's reason
    case Untrusted: return "証明書の発行者を信頼できません (証明書: CN=localhost ";  // and the fingerprint
    case TopLongLine: return "サーバーの応答が時間切れになりました";  // the line is dropped, the block never ends
    }
    return {};
}
std::string Stage(Fault f)
{
    return f == StatClose ? "件数の確認 (STAT)" : f == TopLongLine ? "3 通目のヘッダー (TOP)" : "TLS ";
}

void ScriptA(ScriptedPop3Server& s, Mode mode, Fault f)
{
    if (mode == Mode::Stls) {
        s.Send("+OK ready").Expect("STLS");
        switch (f) {
        case StlsErr: s.Send("-ERR fault"); return;
        case StlsClose: s.Close(); return;
        case StlsGarbage: s.Send("HELLO THERE"); return;
        case StlsSilent: return;
        case StlsReset: s.Reset(); return;
        case StlsInjected: s.SendRaw("+OK begin\r\n+OK fake login\r\n"); return;
        default: s.Send("+OK begin");
        }
    }
    // The faults of the handshake come once the ClientHello is in.
    auto hello = [&s] { return s.ClearTranscript(0).find('\x16') != std::string::npos; };
    switch (f) {
    case HelloSilent: return;
    case HelloClose: s.Await(hello).SendRaw(std::string("\x16\x03\x03\x00\x40\x02\x00", 7)).Close(); return;
    case HelloPlainText: s.Await(hello).Send("+OK ready"); return;
    case HelloReset: s.Await(hello).Reset(); return;
    case Untrusted: s.TlsAccept(Stranger(), true); return;
    default: s.TlsAccept(Trusted());
    }
    if (mode == Mode::Pop3s)
        s.Send("+OK ready");
    s.Expect("USER alice").Send("+OK").Expect("PASS secret").Send("+OK").Expect("STAT");
    if (f == StatClose) {
        s.Close();
        return;
    }
    s.Send("+OK 5 500");
    for (int n = 1; n <= 2; ++n)
        s.Expect("TOP " + std::to_string(n) + " 0").Send("+OK").Send("Subject: fine").Send("").Send(".");
    s.Expect("TOP 3 0").Send("+OK").Send("X-Long: " + std::string(16384 - 8, 'x'));
}

// What A's connection carries, decrypted, besides the ClientHello of a failed
// handshake. The faults that leave the session open see the next sweep's QUIT.
std::string SentByA(Mode mode, Fault f)
{
    std::string sent = mode == Mode::Stls ? "STLS\r\n" : "";
    if (f == StlsErr || f == StlsGarbage || f == StlsSilent)
        return sent + "QUIT\r\n";
    if (AtStls(f) || InHandshake(f) || f == Untrusted)
        return sent;
    sent += "USER alice\r\nPASS secret\r\nSTAT\r\n";
    return f == StatClose ? sent : sent + "TOP 1 0\r\nTOP 2 0\r\nTOP 3 0\r\nQUIT\r\n";
}

class TlsFaultMatrixTest : public SweepTest {};

TEST_F(TlsFaultMatrixTest, EveryTlsFault)
{
    WriteFile("ca.pem", Trusted().certPem);
    int cells = 0;
    for (Mode mode : {Mode::Stls, Mode::Pop3s}) {
        for (int fi = StlsErr; fi <= TopLongLine; ++fi) {
            const Fault fault = static_cast<Fault>(fi);
            if (mode == Mode::Pop3s && AtStls(fault))
                continue;
            SCOPED_TRACE(std::string(mode == Mode::Stls ? "STLS: " : "POP3S: ") + kFaultNames[fault]);
            ++cells;
            std::remove("del_pop_log.txt");
            Form1->Memo2->Lines.Clear();
            Form1->IdPOP3->ReadTimeout = kReadTimeoutMs;

            ScriptedPop3Server server;
            ScriptA(server, mode, fault);
            server.Accept();
            server.Login("bob", "pw").Expect("STAT").Send("+OK 1 100");
            server.Expect("TOP 1 0").Send("+OK").Send("From: a@b.example").Send("Subject: virus b").Send("").Send(".");
            server.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK");
            server.Start();
            Lists("A\r\nlocalhost\r\n" + std::to_string(server.Port()) + "\r\nalice\r\nsecret\r\n" +
                      Account("B", server.Port(), "bob", "pw"),
                  "virus\n");
            WriteFile("sarakiyo.toml", std::string("[[server]]\nhost = \"localhost\"\ntls = \"") +
                                           (mode == Mode::Stls ? "starttls" : "pop3s") + "\"\nca_file = \"ca.pem\"\n");
            Run();
            EXPECT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
            ASSERT_EQ(server.Connections(), 2);

            // A: the commands it got to, never a login in the clear.
            const std::string expected = SentByA(mode, fault);
            const std::string clear = server.ClearTranscript(0);
            if (InHandshake(fault)) {
                EXPECT_EQ(clear.substr(0, expected.size()), expected);
                ASSERT_GT(clear.size(), expected.size());
                EXPECT_EQ(clear[expected.size()], '\x16');  // the ClientHello, and nothing after it
            } else {
                EXPECT_EQ(server.Transcript(0), expected);
            }
            EXPECT_EQ(clear.find("USER"), std::string::npos);
            EXPECT_EQ(clear.find("PASS"), std::string::npos);

            // The line that says where and why; nothing of A is deleted or logged.
            const V memo1 = Lines(Form1->Memo1);
            const std::size_t listed = fault == TopLongLine ? 2 : 0;
            ASSERT_EQ(memo1.size(), 4 + listed);
            EXPECT_EQ(memo1[0], "Server:A");
            const std::string line = Sjis(Stage(fault) + "で中断しました: " + Reason(fault));
            if (fault == HelloPlainText)
                EXPECT_EQ(memo1[1 + listed].substr(0, line.size()), line);
            else if (fault == Untrusted)
                EXPECT_EQ(memo1[1 + listed], line + Stranger().fingerprint + ")");
            else
                EXPECT_EQ(memo1[1 + listed], line);
            EXPECT_EQ(memo1[2 + listed], "Server:B");
            ASSERT_EQ(Form1->Memo3->Lines.Count(), 1);  // B's message only
            EXPECT_NE(Form1->Memo3->Lines[0].find("Server:B"), std::string::npos);
            EXPECT_EQ(Form1->DeleteTotal, 1);
        }
    }
    EXPECT_EQ(cells, 13 + 7);
}

}  // namespace
