// The list files as the user may have written them: any bytes read as a
// pattern list (matched as an allow list against the input itself as a
// sender) and as the account list, under every [lists] encoding.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sweep/allow_list.h"
#include "sweep/list_files.h"
#include "sweep/screening.h"
#include "platform/sjis.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The loaders take a path. An in-memory file has one under /proc/self/fd
    // and none in a shared folder, where a planted link could redirect the
    // write; it goes with the process.
    static const int fd = ::memfd_create("sarakiyo_list_fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }

    static char slots[kMaxPatterns][kPatternSlot];
    const int count = LoadPatternList(path.c_str(), slots);
    FUZZ_CHECK(count >= 0 && count <= kMaxPatterns);
    for (int i = 0; i < count; ++i) {
        const std::size_t n = ::strnlen(slots[i], kPatternSlot);
        FUZZ_CHECK(n >= 1 && n <= kPatternLongest);
    }
    std::vector<std::string> asBytes(slots, slots + count);
    // The input's lines as allow-list entries, and the input as the address.
    const std::string address(reinterpret_cast<const char*>(data), size);
    std::string withoutCr = address;  // as text mode reads it
    withoutCr.erase(std::remove(withoutCr.begin(), withoutCr.end(), '\r'), withoutCr.end());
    for (const bool fold : {false, true}) {
        AllowList allow;
        allow.Assign(slots, count, fold);
        const int kept = allow.Match(address);
        FUZZ_CHECK(kept >= -1 && kept < count);
        // Only an entry shaped like an address or "@domain" keeps anything,
        // and it keeps the address that entry names (letter case aside).
        if (kept >= 0) {
            FUZZ_CHECK(allow.CanMatch(kept));
            const std::string entry = allow.Entry(kept);
            if (!fold && entry[0] != '@')
                FUZZ_CHECK(entry.size() == std::min(address.size(), kWorkingCopy));
        }
        AllowListWarnings(kAllowListFile, allow, {});
    }

    for (const ListEncodingChoice encoding : {ListEncodingChoice(), ListEncodingChoice(ListEncoding::Auto),
                                              ListEncodingChoice(ListEncoding::Utf8),
                                              ListEncodingChoice(ListEncoding::ShiftJis)}) {
        const PatternListRead read = ReadPatternList(path.c_str(), slots, encoding);
        FUZZ_CHECK(read.count >= 0 && read.count <= kMaxPatterns);
        FUZZ_CHECK(read.patterns.size() == static_cast<std::size_t>(read.count));
        FUZZ_CHECK(PatternWarnings(kSubjectListFile, slots, read, true).size() <= read.patterns.size());
        // 20 skipped lines, the number of the rest, one on the encoding.
        FUZZ_CHECK(read.lines.size() <= 22);
        if (!encoding || *encoding == ListEncoding::ShiftJis) {
            // The bytes as they always were.
            FUZZ_CHECK(std::vector<std::string>(slots, slots + read.count) == asBytes);
            FUZZ_CHECK(read.skipped == 0 && read.lines.size() <= (encoding ? 0u : 1u));
        }
        for (int i = 0; i < read.count; ++i) {
            const std::size_t n = ::strnlen(slots[i], kPatternSlot);
            FUZZ_CHECK(n >= 1 && n <= kPatternLongest);
            // What came from UTF-8 is whole Shift_JIS: never half a character.
            if (encoding == ListEncoding::Utf8)
                FUZZ_CHECK(SjisToUtf8(slots[i]).find("\xEF\xBF\xBD") == std::string::npos);
        }

        // Trimmed allow-list lines: never empty, never a blank at an end.
        const PatternListRead trimmed = ReadPatternList(path.c_str(), slots, encoding, true);
        for (std::size_t i = 0; i < trimmed.patterns.size(); ++i) {
            FUZZ_CHECK(slots[i][0] != '\0');
            FUZZ_CHECK(!trimmed.patterns[i].blankAtEnd || ::strnlen(slots[i], kPatternSlot) + 1 >= kPatternLongest);
        }

        AccountCount = 0;
        const AccountListLoad load = LoadAccountList(path.c_str(), encoding);
        FUZZ_CHECK(load.opened);
        FUZZ_CHECK(AccountCount >= 0 && static_cast<std::size_t>(AccountCount) + load.lines.size() <= kMaxAccounts + 1u);
        for (int i = 0; i < AccountCount; ++i) {
            const AccountRecord& a = AccountTable[i];
            FUZZ_CHECK(a.Host[0] != '\0' && a.UserId[0] != '\0');
            FUZZ_CHECK(ReadDecimal(a.Port) >= 1 && ReadDecimal(a.Port) <= 65535);
            // Only the label is converted; the rest goes to the server as written.
            if (encoding == ListEncoding::Utf8)
                FUZZ_CHECK(SjisToUtf8(a.Label).find("\xEF\xBF\xBD") == std::string::npos);
            for (const char* field : {a.Host, a.Port, a.UserId, a.Passwd})
                FUZZ_CHECK(withoutCr.find(field) != std::string::npos);
            FUZZ_CHECK(::strnlen(a.Label, sizeof a.Label) < sizeof a.Label);
            FUZZ_CHECK(::strnlen(a.Host, sizeof a.Host) < sizeof a.Host);
            FUZZ_CHECK(::strnlen(a.Port, sizeof a.Port) < sizeof a.Port);
            FUZZ_CHECK(::strnlen(a.UserId, sizeof a.UserId) < sizeof a.UserId);
            FUZZ_CHECK(::strnlen(a.Passwd, sizeof a.Passwd) < sizeof a.Passwd);
        }
    }
    return 0;
}
