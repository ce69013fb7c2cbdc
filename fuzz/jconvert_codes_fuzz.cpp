// Kanji code detection, the six converters, the two dispatchers, the
// single-character helpers and the line-break functions on any bytes.
#include "fuzz_support.h"
#include "jconvert/jconvert.h"

using namespace Jconvert;

// The first four bytes choose the codes and the character pair, the rest is the text; reordering
// these reads changes what every saved input means.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::Input in(data, size);
    const int code1 = static_cast<int>(in.Byte() % 10) - 1;  // -1..8: out of range too
    const int code2 = static_cast<int>(in.Byte() % 10) - 1;
    const unsigned char c1 = in.Byte(), c2 = in.Byte();
    const std::string s = in.Rest();
    const std::size_t n = s.size();

    const int detected = InCodeCheck(s);
    FUZZ_CHECK(detected >= JCODE_ASCII && detected <= JCODE_EUC_OR_SJIS);
    FUZZ_CHECK(jis2sjis(s).size() <= n);
    // A one-byte half-width kana takes two bytes in EUC, hence twice the input.
    FUZZ_CHECK(jis2euc(s).size() <= 2 * n);
    FUZZ_CHECK(euc2sjis(s).size() <= n);
    FUZZ_CHECK(sjis2euc(s).size() <= 2 * n);
    // Escape sequences cause the growth: a lone two-byte kanji becomes 3 + 2 + 3 = 8 bytes, within
    // 5 * 2 = 10.
    FUZZ_CHECK(sjis2jis83(s).size() <= 5 * n);
    FUZZ_CHECK(euc2jis83(s).size() <= 5 * n);
    // Results are dropped: the calls only have to return, even for codes out of range.
    ConvertJCode(s, code1);
    StrictConvertJCode(s, code1, code2);
    FUZZ_CHECK(ToSjis(c1, c2).size() <= 2);
    FUZZ_CHECK(ToJis(c1, c2).size() <= 2);

    const int breaks = ReturnCodeCheck(s);
    FUZZ_CHECK(breaks >= RETCODE_NONE && breaks <= RETCODE_LF);
    // A lone CR or LF may become CRLF, so text made only of breaks can double.
    FUZZ_CHECK(ConvertReturnCode(s, code1).size() <= 2 * n);
    FUZZ_CHECK(StrictConvertReturnCode(s, code1, code2).size() <= 2 * n);
    return 0;
}
