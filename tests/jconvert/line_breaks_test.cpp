// Line-break detection and conversion.
#include <gtest/gtest.h>

#include "jconvert/jconvert.h"
#include "test_util.h"

using namespace Jconvert;
using jconvert_test::ToHex;

namespace {

TEST(ReturnCodeCheck, FirstLineBreakDecides) {
    const std::pair<std::string, int> cases[] = {
        {"", RETCODE_NONE},         {"abc", RETCODE_NONE},         {"a\r\nb\nc", RETCODE_CRLF},
        {"a\rb\r\n", RETCODE_CR},   {"a\r", RETCODE_CR},           {"a\nb\r\nc", RETCODE_LF},
        {"\n\r", RETCODE_LF},       {"\r\r\n", RETCODE_CR},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(ReturnCodeCheck(text), code) << ToHex(text);
}

TEST(ConvertReturnCode, RewritesTheDetectedKind) {
    const struct {
        std::string in;
        int target;
        std::string out;
    } cases[] = {
        {"", RETCODE_LF, ""},
        {"abc", RETCODE_CRLF, "abc"},
        {"a\r\nb", RETCODE_LF, "a\nb"},
        {"a\r\nb", RETCODE_CR, "a\rb"},
        {"a\r\nb", RETCODE_NONE, "ab"},
        {"a\r\nb", -3, "ab"},
        {"a\r\nb", 4, "ab"},
        {"a\r\nb\r\n", RETCODE_CRLF, "a\r\nb\r\n"},
        {"a\rb", RETCODE_CRLF, "a\r\nb"},
        {"a\nb\n\n", RETCODE_CRLF, "a\r\nb\r\n\r\n"},
        // Mixed texts: only the detected kind is rewritten.
        {"a\nb\r\nc", RETCODE_CRLF, "a\r\nb\r\r\nc"},  // the LF of the later pair too
        {"a\rb\r\nc", RETCODE_LF, "a\nb\n\nc"},        // the LF of the later pair stays
        {"a\r\nb\nc", RETCODE_CR, "a\rb\nc"},          // a lone LF stays
        // Detected CR LF: a CR that is not followed by LF is a line break of its
        // own and takes nothing with it.
        {"a\r\nb\rc", RETCODE_LF, "a\nb\nc"},
        {"a\r\nb\r", RETCODE_LF, "a\nb\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(ConvertReturnCode(c.in, c.target)), ToHex(c.out)) << ToHex(c.in) << " to " << c.target;
}

TEST(StrictConvertReturnCode, UsesTheGivenKind) {
    const struct {
        std::string in;
        int source, target;
        std::string out;
    } cases[] = {
        {"a\nb\r\nc", RETCODE_CRLF, RETCODE_LF, "a\nb\nc"},
        {"a\r\nb\nc", RETCODE_LF, RETCODE_CR, "a\r\rb\rc"},
        {"a\r\nb", RETCODE_CR, RETCODE_NONE, "a\nb"},
        {"a\r\nb", RETCODE_NONE, RETCODE_LF, "a\r\nb"},
        {"a\r\nb", RETCODE_CRLF, RETCODE_CRLF, "a\r\nb"},
        {"", RETCODE_LF, RETCODE_CRLF, ""},
        // A source that names no line break changes nothing.
        {"a\r\nb\nc", 4, RETCODE_CR, "a\r\nb\nc"},
        {"a\r\nb\nc", -1, RETCODE_CR, "a\r\nb\nc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(StrictConvertReturnCode(c.in, c.source, c.target)), ToHex(c.out))
            << ToHex(c.in) << " from " << c.source << " to " << c.target;
}

}  // namespace
