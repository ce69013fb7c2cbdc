#pragma once
// The three list files of the working directory, read again at every run.
#include <cstddef>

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

// Never cleared: a load overwrites only the fields it reads a non-empty line for.
extern AccountRecord AccountTable[kMaxAccounts];
extern int AccountCount;

extern const char kAccountListFile[];   // "pop3_list.txt"
extern const char kSubjectListFile[];   // "subject_list.txt"
extern const char kFromListFile[];      // "from_list.txt"

// Reads pop3_list.txt into AccountTable and AccountCount; a file that cannot
// be opened leaves both as they are.
void LoadAccountList(const char* name = kAccountListFile);

// Reads one pattern per non-empty line into slots (1000 of 256 bytes).
// Returns the number of patterns, or -1 when the file cannot be opened.
int LoadPatternList(const char* name, char (*slots)[kPatternSlot]);
