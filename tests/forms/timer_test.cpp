#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <climits>

#include "forms/timer.h"

namespace {

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        timer.OnTimer = [this](TObject* s) {
            EXPECT_EQ(s, &timer);
            ++ticks;
        };
    }
    TTimer timer;
    int ticks = 0;
};

TEST_F(TimerTest, ZeroStopsAndOtherValuesRun)
{
    EXPECT_FALSE(timer.Running());
    timer.SetInterval(600000);
    EXPECT_TRUE(timer.Running());
    EXPECT_EQ(timer.CountingTimer()->interval(), 600000);
    timer.ExpireForTest();
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(timer.Running());   // ticks go on every period
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Running());
    timer.ExpireForTest();
    EXPECT_EQ(ticks, 1);
}

// Intervals past what one Qt timer counts are counted in pieces; only the end
// of the whole interval ticks, and setting an interval restarts the count.
TEST_F(TimerTest, LongIntervalsCountInPiecesAndRestartWhenSet)
{
    const std::uint32_t interval = 3000000000u;
    timer.SetInterval(interval);
    EXPECT_EQ(timer.CountingTimer()->interval(), INT_MAX);
    timer.ExpireForTest();
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(timer.CountingTimer()->interval(), static_cast<int>(interval - INT_MAX));

    timer.SetInterval(interval);   // same value: the countdown starts afresh
    EXPECT_EQ(timer.CountingTimer()->interval(), INT_MAX);
    timer.ExpireForTest();
    timer.ExpireForTest();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer.Interval(), interval);
    EXPECT_EQ(timer.CountingTimer()->interval(), INT_MAX);   // next period begun
}

TEST_F(TimerTest, HandlerMayChangeTheInterval)
{
    timer.OnTimer = [this](TObject*) {
        ++ticks;
        timer.SetInterval(0);
    };
    timer.SetInterval(1000);
    timer.ExpireForTest();
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer.Running());
}

TEST_F(TimerTest, TicksFromTheEventLoop)
{
    timer.SetInterval(5);
    QElapsedTimer bound;
    bound.start();
    while (ticks < 2 && bound.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GE(ticks, 2);
}

}  // namespace
