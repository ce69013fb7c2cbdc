// Every parser that reads outside bytes, fed inputs built to make a loop scan
// again what it already scanned: each shape at 64 KiB, 1 MiB and 16 MiB, the
// cost printed in nanoseconds per byte. The peer of each figure is the same
// parser on the smallest input: a linear parser keeps the growth column near 1,
// a quadratic one multiplies it by the size ratio (256x).
//   parser_bench [--only SUBSTRING] [--max-mib N] [--budget SECONDS]
// A shape whose run at one size takes longer than the budget (default 60 s)
// is not run at the larger sizes.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jconvert/jconvert.h"
#include "mail/address.h"
#include "mail/message.h"
#include "mail/pop3.h"
#include "sweep/list_files.h"
#include "sweep/screening.h"
#include "header_text/subject_decoding.h"

namespace {

// Repeats unit after head until the text holds n bytes (the last copy cut).
std::string Fill(std::size_t n, const std::string& unit, const std::string& head = {})
{
    std::string s = head;
    s.reserve(n + unit.size());
    while (s.size() < n)
        s += unit;
    s.resize(n);
    return s;
}

// Half one byte, half a repeated unit: a long text first, then delimiters.
std::string HalfThen(std::size_t n, char first, const std::string& unit)
{
    return Fill(n, unit, std::string(n / 2, first));
}

// Header lines under the client's 16 KiB line limit, CR LF ended.
std::string Lines(std::size_t n, const std::string& head, const std::string& line)
{
    return Fill(n, line + "\r\n", head.empty() ? std::string() : head + "\r\n");
}

// A header block as received: lines split at LF (CR dropped), empty lines dropped.
TIdMessage BlockFrom(const std::string& text)
{
    TIdMessage m;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t e = text.find('\n', p);
        if (e == std::string::npos)
            e = text.size();
        std::string line = text.substr(p, e - p);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            m.Headers.Add(std::move(line));
        p = e + 1;
    }
    return m;
}

// Folds a value into continuation lines of at most 8000 bytes.
std::string Folded(const std::string& name, const std::string& value)
{
    std::string out = name + ": ";
    for (std::size_t p = 0; p < value.size(); p += 8000)
        out += (p ? "\r\n " : "") + value.substr(p, 8000);
    return out + "\r\n";
}

using Make = std::function<std::string(std::size_t)>;
using Parse = std::function<std::size_t(const std::string&)>;

struct Shape {
    std::string parser;
    std::string name;
    Make make;
    Parse parse;
};

std::size_t Address(const std::string& s)
{
    TIdEMailAddressItem item;
    try {
        item.SetText(s);
    } catch (...) {
    }
    return item.Text().size();
}

std::size_t AddressList(const std::string& s)
{
    TIdEMailAddressList list;
    try {
        AssignAddressList(list, s);
    } catch (...) {
    }
    std::size_t total = 0;
    for (const auto& item : list.Items)
        total += item.Text().size();
    return total + static_cast<std::size_t>(list.Count());
}

std::size_t Headers(const std::string& s)
{
    TIdMessage m = BlockFrom(s);
    try {
        m.ApplyHeaders();
    } catch (...) {
    }
    std::vector<std::string> subjects;
    m.Headers.ExtractValues("Subject", subjects);
    return m.Subject.size() + m.From.Text().size() + subjects.size() + m.ContentType.size();
}

std::size_t Words(const std::string& s)
{
    try {
        return DecodeHeaderWords(s).size();
    } catch (...) {
        return 0;
    }
}

std::size_t Date(const std::string& s) { return static_cast<std::size_t>(ReadRfc822Date(s)); }

// The sweep's steps after the header is read: subject decoding and screening.
std::size_t Sweep(const std::string& s)
{
    std::string decoded, repaired;
    if (!DecodeSubjectText(s, decoded))
        decoded.assign(1, ' ');
    if (ContainsText(decoded, "$B") && RepairJisText(decoded, repaired, kDecodeBufferSize))
        decoded = repaired;
    static char slots[2][kPatternSlot] = {"virus", "\x81\x40"};
    PatternSet set;
    set.Assign(slots, 2);
    ScreenSettings settings;
    settings.subjects = &set;
    settings.senders = &set;
    settings.englishRuleFlags = kEnglishDelete | kEnglishOutsideJp | kEnglishMultipart;
    MessageTexts m;
    m.subject = decoded;
    m.rawSubject = std::string_view(s).substr(0, 2000);
    m.sender = s;
    m.contentType = s;
    return decoded.size() + (ScreenRules(m, settings) ? 1 : 0);
}

// The reply and a header block after it, read from a socket as the client reads
// them from a server: TOP's "+OK", the block and its dot line.
std::size_t Received(const std::string& s)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        std::abort();
    std::thread writer([&] {
        std::size_t sent = 0;
        while (sent < s.size()) {
            const ssize_t k = send(fds[1], s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
            if (k <= 0)
                break;
            sent += static_cast<std::size_t>(k);
        }
        close(fds[1]);
    });
    TIdPOP3 pop;
    pop.AttachSocket(fds[0]);
    std::size_t result = 0;
    try {
        pop.ReadReply();
        pop.ClassifyReply(1);
        TIdMessage m;
        pop.ReadHeaderBlock(m);
        result = m.Headers.Count();
    } catch (...) {
    }
    pop.Disconnect();
    writer.join();
    return result;
}

// The list file lives in memory: the loader reads it by its /proc/self/fd
// name, and no name in /tmp can be taken over by a planted link. It goes
// with the process.
int ListFd()
{
    static const int fd = [] {
        const int f = memfd_create("parser_bench_list", MFD_CLOEXEC);
        if (f < 0) {
            std::perror("parser_bench: memfd_create");
            std::exit(1);
        }
        return f;
    }();
    return fd;
}

std::size_t PatternFile(const std::string& s)
{
    static const std::string path = "/proc/self/fd/" + std::to_string(ListFd());
    if (ftruncate(ListFd(), 0) != 0 || pwrite(ListFd(), s.data(), s.size(), 0) != static_cast<ssize_t>(s.size())) {
        std::perror("parser_bench: list file");
        std::exit(1);
    }
    static char slots[kMaxPatterns][kPatternSlot];
    return static_cast<std::size_t>(LoadPatternList(path.c_str(), slots) + 1);
}

std::size_t Jc(const std::string& s, std::string (*f)(const std::string&)) { return f(s).size(); }

std::vector<Shape> Shapes()
{
    using J = std::string (*)(const std::string&);
    auto jc = [](J f) { return [f](const std::string& s) { return Jc(s, f); }; };
    std::vector<Shape> v = {
        // Sender address: display name, angle brackets, quotes, comments, dots.
        {"address", "name then <><>", [](std::size_t n) { return HalfThen(n, 'X', "<>"); }, Address},
        {"address", "blank <> repeated", [](std::size_t n) { return Fill(n, " <>"); }, Address},
        {"address", "nested comments", [](std::size_t n) { return Fill(n / 2, "(") + Fill(n - n / 2, ")"); }, Address},
        {"address", "quotes and escapes", [](std::size_t n) { return Fill(n, "\"\\\"a"); }, Address},
        {"address", "blanks between words", [](std::size_t n) { return Fill(n, "a \t"); }, Address},
        {"address", "dots in brackets", [](std::size_t n) { return Fill(n, ". ", "<a@b"); }, Address},
        {"address", "blanks after @", [](std::size_t n) { return Fill(n, " a", "a@b"); }, Address},
        {"address", "lead bytes", [](std::size_t n) { return Fill(n, "\x81<"); }, Address},
        {"address", "quoted name then <>", [](std::size_t n) { return Fill(n, "\"a\" <>"); }, Address},
        // Address lists of To and Cc.
        {"address list", "x ; ; ;", [](std::size_t n) { return Fill(n, " ;", "x"); }, AddressList},
        {"address list", "commas", [](std::size_t n) { return Fill(n, ","); }, AddressList},
        {"address list", "a, a, a", [](std::size_t n) { return Fill(n, "a@b, "); }, AddressList},
        {"address list", "blanks then ;", [](std::size_t n) { return Fill(n / 2, " ") + Fill(n - n / 2, ";"); }, AddressList},
        {"address list", "group names", [](std::size_t n) { return Fill(n, "g: a;"); }, AddressList},
        {"address list", "nested comments", [](std::size_t n) { return Fill(n / 2, "(") + Fill(n - n / 2, ")"); }, AddressList},
        {"address list", "quotes and escapes", [](std::size_t n) { return Fill(n, "\"\\,"); }, AddressList},
        {"address list", "name then <><>", [](std::size_t n) { return HalfThen(n, 'X', "<>"); }, AddressList},
        // Whole header blocks through ApplyHeaders.
        {"header block", "many short fields", [](std::size_t n) { return Lines(n, "", "X-A: b"); }, Headers},
        {"header block", "folded subject", [](std::size_t n) { return Lines(n, "Subject: a", " b"); }, Headers},
        {"header block", "blank continuation lines", [](std::size_t n) { return Lines(n, "Subject: a", " "); }, Headers},
        {"header block", "many subjects", [](std::size_t n) { return Lines(n, "", "Subject: a"); }, Headers},
        {"header block", "lines without colon", [](std::size_t n) { return Lines(n, "", std::string(8000, 'a')); }, Headers},
        {"header block", "from <><> folded", [](std::size_t n) { return Folded("From", HalfThen(n, 'X', "<>")); }, Headers},
        {"header block", "to x ; ; folded", [](std::size_t n) { return Folded("To", Fill(n, " ;", "x")); }, Headers},
        {"header block", "cc comments folded", [](std::size_t n) { return Folded("Cc", Fill(n / 2, "(") + Fill(n - n / 2, ")")); }, Headers},
        {"header block", "encoded words folded", [](std::size_t n) { return Folded("Subject", Fill(n, "=?ISO-2022-JP?B?GyRCJCIbKEI=?= ")); }, Headers},
        {"header block", "content type params", [](std::size_t n) { return Folded("Content-Type", Fill(n, "; boundary=\"a")); }, Headers},
        {"header block", "date tokens folded", [](std::size_t n) { return Folded("Date", Fill(n, "1 Jan 2024 12:00:00 +0900 ")); }, Headers},
        {"header block", "priority blanks", [](std::size_t n) { return Folded("X-Priority", Fill(n, " ")); }, Headers},
        {"header block", "newsgroups commas", [](std::size_t n) { return Folded("Newsgroups", Fill(n, "a,\",")); }, Headers},
        // Encoded words of Subject, From, To and Cc.
        {"DecodeHeaderWords", "=?ISO repeated", [](std::size_t n) { return Fill(n, "=?ISO"); }, Words},
        {"DecodeHeaderWords", "open words", [](std::size_t n) { return Fill(n, "=?ISO-2022-JP?B?x"); }, Words},
        {"DecodeHeaderWords", "open words with ?", [](std::size_t n) { return Fill(n, "=?ISO?B?x?"); }, Words},
        {"DecodeHeaderWords", "whole B words", [](std::size_t n) { return Fill(n, "=?ISO-2022-JP?B?GyRCJCIbKEI=?="); }, Words},
        {"DecodeHeaderWords", "whole Q words", [](std::size_t n) { return Fill(n, "=?windows-1252?Q?=41_b?="); }, Words},
        {"DecodeHeaderWords", "escapes in a word", [](std::size_t n) { return "=?ISO-2022-JP?Q?" + Fill(n, "\x1b$B\x1b(B") + "?="; }, Words},
        // Dates.
        {"ReadRfc822Date", "digits", [](std::size_t n) { return Fill(n, "1", "1 Jan 2024 12:00:0"); }, Date},
        {"ReadRfc822Date", "time digits", [](std::size_t n) { return "1 Jan 2024 " + Fill(n, "9") + ":00"; }, Date},
        {"ReadRfc822Date", "hyphens", [](std::size_t n) { return Fill(n, "1-"); }, Date},
        {"ReadRfc822Date", "comments", [](std::size_t n) { return Fill(n / 2, "(") + Fill(n - n / 2, ")"); }, Date},
        {"ReadRfc822Date", "tokens", [](std::size_t n) { return Fill(n, "Jan "); }, Date},
        // The sweep's subject decoding and screening of the texts it takes.
        {"subject + screening", "B markers", [](std::size_t n) { return Fill(n, "=?iso-2022-jp?b?GyRC?="); }, Sweep},
        {"subject + screening", "JIS without ESC", [](std::size_t n) { return Fill(n, "$B$\"(B"); }, Sweep},
        {"subject + screening", "plain text", [](std::size_t n) { return Fill(n, "abc "); }, Sweep},
        // Jconvert.
        {"InCodeCheck+ConvertJCode", "EUC-or-SJIS run", [](std::size_t n) { return Fill(n, "\xA1\xE0"); },
         [](const std::string& s) { return Jconvert::ConvertJCode(s, Jconvert::JCODE_SJIS).size(); }},
        {"InCodeCheck+ConvertJCode", "escapes", [](std::size_t n) { return Fill(n, "\x1b$B\x1b(B"); },
         [](const std::string& s) { return Jconvert::ConvertJCode(s, Jconvert::JCODE_EUC).size(); }},
        {"jis2sjis", "escapes", [](std::size_t n) { return Fill(n, "\x1b$B!\x1b(I!"); }, jc(Jconvert::jis2sjis)},
        {"jis2euc", "odd kanji runs", [](std::size_t n) { return Fill(n, "\x1b$B!!!\n"); }, jc(Jconvert::jis2euc)},
        {"sjis2jis83", "alternating runs", [](std::size_t n) { return Fill(n, "\x82\xA0" "a\xB6\xDE"); }, jc(Jconvert::sjis2jis83)},
        {"euc2jis83", "alternating runs", [](std::size_t n) { return Fill(n, "\xA4\xA2" "a\x8E\xB6"); }, jc(Jconvert::euc2jis83)},
        {"euc2sjis", "supplementary", [](std::size_t n) { return Fill(n, "\x8F\xA1\xA1\x8E"); }, jc(Jconvert::euc2sjis)},
        {"sjis2euc", "kana and pairs", [](std::size_t n) { return Fill(n, "\xB1\x82\xA0"); }, jc(Jconvert::sjis2euc)},
        {"DecodeHeaderString", "open prefixes", [](std::size_t n) { return Fill(n, "=?ISO-2022-JP?B?x"); }, jc(Jconvert::DecodeHeaderString)},
        {"DecodeHeaderString", "whole words", [](std::size_t n) { return Fill(n, "=?ISO-2022-JP?B?GyRCJCIbKEI=?="); }, jc(Jconvert::DecodeHeaderString)},
        {"CreateHeaderString", "alternating runs", [](std::size_t n) { return Fill(n, "\x82\xA0" "a"); }, jc(Jconvert::CreateHeaderString)},
        {"DecodeBase64", "foreign bytes", [](std::size_t n) { return Fill(n, "A=\r*"); }, jc(Jconvert::DecodeBase64)},
        {"ConvertReturnCode", "lone CRs", [](std::size_t n) { return Fill(n, "\r\ra"); },
         [](const std::string& s) { return Jconvert::ConvertReturnCode(s, Jconvert::RETCODE_LF).size(); }},
        {"DecodeUU", "short lines", [](std::size_t n) { return Fill(n, "!a\r\n"); }, jc(Jconvert::DecodeUU)},
        {"DecodeBinHex", "breaks after the third", [](std::size_t n) { return Fill(n, "!#$\r\n%", ":"); }, jc(Jconvert::DecodeBinHex)},
        // Lines as received from a socket.
        // At most 100000 lines a block: lines of 200 bytes reach 16 MiB.
        {"reply + header block", "many fields", [](std::size_t n) { return Fill(n, "X-A: " + std::string(193, 'b') + "\r\n", "+OK\r\n") + "\r\n.\r\n"; }, Received},
        {"reply + header block", "long folded lines", [](std::size_t n) { return Fill(n, std::string(16000, 'a') + "\r\n", "+OK\r\nSubject: a\r\n") + "\r\n.\r\n"; }, Received},
        {"reply + header block", "multi-line reply", [](std::size_t n) { return Fill(n, "+OK-" + std::string(194, 'a') + "\r\n") + "\r\n+OK end\r\n.\r\n"; }, Received},
        {"reply + header block", "bare LFs", [](std::size_t n) { return "+OK\r\n" + Fill(n, std::string(199, 'a') + "\n") + "\r\n.\r\n"; }, Received},
        // Pattern list file: blank lines never fill a slot, so all of it is read.
        {"LoadPatternList", "blank lines", [](std::size_t n) { return Fill(n, "\r\n"); }, PatternFile},
        {"LoadPatternList", "one long line", [](std::size_t n) { return Fill(n, "a"); }, PatternFile},
    };
    return v;
}

// Processor time of the whole process (the socket shapes have a writer
// thread), so that waiting for a busy machine's processor is not counted.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The fastest of at least three runs (more for small inputs, up to 0.3 s):
// other jobs on the machine only ever add time. A run slower than the budget
// is not repeated.
double Seconds(const Parse& parse, const std::string& input, std::size_t& sink, double budget)
{
    double total = 0, best = 1e30;
    int runs = 0;
    do {
        const double t0 = CpuSeconds();
        sink += parse(input);
        const double s = CpuSeconds() - t0;
        best = std::min(best, s);
        total += s;
        ++runs;
    } while (best < budget && (runs < 3 || total < 0.3) && runs < 1000);
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string only;
    std::size_t maxMiB = 16;
    double budget = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
        else if (!std::strcmp(argv[i], "--max-mib"))
            maxMiB = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--budget"))
            budget = std::strtod(argv[i + 1], nullptr);
    }
    // Freed memory stays with the process: repeated runs then measure the
    // parser rather than the kernel handing out fresh pages.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const std::size_t sizes[] = {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20};
    std::size_t sink = 0;
    double worst = 0;
    std::printf("%-26s %-26s %12s %12s %12s %8s\n", "parser", "shape", "64KiB ns/B", "1MiB ns/B", "16MiB ns/B",
                "growth");
    for (const Shape& shape : Shapes()) {
        if (!only.empty() && (shape.parser + " " + shape.name).find(only) == std::string::npos)
            continue;
        double ns[3] = {-1, -1, -1};
        for (int k = 0; k < 3 && sizes[k] <= (maxMiB << 20); ++k) {
            const std::string input = shape.make(sizes[k]);
            const double s = Seconds(shape.parse, input, sink, budget);
            ns[k] = s * 1e9 / static_cast<double>(input.size());
            if (s > budget)
                break;
        }
        int last = 2;
        while (last > 0 && ns[last] < 0)
            --last;
        const double growth = ns[last] / ns[0];
        worst = std::max(worst, growth);
        auto cell = [](double v) { return v < 0 ? std::string("-") : std::to_string(v).substr(0, 8); };
        std::printf("%-26s %-26s %12s %12s %12s %7.2fx%s\n", shape.parser.c_str(), shape.name.c_str(),
                    cell(ns[0]).c_str(), cell(ns[1]).c_str(), cell(ns[2]).c_str(), growth,
                    last < 2 ? " (stopped)" : "");
        std::fflush(stdout);
    }
    std::printf("worst growth: %.2fx (sink %zu)\n", worst, sink % 10);
    return 0;
}
