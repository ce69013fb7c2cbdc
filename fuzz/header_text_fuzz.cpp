// Header text of any charset: any bytes decode within the output bound, with
// no zero byte, and the same way twice (the cached descriptors keep no state
// from one value to the next).
#include "fuzz_support.h"
#include "header_text/header_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    const std::string out = header_text::DecodeHeaderText(s);
    FUZZ_CHECK(out.size() <= header_text::kOutputLimit);
    FUZZ_CHECK(out.find('\0') == std::string::npos);
    FUZZ_CHECK(header_text::DecodeHeaderText(s) == out);
    (void)header_text::HoldsJapaneseScript(out);
    return 0;
}
