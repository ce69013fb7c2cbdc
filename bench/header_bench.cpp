// Header decoding over 100000 realistic headers: the encoded words of subject
// and sender (DecodeHeaderWords, as the header reader fills Subject and From),
// the sweep's subject decoding (DecodeSubject plus RepairJis where JIS text
// remains), and the parsing of the decoded sender (TIdEMailAddressItem). The
// peer is Python's email package on the same values in the same run
// (bench/header_peer.py: email.header.decode_header, the decoded text turned
// into Shift_JIS, email.utils.parseaddr).
//   header_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mail/address.h"
#include "mail/message.h"
#include "sweep/screening.h"
#include "header_text/subject_decoding.h"
#include "realistic_mail.h"
#include "summary_reporter.h"

namespace {

// Times the decoding steps, together and one by one, over a fixed set of headers and sets them
// beside Python's times for the same values. The set is built once and shared by the timed loops
// and by RunPeer, which hands it to the Python script through a temporary file. main runs the
// peer, then the benchmarks, then the peer again, and looks up our figures in the reporter by
// benchmark name, so the names given to the final table must match the registered ones.
constexpr std::size_t kHeaders = 100000;

const std::vector<realistic::RawHeader>& Headers()
{
    // Built on the first call, which main makes while adding up the sizes, so no benchmark's time
    // includes it.
    static const auto headers = realistic::MakeRawHeaders(kHeaders, 5);
    return headers;
}

std::string SubjectWords(const realistic::RawHeader& h) { return DecodeHeaderWords(h.subject); }

// Where decoding fails, a single space stands in for the text. Repair is tried only if "$B" is
// left, the visible part of the ISO-2022-JP escape that switches to kanji; if the repair fails,
// the decoded text is returned as it is.
std::string SweepSubject(const realistic::RawHeader& h)
{
    std::string decoded, repaired;
    if (!DecodeSubjectText(h.subject, decoded))
        decoded.assign(1, ' ');
    if (ContainsText(decoded, "$B") && RepairJisText(decoded, repaired, kDecodeBufferSize))
        return repaired;
    return decoded;
}

std::string Sender(const realistic::RawHeader& h)
{
    TIdEMailAddressItem item;
    item.SetText(DecodeHeaderWords(h.from));
    return item.Text();
}

std::string All(const realistic::RawHeader& h) { return SubjectWords(h) + SweepSubject(h) + Sender(h); }

// Step is a template argument, so each benchmark gets its own loop with the call known at compile
// time. One iteration is a pass over all headers: 3 iterations count as 300000 items.
template <std::string (*Step)(const realistic::RawHeader&)>
void Run(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& h : Headers()) {
            std::string out = Step(h);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Headers().size()));
}

struct PeerTimes {
    double all = 0, subject = 0, sender = 0, address = 0;  // seconds per pass
};

// Returns the times the script prints for the whole set, and ends the program if they can't be
// had, so a table is never printed against missing peer figures.
PeerTimes RunPeer(int passes)
{
    char path[] = "/tmp/sarakiyo_headers_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        std::exit(1);
    close(fd);
    {
        // The stream lives in an inner block so that it is flushed and closed before the script
        // opens the file.
        std::ofstream out(path, std::ios::binary);
        bool first = true;
        for (const auto& h : Headers()) {
            // NUL separates the fields and none follows the last, so 100000 headers make 200000
            // fields with 199999 NULs. The separator is built as a one-character string because a
            // "\0" literal would be written as empty.
            out << (first ? "" : std::string(1, '\0')) << h.subject << '\0' << h.from;
            first = false;
        }
    }
    const std::string command = std::string("python3 ") + SARAKIYO_SOURCE_DIR + "/bench/header_peer.py " + path + " " +
                                std::to_string(passes);
    PeerTimes t;
    std::size_t count = 0;
    if (FILE* p = popen(command.c_str(), "r")) {
        // A short or unreadable answer sets the count to 0, which then fails the comparison with
        // the number of headers, as a failed popen does.
        if (std::fscanf(p, "%zu %lf %lf %lf %lf", &count, &t.all, &t.subject, &t.sender, &t.address) != 5)
            count = 0;
        pclose(p);
    }
    unlink(path);
    if (count != Headers().size()) {
        std::fprintf(stderr, "header_bench: the Python peer did not run\n");
        std::exit(1);
    }
    return t;
}


}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::size_t bytes = 0;
    for (const auto& h : Headers())
        bytes += h.subject.size() + h.from.size();
    std::printf("headers: %zu, subject and sender values %.1f bytes on average\n", Headers().size(),
                double(bytes) / Headers().size());
    const PeerTimes before = RunPeer(3);
    benchmark::RegisterBenchmark("Headers/all", Run<All>)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Headers/DecodeHeaderWords(subject)", Run<SubjectWords>)
        ->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Headers/DecodeSubject+RepairJis", Run<SweepSubject>)
        ->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Headers/sender words+address", Run<Sender>)
        ->UseRealTime()->Unit(benchmark::kMillisecond);
    // Turns the rate that SetItemsProcessed yields into time per header: 500000 items per second
    // become 2 microseconds. A run without that counter gives no value.
    SummaryReporter reporter([](const benchmark::BenchmarkReporter::Run& run) -> std::optional<double> {
        const auto items = run.counters.find("items_per_second");
        if (items == run.counters.end())
            return std::nullopt;
        return 1e6 / items->second.value;  // microseconds per item
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const PeerTimes after = RunPeer(3);
    // The peer ran before and after ours; the faster of its two medians is used.
    const PeerTimes& peer = before.all <= after.all ? before : after;
    const double n = double(Headers().size());
    auto line = [&](const char* what, const std::string& ours, double peerSeconds) {
        // Peer times are seconds per pass, so 0.5 s over 100000 headers is 5 microseconds each.
        const double o = reporter.Get(ours), p = peerSeconds * 1e6 / n;
        std::printf("%-44s ours %7.3f us  python %7.3f us  python/ours %6.1fx\n", what, o, p, p / o);
    };
    std::printf("\nper header:\n");
    line("all steps (ours decodes the subject twice)", "Headers/all", peer.all);
    line("subject words / python decode_header", "Headers/DecodeHeaderWords(subject)", peer.subject);
    // The peer has a single subject figure, so both of our subject paths are set against it.
    line("sweep subject decoding / python decode_header", "Headers/DecodeSubject+RepairJis", peer.subject);
    line("sender words + address / python + parseaddr", "Headers/sender words+address", peer.sender + peer.address);
    benchmark::Shutdown();
    return 0;
}
