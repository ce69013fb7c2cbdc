#pragma once
// The date-time text: the user's short date, a blank and the user's long
// time (LC_TIME), in Shift_JIS; the blank and the time are left out at
// exactly 00:00:00.
#include <ctime>
#include <functional>
#include <string>

std::string DateTimeText();            // reads the clock
std::string DateTimeText(std::time_t t);
std::time_t ClockNow();                // the clock the texts read

// Test seam for the clock (an empty function restores the real one).
using ClockImpl = std::function<std::time_t()>;
ClockImpl SetClockImpl(ClockImpl impl);
