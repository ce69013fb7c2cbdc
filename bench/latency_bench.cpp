// Window latency while a sweep waits on the network: the real (offscreen) main
// window sweeps a scripted server that answers every TOP after 1 s, while a
// second thread posts timestamped events to an object of the GUI thread every
// few milliseconds; each event's wait until it is handled is recorded. The
// peer is the same posting while the GUI thread sits in its plain event loop
// for as long, in the same run.
//   latency_bench [--messages N]   (default 10: about 10 s per side)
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "forms/application.h"
#include "mail/pop3.h"
#include "main_window/unit1.h"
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

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    int messages = 10;
    if (argc == 3 && std::strcmp(argv[1], "--messages") == 0)
        messages = std::max(1, std::atoi(argv[2]));
    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    Application->SetTitle("Sarakiyo");
    Application->CreateForm(Form1);
    Form1->Show();
    Application->ProcessMessages();

    Receiver receiver;
    // Ours: the sweep, waiting on the slow server.
    testsupport::ScriptedPop3Server server;
    Script(server, messages);
    server.Start();
    Form1->IdPOP3->Host = "127.0.0.1";
    Form1->IdPOP3->Port = server.Port();
    Form1->IdPOP3->Username = "alice";
    Form1->IdPOP3->Password = "secret";
    Form1->ServerText = "Server:bench";
    const auto start = Clock::now();
    {
        Poster poster(&receiver);
        Form1->SweepMailbox(Form1, 0, 0);
    }
    const double sweepSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    QCoreApplication::sendPostedEvents(&receiver);  // those posted in the last moment
    const bool scriptHeld = server.Finish();
    const Figures ours = Summarise(receiver.waitsMs);
    if (!scriptHeld || Form1->Memo1->Lines.Count() != messages) {
        std::fprintf(stderr, "latency_bench: the sweep did not read every header (script %s)\n",
                     scriptHeld ? "held" : "failed");
        return 1;
    }

    // Peer: the plain event loop, for as long as the sweep took.
    receiver.waitsMs.clear();
    {
        Poster poster(&receiver);
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(sweepSeconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }
    QCoreApplication::sendPostedEvents(&receiver);
    const Figures idle = Summarise(receiver.waitsMs);

    std::printf("posted-event wait, sweep of %d messages each answered after 1 s (%.1f s):\n", messages, sweepSeconds);
    std::printf("  during the sweep: %zu events, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", ours.count, ours.p50,
                ours.p99, ours.max);
    std::printf("  idle event loop:  %zu events, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", idle.count, idle.p50,
                idle.p99, idle.max);
    std::printf("  p99 ratio %.1f; target p99 <= 50 ms: %s\n", ours.p99 / idle.p99, ours.p99 <= 50 ? "met" : "NOT MET");
    Application->DestroyForm(Form1);
    return 0;
}
