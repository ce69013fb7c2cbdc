// Every way a server can fail at every step of a sweep, through the whole
// run on a real window: what the client sent, what the panes, panels and log
// file show, and that the next account of the same run is still swept.
#include <cstdio>

#include "mail/pop3.h"
#include "sweep_fixture.h"

namespace {

using testsupport::ScriptedPop3Server;
using V = std::vector<std::string>;

enum Stage { Greeting, User, Pass, Stat, TopFirst, TopMiddle, TopLast, DeleFirst, DeleMiddle, DeleLast, Quit };
enum Fault { Err, Close, CloseMidReply, Garbage, LongLine, Silent, Endless, Reset };

const char* const kStageNames[] = {"greeting", "USER", "PASS", "STAT", "TOP 1", "TOP 3", "TOP 5",
                                   "DELE 1", "DELE 3", "DELE 5", "QUIT"};
const char* const kFaultNames[] = {"-ERR", "close", "close mid-reply", "garbage status", "16384-byte line",
                                   "silent", "endless reply", "reset"};

// The faulty mailbox holds five messages; 1, 3 and 5 are chosen.
constexpr int kMessages = 5;
const int kChosen[] = {1, 3, 5};
// Every command of a sweep that meets no fault, in order.
const V kCommands = {"USER alice", "PASS secret", "STAT", "TOP 1 0", "TOP 2 0", "TOP 3 0",
                     "TOP 4 0", "TOP 5 0", "DELE 1", "DELE 3", "DELE 5", "QUIT"};
// Where each stage's command stands in kCommands (-1: the greeting has none).
const int kCommandIndex[] = {-1, 0, 1, 2, 3, 5, 7, 8, 9, 10, 11};

constexpr int kReadTimeoutMs = 500;  // bounds the silent server
constexpr int kFloodLines = 100001;  // one past the client's reply limit

bool IsTop(Stage s) { return s == TopFirst || s == TopMiddle || s == TopLast; }
bool IsDele(Stage s) { return s == DeleFirst || s == DeleMiddle || s == DeleLast; }
int TopNumber(Stage s) { return s == TopFirst ? 1 : s == TopMiddle ? 3 : 5; }
int DeleNumber(Stage s) { return s == DeleFirst ? 1 : s == DeleMiddle ? 3 : 5; }
// After these faults the client still holds an open connection.
bool ConnectionSurvives(Fault f) { return f != Close && f != CloseMidReply && f != Reset; }
// A refused DELE is reported and the pass goes on; any other failure leaves
// the session out of step, and it is dropped without QUIT.
bool KeepsDeleting(Fault f) { return f == Err; }
std::string Subject(int n) { return (n % 2 ? "virus " : "fine ") + std::to_string(n); }

std::string FailedLine(int n) { return MessageNumberText(n) + Sjis(" 削除出来ません"); }

// The Memo1 line of a sweep that ended early: the stage, then the reason.
std::string StageText(Stage s)
{
    if (s == Greeting)
        return "接続";
    if (s == User || s == Pass)
        return "ログイン";
    if (s == Stat)
        return "件数の確認 (STAT)";
    return std::to_string(TopNumber(s)) + " 通目のヘッダー (TOP)";
}
std::string Reason(Fault f)
{
    switch (f) {
    case Err: return "サーバーが -ERR を返しました: fault";
    case Close:
    case CloseMidReply: return "サーバーが接続を閉じました";
    case Garbage: return "POP3 の応答として読めません";
    case LongLine: return "行が長すぎます (16384 バイト超)";
    case Silent: return "サーバーの応答が時間切れになりました";
    case Endless: return "応答が大きすぎます";
    case Reset: return "通信できません: Socket Error # 104 Connection reset by peer";
    }
    return {};
}
// A long line inside a header block is dropped and the block read on: what
// ends the sweep is the silence after it.
std::string EndedLine(Stage s, Fault f)
{
    return Sjis(StageText(s) + "で中断しました: " + Reason(IsTop(s) && f == LongLine ? Silent : f));
}
// The same after the headers: where the deletion pass or QUIT failed.
std::string EndedLine(int deleNumber, Fault f)
{
    const std::string where = deleNumber > 0 ? std::to_string(deleNumber) + " 通目の削除 (DELE)" : "ログアウト (QUIT)";
    return Sjis(where + "で中断しました: " + Reason(f));
}

void InjectFault(ScriptedPop3Server& s, Stage stage, Fault fault, bool pipelined)
{
    const bool top = IsTop(stage);
    switch (fault) {
    case Err: s.Send("-ERR fault"); break;
    case Close: s.Close(); break;
    case CloseMidReply:
        if (top)
            s.Send("+OK").Send("From: a@b.example").SendRaw("Subj").Close();
        else
            s.SendRaw("+OK par").Close();
        break;
    case Garbage: s.Send("HELLO THERE"); break;
    case LongLine:
        if (top)
            s.Send("+OK").Send("X-Long: " + std::string(16384 - 8, 'x'));
        else
            s.Send("+OK " + std::string(16384 - 4, 'x'));
        break;
    case Silent: break;
    case Endless:
        if (top)
            s.Send("+OK").SendRepeated("X-Filler: endless", kFloodLines);
        else
            s.SendRepeated("", kFloodLines);   // blank lines, never a status
        break;
    case Reset:
        // A reset drops what the client has not read yet; sent ahead, the
        // replies before the fault are given time to be read first.
        if (pipelined)
            s.Pause(200);
        s.Reset();
        break;
    }
}

// With pipelining on, the server lists PIPELINING and the client sends every
// TOP, then every DELE, before it reads their replies.
void Greet(ScriptedPop3Server& s, bool pipelined)
{
    s.Send("+OK ready");
    if (pipelined)
        s.Expect("CAPA").Send("+OK").Send("USER").Send("PIPELINING").Send(".");
}

// Account A meets the fault; account B, in the same run, is healthy.
void Script(ScriptedPop3Server& s, Stage stage, Fault fault, bool pipelined)
{
    auto step = [&](Stage at, const std::function<void()>& normal) {
        if (at == stage)
            InjectFault(s, stage, fault, pipelined);
        else
            normal();
        return at != stage;
    };
    auto play = [&]() {
        if (!step(Greeting, [&] { Greet(s, pipelined); }))
            return;
        s.Expect("USER alice");
        if (!step(User, [&] { s.Send("+OK"); }))
            return;
        s.Expect("PASS secret");
        if (!step(Pass, [&] { s.Send("+OK logged in"); }))
            return;
        s.Expect("STAT");
        if (!step(Stat, [&] { s.Send("+OK 5 500"); }))
            return;
        for (int n = 1; pipelined && n <= kMessages; ++n)
            s.Expect("TOP " + std::to_string(n) + " 0");
        for (int n = 1; n <= kMessages; ++n) {
            if (!pipelined)
                s.Expect("TOP " + std::to_string(n) + " 0");
            if (IsTop(stage) && TopNumber(stage) == n) {
                InjectFault(s, stage, fault, pipelined);
                return;
            }
            s.Send("+OK").Send("From: a@b.example").Send("Subject: " + Subject(n)).Send("").Send(".");
        }
        for (Stage at : {DeleFirst, DeleMiddle, DeleLast})
            if (pipelined)
                s.Expect("DELE " + std::to_string(DeleNumber(at)));
        for (Stage at : {DeleFirst, DeleMiddle, DeleLast}) {
            if (!pipelined)
                s.Expect("DELE " + std::to_string(DeleNumber(at)));
            // Past any fault but a refusal the client sends nothing more and
            // reads nothing more: later replies would race its close. Sent
            // ahead, the replies after a silent one are still taken in order.
            if (!step(at, [&] { s.Send("+OK"); }) && !KeepsDeleting(fault) && !(pipelined && fault == Silent))
                return;
        }
        if (IsDele(stage) && !KeepsDeleting(fault))
            return;
        s.Expect("QUIT");
        step(Quit, [&] { s.Send("+OK"); });
    };
    play();
    s.Accept();
    Greet(s, pipelined);
    s.Expect("USER bob").Send("+OK").Expect("PASS pw").Send("+OK logged in").Expect("STAT").Send("+OK 1 100");
    s.Expect("TOP 1 0").Send("+OK").Send("From: a@b.example").Send("Subject: virus b").Send("").Send(".");
    s.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK");
}

std::string ExpectedTranscript(Stage stage, Fault fault, bool pipelined)
{
    // Sent ahead, a failing TOP or DELE follows every TOP or DELE already written.
    const int at = pipelined && IsTop(stage) ? kCommandIndex[TopLast]
                   : pipelined && IsDele(stage) ? kCommandIndex[DeleLast]
                                                : kCommandIndex[stage];
    std::string out = pipelined && stage != Greeting ? "CAPA\r\n" : "";
    for (int i = 0; i <= at; ++i)
        out += kCommands[static_cast<std::size_t>(i)] + "\r\n";
    if (stage == Quit || !ConnectionSurvives(fault) || (IsDele(stage) && !KeepsDeleting(fault)))
        return out;
    if (IsDele(stage)) {
        for (std::size_t i = static_cast<std::size_t>(at) + 1; i < kCommands.size(); ++i)
            out += kCommands[i] + "\r\n";
        return out;
    }
    // Inside the login the client quits at once; after it the next sweep
    // drops the session left open, with QUIT and without any DELE.
    return out + "QUIT\r\n";
}

// false: nothing configured, today's sequence; true: pipelining on.
class FaultMatrixTest : public SweepTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FaultMatrixTest, EveryFaultAtEveryStage)
{
    const bool pipelined = GetParam();
    if (pipelined)
        WriteFile("sarakiyo.toml", "[sweep]\npipelining = true\n");
    const std::string b1 = SubjectLine(1, "Server:B", "virus b");
    int cells = 0;
    for (int si = Greeting; si <= Quit; ++si) {
        for (int fi = Err; fi <= Reset; ++fi) {
            const Stage stage = static_cast<Stage>(si);
            const Fault fault = static_cast<Fault>(fi);
            SCOPED_TRACE(std::string(kFaultNames[fault]) + " at " + kStageNames[stage]);
            ++cells;
            Form1->Memo2->Lines.Clear();
            Form1->StatusBar1->Panels(0).SetText("");
            Form1->StatusBar1->Panels(1).SetText("");
            std::remove("del_pop_log.txt");
            Form1->IdPOP3->ReadTimeout = kReadTimeoutMs;

            ScriptedPop3Server server;
            Script(server, stage, fault, pipelined);
            server.Start();
            Lists(Account("A", server.Port(), "alice", "secret") + Account("B", server.Port(), "bob", "pw"),
                  "virus\n");
            Run();
            EXPECT_TRUE(Finish(server)) << ::testing::PrintToString(server.Failures());
            EXPECT_EQ(Form1->IdPOP3->ReadTimeout, kReadTimeoutMs);   // the run leaves it as set
            ASSERT_EQ(server.Connections(), 2);
            EXPECT_EQ(server.Transcript(0), ExpectedTranscript(stage, fault, pipelined));
            EXPECT_EQ(server.Transcript(1), std::string(pipelined ? "CAPA\r\n" : "") +
                                                "USER bob\r\nPASS pw\r\nSTAT\r\nTOP 1 0\r\nDELE 1\r\nQUIT\r\n");

            const bool counted = stage > Stat;
            const bool deleting = stage >= DeleFirst;
            const int screened = IsTop(stage) ? TopNumber(stage) - 1 : deleting ? kMessages : 0;
            V memo1{"Server:A"}, chosenA;
            for (int n = 1; n <= screened; ++n) {
                memo1.push_back(Listed(Subject(n)));
                if (n % 2)
                    chosenA.push_back(SubjectLine(n, "Server:A", Subject(n)));
            }
            // Sent ahead, the replies after a silent one are taken in order,
            // so only the last DELE is left without a reply.
            const int failing = pipelined && fault == Silent ? DeleNumber(DeleLast) : DeleNumber(stage);
            // Past the headers only a refused DELE lets the sweep reach a
            // confirmed QUIT; anything else leaves A's deletions undone and
            // unrecorded, and Memo2 says so.
            const bool confirmed = deleting && IsDele(stage) && KeepsDeleting(fault);
            // QUIT went out and only a "-ERR" says nothing was deleted: any
            // other end leaves A's deletions unknown, logged as unconfirmed.
            const bool unconfirmed = stage == Quit && fault != Err;
            if (!deleting)
                memo1.push_back(EndedLine(stage, fault));
            else if (!confirmed)
                memo1.push_back(EndedLine(stage == Quit ? 0 : failing, fault));
            memo1.push_back("Server:B");
            memo1.push_back(Listed("virus b"));
            if (confirmed)
                chosenA.push_back(FailedLine(failing));
            V memo2 = chosenA, memo3 = chosenA;
            if (!deleting)
                memo3.clear();  // ended before its deletion pass: B's append must not record A's choices
            std::string log;
            if (confirmed) {
                for (const auto& line : chosenA)
                    log += line + "\r\r\n";
                log += Stamp() + "\r\n";
                memo2.push_back(Stamp());
            } else if (unconfirmed) {
                const std::string mark = Sjis("Server:A 削除は未確認です (QUIT に +OK の応答がありません。サーバーは削除したかもしれません)");
                memo2.push_back(mark);
                memo3.push_back(mark);
                for (const auto& line : memo3)
                    log += line + "\r\r\n";
                log += Stamp() + "\r\n";
                memo2.push_back(Stamp());
            } else if (deleting) {
                memo2.push_back(Sjis(stage == Quit ? "Server:A 削除は確定していません: サーバーが QUIT に +OK を返さなかったため、記録しません"
                                                   : "Server:A 削除は確定していません: 接続を QUIT なしで閉じたため、サーバーはこの回のメールを削除しません"));
                memo3.clear();
            }
            memo2.push_back(b1);
            memo2.push_back(Stamp());
            memo3.push_back(b1);
            for (const auto& line : memo3)
                log += line + "\r\r\n";
            log += Stamp() + "\r\n";

            EXPECT_EQ(Lines(Form1->Memo1), memo1);
            EXPECT_EQ(Lines(Form1->Memo2), memo2);
            EXPECT_EQ(Lines(Form1->Memo3), memo3);
            EXPECT_EQ(ReadFile("del_pop_log.txt"), log);
            EXPECT_EQ(Form1->StatusBar1->Panels(0).Text(), Received(counted ? kMessages + 1 : 1));
            EXPECT_EQ(Form1->StatusBar1->Panels(1).Text(), Deleted(deleting ? 4 : 1));
            EXPECT_EQ(Form1->ReceivedTotal, counted ? kMessages + 1 : 1);
            EXPECT_EQ(Form1->DeleteTotal, deleting ? 4 : 1);
            EXPECT_EQ(Form1->Caption(), "Sarakiyo");
            EXPECT_FALSE(Form1->RunInProgress());
        }
    }
    EXPECT_EQ(cells, 11 * 8);
}

INSTANTIATE_TEST_SUITE_P(BothModes, FaultMatrixTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Pipelined" : "OneByOne"; });

}  // namespace
