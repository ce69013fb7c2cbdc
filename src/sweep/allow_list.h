#pragma once
// allow_list.txt: senders whose mail is never chosen, whichever rule matched.
// Same limits and encoding as from_list.txt; optional. Each line is an
// address or "@domain", trimmed of blanks, and meets the sender's address
// alone: a display name is whatever the sender wrote.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sweep/list_files.h"

extern const char kAllowListFile[];  // "allow_list.txt"

// allow_list.txt as loaded for a run. A missing file is an empty list; one
// that exists but cannot be read whole, holds more than 1000 strings, or a
// line the encoding cannot take, would leave senders unprotected: stopLine
// then holds the Memo1 line (Shift_JIS) that stops the run, and count is 0.
// lines: the Memo1 lines on skipped lines and the file's encoding, shown
// before it, as for from_list.txt. patterns: the line of each entry.
struct AllowListLoad {
    int count = 0;
    std::string stopLine;
    std::vector<std::string> lines;
    std::vector<PatternListRead::Pattern> patterns;
};
AllowListLoad LoadAllowList(char (*slots)[kPatternSlot], ListEncodingChoice encoding = std::nullopt,
                            const char* name = kAllowListFile);

// The loaded entries, looked up by the sender's address: "user@domain" keeps
// that address, "@domain" every address of that domain (not its
// subdomains). Letter case is ignored in the whole address: domains have
// none, and a local part that differs only in case is the same mailbox at
// every provider a user meets, so the stricter reading would only let a
// friend's mail go.
class AllowList {
public:
    // fold: [screening] normalize; entries and addresses are then folded
    // (FoldForMatching) instead of only lower-cased.
    void Assign(const char (*slots)[kPatternSlot], int count, bool fold = false);
    void Assign(std::vector<std::string> entries, bool fold = false);
    // The index of the first entry that keeps address, or -1. Never reads
    // more than the first 2000 bytes of address.
    int Match(std::string_view address) const;
    // Whether entry i, as compared, is shaped like an address or "@domain":
    // a domain after its last "@", no blank, control or <>(),; byte. Only
    // an entry shaped so is ever found by Match.
    bool CanMatch(int i) const;
    const std::string& Entry(int i) const { return entries_[static_cast<std::size_t>(i)]; }
    int Count() const { return static_cast<int>(entries_.size()); }

private:
    std::string Key(std::string_view text) const;

    std::vector<std::string> entries_;  // as written, trimmed
    std::vector<std::string> keys_;     // as compared
    std::unordered_map<std::string, int> first_;  // key -> lowest index
    bool fold_ = false;
};

// One Memo1 line (Shift_JIS) for each entry of allow that can never keep
// any mail, naming the file and the line.
std::vector<std::string> AllowListWarnings(const char* name, const AllowList& allow,
                                           const std::vector<PatternListRead::Pattern>& patterns);

// The Memo1 line for message n kept by pattern (Shift_JIS).
std::string AllowKeptLine(int n, const std::string& pattern);
