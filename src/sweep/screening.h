#pragma once
// Module sweep: the check run with no window. Start at check_run.h (the run
// over every account, what it reports), then mailbox_sweep.h (the sweep of
// one mailbox) and mailbox.h (the mailbox seam, POP3 in pop3_mailbox.h). A new
// screening rule goes here (ScreenChoice, the rule order and its report
// line); the list files are list_files.h and allow_list.h, kept copies
// kept_copies.h, the log deletion_log.h, failure lines failure_line.h, the
// stages of a run stage.h. Header decoding, the subject and sender texts
// screened here included, lives in src/header_text (a new charset goes
// there, in header_text.h); a new POP3 command goes into src/mail/pop3.h.
// Uses header_text, mail, header_cache, jconvert, settings and platform,
// never Qt; the window (main_window) and `sarakiyo --check` use it.
//
// The four screening rules that choose a message for deletion, and the
// report line that a choice writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sweep/list_files.h"

namespace brands {
class BrandRule;
}

// Byte-wise, case-sensitive substring test on NUL-terminated texts: false when
// either is empty; a match may start on the second byte of a double-byte character.
bool ContainsText(std::string_view text, std::string_view pattern);

// One loaded pattern table. FirstMatch gives the lowest index whose pattern
// occurs in text (as ContainsText sees it), or -1.
//
// Assign copies the patterns, so a set stands on its own: it may outlive or
// be copied apart from the table it was made from. It builds a byte-wise
// Aho-Corasick automaton over them, so that FirstMatch reads the text once
// whatever the number of patterns; every state knows the lowest index among
// the patterns that end there. FirstMatchByLoop is the plain loop of
// ContainsText calls in table order; it is the reference the automaton is
// held against.
class PatternSet {
public:
    enum class Search { Automaton, Loop };
    // Fold::ForMatching searches for FoldForMatching of each pattern, so the
    // texts must be folded too; Pattern still gives each as written.
    enum class Fold { AsWritten, ForMatching };

    // A loaded table: each slot's text up to its NUL. Search::Loop skips the
    // automaton: FirstMatch then runs the plain loop.
    void Assign(const char (*slots)[kPatternSlot], int count, Search search = Search::Automaton,
                Fold fold = Fold::AsWritten);
    // The patterns as given; an empty one (also once folded) never matches.
    void Assign(std::vector<std::string> patterns, Search search = Search::Automaton, Fold fold = Fold::AsWritten);
    int FirstMatch(std::string_view text) const;
    int FirstMatchByLoop(std::string_view text) const;
    const std::string& Pattern(int i) const
    {
        return (written_.empty() ? patterns_ : written_)[static_cast<std::size_t>(i)];
    }
    int Count() const { return static_cast<int>(patterns_.size()); }

private:
    struct Node {
        std::int32_t fail = 0;       // longest proper suffix that is a trie state
        std::int32_t lowest = kNone; // lowest pattern index ending here or at a suffix state
        std::uint32_t firstEdge = 0; // edges_ of this state, sorted by byte
        std::uint32_t edgeCount = 0;
    };
    struct Edge {
        unsigned char byte;
        std::int32_t target;
    };
    static constexpr std::int32_t kNone = INT32_MAX;

    std::int32_t Child(std::int32_t state, unsigned char c) const;
    void Build();

    std::vector<std::string> patterns_;  // as searched for
    std::vector<std::string> written_;   // as written, when patterns_ are folded
    Search search_ = Search::Loop;
    std::int32_t rootNext_[256] = {};  // transitions of the root for every byte (0: stay)
    std::vector<Node> nodes_;          // state 0 is the root
    std::vector<Edge> edges_;
};

// English-subject rule options, one bit per check box.
enum EnglishRuleBits { kEnglishDelete = 1, kEnglishOutsideJp = 2, kEnglishMultipart = 4 };

// One message as the sweep hands it over; every text is NUL-free.
struct MessageTexts {
    int number = 0;
    std::string_view subject;      // decoded, empty when there is no Subject line
    std::string_view rawSubject;   // first 2000 bytes of the raw first Subject value
    std::string_view sender;
    std::string_view address;      // the sender's bare address alone, for the allow list
    std::string_view contentType;
    // For the brand rule: the From display name (Shift_JIS, decoded as the
    // sender) and the Authentication-Results values at the top of the header
    // (TopAuthenticationResults); it reads the bare address above too.
    std::string_view displayName;
    const std::vector<std::string>* authResults = nullptr;
};

struct ScreenSettings {
    const PatternSet* subjects = nullptr;
    const PatternSet* senders = nullptr;
    int englishRuleFlags = 0;
    bool deleteWithoutSubject = false;
    std::string_view serverText;
    // subjects and senders were assigned with Fold::ForMatching: subject and
    // sender are folded once before they are searched.
    bool normalize = false;
    // The subject is English when it holds no Japanese script character,
    // instead of when decoding left it as it came. Either way a subject with
    // an encoded word left undecoded, or raw bytes no decoder took, is never
    // English: what it says cannot be told.
    bool englishByScript = false;
    // [screening] brands: the rule after the others; null when off.
    const brands::BrandRule* brands = nullptr;
    // Authentication-Results ids the account trusts (lower case).
    const std::vector<std::string>* trustedIds = nullptr;
    // "Multipart" for the English rule is a top-level multipart/mixed, the
    // type that carries attachments, instead of any "multipart".
    bool attachmentMeansMixed = false;
};

// The rule that chose a message.
enum class ScreenRule { Subject, NoSubject, Sender, English, Brand };

// What chose a message: its report line, the rule, and the list entry that
// matched as written (empty for the rules without one).
struct ScreenVerdict {
    std::string line;
    ScreenRule rule = ScreenRule::Subject;
    std::string match;
};

// What the brand rule saw: the brand claimed (UTF-8, as brands.toml names
// it; empty for none), why it chose the message ("domain", "lookalike",
// "dmarc"; empty when it did not), and the authserv-id whose dmarc=fail
// would choose it once the sweep has learned that id as the provider's.
struct BrandNote {
    std::string brand;
    std::string reason;
    std::string pendingId;
};

// Applies the rules in order; the first rule that chooses the message, or
// nothing. Lines are cut at 2047 bytes.
std::optional<ScreenVerdict> ScreenChoice(const MessageTexts& m, const ScreenSettings& s, BrandNote* note = nullptr);
// The brand rule's report line for brand and reason.
ScreenVerdict BrandVerdict(const MessageTexts& m, const ScreenSettings& s, const std::string& brand,
                           const char* reason);
// The Authentication-Results values the brand rule reads: from the first one
// down, up to the first Received after it, at most 8 of at most 8192 bytes.
// lines: raw header lines (a line starting with a blank continues the last).
std::vector<std::string> TopAuthenticationResults(const std::vector<std::string>& lines);
// The report line of ScreenChoice alone.
std::optional<std::string> ScreenRules(const MessageTexts& m, const ScreenSettings& s);

// "No.%3d": the number right-aligned in at least three places.
std::string MessageNumberText(int n);

// Report lines never grow past the sweep's 2048-byte line buffer.
constexpr std::size_t kLineLimit = 2047;
// Texts are tested on copies of at most this many bytes.
constexpr std::size_t kWorkingCopy = 2000;
