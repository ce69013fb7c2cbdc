#include "platform/sleep.h"

#include <gtest/gtest.h>

#include <chrono>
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

// The wait lasts its whole length and hands out turns between slices; a turn
// that throws ends it there.
TEST(Sleep, SlicedWaitGivesTurnsUntilItsDeadline)
{
    using Clock = std::chrono::steady_clock;
    int turns = 0;
    const auto start = Clock::now();
    SleepInSlices(200, 15, [&] { ++turns; });
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_GE(turns, 2);    // one turn would mean a single 200 ms block
    EXPECT_LE(turns, 200);

    struct Stop {};
    turns = 0;
    EXPECT_THROW(SleepInSlices(5000, 15, [&] {
        if (++turns == 3)
            throw Stop();
    }), Stop);
    EXPECT_EQ(turns, 3);
}

TEST(Sleep, SeamTakesASlicedWaitWholeAndGivesOneTurn)
{
    std::vector<unsigned> seen;
    int turns = 0;
    SleepImpl old = SetSleepImpl([&](unsigned ms) { seen.push_back(ms); });
    SleepInSlices(5000, 15, [&] { ++turns; });
    SetSleepImpl(old);
    EXPECT_EQ(seen, (std::vector<unsigned>{5000}));
    EXPECT_EQ(turns, 1);
}
