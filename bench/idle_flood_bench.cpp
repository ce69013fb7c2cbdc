// A server that floods an IDLE with untagged news: the client's time per
// byte and its peak memory over the flood, at 16, 64 and 256 MiB. Idle()
// notes each response and keeps none, so the peak stays flat as the flood
// grows. The peer reads the same flood with the same reader but keeps every
// response, as a client that gathers news before it looks at it would.
// The server end is a socketpair fed by a thread; peak is VmHWM after
// resetting it through /proc/self/clear_refs.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "mail/imap.h"

namespace {

const std::string kNews = "* 1 FETCH (FLAGS (\\Seen \\Flagged))\r\n";

[[noreturn]] void Die(const char* what)
{
    std::perror(what);
    std::exit(1);
}

long StatusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return 0;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// "+", floodBytes of news, then new mail and the tagged end of IDLE.
std::string Flood(std::size_t floodBytes)
{
    std::string s = "+ idling\r\n";
    s.reserve(floodBytes + 64);
    while (s.size() < floodBytes)
        s += kNews;
    return s + "* 2 EXISTS\r\nA1 OK Idle completed\r\n";
}

// The client's end of a socketpair whose other end a thread fills with bytes.
int Feed(const std::string& bytes, std::thread& feeder)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        Die("socketpair");
    feeder = std::thread([fd = sv[1], &bytes] {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        char drain[256];
        while (::recv(fd, drain, sizeof drain, 0) > 0) {
        }
        ::close(fd);
    });
    return sv[0];
}

template <typename Read>
void Measure(benchmark::State& state, Read read)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    const std::string flood = Flood(bytes);
    double peakMiB = 0;
    for (auto _ : state) {
        std::thread feeder;
        TImapClient client;
        client.ReadTimeout = 10000;
        client.MaxUntagged = std::numeric_limits<std::size_t>::max();  // the whole flood is read
        client.Capabilities = {"IDLE"};
        client.AttachSocket(Feed(flood, feeder));
        const long before = StatusKiB("VmRSS:");
        ResetPeak();
        read(client);
        peakMiB = std::max(peakMiB, (StatusKiB("VmHWM:") - before) / 1024.0);
        client.Disconnect();
        feeder.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(flood.size()));
    state.counters["peak_over_start_MiB"] = peakMiB;
    state.counters["flood_MiB"] = static_cast<double>(state.range(0));
}

void BM_IdleFlood(benchmark::State& state)
{
    Measure(state, [](TImapClient& client) {
        if (client.Idle(600000) != TImapIdleEnd::NewMail)
            Die("the flood's new mail was not seen");
    });
}

// Peer: the same reader, every response kept until the end of IDLE.
void BM_IdleFloodGatheredPeer(benchmark::State& state)
{
    Measure(state, [](TImapClient& client) {
        client.WriteLn("A1 IDLE");
        std::vector<imap::Response> kept;
        imap::ResponseReader reader(client, client.Limits);
        for (;;) {
            kept.push_back(reader.Read());
            if (kept.back().kind == imap::ResponseKind::Tagged)
                break;
        }
        benchmark::DoNotOptimize(kept.data());
    });
}

}  // namespace

BENCHMARK(BM_IdleFlood)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IdleFloodGatheredPeer)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
