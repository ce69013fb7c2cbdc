// Jconvert against its peers on the same 16 MiB of Japanese text, in one run:
// the converters against glibc iconv, Base64 against OpenSSL.
//
// Every function of ours returns a new string, so its time includes that
// allocation; the peers write into a buffer allocated once beforehand.
// A summary with MB/s (10^6 bytes per second of input) and the ratio to the
// peer is printed after the benchmarks.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "jconvert/jconvert.h"
#include "platform/sjis.h"
#include "summary_reporter.h"

namespace {

// Exactly 16,777,216 bytes: MakeCorpus pads or cuts to this size. It also stays well inside int,
// which the OpenSSL block calls take as their length.
constexpr std::size_t kCorpusSize = 16u << 20;

// Deterministic on every platform (std distributions are not).
struct XorShift {
    // The state must not be zero: shifts and xors of zero give zero, so each draw would then be 0.
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    // Gives a value from 0 to bound - 1, so bound must not be 0. Each call advances the state,
    // which means that adding, removing or reordering draws in MakeCorpus changes the whole corpus
    // after that point.
    std::uint32_t Next(std::uint32_t bound) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s % bound);
    }
};

std::vector<std::string> ToSjis(std::initializer_list<const char*> utf8) {
    std::vector<std::string> out;
    for (const char* s : utf8) out.push_back(Sjis(s));
    return out;
}

// Mail-like Japanese prose: sentences of kanji, kana, katakana words, ASCII
// terms and full-width punctuation, lines of about 70 bytes ending in CR LF.
std::string MakeCorpus() {
    const auto words = ToSjis({
        "今日は", "会議", "お知らせ", "メール", "確認してください", "よろしくお願いします", "株式会社", "東京都",
        "大阪", "新しい", "製品", "発表", "について", "ご案内", "本日", "担当者", "システム", "サーバー",
        "ウイルス", "削除", "受信", "送信", "件名", "添付ファイル", "資料", "予定", "変更", "日本語", "漢字",
        "問題", "解決", "情報", "連絡", "以下の通り", "ありがとうございました", "申し訳ございません", "至急",
        "返信", "電話", "時間", "場所", "午前", "午後", "対応", "手続き", "必要", "重要", "管理", "の", "を",
        "に", "は", "が", "で", "と", "から", "まで", "です", "ます", "でした", "ください", "お客様",
        "第１回", "２０２４年", "曜日", "月末", "見積書", "請求書", "打ち合わせ", "検討", "報告", "承知",
    });
    const auto marks = ToSjis({"、", "「", "」", "（", "）", "・", "【", "】", "：", "！", "？", "※"});
    const std::vector<std::string> ascii = {
        "POP3", "Sarakiyo", "http://www.example.jp/", "2024", "10:30", "PDF", "OK", "ID",
        "user@example.com", "Linux", "v1.2", "TOP", "QUIT", "No.123", "(1)", "3/15",
    };
    const std::string period = Sjis("。");
    XorShift rng;
    std::string text, line;
    text.reserve(kCorpusSize + 256);
    while (text.size() < kCorpusSize) {
        // 4 to 13 tokens per sentence.
        const std::uint32_t tokens = 4 + rng.Next(10);
        for (std::uint32_t t = 0; t < tokens; ++t) {
            // Of ten equally likely kinds, 0-6 take a Japanese word, 7-8 an ASCII term between
            // spaces and 9 a punctuation mark.
            const std::uint32_t kind = rng.Next(10);
            if (kind < 7)
                line += words[rng.Next(static_cast<std::uint32_t>(words.size()))];
            else if (kind < 9)
                line += " " + ascii[rng.Next(static_cast<std::uint32_t>(ascii.size()))] + " ";
            else
                line += marks[rng.Next(static_cast<std::uint32_t>(marks.size()))];
            // Tested only after a whole token has been added, so a line may run past 70 bytes but
            // a break does not fall inside a double-byte character.
            if (line.size() >= 70) {
                text += line + "\r\n";
                line.clear();
            }
        }
        line += period;
        // One sentence in eight ends its paragraph with an empty line. Otherwise the unfinished
        // line is carried into the next sentence.
        if (rng.Next(8) == 0) {
            text += line + "\r\n\r\n";
            line.clear();
        }
    }
    // Cut back to the last whole line within 16 MiB, then fill up with ASCII.
    text.resize(text.rfind("\r\n", kCorpusSize - 2) + 2);
    while (text.size() < kCorpusSize) text += std::string(std::min<std::size_t>(70, kCorpusSize - text.size() - 0), '-');
    // The last two bytes are ASCII here, either filler dashes or part of the CR LF that the cut
    // kept, so overwriting them cannot split a double-byte character. The size stays the same.
    text.replace(kCorpusSize - 2, 2, "\r\n");
    return text;
}

// One whole-text conversion with glibc iconv into out (sized by the caller).
std::size_t IconvInto(iconv_t cd, const std::string& in, std::string& out) {
    // Puts the descriptor back into its initial shift state. Peer uses one descriptor for all its
    // iterations, and a state left by the previous text would carry over into the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in.data());
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    // Covers invalid input, an incomplete character at the end and a full output buffer alike.
    // npos marks the failure, since it cannot be a real output length.
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return std::string::npos;
    iconv(cd, nullptr, nullptr, &op, &ol);  // closing shift sequence, if any
    // iconv lowers ol by what it writes, so the difference is the output length, closing sequence
    // included.
    return out.size() - ol;
}

// Setup conversion, outside the timed loops. The buffer starts at twice the input plus 64 bytes
// and is trimmed to the real length. If iconv reports a failure, the program ends, so no benchmark
// runs on a partial text.
std::string Iconv(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 2 + 64, '\0');
    const std::size_t n = IconvInto(cd, in, out);
    iconv_close(cd);
    if (n == std::string::npos) {
        std::fprintf(stderr, "iconv %s -> %s failed on the corpus\n", from, to);
        std::exit(1);
    }
    out.resize(n);
    return out;
}

// The text in each encoding the benchmarks read. sjis is built first because the other three
// derive from it. The constructor then compares our converters with iconv's results and ends the
// program on a mismatch, so that no rate is printed for differing work.
struct Corpus {
    std::string sjis, euc, jis, base64;
    Corpus() : sjis(MakeCorpus()) {
        euc = Iconv("EUC-JP", "CP932", sjis);
        jis = Iconv("ISO-2022-JP", "CP932", sjis);
        base64 = Jconvert::EncodeBase64(sjis);
        // Both sides must do the same work.
        Require(Jconvert::sjis2euc(sjis) == euc, "sjis2euc differs from iconv");
        Require(Jconvert::euc2sjis(euc) == sjis, "euc2sjis differs from iconv");
        Require(Jconvert::jis2sjis(jis) == sjis, "jis2sjis differs from iconv");
        // Checked by reading the output back through iconv, not against jis, so the two encoders
        // may choose different bytes for the same text.
        Require(Iconv("CP932", "ISO-2022-JP", Jconvert::sjis2jis83(sjis)) == sjis, "sjis2jis83 does not read back");
        Require(Jconvert::DecodeBase64(base64) == sjis, "Base64 does not read back");
    }
    static void Require(bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "corpus check: %s\n", what);
            std::exit(1);
        }
    }
};

// Built and checked on the first call, then shared by all benchmarks. main makes that call before
// the run starts.
const Corpus& TheCorpus() {
    static const Corpus corpus;
    return corpus;
}

using Fn = std::string (*)(const std::string&);

// input is a pointer to member that picks which encoding of the corpus fn reads.
void Ours(benchmark::State& state, Fn fn, const std::string Corpus::*input) {
    const std::string& in = TheCorpus().*input;
    for (auto _ : state) {
        // out is destroyed at the end of each pass, so freeing the string is timed as well as
        // allocating it.
        std::string out = fn(in);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts input bytes, as the peers do, so the ratio stays fair where output sizes differ.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void Peer(benchmark::State& state, const char* to, const char* from, const std::string Corpus::*input) {
    const std::string& in = TheCorpus().*input;
    // Opened once, outside the timed loop; IconvInto resets it on each pass.
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 2 + 64, '\0');
    for (auto _ : state) {
        const std::size_t n = IconvInto(cd, in, out);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void OpensslEncode(benchmark::State& state) {
    const std::string& in = TheCorpus().sjis;
    // The division drops a partial group, and the 8 spare bytes cover it and the terminating NUL.
    // For 16,777,216 bytes: 5,592,405 * 4 + 8 = 22,369,628, where 22,369,624 characters and the
    // NUL are written.
    std::string out(in.size() / 3 * 4 + 8, '\0');
    for (auto _ : state) {
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void OpensslDecode(benchmark::State& state) {
    const std::string& in = TheCorpus().base64;
    // EVP_DecodeBlock writes three bytes for every four characters and counts padding as data, so
    // its result can exceed the decoded text by up to two bytes.
    std::string out(in.size() / 4 * 3 + 8, '\0');
    for (auto _ : state) {
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    // The rate is per Base64 character read, not per decoded byte.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// PrintSummary looks up task + "/jconvert" and task + "/" + peer, so both strings must match the
// names given in Register.
struct Pairing {
    const char* task;
    const char* peer;
    double target;  // required ratio ours / peer
};
const Pairing kPairings[] = {
    {"sjis2euc", "iconv", 5}, {"euc2sjis", "iconv", 5}, {"jis2sjis", "iconv", 5}, {"sjis2jis83", "iconv", 5},
    {"EncodeBase64", "openssl", 1}, {"DecodeBase64", "openssl", 1},
};

void Register() {
    // UseRealTime bases the rates on wall-clock time instead of CPU time.
    auto reg = [](const std::string& name, auto fn) { benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime(); };
    reg("sjis2euc/jconvert", [](benchmark::State& s) { Ours(s, Jconvert::sjis2euc, &Corpus::sjis); });
    reg("sjis2euc/iconv", [](benchmark::State& s) { Peer(s, "EUC-JP", "CP932", &Corpus::sjis); });
    reg("euc2sjis/jconvert", [](benchmark::State& s) { Ours(s, Jconvert::euc2sjis, &Corpus::euc); });
    // The encodings go in iconv_open's order, target first: this converts EUC-JP to CP932.
    reg("euc2sjis/iconv", [](benchmark::State& s) { Peer(s, "CP932", "EUC-JP", &Corpus::euc); });
    reg("jis2sjis/jconvert", [](benchmark::State& s) { Ours(s, Jconvert::jis2sjis, &Corpus::jis); });
    reg("jis2sjis/iconv", [](benchmark::State& s) { Peer(s, "CP932", "ISO-2022-JP", &Corpus::jis); });
    reg("sjis2jis83/jconvert", [](benchmark::State& s) { Ours(s, Jconvert::sjis2jis83, &Corpus::sjis); });
    reg("sjis2jis83/iconv", [](benchmark::State& s) { Peer(s, "ISO-2022-JP", "CP932", &Corpus::sjis); });
    reg("EncodeBase64/jconvert", [](benchmark::State& s) { Ours(s, Jconvert::EncodeBase64, &Corpus::sjis); });
    reg("EncodeBase64/openssl", OpensslEncode);
    reg("DecodeBase64/jconvert", [](benchmark::State& s) { Ours(s, Jconvert::DecodeBase64, &Corpus::base64); });
    reg("DecodeBase64/openssl", OpensslDecode);
}

void PrintSummary(const SummaryReporter& rates) {
    std::printf("\n%-14s %12s %12s %8s %8s\n", "task", "ours MB/s", "peer MB/s", "ratio", "target");
    for (const Pairing& p : kPairings) {
        const double ours = rates.Get(std::string(p.task) + "/jconvert");
        const double peer = rates.Get(std::string(p.task) + "/" + p.peer);
        // Leaves out a pair unless both rates are positive, which also keeps the division below
        // from a zero peer.
        if (ours <= 0 || peer <= 0) continue;
        // A ratio equal to the target counts as met. With 3000 MB/s against 500 MB/s, the row
        // shows 6.00x and meets a target of 5.
        std::printf("%-14s %12.0f %9.0f %-3s %7.2fx %7.1fx %s\n", p.task, ours / 1e6, peer / 1e6, p.peer,
                    ours / peer, p.target, ours / peer >= p.target ? "met" : "NOT MET");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv; anything left over ends the program
    // before the corpus is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const Corpus& corpus = TheCorpus();
    std::printf("corpus: %zu bytes Shift_JIS, %zu EUC-JP, %zu ISO-2022-JP, %zu Base64\n", corpus.sjis.size(),
                corpus.euc.size(), corpus.jis.size(), corpus.base64.size());
    Register();
    // Picks the figure the summary uses from each run: the rate that the library derives from
    // SetBytesProcessed. A run without that counter yields no value.
    SummaryReporter reporter([](const benchmark::BenchmarkReporter::Run& run) -> std::optional<double> {
        const auto it = run.counters.find("bytes_per_second");
        if (it == run.counters.end()) return std::nullopt;
        return it->second.value;
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    // A missed target shows only in the table; the exit status is still 0.
    return 0;
}
