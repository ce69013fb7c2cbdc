/*
 * Makes and takes apart the texts of an OAuth2 authorization with PKCE. AuthorizationUrl puts the
 * request's fields through FormBody and PercentEncode into the URL for the browser; ParseQuery and
 * PercentDecode undo that encoding for a query that comes back. AllowedEndpoint judges a URL by
 * what SplitUrl and LoopbackHost make of it. The functions share no changing state, and they
 * report failure by an empty string, nullopt or false.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>

#include "jconvert/jconvert.h"
#include "oauth/oauth.h"
#include "platform/ascii.h"

namespace oauth {

namespace {

// Takes both letter cases; -1 tells PercentDecode that the character is no hexadecimal digit.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Endpoints> ProviderEndpoints(std::string_view provider)
{
    // The offline_access scope is what makes Microsoft issue a refresh token, so no extra fields
    // are needed.
    if (provider == "microsoft")
        return Endpoints{"https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
                         "https://login.microsoftonline.com/common/oauth2/v2.0/token",
                         "https://outlook.office.com/POP.AccessAsUser.All offline_access",
                         {}};
    if (provider == "google")
        // Google gives a refresh token only for offline access, and again
        // only when the consent screen was shown.
        return Endpoints{"https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
                         "https://mail.google.com/", {{"access_type", "offline"}, {"prompt", "consent"}}};
    return std::nullopt;
}

// RFC 4648 section 5, without padding (PKCE's form).
std::string Base64Url(std::string_view bytes)
{
    std::string out = Jconvert::EncodeBase64(std::string(bytes));
    // For an empty text find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase is
    // still valid.
    out.erase(out.find_last_not_of('=') + 1);
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

std::string RandomToken(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    // RAND_bytes reports success with 1 only. The caller has to check for an empty result; 32
    // bytes otherwise give 43 characters.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
        return {};
    return Base64Url(raw);
}

std::string PkceChallenge(std::string_view verifier)
{
    // Room for the longest digest OpenSSL has; SHA-256 sets length to 32, and only those bytes are
    // encoded.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return Base64Url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string PercentEncode(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // isalnum needs an unsigned value, and a negative char would give kHex a wrong index. Byte
        // 0xE3 becomes "%E3": 14 from the high half, 3 from the low.
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::string PercentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at the end is copied as it stands. "%41"
        // gives 4 and 1, 4 * 16 + 1 = 65, which is 'A'.
        const int hi = i + 2 < text.size() && text[i] == '%' ? HexValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            // Together with the loop's own step this passes all three characters. Decoded output
            // is not looked at again: "%252B" becomes "%2B", not "+".
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

std::string FormBody(const Fields& fields)
{
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        out += PercentEncode(name) + "=" + PercentEncode(value);
    }
    return out;
}

std::map<std::string, std::string> ParseQuery(std::string_view query)
{
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // The rest shrinks with each pair and becomes empty after the last one, which ends the
        // loop.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        // Split first, decoded afterwards, so an encoded '&' or '=' stays part of its value:
        // "code=a%26b&state=x" gives code "a&b" and state "x". A pair without '=' is a name with
        // an empty value.
        const std::string name = PercentDecode(pair.substr(0, eq));
        const std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
        out.emplace(name, value);
    }
    return out;
}

std::string AuthorizationUrl(const AuthorizationRequest& request)
{
    const Endpoints& e = request.client.endpoints;
    Fields fields{{"response_type", "code"},
                  {"client_id", request.client.clientId},
                  {"redirect_uri", request.redirectUri},
                  {"scope", e.scope},
                  {"state", request.state},
                  {"code_challenge", request.codeChallenge},
                  {"code_challenge_method", "S256"}};
    if (!request.loginHint.empty())
        fields.emplace_back("login_hint", request.loginHint);
    fields.insert(fields.end(), e.extraAuthorizeFields.begin(), e.extraAuthorizeFields.end());
    // An authorize URL that already has a query is continued with '&'.
    const char joint = e.authorizeUrl.find('?') == std::string::npos ? '?' : '&';
    return e.authorizeUrl + joint + FormBody(fields);
}

bool LoopbackHost(std::string_view host)
{
    const std::string h = ascii::LowerCase(host);
    // A comparison of names only, with no lookup. The bracketed form is needed because SplitUrl
    // leaves the brackets on an IPv6 host.
    return h == "127.0.0.1" || h == "::1" || h == "[::1]" || h == "localhost";
}

std::optional<UrlParts> SplitUrl(std::string_view url)
{
    // Blanks and control characters are refused anywhere in the URL. Without the cast, bytes from
    // 0x80 up could be negative and be refused too.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return std::nullopt;
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos)
        return std::nullopt;
    UrlParts parts{ascii::LowerCase(url.substr(0, colon)), {}};
    if (parts.scheme != "https" && parts.scheme != "http")
        return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    // Cut to the part before the path, query or fragment: "host:8443/token" leaves "host:8443".
    // The '@' test that follows therefore does not object to one in the path.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.find('@') != std::string_view::npos)  // no credentials in an endpoint
        return std::nullopt;
    // An IPv6 address has colons of its own, so its host ends at the bracket and not at the first
    // colon.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        parts.host = std::string(rest.substr(0, close + 1));
        rest.remove_prefix(close + 1);
    } else {
        parts.host = std::string(rest.substr(0, rest.find(':')));
        rest.remove_prefix(parts.host.size());
    }
    if (!rest.empty()) {  // ":port"
        // The colon is still in front, so 6 means five digits at most; a colon alone is refused.
        if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6)
            return std::nullopt;
        for (char c : rest.substr(1))
            if (c < '0' || c > '9')
                return std::nullopt;
    }
    // Reached with an empty host when the URL has nothing, or only a port, after "://".
    if (parts.host.empty())
        return std::nullopt;
    return parts;
}

bool AllowedEndpoint(std::string_view url)
{
    const std::optional<UrlParts> parts = SplitUrl(url);
    return parts && (parts->scheme == "https" || LoopbackHost(parts->host));
}

}  // namespace oauth
