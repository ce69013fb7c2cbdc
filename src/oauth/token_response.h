#pragma once
// The token endpoint's answer (RFC 6749 5.1 and 5.2), read without trusting
// it: strings only where strings belong, tokens only of printable ASCII.
#include <optional>
#include <string>
#include <string_view>

namespace oauth {

struct TokenResponse {
    enum class Kind {
        Granted,     // an access token of type Bearer
        Error,       // the endpoint's "error" (and "error_description")
        Unreadable,  // neither: problem says why (English, no token in it)
    };
    Kind kind = Kind::Unreadable;
    std::string accessToken;
    std::string refreshToken;              // empty when none was issued
    std::optional<long long> expiresIn;    // seconds
    std::string error;                     // printable ASCII, at most 200 bytes
    std::string errorDescription;          // the same
    std::string problem;
};

// body as the endpoint sent it; at most 64 KiB is read. Never throws.
TokenResponse ReadTokenResponse(std::string_view body);

}  // namespace oauth
