#pragma once
// Access tokens live in memory only, each with its expiry; when none is
// valid the stored refresh token gets a new one from the token endpoint.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "oauth/oauth.h"
#include "oauth/token_endpoint.h"
#include "oauth/token_store.h"

namespace oauth {

using Clock = std::chrono::steady_clock;

class AccessTokenCache {
public:
    // The token for key while it has time left, else empty.
    std::string Valid(const SecretKey& key, Clock::time_point now) const;
    // Kept until a minute before expiresIn runs out (half of it when that is
    // shorter); without an expiry, for five minutes.
    void Keep(const SecretKey& key, const std::string& token, std::optional<long long> expiresIn, Clock::time_point now);
    void Forget(const SecretKey& key);
    void Clear() { tokens_.clear(); }

private:
    struct Entry {
        std::string token;
        Clock::time_point until;
    };
    std::map<std::string, Entry> tokens_;
};

struct AccessTokenStep {
    enum class State {
        Ready,          // accessToken is valid
        NotAuthorized,  // no refresh token stored yet
        Refused,        // the endpoint refused the refresh token: detail holds its error
        Failed,         // the store or the endpoint could not be used: detail says why
    };
    State state = State::Failed;
    std::string accessToken;
    bool refreshed = false;
    std::string detail;   // English, no token in it
    std::string warning;  // a rotated refresh token that could not be stored
};

// An access token for key: from cache, or refreshed with the stored refresh
// token; a refresh token the endpoint rotates replaces the stored one.
AccessTokenStep AccessTokenFor(const ClientConfig& client, const SecretKey& key, SecretStore& store,
                               AccessTokenCache& cache, const HttpOptions& options, Clock::time_point now);

// "error: description" of a refusal, as the endpoint said it.
std::string RefusalText(const TokenResponse& response);

}  // namespace oauth
