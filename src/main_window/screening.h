#pragma once
// The four screening rules that choose a message for deletion, and the
// report line that a choice writes.
#include <optional>
#include <string>
#include <string_view>

#include "main_window/list_files.h"

// Byte-wise, case-sensitive substring test on NUL-terminated texts: false when
// either is empty; a match may start on the second byte of a double-byte character.
bool ContainsText(std::string_view text, std::string_view pattern);

// One loaded pattern table. FirstMatch gives the lowest slot index whose
// pattern occurs in text (as ContainsText sees it), or -1.
class PatternSet {
public:
    void Assign(const char (*slots)[kPatternSlot], int count);
    int FirstMatch(std::string_view text) const;
    const char* Pattern(int i) const { return slots_[i]; }
    int Count() const { return count_; }

private:
    const char (*slots_)[kPatternSlot] = nullptr;
    int count_ = 0;
};

// English-subject rule options, one bit per check box.
enum EnglishRuleBits { kEnglishDelete = 1, kEnglishOutsideJp = 2, kEnglishMultipart = 4 };

// One message as the sweep hands it over; every text is NUL-free.
struct MessageTexts {
    int number = 0;
    std::string_view subject;      // decoded, empty when there is no Subject line
    std::string_view rawSubject;   // first 2000 bytes of the raw first Subject value
    std::string_view sender;
    std::string_view contentType;
};

struct ScreenSettings {
    const PatternSet* subjects = nullptr;
    const PatternSet* senders = nullptr;
    int englishRuleFlags = 0;
    bool deleteWithoutSubject = false;
    std::string_view serverText;
};

// Applies the rules in order; the report line of the first rule that chooses
// the message, or nothing. Lines are cut at 2047 bytes.
std::optional<std::string> ScreenRules(const MessageTexts& m, const ScreenSettings& s);

// "No.%3d": the number right-aligned in at least three places.
std::string MessageNumberText(int n);

// Report lines never grow past the sweep's 2048-byte line buffer.
constexpr std::size_t kLineLimit = 2047;
// Texts are tested on copies of at most this many bytes.
constexpr std::size_t kWorkingCopy = 2000;
