#pragma once
// Blocking pause of the calling thread; window messages are not processed.
#include <functional>

void Sleep(unsigned milliseconds);

// Test seam: replaces the pause (an empty function restores the real one).
// Returns the previous replacement.
using SleepImpl = std::function<void(unsigned)>;
SleepImpl SetSleepImpl(SleepImpl impl);
