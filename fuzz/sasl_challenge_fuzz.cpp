// A refusing server's "+ " challenge: base64 of JSON, both untrusted. Never
// a throw; what is kept is short printable ASCII; base64 decoding is the
// exact reverse of encoding.
#include <string>

#include "fuzz_support.h"
#include "mail/sasl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The input as the challenge's text, and as the JSON it carries.
    for (const std::string& challenge : {text, oauth::Base64(text)}) {
        if (const auto c = oauth::ReadSaslChallenge(challenge))
            FUZZ_CHECK(fuzzsupport::PrintableLine(c->status) && fuzzsupport::PrintableLine(c->scope) &&
                       fuzzsupport::PrintableLine(c->openidConfiguration));
    }
    FUZZ_CHECK(oauth::Base64Decode(oauth::Base64(text)) == text);
    // Accepted text is whole quartets, padding only at the end: three bytes
    // a quartet, one fewer per '='.
    if (const auto decoded = oauth::Base64Decode(text); decoded && !text.empty()) {
        const std::size_t padding = text.size() - 1 - text.find_last_not_of('=');
        FUZZ_CHECK(padding <= 2 && decoded->size() == text.size() / 4 * 3 - padding);
    }
    return 0;
}
