// The any-charset header decoder over a mixed corpus (UTF-8 B and Q words,
// words split inside a character, Shift_JIS, EUC-JP, ISO-2022-JP, Latin-1,
// GB2312, Big5, raw UTF-8, emoji, plain ASCII). The peer is Python's email
// package in the same run (bench/header_text_peer.py: decode_header,
// make_header, the text turned into Shift_JIS).
//   header_text_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "header_text/header_text.h"

namespace {

// Times the header decoder over a repeated set of sample values and compares it with Python on the
// same values. PeerSeconds writes the corpus to a temporary file and reads back the script's count
// and time; main calls it before and after the benchmark, then times our decoder again by hand for
// the printed ratio.
constexpr std::size_t kValues = 50000;

// Built once, on the first call; main's first peer run makes that call, so building stays out of
// our timings.
const std::vector<std::string>& Corpus()
{
    static const std::vector<std::string> corpus = [] {
        const std::vector<std::string> kinds = {
            "=?UTF-8?B?44CQ5pyq5om/6Ku+5bqD5ZGK44CR44GK5b6X?=",
            "Re: =?utf-8?q?=E3=81=94=E6=B3=A8=E6=96=87=E3=81=AE=E7=A2=BA=E8=AA=8D?= #123",
            "=?UTF-8?B?44GU5g==?=\r\n =?UTF-8?B?oYjlhoU=?=",
            "=?Shift_JIS?B?gqiSbYLngrk=?= =?EUC-JP?B?pKI=?=",
            "=?ISO-2022-JP?B?GyRCJCIbKEkxGyhC?= meeting notes",
            "=?ISO-8859-1?Q?Caf=E9_menu?= for =?windows-1252?Q?=93today=94?=",
            "=?GB2312?B?1tDOxA==?= =?Big5?B?pXjGVw==?=",
            "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE4\xBB\xB6 2026",
            "=?UTF-8?B?QmlnIHNhbGUg8J+YgA==?=",
            "Your invoice for December is ready",
        };
        std::vector<std::string> out;
        // The samples are taken in turn, which gives each of the 10 kinds 5000 places and keeps
        // the mix even: value 23 is kinds[3].
        for (std::size_t i = 0; i < kValues; ++i)
            out.push_back(kinds[i % kinds.size()]);
        return out;
    }();
    return corpus;
}

void Decode(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& v : Corpus()) {
            std::string out = header_text::DecodeHeaderText(v);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // An iteration decodes the whole corpus, so 2 iterations report 100000 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Corpus().size()));
}

double PeerSeconds(int passes)
{
    char path[] = "/tmp/sarakiyo_header_text_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        std::exit(1);
    close(fd);
    {
        // The inner block closes the stream before the script reads the file by name.
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < Corpus().size(); ++i)
            out << (i ? std::string(1, '\0') : "") << Corpus()[i];
    }
    const std::string command = std::string("python3 ") + SARAKIYO_SOURCE_DIR + "/bench/header_text_peer.py " + path +
                                " " + std::to_string(passes);
    double seconds = 0;
    std::size_t count = 0;
    if (FILE* p = popen(command.c_str(), "r")) {
        // The count doubles as the success check: it stays 0 if popen fails and is put back to 0
        // on a partial answer, and either way the comparison below ends the program.
        if (std::fscanf(p, "%zu %lf", &count, &seconds) != 2)
            count = 0;
        pclose(p);
    }
    unlink(path);
    if (count != Corpus().size()) {
        std::fprintf(stderr, "header_text_bench: the Python peer did not run\n");
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The peer runs on both sides of our benchmark, so a slow spell of the machine during one run
    // need not decide the ratio; the smaller time is used.
    const double before = PeerSeconds(3);
    double oursSeconds = 0;
    benchmark::RegisterBenchmark("HeaderText/mixed", Decode)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    const double after = PeerSeconds(3);
    // Ours timed once more outside the framework for the ratio, the best of three.
    for (int pass = 0; pass < 3; ++pass) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& v : Corpus()) {
            std::string out = header_text::DecodeHeaderText(v);
            benchmark::DoNotOptimize(out.data());
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The first pass sets the value, because oursSeconds starts at 0 and a plain minimum would
        // stay there.
        oursSeconds = pass == 0 ? s : std::min(oursSeconds, s);
    }
    const double peer = std::min(before, after);
    const double n = double(Corpus().size());
    // Both times are for a whole pass, so 0.1 s over 50000 values prints as 2 microseconds each;
    // the ratio needs no such scaling.
    std::printf("\nper value: ours %.3f us  python %.3f us  python/ours %.1fx\n", oursSeconds * 1e6 / n,
                peer * 1e6 / n, peer / oursSeconds);
    benchmark::Shutdown();
    return 0;
}
