#include "platform/locale_text.h"

#include <gtest/gtest.h>

#include "platform/sjis.h"

namespace {

struct Case {
    const char* codeset;
    std::string in;
    std::string expected;  // Shift_JIS
};

TEST(LocaleText, EachCodesetBecomesShiftJis)
{
    const std::string name = Sjis("名前");
    const Case cases[] = {
        {"UTF-8", "\xE5\x90\x8D\xE5\x89\x8D", name},
        {"utf8", "\xE5\x90\x8D\xE5\x89\x8D", name},
        {"EUC-JP", "\xCC\xBE\xC1\xB0", name},
        {"SHIFT_JIS", name, name},
        {"ANSI_X3.4-1968", "No such file", "No such file"},
        // A byte the codeset does not know is one '?', the rest kept.
        {"ANSI_X3.4-1968", "a\xE5z", "a?z"},
        {"UTF-8", "a\xFFz", "a?z"},
        {"EUC-JP", "a\xCC", "a?"},
        // A character code page 932 cannot hold.
        {"UTF-8", "x\xF0\x9F\x98\x80y", "x?y"},
        {"no-such-codeset", "ok\xE5", "ok?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocaleToSjis(c.in, c.codeset), c.expected) << c.codeset << " " << c.in;
}

TEST(LocaleText, SystemErrorTextInTheCLocaleIsTheEnglishText)
{
    // The tests run in the C locale unless they set one.
    EXPECT_EQ(SystemErrorText(2), "No such file or directory");
}

}  // namespace
