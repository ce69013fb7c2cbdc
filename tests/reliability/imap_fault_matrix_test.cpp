// Every way an IMAP server can fail at every step of a sweep, through the
// whole check run: the failure line, what del_pop_log.txt records, and what
// the server was asked to do and did. The server here answers by command,
// not by a fixed script, so the test holds however the client splits its
// header fetches; it keeps the mailbox as a model, so what was moved,
// flagged or expunged is read from the server's side.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mail/imap.h"
#include "platform/datetime.h"
#include "platform/sjis.h"
#include "platform/sleep.h"
#include "support/report_lines.h"
#include "support/sweep_files.h"
#include "support/temp_folder.h"
#include "sweep/check_run.h"
#include "sweep/deletion_log.h"
#include "sweep/run_tools.h"

namespace {

using V = std::vector<std::string>;
using Uids = std::set<std::uint32_t>;

enum Stage { Capability, Login, List, Select, UidList, Headers, Move, Copy, Store, Expunge, Logout };
// The first seven strike at any step; the rest at the header fetch, SELECT or LIST.
enum Fault {
    No, Bad, OtherTag, Bye, Close, Continuation, Garbage,
    CloseMidLiteral, HugeLiteral, NilHeader, Flood, FloodPastLimit, EndlessLine, FatFolders,
    HugeFolder,  // the whole run long: SELECT says 3 million, and the UID listing names them all
};
// How the chosen mail leaves the INBOX: UID MOVE to the Trash; UID COPY,
// STORE and EXPUNGE where the server lacks MOVE; or imap_action = "delete"
// (STORE and EXPUNGE, no Trash).
enum Way { ByMove, ByCopy, ByDelete };

const char* const kStageNames[] = {"CAPABILITY", "LOGIN", "LIST", "SELECT", "UID FETCH (UID)", "UID FETCH headers",
                                   "UID MOVE", "UID COPY", "UID STORE", "UID EXPUNGE", "LOGOUT"};
const char* const kFaultNames[] = {"NO", "BAD", "reply with another tag", "BYE", "close", "continuation",
                                   "a line that is no IMAP", "close mid-literal",
                                   "huge literal", "NIL for a header", "untagged flood", "untagged flood past the limit",
                                   "a status line that never ends", "folders with 1 MiB of attributes each",
                                   "a folder of 3 million"};

// alice's INBOX: messages 1 to 5 are UIDs 10 to 14; the odd ones are chosen.
constexpr std::uint32_t kFirstUid = 10;
constexpr int kMessages = 5;
const Uids kChosenUids = {10, 12, 14};
constexpr std::uint32_t kFaultUid = 12;  // message 3: where the header faults strike
constexpr std::size_t kHugeLiteral = std::size_t{64} << 20;
constexpr int kFloodLines = 1000000;
constexpr int kPastLimitLines = 4000001;  // one past what one command may take
constexpr std::size_t kEndlessBytes = std::size_t{32} << 20;  // twice what one response may hold
constexpr int kFatFolders = 200;
constexpr int kHugeFolder = 3000000;

std::string Subject(int n) { return (n % 2 ? "virus " : "fine ") + std::to_string(n); }
std::string HeaderOf(const std::string& subject) { return "From: a@b.example\r\nSubject: " + subject + "\r\n\r\n"; }

Uids ParseSet(const std::string& set)
{
    Uids out;
    std::size_t at = 0;
    while (at < set.size()) {
        std::size_t end = set.find(',', at);
        if (end == std::string::npos)
            end = set.size();
        const std::string part = set.substr(at, end - at);
        const std::size_t colon = part.find(':');
        const std::uint32_t lo = static_cast<std::uint32_t>(std::stoul(part.substr(0, colon)));
        const std::uint32_t hi = colon == std::string::npos ? lo : static_cast<std::uint32_t>(std::stoul(part.substr(colon + 1)));
        for (std::uint32_t u = lo; u <= hi; ++u)
            out.insert(u);
        at = end + 1;
    }
    return out;
}

// The step a command line (its tag left out) belongs to.
Stage StageOf(const std::string& c)
{
    if (c == "CAPABILITY")
        return Capability;
    if (c.rfind("LOGIN ", 0) == 0 || c.rfind("AUTHENTICATE ", 0) == 0)
        return Login;
    if (c.rfind("LIST ", 0) == 0)
        return List;
    if (c.rfind("SELECT ", 0) == 0 || c.rfind("EXAMINE ", 0) == 0)
        return Select;
    if (c == "UID FETCH 1:* (UID)")
        return UidList;
    if (c.rfind("UID FETCH ", 0) == 0)
        return Headers;
    if (c.rfind("UID MOVE ", 0) == 0)
        return Move;
    if (c.rfind("UID COPY ", 0) == 0)
        return Copy;
    if (c.rfind("UID STORE ", 0) == 0)
        return Store;
    if (c.rfind("UID EXPUNGE ", 0) == 0)
        return Expunge;
    return Logout;
}

// A loopback IMAP server over a model of two mailboxes: alice's, where the
// fault strikes (first connection only), and bob's, always healthy. One
// connection at a time, each served until the client closes it.
class FaultyImapServer {
public:
    struct Box {
        std::vector<std::pair<std::uint32_t, std::string>> inbox;  // UID, header, in sequence order
        Uids trash, flagged;
    };

    FaultyImapServer(Stage stage, Fault fault, bool move) : stage_(stage), fault_(fault), move_(move)
    {
        for (int n = 1; n <= kMessages; ++n)
            boxes_["alice"].inbox.push_back({kFirstUid + static_cast<std::uint32_t>(n - 1), HeaderOf(Subject(n))});
        boxes_["bob"].inbox.push_back({7, HeaderOf("virus b")});
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 4) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "cannot listen";
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~FaultyImapServer()
    {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    int Port() const { return port_; }
    // The commands of connection i, tags left out.
    V Commands(std::size_t i) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return i < commands_.size() ? commands_[i] : V{};
    }
    std::size_t Connections() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_.size();
    }
    Box Mailbox(const std::string& user) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes_.at(user);
    }
    V Failures() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_;
    }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn_ < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.emplace_back();
            }
            Serve(commands_.size() == 1);
            close(conn_);
        }
    }

    bool Write(const std::string& bytes)
    {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = send(conn_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    // count copies of line, in large chunks; false once the client has gone.
    bool WriteRepeated(const std::string& line, std::size_t count)
    {
        const std::size_t perChunk = 4096;
        std::string chunk;
        for (std::size_t i = 0; i < perChunk; ++i)
            chunk += line;
        for (; count >= perChunk; count -= perChunk)
            if (!Write(chunk))
                return false;
        return Write(chunk.substr(0, count * line.size()));
    }
    bool ReadLine(std::string& line)
    {
        for (;;) {
            const std::size_t end = pending_.find("\r\n");
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                return true;
            }
            pollfd p{conn_, POLLIN, 0};
            if (stop_)
                return false;
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = recv(conn_, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    void Serve(bool faulty)
    {
        pending_.clear();
        user_.clear();
        bool faultDone = !faulty;
        if (!Write("* OK ready\r\n"))  // no capabilities: the client asks for them
            return;
        for (std::string line; ReadLine(line);) {
            const std::size_t blank = line.find(' ');
            const std::string tag = line.substr(0, blank);
            const std::string command = blank == std::string::npos ? "" : line.substr(blank + 1);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.back().push_back(command);
            }
            const Stage stage = StageOf(command);
            bool strike = !faultDone && stage == stage_;
            if (strike && stage == Headers)
                strike = ParseSet(command.substr(10, command.find(' ', 10) - 10)).count(kFaultUid) > 0;
            if (strike)
                faultDone = true;
            if (!Answer(tag, command, stage, strike ? fault_ : std::optional<Fault>()))
                return;
        }
    }

    // Carries out command and answers it, or meets fault instead; false
    // when the connection is to end.
    bool Answer(const std::string& tag, const std::string& command, Stage stage, std::optional<Fault> fault)
    {
        if (fault == No || fault == Bad)
            return Write(tag + (fault == No ? " NO fault\r\n" : " BAD fault\r\n"));
        if (fault == Bye) {
            Write("* BYE fault\r\n");
            return false;
        }
        if (fault == Close)
            return false;
        if (fault == Continuation || fault == Garbage)
            return Write(fault == Continuation ? "+ go on\r\n" : "HELLO THERE\r\n");
        if (fault == Flood && !WriteRepeated("* 3 FETCH (FLAGS ())\r\n", kFloodLines))
            return false;
        if (fault == FloodPastLimit && !WriteRepeated("* OK still here\r\n", kPastLimitLines))
            return false;
        if (fault == EndlessLine) {
            if (Write("* OK "))
                WriteRepeated("x", kEndlessBytes);
            return false;
        }
        std::string untagged;
        const std::string done = (fault == OtherTag ? "Z999" : tag) + " OK done\r\n";
        const auto set = [&](std::size_t from) {
            return ParseSet(command.substr(from, command.find(' ', from) - from));
        };
        std::lock_guard<std::mutex> lock(mutex_);
        Box* box = user_.empty() ? nullptr : &boxes_[user_];
        switch (stage) {
        case Capability: untagged = "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n"; break;
        case Login:
            user_ = command.substr(7, command.find('"', 7) - 7);
            if (!boxes_.count(user_))
                failures_.push_back("unknown user " + user_);
            return Write(fault == OtherTag ? done
                                           : tag + " OK [CAPABILITY IMAP4rev1 LIST-EXTENDED SPECIAL-USE UIDPLUS" +
                                                 (move_ ? " MOVE" : "") + "] Logged in\r\n");
        case List:
            if (fault == FatFolders) {
                // Each within what one response may keep; together far more.
                std::string attributes;
                while (attributes.size() < (std::size_t{1} << 20) - 4096)
                    attributes += "\\X" + std::string(61, 'a') + " ";
                for (int i = 0; i < kFatFolders; ++i)
                    if (!Write("* LIST (" + attributes + "\\HasNoChildren) \"/\" f" + std::to_string(i) + "\r\n"))
                        return false;
            }
            untagged = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n";
            break;
        case Select:
            untagged = "* " + std::to_string(fault_ == HugeFolder ? kHugeFolder : box->inbox.size()) + " EXISTS\r\n";
            break;
        case UidList:
            if (fault_ == HugeFolder) {
                // Numbers 1 to 5 are the model's UIDs 10 to 14; the rest name nothing.
                std::string chunk;
                for (int n = 1; n <= kHugeFolder; ++n) {
                    chunk += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(n + 9) + ")\r\n";
                    if ((chunk.size() > (1u << 16) || n == kHugeFolder) && !Write(std::exchange(chunk, {})))
                        return false;
                }
                break;
            }
            for (std::size_t i = 0; i < box->inbox.size(); ++i)
                untagged += "* " + std::to_string(i + 1) + " FETCH (UID " + std::to_string(box->inbox[i].first) + ")\r\n";
            break;
        case Headers: {
            if (command.find("BODY.PEEK[HEADER]") == std::string::npos)
                failures_.push_back("a header fetch that would set \\Seen: " + command);
            const Uids wanted = set(10);
            for (std::size_t i = 0; i < box->inbox.size(); ++i) {
                const auto& [uid, header] = box->inbox[i];
                if (!wanted.count(uid))
                    continue;
                const std::string head = "* " + std::to_string(i + 1) + " FETCH (UID " + std::to_string(uid) + " BODY[HEADER] {";
                if (uid == kFaultUid && fault == CloseMidLiteral) {
                    Write(untagged + head + std::to_string(header.size()) + "}\r\n" + header.substr(0, 20));
                    return false;
                }
                if (uid == kFaultUid && fault == NilHeader) {
                    untagged += "* " + std::to_string(i + 1) + " FETCH (UID " + std::to_string(uid) + " BODY[HEADER] NIL)\r\n";
                    continue;
                }
                if (uid == kFaultUid && fault == HugeLiteral) {
                    // Sent as it goes: the server must not hold it either.
                    const std::string start = header.substr(0, header.size() - 2) + "X-Filler: ";
                    const std::size_t filler = kHugeLiteral - start.size() - 4;
                    if (!Write(untagged + head + std::to_string(kHugeLiteral) + "}\r\n" + start) ||
                        !WriteRepeated("x", filler) || !Write("\r\n\r\n)\r\n"))
                        return false;
                    untagged.clear();
                    continue;
                }
                untagged += head + std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
            }
            break;
        }
        case Move:
        case Copy: {
            const Uids uids = set(9);
            for (std::uint32_t u : uids)
                if (std::none_of(box->inbox.begin(), box->inbox.end(), [&](auto& m) { return m.first == u; }))
                    failures_.push_back("no such UID " + std::to_string(u));
            box->trash.insert(uids.begin(), uids.end());
            if (stage == Move)
                untagged = Remove(*box, uids);
            break;
        }
        case Store: {
            if (command.find("+FLAGS.SILENT (\\Deleted)") == std::string::npos)
                failures_.push_back("unexpected STORE: " + command);
            const Uids uids = set(10);
            box->flagged.insert(uids.begin(), uids.end());
            break;
        }
        case Expunge: {
            Uids gone;
            for (std::uint32_t u : set(12))
                if (box->flagged.count(u))
                    gone.insert(u);
            untagged = Remove(*box, gone);
            break;
        }
        case Logout:
            if (command != "LOGOUT")
                failures_.push_back("unknown command: " + command);
            Write("* BYE bye\r\n" + done);
            return false;
        }
        return Write(untagged + done);
    }

    // The EXPUNGE responses of removing uids, highest number first.
    static std::string Remove(Box& box, const Uids& uids)
    {
        std::string out;
        for (std::size_t i = box.inbox.size(); i-- > 0;)
            if (uids.count(box.inbox[i].first)) {
                out += "* " + std::to_string(i + 1) + " EXPUNGE\r\n";
                box.inbox.erase(box.inbox.begin() + static_cast<std::ptrdiff_t>(i));
            }
        return out;
    }

    const Stage stage_;
    const Fault fault_;
    const bool move_;
    int listen_ = -1;
    int port_ = 0;
    int conn_ = -1;
    std::string pending_;
    std::string user_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<V> commands_;
    std::map<std::string, Box> boxes_;
    V failures_;
};

// What the run shows, per account: the failure line, the messages listed
// (number, or "n unread"), and the report lines as they came and went.
class Recorder : public SweepReport {
public:
    std::map<std::string, V> failures, listed, outcomes;
    void RunCleared(bool) override {}
    void RunStopped(const std::string& line) override { failures["run"].push_back(line); }
    void DryRunKnown(bool) override {}
    void AccountChanged(const std::string& name) override { account_ = name; }
    void Progress(const std::string&) override {}
    void Examined(const ExaminedMessage& m) override
    {
        listed[account_].push_back(std::to_string(m.number) + (m.unread.empty() ? "" : " unread"));
    }
    void Reported(const std::string&) override {}
    void ReportTakenBack(int) override {}
    void Outcome(const std::string& line) override { outcomes[account_].push_back(line); }
    void Failure(const std::string& line) override { failures[account_].push_back(line); }
    void ReceivedCounted(std::int32_t, const std::string&) override {}
    void DeletionsCounted(std::int32_t, const std::string&) override {}

private:
    std::string account_;
};

long PeakKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}
long CurrentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}
// The address sanitizer holds freed blocks in its quarantine (256 MiB by
// default), so where a case allocates and frees response after response the
// peak tells nothing of what the client keeps: such cases are measured in
// the plain build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedBlocksReturn = false;
#else
constexpr bool kFreedBlocksReturn = true;
#endif

// The peak is reset to what is resident now (Linux 4.0 and later).
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

constexpr std::time_t kNow = 1797494400;

class ImapFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        oldClock_ = SetClockImpl([] { return kNow; });
        oldSleep_ = SetSleepImpl([](unsigned) {});
    }
    void TearDown() override
    {
        SetClockImpl(oldClock_);
        SetSleepImpl(oldSleep_);
        if (chdir(old_) != 0)
            ADD_FAILURE() << "cannot return to " << old_;
        free(old_);
    }

    testsupport::TempFolder temp_{"sarakiyo_imap_faults"};
    const std::string dir_ = temp_.Path();
    char* old_ = nullptr;
    ClockImpl oldClock_;
    SleepImpl oldSleep_;
};

class ImapFaultMatrixTest : public ImapFaultTest, public ::testing::WithParamInterface<Way> {};

// The commands of a sweep that meets no fault, without its header fetches.
V HealthyCommands(Way way, const std::string& login, const std::string& set)
{
    V c{"CAPABILITY", login};
    if (way != ByDelete)
        c.push_back("LIST \"\" \"*\" RETURN (SPECIAL-USE)");  // the Trash looked for
    c.insert(c.end(), {"SELECT \"INBOX\"", "UID FETCH 1:* (UID)"});
    if (way == ByMove)
        c.push_back("UID MOVE " + set + " \"Trash\"");
    if (way == ByCopy)
        c.push_back("UID COPY " + set + " \"Trash\"");
    if (way != ByMove)
        c.insert(c.end(), {"UID STORE " + set + " +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE " + set});
    c.push_back("LOGOUT");
    return c;
}

std::string Reason(Fault f)
{
    switch (f) {
    case No: return "サーバーが断りました: NO fault";
    case Bad: return "サーバーが断りました: BAD fault";
    case OtherTag: return "サーバーが送ったコマンドと違うコマンドへの応答を返しました";
    case Bye:
    case Continuation: return "サーバーが思いがけない応答 (継続要求か BYE) を返しました";
    case Garbage: return "サーバーの応答が IMAP として読めません";
    case Close:
    case CloseMidLiteral: return "サーバーが接続を閉じました";
    case FloodPastLimit: return "サーバーの応答が多すぎます";
    case EndlessLine: return "応答が大きすぎます";
    case HugeLiteral:
    case NilHeader:
    case FatFolders:
    case HugeFolder:
    case Flood: break;
    }
    return {};
}

// A connection's commands: the header fetches as the UIDs they asked for,
// the rest in order.
void Split(const V& sent, V& others, std::multiset<std::uint32_t>& fetched)
{
    for (const std::string& c : sent) {
        if (StageOf(c) != Headers) {
            others.push_back(c);
            continue;
        }
        for (std::uint32_t u : ParseSet(c.substr(10, c.find(' ', 10) - 10)))
            fetched.insert(u);
    }
}

struct Cell {
    Stage stage;
    Fault fault;
};

TEST_P(ImapFaultMatrixTest, EveryFaultAtEveryStep)
{
    const Way way = GetParam();
    const V healthy = HealthyCommands(way, "LOGIN \"alice\" \"secret\"", "10,12,14");
    std::vector<Cell> cells;
    for (int s = Capability; s <= Logout; ++s) {
        const Stage stage = static_cast<Stage>(s);
        if (std::none_of(healthy.begin(), healthy.end(), [&](auto& c) { return StageOf(c) == stage; }) &&
            stage != Headers)
            continue;
        for (Fault f : {No, Bad, OtherTag, Bye, Close, Continuation, Garbage})
            cells.push_back({stage, f});
    }
    for (Fault f : {CloseMidLiteral, HugeLiteral, NilHeader, Flood})
        cells.push_back({Headers, f});
    cells.push_back({Select, FloodPastLimit});
    cells.push_back({Select, EndlessLine});
    if (way != ByDelete)
        cells.push_back({List, FatFolders});

    const std::string stamp = StampLine(DateTimeText(kNow));
    const std::string b1 = SubjectLine(1, "Server:B", "virus b");
    for (const Cell& cell : cells) {
        const Stage stage = cell.stage;
        const Fault fault = cell.fault;
        SCOPED_TRACE(std::string(kFaultNames[fault]) + " at " + kStageNames[stage]);
        std::remove("del_pop_log.txt");
        FaultyImapServer server(stage, fault, way == ByMove);
        const std::string port = std::to_string(server.Port());
        testsupport::WriteFile("pop3_list.txt", testsupport::AccountRecordText("A", server.Port(), "alice", "secret") +
                                                    testsupport::AccountRecordText("B", server.Port(), "bob", "pw"));
        testsupport::WriteFile("subject_list.txt", "virus\n");
        testsupport::WriteFile("from_list.txt", "");
        testsupport::WriteFile("sarakiyo.toml",
                               "[[server]]\nhost = \"127.0.0.1\"\nport = " + port + "\nprotocol = \"imap\"\n" +
                                   (way == ByDelete ? "imap_action = \"delete\"\n" : ""));

        RunTools tools;
        tools.Imap().ReadTimeout = 5000;  // bounds a hang of a broken case; no case waits for it
        Recorder report;
        CheckRun run(tools, report);
        const bool huge = fault == HugeLiteral;
        // Message 3's header never arrives whole: it is left unread, so no
        // rule (not even the one for mail without a subject) can choose it.
        const bool lost3 = huge || fault == NilHeader;
        const long before = CurrentKb();
        const bool peakReset = (huge || (fault == FatFolders && kFreedBlocksReturn)) && ResetPeak();
        const RunResult result = run.CheckAllAccounts(RunOptions());
        if (peakReset) {
            // Kept, the literal alone would add 64 MiB, the folders 200 MiB.
            EXPECT_LT(PeakKb() - before, 16L << 10) << "peak " << PeakKb() << " KiB from " << before << " KiB";
        }
        tools.DropConnection();
        EXPECT_EQ(server.Failures(), V{});

        // What the server was sent: the header fetches taken apart from the rest.
        V others;
        std::multiset<std::uint32_t> fetched;
        Split(server.Commands(0), others, fetched);
        for (std::uint32_t u : fetched)
            EXPECT_EQ(fetched.count(u), 1u) << "UID " << u << " fetched again";

        const bool completes = lost3 || fault == Flood || fault == FatFolders || stage == Logout;
        const bool refused = fault == No || fault == Bad;
        const bool inCommit = stage >= Move && stage <= Expunge;
        // Commands up to the failing one, then LOGOUT where the session
        // survived a refusal before anything was moved; after a refused move
        // the session is dropped without one.
        V expected = HealthyCommands(way, "LOGIN \"alice\" \"secret\"", lost3 ? "10,14" : "10,12,14");
        if (!completes) {
            expected.erase(std::remove_if(expected.begin(), expected.end(), [&](auto& c) { return StageOf(c) > stage; }),
                           expected.end());
            if (refused && !inCommit)
                expected.push_back("LOGOUT");
        }
        EXPECT_EQ(others, expected);
        if (stage > Headers || completes) {
            EXPECT_EQ(fetched, (std::multiset<std::uint32_t>{10, 11, 12, 13, 14}));
        }

        // What became of alice's mail, on the server.
        const FaultyImapServer::Box box = server.Mailbox("alice");
        V inbox;
        for (const auto& m : box.inbox)
            inbox.push_back(std::to_string(m.first));
        const Uids chosen = lost3 ? Uids{10, 14} : kChosenUids;
        // The reply came with another tag, but the server had done it.
        const bool carriedOut = completes || (inCommit && fault == OtherTag && (stage == Move || stage == Expunge));
        const bool copied =
            way != ByDelete && (carriedOut || (stage > Copy && inCommit) || (stage == Copy && fault == OtherTag));
        EXPECT_EQ(box.trash, copied ? chosen : Uids{});
        const V left = carriedOut ? (lost3 ? V{"11", "12", "13"} : V{"11", "13"}) : V{"10", "11", "12", "13", "14"};
        EXPECT_EQ(inbox, left);
        EXPECT_TRUE(std::includes(chosen.begin(), chosen.end(), box.flagged.begin(), box.flagged.end()));

        // What the run said of alice.
        const bool counted = stage > UidList || completes;
        V listed;
        if (counted && (stage != Headers || completes))
            for (int n = 1; n <= kMessages; ++n)
                listed.push_back(std::to_string(n) + (lost3 && n == 3 ? " unread" : ""));
        V failures;
        if (!completes) {
            std::string where = stage <= Login ? "ログイン" : stage <= UidList ? "フォルダの選択 (LIST, SELECT)"
                                                                                 : "移動とログアウト (MOVE, LOGOUT)";
            if (stage == Headers) {
                // Whatever the batches, the line names a message not yet
                // listed: a tagged reply comes after every header its
                // command asked for, so up to the last of the folder.
                const V got = report.listed["A"];
                where = std::to_string(got.size() + 1) + " 通目のヘッダー (FETCH)";
                EXPECT_LE(got.size() + 1, static_cast<std::size_t>(kMessages));
                for (std::size_t i = 0; i < got.size(); ++i)
                    listed.push_back(std::to_string(i + 1));
            }
            failures.push_back(Sjis(where + "で中断しました: " + Reason(fault)));
        }
        EXPECT_EQ(report.listed["A"], listed);
        EXPECT_EQ(report.failures["A"], failures);
        EXPECT_EQ(report.failures["B"], V{});
        EXPECT_EQ(report.failures.count("run"), 0u);
        EXPECT_EQ(report.listed["B"], V{"1"});

        // The log: alice's lines only where the moves were confirmed, or
        // marked unconfirmed where the command went out and its word never came.
        V aLines;
        for (std::uint32_t u : chosen) {
            const int n = static_cast<int>(u - kFirstUid + 1);
            aLines.push_back(SubjectLine(n, "Server:A", Subject(n)));
        }
        const bool unconfirmed = inCommit && !refused;
        if (unconfirmed)
            aLines.push_back(Sjis(way == ByDelete
                                      ? "Server:A 削除は未確認です (EXPUNGE に OK の応答がありません。サーバーは削除したかもしれません)"
                                      : "Server:A 移動は未確認です (MOVE に OK の応答がありません。サーバーは移動したかもしれません)"));
        // A refusal of the move itself: nothing recorded, and the right pane says so.
        V outcomes{stamp};
        if (inCommit && refused)
            outcomes = {Sjis(way == ByDelete ? "Server:A 削除は確定していないため、記録しません"
                                             : "Server:A 移動は確定していないため、記録しません")};
        else if (!completes && !unconfirmed)
            outcomes.clear();
        EXPECT_EQ(report.outcomes["A"], outcomes);
        std::string log;
        if (completes || unconfirmed) {
            for (const auto& line : aLines)
                log += line + "\r\r\n";
            log += stamp + "\r\n";
        } else {
            aLines.clear();
        }
        aLines.push_back(b1);
        for (const auto& line : aLines)
            log += line + "\r\r\n";
        log += stamp + "\r\n";
        EXPECT_EQ(testsupport::ReadFile("del_pop_log.txt"), log);

        // bob's sweep, on the next connection, went its whole way.
        ASSERT_EQ(server.Connections(), 2u);
        V bobOthers;
        std::multiset<std::uint32_t> bobFetched;
        Split(server.Commands(1), bobOthers, bobFetched);
        EXPECT_EQ(bobOthers, HealthyCommands(way, "LOGIN \"bob\" \"pw\"", "7"));
        EXPECT_EQ(bobFetched, std::multiset<std::uint32_t>{7});
        EXPECT_EQ(server.Mailbox("bob").trash, way == ByDelete ? Uids{} : Uids{7});
        EXPECT_TRUE(server.Mailbox("bob").inbox.empty());
        ASSERT_EQ(result.accounts.size(), 2u);
        EXPECT_EQ(result.accounts[0].swept, completes);
    }
}

INSTANTIATE_TEST_SUITE_P(EachWay, ImapFaultMatrixTest, ::testing::Values(ByMove, ByCopy, ByDelete),
                         [](const ::testing::TestParamInfo<Way>& i) {
                             return std::string(i.param == ByMove ? "Move" : i.param == ByCopy ? "CopyStoreExpunge" : "Delete");
                         });

// SELECT says 3 million and the listing names every one: only the numbers
// a sweep examines are kept. The first 5 are read and screened, the rest
// of the 9999 examined name nothing the server answers for.
TEST_F(ImapFaultTest, AFolderOfMillionsKeepsWhatTheSweepExamines)
{
    FaultyImapServer server(Select, HugeFolder, true);
    testsupport::WriteFile("pop3_list.txt", testsupport::AccountRecordText("A", server.Port(), "alice", "secret"));
    testsupport::WriteFile("subject_list.txt", "virus\n");
    testsupport::WriteFile("from_list.txt", "");
    testsupport::WriteFile("sarakiyo.toml", "[[server]]\nhost = \"127.0.0.1\"\nport = " + std::to_string(server.Port()) +
                                                "\nprotocol = \"imap\"\n");
    RunTools tools;
    tools.Imap().ReadTimeout = 5000;
    Recorder report;
    CheckRun run(tools, report);
    const long before = CurrentKb();
    const bool peakReset = kFreedBlocksReturn && ResetPeak();
    const RunResult result = run.CheckAllAccounts(RunOptions());
    if (peakReset) {
        // Kept whole, the listing took some 160 MiB.
        EXPECT_LT(PeakKb() - before, 16L << 10) << "peak " << PeakKb() << " KiB from " << before << " KiB";
    }
    EXPECT_EQ(server.Failures(), V{});
    EXPECT_EQ(report.failures["A"], V{});
    ASSERT_EQ(result.accounts.size(), 1u);
    EXPECT_EQ(result.accounts[0].received, kHugeFolder);
    const V& listed = report.listed["A"];
    ASSERT_EQ(listed.size(), 9999u);
    EXPECT_EQ(V(listed.begin(), listed.begin() + 6), (V{"1", "2", "3", "4", "5", "6 unread"}));
    EXPECT_EQ(listed.back(), "9999 unread");
    V others;
    std::multiset<std::uint32_t> fetched;
    Split(server.Commands(0), others, fetched);
    EXPECT_EQ(others.back(), "LOGOUT");
    EXPECT_EQ(fetched.size(), 9999u);
    EXPECT_EQ(*fetched.rbegin(), 9999u + 9);
    EXPECT_EQ(server.Mailbox("alice").trash, kChosenUids);
}

}  // namespace
