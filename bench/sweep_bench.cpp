// Sweep overhead against a real Dovecot POP3 server on loopback.
//
// Time: one check run of the real (offscreen) main window over a one-account
// list, its mailbox 2000 realistic messages, reading every header and
// deleting every tenth, with 1000 subject and 1000 sender strings in the list
// files (the pause after the account left out); the peer is a minimal Python
// poplib client (bench/pop3_reference.py) sending the same commands in the
// same order with the same 1 ms pause per message. The mailbox is seeded
// afresh before every run; the runs alternate between ours and the peer, and
// the medians are compared.
//
// Memory: the peak resident size of the whole program, a child process of
// this one that creates the window and runs two check runs over a mailbox of
// 9999 messages (sarakiyo.toml as a user's: nothing configured, pipelining,
// pipelining with the header cache): a first sweep, which deletes every
// tenth, and a repeat sweep after as many new messages arrived, so that it
// again finds 9999 (with the cache, 9000 of them cached). The peak after the
// first sweep and over both are read from the child's own VmHWM. The peer:
// the Python client doing the first session.
//
// Headless: the built program's `sarakiyo --check` over the same mailbox and
// lists (the files in a working folder), no window, against the same peer and
// against a minimal client on plain sockets (bench/pop3_minimal_client.cpp);
// all timed as whole processes, from start to exit.
//
// Needs root (Dovecot switches users) and dovecot-pop3d; QT_QPA_PLATFORM is
// set to offscreen when unset.
//   sweep_bench [--rounds N] [--skip-time] [--skip-memory] [--skip-headless]
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "forms/application.h"
#include "mail/antifreeze.h"
#include "main_window/unit1.h"
#include "dovecot_mailbox.h"
#include "platform/sleep.h"
#include "realistic_mail.h"
#include "support/free_port.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 2000;
constexpr int kMemoryMessages = 9999;
using benchbox::Die;
using benchbox::Dovecot;
using benchbox::kPass;
using benchbox::kUser;
using benchbox::MarkerWord;
using benchbox::Source;

struct SweepResult {
    double seconds = 0;
    int deleted = 0;
    double cpuSeconds = 0;  // user + system time of the client
    // The window's turns during the sweep (pane batches, repaints, events):
    // how many, and the time they added to the sweep.
    int turns = 0;
    double turnSeconds = 0;
};

double CpuSeconds(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The account of the bench's mailbox as pop3_list.txt's only one.
void WriteAccountList(int port)
{
    std::ofstream("pop3_list.txt", std::ios::binary | std::ios::trunc)
        << "bench\r\n127.0.0.1\r\n" << port << "\r\n" << kUser << "\r\n" << kPass << "\r\n";
}

// One check run of the window over the one-account list; the pause after
// the account is not part of the sweep.
SweepResult OurSweep(int port)
{
    WriteAccountList(port);
    Form1->Memo2->Lines.Clear();
    SetSleepImpl([](unsigned ms) {
        if (ms < 5000)
            usleep(ms * 1000);
    });
    SweepResult r;
    const std::function<void()> turn = Form1->IdAntiFreeze1->Process;
    Form1->IdAntiFreeze1->Process = [&] {  // nothing closes the window here, so turn() never throws
        const auto from = std::chrono::steady_clock::now();
        turn();
        ++r.turns;
        r.turnSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    Form1->CheckAllAccounts(Form1);
    const auto end = std::chrono::steady_clock::now();
    getrusage(RUSAGE_SELF, &after);
    Form1->IdAntiFreeze1->Process = turn;
    SetSleepImpl({});
    r.seconds = std::chrono::duration<double>(end - start).count();
    r.deleted = Form1->DeleteTotal;
    r.cpuSeconds = CpuSeconds(after) - CpuSeconds(before);
    return r;
}

// Runs argv as a child; its standard output, its peak resident size in KiB
// and its processor time.
std::string RunChild(const std::vector<std::string>& args, long& maxRssKiB, double* cpu = nullptr, bool quiet = false)
{
    int fds[2];
    if (pipe(fds) != 0)
        Die("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (quiet)  // --check --json writes the pane lines there
            freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Die("child " + args[0] + " failed: " + out);
    maxRssKiB = usage.ru_maxrss;
    if (cpu)
        *cpu = CpuSeconds(usage);
    return out;
}

// The peer's processor time includes its interpreter's start.
SweepResult PeerSweep(int port, long& maxRssKiB)
{
    double cpu = 0;
    const std::string out = RunChild({"python3", Source("bench/pop3_reference.py"), "127.0.0.1", std::to_string(port),
                                      kUser, kPass, MarkerWord()},
                                     maxRssKiB, &cpu);
    SweepResult r;
    r.cpuSeconds = cpu;
    if (std::sscanf(out.c_str(), "%lf %d", &r.seconds, &r.deleted) != 2)
        Die("reference client said: " + out);
    return r;
}

// The floor: a few lines of C++ on plain sockets, timed the same way.
SweepResult MinimalSweep(int port, long& maxRssKiB)
{
    double cpu = 0;
    const std::string out =
        RunChild({SARAKIYO_MINIMAL_CLIENT, "127.0.0.1", std::to_string(port), kUser, kPass, MarkerWord()}, maxRssKiB,
                 &cpu);
    SweepResult r;
    r.cpuSeconds = cpu;
    if (std::sscanf(out.c_str(), "%lf %d", &r.seconds, &r.deleted) != 2)
        Die("minimal client said: " + out);
    return r;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The server removes the deleted messages once it has processed QUIT; a
// client that deleted nothing does not wait for that: wait until it is done.
void Check(const Dovecot& server, const SweepResult& r, int total, const char* who)
{
    std::pair<int, int> now = server.Remaining();
    for (int i = 0; i < 200 && now.first != total - total / 10; ++i) {
        usleep(50000);
        now = server.Remaining();
    }
    const auto [left, marked] = now;
    if (r.deleted != total / 10 || left != total - total / 10 || marked != 0)
        Die(std::string(who) + ": deleted " + std::to_string(r.deleted) + ", left " + std::to_string(left) +
            " of which marked " + std::to_string(marked));
}

// VmHWM (peak) or VmRSS of this process, in KiB.
long StatusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field) + 1);
    return -1;
}

// The child that measures the whole program's peak memory: a window and two
// check runs over the account of pop3_list.txt, with the lists and
// sarakiyo.toml of the working folder. Between the runs it waits for a line
// on its standard input: the parent adds the new messages meanwhile.
int MemoryChild(int argc, char** argv)
{
    TApplication application(argc, argv);
    benchbox::CreateWindow();
    SetSleepImpl([](unsigned ms) {
        if (ms < 5000)  // the pause after the account is left out
            usleep(ms * 1000);
    });
    for (const char* sweep : {"first", "repeat"}) {
        const auto start = std::chrono::steady_clock::now();
        Form1->CheckAllAccounts(Form1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s %.6f %d %ld %ld\n", sweep, seconds, Form1->DeleteTotal, StatusKiB("VmHWM:"), StatusKiB("VmRSS:"));
        std::fflush(stdout);
        if (std::strcmp(sweep, "first") == 0) {
            char go[16];
            if (!std::fgets(go, sizeof go, stdin))
                return 1;
        }
    }
    return 0;
}

struct MemoryFigures {
    double seconds[2] = {0, 0};
    int deleted[2] = {0, 0};
    long peakKiB[2] = {0, 0};  // after the first sweep, after both
    long rssKiB = 0;           // resident at the end
};

// One child for one settings file: the first sweep over 9999 messages, then
// 999 new ones (99 marked) and the repeat sweep.
MemoryFigures MeasureMemory(const Dovecot& server, const std::string& self, const std::string& toml)
{
    if (toml.empty())
        fs::remove("sarakiyo.toml");
    else
        std::ofstream("sarakiyo.toml", std::ios::binary | std::ios::trunc) << toml;
    fs::remove_all("cache");
    WriteAccountList(server.Port());
    server.Seed(benchbox::Mailbox(kMemoryMessages));
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        Die("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            close(fd);
        execl(self.c_str(), self.c_str(), "--memory-child", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    FILE* out = fdopen(fromChild[0], "r");
    MemoryFigures f;
    char line[256];
    long rss = 0;
    const int fresh = kMemoryMessages / 10;  // what the first sweep deletes
    for (int k = 0; k < 2; ++k) {
        char name[16];
        if (!out || !std::fgets(line, sizeof line, out) ||
            std::sscanf(line, "%15s %lf %d %ld %ld", name, &f.seconds[k], &f.deleted[k], &f.peakKiB[k], &rss) != 5)
            Die("memory child said nothing useful");
        if (k == 0) {
            server.WaitFor(kMemoryMessages - fresh);
            server.Add(benchbox::Mailbox(fresh, 1000000), kMemoryMessages);
            if (write(toChild[1], "go\n", 3) != 3)
                Die("write");
        }
    }
    f.rssKiB = rss;
    close(toChild[1]);
    std::fclose(out);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Die("memory child failed");
    server.WaitFor(kMemoryMessages - fresh / 10);
    if (f.deleted[0] != fresh || f.deleted[1] != fresh / 10)
        Die("memory child deleted " + std::to_string(f.deleted[0]) + " and " + std::to_string(f.deleted[1]));
    return f;
}

void MemoryPart(const Dovecot& server)
{
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0)
        Die("readlink");
    self[len] = '\0';
    setenv("XDG_CACHE_HOME", (fs::current_path() / "cache").c_str(), 1);
    benchbox::WritePatternFiles();
    struct Mode {
        const char* name;
        const char* toml;
    };
    const Mode modes[] = {
        {"nothing configured", ""},
        {"pipelining", "[sweep]\npipelining = true\n"},
        {"pipelining + cache", "[sweep]\npipelining = true\nheader_cache = true\n"},
    };
    std::printf("\npeak memory of the whole program (window, tables, check runs), %d messages, first sweep "
                "(deletes %d) and a repeat sweep after %d new ones arrived:\n",
                kMemoryMessages, kMemoryMessages / 10, kMemoryMessages / 10);
    long worst = 0;
    for (const Mode& m : modes) {
        const MemoryFigures f = MeasureMemory(server, self, m.toml);
        std::printf("  %-19s first %.1f MiB (%.1f s), over both %.1f MiB (repeat %.1f s), resident at the end %.1f MiB\n",
                    m.name, f.peakKiB[0] / 1024.0, f.seconds[0], f.peakKiB[1] / 1024.0, f.seconds[1], f.rssKiB / 1024.0);
        std::fflush(stdout);
        worst = std::max(worst, f.peakKiB[1]);
    }
    server.Seed(benchbox::Mailbox(kMemoryMessages));
    long peerKiB = 0;
    const SweepResult pr = PeerSweep(server.Port(), peerKiB);
    Check(server, pr, kMemoryMessages, "reference (memory)");
    std::printf("  reference poplib, first sweep: %.1f MiB (%.1f s)\n  highest of ours %.1f MiB, %.2f x the reference; "
                "target < 80 MiB: %s\n",
                peerKiB / 1024.0, pr.seconds, worst / 1024.0, double(worst) / double(peerKiB),
                worst < 80 * 1024 ? "met" : "NOT MET");
}

double WallSeconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


void HeadlessPart(const Dovecot& server, int rounds)
{
    benchbox::WritePatternFiles();
    fs::remove("sarakiyo.toml");
    WriteAccountList(server.Port());
    const std::string folder = fs::current_path().string();
    const std::vector<std::string> mailbox = benchbox::Mailbox(kMessages);
    auto ours = [&] {
        SweepResult r;
        long rss = 0;
        std::string out;
        r.seconds = WallSeconds(
            [&] { out = RunChild({SARAKIYO_PROGRAM, "--check", "--json", folder}, rss, &r.cpuSeconds, true); });
        r.deleted = benchbox::JsonDeleted(out);
        return r;
    };
    auto peer = [&](bool minimal) {
        long rss = 0;
        SweepResult r;
        r.seconds = WallSeconds([&] {
            const SweepResult inner = minimal ? MinimalSweep(server.Port(), rss) : PeerSweep(server.Port(), rss);
            r.deleted = inner.deleted;
            r.cpuSeconds = inner.cpuSeconds;
        });
        return r;
    };
    server.Seed(mailbox);
    Check(server, ours(), kMessages, "headless warm-up");
    // Ours, poplib and the minimal client in turn, the order moving on each round.
    static const char* const kWho[] = {"--check", "poplib", "minimal"};
    std::vector<double> times[3];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            const int who = (round + k) % 3;
            server.Seed(mailbox);
            const SweepResult r = who == 0 ? ours() : peer(who == 2);
            Check(server, r, kMessages, kWho[who]);
            times[who].push_back(r.seconds);
            std::printf("headless round %d %-9s %.3f s, processor time %.3f s\n", round + 1, kWho[who], r.seconds,
                        r.cpuSeconds);
            std::fflush(stdout);
        }
    }
    const double mo = Median(times[0]), mp = Median(times[1]), mm = Median(times[2]);
    std::printf("\nsarakiyo --check over %d messages as a whole process (start to exit), median of %d: %.3f s; "
                "reference poplib process %.3f s; ratio %.3f; target <= 1.0: %s\n",
                kMessages, rounds, mo, mp, mo / mp, mo / mp <= 1.0 ? "met" : "NOT MET");
    std::printf("minimal socket client process %.3f s; ratio %.3f; target <= 1.03: %s\n", mm, mo / mm,
                mo / mm <= 1.03 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    if (argc == 2 && std::strcmp(argv[1], "--memory-child") == 0)
        return MemoryChild(1, argv);
    int rounds = 5;
    bool time = true, memory = true, headless = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--skip-time") == 0)
            time = false;
        else if (std::strcmp(argv[i], "--skip-memory") == 0)
            memory = false;
        else if (std::strcmp(argv[i], "--skip-headless") == 0)
            headless = false;
        else
            Die(std::string("unknown option ") + argv[i]);
    }
    if (geteuid() != 0 || std::system("command -v dovecot >/dev/null 2>&1") != 0)
        Die("needs root and dovecot");

    Dovecot server;
    // Sweeps that delete append to del_pop_log.txt in the working folder:
    // keep it out of the caller's.
    char work[] = "/tmp/sarakiyo_bench_work_XXXXXX";
    if (!mkdtemp(work) || chdir(work) != 0)
        Die("no working folder");
    if (time) {
        const std::vector<std::string> mailbox = benchbox::Mailbox(kMessages);
        TApplication application(argc, argv);
        benchbox::CreateWindow();
        benchbox::WritePatternFiles();
        fs::remove("sarakiyo.toml");
        std::vector<double> ours, peer, turnMs;
        long rss = 0;
        // Warm-up of both (page cache, Dovecot's processes), not counted.
        server.Seed(mailbox);
        Check(server, OurSweep(server.Port()), kMessages, "our warm-up");
        server.Seed(mailbox);
        Check(server, PeerSweep(server.Port(), rss), kMessages, "reference warm-up");
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 2; ++k) {
                const bool oursNow = (round + k) % 2 == 0;  // alternate which goes first
                server.Seed(mailbox);
                const SweepResult r = oursNow ? OurSweep(server.Port()) : PeerSweep(server.Port(), rss);
                Check(server, r, kMessages, oursNow ? "ours" : "reference");
                (oursNow ? ours : peer).push_back(r.seconds);
                std::printf("round %d %-9s %.3f s, %d deleted, processor time %.3f s", round + 1,
                            oursNow ? "ours" : "reference", r.seconds, r.deleted, r.cpuSeconds);
                if (oursNow) {
                    std::printf(", %d window turns taking %.1f ms", r.turns, r.turnSeconds * 1e3);
                    turnMs.push_back(r.turnSeconds * 1e3);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
        const double o = Median(ours), p = Median(peer);
        std::printf("\nsweep of %d messages (TOP each, DELE %d, QUIT, 1 ms pause each), median of %d:\n", kMessages,
                    kMessages / 10, rounds);
        std::printf("  ours %.3f s (%.3f ms/message; %.3f to %.3f s), reference poplib %.3f s (%.3f ms/message; "
                    "%.3f to %.3f s), ratio %.3f; target <= 1.0: %s\n",
                    o, o * 1e3 / kMessages, *std::min_element(ours.begin(), ours.end()),
                    *std::max_element(ours.begin(), ours.end()), p, p * 1e3 / kMessages,
                    *std::min_element(peer.begin(), peer.end()), *std::max_element(peer.begin(), peer.end()), o / p,
                    o / p <= 1.0 ? "met" : "NOT MET");
        std::printf("  of ours, the window's turns (pane batches, repaints, events): median %.1f ms per sweep\n",
                    Median(turnMs));
        Application->DestroyForm(Form1);
    }
    if (headless)
        HeadlessPart(server, rounds);
    if (memory)
        MemoryPart(server);
    if (chdir("/") == 0)
        fs::remove_all(work);
    return 0;
}
