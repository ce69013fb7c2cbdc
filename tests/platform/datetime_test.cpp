#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The C locale's short date is %m/%d/%y and its long time %H:%M:%S.
TEST(DateTimeText, ShortDateBlankLongTimeAndMidnightAlone)
{
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("LC_ALL", "C", 1);
    const std::time_t t = 1767323045;  // 2026-01-02 03:04:05 UTC
    EXPECT_EQ(DateTimeText(t), "01/02/26 03:04:05");
    EXPECT_EQ(DateTimeText(t - 3 * 3600 - 4 * 60 - 5), "01/02/26");
    EXPECT_EQ(DateTimeText(t - 3 * 3600 - 4 * 60 - 4), "01/02/26 00:00:01");

    ClockImpl old = SetClockImpl([&] { return t; });
    EXPECT_EQ(DateTimeText(), "01/02/26 03:04:05");
    SetClockImpl(old);
}
