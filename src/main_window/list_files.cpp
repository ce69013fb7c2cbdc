#include "main_window/list_files.h"

#include <cstring>
#include <string>

#include "platform/sjis.h"
#include "platform/textfile.h"

AccountRecord AccountTable[kMaxAccounts];
int AccountCount = 0;

const char kAccountListFile[] = "pop3_list.txt";
const char kSubjectListFile[] = "subject_list.txt";
const char kFromListFile[] = "from_list.txt";

namespace {

// A line is read into a 2040-byte buffer, 2039 bytes of it kept.
constexpr std::size_t kLineBuffer = 2040;

// Turns a line as read into the text to store. False for an empty line:
// below two bytes, line end included.
bool LineText(std::string& line)
{
    // The line lives as a NUL-terminated buffer: a NUL byte ends it early.
    line.resize(std::strlen(line.c_str()));
    if (line.size() < 2)
        return false;
    char last = line.back();
    if (last == '\n' || last == '\r' || last == '\x1A')
        line.pop_back();
    return true;
}

void Store(char* slot, std::size_t longest, const std::string& text)
{
    std::size_t n = text.size() < longest ? text.size() : longest;
    std::memcpy(slot, text.data(), n);
    slot[n] = '\0';
}

}  // namespace

std::vector<int> LoadAccountList(const char* name)
{
    TextFileReader file;
    if (!file.Open(name))
        return {};
    std::memset(AccountTable, 0, sizeof AccountTable);
    AccountCount = 0;
    std::vector<int> skipped;
    int records = 0;
    std::string line;
    // Records are read into the next free slot, which is empty.
    for (int n = 0; records < kMaxAccounts && file.ReadLine(line, kLineBuffer); ++n) {
        AccountRecord& rec = AccountTable[AccountCount];
        if (LineText(line)) {
            switch (n % 5) {
            case 0: Store(rec.Label, sizeof rec.Label - 1, line); break;
            case 1: Store(rec.Host, 250, line); break;
            case 2: Store(rec.Port, sizeof rec.Port - 1, line); break;
            case 3: Store(rec.UserId, sizeof rec.UserId - 1, line); break;
            case 4: Store(rec.Passwd, sizeof rec.Passwd - 1, line); break;
            }
        }
        if (n % 5 != 4)
            continue;
        ++records;
        if (rec.Host[0] == '\0' || rec.UserId[0] == '\0') {
            std::memset(&rec, 0, sizeof rec);  // its password goes nowhere
            skipped.push_back(records);
        } else {
            ++AccountCount;
        }
    }
    return skipped;
}

std::string SkippedAccountLine(int record)
{
    static const std::string kHead = Sjis("pop3_list.txt の ");
    static const std::string kTail = Sjis(" 件目はサーバーかユーザー ID が空のため、飛ばしました");
    return kHead + std::to_string(record) + kTail;
}

PatternListRead ReadPatternList(const char* name, char (*slots)[kPatternSlot])
{
    PatternListRead result;
    TextFileReader file;
    if (!file.Open(name)) {
        result.error = file.Error();
        return result;
    }
    result.count = 0;
    std::string line;
    while (file.ReadLine(line, kLineBuffer)) {
        if (!LineText(line))
            continue;
        if (result.count == kMaxPatterns) {
            result.moreThanMax = true;
            break;
        }
        Store(slots[result.count++], kPatternLongest, line);
    }
    result.error = file.Error();
    result.capped = file.Capped();
    return result;
}

int LoadPatternList(const char* name, char (*slots)[kPatternSlot])
{
    return ReadPatternList(name, slots).count;
}
