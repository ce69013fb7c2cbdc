// Screening cost per message: the rules of ScreenMessage (ScreenRules, which is
// all of ScreenMessage's work when no rule chooses) with 1000 subject and 1000
// sender strings against 10000 realistic decoded headers, none of them
// matching (the worst case: every pattern table is searched in full). Ours is
// the pattern automaton; the peer is the plain loop of ContainsText calls over
// the same tables, in the same run. Also shown: building both automatons,
// which every sweep does once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mail/address.h"
#include "mail/message.h"
#include "main_window/screening.h"
#include "main_window/subject_decoding.h"
#include "realistic_mail.h"
#include "summary_reporter.h"

namespace {

constexpr std::size_t kHeaders = 10000;
constexpr int kFlags = kEnglishDelete | kEnglishOutsideJp | kEnglishMultipart;

// The texts of one message as the sweep prepares them.
struct Texts {
    std::string subject, raw, sender, contentType;
};

Texts Prepare(const realistic::RawHeader& h)
{
    Texts t;
    t.raw = h.subject.substr(0, 2000);
    std::string decoded;
    t.subject = DecodeSubjectText(h.subject, decoded) ? decoded : " ";
    std::string repaired;
    if (ContainsText(t.subject, "$B") && RepairJisText(t.subject, repaired, kDecodeBufferSize))
        t.subject = repaired;
    t.sender = TIdEMailAddressItem(DecodeHeaderWords(h.from)).Text();
    t.contentType = h.contentType;
    return t;
}

MessageTexts View(const Texts& t, int n)
{
    MessageTexts m;
    m.number = n;
    m.subject = t.subject;
    m.rawSubject = t.raw;
    m.sender = t.sender;
    m.contentType = t.contentType;
    return m;
}

struct Tables {
    char subjects[kMaxPatterns][kPatternSlot] = {};
    char senders[kMaxPatterns][kPatternSlot] = {};
};

struct Setup {
    std::vector<Texts> messages;
    std::unique_ptr<Tables> tables = std::make_unique<Tables>();
    PatternSet fastSubjects, fastSenders, loopSubjects, loopSenders;
    std::size_t subjectBytes = 0, senderBytes = 0;

    Setup()
    {
        realistic::XorShift rng;
        // Headers that the English rule would choose are replaced: none may match.
        PatternSet none;
        ScreenSettings empty{&none, &none, kFlags, true, "Server:bench", false};
        while (messages.size() < kHeaders) {
            Texts t = Prepare(realistic::MakeRawHeader(rng));
            if (!ScreenRules(View(t, 1), empty))
                messages.push_back(std::move(t));
        }
        Fill(tables->subjects, [&] { return realistic::SubjectPattern(rng); }, &Texts::subject);
        Fill(tables->senders, [&] { return realistic::SenderPattern(rng); }, &Texts::sender);
        fastSubjects.Assign(tables->subjects, kMaxPatterns);
        fastSenders.Assign(tables->senders, kMaxPatterns);
        loopSubjects.Assign(tables->subjects, kMaxPatterns, PatternSet::Search::Loop);
        loopSenders.Assign(tables->senders, kMaxPatterns, PatternSet::Search::Loop);
        for (const Texts& t : messages) {
            subjectBytes += std::min<std::size_t>(t.subject.size(), kWorkingCopy);
            senderBytes += std::min<std::size_t>(t.sender.size(), kWorkingCopy);
        }
        // Both searches must do the same work: nothing chosen either way.
        for (const Texts& t : messages) {
            if (ScreenRules(View(t, 1), Settings(true)) || ScreenRules(View(t, 1), Settings(false))) {
                std::fprintf(stderr, "setup: a message is chosen\n");
                std::exit(1);
            }
        }
    }

    // 1000 distinct patterns, none of which occurs in the texts of any message.
    template <class Make>
    void Fill(char (*slots)[kPatternSlot], Make make, std::string Texts::*field)
    {
        std::set<std::string> seen;
        for (int i = 0; i < kMaxPatterns;) {
            const std::string p = make();
            if (p.size() > kPatternLongest || !seen.insert(p).second)
                continue;
            bool occurs = false;
            for (const Texts& t : messages) {
                if (ContainsText(std::string_view(t.*field).substr(0, kWorkingCopy), p)) {
                    occurs = true;
                    break;
                }
            }
            if (occurs)
                continue;
            std::strncpy(slots[i++], p.c_str(), kPatternLongest);
        }
    }

    ScreenSettings Settings(bool fast) const
    {
        return ScreenSettings{fast ? &fastSubjects : &loopSubjects, fast ? &fastSenders : &loopSenders, kFlags, true,
                              "Server:bench"};
    }
};

const Setup& TheSetup()
{
    static const Setup setup;
    return setup;
}

void Screen(benchmark::State& state, bool fast)
{
    const Setup& s = TheSetup();
    const ScreenSettings settings = s.Settings(fast);
    int n = 0;
    for (auto _ : state) {
        for (const Texts& t : s.messages) {
            auto line = ScreenRules(View(t, ++n % 9999 + 1), settings);
            benchmark::DoNotOptimize(line);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.messages.size()));
}

void Build(benchmark::State& state)
{
    const Setup& s = TheSetup();
    PatternSet subjects, senders;
    for (auto _ : state) {
        subjects.Assign(s.tables->subjects, kMaxPatterns);
        senders.Assign(s.tables->senders, kMaxPatterns);
        benchmark::DoNotOptimize(subjects.FirstMatch("x"));
    }
}


}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const Setup& s = TheSetup();
    std::printf("messages: %zu (subject %.1f bytes, sender %.1f bytes on average), patterns: %d subject + %d sender\n",
                s.messages.size(), double(s.subjectBytes) / s.messages.size(), double(s.senderBytes) / s.messages.size(),
                kMaxPatterns, kMaxPatterns);
    benchmark::RegisterBenchmark("ScreenRules/automaton", [](benchmark::State& st) { Screen(st, true); })->UseRealTime();
    benchmark::RegisterBenchmark("ScreenRules/loop", [](benchmark::State& st) { Screen(st, false); })->UseRealTime();
    benchmark::RegisterBenchmark("Assign/automaton", Build)->UseRealTime()->Unit(benchmark::kMillisecond);
    // Microseconds per item, or milliseconds for a run without items.
    SummaryReporter reporter([](const benchmark::BenchmarkReporter::Run& run) -> std::optional<double> {
        const auto items = run.counters.find("items_per_second");
        if (items != run.counters.end())
            return 1e6 / items->second.value;
        return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Get("ScreenRules/automaton"), peer = reporter.Get("ScreenRules/loop");
    std::printf("\nper message: automaton %.2f us, plain loop %.2f us, ratio %.1fx faster\n", ours, peer, peer / ours);
    std::printf("target <= 5 us: %s; target >= 20x: %s\n", ours <= 5 ? "met" : "NOT MET",
                peer / ours >= 20 ? "met" : "NOT MET");
    std::printf("building both automatons (once per sweep): %.2f ms\n", reporter.Get("Assign/automaton"));
    benchmark::Shutdown();
    return 0;
}
