/*
 * Judges made-up messages against a small brand table. Five tests hand rows to Check, which builds
 * a BrandRule from kFixture, calls Judge for each row and compares the brand found and the reason;
 * the last two call Judge themselves. Brand and reason are separate answers: a message can claim a
 * brand and still get Reason::None, when its address belongs to that brand or there is nothing to
 * compare it with.
 */
#include <gtest/gtest.h>

#include "brands/brands.h"

namespace {

using brands::Reason;

// Rows below lean on details of this table. One brand has no domains, two list a subdomain instead
// of the organisation's domain, one has a misspelling among its names, and some personal_domains
// coincide with a brand's name or network. Changing an entry can turn the meaning of a row in any
// of the tests.
const char kFixture[] = R"(
personal_domains = ["gmail.com", "docomo.ne.jp", "icloud.com", "yahoo.co.jp", "outlook.jp"]

[[brand]]
name = "Amazon"
names = ["Amazon", "アマゾン", "amazom"]
domains = ["amazon.co.jp", "amazon.com"]

[[brand]]
name = "三井住友カード"
names = ["三井住友カード", "SMBC", "Vpass"]
domains = ["vpass.ne.jp"]

[[brand]]
name = "楽天カード"
names = ["楽天カード", "Rakuten Card"]
domains = ["mail.rakuten-card.co.jp"]

[[brand]]
name = "ANA"
names = ["ANA", "全日空"]
domains = ["ana.co.jp"]

[[brand]]
name = "au"
names = ["au", "auかんたん決済"]

[[brand]]
name = "メルカリ"
names = ["メルカリ", "Mercari"]
domains = ["mercari.jp"]

[[brand]]
name = "SBI証券"
names = ["SBI証券"]
domains = ["sbisec.co.jp"]

[[brand]]
name = "Apple"
names = ["Apple", "iCloud"]
domains = ["apple.com"]

[[brand]]
name = "NTTドコモ"
names = ["ドコモ", "docomo"]
domains = ["wdy.docomo.ne.jp"]
)";

// Parses the fixture anew on each call, so a rule is shared by the rows of one Check but never
// between tests.
brands::BrandRule Rule()
{
    brands::DataResult r = brands::ParseBrandData(kFixture, {});
    EXPECT_TRUE(r.data) << r.problem.line;
    return brands::BrandRule(std::move(*r.data));
}

struct Case {
    const char* what;
    const char* name;
    const char* subject;
    const char* address;
    // This is the brand's name key, not the form seen in the message: the half-width katakana row
    // expects the Latin name.
    const char* brand;  // nullptr: no claim
    Reason reason;
};

// All rows of one call share the same header values and ids. When both are left out there is no
// DMARC evidence, so those rows show what names and addresses decide alone.
void Check(const std::vector<Case>& cases, const std::vector<std::string>& authResults = {},
           const std::vector<std::string>& trusted = {})
{
    const brands::BrandRule rule = Rule();
    for (const Case& c : cases) {
        brands::BrandMessage m;
        m.displayName = c.name;
        m.subject = c.subject;
        m.address = c.address;
        // Only a pointer is handed over, so the vector must outlive Judge. The default argument
        // does, as it lives until the call of Check is finished.
        m.authResults = &authResults;
        const brands::Decision d = rule.Judge(m, trusted);
        // A negative index means that no brand was claimed. It becomes the empty string here, as
        // nullptr does below, so the two sides agree only if neither has a brand.
        const std::string brand = d.brand < 0 ? "" : rule.Data().brands[static_cast<std::size_t>(d.brand)].name;
        EXPECT_EQ(brand, c.brand ? c.brand : "") << c.what;
        EXPECT_EQ(d.reason, c.reason) << c.what;
    }
}

TEST(BrandRule, FoldingFindsTheDisguisedName)
{
    // No address here belongs to the claimed brand, so a name that is found gives Reason::Domain
    // in every row. Characters that cannot be seen are written as escapes. In the kanji row, 力 and
    // 一 take the places of カ and ー. From the bracketed subject on the display name is empty, so
    // the claim has to come from the subject, a domain label or the local part.
    Check({
        {"plain", "Amazon", "ご注文の確認", "x@dodengyo.jp", "Amazon", Reason::Domain},
        {"full-width and case", "ＡＭＡＺＯＮ", "", "x@dodengyo.jp", "Amazon", Reason::Domain},
        {"spaced with dots", "A mazon . co . jp", "", "x@dodengyo.jp", "Amazon", Reason::Domain},
        {"soft hyphen", "Ama\u00adzon", "", "x@dodengyo.jp", "Amazon", Reason::Domain},
        {"zero-width space and joiner", "Am\u200bazo\u200dn", "", "x@dodengyo.jp", "Amazon", Reason::Domain},
        {"word joiner and BOM", "Ama\u2060zo\ufeffn", "", "x@dodengyo.jp", "Amazon", Reason::Domain},
        {"geta where decoding lost a character", "Ama〓zon", "", "x@dodengyo.jp", "Amazon", Reason::Domain},
        {"Greek alpha", "Amαzon", "", "x@dodengyo.jp", "Amazon", Reason::Domain},
        {"Cyrillic A", "Аpple ID", "", "x@dodengyo.jp", "Apple", Reason::Domain},
        {"katakana in kanji", "三井住友力一ド", "", "x@smb.co.jp", "三井住友カード", Reason::Domain},
        {"half-width katakana", "ｱﾏｿﾞﾝ", "", "x@dodengyo.jp", "Amazon", Reason::Domain},
        {"bracketed subject", "", "【三井住友カード】ご利用確認", "x@tfghfghfw.xyz", "三井住友カード", Reason::Domain},
        {"after another bracket", "", "<重要>【楽天カード】", "x@tfghfghfw.xyz", "楽天カード", Reason::Domain},
        {"square brackets", "", "[spam] [Amazon] 支払い", "x@tfghfghfw.xyz", "Amazon", Reason::Domain},
        {"brand label of the domain", "", "", "info@amazon-security-check.xyz", "Amazon", Reason::Domain},
        {"look-alike local part", "", "", "amazom@security.co.jp", "Amazon", Reason::Domain},
        {"brand domain in the local part", "", "", "mail.sbisec.co.jpi8J4@ar.em-net.ne.jp", "SBI証券", Reason::Domain},
        {"a notice's title from a bare address", "", "【重要なお知らせ】メルカリ事務局からのお知らせ", "order-update@cgeh.org",
         "メルカリ", Reason::Domain},
    });
}

TEST(BrandRule, ShortLatinNamesClaimOnlyAsWords)
{
    // A short name counts as a whole word or in front of kana, not inside a longer Latin word and
    // not with only its first letter in capitals. The same short name claims as a label of the
    // domain but not in the local part. The AU row does find its brand; its reason is None because
    // the fixture gives that brand no domains.
    Check({
        {"ANA alone", "ANA", "", "x@ana-mile.top", "ANA", Reason::Domain},
        {"ANA before kana", "ANAマイレージ", "", "x@ana-mile.top", "ANA", Reason::Domain},
        {"BANANA", "BANANA", "", "x@shop.example", nullptr, Reason::None},
        {"auto in a local part", "", "", "auto@connect.auone.jp", nullptr, Reason::None},
        {"SMBC in a word", "", "[SMBCX]", "x@shop.example", nullptr, Reason::None},
        {"SMBC as a word", "", "[SMBC]", "x@shop.example", "三井住友カード", Reason::Domain},
        {"full-width capitals", "ＡＮＡ", "", "x@ana-mile.top", "ANA", Reason::Domain},
        {"Cyrillic A in capitals", "АNA", "", "x@ana-mile.top", "ANA", Reason::Domain},
        {"a first name", "Ana Garcia", "", "x@shop.example", nullptr, Reason::None},
        {"a list's name in its bracket", "", "[ana-fans:1234] 羽田", "x@shop.example", nullptr, Reason::None},
        {"capitals of a lower-case name", "AU", "", "x@kddi-info.top", "au", Reason::None},
        {"a short name in a local part", "", "", "ana-fans@freeml.example", nullptr, Reason::None},
        {"a short name as a domain label", "", "", "x@ana-mile.top", "ANA", Reason::Domain},
    });
}

TEST(BrandRule, MentionsThatAreNoClaims)
{
    // No brand at all is expected here, which is stricter than Reason::None. Three rows mirror the
    // notice title of the folding test, which claims because its brand follows the bracket
    // directly, the display name is empty and the domain is not personal. Each of the three breaks
    // one of those conditions. The last two rows show that a personal domain is no claim even when
    // a brand bears the same name.
    Check({
        {"friend names a brand first", "山田太郎", "Amazonで買ったカメラの感想", "taro@gmail.com", nullptr, Reason::None},
        {"family asks", "母", "楽天カードの引き落とし日、いつだっけ?", "mama@docomo.ne.jp", nullptr, Reason::None},
        {"brand after the brackets, a person's name", "総務部 山田", "【重要】Amazonアカウント", "x@corp.example", nullptr,
         Reason::None},
        {"brand after the brackets, personal address", "", "【重要】Amazonアカウント", "x@gmail.com", nullptr, Reason::None},
        {"brand later in a bracketed title", "", "【重要】ご注文のAmazonアカウント", "x@corp.example", nullptr,
         Reason::None},
        {"reply with a bracket", "", "Re: 【Amazon】ご注文", "x@corp.example", nullptr, Reason::None},
        {"forward in Japanese", "", "転送：【楽天カード】", "x@corp.example", nullptr, Reason::None},
        {"brand word at free mail", "", "", "rakuten.card.fan@gmail.com", nullptr, Reason::None},
        {"free mail named after a brand", "", "", "taro@icloud.com", nullptr, Reason::None},
        {"carrier mail of a brand's network", "", "", "hanako@docomo.ne.jp", nullptr, Reason::None},
    });
}

TEST(BrandRule, DomainsOfTheBrand)
{
    // The organisation's domain is what counts: a brand that lists mail.X also owns news.X. It is
    // not enough for an address to begin with the brand's domain, since further labels after it
    // make another domain. The skeleton row relies on "rn" looking like "m". Without an address,
    // or without domains for the brand, there is nothing to compare, so the brand is reported with
    // Reason::None.
    Check({
        {"own domain", "Amazon.co.jp", "", "auto-confirm@amazon.co.jp", "Amazon", Reason::None},
        {"another own domain", "Amazon", "", "no-reply@amazon.com", "Amazon", Reason::None},
        {"own subdomain", "Amazon", "", "x@mail.amazon.co.jp", "Amazon", Reason::None},
        {"listed subdomain's organisation", "楽天カード", "", "info@news.rakuten-card.co.jp", "楽天カード", Reason::None},
        {"several brands, one is the sender's", "三井住友カード", "", "statement@vpass.ne.jp", "三井住友カード", Reason::None},
        {"foreign domain", "Amazon", "", "x@amazon.co.jp.secure-login.cn", "Amazon", Reason::Lookalike},
        {"skeleton look-alike", "", "", "x@rnercari.jp", "メルカリ", Reason::Lookalike},
        {"one letter apart", "Amazon", "", "x@amazom.co.jp", "Amazon", Reason::Lookalike},
        {"brand without domains", "au", "", "x@kddi-info.top", "au", Reason::None},
        {"no address", "Amazon", "", "", "Amazon", Reason::None},
        {"trailing dot and case", "Amazon", "", "x@Amazon.CO.JP.", "Amazon", Reason::None},
    });
}

TEST(BrandRule, ProvidersDmarcResultDecidesASpoofedOwnDomain)
{
    const std::vector<std::string> trusted{"mx.provider.jp"};
    // The address is the brand's own, so only the DMARC result can give a reason. The next three
    // calls keep the message and change the header value: a pass, an id outside the list and a
    // temporary error all leave the reason at None.
    Check({{"spoofed own domain", "Amazon", "", "no-reply@amazon.co.jp", "Amazon", Reason::Dmarc}},
          {"mx.provider.jp; spf=fail; dmarc=fail (p=quarantine) header.from=amazon.co.jp"}, trusted);
    Check({{"genuine", "Amazon", "", "no-reply@amazon.co.jp", "Amazon", Reason::None}},
          {"mx.provider.jp; dmarc=pass header.from=amazon.co.jp"}, trusted);
    Check({{"forged by the sender", "Amazon", "", "no-reply@amazon.co.jp", "Amazon", Reason::None}},
          {"mx.phisher.cn; dmarc=fail header.from=amazon.co.jp"}, trusted);
    Check({{"temperror", "Amazon", "", "no-reply@amazon.co.jp", "Amazon", Reason::None}},
          {"mx.provider.jp; dmarc=temperror"}, trusted);
    // A foreign domain is chosen for its domain whatever its own DMARC says.
    Check({{"foreign passes", "Amazon", "", "x@dodengyo.jp", "Amazon", Reason::Domain}},
          {"mx.provider.jp; dmarc=pass header.from=dodengyo.jp"}, trusted);
}

TEST(BrandRule, AnUntrustedFailWaitsForTheLearnedId)
{
    const brands::BrandRule rule = Rule();
    const std::vector<std::string> values{"mx.isp.example; dmarc=fail header.from=mercari.jp"};
    brands::BrandMessage m;
    m.displayName = "メルカリ";
    m.address = "no-reply@mercari.jp";
    m.authResults = &values;
    // With no ids listed, the fail cannot choose the message, but Judge hands its id back in
    // pendingId.
    const brands::Decision d = rule.Judge(m, {});
    EXPECT_FALSE(d.chosen());
    EXPECT_EQ(d.pendingId, "mx.isp.example");
    const std::vector<std::string> pass{"mx.isp.example; dmarc=pass header.from=mercari.jp"};
    // Only the header value changes between the two calls, so the empty pendingId shows that a
    // pass leaves nothing to wait for.
    m.authResults = &pass;
    EXPECT_EQ(rule.Judge(m, {}).pendingId, "");
}

TEST(BrandRule, HostileTextStaysBounded)
{
    const brands::BrandRule rule = Rule();
    // 0xE3 opens a three-byte UTF-8 sequence, so a run of nothing else never forms a character.
    // The string has 1048576 bytes, and the address built from it below has twice that plus the
    // "@".
    const std::string big(1 << 20, '\xe3');
    const std::string brackets = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i)
            s += "[a]";
        return s;
    }();
    brands::BrandMessage m;
    m.displayName = big;
    m.subject = brackets;
    const std::string address = big + "@" + big;
    m.address = address;
    // Only the decision is asserted. Work that grows steeply with the length would show as a test
    // that takes too long.
    EXPECT_FALSE(rule.Judge(m, {}).chosen());
}

}  // namespace
