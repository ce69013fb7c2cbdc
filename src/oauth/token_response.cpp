/*
 * Turns the body of a token answer into a TokenResponse without throwing on malformed JSON.
 * ReadTokenResponse looks for an error first, then checks the access token, its type, the refresh
 * token and the lifetime in turn. The first check that fails ends the reading through Unreadable,
 * which starts from a new response, so tokens already read are not handed out with it.
 */
#include "oauth/token_response.h"

#include <nlohmann/json.hpp>

#include "platform/ascii.h"

namespace oauth {

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxShown = 200;
constexpr std::size_t kMaxToken = 16 * 1024;
// Ten years of 366 days, 316224000 seconds. Longer lifetimes are cut to this, not refused.
constexpr long long kMaxExpiry = 10LL * 366 * 24 * 3600;

using Json = nlohmann::json;

// An empty text passes, which is why the access token is tested for emptiness separately, while an
// empty refresh token simply means none.
bool PrintableAscii(std::string_view s, bool blanks)
{
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x7F || b < 0x20 || (!blanks && b == 0x20))
            return false;
    }
    return true;
}

// An error text for the user: kept as far as it is printable ASCII and short.
std::string Shown(const Json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return {};
    // Cut by bytes before the replacement. A UTF-8 character split by the cut does no harm, as
    // each of its bytes becomes a '?' anyway.
    std::string s = it->get<std::string>().substr(0, kMaxShown);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            c = '?';
    return s;
}

TokenResponse Unreadable(std::string problem)
{
    TokenResponse r;
    r.problem = std::move(problem);
    return r;
}

// Some endpoints send expires_in as a string of digits.
std::optional<long long> Seconds(const Json& value)
{
    // Stays -1 for types no branch takes, such as true, an array or a negative fraction, and is
    // then refused below.
    long long n = -1;
    // The unsigned test comes first because is_number_integer is true for unsigned values as well.
    // Comparing before converting keeps huge values from wrapping negative; the float branch
    // likewise compares before its cast, and 3599.9 gives 3599.
    if (value.is_number_unsigned())
        n = value.get<unsigned long long>() > static_cast<unsigned long long>(kMaxExpiry) ? kMaxExpiry
                                                                                        : value.get<long long>();
    else if (value.is_number_integer())
        n = value.get<long long>();
    else if (value.is_number_float() && value.get<double>() >= 0)
        n = value.get<double>() >= static_cast<double>(kMaxExpiry) ? kMaxExpiry
                                                                   : static_cast<long long>(value.get<double>());
    else if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        // Twelve digits are at most 999999999999, so the sum below cannot overflow. A sign or a
        // blank is refused: "3600" gives 3600, "+3600" nothing.
        if (s.empty() || s.size() > 12)
            return std::nullopt;
        n = 0;
        for (char c : s) {
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
    }
    if (n < 0)
        return std::nullopt;
    return n > kMaxExpiry ? kMaxExpiry : n;
}

}  // namespace

TokenResponse ReadTokenResponse(std::string_view body)
{
    if (body.size() > kMaxBody)
        return Unreadable("the answer is larger than 64 KiB");
    // With exceptions off, bad JSON yields a discarded value instead of a throw.
    const Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return Unreadable("the answer is not a JSON object");
    // The key alone decides, so an answer with both an error and an access_token is an error, even
    // if the error is null or a number; its text is then "?".
    if (const auto e = j.find("error"); e != j.end()) {
        TokenResponse r;
        r.kind = TokenResponse::Kind::Error;
        r.error = Shown(j, "error");
        r.errorDescription = Shown(j, "error_description");
        if (r.error.empty())
            r.error.push_back('?');  // an error all the same
        return r;
    }
    const auto access = j.find("access_token");
    if (access == j.end() || !access->is_string())
        return Unreadable("no access_token in the answer");
    TokenResponse r;
    r.accessToken = access->get<std::string>();
    if (r.accessToken.empty() || r.accessToken.size() > kMaxToken || !PrintableAscii(r.accessToken, false))
        return Unreadable("the access_token is not a bearer token");
    // A missing token_type is let through, but one that is present must be a string: "BEARER"
    // passes, null does not.
    if (const auto type = j.find("token_type"); type != j.end()) {
        if (!type->is_string() || !ascii::EqualsNoCase(type->get<std::string>(), "bearer"))
            return Unreadable("the token_type is not Bearer");
    }
    if (const auto refresh = j.find("refresh_token"); refresh != j.end() && !refresh->is_null()) {
        if (!refresh->is_string())
            return Unreadable("the refresh_token is not a string");
        r.refreshToken = refresh->get<std::string>();
        if (r.refreshToken.size() > kMaxToken || !PrintableAscii(r.refreshToken, false))
            return Unreadable("the refresh_token holds bytes a token cannot hold");
    }
    // Missing or null leaves expiresIn empty, so a granted answer may carry no lifetime.
    if (const auto expires = j.find("expires_in"); expires != j.end() && !expires->is_null()) {
        r.expiresIn = Seconds(*expires);
        if (!r.expiresIn)
            return Unreadable("expires_in is not a number of seconds");
    }
    // Set last, so Granted means that all the checks above have passed.
    r.kind = TokenResponse::Kind::Granted;
    return r;
}

}  // namespace oauth
