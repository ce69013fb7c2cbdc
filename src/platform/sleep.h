#pragma once
// Blocking pause of the calling thread; window messages are not processed.
#include <functional>

void Sleep(unsigned milliseconds);

// Milliseconds of the steady clock, for deadlines and gaps (never a date).
long long SteadyMs();

// Waits milliseconds in slices of at most sliceMs and calls betweenSlices
// after each, so that the caller's window can answer; an exception from
// betweenSlices ends the wait. The wait ends at its deadline however long
// betweenSlices takes. With a replacement set (below), the replacement gets
// the whole wait at once and betweenSlices runs once after it.
void SleepInSlices(unsigned milliseconds, unsigned sliceMs, const std::function<void()>& betweenSlices);

// Test seam: replaces the pause (an empty function restores the real one).
// Returns the previous replacement.
using SleepImpl = std::function<void(unsigned)>;
SleepImpl SetSleepImpl(SleepImpl impl);
