/*
 * Checks that folding turns Shift_JIS bytes into a UTF-8 form in which width, letter case, kana
 * form and blanks no longer matter. The first test pins the folded bytes themselves. The later
 * ones rely on that result through pattern sets, the screening rules and the allow list, where
 * patterns and text must both be folded to meet, while reports still show the original spelling.
 */
#include "sweep/text_folding.h"

#include <gtest/gtest.h>

#include "sweep/allow_list.h"
#include "sweep/screening.h"
#include "platform/sjis.h"

namespace {

// A byte that is not code page 932, as the fold writes it.
std::string Bad(unsigned char b)
{
    // Each bad byte becomes its own code point from U+DC00 to U+DCFF, spelled in three bytes. For
    // 0x80 that is U+DC80, written ED B2 80; being a lone surrogate, it cannot equal a decoded
    // character.
    const unsigned cp = 0xDC00u + b;
    return {'\xED', static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
}

TEST(TextFolding, FoldsWidthKanaCaseAndBlanks)
{
    struct Case {
        const char* what;
        // Code page 932 bytes go in and UTF-8 comes out. In the kana row, BF and DE together give
        // the single character ゾ.
        std::string in;
        std::string out;
    } cases[] = {
        {"full-width letters", Sjis("ＡＭＡＺＯＮ"), "amazon"},
        {"ASCII case", "AmAzOn.CO.JP", "amazon.co.jp"},
        {"full-width digits and sign", Sjis("１２３％ＯＦＦ"), "123%off"},
        {"half-width kana, voiced mark composed", "\xB1\xCF\xBF\xDE\xDD", "アマゾン"},
        {"ideographic space", Sjis("未承諾　広告"), "未承諾広告"},
        {"ASCII blanks and controls that are blanks", "\tA b\r\n\v\fc", "abc"},
        {"compatibility characters", Sjis("①㈱"), "1(株)"},
        {"full-width tilde", Sjis("～"), "~"},
        {"Japanese kept as it is", Sjis("未承諾広告"), "未承諾広告"},
        {"only blanks", Sjis("　 　"), ""},
        {"empty", "", ""},
        {"byte outside code page 932", "a\x80" "b", "a" + Bad(0x80) + "b"},
        {"bad bytes around valid ones", "\xFF" + Sjis("Ａ") + "\xA0", Bad(0xFF) + "a" + Bad(0xA0)},
        // The trail of an unassigned pair must not come out as '@'.
        {"unassigned pair", "x\x85\x40y", "x" + Bad(0x85) + Bad(0x40) + "y"},
        {"lead byte before a blank", "\x81 Z", Bad(0x81) + "z"},
        {"lead byte at the end", Sjis("Ａ") + "\x82", "a" + Bad(0x82)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FoldForMatching(c.in), c.out) << c.what;
}

TEST(TextFolding, FoldedPatternSetShowsPatternsAsWritten)
{
    const std::string amazon = Sjis("ＡＭＡＺＯＮ"), ad = Sjis("未承諾 広告");
    // Both search methods must report the same index, counted in the list as assigned, so the
    // blank entry still occupies 0.
    for (const auto search : {PatternSet::Search::Automaton, PatternSet::Search::Loop}) {
        PatternSet set;
        set.Assign({"  ", "amazon", ad}, search, PatternSet::Fold::ForMatching);
        EXPECT_EQ(set.FirstMatch(FoldForMatching(Sjis("【") + amazon + Sjis("】ご請求"))), 1);
        EXPECT_EQ(set.FirstMatch(FoldForMatching(Sjis("未承諾広告※"))), 2);
        // This folds to "amazo", one letter short of entry 1, so only an empty pattern could match
        // here.
        EXPECT_EQ(set.FirstMatch(FoldForMatching("a m a z o")), -1);  // the blank pattern folds to nothing
        EXPECT_EQ(set.Pattern(2), ad);
    }
    // A byte outside code page 932 matches only itself.
    PatternSet bad;
    bad.Assign({"\x80"}, PatternSet::Search::Automaton, PatternSet::Fold::ForMatching);
    EXPECT_EQ(bad.FirstMatch(FoldForMatching("x\x80y")), 0);
    // Here 0x80 is the trail of the valid pair 81 80, so it folds as part of that character and
    // not as a stray byte.
    EXPECT_EQ(bad.FirstMatch(FoldForMatching(Sjis("あいう") + "\x81\x80")), -1);
}

TEST(TextFolding, ScreenRulesFoldTextsOnlyWhenAsked)
{
    const std::string subject = Sjis("ＡＭＡＺＯＮ会員様");
    const std::string sender = Sjis("ＳＰＡＭ") + "@x.example";
    PatternSet subjects, senders, folded;
    subjects.Assign({"amazon"}, PatternSet::Search::Automaton, PatternSet::Fold::ForMatching);
    senders.Assign({"Spam@"}, PatternSet::Search::Automaton, PatternSet::Fold::ForMatching);
    MessageTexts m;
    m.number = 7;
    m.subject = subject;
    m.rawSubject = "=?ISO-2022-JP?B?x?=";
    m.sender = sender;
    // These values go by field order, so reordering the fields of ScreenSettings changes what they
    // set.
    ScreenSettings s{&subjects, &senders, 0, false, "Server:A", true};
    const auto line = ScreenRules(m, s);
    ASSERT_TRUE(line);
    // Shown as decoded, with the list's string as written.
    EXPECT_EQ(*line, "No.  7" + Sjis(" Subjectがマッチしました ") + "Server:A from:" + sender + Sjis(" Subject:【") +
                         subject + Sjis("】") + "[match string='amazon']");
    // Without a subject list the subject rule cannot choose, which lets the sender rule answer.
    s.subjects = nullptr;
    const auto fromLine = ScreenRules(m, s);
    ASSERT_TRUE(fromLine);
    EXPECT_NE(fromLine->find("[match string='Spam@']"), std::string::npos);
    // The sender pattern stays folded as "spam@", but the sender is now searched with its
    // full-width letters, so nothing matches.
    s.normalize = false;
    EXPECT_FALSE(ScreenRules(m, s));

    // An allow-list entry in full-width letters keeps the address only folded.
    AllowList allow;
    allow.Assign({Sjis("＠ｘ．ｅｘａｍｐｌｅ")}, true);
    EXPECT_EQ(allow.Match(sender), 0);
    allow.Assign({Sjis("＠ｘ．ｅｘａｍｐｌｅ")}, false);
    EXPECT_EQ(allow.Match(sender), -1);
}

}  // namespace
