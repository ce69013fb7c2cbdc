// Window latency while the program waits: a second thread posts timestamped
// events to an object of the GUI thread every few milliseconds, and each
// event's wait until it is handled is recorded. Two cases, each with its peer
// (the same posting while the GUI thread sits in its plain event loop for as
// long, in the same run):
// - one sweep of the real (offscreen) main window (a check run over a
//   one-account list, the pause after it left out) against a scripted
//   server that answers every TOP after 1 s;
// - a whole check run over several listed accounts with their real 5 s
//   pauses, each account's TOPs answered after 200 ms.
//   latency_bench [--messages N] [--accounts K]
//   (defaults 10 and 3: about 10 s and 17 s per side)
#include <QCoreApplication>
#include <QByteArray>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "forms/application.h"
#include "main_window/unit1.h"
#include "platform/sleep.h"
#include "support/scripted_pop3_server.h"

namespace {

using Clock = std::chrono::steady_clock;

class StampedEvent : public QEvent {
public:
    static const QEvent::Type kType;
    StampedEvent() : QEvent(kType), posted(Clock::now()) {}
    const Clock::time_point posted;
};
const QEvent::Type StampedEvent::kType = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives in the GUI thread and records how long each stamped event waited.
class Receiver : public QObject {
public:
    std::vector<double> waitsMs;
    bool event(QEvent* e) override
    {
        if (e->type() != StampedEvent::kType)
            return QObject::event(e);
        const auto waited = Clock::now() - static_cast<StampedEvent*>(e)->posted;
        waitsMs.push_back(std::chrono::duration<double, std::milli>(waited).count());
        return true;
    }
};

// Posts an event every 2-8 ms (random, so that it does not beat in step with
// the waiting slices) until stopped.
class Poster {
public:
    explicit Poster(Receiver* r) : thread_([this, r] {
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> gapUs(2000, 8000);
        while (!stop_) {
            QCoreApplication::postEvent(r, new StampedEvent);
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs(rng)));
        }
    }) {}
    ~Poster()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Figures {
    std::size_t count = 0;
    double p50 = 0, p99 = 0, max = 0;
};

Figures Summarise(std::vector<double> v)
{
    Figures f;
    std::sort(v.begin(), v.end());
    f.count = v.size();
    if (v.empty())
        return f;
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
    f.p50 = at(0.50);
    f.p99 = at(0.99);
    f.max = v.back();
    return f;
}

// Messages with a plain header, each answered after a second.
void Script(testsupport::ScriptedPop3Server& s, int messages)
{
    s.Login("alice", "secret").Expect("STAT").Send("+OK " + std::to_string(messages) + " 1000");
    for (int n = 1; n <= messages; ++n) {
        s.Expect("TOP " + std::to_string(n) + " 0").Pause(1000).Send("+OK");
        s.Send("From: sender@example.com").Send("Subject: hello " + std::to_string(n)).Send("").Send(".");
    }
    s.Expect("QUIT");
}

// A listed account of the run: three messages, each answered after 200 ms,
// the second one chosen and deleted.
void AccountScript(testsupport::ScriptedPop3Server& s, const std::string& user)
{
    s.Login(user, "secret").Expect("STAT").Send("+OK 3 300");
    for (int n = 1; n <= 3; ++n) {
        s.Expect("TOP " + std::to_string(n) + " 0").Pause(200).Send("+OK");
        s.Send("From: sender@example.com").Send(n == 2 ? "Subject: virus" : "Subject: hello").Send("").Send(".");
    }
    s.Expect("DELE 2").Send("+OK").Expect("QUIT").Send("+OK");
}

// Event waits while work runs, and the seconds it took.
Figures Measure(Receiver& receiver, const std::function<void()>& work, double& seconds)
{
    receiver.waitsMs.clear();
    const auto start = Clock::now();
    {
        Poster poster(&receiver);
        work();
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    QCoreApplication::sendPostedEvents(&receiver);  // those posted in the last moment
    return Summarise(receiver.waitsMs);
}

// The peer: the plain event loop for as long.
Figures Idle(Receiver& receiver, double seconds)
{
    double unused = 0;
    return Measure(receiver, [seconds] {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }, unused);
}

void Report(const char* what, const Figures& ours, const Figures& idle)
{
    std::printf("%s:\n", what);
    std::printf("  ours:             %zu events, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", ours.count, ours.p50,
                ours.p99, ours.max);
    std::printf("  idle event loop:  %zu events, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", idle.count, idle.p50,
                idle.p99, idle.max);
    std::printf("  p99 ratio %.1f; target p99 <= 50 ms: %s\n", ours.p99 / idle.p99, ours.p99 <= 50 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    int messages = 10, accounts = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--messages") == 0)
            messages = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--accounts") == 0)
            accounts = std::max(1, std::atoi(argv[i + 1]));
    }
    // The run reads its list files and writes del_pop_log.txt here.
    char work[] = "/tmp/sarakiyo_latency_XXXXXX";
    if (!mkdtemp(work) || chdir(work) != 0) {
        std::fprintf(stderr, "latency_bench: no working folder\n");
        return 1;
    }
    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    Application->SetTitle("Sarakiyo");
    Application->CreateForm(Form1);
    Form1->Show();
    Application->ProcessMessages();
    Receiver receiver;

    // One sweep, waiting on the slow server: a run over a one-account list.
    testsupport::ScriptedPop3Server server;
    Script(server, messages);
    server.Start();
    std::ofstream("pop3_list.txt") << "bench\r\n127.0.0.1\r\n" << server.Port() << "\r\nalice\r\nsecret\r\n";
    std::ofstream("subject_list.txt");
    std::ofstream("from_list.txt");
    SetSleepImpl([](unsigned ms) {
        if (ms < 5000)  // the pause after the account is left out
            usleep(ms * 1000);
    });
    double sweepSeconds = 0;
    const Figures sweep = Measure(receiver, [] { Form1->CheckAllAccounts(Form1); }, sweepSeconds);
    SetSleepImpl({});
    const bool scriptHeld = server.Finish();
    int listed = 0;
    for (int i = 0; i < Form1->Memo1->Lines.Count(); ++i)
        listed += Form1->Memo1->Lines[i].rfind("sender@example.com", 0) == 0;
    if (!scriptHeld || listed != messages) {
        std::fprintf(stderr, "latency_bench: the sweep did not read every header (script %s)\n",
                     scriptHeld ? "held" : "failed");
        return 1;
    }
    const Figures sweepIdle = Idle(receiver, sweepSeconds);

    // A whole run over the listed accounts, pauses included.
    testsupport::ScriptedPop3Server runServer;
    std::ofstream list("pop3_list.txt");
    for (int k = 0; k < accounts; ++k) {
        const std::string user = "user" + std::to_string(k);
        if (k > 0)
            runServer.Accept();
        AccountScript(runServer, user);
        list << "Account" << k << "\r\n127.0.0.1\r\n" << runServer.Port() << "\r\n" << user << "\r\nsecret\r\n";
    }
    list.close();
    std::ofstream("subject_list.txt") << "virus\r\n";
    std::ofstream("from_list.txt");
    runServer.Start();
    double runSeconds = 0;
    const Figures run = Measure(receiver, [] { Form1->CheckAllAccounts(Form1); }, runSeconds);
    if (!runServer.Finish() || Form1->DeleteTotal != accounts) {
        std::fprintf(stderr, "latency_bench: the run did not sweep every account\n");
        return 1;
    }
    const Figures runIdle = Idle(receiver, runSeconds);

    char what[200];
    std::snprintf(what, sizeof what, "posted-event wait, sweep of %d messages each answered after 1 s (%.1f s)",
                  messages, sweepSeconds);
    Report(what, sweep, sweepIdle);
    std::snprintf(what, sizeof what,
                  "posted-event wait, check run of %d accounts (3 messages each answered after 200 ms, one deleted; "
                  "5 s pause after each) (%.1f s)",
                  accounts, runSeconds);
    Report(what, run, runIdle);
    Application->DestroyForm(Form1);
    if (chdir("/") == 0)
        std::filesystem::remove_all(work);
    return 0;
}
