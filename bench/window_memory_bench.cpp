// The window's memory over many runs: the real (offscreen) main window makes
// check runs one after the other against a scripted server, each run choosing
// and deleting 100 messages, with the pauses swapped out so that the runs take
// no waiting time. The resident size and the heap in use are read after
// every 100 runs: with the report pane keeping its newest 10,000 lines (reached
// at run 100), neither should grow any more. The peer is the same program with
// the report pane kept whole (no line cap), in the same process after ours.
//   window_memory_bench [--runs N] [--no-peer]   (default 1000 runs)
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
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
#include "platform/sleep.h"
#include "support/scripted_pop3_server.h"

namespace {

constexpr int kChosenPerRun = 100;

[[noreturn]] void Die(const std::string& what)
{
    std::fprintf(stderr, "window_memory_bench: %s\n", what.c_str());
    std::exit(1);
}

// Anonymous resident memory (heap, stacks, arenas): what the program itself
// holds. File pages (fonts, libraries) come and go with the page cache.
double AnonResidentMiB()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        Die("cannot read /proc/self/status");
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    if (kib < 0)
        Die("no RssAnon in /proc/self/status");
    return double(kib) / 1024.0;
}

double ResidentMiB()
{
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f || std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        Die("cannot read /proc/self/statm");
    std::fclose(f);
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One run as the timer starts it: one listed account whose 100 messages are
// all chosen and deleted.
void OneRun(int run)
{
    testsupport::ScriptedPop3Server server;
    server.Login("alice", "secret").Expect("STAT").Send("+OK " + std::to_string(kChosenPerRun) + " 0");
    for (int n = 1; n <= kChosenPerRun; ++n)
        server.Expect("TOP " + std::to_string(n) + " 0")
            .Send("+OK\r\nFrom: sender" + std::to_string(n) + "@example.com\r\nSubject: virus " +
                  std::to_string(run) + "-" + std::to_string(n) + "\r\n\r\n.");
    for (int n = 1; n <= kChosenPerRun; ++n)
        server.Expect("DELE " + std::to_string(n)).Send("+OK");
    server.Expect("QUIT").Send("+OK");
    server.Start();
    std::ofstream("pop3_list.txt", std::ios::trunc)
        << "A\r\n127.0.0.1\r\n" << server.Port() << "\r\nalice\r\nsecret\r\n";
    Form1->Checking = true;  // as after a start click; the tick then runs the check
    Form1->Timer1Timer(Form1);
    if (!server.Finish() || Form1->DeleteTotal != kChosenPerRun)
        Die("run " + std::to_string(run) + " did not delete every message");
}

// Bytes the program holds on the heap, freed blocks not counted.
double HeapInUseMiB()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

struct Series {
    std::vector<double> mib, anonMib, heapMib;   // after every 100 runs
    int memo2Lines = 0;
};

Series Runs(int runs, bool capped)
{
    Application->CreateForm(Form1);
    Form1->Show();
    Application->ProcessMessages();
    if (!capped)
        Form1->Memo2->SetMaxLines(0);
    std::remove("del_pop_log.txt");
    Series s;
    for (int run = 1; run <= runs; ++run) {
        OneRun(run);
        if (run % 100 == 0) {
            s.mib.push_back(ResidentMiB());
            s.anonMib.push_back(AnonResidentMiB());
            s.heapMib.push_back(HeapInUseMiB());
            std::remove("del_pop_log.txt");   // the file is not the program's memory
        }
    }
    s.memo2Lines = Form1->Memo2->Lines.Count();
    Application->DestroyForm(Form1);
    return s;
}

double Growth(const std::vector<double>& v)
{
    const auto mid = v.begin() + static_cast<long>(v.size() / 2);
    if (mid == v.begin())
        return 0;
    return *std::max_element(mid, v.end()) - *std::max_element(v.begin(), mid);
}

void Print(const char* name, const Series& s)
{
    std::printf("%s: resident MiB after every 100 runs:", name);
    for (double v : s.mib)
        std::printf(" %.1f", v);
    std::printf("\n  anonymous resident, MiB:");
    for (double v : s.anonMib)
        std::printf(" %.1f", v);
    std::printf("\n  heap in use, MiB:");
    for (double v : s.heapMib)
        std::printf(" %.1f", v);
    std::printf("\n  Memo2 lines at the end: %d\n", s.memo2Lines);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    int runs = 1000;
    bool peerToo = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(100, std::atoi(argv[++i]) / 100 * 100);
        else if (std::strcmp(argv[i], "--no-peer") == 0)
            peerToo = false;
    }
    char work[] = "/tmp/sarakiyo_memory_XXXXXX";
    if (!mkdtemp(work) || chdir(work) != 0)
        Die("no working folder");
    std::ofstream("subject_list.txt") << "virus\r\n";
    std::ofstream("from_list.txt");
    SetSleepImpl([](unsigned) {});   // the pauses take no time

    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    Application->SetTitle("Sarakiyo");
    const Series ours = Runs(runs, true);
    const Series peer = peerToo ? Runs(runs, false) : Series{};

    std::printf("%d check runs of %d deletions each (scripted server, pauses swapped out)\n", runs, kChosenPerRun);
    Print("ours (Memo2 keeps 10,000 lines)", ours);
    if (peerToo)
        Print("peer (Memo2 kept whole)", peer);
    // The report pane's text buffer is compacted now and then and the
    // allocator keeps freed pages for reuse, so the figures go up and down:
    // growth is the highest reading of the second half of the runs over the
    // highest of the first half.
    std::printf("  growth, second half over first half: resident ours %+.1f MiB, heap ours %+.1f MiB", Growth(ours.mib),
                Growth(ours.heapMib));
    if (peerToo)
        std::printf("; resident peer %+.1f MiB, heap peer %+.1f MiB", Growth(peer.mib), Growth(peer.heapMib));
    const bool met = Growth(ours.mib) <= 0.5 && Growth(ours.heapMib) <= 0.5;
    std::printf("\n  target: no growth (<= 0.5 MiB) after run %d: %s\n", runs / 2, met ? "met" : "NOT MET");
    if (chdir("/") == 0)
        std::filesystem::remove_all(work);
    return 0;
}
