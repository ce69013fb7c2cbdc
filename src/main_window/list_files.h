#pragma once
// The three list files of the working directory, read again at every run.
#include <cstddef>
#include <string>
#include <vector>

struct AccountRecord {
    char Label[64];
    char Host[256];
    char Port[8];
    char UserId[256];
    char Passwd[256];
};

constexpr int kMaxAccounts = 100;
constexpr int kMaxPatterns = 1000;
constexpr std::size_t kPatternSlot = 256;
constexpr std::size_t kPatternLongest = 250;

// Emptied by every load that opens the file: an empty line gives an empty
// field, never what an earlier load left.
extern AccountRecord AccountTable[kMaxAccounts];
extern int AccountCount;

extern const char kAccountListFile[];   // "pop3_list.txt"
extern const char kSubjectListFile[];   // "subject_list.txt"
extern const char kFromListFile[];      // "from_list.txt"

// Reads pop3_list.txt into AccountTable and AccountCount. A record with an
// empty host or user id is not loaded; its number (from 1) is returned. At
// most 100 records are read, loaded or not. A file that cannot be opened
// leaves the table and the count as they are (an editor that saves by
// renaming leaves it missing for a moment).
std::vector<int> LoadAccountList(const char* name = kAccountListFile);

// The Memo1 line for a record LoadAccountList skipped (Shift_JIS).
std::string SkippedAccountLine(int record);

// A pattern file as read: lines are cut at 2039 bytes with the rest of the
// line dropped, empty lines skipped, each pattern cut to 250 bytes.
struct PatternListRead {
    int count = -1;             // patterns stored; -1 when the file could not be opened
    int error = 0;              // errno of the failed open or read
    bool moreThanMax = false;   // a pattern stood past the 1000th
    bool capped = false;        // the file went on past the bytes read
};
PatternListRead ReadPatternList(const char* name, char (*slots)[kPatternSlot]);

// Reads one pattern per non-empty line into slots (1000 of 256 bytes).
// Returns the number of patterns, or -1 when the file cannot be opened.
int LoadPatternList(const char* name, char (*slots)[kPatternSlot]);
