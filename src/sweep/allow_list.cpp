#include "sweep/allow_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ascii.h"
#include "platform/regular_file.h"
#include "platform/sjis.h"
#include "platform/text.h"
#include "sweep/screening.h"
#include "sweep/text_folding.h"

const char kAllowListFile[] = "allow_list.txt";

namespace {

std::string ReadProblem(const PatternListRead& read)
{
    static const std::string kTooMany = Sjis("1000 個を超えています");
    static const std::string kTooLarge = Sjis("16 MiB を超えています");
    static const std::string kSkipped = Sjis("飛ばした行があります");
    if (read.error != 0)
        return RegularFileProblem(read.error);
    if (read.moreThanMax)
        return kTooMany;
    if (read.capped)
        return kTooLarge;
    // A string the user wrote and the run cannot hold would protect nothing.
    if (read.skipped > 0)
        return kSkipped;
    return {};
}

// No address holds these outside quotes, and a pasted display name does.
// Bytes beyond ASCII may stand in a raw header's address as well.
bool NeverInAddress(unsigned char c)
{
    return c <= 0x20 || c == 0x7F || (c < 0x80 && std::strchr("<>(),;", c) != nullptr);
}

}  // namespace

AllowListLoad LoadAllowList(char (*slots)[kPatternSlot], ListEncodingChoice encoding, const char* name)
{
    static const std::string kStop = Sjis("allow_list.txt を使えないため、チェックしませんでした: ");
    // Pasted from a mail program, an address often brings a blank along.
    PatternListRead read = ReadPatternList(name, slots, encoding, true);
    struct stat st;
    // A link whose target is gone still stands for a list the user meant to have.
    if (read.count < 0 && read.error == ENOENT && ::lstat(name, &st) != 0)
        return {};
    if (const std::string problem = ReadProblem(read); !problem.empty())
        return {0, kStop + problem, std::move(read.lines), {}};
    return {read.count, {}, std::move(read.lines), std::move(read.patterns)};
}

void AllowList::Assign(const char (*slots)[kPatternSlot], int count, bool fold)
{
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i)
        entries.emplace_back(slots[i], strnlen(slots[i], kPatternSlot));
    Assign(std::move(entries), fold);
}

void AllowList::Assign(std::vector<std::string> entries, bool fold)
{
    fold_ = fold;
    entries_ = std::move(entries);
    keys_.clear();
    first_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        keys_.push_back(Key(entries_[i]));
        // A line told to keep nothing keeps nothing, whatever a sender writes.
        if (CanMatch(static_cast<int>(i)))
            first_.emplace(keys_.back(), static_cast<int>(i));  // an earlier equal key stays
    }
}

std::string AllowList::Key(std::string_view text) const
{
    return fold_ ? FoldForMatching(text) : ascii::LowerCase(text);
}

int AllowList::Match(std::string_view address) const
{
    if (entries_.empty())
        return -1;
    const std::string key = Key(address.substr(0, kWorkingCopy));
    const std::size_t at = key.rfind('@');
    if (key.empty() || at == std::string::npos || at + 1 == key.size())
        return -1;
    int best = -1;
    for (const std::string_view k : {std::string_view(key), std::string_view(key).substr(at)}) {
        if (const auto it = first_.find(std::string(k)); it != first_.end() && (best < 0 || it->second < best))
            best = it->second;
    }
    return best;
}

bool AllowList::CanMatch(int i) const
{
    const std::string& key = keys_[static_cast<std::size_t>(i)];
    const std::size_t at = key.rfind('@');
    if (at == std::string::npos || at + 1 == key.size())
        return false;
    if (key[0] == '@' && at != 0)
        return false;  // "@a@b": no address has that domain
    return std::none_of(key.begin(), key.end(), [](char c) { return NeverInAddress(static_cast<unsigned char>(c)); });
}

std::vector<std::string> AllowListWarnings(const char* name, const AllowList& allow,
                                           const std::vector<PatternListRead::Pattern>& patterns)
{
    static const std::string kOf = Sjis(" の ");
    static const std::string kLine = Sjis(" 行目「");
    static const std::string kNever = Sjis(
        "」はアドレスの形でないため、どのメールも残しません (アドレスか @ドメイン を空白なしで書いてください)");
    std::vector<std::string> out;
    for (int i = 0; i < allow.Count(); ++i) {
        if (allow.CanMatch(i))
            continue;
        const int line = static_cast<std::size_t>(i) < patterns.size() ? patterns[static_cast<std::size_t>(i)].line : 0;
        out.push_back(name + kOf + std::to_string(line) + kLine + BlankControls(allow.Entry(i)) + kNever);
    }
    return out;
}

std::string AllowKeptLine(int n, const std::string& pattern)
{
    static const std::string kKept = Sjis(" 許可リストにより残します [allow string='");
    return MessageNumberText(n) + kKept + pattern + "']";
}
