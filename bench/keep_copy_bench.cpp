// Peak memory of keeping a 50 MiB message: the RETR body streamed in chunks
// into the kept-copy file, against a peer that gathers the whole message
// in memory and writes it at once. The server end is a socketpair fed by a
// thread. Peak is VmHWM after resetting it through /proc/self/clear_refs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "mail/pop3.h"
#include "sweep/kept_copies.h"

namespace {

constexpr std::size_t kMessageBytes = std::size_t{50} << 20;

[[noreturn]] void Die(const char* what)
{
    std::fprintf(stderr, "keep_copy_bench: %s\n", what);
    std::exit(1);
}

long StatusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    Die("no such line in /proc/self/status");
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// "+OK", a header, 76-byte body lines up to kMessageBytes (some dot-stuffed), the dot line.
std::string Reply()
{
    std::string r = "+OK\r\nSubject: big\r\n\r\n";
    const std::string line(76, 'Q');
    for (std::size_t n = 0; r.size() < kMessageBytes; ++n)
        r += (n % 1000 == 0 ? ".." + line : line) + "\r\n";
    return r + ".\r\n";
}

int Feed(const std::string& bytes, std::thread& feeder)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        Die("socketpair");
    feeder = std::thread([fd = sv[1], &bytes] {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    return sv[0];
}

// A plain array: the exit handler may still read it after static strings are gone.
char g_folder[] = "/tmp/sarakiyo_keep_bench_XXXXXX";

std::string Folder()
{
    static const bool made = [] {
        if (!mkdtemp(g_folder))
            Die("mkdtemp");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(g_folder, ignored);
        });
        return true;
    }();
    (void)made;
    return g_folder;
}

template <typename Keep>
void Measure(benchmark::State& state, Keep keep)
{
    static const std::string reply = Reply();
    double peakMiB = 0;
    for (auto _ : state) {
        std::thread feeder;
        TIdPOP3 client;
        client.ReadTimeout = 10000;
        client.AttachSocket(Feed(reply, feeder));
        const long before = StatusKiB("VmRSS:");
        ResetPeak();
        client.ReadReply();
        client.ClassifyReply(1);
        keep(client);
        const long peak = StatusKiB("VmHWM:");
        peakMiB = std::max(peakMiB, (peak - before) / 1024.0);
        client.Disconnect();
        feeder.join();
    }
    state.counters["peak_over_start_MiB"] = peakMiB;
    state.counters["message_MiB"] = static_cast<double>(kMessageBytes >> 20);
    std::system(("rm -f " + Folder() + "/*.eml").c_str());
}

void BM_KeepStreamed(benchmark::State& state)
{
    Measure(state, [](TIdPOP3& client) {
        KeptCopyWriter writer(Folder());
        if (!writer.Begin())
            Die("cannot write the copy");
        client.ReadMessageBody([&](std::string_view data) { writer.Write(data); });
        static int n = 0;
        if (!writer.Finish(KeptCopyName(0, "bench", ++n)))
            Die("cannot finish the copy");
    });
}

// Peer: the whole message in memory first, then one write.
void BM_KeepGatheredPeer(benchmark::State& state)
{
    Measure(state, [](TIdPOP3& client) {
        std::string all;
        client.ReadMessageBody([&](std::string_view data) { all.append(data); });
        std::ofstream(Folder() + "/peer.eml", std::ios::binary) << all;
    });
}

}  // namespace

BENCHMARK(BM_KeepStreamed)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeepGatheredPeer)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
