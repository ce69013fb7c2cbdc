// The header record's encoded words: any bytes decode or raise the conversion
// error, never anything else; the result holds no zero byte.
#include "fuzz_support.h"
#include "header_text/encoded_words.h"
#include "platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string s(reinterpret_cast<const char*>(data), size);
    try {
        const std::string out = header_text::DecodeEncodedWords(s);
        FUZZ_CHECK(out.find('\0') == std::string::npos);
    } catch (const EConvertError&) {
    }
    return 0;
}
