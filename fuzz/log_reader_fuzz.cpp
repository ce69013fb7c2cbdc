// The log printer reads del_pop_log.txt, whose lines hold subjects and
// senders of hostile mail. Whatever it holds, the text for the terminal is
// the same however the file is cut into reads, is well-formed UTF-8 with no
// control code a terminal acts on, and the stamp reader takes any line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "commands/log_reader.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::Input in(data, size);
    const std::size_t step = 1 + in.Byte() % 64;
    const bool eucJp = in.Byte() % 8 == 0;
    const std::string log = in.Rest();

    const char* codeset = eucJp ? "EUC-JP" : "UTF-8";
    std::string whole, pieces;
    {
        LogTextConverter c(codeset);
        c.Feed(log, whole);
        c.Finish(whole);
    }
    {
        LogTextConverter c(codeset);
        for (std::size_t at = 0; at < log.size(); at += step)
            c.Feed(std::string_view(log).substr(at, step), pieces);
        c.Finish(pieces);
    }
    FUZZ_CHECK(whole == pieces);
    if (!eucJp) {
        FUZZ_CHECK(IsValidUtf8(whole));
        for (const char ch : whole) {
            const auto b = static_cast<unsigned char>(ch);
            FUZZ_CHECK(b >= 0x20 || b == '\t' || b == '\n');
            FUZZ_CHECK(b != 0x7F);
        }
    }
    // No more than one U+FFFD (3 bytes) per byte read, whatever comes.
    FUZZ_CHECK(whole.size() <= log.size() * 3);

    std::size_t start = 0;
    while (start <= log.size()) {
        const std::size_t end = std::min(log.find('\n', start), log.size());
        (void)StampLineDate(std::string_view(log).substr(start, end - start));
        start = end + 1;
    }
    (void)ParseIsoDate(log.substr(0, 64));
    return 0;
}
