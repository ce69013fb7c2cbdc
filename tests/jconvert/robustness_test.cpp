// Any bytes at all: every function gives a result within its bounds. Run
// under the sanitizer build, this also shows that nothing reads or writes
// outside its input or output.
#include <gtest/gtest.h>

#include "jconvert/jconvert.h"
#include "test_util.h"

using namespace Jconvert;
using jconvert_test::RandomBytes;
using jconvert_test::ToHex;

namespace {

TEST(AnyBytes, EveryFunctionStaysWithinItsBounds) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> length(0, 70), code(-1, 8);
    for (int round = 0; round < 4000; ++round) {
        const std::string s = RandomBytes(rng, static_cast<std::size_t>(length(rng)));
        const std::size_t n = s.size();
        SCOPED_TRACE(ToHex(s));
        const int detected = InCodeCheck(s);
        EXPECT_GE(detected, JCODE_ASCII);
        EXPECT_LE(detected, JCODE_EUC_OR_SJIS);
        EXPECT_LE(jis2sjis(s).size(), n);
        EXPECT_LE(jis2euc(s).size(), 2 * n);
        EXPECT_LE(euc2sjis(s).size(), n);
        EXPECT_LE(sjis2euc(s).size(), 2 * n);
        EXPECT_LE(sjis2jis83(s).size(), 5 * n);
        EXPECT_LE(euc2jis83(s).size(), 5 * n);
        ConvertJCode(s, code(rng));
        StrictConvertJCode(s, code(rng), code(rng));
        EXPECT_LE(DecodeBase64(s).size(), n / 4 * 3 + 2);
        EXPECT_LE(DecodeUU(s).size(), n);
        EXPECT_LE(DecodeBinHex(s).size(), n);
        EXPECT_LE(DecodeHeaderString(s).size(), n + 3);
        CreateHeaderString(s);
        const int breaks = ReturnCodeCheck(s);
        EXPECT_GE(breaks, RETCODE_NONE);
        EXPECT_LE(breaks, RETCODE_LF);
        EXPECT_LE(ConvertReturnCode(s, code(rng)).size(), 2 * n);
        EXPECT_LE(StrictConvertReturnCode(s, code(rng), code(rng)).size(), 2 * n);
    }
}

}  // namespace
