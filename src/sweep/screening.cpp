/*
 * Decides whether one message is chosen for deletion and words the report line that says why.
 * ScreenChoice tries the subject list, the missing subject, the sender list, the English subject
 * and the brand claim in turn, and stops at the first that chooses. Both lists are PatternSet
 * objects: Assign prepares their tables, FirstMatch only reads them, and the index it returns
 * leads back to the entry shown in the report. Each verdict's line starts with Head and is
 * shortened by Cut. TopAuthenticationResults stands apart and picks out header values of the kind
 * the brand rule takes through MessageTexts.
 */
#include "sweep/screening.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "brands/auth_results.h"
#include "brands/brands.h"
#include "header_text/header_text.h"
#include "platform/ascii.h"
#include "sweep/text_folding.h"
#include "platform/sjis.h"
#include "platform/text.h"

bool ContainsText(std::string_view text, std::string_view pattern)
{
    // find reports an empty pattern at position 0, so without this test a blank list entry would
    // match every message.
    if (text.empty() || pattern.empty())
        return false;
    return text.find(pattern) != std::string_view::npos;
}

void PatternSet::Assign(const char (*slots)[kPatternSlot], int count, Search search, Fold fold)
{
    std::vector<std::string> patterns;
    // A negative count is raised to 0 first; cast directly it would become a huge size and reserve
    // would throw. The loop below then adds nothing.
    patterns.reserve(static_cast<std::size_t>(std::max(count, 0)));
    // strnlen stops at the slot's end, so a slot filled to its last byte without a NUL is not read
    // past.
    for (int i = 0; i < count; ++i)
        patterns.emplace_back(slots[i], strnlen(slots[i], kPatternSlot));
    Assign(std::move(patterns), search, fold);
}

void PatternSet::Assign(std::vector<std::string> patterns, Search search, Fold fold)
{
    // Pattern takes its text from written_ unless that is empty, so originals left from an earlier
    // folded Assign would be shown in place of the new patterns.
    written_.clear();
    if (fold == Fold::ForMatching) {
        // The originals move to written_ and the folded forms are pushed in the same order, so one
        // index serves both vectors.
        written_ = std::move(patterns);
        patterns.clear();
        patterns.reserve(written_.size());
        for (const std::string& p : written_)
            patterns.push_back(FoldForMatching(p));
    }
    patterns_ = std::move(patterns);
    search_ = search;
    // The old automaton goes even when the new search is the loop, as its states carry indexes
    // into the replaced patterns.
    nodes_.clear();
    edges_.clear();
    if (search_ == Search::Automaton)
        Build();
}

int PatternSet::FirstMatchByLoop(std::string_view text) const
{
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        if (ContainsText(text, patterns_[i]))
            return static_cast<int>(i);
    }
    return -1;
}

// Finds the state reached from a non-root state by byte c, or -1. The root has no entries in
// edges_; its transitions are in rootNext_, so FirstMatch handles state 0 before calling here.
std::int32_t PatternSet::Child(std::int32_t state, unsigned char c) const
{
    const Node& node = nodes_[static_cast<std::size_t>(state)];
    const Edge* e = edges_.data() + node.firstEdge;
    const Edge* end = e + node.edgeCount;
    // The binary search relies on Build having sorted each state's edges by byte; short ranges are
    // simply scanned.
    if (node.edgeCount > 8) {
        e = std::lower_bound(e, end, c, [](const Edge& edge, unsigned char b) { return edge.byte < b; });
        return e != end && e->byte == c ? e->target : -1;
    }
    for (; e != end; ++e) {
        if (e->byte == c)
            return e->target;
    }
    return -1;
}

// Reads the text once, keeping the state for the longest suffix read so far that begins some
// pattern. With "bc" at 0 and "abcd" at 1, the text "abcx" reaches state "abc" after three bytes;
// its failure state "bc" has already passed on lowest 0, so the result is 0 although "abcd" never
// completes.
int PatternSet::FirstMatch(std::string_view text) const
{
    if (search_ == Search::Loop)
        return FirstMatchByLoop(text);
    if (nodes_.empty())
        return -1;
    std::int32_t best = kNone;
    std::int32_t state = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        for (;;) {
            // The root takes any byte, staying at 0 when no pattern starts with it. As each
            // failure link leads to a shorter state, the inner loop must end here at the latest.
            if (state == 0) {
                state = rootNext_[c];
                break;
            }
            const std::int32_t next = Child(state, c);
            if (next >= 0) {
                state = next;
                break;
            }
            state = nodes_[static_cast<std::size_t>(state)].fail;
        }
        // A match does not end the search, because a pattern with a lower index may still end
        // further on.
        best = std::min(best, nodes_[static_cast<std::size_t>(state)].lowest);
        if (best == 0)
            break;  // nothing can come before the first entry
    }
    return best == kNone ? -1 : best;
}

// Trie of all patterns (children as sibling lists while building), failure
// links breadth first, then the children of every state copied into one
// sorted edge array.
void PatternSet::Build()
{
    // trie and nodes_ grow together, so one index names the same state in both; trie is needed
    // only until the edges are copied.
    struct Building {
        std::int32_t firstChild = -1, nextSibling = -1;
        unsigned char byte = 0;
    };
    std::vector<Building> trie(1);
    nodes_.assign(1, Node{});
    std::fill(std::begin(rootNext_), std::end(rootNext_), 0);
    // Looks up a child while building. A 0 in rootNext_ can mean "none" because no trie edge leads
    // back to the root.
    auto child = [&](std::int32_t s, unsigned char c) -> std::int32_t {
        if (s == 0)
            return rootNext_[c] ? rootNext_[c] : -1;
        for (std::int32_t k = trie[static_cast<std::size_t>(s)].firstChild; k >= 0;
             k = trie[static_cast<std::size_t>(k)].nextSibling) {
            if (trie[static_cast<std::size_t>(k)].byte == c)
                return k;
        }
        return -1;
    };

    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        const std::string& pattern = patterns_[i];
        if (pattern.empty())
            continue;  // an empty pattern never matches
        std::int32_t s = 0;
        for (const char ch : pattern) {
            const auto c = static_cast<unsigned char>(ch);
            std::int32_t next = child(s, c);
            if (next < 0) {
                next = static_cast<std::int32_t>(trie.size());
                trie.push_back(Building{-1, -1, c});
                nodes_.push_back(Node{});
                if (s == 0) {
                    rootNext_[c] = next;
                } else {
                    // The new state goes to the front of its parent's list, which leaves siblings
                    // in reverse order of arrival; the sort at the end of Build puts that right.
                    // The parent is reached by index because push_back may have moved the vector.
                    trie.back().nextSibling = trie[static_cast<std::size_t>(s)].firstChild;
                    trie[static_cast<std::size_t>(s)].firstChild = next;
                }
            }
            s = next;
        }
        Node& end = nodes_[static_cast<std::size_t>(s)];
        // Of two equal patterns both end in this state, and min keeps the earlier index, as the
        // plain loop would.
        end.lowest = std::min(end.lowest, static_cast<std::int32_t>(i));
    }

    // Breadth first, so that a state's failure target is complete before it.
    std::vector<std::int32_t> queue;
    queue.reserve(nodes_.size());
    for (int c = 0; c < 256; ++c) {
        if (rootNext_[c])
            queue.push_back(rootNext_[c]);  // their failure target is the root
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::int32_t s = queue[head];
        // Children are queued after their parent, so states leave the queue in order of depth.
        for (std::int32_t k = trie[static_cast<std::size_t>(s)].firstChild; k >= 0;
             k = trie[static_cast<std::size_t>(k)].nextSibling) {
            const unsigned char c = trie[static_cast<std::size_t>(k)].byte;
            std::int32_t f = nodes_[static_cast<std::size_t>(s)].fail;
            std::int32_t target;
            // Tries ever shorter suffixes of s until one can be extended by c. For "abc" beside
            // "bc", s is "ab" with failure state "b"; "b" has a child for c, so "abc" fails to
            // "bc". If even the root has none, target stays -1 and the link becomes the root.
            while ((target = child(f, c)) < 0 && f != 0)
                f = nodes_[static_cast<std::size_t>(f)].fail;
            Node& node = nodes_[static_cast<std::size_t>(k)];
            node.fail = target < 0 ? 0 : target;
            // The failure state is shallower, so its lowest already covers its own suffixes; this
            // one step therefore takes in the whole chain and FirstMatch need not follow it.
            node.lowest = std::min(node.lowest, nodes_[static_cast<std::size_t>(node.fail)].lowest);
            queue.push_back(k);
        }
    }

    // Every state but the root has one parent, so this reservation is enough for all edges.
    edges_.reserve(nodes_.size());
    for (std::size_t s = 1; s < nodes_.size(); ++s) {
        Node& node = nodes_[s];
        // The start is noted before the children are added and the count taken after, so each
        // state owns one unbroken range.
        node.firstEdge = static_cast<std::uint32_t>(edges_.size());
        for (std::int32_t k = trie[s].firstChild; k >= 0; k = trie[static_cast<std::size_t>(k)].nextSibling)
            edges_.push_back(Edge{trie[static_cast<std::size_t>(k)].byte, k});
        node.edgeCount = static_cast<std::uint32_t>(edges_.size()) - node.firstEdge;
        std::sort(edges_.begin() + node.firstEdge, edges_.end(),
                  [](const Edge& a, const Edge& b) { return a.byte < b.byte; });
    }
}

std::string MessageNumberText(int n)
{
    char buf[24];
    // 7 gives "No.  7" and 1234 gives "No.1234": the width is a minimum and longer numbers are not
    // cut.
    std::snprintf(buf, sizeof buf, "No.%3d", n);
    return buf;
}

namespace {

// These pieces are converted to Shift_JIS because Head joins them byte by byte with texts in that
// encoding.
const std::string kSubjectMatch = Sjis(" Subjectがマッチしました ");
const std::string kNoSubject = Sjis(" 無題のSubjectです ");
const std::string kFromMatch = Sjis(" Fromがマッチしました ");
const std::string kEnglishMatch = Sjis(" がマッチしました ");
const std::string kOpen = Sjis(" Subject:【");
const std::string kClose = Sjis("】");
const std::string kEnglishTag = Sjis("  [英文Subject]");
const std::string kBrandClaim = Sjis(" ブランドを騙るメールです ");

// Only ASCII letters are folded, whatever the locale; other bytes must be equal.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view Working(std::string_view text)
{
    return text.substr(0, kWorkingCopy);
}

std::string Cut(std::string line)
{
    // The limit counts bytes and the end is what goes, so in an overlong line the matched entry or
    // tag is lost before the number and sender.
    if (line.size() > kLineLimit)
        line.resize(kLineLimit);
    return line;
}

// "No.%3d<what>%s from:%s Subject:【%s】"
std::string Head(int n, const std::string& what, std::string_view server, std::string_view sender,
                 std::string_view subject)
{
    std::string line = MessageNumberText(n);
    line += what;
    line += server;
    line += " from:";
    line += BlankControls(sender);
    line += kOpen;
    line += BlankControls(subject);
    line += kClose;
    return line;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "=?charset?B|Q?text?=": an encoded word, whether a decoder knew it or not.
// A failed try goes on from the "=" before its charset's end, the first
// place another word can start; a text no "?" ends is then skipped by the
// search alone, so a hostile subject is read a bounded number of times.
bool HoldsEncodedWord(std::string_view s)
{
    // Gives the index of the first "?" or blank from i on, or the text's size, so callers check
    // the bound before reading there.
    const auto token = [&](std::size_t i) {
        while (i < s.size() && s[i] != '?' && !IsBlank(s[i]))
            ++i;
        return i;
    };
    for (std::size_t i = s.find("=?"); i != std::string_view::npos; i = s.find("=?", i)) {
        // In "=?utf-8?B?44GC?=" the charset ends at 7, "B" is at 8, "?" at 9, and the text ends at
        // 14, where "?=" completes the word.
        const std::size_t charsetEnd = token(i + 2);
        if (charsetEnd > i + 2 && charsetEnd + 2 < s.size() && s[charsetEnd] == '?' &&
            std::string_view("BbQq").find(s[charsetEnd + 1]) != std::string_view::npos && s[charsetEnd + 2] == '?') {
            const std::size_t textEnd = token(charsetEnd + 3);
            if (textEnd + 1 < s.size() && s[textEnd] == '?' && s[textEnd + 1] == '=')
                return true;
        }
        // For "=?a=?utf-8?Q?x?=" the first try stops at 4, so the search resumes at 3 and finds
        // the real word. charsetEnd is at least i + 2, so i always moves forward.
        i = std::max(i + 1, charsetEnd - 1);
    }
    return false;
}

// Tells an English subject in one of two ways: by script, from the characters it holds, or by
// comparison, from decoding having changed nothing. An encoded word still present rules out both.
bool IsEnglish(const MessageTexts& m, bool byScript)
{
    const std::string_view w = Working(m.subject);
    if (HoldsEncodedWord(w))
        return false;
    if (byScript) {
        // Raw bytes that are not UTF-8 stay as they came: any charset at all.
        // A copy cut at its limit may end inside a character.
        const std::string_view raw = m.rawSubject.size() < kWorkingCopy
                                         ? m.rawSubject
                                         : m.rawSubject.substr(0, Utf8UncutLength(m.rawSubject));
        // The blank that stands for an empty Subject value is no English.
        return w.find_first_not_of(' ') != std::string_view::npos && !header_text::HoldsJapaneseScript(w) &&
               (IsAscii(raw) || IsValidUtf8(raw));
    }
    // Only the working part is compared, but all of rawSubject must be ASCII, so unchanged 8-bit
    // text does not count as English.
    return !m.subject.empty() && m.rawSubject.size() >= w.size() && m.rawSubject.substr(0, w.size()) == w &&
           IsAscii(m.rawSubject);
}

// The media type of a Content-Type value is multipart/mixed (letter case aside).
bool IsMultipartMixed(std::string_view type)
{
    const std::size_t start = type.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return false;
    type.remove_prefix(start);
    constexpr std::string_view kMixed = "multipart/mixed";
    if (type.size() < kMixed.size() || !ascii::EqualsNoCase(type.substr(0, kMixed.size()), kMixed))
        return false;
    type.remove_prefix(kMixed.size());
    // The type must end here: "multipart/mixed; boundary=x" passes, "multipart/mixedx" does not.
    return type.empty() || type[0] == ';' || type[0] == '(' || IsBlank(type[0]);
}

bool EnglishChosen(const MessageTexts& m, const ScreenSettings& s)
{
    const int flags = s.englishRuleFlags;
    // kEnglishDelete switches the rule on and the other bits only narrow it: flags 3 spares ".jp"
    // senders, while flags 6 chooses nothing.
    if (!(flags & kEnglishDelete) || !IsEnglish(m, s.englishByScript))
        return false;
    // An empty sender cannot be shown to be outside .jp, so the message is kept. The test is
    // case-sensitive and looks anywhere in the working part.
    if ((flags & kEnglishOutsideJp) && (m.sender.empty() || ContainsText(Working(m.sender), ".jp")))
        return false;
    if (flags & kEnglishMultipart) {
        const std::string_view type = Working(m.contentType);
        if (s.attachmentMeansMixed ? !IsMultipartMixed(type) : !ContainsText(type, "multipart"))
            return false;
    }
    return true;
}

// Hands the message to the brand rule in UTF-8. The cut to the working size comes before the
// conversion, so it counts Shift_JIS bytes.
std::optional<ScreenVerdict> BrandChoice(const MessageTexts& m, const ScreenSettings& s, BrandNote* note)
{
    static const std::vector<std::string> kNone;
    const std::string name = SjisToUtf8(Working(m.displayName));
    const std::string subject = SjisToUtf8(Working(m.subject));
    brands::BrandMessage bm;
    bm.displayName = name;
    bm.subject = subject;
    bm.address = m.address;
    bm.authResults = m.authResults;
    const brands::Decision d = s.brands->Judge(bm, s.trustedIds ? *s.trustedIds : kNone);
    // A negative index means no brand was claimed and must not reach the table.
    const std::string brand = d.brand < 0 ? std::string() : s.brands->Data().brands[static_cast<std::size_t>(d.brand)].name;
    // Filled before the decision is tested, so the caller also learns the brand and pendingId of a
    // message that is not chosen.
    if (note) {
        note->brand = brand;
        note->reason = brands::ReasonName(d.reason);
        note->pendingId = d.pendingId;
    }
    if (d.chosen())
        return BrandVerdict(m, s, brand, brands::ReasonName(d.reason));
    return std::nullopt;
}

}  // namespace

// An earlier rule that chooses returns before the brand rule runs and leaves note untouched, so
// the caller must not take old contents for this message's.
std::optional<ScreenVerdict> ScreenChoice(const MessageTexts& m, const ScreenSettings& s, BrandNote* note)
{
    // Lines show the texts as decoded; only the search sees them folded.
    std::string folded;
    // The returned view may point into folded, which therefore lives outside the lambda; the next
    // call overwrites it. Each view is used up by its FirstMatch before that happens.
    auto searched = [&](std::string_view w) -> std::string_view {
        if (!s.normalize)
            return w;
        folded = FoldForMatching(w);
        return folded;
    };
    // An empty subject never reaches the subject list. With deleteWithoutSubject off, it goes on
    // to the sender rule.
    if (!m.subject.empty()) {
        std::string_view w = Working(m.subject);
        int i = s.subjects ? s.subjects->FirstMatch(searched(w)) : -1;
        if (i >= 0)
            return ScreenVerdict{Cut(Head(m.number, kSubjectMatch, s.serverText, m.sender, w) + "[match string='" +
                                     s.subjects->Pattern(i) + "']"),
                                 ScreenRule::Subject, s.subjects->Pattern(i)};
    } else if (s.deleteWithoutSubject) {
        return ScreenVerdict{Cut(Head(m.number, kNoSubject, s.serverText, m.sender, "")), ScreenRule::NoSubject, {}};
    }
    // An empty list is passed over before the sender is folded for nothing.
    if (s.senders && s.senders->Count() > 0) {
        std::string_view w = Working(m.sender);
        int i = s.senders->FirstMatch(searched(w));
        if (i >= 0)
            return ScreenVerdict{Cut(Head(m.number, kFromMatch, s.serverText, w, m.subject) + "  [match string='" +
                                     s.senders->Pattern(i) + "']"),
                                 ScreenRule::Sender, s.senders->Pattern(i)};
    }
    if (EnglishChosen(m, s))
        return ScreenVerdict{Cut(Head(m.number, kEnglishMatch, s.serverText, m.sender, m.subject) + kEnglishTag),
                             ScreenRule::English, {}};
    if (s.brands)
        return BrandChoice(m, s, note);
    return std::nullopt;
}

ScreenVerdict BrandVerdict(const MessageTexts& m, const ScreenSettings& s, const std::string& brand,
                           const char* reason)
{
    // brand arrives in UTF-8 and is converted because the rest of the line is Shift_JIS.
    return ScreenVerdict{Cut(Head(m.number, kBrandClaim, s.serverText, m.sender, m.subject) + "[brand='" +
                             Utf8ToSjis(brand) + "' reason='" + reason + "']"),
                         ScreenRule::Brand, {}};
}

std::vector<std::string> TopAuthenticationResults(const std::vector<std::string>& lines)
{
    constexpr std::size_t kMost = 8;
    std::vector<std::string> values;
    bool inField = false;  // the current field is an Authentication-Results
    for (const std::string& line : lines) {
        const bool continued = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (continued) {
            // A continuation belongs to the field above it, so those of other fields are dropped.
            // inField is set only after a push, which is why back() has a value to return.
            if (inField && values.back().size() < brands::kAuthValueLimit)
                values.back() += "\n" + line.substr(0, brands::kAuthValueLimit);
            continue;
        }
        inField = false;
        // Without a colon the whole line becomes the name; the size test below then refuses it,
        // which also keeps name.size() + 1 within the line.
        const std::string_view name = std::string_view(line).substr(0, line.find(':'));
        if (EqualsNoCase(name, "Authentication-Results") && name.size() < line.size()) {
            if (values.size() >= kMost)
                break;
            values.push_back(line.substr(name.size() + 1, brands::kAuthValueLimit));
            // A Received line above the first value does not stop the scan; only one after it
            // does.
            inField = true;
        } else if (EqualsNoCase(name, "Received") && !values.empty()) {
            break;  // below it, a header may come from anyone
        }
    }
    return values;
}

std::optional<std::string> ScreenRules(const MessageTexts& m, const ScreenSettings& s)
{
    // Passes no note, so what the brand rule saw without choosing is not reported here.
    if (auto verdict = ScreenChoice(m, s))
        return std::move(verdict->line);
    return std::nullopt;
}
