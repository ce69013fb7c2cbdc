// The automaton of PatternSet must pick the same entry as the plain loop of
// ContainsText calls, and so the same report line, on any table and text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sweep/screening.h"
#include "platform/sjis.h"

namespace {

// A full-size pattern table of the form's shape.
struct Slots {
    char rows[kMaxPatterns][kPatternSlot] = {};
    int count = 0;
    void Set(const std::vector<std::string>& patterns)
    {
        std::memset(rows, 0, sizeof rows);
        count = static_cast<int>(patterns.size());
        for (int i = 0; i < count; ++i)
            std::strncpy(rows[i], patterns[static_cast<std::size_t>(i)].c_str(), kPatternLongest);
    }
};

// Texts and patterns over a few bytes, so that patterns overlap, nest and
// share prefixes and suffixes everywhere: ASCII, Shift_JIS pairs whose trail
// byte is itself ASCII ("\x83\x5C"), and a NUL inside texts.
class Corpus {
public:
    explicit Corpus(unsigned seed) : rng_(seed) {}
    std::string Text(std::size_t maxLength)
    {
        static const std::vector<std::string> pieces = {"a", "b", "ab", "\\", "\x83\x5C", "\x82\xA0", "\x82",
                                                        "\xA0", ".jp", " ", std::string(1, '\0')};
        std::string s;
        const std::size_t length = Below(maxLength + 1);
        while (s.size() < length)
            s += pieces[Below(pieces.size())];
        return s;
    }
    std::string Pattern()
    {
        std::string p = Text(Below(4) == 0 ? 12 : 5);
        return p.substr(0, p.find('\0'));  // slots end at a NUL
    }
    std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_;
};

TEST(PatternSearch, AutomatonPicksTheSameEntryAsTheLoop)
{
    auto slots = std::make_unique<Slots>();
    Corpus corpus(2024);
    int matches = 0, misses = 0;
    for (int table = 0; table < 300; ++table) {
        // Small tables as well as full ones; empty entries and repeats included.
        const std::size_t count = table % 10 == 0 ? kMaxPatterns : corpus.Below(40);
        std::vector<std::string> patterns;
        for (std::size_t i = 0; i < count; ++i)
            patterns.push_back(corpus.Below(8) == 0 && i > 0 ? patterns[corpus.Below(i)] : corpus.Pattern());
        slots->Set(patterns);
        PatternSet set;
        set.Assign(slots->rows, slots->count);
        for (int t = 0; t < 40; ++t) {
            const std::string text = corpus.Text(t % 4 == 0 ? 300 : 30);
            const int expected = set.FirstMatchByLoop(text);
            ASSERT_EQ(set.FirstMatch(text), expected) << "table " << table << " text " << t;
            (expected >= 0 ? matches : misses)++;
        }
    }
    // Both outcomes occur often enough for the comparison to mean something.
    EXPECT_GT(matches, 1000);
    EXPECT_GT(misses, 1000);
}

TEST(PatternSearch, LongestPatternsAndWholeByteRange)
{
    auto slots = std::make_unique<Slots>();
    std::string longest(kPatternLongest, 'x');
    longest.back() = '\xFC';
    std::vector<std::string> patterns = {longest, std::string(kPatternLongest, 'x'), "\xFF\x01", "\x80"};
    slots->Set(patterns);
    PatternSet set;
    set.Assign(slots->rows, slots->count);
    const std::string cases[] = {std::string(300, 'x'), "y" + longest, std::string(249, 'x'), "\x01\xFF\x01",
                                 "\x7F\x80", ""};
    for (const std::string& text : cases)
        EXPECT_EQ(set.FirstMatch(text), set.FirstMatchByLoop(text)) << text.size();
    EXPECT_EQ(set.FirstMatch("y" + longest), 0);
    EXPECT_EQ(set.FirstMatch(std::string(249, 'x')), -1);
}

// A set keeps its own copy of the patterns: the table it was made from may be
// reloaded or freed, and a copy of the set searches alike.
TEST(PatternSearch, SetStandsApartFromItsTable)
{
    auto slots = std::make_unique<Slots>();
    slots->Set({"virus", "spam"});
    PatternSet set;
    set.Assign(slots->rows, slots->count);
    slots->Set({"x", "y"});
    slots.reset();
    const PatternSet copy = set;
    const PatternSet* sets[] = {&set, &copy};
    for (const PatternSet* s : sets) {
        EXPECT_EQ(s->FirstMatch("no spam, no virus"), 0);
        EXPECT_EQ(s->FirstMatch("more spam"), 1);
        EXPECT_EQ(s->FirstMatchByLoop("more spam"), 1);
        EXPECT_EQ(s->FirstMatch("x y"), -1);
        EXPECT_EQ(s->Pattern(1), "spam");
    }
}

// Whole rule runs: the same report line, or none, whichever search the
// tables use.
TEST(PatternSearch, ScreenRulesWriteTheSameLine)
{
    auto subjectSlots = std::make_unique<Slots>(), senderSlots = std::make_unique<Slots>();
    Corpus corpus(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> subjects, senders;
        for (std::size_t i = corpus.Below(30); i > 0; --i)
            subjects.push_back(corpus.Pattern());
        for (std::size_t i = corpus.Below(30); i > 0; --i)
            senders.push_back(corpus.Pattern());
        subjectSlots->Set(subjects);
        senderSlots->Set(senders);
        PatternSet fastSubjects, fastSenders, loopSubjects, loopSenders;
        fastSubjects.Assign(subjectSlots->rows, subjectSlots->count);
        fastSenders.Assign(senderSlots->rows, senderSlots->count);
        loopSubjects.Assign(subjectSlots->rows, subjectSlots->count, PatternSet::Search::Loop);
        loopSenders.Assign(senderSlots->rows, senderSlots->count, PatternSet::Search::Loop);
        for (int t = 0; t < 20; ++t) {
            const std::string subject = corpus.Text(40), sender = corpus.Text(40);
            MessageTexts m;
            m.number = t + 1;
            m.subject = subject;
            m.rawSubject = subject;
            m.sender = sender;
            ScreenSettings fast{&fastSubjects, &fastSenders, 7, t % 2 == 0, "Server:A", false};
            ScreenSettings loop{&loopSubjects, &loopSenders, 7, t % 2 == 0, "Server:A", false};
            ASSERT_EQ(ScreenRules(m, fast), ScreenRules(m, loop)) << "round " << round << " message " << t;
        }
    }
}

}  // namespace
