#pragma once
// A reader of Authentication-Results values (RFC 8601):
//   authserv-id [version] ; method[/version]=result [reason=...] ptype.property=value ... ; ...
// with comments (nested) and quoted strings anywhere CFWS may stand. One pass,
// no recursion; the value is read up to kAuthValueLimit bytes and at most
// kAuthResultLimit results are kept.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brands {

constexpr std::size_t kAuthValueLimit = 8192;
constexpr std::size_t kAuthResultLimit = 32;

struct AuthResult {
    std::string method;      // lower case, version dropped: "dmarc"
    std::string result;      // lower case: "pass", "fail", ...
    std::string headerFrom;  // the header.from property, lower case; empty when absent
};

struct AuthResults {
    std::string authservId;  // lower case; empty when the value has none
    std::vector<AuthResult> results;
};

AuthResults ParseAuthenticationResults(std::string_view value);

// What the DMARC results of the trusted headers say about domain.
enum class DmarcVerdict { NoEvidence, Pass, Fail };

// values: the Authentication-Results at the top of the header, topmost first.
// Only the leading run that carries the topmost's authserv-id counts, and
// only when that id is trusted; fail and hardfail are failure, pass is pass
// (a pass anywhere in the run wins), anything else is no evidence. A result
// whose header.from names another domain is no evidence for this one.
DmarcVerdict TrustedDmarc(const std::vector<std::string>& values, const std::vector<std::string>& trustedIds,
                          std::string_view domain);
// The topmost value's authserv-id (lower case), or empty.
std::string TopAuthservId(const std::vector<std::string>& values);

}  // namespace brands
