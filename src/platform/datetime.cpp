/*
 * Writes a time as text in the user's locale and converts it for the program, with a clock that
 * can be replaced. Both DateTimeText() and ClockNow read the function held by Clock() and fall
 * back to the system time when it is empty.
 */
#include "platform/datetime.h"

#include <langinfo.h>
#include <locale.h>

#include "platform/locale_text.h"

namespace {

// A static inside a function exists from its first use, even if that comes from another file's
// static initialiser.
ClockImpl& Clock()
{
    static ClockImpl impl;
    return impl;
}

// The user's locale, read once from the environment without touching the
// process-wide locale; "C" when the named locale is not installed.
locale_t UserLocale()
{
    static locale_t loc = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

std::string Format(const char* fmt, const std::tm& tm, locale_t loc)
{
    char buf[256];
    // strftime_l returns 0 when the result does not fit, which gives an empty string, not a cut
    // one.
    std::size_t n = strftime_l(buf, sizeof buf, fmt, &tm, loc);
    return std::string(buf, n);
}

}  // namespace

std::string DateTimeText(std::time_t t)
{
    locale_t loc = UserLocale();
    std::tm tm{};
    localtime_r(&t, &tm);
    std::string text = Format(nl_langinfo_l(D_FMT, loc), tm, loc);
    // Tested on local time, so it is local midnight that drops the time.
    if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0)
        text += " " + Format(nl_langinfo_l(T_FMT, loc), tm, loc);
    return LocaleToSjis(text, nl_langinfo_l(CODESET, loc));
}

std::string DateTimeText()
{
    return DateTimeText(Clock() ? Clock()() : std::time(nullptr));
}

std::time_t ClockNow()
{
    return Clock() ? Clock()() : std::time(nullptr);
}

ClockImpl SetClockImpl(ClockImpl impl)
{
    // Handing back the former function lets a caller restore it afterwards.
    ClockImpl old = std::move(Clock());
    Clock() = std::move(impl);
    return old;
}
