#pragma once
// Calls to the token endpoint over libcurl: the code exchanged (with the
// PKCE verifier) and a refresh. HTTPS with the system's certificate checks;
// plain http only to the loopback interface. No redirects are followed, no
// proxy is used for loopback, the answer is bounded in size and time.
#include <functional>
#include <string>

#include "oauth/oauth.h"
#include "oauth/token_response.h"

namespace oauth {

struct HttpOptions {
    long timeoutMs = 30000;
    std::size_t maxBytes = 64 * 1024;
    // Runs between waiting slices of at most 15 ms; it may throw to abandon
    // the call (the transfer is dropped and the exception passes through).
    std::function<void()> wait;
};

struct HttpResult {
    enum class State { Answered, NotAllowed, Failed, TooLarge };
    State state = State::Failed;
    long status = 0;    // the HTTP status when Answered
    std::string body;   // never shown: it may hold tokens
    std::string detail; // why it was not answered (English, no token in it)
};

// POSTs fields form-encoded to url.
HttpResult PostForm(const std::string& url, const Fields& fields, const HttpOptions& options);

struct TokenCall {
    enum class State {
        Granted,  // response holds the tokens
        Refused,  // the endpoint's error: response.error and errorDescription
        Failed,   // no usable answer: detail says why
    };
    State state = State::Failed;
    TokenResponse response;
    std::string detail;
};

TokenCall ExchangeCode(const ClientConfig& client, const std::string& code, const std::string& verifier,
                       const std::string& redirectUri, const HttpOptions& options);
TokenCall Refresh(const ClientConfig& client, const std::string& refreshToken, const HttpOptions& options);

}  // namespace oauth
