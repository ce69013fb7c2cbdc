#pragma once
// allow_list.txt: senders whose mail is never chosen, whichever rule matched.
// Same format, limits and encoding as from_list.txt; optional.
#include <string>
#include <string_view>
#include <vector>

#include "sweep/list_files.h"
#include "sweep/screening.h"

extern const char kAllowListFile[];  // "allow_list.txt"

// allow_list.txt as loaded for a run. A missing file is an empty list; one
// that exists but cannot be read whole, holds more than 1000 strings, or a
// line the encoding cannot take, would leave senders unprotected: stopLine
// then holds the Memo1 line (Shift_JIS) that stops the run, and count is 0.
// lines: the Memo1 lines on skipped lines and the file's encoding, shown
// before it, as for from_list.txt.
struct AllowListLoad {
    int count = 0;
    std::string stopLine;
    std::vector<std::string> lines;
};
AllowListLoad LoadAllowList(char (*slots)[kPatternSlot], ListEncodingChoice encoding = std::nullopt,
                            const char* name = kAllowListFile);

// The slot of the first allow-list string in the sender text (its first 2000
// bytes, as the sender rule tests it), or -1. fold: allow was assigned with
// PatternSet::Fold::ForMatching, so the sender is folded as well.
int AllowListMatch(const PatternSet& allow, std::string_view sender, bool fold = false);

// The Memo1 line for message n kept by pattern (Shift_JIS).
std::string AllowKeptLine(int n, const std::string& pattern);
