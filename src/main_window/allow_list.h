#pragma once
// allow_list.txt: senders whose mail is never chosen, whichever rule matched.
// Same format and limits as from_list.txt; optional.
#include <string>
#include <string_view>

#include "main_window/screening.h"

extern const char kAllowListFile[];  // "allow_list.txt"

// The slot of the first allow-list string in the sender text (its first 2000
// bytes, as the sender rule tests it), or -1.
int AllowListMatch(const PatternSet& allow, std::string_view sender);

// The Memo1 line for message n kept by pattern (Shift_JIS).
std::string AllowKeptLine(int n, const std::string& pattern);
