// IMAP sweep against a real Dovecot on loopback.
//
// Time: the built program's `sarakiyo --check` over a one-account list whose
// [[server]] table says imap (the real sweep: LIST, SELECT, the UID listing,
// every header with BODY.PEEK, the chosen ones moved to the Trash with UID
// MOVE, LOGOUT), with 1000 subject and 1000 sender strings in the list files,
// against a minimal Python imaplib client (bench/imap_reference.py: login,
// SELECT, one UID FETCH 1:* of every header, UID MOVE of the same messages,
// LOGOUT). The mailbox holds 2000 realistic messages, every tenth carrying
// the marker that the subject list's last entry matches: 200 chosen. Both are
// timed as whole processes, start to exit; the mailbox is seeded afresh
// before every run, the runs alternate, and the medians are compared.
//
// Round trips: the same sweeps through the delay proxy, 20 ms each way (a
// round trip of 40 ms) and 0 ms. The proxy watches the conversation: the
// header fetch runs from the client's first write holding BODY.PEEK[HEADER]
// to its next command after them (UID MOVE). Counted two ways:
// - elapsed: (phase at 20 ms - phase at 0 ms) / 40 ms, the time the link's
//   delay added to the fetch, in round trips (medians of the runs);
// - waits: 1 + the gaps of more than 20 ms in the server's output during the
//   phase, each a time the server sat waiting for the client's next command.
//
// Needs root (Dovecot switches users), dovecot-imapd and python3.
//   imap_sweep_bench [--rounds N] [--delay MS]
#include <sys/stat.h>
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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delay_proxy.h"
#include "dovecot_mailbox.h"

namespace fs = std::filesystem;
using benchbox::Die;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 2000;
constexpr int kChosen = kMessages / 10;

struct Outcome {
    double seconds = 0;  // the whole process
    int moved = 0;
};

void WriteFile(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// The account, reached at port, as the list's only one, and its table saying imap.
void WriteAccount(int port)
{
    WriteFile("pop3_list.txt", "bench\r\n127.0.0.1\r\n" + std::to_string(port) + "\r\n" + benchbox::kUser + "\r\n" +
                                   benchbox::kPass + "\r\n");
    WriteFile("sarakiyo.toml",
              "[[server]]\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) + "\nprotocol = \"imap\"\n");
}

// Runs a shell command; its standard output, and the seconds it took.
std::string Run(const std::string& command, double& seconds)
{
    const auto start = Clock::now();
    std::string out = benchbox::CommandOutput(command);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return out;
}

// A first sweep as a user's is, the header cache on (as IMAP has it unless
// written off) and empty: every header read and stored.
Outcome Ours(const std::string& folder, int port)
{
    WriteAccount(port);
    const std::string cache = folder + "/.cache";
    std::error_code ec;
    std::filesystem::remove_all(cache, ec);
    Outcome r;
    const std::string out = Run("XDG_CACHE_HOME='" + cache + "' '" + std::string(SARAKIYO_PROGRAM) + "' --check --json '" +
                                    folder + "' 2>/dev/null",
                                r.seconds);
    r.moved = benchbox::JsonDeleted(out);
    return r;
}

Outcome Reference(int port)
{
    Outcome r;
    const std::string out = Run("python3 '" + benchbox::Source("bench/imap_reference.py") + "' 127.0.0.1 " +
                                    std::to_string(port) + " " + benchbox::kUser + " " + benchbox::kPass + " '" +
                                    benchbox::MarkerWord() + "'",
                                r.seconds);
    double inner = 0;
    if (std::sscanf(out.c_str(), "%lf %d", &inner, &r.moved) != 2)
        Die("reference client said: " + out);
    return r;
}

// The Inbox keeps the unmarked messages, the Trash holds the marked ones.
void Check(const benchbox::Dovecot& server, const Outcome& r, const char* who)
{
    const auto inbox = server.Remaining();
    const auto trash = server.Remaining(".Trash");
    if (r.moved != kChosen || inbox.first != kMessages - kChosen || inbox.second != 0 || trash.first != kChosen ||
        trash.second != kChosen)
        Die(std::string(who) + ": moved " + std::to_string(r.moved) + "; inbox " + std::to_string(inbox.first) + " (" +
            std::to_string(inbox.second) + " marked), trash " + std::to_string(trash.first) + " (" +
            std::to_string(trash.second) + " marked)");
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// What the proxy saw of one session's header fetch.
class FetchWatch {
public:
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        start_.reset();
        end_.reset();
        fromServer_.clear();
        writes_ = 0;
    }
    void Chunk(bool toServer, const char* data, std::size_t size)
    {
        const auto now = Clock::now();
        const std::string_view bytes(data, size);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!toServer) {
            fromServer_.push_back(now);
            return;
        }
        if (end_)
            return;
        if (bytes.find("BODY.PEEK[HEADER]") != std::string_view::npos) {
            if (!start_)
                start_ = now;
            ++writes_;
        } else if (start_) {
            end_ = now;
        }
    }
    // Milliseconds of the phase, and the gaps over gapMs in the server's output within it.
    bool Phase(double& ms, int& gaps, int& writes, double gapMs) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!start_ || !end_)
            return false;
        ms = std::chrono::duration<double, std::milli>(*end_ - *start_).count();
        gaps = 0;
        std::optional<Clock::time_point> last;
        for (const Clock::time_point t : fromServer_) {
            if (t < *start_ || t > *end_)
                continue;
            if (last && std::chrono::duration<double, std::milli>(t - *last).count() > gapMs)
                ++gaps;
            last = t;
        }
        writes = writes_;
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> start_, end_;
    std::vector<Clock::time_point> fromServer_;
    int writes_ = 0;
};

struct LinkFigures {
    double phaseMs = 0;
    int waits = 0;
    int writes = 0;
};

LinkFigures Through(const benchbox::Dovecot& server, FetchWatch& watch, int proxyPort,
                    const std::vector<std::string>& mailbox, const std::function<Outcome(int)>& sweep, const char* who,
                    double gapMs)
{
    server.Seed(mailbox);
    watch.Reset();
    Check(server, sweep(proxyPort), who);
    LinkFigures f;
    int gaps = 0;
    if (!watch.Phase(f.phaseMs, gaps, f.writes, gapMs))
        Die(std::string(who) + ": the proxy saw no header fetch");
    f.waits = 1 + gaps;
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    int rounds = 5, delay = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--delay") == 0)
            delay = std::max(1, std::atoi(argv[i + 1]));
        else
            Die(std::string("unknown option ") + argv[i]);
    }
    if (geteuid() != 0 || std::system("command -v dovecot >/dev/null && command -v python3 >/dev/null") != 0 ||
        access("/usr/lib/dovecot/imap", X_OK) != 0)
        Die("needs root, dovecot, dovecot-imapd and python3");

    // Static, so that a Die (std::exit) stops it too.
    static std::unique_ptr<benchbox::Dovecot> dovecot;
    dovecot = std::make_unique<benchbox::Dovecot>(true);
    const benchbox::Dovecot& server = *dovecot;
    char work[] = "/tmp/sarakiyo_imapbench_XXXXXX";
    if (!mkdtemp(work) || chdir(work) != 0)
        Die("no working folder");
    const std::string folder = work;
    benchbox::WritePatternFiles();
    const std::vector<std::string> mailbox = benchbox::Mailbox(kMessages);
    const int port = server.ImapPort();

    // Warm-up of both (page cache, Dovecot's processes), not counted.
    server.Seed(mailbox);
    Check(server, Ours(folder, port), "our warm-up");
    server.Seed(mailbox);
    Check(server, Reference(port), "reference warm-up");
    std::vector<double> ours, peer;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool oursNow = (round + k) % 2 == 0;
            server.Seed(mailbox);
            const Outcome r = oursNow ? Ours(folder, port) : Reference(port);
            Check(server, r, oursNow ? "ours" : "reference");
            (oursNow ? ours : peer).push_back(r.seconds);
            std::printf("round %d %-9s %.3f s, %d moved to the Trash\n", round + 1, oursNow ? "ours" : "imaplib",
                        r.seconds, r.moved);
            std::fflush(stdout);
        }
    }
    const double o = Median(ours), p = Median(peer);
    std::printf("\nIMAP sweep of %d messages (every header, %d moved to the Trash), whole process start to exit, "
                "median of %d:\n  ours (sarakiyo --check) %.3f s (%.3f to %.3f s), reference imaplib %.3f s "
                "(%.3f to %.3f s), ratio %.3f; target <= 1.0: %s\n",
                kMessages, kChosen, rounds, o, *std::min_element(ours.begin(), ours.end()),
                *std::max_element(ours.begin(), ours.end()), p, *std::min_element(peer.begin(), peer.end()),
                *std::max_element(peer.begin(), peer.end()), o / p, o / p <= 1.0 ? "met" : "NOT MET");
    std::fflush(stdout);

    // The header fetch through the proxy, at the delay and at none.
    FetchWatch watch;
    const double rtt = 2.0 * delay;
    struct Who {
        const char* name;
        std::function<Outcome(int)> sweep;
    };
    const std::vector<Who> clients{{"ours", [&](int p) { return Ours(folder, p); }}, {"imaplib", Reference}};
    std::printf("\nheader fetch of %d after the login, through the delay proxy (%d ms each way, round trip %.0f ms), "
                "median of %d:\n",
                kMessages, delay, rtt, rounds);
    for (const Who& c : clients) {
        std::vector<double> slow, fast, waits, writes;
        for (int d : {delay, 0}) {
            benchproxy::DelayProxy proxy(port, d);
            proxy.Observe([&](bool toServer, const char* data, std::size_t size) { watch.Chunk(toServer, data, size); });
            for (int round = 0; round < rounds; ++round) {
                const LinkFigures f = Through(server, watch, proxy.Port(), mailbox, c.sweep, c.name, delay);
                (d ? slow : fast).push_back(f.phaseMs);
                if (d) {
                    waits.push_back(f.waits);
                    writes.push_back(f.writes);
                }
            }
        }
        const double trips = (Median(slow) - Median(fast)) / rtt;
        std::printf("  %-8s phase %.0f ms at %d ms, %.0f ms at 0 ms: %.2f round trips by elapsed time; "
                    "%.0f by the server's waits (gaps > %d ms); %.0f writes holding header fetches",
                    c.name, Median(slow), delay, Median(fast), trips, Median(waits), delay, Median(writes));
        if (std::strcmp(c.name, "ours") == 0)
            std::printf("; target <= 5: %s", trips <= 5.0 && Median(waits) <= 5 ? "met" : "NOT MET");
        std::printf("\n");
        std::fflush(stdout);
    }
    if (chdir("/") == 0)
        fs::remove_all(work);
    return 0;
}
