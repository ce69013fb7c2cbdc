#pragma once
// The SASL pieces of an OAuth2 login (RFC 7628 OAUTHBEARER, and XOAUTH2 as
// Google and Microsoft define it): the client's response and the reading of
// the challenge a server sends when it refuses the token. Part of mail, so
// that the POP3 client needs none of the oauth module (nor its libcurl); the
// names keep the oauth namespace of the login they serve.
#include <optional>
#include <string>
#include <string_view>

namespace oauth {

// Standard base64 with padding, and its strict reverse: nullopt for a byte
// outside the alphabet, bad padding or a length that is no multiple of 4.
std::string Base64(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

// A user name or token that could break the response's framing (a control
// byte, a byte past ASCII in the token) gives nullopt.
// base64("user=USER^Aauth=Bearer TOKEN^A^A")
std::optional<std::string> Xoauth2Response(std::string_view user, std::string_view token);
// base64("n,a=USER,^Ahost=HOST^Aport=PORT^Aauth=Bearer TOKEN^A^A"), the user
// escaped as a saslname (',' as =2C, '=' as =3D).
std::optional<std::string> OauthBearerResponse(std::string_view user, std::string_view host, int port,
                                               std::string_view token);

// What a refusing server says in its challenge (RFC 7628 3.2.2): the text
// after "+ " is base64 of a JSON object. Fields are kept only where they are
// strings of printable ASCII, at most 200 bytes each.
struct SaslChallenge {
    std::string status;  // "invalid_token", "insufficient_scope", ...
    std::string scope;
    std::string openidConfiguration;
};
// nullopt when the text is longer than 4 KiB, not base64, or not a JSON
// object. Never throws.
std::optional<SaslChallenge> ReadSaslChallenge(std::string_view base64);

}  // namespace oauth
