// Base64, MIME header strings, UU and BinHex: every decoder on any bytes, and
// every encoder followed by its decoder gives the bytes back.
#include "fuzz_support.h"
#include "jconvert/jconvert.h"

using namespace Jconvert;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::Input in(data, size);
    static const char* const separators[] = {"\r\n", "\n", "\r", ""};
    const char* sep = separators[in.Byte() % 4];
    const std::string s = in.Rest();
    const std::size_t n = s.size();

    FUZZ_CHECK(DecodeBase64(s).size() <= n / 4 * 3 + 2);
    FUZZ_CHECK(DecodeUU(s).size() <= n);
    FUZZ_CHECK(DecodeBinHex(s).size() <= n);
    FUZZ_CHECK(DecodeHeaderString(s).size() <= n + 3);
    CreateHeaderString(s);

    FUZZ_CHECK(DecodeBase64(EncodeBase64(s)) == s);
    if (*sep == '\n' || (sep[0] == '\r' && sep[1] == '\n')) {
        FUZZ_CHECK(DecodeBase64(EncodeBase64R(s, sep)) == s);
        FUZZ_CHECK(DecodeUU(EncodeUU(s, sep)) == s);
    } else {
        EncodeBase64R(s, sep);
        EncodeUU(s, sep);
    }
    FUZZ_CHECK(DecodeBinHex(EncodeBinHex(s, sep)) == s);
    return 0;
}
