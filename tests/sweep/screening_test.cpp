#include "sweep/screening.h"
#include "sweep/brand_screening.h"

#include <gtest/gtest.h>

#include "platform/sjis.h"

namespace {

TEST(ContainsText, Table)
{
    struct Case {
        std::string text, pattern;
        bool result;
    } cases[] = {
        {"abc", "bc", true},  {"abc", "c", true},   {"a", "a", true},     {"", "a", false},
        {"a", "", false},     {"ABC", "abc", false}, {"ab", "abc", false},
        // A match may begin on the trail byte of a double-byte character.
        {"\x83\x5C" "x", "\x5C" "x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContainsText(c.text, c.pattern), c.result) << c.text << " / " << c.pattern;
}

TEST(MessageNumberText, RightAlignedInThreePlaces)
{
    EXPECT_EQ(MessageNumberText(7), "No.  7");
    EXPECT_EQ(MessageNumberText(42), "No. 42");
    EXPECT_EQ(MessageNumberText(1234), "No.1234");
}

class ScreenRulesTest : public ::testing::Test {
protected:
    std::optional<std::string> Screen(std::string_view subject, std::string_view raw, std::string_view sender,
                                      std::string_view contentType = "", int number = 3)
    {
        MessageTexts m;
        m.number = number;
        m.subject = subject;
        m.rawSubject = raw;
        m.sender = sender;
        m.contentType = contentType;
        ScreenSettings s;
        s.subjects = &subjects;
        s.senders = &senders;
        s.englishRuleFlags = flags;
        s.englishByScript = byScript;
        s.attachmentMeansMixed = mixed;
        s.deleteWithoutSubject = noSubject;
        s.serverText = "Server:A";
        return ScreenRules(m, s);
    }
    PatternSet subjects;
    PatternSet senders;
    int flags = 0;
    bool noSubject = true;
    bool byScript = false;
    bool mixed = false;
};

TEST_F(ScreenRulesTest, ReportLinesByteForByte)
{
    subjects.Assign({"xyz", "He"});
    EXPECT_EQ(Screen("Hello", "Hello", "a@b.example"),
              Sjis("No.  3 Subjectがマッチしました Server:A from:a@b.example Subject:【Hello】[match string='He']"));

    EXPECT_EQ(Screen("", "", "a@b.example"), Sjis("No.  3 無題のSubjectです Server:A from:a@b.example Subject:【】"));
    EXPECT_EQ(Screen("", "", ""), Sjis("No.  3 無題のSubjectです Server:A from: Subject:【】"));

    noSubject = false;
    senders.Assign({"spam"});
    EXPECT_EQ(Screen("", "", "spam@x.example"),
              Sjis("No.  3 Fromがマッチしました Server:A from:spam@x.example Subject:【】  [match string='spam']"));

    flags = kEnglishDelete;
    EXPECT_EQ(Screen("Buy now", "Buy now", "a@b.example", "", 42),
              Sjis("No. 42 がマッチしました Server:A from:a@b.example Subject:【Buy now】  [英文Subject]"));
}

TEST_F(ScreenRulesTest, RuleOrderAndFirstEntryWins)
{
    subjects.Assign({"hello", "ell"});  // case matters: "hello" does not match
    senders.Assign({"a@"});
    flags = kEnglishDelete;
    auto line = Screen("Hello", "Hello", "a@b.example");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("[match string='ell']"), std::string::npos);
    EXPECT_NE(line->find(Sjis("Subjectがマッチしました")), std::string::npos);

    // No subject wins over a matching sender; unchecked it falls through to the sender rule.
    auto none = Screen("", "", "a@b.example");
    ASSERT_TRUE(none);
    EXPECT_NE(none->find(Sjis("無題")), std::string::npos);
    noSubject = false;
    auto from = Screen("", "", "a@b.example");
    ASSERT_TRUE(from);
    EXPECT_NE(from->find(Sjis("Fromがマッチしました")), std::string::npos);
    // Without subject and without matching sender the English rule cannot choose.
    EXPECT_FALSE(Screen("", "", "z@b.example"));
}

TEST_F(ScreenRulesTest, EnglishConditionsByFlags)
{
    struct Case {
        int flags;
        std::string subject, raw, sender, type;
        bool chosen;
    } cases[] = {
        {0, "Hi", "Hi", "a@b.com", "multipart/mixed", false},
        {1, "Hi", "Hi", "a@b.com", "", true},
        {1, "Hi", "Hi", "", "", true},
        {1, " ", "", "a@b.com", "", false},                // empty Subject value: raw copy empty
        {1, "Hi there", "Hi\nthere", "a@b.com", "", false},  // folded: decoding removed the LF
        {1, "\x82\xA0", "=?ISO-2022-JP?B?GyRCJCIbKEI=?=", "a@b.com", "", false},
        {1, "=?utf-8?B?44GC?=", "=?utf-8?B?44GC?=", "a@b.com", "", false},  // left undecoded: cannot tell
        {3, "Hi", "Hi", "a@b.com", "", true},
        {3, "Hi", "Hi", "a@b.co.jp", "", false},
        {3, "Hi", "Hi", "a@b.CO.JP", "", true},             // case counts
        {3, "Hi", "Hi", "Taro.jp <a@b.com>", "", false},    // .jp anywhere counts
        {3, "Hi", "Hi", "a@x.jpn.example", "", false},
        {3, "Hi", "Hi", "", "", false},
        {5, "Hi", "Hi", "a@b.co.jp", "multipart/mixed; boundary=\"x\"", true},
        {5, "Hi", "Hi", "a@b.com", "Multipart/Mixed", false},
        {5, "Hi", "Hi", "a@b.com", "", false},
        {7, "Hi", "Hi", "a@b.com", "multipart/alternative", true},
        {7, "Hi", "Hi", "a@b.jp", "multipart/alternative", false},
        {7, "Hi", "Hi", "a@b.com", "text/plain", false},
    };
    noSubject = false;
    for (const auto& c : cases) {
        flags = c.flags;
        EXPECT_EQ(Screen(c.subject, c.raw, c.sender, c.type).has_value(), c.chosen)
            << "flags " << c.flags << " subject " << c.subject << " sender " << c.sender << " type " << c.type;
    }
}

// The same messages under both readings of "English": decoding left the
// subject as it came, or the decoded subject holds no Japanese script.
TEST_F(ScreenRulesTest, EnglishByDecodingOrByScript)
{
    const std::string hiragana = "\x82\xA0";
    struct Case {
        std::string subject, raw;
        bool byDecoding, byScript;
    } cases[] = {
        {"Hi", "Hi", true, true},
        {"Hi", "=?utf-8?q?Hi?=", false, true},                       // decoded from another charset
        {hiragana, "=?UTF-8?B?44GC?=", false, false},
        {"=?utf-8?B?44GC?=", "=?utf-8?B?44GC?=", false, false},       // left undecoded: cannot tell
        {"Win \x81\x67" "big\x81\x68 \x81\xAC", "x", false, true},  // curly quotes, geta
        {"\xB1\xB2", "\xB1\xB2", false, false},                      // half-width kana, raw
        {"\x88\x9F", "\x88\x9F", false, false},                      // kanji, raw
        {" ", "", false, false},                                      // empty Subject value
        {"", "", false, false},
    };
    noSubject = false;
    flags = kEnglishDelete;
    for (const auto& c : cases) {
        byScript = false;
        EXPECT_EQ(Screen(c.subject, c.raw, "a@b.com").has_value(), c.byDecoding) << c.subject;
        byScript = true;
        EXPECT_EQ(Screen(c.subject, c.raw, "a@b.com").has_value(), c.byScript) << c.subject;
    }
    // The other two conditions hold in this mode too.
    byScript = true;
    flags = kEnglishDelete | kEnglishOutsideJp | kEnglishMultipart;
    EXPECT_TRUE(Screen("Hi", "=?utf-8?q?Hi?=", "a@b.com", "multipart/mixed").has_value());
    EXPECT_FALSE(Screen("Hi", "=?utf-8?q?Hi?=", "a@b.co.jp", "multipart/mixed").has_value());
    EXPECT_FALSE(Screen("Hi", "=?utf-8?q?Hi?=", "a@b.com", "text/plain").has_value());
}

// A subject the decoding could not read is never English, in either
// reading: an encoded word left as it came, or raw bytes no decoder took.
// Plain ASCII still is.
TEST_F(ScreenRulesTest, EnglishNeverForWhatCannotBeRead)
{
    const std::string sjisKanji = "\x93\xFA\x96\x7B";  // 日本 in raw Shift_JIS
    struct Case {
        const char* name;
        std::string raw;
        std::string decoded;  // with all charsets; without, these subjects stay raw
        bool byDecoding, byScript;
    } cases[] = {
        {"plain ASCII", "Your invoice", "Your invoice", true, true},
        {"undecoded UTF-8 B word", "=?UTF-8?B?5YaZ55yf44Gn44GZ?=", "=?UTF-8?B?5YaZ55yf44Gn44GZ?=", false, false},
        {"undecoded word amid text", "Fwd: =?x-unknown?Q?abc?= ok", "Fwd: =?x-unknown?Q?abc?= ok", false, false},
        {"raw 8-bit Latin-1", "Caf\xE9", "Caf\xE9", false, false},
        {"raw Shift_JIS", sjisKanji, sjisKanji, false, false},
        {"raw UTF-8, read with all charsets", "Caf\xC3\xA9", "Caf\x81\xAC", false, true},
        {"no encoded word: a lone =?", "50% off =? today", "50% off =? today", true, true},
        {"no encoded word: no ?= end", "=?utf-8?B?abc", "=?utf-8?B?abc", true, true},
        {"no encoded word: blank in the text", "=?utf-8?q?a b?=", "=?utf-8?q?a b?=", true, true},
        {"word after a false start", "=?a=?B?Q?abc?=", "=?a=?B?Q?abc?=", false, false},
    };
    noSubject = false;
    flags = kEnglishDelete;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        byScript = false;
        EXPECT_EQ(Screen(c.raw, c.raw, "a@b.com").has_value(), c.byDecoding);
        byScript = true;
        EXPECT_EQ(Screen(c.decoded, c.raw, "a@b.com").has_value(), c.byScript);
    }
}

// english_attachment = "mixed": only a top-level multipart/mixed counts as
// "with attachment"; the default counts any "multipart" as before.
TEST_F(ScreenRulesTest, EnglishAttachmentMixedOrAnyMultipart)
{
    struct Case {
        std::string type;
        bool multipart, mixed;
    } cases[] = {
        {"multipart/mixed; boundary=\"b\"", true, true},
        {"Multipart/Mixed;boundary=b", false, true},
        {" multipart/mixed", true, true},
        {"multipart/mixed\n\tboundary=b", true, true},
        {"multipart/alternative; boundary=\"b\"", true, false},
        {"multipart/related; type=\"multipart/mixed\"", true, false},
        {"multipart/mixedup", true, false},
        {"text/plain", false, false},
        {"", false, false},
    };
    noSubject = false;
    flags = kEnglishDelete | kEnglishMultipart;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        mixed = false;
        EXPECT_EQ(Screen("Hi", "Hi", "a@b.com", c.type).has_value(), c.multipart);
        mixed = true;
        EXPECT_EQ(Screen("Hi", "Hi", "a@b.com", c.type).has_value(), c.mixed);
    }
    // Without the multipart condition the type does not count.
    flags = kEnglishDelete;
    EXPECT_TRUE(Screen("Hi", "Hi", "a@b.com", "text/plain").has_value());
}

TEST_F(ScreenRulesTest, WorkingCopiesAreCutAt2000Bytes)
{
    std::string subject = std::string(2000, 'a') + "virus";
    subjects.Assign({"virus"});
    EXPECT_FALSE(Screen(subject, subject.substr(0, 2000), "x@y.example"));

    std::string sender = std::string(1998, 's') + ".jp";
    flags = kEnglishDelete | kEnglishOutsideJp;
    EXPECT_TRUE(Screen("Hi", "Hi", sender));  // ".jp" lies past the working copy
}

TEST_F(ScreenRulesTest, LongReportLinesAreCutNotOverrun)
{
    std::string subject(1990, 'v');
    subjects.Assign({"v"});
    auto line = Screen(subject, subject, std::string(5000, 's'));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), kLineLimit);
    EXPECT_EQ(line->substr(0, 6), "No.  3");
}

}  // namespace

// Gmail's receiving servers are trusted whether its mail is read over POP3
// or IMAP; a table's authserv_id decides over that; elsewhere the id is learned.
TEST(TrustedAuthservIds, BuiltInForGmailElseTheTablesOrNone)
{
    Settings settings;
    ServerSettings table;
    table.host = "mail.example.jp";
    table.authservIds = {"mx.example.jp"};
    settings.servers.push_back(table);
    const struct {
        const char* host;
        int port;
        std::vector<std::string> ids;
    } cases[] = {
        {"pop.gmail.com", 995, {"mx.google.com"}},
        {"IMAP.Gmail.com.", 993, {"mx.google.com"}},
        {"mail.example.jp", 110, {"mx.example.jp"}},
        {"imap.example.jp", 993, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrustedAuthservIds(settings, c.host, c.port), c.ids) << c.host;
}
