#include "sweep/while_answering.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The work runs elsewhere while the window gets its turns: it finishes only
// once the hook has been called, which a call made in place would never see.
TEST(WhileAnswering, TheWindowGetsItsTurnsWhileTheWorkRuns)
{
    auto turns = std::make_shared<std::atomic<int>>(0);
    TIdAntiFreeze hook;
    hook.Process = [turns] { ++*turns; };
    const int got = WhileAnswering([turns] {
        for (int i = 0; i < 400 && *turns < 3; ++i)
            std::this_thread::sleep_for(5ms);
        return *turns >= 3 ? 42 : -1;
    });
    EXPECT_EQ(got, 42);
}

// A close thrown from the hook ends the wait at once; the work ends alone,
// with what it owns.
TEST(WhileAnswering, AnAbandonLeavesTheWorkToEndAlone)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        TIdAntiFreeze hook;
        hook.Process = [] { throw std::runtime_error("closed"); };
        EXPECT_THROW(WhileAnswering([release, ended] {
                         while (!*release)
                             std::this_thread::sleep_for(1ms);
                         *ended = true;
                         return std::string("secret");
                     }),
                     std::runtime_error);
    }
    EXPECT_FALSE(*ended);
    *release = true;
    for (int i = 0; i < 2000 && !*ended; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(*ended);
}

}  // namespace
