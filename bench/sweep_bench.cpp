// Sweep overhead against a real Dovecot POP3 server on loopback.
//
// Time: one SweepMailbox of the real (offscreen) main window over 2000
// realistic messages, reading every header and deleting every tenth, with
// 1000 subject and 1000 sender strings loaded; the peer is a minimal Python
// poplib client (bench/pop3_reference.py) sending the same commands in the
// same order with the same 1 ms pause per message. The mailbox is seeded
// afresh before every run; the runs alternate between ours and the peer, and
// the medians are compared.
//
// Memory: the peak resident size of the whole program (a child process of
// this one that creates the window and sweeps 9999 messages), and of the
// Python client doing the same session.
//
// Needs root (Dovecot switches users) and dovecot-pop3d; QT_QPA_PLATFORM is
// set to offscreen when unset.
//   sweep_bench [--rounds N]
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
#include <string>
#include <vector>

#include "forms/application.h"
#include "mail/pop3.h"
#include "main_window/unit1.h"
#include "dovecot_mailbox.h"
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
using benchbox::Mailbox;
using benchbox::MarkerText;
using benchbox::MarkerWord;
using benchbox::Source;

// 1000 subject strings (the marker last) and 1000 sender strings; none of the
// others occurs in the ordinary messages, whose words they do not contain.
void LoadPatterns(TForm1& form)
{
    realistic::XorShift rng;
    rng.s ^= 77;
    for (int i = 0; i < kMaxPatterns - 1; ++i)
        std::strncpy(form.SubjectPatterns[i], realistic::SubjectPattern(rng).c_str(), kPatternLongest);
    std::strncpy(form.SubjectPatterns[kMaxPatterns - 1], MarkerText().c_str(), kPatternLongest);
    for (int i = 0; i < kMaxPatterns; ++i)
        std::strncpy(form.FromPatterns[i], realistic::SenderPattern(rng).c_str(), kPatternLongest);
}

void CreateWindow()
{
    Application->SetTitle("Sarakiyo");
    Application->CreateForm(Form1);
    Form1->Show();
    Application->ProcessMessages();
    LoadPatterns(*Form1);
}

struct SweepResult {
    double seconds = 0;
    int deleted = 0;
    double cpuSeconds = 0;  // user + system time of the client
};

double CpuSeconds(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One sweep of the window, as the check run sets it up for an account.
SweepResult OurSweep(int port)
{
    Form1->IdPOP3->Host = "127.0.0.1";
    Form1->IdPOP3->Port = port;
    Form1->IdPOP3->Username = kUser;
    Form1->IdPOP3->Password = kPass;
    Form1->ServerText = "Server:bench";
    Form1->Memo1->Lines.Clear();
    Form1->Memo2->Lines.Clear();
    Form1->Memo3->Lines.Clear();
    Form1->ReceivedTotal = Form1->DeleteTotal = 0;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    Form1->SweepMailbox(Form1, kMaxPatterns, kMaxPatterns);
    const auto end = std::chrono::steady_clock::now();
    getrusage(RUSAGE_SELF, &after);
    return {std::chrono::duration<double>(end - start).count(), Form1->DeleteTotal, CpuSeconds(after) - CpuSeconds(before)};
}

// Runs argv as a child; its standard output, its peak resident size in KiB
// and its processor time.
std::string RunChild(const std::vector<std::string>& args, long& maxRssKiB, double* cpu = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        Die("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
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

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The server removes the deleted messages after the session, once it has
// read the QUIT that neither client waits for: wait until it is done.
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

// The child that measures the whole program's peak memory: a window, the
// pattern tables and one sweep of the 9999-message mailbox.
int MemoryChild(int argc, char** argv, int port)
{
    TApplication application(argc, argv);
    CreateWindow();
    const SweepResult r = OurSweep(port);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.6f %d %ld\n", r.seconds, r.deleted, usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    if (argc == 3 && std::strcmp(argv[1], "--memory-child") == 0)
        return MemoryChild(1, argv, std::atoi(argv[2]));
    int rounds = 5;
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0)
        rounds = std::max(1, std::atoi(argv[2]));
    if (geteuid() != 0 || std::system("command -v dovecot >/dev/null 2>&1") != 0)
        Die("needs root and dovecot");

    Dovecot server;
    // Sweeps that delete append to del_pop_log.txt in the working folder:
    // keep it out of the caller's.
    char work[] = "/tmp/sarakiyo_bench_work_XXXXXX";
    if (!mkdtemp(work) || chdir(work) != 0)
        Die("no working folder");
    const std::vector<std::string> mailbox = Mailbox(kMessages);
    {
        TApplication application(argc, argv);
        CreateWindow();
        std::vector<double> ours, peer;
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
                std::printf("round %d %-9s %.3f s, %d deleted, processor time %.3f s\n", round + 1,
                            oursNow ? "ours" : "reference", r.seconds, r.deleted, r.cpuSeconds);
                std::fflush(stdout);
            }
        }
        const double o = Median(ours), p = Median(peer);
        std::printf("\nsweep of %d messages (TOP each, DELE %d, QUIT, 1 ms pause each), median of %d:\n", kMessages,
                    kMessages / 10, rounds);
        std::printf("  ours %.3f s (%.3f ms/message), reference poplib %.3f s (%.3f ms/message), ratio %.3f; "
                    "target <= 1.10: %s\n",
                    o, o * 1e3 / kMessages, p, p * 1e3 / kMessages, o / p, o / p <= 1.10 ? "met" : "NOT MET");
        Application->DestroyForm(Form1);
    }

    server.Seed(Mailbox(kMemoryMessages));
    long oursKiB = 0, peerKiB = 0;
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0)
        Die("readlink");
    self[len] = '\0';
    const std::string out = RunChild({self, "--memory-child", std::to_string(server.Port())}, oursKiB);
    SweepResult r;
    long childSelfKiB = 0;
    if (std::sscanf(out.c_str(), "%lf %d %ld", &r.seconds, &r.deleted, &childSelfKiB) != 3)
        Die("memory child said: " + out);
    Check(server, r, kMemoryMessages, "ours (memory)");
    server.Seed(Mailbox(kMemoryMessages));
    const SweepResult pr = PeerSweep(server.Port(), peerKiB);
    Check(server, pr, kMemoryMessages, "reference (memory)");
    std::printf("\npeak memory, sweep of %d messages: ours %.1f MiB (whole program: window, tables, sweep; %.1f s), "
                "reference poplib %.1f MiB (%.1f s), ratio %.2f; target < 80 MiB: %s\n",
                kMemoryMessages, oursKiB / 1024.0, r.seconds, peerKiB / 1024.0, pr.seconds,
                double(oursKiB) / double(peerKiB), oursKiB < 80 * 1024 ? "met" : "NOT MET");
    if (chdir("/") == 0)
        fs::remove_all(work);
    return 0;
}
