#pragma once
// The three list files of the working directory, read again at every run.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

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

// How a run reads the list files: the [lists] encoding, or nullopt when
// nothing is configured (the bytes as they are, with a line for a file that
// looks like UTF-8). UTF-8 lines are stored as Shift_JIS, cut on whole
// characters; Shift_JIS lines byte for byte.
using ListEncodingChoice = std::optional<ListEncoding>;

// pop3_list.txt as loaded for a run.
struct AccountListLoad {
    bool opened = false;
    // Memo1 lines (Shift_JIS): one per skipped record, then one on the
    // file's encoding when there is something to say.
    std::vector<std::string> lines;
};

// Reads pop3_list.txt into AccountTable and AccountCount. A record is not
// loaded, and none of its fields kept, when its host or user id is empty, its
// port is not 1 to 65535 as the run reads it, or a line of it cannot be taken
// in the encoding. At most 100 records are read, loaded or not. A file that
// cannot be opened leaves the table and the count as they are (an editor that
// saves by renaming leaves it missing for a moment).
AccountListLoad LoadAccountList(const char* name = kAccountListFile, ListEncodingChoice encoding = std::nullopt);

// A pattern file as read: lines are cut at 2039 bytes with the rest of the
// line dropped, empty lines skipped, each pattern cut to 250 bytes.
struct PatternListRead {
    int count = -1;             // patterns stored; -1 when the file could not be opened
    int error = 0;              // errno of the failed open or read
    bool moreThanMax = false;   // a pattern stood past the 1000th
    bool capped = false;        // the file went on past the bytes read
    int skipped = 0;            // lines not taken in the encoding
    // Memo1 lines (Shift_JIS): skipped lines (the first 20, then their
    // number), then one on the file's encoding when there is something to say.
    std::vector<std::string> lines;
    // The line of each stored pattern, in slot order, and its blanks (ASCII
    // space, tab, full-width space) as stored.
    struct Pattern {
        int line = 0;  // from 1, as an editor counts
        bool blank = false;
        bool blankAtEnd = false;
    };
    std::vector<Pattern> patterns;
};
// trimBlanks: blanks at both ends of a line go, and a line of blanks alone
// is an empty line.
PatternListRead ReadPatternList(const char* name, char (*slots)[kPatternSlot], ListEncodingChoice encoding = std::nullopt,
                                bool trimBlanks = false);

// One Memo1 line (Shift_JIS) for each pattern of read (slots as it left them)
// that is a single character, once folded with fold, or has a blank at an
// end: both match far more than the line seems to say.
std::vector<std::string> PatternWarnings(const char* name, const char (*slots)[kPatternSlot],
                                         const PatternListRead& read, bool fold);

// Reads one pattern per non-empty line into slots (1000 of 256 bytes), as
// with nothing configured. Returns the number of patterns, or -1 when the
// file cannot be opened.
int LoadPatternList(const char* name, char (*slots)[kPatternSlot]);
