/*
 * Gets an access token for a mailbox and calls the token endpoint only when it must.
 * AccessTokenFor asks the cache first, then takes the stored refresh token to Refresh; a granted
 * token goes into the cache and a rotated refresh token back into the store.
 */
#include "oauth/access_tokens.h"

#include <algorithm>

namespace oauth {

std::string AccessTokenCache::Valid(const SecretKey& key, Clock::time_point now) const
{
    const auto it = tokens_.find(KeyText(key));
    return it != tokens_.end() && now < it->second.until ? it->second.token : std::string();
}

void AccessTokenCache::Keep(const SecretKey& key, const std::string& token, std::optional<long long> expiresIn,
                            Clock::time_point now)
{
    using std::chrono::milliseconds;
    // Without an expiry the life is set to six minutes, so that five remain after the margin
    // below.
    const long long lifeMs = expiresIn ? *expiresIn * 1000 : 5 * 60 * 1000 + 60 * 1000;
    // An expiresIn of 3600 has a margin of 60 s and is kept for 3540 s; one of 90 has a margin of
    // 45 s and is kept for 45 s.
    const long long marginMs = std::min<long long>(60 * 1000, lifeMs / 2);
    tokens_[KeyText(key)] = {token, now + milliseconds(lifeMs - marginMs)};
}

void AccessTokenCache::Forget(const SecretKey& key)
{
    tokens_.erase(KeyText(key));
}

std::string RefusalText(const TokenResponse& response)
{
    return response.errorDescription.empty() ? response.error : response.error + ": " + response.errorDescription;
}

AccessTokenStep AccessTokenFor(const ClientConfig& client, const SecretKey& key, SecretStore& store,
                               AccessTokenCache& cache, const HttpOptions& options, Clock::time_point now)
{
    AccessTokenStep step;
    step.accessToken = cache.Valid(key, now);
    if (!step.accessToken.empty()) {
        step.state = AccessTokenStep::State::Ready;
        return step;
    }
    const SecretLookup stored = store.Find(key);
    // An empty stored secret counts as none, so Refresh is not called with it.
    if (stored.state == SecretLookup::State::Missing || (stored.state == SecretLookup::State::Found && stored.secret.empty())) {
        step.state = AccessTokenStep::State::NotAuthorized;
        return step;
    }
    if (stored.state == SecretLookup::State::Failed) {
        // The state is still the default, Failed; only the reason is added. The same holds for a
        // failed call below.
        step.detail = stored.detail;
        return step;
    }
    const TokenCall call = Refresh(client, stored.secret, options);
    switch (call.state) {
    case TokenCall::State::Refused:
        step.state = AccessTokenStep::State::Refused;
        step.detail = RefusalText(call.response);
        return step;
    case TokenCall::State::Failed:
        step.detail = call.detail;
        return step;
    case TokenCall::State::Granted:
        break;
    }
    step.state = AccessTokenStep::State::Ready;
    step.refreshed = true;
    step.accessToken = call.response.accessToken;
    cache.Keep(key, step.accessToken, call.response.expiresIn, now);
    const std::string& rotated = call.response.refreshToken;
    // An unchanged refresh token causes no write to the store.
    if (!rotated.empty() && rotated != stored.secret) {
        std::string why;
        // A failed write only adds a warning: the access token just granted is usable, so the step
        // stays Ready.
        if (!store.Store(key, "sarakiyo OAuth2 " + key.user + "@" + key.host, rotated, &why))
            step.warning = why;
    }
    return step;
}

}  // namespace oauth
