/*
 * Pauses the calling thread unless a replacement is set: both waits ask Impl() first, and
 * SetSleepImpl swaps what it holds.
 */
#include "platform/sleep.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
SleepImpl& Impl()
{
    // Built at first use, so a call from another file's static initializer finds it ready.
    static SleepImpl impl;
    return impl;
}
}  // namespace

long long SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Sleep(unsigned milliseconds)
{
    if (Impl()) {
        Impl()(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SleepInSlices(unsigned milliseconds, unsigned sliceMs, const std::function<void()>& betweenSlices)
{
    if (Impl()) {
        Impl()(milliseconds);
        if (betweenSlices)
            betweenSlices();
        return;
    }
    using Clock = std::chrono::steady_clock;
    // A sliceMs of 0 counts as 1, or the loop would spin without sleeping.
    const auto slice = std::chrono::milliseconds(std::max(1u, sliceMs));
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        // The last slice is cut to the time left: 250 ms in slices of 100 sleeps about 100, 100
        // and 50.
        std::this_thread::sleep_for(std::min<Clock::duration>(slice, deadline - now));
        if (betweenSlices)
            betweenSlices();
    }
}

SleepImpl SetSleepImpl(SleepImpl impl)
{
    SleepImpl old = std::move(Impl());
    Impl() = std::move(impl);
    return old;
}
