#pragma once
// Module brands: the rule that a message claiming a brand must come from one
// of that brand's domains. Start here. Uses platform, ICU (folding and
// UTS #39 skeletons), libpsl (organisational domains) and toml++ (the data
// file); never Qt, never the mail record: the sweep hands over the texts.
//
// Texts given to this module are UTF-8 (the sweep converts its Shift_JIS
// once); problems it reports are Shift_JIS lines for the panes.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brands {

inline constexpr const char* kBrandFile = "brands.toml";

struct Brand {
    std::string name;                  // as written in brands.toml (UTF-8)
    std::vector<std::string> names;    // name forms as written
    std::vector<std::string> domains;  // organisational domains, lower case
};

struct BrandData {
    std::vector<Brand> brands;
    // Free-mail and carrier domains: a brand word in such an address is a
    // person's choice of name, not a claim.
    std::vector<std::string> personalDomains;
};

// A problem of a data file: line and column 1-based (0 for the whole file),
// text Shift_JIS with the fix.
struct DataProblem {
    int line = 0;
    int column = 0;
    std::string text;
};

struct DataResult {
    std::optional<BrandData> data;
    DataProblem problem;
};

// Reads text (a brands.toml) onto base: a [[brand]] whose name is already
// there replaces it with replace = true, else adds its names and domains;
// personal_domains are added.
DataResult ParseBrandData(std::string_view text, BrandData base);
// The same for a file; a file that does not exist leaves base as it is when
// optional, and is a problem when not.
DataResult ReadBrandFile(const std::string& path, BrandData base, bool optional);

// Where the installed brands.toml is for a program at executable: the
// share/sarakiyo/ beside its bin/ (or build folder), else fallback; empty when
// neither is a file.
std::string InstalledBrandFile(const std::string& executable, const std::string& fallback);

enum class Reason { None, Domain, Lookalike, Dmarc };
const char* ReasonName(Reason r);  // "domain", "lookalike", "dmarc"; "" for None

// One message as the rule reads it.
struct BrandMessage {
    std::string_view displayName;  // UTF-8, decoded
    std::string_view subject;      // UTF-8, decoded
    std::string_view address;      // the bare From address as it came
    // The Authentication-Results values at the top of the header, topmost
    // first, as the sweep collected them (see TopAuthenticationResults).
    const std::vector<std::string>* authResults = nullptr;
};

struct Decision {
    int brand = -1;  // the claimed brand the reason is about; -1: no claim
    Reason reason = Reason::None;
    bool chosen() const { return reason != Reason::None; }
    // The From domain is the claimed brand's own and the topmost
    // Authentication-Results carry an id not (yet) trusted with dmarc=fail:
    // the choice waits until the sweep has learned the provider's id.
    std::string pendingId;
};

class BrandRule {
public:
    explicit BrandRule(BrandData data);
    ~BrandRule();
    BrandRule(BrandRule&&) noexcept;
    BrandRule& operator=(BrandRule&&) noexcept;

    // trustedIds: authserv-ids the account trusts (lower case).
    Decision Judge(const BrandMessage& m, const std::vector<std::string>& trustedIds) const;
    const BrandData& Data() const;

private:
    struct Index;
    std::unique_ptr<Index> index_;
};

}  // namespace brands
