// The token endpoint's answer as untrusted JSON: never a throw, and what is
// kept holds to its shape (tokens of printable ASCII without blanks, error
// texts printable and bounded, expiry within its bounds).
#include <string>

#include "fuzz_support.h"
#include "oauth/token_response.h"

namespace {

bool Token(const std::string& s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const oauth::TokenResponse r = oauth::ReadTokenResponse(body);
    using K = oauth::TokenResponse::Kind;
    switch (r.kind) {
    case K::Granted:
        FUZZ_CHECK(!r.accessToken.empty() && Token(r.accessToken) && Token(r.refreshToken));
        FUZZ_CHECK(!r.expiresIn || (*r.expiresIn >= 0 && *r.expiresIn <= 10LL * 366 * 24 * 3600));
        break;
    case K::Error:
        FUZZ_CHECK(!r.error.empty() && fuzzsupport::PrintableLine(r.error) && fuzzsupport::PrintableLine(r.errorDescription));
        FUZZ_CHECK(r.accessToken.empty());
        break;
    case K::Unreadable:
        FUZZ_CHECK(!r.problem.empty() && r.accessToken.empty());
        break;
    }
    return 0;
}
