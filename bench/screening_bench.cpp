// Screening cost per message: the rules of ScreenMessage (ScreenRules, which is
// all of ScreenMessage's work when no rule chooses) with 1000 subject and 1000
// sender strings against 10000 realistic decoded headers, none of them
// matching (the worst case: every pattern table is searched in full). Ours is
// the pattern automaton; the peer is the plain loop of ContainsText calls over
// the same tables, in the same run. Also shown: building both automatons,
// which every sweep does once; the same screening with [screening] normalize
// (tables and texts folded); and NFKC alone over the messages' UTF-8 texts
// with ICU, which the fold uses, against utf8proc; and the rules with
// [screening] brands on (every brand of data/brands.toml, the display name,
// address and a provider's Authentication-Results of each message judged).
#include <benchmark/benchmark.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#ifdef SARAKIYO_BENCH_UTF8PROC
#include <utf8proc.h>
#endif

#include <cstdio>
#include <cstring>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brands/brands.h"
#include "mail/address.h"
#include "mail/message.h"
#include "sweep/run_tools.h"
#include "sweep/screening.h"
#include "header_text/subject_decoding.h"
#include "sweep/text_folding.h"
#include "platform/sjis.h"
#include "realistic_mail.h"
#include "summary_reporter.h"

namespace {

constexpr std::size_t kHeaders = 10000;
constexpr int kFlags = kEnglishDelete | kEnglishOutsideJp | kEnglishMultipart;

// The texts of one message as the sweep prepares them.
struct Texts {
    // The strings live here; View hands ScreenRules a MessageTexts that at least points to
    // authResults, so a Texts must outlive each view made of it.
    std::string subject, raw, sender, contentType;
    std::string displayName, address;
    std::vector<std::string> authResults;
};

// Decodes the raw header once, outside the timed loops: the subject through DecodeSubjectText and,
// if needed, RepairJisText, the sender through DecodeHeaderWords and the address parser, which
// splits it into name and address.
Texts Prepare(const realistic::RawHeader& h)
{
    Texts t;
    // Only the raw copy is cut to 2000 bytes; the decoder below still gets the whole subject.
    t.raw = h.subject.substr(0, 2000);
    std::string decoded;
    // A subject that cannot be decoded becomes one space, not an empty string.
    t.subject = DecodeSubjectText(h.subject, decoded) ? decoded : " ";
    std::string repaired;
    // "$B" is what is left of the JIS escape sequence ESC $ B when the ESC byte is lost. The
    // search comes first, so the repair is tried only on such texts, and the subject is replaced
    // only if it succeeds.
    if (ContainsText(t.subject, "$B") && RepairJisText(t.subject, repaired, kDecodeBufferSize))
        t.subject = repaired;
    const TIdEMailAddressItem from(DecodeHeaderWords(h.from));
    t.sender = from.Text();
    t.displayName = from.Name;
    t.address = from.Address;
    t.authResults = {"mx.provider.example; dkim=pass header.d=" + t.address.substr(t.address.find('@') + 1) +
                     "; spf=pass smtp.mailfrom=" + t.address + "; dmarc=pass header.from=" +
                     t.address.substr(t.address.find('@') + 1)};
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
    m.displayName = t.displayName;
    m.address = t.address;
    m.authResults = &t.authResults;
    return m;
}

// The data shared by all benchmarks: the messages, one pair of pattern tables, and three pairs of
// PatternSets built from these same tables, so that the searches differ only in method or folding.
// The constructor fills it in a fixed order: messages, then patterns checked against them, then
// the sets, then a check that nothing is chosen.
struct Setup {
    std::vector<Texts> messages;
    std::unique_ptr<PatternTables> tables = std::make_unique<PatternTables>();
    PatternSet fastSubjects, fastSenders, loopSubjects, loopSenders, foldedSubjects, foldedSenders;
    std::vector<std::string> utf8;  // subject and sender of each message, for NFKC alone
    // Sums over all messages, each text counted up to kWorkingCopy bytes; main divides them by the
    // number of messages.
    std::size_t subjectBytes = 0, senderBytes = 0;
    std::unique_ptr<brands::BrandRule> brandRule;
    std::vector<std::string> trustedIds{"mx.provider.example"};

    Setup()
    {
        // One generator serves headers and patterns in turn, so changing how many numbers the
        // headers draw also changes the patterns.
        realistic::XorShift rng;
        // Headers that the English rule would choose are replaced: none may match.
        PatternSet none;
        // With both pattern sets empty, a message can be chosen only by the rules that need no
        // pattern, under the same kFlags as the measured runs.
        ScreenSettings empty{&none, &none, kFlags, true, "Server:bench", false};
        while (messages.size() < kHeaders) {
            Texts t = Prepare(realistic::MakeRawHeader(rng));
            if (!ScreenRules(View(t, 1), empty))
                messages.push_back(std::move(t));
        }
        // Fill compares each candidate with the messages, so these calls must come after the loop
        // above and before any Assign.
        Fill(tables->subjects, [&] { return realistic::SubjectPattern(rng); }, &Texts::subject);
        Fill(tables->senders, [&] { return realistic::SenderPattern(rng); }, &Texts::sender);
        fastSubjects.Assign(tables->subjects, kMaxPatterns);
        fastSenders.Assign(tables->senders, kMaxPatterns);
        loopSubjects.Assign(tables->subjects, kMaxPatterns, PatternSet::Search::Loop);
        loopSenders.Assign(tables->senders, kMaxPatterns, PatternSet::Search::Loop);
        foldedSubjects.Assign(tables->subjects, kMaxPatterns, PatternSet::Search::Automaton,
                              PatternSet::Fold::ForMatching);
        foldedSenders.Assign(tables->senders, kMaxPatterns, PatternSet::Search::Automaton,
                             PatternSet::Fold::ForMatching);
        for (const Texts& t : messages) {
            subjectBytes += std::min<std::size_t>(t.subject.size(), kWorkingCopy);
            senderBytes += std::min<std::size_t>(t.sender.size(), kWorkingCopy);
        }
        for (const Texts& t : messages) {
            // Two entries per message, clipped as in Fold, so that the NFKC and folding figures
            // cover the same stretch of text.
            utf8.push_back(SjisToUtf8(std::string_view(t.subject).substr(0, kWorkingCopy)));
            utf8.push_back(SjisToUtf8(std::string_view(t.sender).substr(0, kWorkingCopy)));
        }
        brands::DataResult data = brands::ReadBrandFile(SARAKIYO_BRANDS_FILE, {}, false);
        if (!data.data) {
            std::fprintf(stderr, "setup: %s not read\n", SARAKIYO_BRANDS_FILE);
            std::exit(1);
        }
        brandRule = std::make_unique<brands::BrandRule>(std::move(*data.data));
        // Every search must do the same work: nothing chosen any way.
        for (const Texts& t : messages) {
            // Fill tests only unfolded texts against unfolded patterns. A match that appears only
            // after folding, such as half-width against full-width katakana, would first show up
            // here.
            if (ScreenRules(View(t, 1), Settings(true)) || ScreenRules(View(t, 1), Settings(false)) ||
                ScreenRules(View(t, 1), Folded())) {
                std::fprintf(stderr, "setup: a message is chosen\n");
                std::exit(1);
            }
        }
    }

    // 1000 distinct patterns, none of which occurs in the texts of any message.
    template <class Make>
    void Fill(char (*slots)[kPatternSlot], Make make, std::string Texts::*field)
    {
        // Holds rejected candidates too, so a repeated one is dropped without searching all
        // messages again.
        std::set<std::string> seen;
        // The index moves only when a pattern is stored. The loop ends only when all slots are
        // filled, so make must be able to yield kMaxPatterns usable distinct strings.
        for (int i = 0; i < kMaxPatterns;) {
            const std::string p = make();
            if (p.size() > kPatternLongest || !seen.insert(p).second)
                continue;
            bool occurs = false;
            for (const Texts& t : messages) {
                // Only the first kWorkingCopy bytes count; a pattern that occurs solely beyond
                // them is accepted.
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

    // The result points into this Setup and must not outlive it. Both choices of fast give the
    // same flags and differ only in the pattern sets.
    ScreenSettings Settings(bool fast) const
    {
        return ScreenSettings{fast ? &fastSubjects : &loopSubjects, fast ? &fastSenders : &loopSenders, kFlags, true,
                              "Server:bench"};
    }

    // The folded sets and the final true belong together: folded patterns have to meet folded
    // texts.
    ScreenSettings Folded() const
    {
        return ScreenSettings{&foldedSubjects, &foldedSenders, kFlags, true, "Server:bench", true};
    }

    // Built on Settings(true), so the difference from the automaton figure is the cost of the
    // brand rule. Needs brandRule, which the constructor sets near its end.
    ScreenSettings WithBrands() const
    {
        ScreenSettings s = Settings(true);
        s.brands = brandRule.get();
        s.trustedIds = &trustedIds;
        return s;
    }
};

// Built at the first call and shared from then on; main calls it before running the benchmarks, so
// no timed loop pays for it.
const Setup& TheSetup()
{
    static const Setup setup;
    return setup;
}

// kind selects the settings: 0 automaton, 1 plain loop, 2 folded, 3 automaton with brands.
void Screen(benchmark::State& state, int kind)
{
    const Setup& s = TheSetup();
    const ScreenSettings settings = kind == 3 ? s.WithBrands() : kind == 2 ? s.Folded() : s.Settings(kind == 0);
    int n = 0;
    for (auto _ : state) {
        for (const Texts& t : s.messages) {
            // Keeps the message number within 1 to 9999: n = 9998 gives 9999, n = 9999 gives 1.
            // Building the view is part of the measured time.
            auto line = ScreenRules(View(t, ++n % 9999 + 1), settings);
            benchmark::DoNotOptimize(line);
        }
    }
    // One iteration screens all messages, so an item is a message and the summary can give time
    // per message.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.messages.size()));
}

// One iteration builds both sets. No item count is set, so the summary takes its time in
// milliseconds per iteration.
void Build(benchmark::State& state)
{
    const Setup& s = TheSetup();
    PatternSet subjects, senders;
    for (auto _ : state) {
        subjects.Assign(s.tables->subjects, kMaxPatterns);
        senders.Assign(s.tables->senders, kMaxPatterns);
        // Using the subject set once keeps its construction from being optimized away.
        benchmark::DoNotOptimize(subjects.FirstMatch("x"));
    }
}

// NFKC of the subject and sender of every message: per message.
template <class Nfkc>
void NormalizeOnly(benchmark::State& state, Nfkc nfkc)
{
    const Setup& s = TheSetup();
    std::string out;
    for (auto _ : state) {
        for (const std::string& text : s.utf8) {
            nfkc(text, out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Counts messages, not texts: utf8 has two entries for each, so the figure covers subject and
    // sender together.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.messages.size()));
}

void IcuNfkc(const std::string& text, std::string& out)
{
    // Fetched once, so the lookup stays out of the later calls; ICU owns the instance and it must
    // not be deleted.
    static const icu::Normalizer2* nfkc = [] {
        UErrorCode e = U_ZERO_ERROR;
        return icu::Normalizer2::getNFKCInstance(e);
    }();
    // The sink appends, so the previous text has to go first.
    out.clear();
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode e = U_ZERO_ERROR;
    nfkc->normalizeUTF8(0, text, sink, nullptr, e);
}

#ifdef SARAKIYO_BENCH_UTF8PROC
// Into UTF-32 and back, with buffers kept across calls: its least costly use.
void Utf8procNfkc(const std::string& text, std::string& out)
{
    // Not grown here, so a single text must not need more than 8192 code points.
    static std::vector<utf8proc_int32_t> buf(8192);
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT);
    utf8proc_ssize_t n = utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                            static_cast<utf8proc_ssize_t>(text.size()), buf.data(),
                                            static_cast<utf8proc_ssize_t>(buf.size()), options);
    n = utf8proc_normalize_utf32(buf.data(), n, static_cast<utf8proc_option_t>(options | UTF8PROC_COMPOSE));
    out.clear();
    // Room for one code point, which takes at most four bytes in UTF-8.
    utf8proc_uint8_t bytes[4];
    for (utf8proc_ssize_t i = 0; i < n; ++i)
        out.append(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(utf8proc_encode_char(buf[i], bytes)));
}
#endif

// Folding alone, without any search, to set beside the cost of the normalize run.
void Fold(benchmark::State& state)
{
    const Setup& s = TheSetup();
    for (auto _ : state) {
        for (const Texts& t : s.messages) {
            benchmark::DoNotOptimize(FoldForMatching(std::string_view(t.subject).substr(0, kWorkingCopy)));
            benchmark::DoNotOptimize(FoldForMatching(std::string_view(t.sender).substr(0, kWorkingCopy)));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.messages.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    // Takes the library's own options out of argv; whatever remains is reported as unknown and
    // ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const Setup& s = TheSetup();
    std::printf("messages: %zu (subject %.1f bytes, sender %.1f bytes on average), patterns: %d subject + %d sender\n",
                s.messages.size(), double(s.subjectBytes) / s.messages.size(), double(s.senderBytes) / s.messages.size(),
                kMaxPatterns, kMaxPatterns);
    // The summary looks figures up by these exact names, and Get returns 0 for a name it does not
    // find, so rename both places together. With UseRealTime the rates rest on wall time.
    benchmark::RegisterBenchmark("ScreenRules/automaton", [](benchmark::State& st) { Screen(st, 0); })->UseRealTime();
    benchmark::RegisterBenchmark("ScreenRules/loop", [](benchmark::State& st) { Screen(st, 1); })->UseRealTime();
    benchmark::RegisterBenchmark("ScreenRules/normalize", [](benchmark::State& st) { Screen(st, 2); })->UseRealTime();
    benchmark::RegisterBenchmark("ScreenRules/brands", [](benchmark::State& st) { Screen(st, 3); })->UseRealTime();
    benchmark::RegisterBenchmark("Fold/subject+sender", Fold)->UseRealTime();
    benchmark::RegisterBenchmark("NFKC/icu", [](benchmark::State& st) { NormalizeOnly(st, IcuNfkc); })->UseRealTime();
#ifdef SARAKIYO_BENCH_UTF8PROC
    benchmark::RegisterBenchmark("NFKC/utf8proc", [](benchmark::State& st) { NormalizeOnly(st, Utf8procNfkc); })
        ->UseRealTime();
#endif
    benchmark::RegisterBenchmark("Assign/automaton", Build)->UseRealTime()->Unit(benchmark::kMillisecond);
    // Microseconds per item, or milliseconds for a run without items.
    SummaryReporter reporter([](const benchmark::BenchmarkReporter::Run& run) -> std::optional<double> {
        const auto items = run.counters.find("items_per_second");
        // 250000 items per second become 1e6 / 250000 = 4 microseconds per message.
        if (items != run.counters.end())
            return 1e6 / items->second.value;
        // The adjusted time is in the run's own unit: 12 ms is divided by 1000 to give 0.012 s,
        // then times 1e3 is 12 again.
        return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both are times per message, so peer / ours is the speedup: 100 us against 4 us prints 25.0x.
    const double ours = reporter.Get("ScreenRules/automaton"), peer = reporter.Get("ScreenRules/loop");
    std::printf("\nper message: automaton %.2f us, plain loop %.2f us, ratio %.1fx faster\n", ours, peer, peer / ours);
    std::printf("target <= 5 us: %s; target >= 20x: %s\n", ours <= 5 ? "met" : "NOT MET",
                peer / ours >= 20 ? "met" : "NOT MET");
    std::printf("building both automatons (once per sweep): %.2f ms\n", reporter.Get("Assign/automaton"));
    const double withBrands = reporter.Get("ScreenRules/brands");
    std::printf("per message with brands (%zu brands): %.2f us, without %.2f us; target <= 5 us: %s\n",
                s.brandRule->Data().brands.size(), withBrands, ours, withBrands <= 5 ? "met" : "NOT MET");
    const double normalized = reporter.Get("ScreenRules/normalize");
    std::printf("per message with normalize: %.2f us (folding subject and sender: %.2f us); target <= 5 us: %s\n",
                normalized, reporter.Get("Fold/subject+sender"), normalized <= 5 ? "met" : "NOT MET");
#ifdef SARAKIYO_BENCH_UTF8PROC
    std::printf("NFKC of subject and sender per message: ICU %.2f us, utf8proc %.2f us\n", reporter.Get("NFKC/icu"),
                reporter.Get("NFKC/utf8proc"));
#else
    std::printf("NFKC of subject and sender per message: ICU %.2f us (utf8proc not installed)\n",
                reporter.Get("NFKC/icu"));
#endif
    benchmark::Shutdown();
    return 0;
}
