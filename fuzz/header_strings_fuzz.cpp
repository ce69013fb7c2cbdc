// Jconvert's MIME header strings: any bytes through DecodeHeaderString and
// CreateHeaderString; a text without "=" comes back from decoding as it was,
// and plain printable ASCII passes both unchanged.
#include "fuzz_support.h"
#include "jconvert/jconvert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string s(reinterpret_cast<const char*>(data), size);
    const std::string decoded = Jconvert::DecodeHeaderString(s);
    if (s.find('=') == std::string::npos)
        FUZZ_CHECK(decoded == s);
    const std::string created = Jconvert::CreateHeaderString(s);
    bool plain = true;
    for (unsigned char c : s)
        plain = plain && c >= 0x20 && c < 0x7F && c != '=';
    if (plain)
        FUZZ_CHECK(created == s && Jconvert::DecodeHeaderString(created) == s);
    return 0;
}
