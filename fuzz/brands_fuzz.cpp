// The brand rule on outside text: Authentication-Results values read and
// judged, and the claim finder over a display name, a subject and an
// address, with a few brands of each shape. Input: a flags byte (bit 0:
// the topmost id is trusted), then display name, subject, address and
// Authentication-Results values, separated by NUL bytes.
#include <vector>

#include "brands/auth_results.h"
#include "brands/brands.h"
#include "fuzz_support.h"

namespace {

const brands::BrandRule& Rule()
{
    static const brands::BrandRule rule = [] {
        brands::DataResult r = brands::ParseBrandData(R"(
personal_domains = ["gmail.com", "docomo.ne.jp"]
[[brand]]
name = "Amazon"
names = ["Amazon", "アマゾン", "amazom"]
domains = ["amazon.co.jp", "amazon.com"]
[[brand]]
name = "三井住友カード"
names = ["三井住友カード", "SMBC"]
domains = ["vpass.ne.jp"]
[[brand]]
name = "au"
names = ["au", "ANA"]
)",
                                                      {});
        FUZZ_CHECK(r.data);
        return brands::BrandRule(std::move(*r.data));
    }();
    return rule;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::Input in(data, size);
    const std::uint8_t flags = in.Byte();
    const std::string rest = in.Rest();
    std::vector<std::string> parts;
    for (std::size_t p = 0; p <= rest.size();) {
        std::size_t e = rest.find('\0', p);
        if (e == std::string::npos)
            e = rest.size();
        parts.push_back(rest.substr(p, e - p));
        p = e + 1;
    }
    parts.resize(std::max<std::size_t>(parts.size(), 3));
    const std::vector<std::string> values(parts.begin() + 3, parts.end());

    for (const std::string& v : values) {
        const brands::AuthResults r = brands::ParseAuthenticationResults(v);
        FUZZ_CHECK(r.results.size() <= brands::kAuthResultLimit);
        FUZZ_CHECK(r.authservId.size() <= brands::kAuthValueLimit);
    }
    std::vector<std::string> trusted;
    if (flags & 1)
        trusted.push_back(brands::TopAuthservId(values));

    brands::BrandMessage m;
    m.displayName = parts[0];
    m.subject = parts[1];
    m.address = parts[2];
    m.authResults = &values;
    const brands::Decision d = Rule().Judge(m, trusted);
    FUZZ_CHECK(d.brand < static_cast<int>(Rule().Data().brands.size()));
    FUZZ_CHECK(!d.chosen() || d.brand >= 0);
    // A brand with no domain never chooses.
    FUZZ_CHECK(!d.chosen() || !Rule().Data().brands[static_cast<std::size_t>(d.brand)].domains.empty());
    return 0;
}
