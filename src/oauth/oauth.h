#pragma once
// Module oauth: OAuth2 for mailboxes that take an access token instead of a
// password. Start here: the providers' endpoints, PKCE, the state and the
// authorization URL. Next to it: token_response.h (the token endpoint's JSON),
// token_endpoint.h (the HTTPS calls, libcurl), loopback.h (the redirect
// listener), token_store.h (where refresh tokens are kept), access_tokens.h
// (access tokens in memory).
// No Qt, no mail, no settings: OpenSSL, libcurl and nlohmann::json only.
// Tokens never go into a message text of this module.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oauth {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Endpoints {
    std::string authorizeUrl;
    std::string tokenUrl;
    std::string scope;  // blank-separated
    Fields extraAuthorizeFields;  // what a provider needs besides the standard ones
};

// "microsoft" or "google"; nullopt for any other name.
std::optional<Endpoints> ProviderEndpoints(std::string_view provider);

// What the user registered: the endpoints and the client.
struct ClientConfig {
    Endpoints endpoints;
    std::string clientId;
    std::string clientSecret;  // empty: none sent (a public client)
};

// bytes random bytes from OpenSSL's generator as base64url without padding;
// empty when the generator failed.
std::string RandomToken(std::size_t bytes);
// RFC 7636 S256: base64url(SHA-256(verifier)) without padding.
std::string PkceChallenge(std::string_view verifier);
std::string Base64Url(std::string_view bytes);

// RFC 3986 unreserved characters as they are, every other byte as %XX.
std::string PercentEncode(std::string_view text);
// %XX decoded and '+' taken as a blank (form encoding); a '%' not followed
// by two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view text);
// "a=b&c=d" with every name and value percent-encoded.
std::string FormBody(const Fields& fields);
// The pairs of a query ("a=b&c=d", no '?'), decoded; the first value of a
// name wins.
std::map<std::string, std::string> ParseQuery(std::string_view query);

struct AuthorizationRequest {
    ClientConfig client;
    std::string redirectUri;
    std::string state;
    std::string codeChallenge;
    std::string loginHint;  // the mailbox's user; empty: none
};
// The URL the browser opens: response_type=code with PKCE S256.
std::string AuthorizationUrl(const AuthorizationRequest& request);

// 127.0.0.1, ::1 (with or without brackets) and localhost.
bool LoopbackHost(std::string_view host);
// The scheme (lower case) and host of an absolute http or https URL;
// nullopt for anything else.
struct UrlParts {
    std::string scheme;
    std::string host;
};
std::optional<UrlParts> SplitUrl(std::string_view url);
// An endpoint a token may be sent to: https anywhere, plain http only to
// the loopback interface.
bool AllowedEndpoint(std::string_view url);

}  // namespace oauth
