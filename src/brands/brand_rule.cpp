#include <algorithm>
#include <array>

#include "brands/auth_results.h"
#include "brands/brands.h"
#include "brands/claims.h"
#include "brands/domains.h"
#include "brands/folding.h"

namespace brands {
namespace {

// A Latin name this short claims only as a word of its own: ANA is not in
// BANANA, au not in auto. One of kCasedLatin letters or fewer also claims
// only in the brand's own case or in capitals (a friend called Ana, a list
// jal-fans), and never from a local part, where such words are names people
// choose.
constexpr std::size_t kShortLatin = 5;
constexpr std::size_t kCasedLatin = 4;

// How short Latin names count in a text.
enum class ShortNames { AsWritten, Skipped, AnyCase };
constexpr std::size_t kBuckets = 4096;
constexpr std::size_t kAddressLimit = 512;

bool AsciiAlnumOnly(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    });
}

std::size_t BucketOf(unsigned char a, unsigned char b)
{
    return (static_cast<std::size_t>(a) * 31u + b) % kBuckets;
}

}  // namespace

struct BrandRule::Index {
    struct Name {
        std::string folded;
        std::string cased;  // a short name as the data writes it (NFKC)
        int brand = 0;
        bool wholeWord = false;
    };
    BrandData data;
    std::vector<Name> names;
    std::array<std::vector<int>, kBuckets> buckets;
    std::vector<std::string> personal;  // sorted organisational domains

    // Names found in t; with leadingOnly, only one that starts the text.
    void Scan(const FoldedText& t, std::vector<int>& claims, ShortNames shorts, std::string_view source,
              bool leadingOnly = false) const
    {
        const std::string& s = t.text;
        std::string cased;  // the source as written, made only when a short name is met
        for (std::size_t i = 0; i + 1 < s.size() && !(leadingOnly && i > 0); ++i) {
            for (const int k : buckets[BucketOf(static_cast<unsigned char>(s[i]), static_cast<unsigned char>(s[i + 1]))]) {
                const Name& n = names[static_cast<std::size_t>(k)];
                if (s.compare(i, n.folded.size(), n.folded) != 0)
                    continue;
                if (n.wholeWord) {
                    if (shorts == ShortNames::Skipped || !WholeWord(t, i, i + n.folded.size()))
                        continue;
                    if (shorts == ShortNames::AsWritten && !n.cased.empty()) {
                        if (cased.empty())
                            cased = SkeletonKeepingCase(source);
                        if (!HasCasedWord(cased, n.cased))
                            continue;
                    }
                }
                if (std::find(claims.begin(), claims.end(), n.brand) == claims.end())
                    claims.push_back(n.brand);
            }
        }
    }

    void ScanText(std::string_view utf8, std::vector<int>& claims, ShortNames shorts = ShortNames::AsWritten) const
    {
        if (!utf8.empty())
            Scan(FoldForBrands(utf8), claims, shorts, utf8);
    }

    // A brand's domain written into the local part: mail.sbisec.co.jpi8J4@...
    void ScanLocalPart(std::string_view local, std::vector<int>& claims) const
    {
        if (local.find('.') == std::string_view::npos)
            return;
        const std::string lower = CleanDomain(local);
        for (std::size_t b = 0; b < data.brands.size(); ++b)
            for (const std::string& d : data.brands[b].domains)
                if (lower.find(d) != std::string::npos &&
                    std::find(claims.begin(), claims.end(), static_cast<int>(b)) == claims.end())
                    claims.push_back(static_cast<int>(b));
    }
};

BrandRule::BrandRule(BrandData data) : index_(std::make_unique<Index>())
{
    Index& x = *index_;
    x.data = std::move(data);
    for (std::size_t b = 0; b < x.data.brands.size(); ++b) {
        for (const std::string& form : x.data.brands[b].names) {
            Index::Name n;
            n.folded = FoldForBrands(form).text;
            n.brand = static_cast<int>(b);
            const std::string plain = FoldPlain(form);
            n.wholeWord = AsciiAlnumOnly(plain) && plain.size() <= kShortLatin;
            if (n.wholeWord && plain.size() <= kCasedLatin)
                n.cased = SkeletonKeepingCase(form);
            if (n.folded.size() < 2)
                continue;  // one letter claims nothing
            const bool seen = std::any_of(x.names.begin(), x.names.end(), [&](const Index::Name& o) {
                return o.brand == n.brand && o.folded == n.folded && o.wholeWord == n.wholeWord;
            });
            if (seen)
                continue;
            x.buckets[BucketOf(static_cast<unsigned char>(n.folded[0]), static_cast<unsigned char>(n.folded[1]))]
                .push_back(static_cast<int>(x.names.size()));
            x.names.push_back(std::move(n));
        }
    }
    x.personal = x.data.personalDomains;
    std::sort(x.personal.begin(), x.personal.end());
}

BrandRule::~BrandRule() = default;
BrandRule::BrandRule(BrandRule&&) noexcept = default;
BrandRule& BrandRule::operator=(BrandRule&&) noexcept = default;

const BrandData& BrandRule::Data() const
{
    return index_->data;
}

Decision BrandRule::Judge(const BrandMessage& m, const std::vector<std::string>& trustedIds) const
{
    const Index& x = *index_;
    std::vector<int> claims;
    x.ScanText(m.displayName, claims);
    for (std::string_view group : BracketPrefix(m.subject.substr(0, kFoldInputLimit)))
        x.ScanText(group, claims);

    // No real address is this long (RFC 5321 allows 254 bytes).
    const std::string_view address = m.address.substr(0, kAddressLimit);
    const std::size_t at = address.rfind('@');
    const std::string domain = at == std::string_view::npos ? std::string() : CleanDomain(address.substr(at + 1));
    const std::string org = domain.empty() ? std::string() : OrgDomain(domain);
    if (at != std::string_view::npos) {
        const std::string_view local = address.substr(0, at);
        x.ScanLocalPart(local, claims);
        // At a free-mail or carrier address the words are a person's choice.
        if (!std::binary_search(x.personal.begin(), x.personal.end(), org)) {
            x.ScanText(local, claims, ShortNames::Skipped);
            x.ScanText(std::string_view(domain).substr(0, kFoldInputLimit), claims, ShortNames::AnyCase);
            // A notice's title from a bare address, "【重要なお知らせ】メルカリ事務局から…":
            // no person's name, no person's mail service, the brand named
            // first after the brackets. A friend's mail has a name or a
            // personal address, and rarely such brackets.
            if (claims.empty() && m.displayName.find_first_not_of(" \t") == std::string_view::npos) {
                constexpr std::size_t kTitleHead = 256;
                const std::string_view rest = AfterBracketPrefix(m.subject.substr(0, kFoldInputLimit));
                if (!rest.empty())
                    x.Scan(FoldForBrands(rest.substr(0, kTitleHead)), claims, ShortNames::AsWritten, rest, true);
            }
        }
    }
    Decision d;
    static const std::vector<std::string> kNone;
    const std::vector<std::string>& values = m.authResults ? *m.authResults : kNone;
    // A brand named in the rest of the subject claims nothing: friends write so.
    if (claims.empty())
        return d;
    d.brand = claims.front();
    if (domain.empty())
        return d;  // no address to hold the claim against

    for (const int b : claims) {
        for (const std::string& own : x.data.brands[static_cast<std::size_t>(b)].domains) {
            if (org != own && !WithinDomain(domain, own))
                continue;
            // The brand's own domain: only the provider's DMARC result can tell a spoof.
            d.brand = b;
            const DmarcVerdict verdict = TrustedDmarc(values, trustedIds, domain);
            if (verdict == DmarcVerdict::Fail) {
                d.reason = Reason::Dmarc;
            } else if (verdict == DmarcVerdict::NoEvidence) {
                const std::string top = TopAuthservId(values);
                if (!top.empty() && TrustedDmarc(values, {top}, domain) == DmarcVerdict::Fail)
                    d.pendingId = top;
            }
            return d;
        }
    }
    // A brand with no known domain chooses nothing.
    const auto known = std::find_if(claims.begin(), claims.end(), [&](int b) {
        return !x.data.brands[static_cast<std::size_t>(b)].domains.empty();
    });
    if (known == claims.end())
        return d;
    for (const int b : claims) {
        for (const std::string& own : x.data.brands[static_cast<std::size_t>(b)].domains) {
            if (LooksLike(org, domain, own)) {
                d.brand = b;
                d.reason = Reason::Lookalike;
                return d;
            }
        }
    }
    d.brand = *known;
    d.reason = Reason::Domain;
    return d;
}

}  // namespace brands
