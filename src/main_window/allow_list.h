#pragma once
// allow_list.txt: senders whose mail is never chosen, whichever rule matched.
// Same format and limits as from_list.txt; optional.
#include <string>
#include <string_view>

#include "main_window/list_files.h"
#include "main_window/screening.h"

extern const char kAllowListFile[];  // "allow_list.txt"

// allow_list.txt as loaded for a run. A missing file is an empty list; one
// that exists but cannot be read whole, or holds more than 1000 strings,
// would leave senders unprotected without a word: stopLine then holds the
// Memo1 line (Shift_JIS) that stops the run, and count is 0.
struct AllowListLoad {
    int count = 0;
    std::string stopLine;
};
AllowListLoad LoadAllowList(char (*slots)[kPatternSlot], const char* name = kAllowListFile);

// The slot of the first allow-list string in the sender text (its first 2000
// bytes, as the sender rule tests it), or -1. fold: allow was assigned with
// PatternSet::Fold::ForMatching, so the sender is folded as well.
int AllowListMatch(const PatternSet& allow, std::string_view sender, bool fold = false);

// The Memo1 line for message n kept by pattern (Shift_JIS).
std::string AllowKeptLine(int n, const std::string& pattern);
