/*
 * Builds the base64 response a client sends to log in with a bearer token, and reads the base64
 * JSON that a server answers a refused token with. Both builders check their inputs before joining
 * them, since the \x01 bytes between the parts are the only framing there is. Reading runs the
 * other way: a size limit, base64, JSON, then a filter on each field kept. No function holds state
 * between calls, and bad input comes back as nullopt.
 */
#include "mail/sasl.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "jconvert/jconvert.h"
#include "platform/base64_digit.h"

namespace oauth {

namespace {

// Applied to the base64 text before decoding, so the JSON parsed is at most 3072 bytes.
constexpr std::size_t kMaxChallenge = 4096;
constexpr std::size_t kMaxField = 200;

// Bytes from 0x80 up pass, so a user name in UTF-8 is accepted while a \x01 in it is not.
bool HasControl(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A bearer token is printable ASCII without blanks (RFC 6750 b64token and
// what providers issue); anything else could end the kvpair early.
bool FitsBearer(std::string_view token)
{
    if (token.empty())
        return false;
    for (char c : token)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

// One pass over the input, so the "=" of an escape is not escaped again: "a,b=c" gives
// "a=2Cb=3Dc".
std::string SaslName(std::string_view user)
{
    std::string out;
    for (char c : user) {
        if (c == ',')
            out += "=2C";
        else if (c == '=')
            out += "=3D";
        else
            out += c;
    }
    return out;
}

// A field that is absent, no string, too long or not printable ASCII comes back empty, and the
// other fields are still read.
std::string ShortAscii(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return {};
    const std::string& s = it->get_ref<const std::string&>();
    if (s.size() > kMaxField)
        return {};
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return {};
    return s;
}

}  // namespace

std::string Base64(std::string_view bytes)
{
    return Jconvert::EncodeBase64(std::string(bytes));
}

std::optional<std::string> Base64Decode(std::string_view text)
{
    // Empty text passes and decodes to an empty string.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding only at the very end: "x=" or "xx" short of a full quartet.
        int pad = 0;
        if (i + 4 == text.size() && text[i + 3] == '=')
            pad = text[i + 2] == '=' ? 2 : 1;
        unsigned v = 0;
        for (int k = 0; k < 4 - pad; ++k) {
            const int d = Base64Digit(text[i + static_cast<std::size_t>(k)]);
            if (d < 0)
                return std::nullopt;
            v = v << 6 | static_cast<unsigned>(d);
        }
        // Moves the digits to the top of the 24 bits. "TQ==" has pad 2 and digits 19 and 16: v is
        // 1232, shifted by 12 bits, and its top byte is 77, "M".
        v <<= 6 * pad;
        out += static_cast<char>((v >> 16) & 255);
        if (pad < 2)
            out += static_cast<char>((v >> 8) & 255);
        if (pad < 1)
            out += static_cast<char>(v & 255);
    }
    return out;
}

std::optional<std::string> Xoauth2Response(std::string_view user, std::string_view token)
{
    if (user.empty() || HasControl(user) || !FitsBearer(token))
        return std::nullopt;
    // The literal is split after \x01 because the "a" of "auth" would otherwise be read as another
    // hexadecimal digit of the escape.
    return Base64("user=" + std::string(user) + "\x01" "auth=Bearer " + std::string(token) + "\x01\x01");
}

std::optional<std::string> OauthBearerResponse(std::string_view user, std::string_view host, int port,
                                               std::string_view token)
{
    if (user.empty() || HasControl(user) || HasControl(host) || !FitsBearer(token))
        return std::nullopt;
    return Base64("n,a=" + SaslName(user) + ",\x01" "host=" + std::string(host) + "\x01" "port=" +
                  std::to_string(port) + "\x01" "auth=Bearer " + std::string(token) + "\x01\x01");
}

std::optional<SaslChallenge> ReadSaslChallenge(std::string_view base64)
{
    if (base64.size() > kMaxChallenge)
        return std::nullopt;
    const std::optional<std::string> text = Base64Decode(base64);
    if (!text)
        return std::nullopt;
    // With exceptions off, a parse failure gives a discarded value, which is no object, so the
    // next test covers it too.
    const nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object())
        return std::nullopt;
    return SaslChallenge{ShortAscii(j, "status"), ShortAscii(j, "scope"), ShortAscii(j, "openid-configuration")};
}

}  // namespace oauth
