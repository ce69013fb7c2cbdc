// RFC 822 dates of the "Date" header, read leniently: any bytes give a
// finite day number.
#include <cmath>

#include "fuzz_support.h"
#include "mail/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string s(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(std::isfinite(ReadRfc822Date(s)));
    return 0;
}
