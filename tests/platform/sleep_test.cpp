#include "platform/sleep.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Sleep, SeamReplacesAndRestoresThePause)
{
    std::vector<unsigned> seen;
    SleepImpl old = SetSleepImpl([&](unsigned ms) { seen.push_back(ms); });
    Sleep(5000);
    Sleep(1);
    EXPECT_EQ(seen, (std::vector<unsigned>{5000, 1}));
    SleepImpl mine = SetSleepImpl(old);
    EXPECT_TRUE(static_cast<bool>(mine));
    Sleep(0);  // the real pause again: returns and records nothing
    EXPECT_EQ(seen.size(), 2u);
}
