#include "sweep/allow_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "sweep/text_folding.h"
#include "platform/regular_file.h"
#include "platform/sjis.h"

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

}  // namespace

AllowListLoad LoadAllowList(char (*slots)[kPatternSlot], ListEncodingChoice encoding, const char* name)
{
    static const std::string kStop = Sjis("allow_list.txt を使えないため、チェックしませんでした: ");
    PatternListRead read = ReadPatternList(name, slots, encoding);
    struct stat st;
    // A link whose target is gone still stands for a list the user meant to have.
    if (read.count < 0 && read.error == ENOENT && ::lstat(name, &st) != 0)
        return {};
    if (const std::string problem = ReadProblem(read); !problem.empty())
        return {0, kStop + problem, std::move(read.lines)};
    return {read.count, {}, std::move(read.lines)};
}

int AllowListMatch(const PatternSet& allow, std::string_view sender, bool fold)
{
    if (allow.Count() == 0)
        return -1;
    const std::string_view w = sender.substr(0, kWorkingCopy);
    return fold ? allow.FirstMatch(FoldForMatching(w)) : allow.FirstMatch(w);
}

std::string AllowKeptLine(int n, const std::string& pattern)
{
    static const std::string kKept = Sjis(" 許可リストにより残します [allow string='");
    return MessageNumberText(n) + kKept + pattern + "']";
}
