#include "platform/sleep.h"

#include <chrono>
#include <thread>

namespace {
SleepImpl& Impl()
{
    static SleepImpl impl;
    return impl;
}
}  // namespace

void Sleep(unsigned milliseconds)
{
    if (Impl()) {
        Impl()(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

SleepImpl SetSleepImpl(SleepImpl impl)
{
    SleepImpl old = std::move(Impl());
    Impl() = std::move(impl);
    return old;
}
