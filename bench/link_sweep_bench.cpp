// Sweeps over a slow link: the program in its three modes against the poplib
// reference and mpop, through a delay proxy in front of Dovecot.
//
// For each one-way delay (0, 10, 25 ms): a first sweep of 2000 messages
// (every tenth carries the marker and is deleted), then a repeat sweep after
// 1% new messages arrived (20, two of them marked). Ours runs the whole check
// run (CheckAllAccounts, so sarakiyo.toml is read as a user's would be) with
// nothing configured, with pipelining, and with pipelining and the header
// cache; the 5000 ms pause after the account is left out of the time. The
// peers: bench/pop3_reference.py (poplib, one command at a time, 1 ms pause
// per message as the default sweep) and mpop with pipelining and a header
// filter exiting 1 (delete) or 2 (leave) per message.
//
// Needs root (Dovecot switches users), dovecot-pop3d and mpop.
//   link_sweep_bench [--messages N] [--delays 0,10,25]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "delay_proxy.h"
#include "dovecot_mailbox.h"
#include "forms/application.h"
#include "main_window/unit1.h"
#include "platform/sleep.h"

namespace fs = std::filesystem;
using benchbox::Die;

namespace {

struct Result {
    double seconds = 0;
    int deleted = 0;
};

std::string g_work;

void WriteFile(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// Ours: one check run over the proxy's account; mode is the settings file.
Result Ours(int port, const std::string& toml)
{
    if (toml.empty())
        fs::remove("sarakiyo.toml");
    else
        WriteFile("sarakiyo.toml", toml);
    WriteFile("pop3_list.txt", "bench\r\n127.0.0.1\r\n" + std::to_string(port) + "\r\n" + benchbox::kUser + "\r\n" +
                                   benchbox::kPass + "\r\n");
    Form1->Memo1->Lines.Clear();
    Form1->Memo2->Lines.Clear();
    Form1->Memo3->Lines.Clear();
    double paused = 0;
    SetSleepImpl([&](unsigned ms) {
        if (ms >= 5000) {
            paused += ms / 1000.0;
            return;  // the pause after the account: not part of the sweep
        }
        usleep(ms * 1000);
    });
    const auto start = std::chrono::steady_clock::now();
    Form1->CheckAllAccounts(Form1);
    const auto end = std::chrono::steady_clock::now();
    SetSleepImpl({});
    for (int i = 0; i < Form1->Memo1->Lines.Count(); ++i)
        if (Form1->Memo1->Lines[i].find("Server:") != 0 && Form1->Memo1->Lines[i].find("@") == std::string::npos)
            std::fprintf(stderr, "  memo1: %s\n", Form1->Memo1->Lines[i].c_str());
    return {std::chrono::duration<double>(end - start).count(), Form1->DeleteTotal};
}

std::string Run(const std::vector<std::string>& args)
{
    std::string cmd;
    for (const std::string& a : args)
        cmd += "'" + a + "' ";
    return benchbox::CommandOutput(cmd);
}

Result Poplib(int port)
{
    Result r;
    const std::string out = Run({"python3", benchbox::Source("bench/pop3_reference.py"), "127.0.0.1",
                                 std::to_string(port), benchbox::kUser, benchbox::kPass, benchbox::MarkerWord()});
    if (std::sscanf(out.c_str(), "%lf %d", &r.seconds, &r.deleted) != 2)
        Die("reference client said: " + out);
    return r;
}

// mpop: a filter per message, deleting (1) the marked ones and leaving (2) the rest.
Result Mpop(int port)
{
    const std::string filter = g_work + "/filter.sh", conf = g_work + "/mpoprc", count = g_work + "/mpop_deleted";
    WriteFile(filter, "#!/bin/sh\nif grep -qF '" + benchbox::MarkerWord() + "'; then echo >> '" + count +
                          "'; exit 1; fi\nexit 2\n");
    chmod(filter.c_str(), 0755);
    WriteFile(conf, "defaults\ntls off\nauth user\npipelining on\n\naccount bench\nhost 127.0.0.1\nport " +
                        std::to_string(port) + "\nuser " + benchbox::kUser + "\npassword " + benchbox::kPass +
                        "\nfilter " + filter + "\ndelivery mbox " + g_work + "/mpop.mbox\nuidls_file " + g_work +
                        "/mpop.uidls\n");
    chmod(conf.c_str(), 0600);
    fs::remove(count);
    fs::remove(g_work + "/mpop.uidls");  // every message is screened each time, as a first sweep
    const auto start = std::chrono::steady_clock::now();
    Run({"mpop", "-q", "-C", conf, "bench"});
    const auto end = std::chrono::steady_clock::now();
    std::ifstream in(count);
    int lines = 0;
    for (std::string l; std::getline(in, l);)
        ++lines;
    return {std::chrono::duration<double>(end - start).count(), lines};
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    int messages = 2000;
    std::vector<int> delays{0, 10, 25};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--messages") == 0)
            messages = std::max(10, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--delays") == 0) {
            delays.clear();
            std::stringstream s(argv[i + 1]);
            for (std::string d; std::getline(s, d, ',');)
                delays.push_back(std::atoi(d.c_str()));
        }
    }
    if (geteuid() != 0 || std::system("command -v dovecot >/dev/null && command -v mpop >/dev/null") != 0)
        Die("needs root, dovecot and mpop");
    benchbox::Dovecot server;
    char work[] = "/tmp/sarakiyo_linkbench_XXXXXX";
    if (!mkdtemp(work) || chdir(work) != 0)
        Die("no working folder");
    g_work = work;
    setenv("XDG_CACHE_HOME", (g_work + "/cache").c_str(), 1);
    const int fresh = messages / 100;
    const std::vector<std::string> first = benchbox::Mailbox(messages);
    const std::vector<std::string> arrivals = benchbox::Mailbox(fresh, 1000000);

    TApplication application(argc, argv);
    benchbox::CreateWindow();
    benchbox::WritePatternFiles();

    struct Client {
        const char* name;
        std::function<Result(int)> sweep;
    };
    const std::string pipelining = "[sweep]\npipelining = true\n";
    const std::string cached = "[sweep]\npipelining = true\nheader_cache = true\n";
    const std::vector<Client> clients{
        {"poplib", Poplib},
        {"mpop", Mpop},
        {"ours default", [](int p) { return Ours(p, ""); }},
        {"ours pipelined", [&](int p) { return Ours(p, pipelining); }},
        {"ours pipelined+cache", [&](int p) { return Ours(p, cached); }},
    };
    const int firstDeleted = messages / 10, repeatDeleted = fresh / 10;
    for (int delay : delays) {
        benchproxy::DelayProxy proxy(server.Port(), delay);
        std::map<std::string, std::pair<double, double>> times;
        for (const Client& c : clients) {
            fs::remove_all(g_work + "/cache");
            server.Seed(first);
            const Result a = c.sweep(proxy.Port());
            server.WaitFor(messages - firstDeleted);
            server.Add(arrivals, messages);
            const Result b = c.sweep(proxy.Port());
            server.WaitFor(messages - firstDeleted + fresh - repeatDeleted);
            if (a.deleted != firstDeleted || b.deleted != repeatDeleted)
                std::printf("  %s: deleted %d then %d (expected %d and %d more)\n", c.name, a.deleted, b.deleted,
                            firstDeleted, repeatDeleted);
            times[c.name] = {a.seconds, b.seconds};
            std::printf("delay %2d ms  %-21s first %8.3f s  repeat %8.3f s\n", delay, c.name, a.seconds, b.seconds);
            std::fflush(stdout);
        }
        const auto& m = times["mpop"];
        const auto& p = times["poplib"];
        std::printf("delay %2d ms: ratios to mpop (first / repeat):\n", delay);
        for (const Client& c : clients)
            std::printf("  %-21s %.3f / %.3f   to poplib %.3f / %.3f\n", c.name, times[c.name].first / m.first,
                        times[c.name].second / m.second, times[c.name].first / p.first, times[c.name].second / p.second);
        if (delay == 10)
            std::printf("  target: first sweep pipelined <= 0.8 x mpop: %s\n",
                        times["ours pipelined"].first <= 0.8 * m.first ? "met" : "NOT MET");
        std::printf("  target: repeat sweep with the cache <= 0.1 x mpop: %s\n",
                    times["ours pipelined+cache"].second <= 0.1 * m.second ? "met" : "NOT MET");
        if (delay == 0)
            std::printf("  target: default mode on loopback <= 1.0 x poplib: %s\n",
                        times["ours default"].first <= p.first ? "met" : "NOT MET");
        std::fflush(stdout);
    }
    Application->DestroyForm(Form1);
    if (chdir("/") == 0)
        fs::remove_all(g_work);
    return 0;
}
