/*
 * Pins down how Authentication-Results values are parsed and how a DMARC verdict is drawn from
 * them. The first two tests drive ParseAuthenticationResults alone, with well-formed and then
 * broken values. The last drives TrustedDmarc, which takes a message's values, a list of server
 * ids and the domain that a result must be about. No state is shared, so a case can be changed
 * without touching the others.
 */
#include <gtest/gtest.h>

#include "brands/auth_results.h"

namespace {

using brands::DmarcVerdict;

TEST(AuthResults, ReadsIdResultsAndHeaderFromThroughCommentsAndQuotes)
{
    // Five parts follow the id but four results are expected, since the bare "none" adds no entry.
    // Method, result and header.from come back in lower case, and the quotes around the domain are
    // gone.
    const brands::AuthResults r = brands::ParseAuthenticationResults(
        " mx.google.com (the (nested) comment); dkim=pass header.i=@amazon.co.jp header.s=x;\r\n"
        "\tspf=softfail (google.com: domain of x@y.cn does not designate) smtp.mailfrom=x@y.cn;\r\n"
        "\tDMARC=FAIL (p=REJECT sp=REJECT dis=REJECT) header.from=\"Amazon.co.jp\"; none; arc=none");
    EXPECT_EQ(r.authservId, "mx.google.com");
    ASSERT_EQ(r.results.size(), 4u);
    EXPECT_EQ(r.results[0].method, "dkim");
    EXPECT_EQ(r.results[1].result, "softfail");
    EXPECT_EQ(r.results[2].method, "dmarc");
    EXPECT_EQ(r.results[2].result, "fail");
    EXPECT_EQ(r.results[2].headerFrom, "amazon.co.jp");
    EXPECT_EQ(r.results[3].method, "arc");
}

TEST(AuthResults, ToleratesBrokenShapes)
{
    // Two of these shapes are parsed again below for their values: empty parts between semicolons
    // add no result, and a quoted id loses its quotes while the escaped quote inside it stays.
    const char* cases[] = {"", ";", "(", "\"", "id; =", "id; dmarc", "id; dmarc=", "id 1; ; ;dmarc=pass",
                           "((((((((((", "id; dmarc=pass (unclosed", "\"quoted id\\\"\"; x=y"};
    for (const char* c : cases)
        brands::ParseAuthenticationResults(c);  // no crash, no hang
    EXPECT_EQ(brands::ParseAuthenticationResults("id 1; ; ;dmarc=pass").results.size(), 1u);
    EXPECT_EQ(brands::ParseAuthenticationResults("\"quoted id\\\"\"; x=y").authservId, "quoted id\"");
    // A comment deeper than any header swallows the rest instead of recursing.
    std::string deep = "id; dmarc=fail " + std::string(100000, '(');
    // dmarc=fail is complete before the first of the 100000 parentheses opens, so that one result
    // must survive.
    EXPECT_EQ(brands::ParseAuthenticationResults(deep).results.size(), 1u);
}

TEST(AuthResults, OnlyTheTrustedTopRunCounts)
{
    const std::vector<std::string> trusted{"mx.provider.jp"};
    struct Case {
        const char* what;
        // In header order, top of the message first. The run is the leading values whose id is in
        // the list, and it ends at the first other id.
        std::vector<std::string> values;
        DmarcVerdict expected;
    } cases[] = {
        {"fail", {"mx.provider.jp; dmarc=fail header.from=amazon.co.jp"}, DmarcVerdict::Fail},
        {"hardfail", {"mx.provider.jp; dmarc=hardfail header.from=amazon.co.jp"}, DmarcVerdict::Fail},
        {"pass", {"mx.provider.jp; dmarc=pass header.from=amazon.co.jp"}, DmarcVerdict::Pass},
        {"none", {"mx.provider.jp; dmarc=none header.from=amazon.co.jp"}, DmarcVerdict::NoEvidence},
        {"neutral", {"mx.provider.jp; dmarc=neutral"}, DmarcVerdict::NoEvidence},
        {"temperror", {"mx.provider.jp; dmarc=temperror"}, DmarcVerdict::NoEvidence},
        {"permerror", {"mx.provider.jp; dmarc=permerror"}, DmarcVerdict::NoEvidence},
        {"untrusted id", {"mx.phisher.cn; dmarc=fail header.from=amazon.co.jp"}, DmarcVerdict::NoEvidence},
        {"untrusted on top hides a trusted one",
         {"mx.phisher.cn; dmarc=pass", "mx.provider.jp; dmarc=fail"}, DmarcVerdict::NoEvidence},
        {"second of the run", {"mx.provider.jp; spf=pass", "mx.provider.jp; dmarc=fail"}, DmarcVerdict::Fail},
        {"below the run is anyone's",
         {"mx.provider.jp; spf=pass", "other.example; x=y", "mx.provider.jp; dmarc=fail"}, DmarcVerdict::NoEvidence},
        {"pass wins over fail", {"mx.provider.jp; dmarc=fail", "mx.provider.jp; dmarc=pass"}, DmarcVerdict::Pass},
        {"another domain's result", {"mx.provider.jp; dmarc=fail header.from=example.org"}, DmarcVerdict::NoEvidence},
        {"no header.from", {"mx.provider.jp; dmarc=fail"}, DmarcVerdict::Fail},
        {"dkim fail is not dmarc", {"mx.provider.jp; dkim=fail; spf=fail"}, DmarcVerdict::NoEvidence},
        {"id case", {"MX.Provider.JP; dmarc=fail"}, DmarcVerdict::Fail},
        {"nothing", {}, DmarcVerdict::NoEvidence},
    };
    // A result whose header.from names another domain gives no evidence, while one without
    // header.from counts.
    for (const Case& c : cases)
        EXPECT_EQ(brands::TrustedDmarc(c.values, trusted, "amazon.co.jp"), c.expected) << c.what;
}

}  // namespace
