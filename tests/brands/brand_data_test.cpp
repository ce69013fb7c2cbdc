/*
 * Checks how brand data in TOML is read, layered and refused. ParseBrandData takes a text and the
 * data to build on, and gives back either data or a problem with its line and message; the first
 * test feeds the outcome of one parse into the next. ReadBrandFile is tried on the installed file
 * and on a path that does not exist.
 */
#include <gtest/gtest.h>

#include "brands/brands.h"
#include "platform/sjis.h"

namespace {

TEST(BrandData, WorkingFolderFileAddsAndReplaces)
{
    const brands::DataResult base = brands::ParseBrandData(R"(
[[brand]]
name = "Amazon"
names = ["Amazon"]
domains = ["amazon.co.jp"]

[[brand]]
name = "au"
names = ["au"]
)",
                                                           {});
    ASSERT_TRUE(base.data);
    // Three ways to merge: a name already in the base gains domains, replace = true drops the
    // names the base had, and a new name goes after the base's brands. Both listed subdomains lose
    // their first label on the way in.
    const brands::DataResult merged = brands::ParseBrandData(R"(
personal_domains = ["example-isp.ne.jp"]
[[brand]]
name = "Amazon"
domains = ["mail.amazon-pay.jp"]

[[brand]]
name = "au"
replace = true
names = ["KDDI"]
domains = ["connect.auone.jp"]

[[brand]]
name = "My Bank"
domains = ["mybank.example"]
)",
                                                             *base.data);
    ASSERT_TRUE(merged.data) << merged.problem.line;
    const auto& b = merged.data->brands;
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].domains, (std::vector<std::string>{"amazon.co.jp", "amazon-pay.jp"}));
    EXPECT_EQ(b[1].names, (std::vector<std::string>{"KDDI"}));
    EXPECT_EQ(b[1].domains, (std::vector<std::string>{"auone.jp"}));
    EXPECT_EQ(b[2].names, (std::vector<std::string>{"My Bank"}));  // its name is its one form
    EXPECT_EQ(merged.data->personalDomains, (std::vector<std::string>{"example-isp.ne.jp"}));
}

TEST(BrandData, ProblemsTellLineAndFix)
{
    struct Case {
        const char* text;
        // Counted from 1. A missing name has no line of its own, so it is reported at the
        // [[brand]] header.
        int line;
        const char* says;
    } cases[] = {
        {"[[brand]]\nname = \"x\"\ndomains = [\"not a domain\"]\n", 3, "ドメインとして読めません"},
        {"[[brand]]\nnames = [\"x\"]\n", 1, "name = "},
        {"[[brand]]\nname = \"x\"\nnames = []\n", 3, "空でない文字列の配列"},
        {"[[brand]]\nname = \"x\"\ncolour = 1\n", 3, "未知のキー"},
        {"brands = 1\n", 1, "未知のキーです"},
        {"brand = \"x\"\n", 1, "[[brand]] の形"},
        {"[[brand]\n", 1, "TOML として読めません"},
        {"[[brand]]\nname = \"x\"\nreplace = \"yes\"\n", 3, "replace は true か false"},
        {"personal_domains = [\"x@gmail.com\"]\n", 1, "ドメインとして読めません"},
    };
    for (const Case& c : cases) {
        const brands::DataResult r = brands::ParseBrandData(c.text, {});
        EXPECT_FALSE(r.data) << c.text;
        EXPECT_EQ(r.problem.line, c.line) << c.text;
        // The message is in Shift_JIS, so the expected text is converted before the search; the
        // raw literal's bytes would not match.
        EXPECT_NE(r.problem.text.find(Sjis(c.says)), std::string::npos) << c.text << SjisToUtf8(r.problem.text);
    }
}

TEST(BrandData, TheInstalledDataLoadsAndEveryBrandHasAName)
{
    const brands::DataResult r =
        brands::ReadBrandFile(SARAKIYO_SOURCE_DIR "/data/brands.toml", {}, /*optional=*/false);
    ASSERT_TRUE(r.data) << r.problem.line << " " << SjisToUtf8(r.problem.text);
    EXPECT_GE(r.data->brands.size(), 40u);
    for (const brands::Brand& b : r.data->brands) {
        EXPECT_FALSE(b.names.empty()) << b.name;
        for (const std::string& n : b.names)
            EXPECT_EQ(n.find('('), std::string::npos) << b.name << ": " << n;  // notes stripped
    }
    // The third argument decides what a missing file means: a problem when false, usable data when
    // true.
    EXPECT_FALSE(brands::ReadBrandFile("/nonexistent/brands.toml", {}, false).data);
    EXPECT_TRUE(brands::ReadBrandFile("/nonexistent/brands.toml", {}, true).data);
}

}  // namespace
