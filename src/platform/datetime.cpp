#include "platform/datetime.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "platform/sjis.h"

namespace {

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
    std::size_t n = strftime_l(buf, sizeof buf, fmt, &tm, loc);
    return std::string(buf, n);
}

// Locale text to Shift_JIS; UTF-8 and ASCII locales are the ones that occur.
std::string ToSjis(const std::string& text, locale_t loc)
{
    std::string codeset = nl_langinfo_l(CODESET, loc);
    if (codeset == "UTF-8" || codeset == "utf8")
        return Utf8ToSjis(text);
    if (codeset == "SHIFT_JIS" || codeset == "CP932" || codeset == "ANSI_X3.4-1968")
        return text;
    iconv_t cd = iconv_open("CP932", codeset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return text;
    std::string out(text.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(text.data());
    std::size_t left = text.size(), room = out.size();
    char* dst = out.data();
    iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

}  // namespace

std::string DateTimeText(std::time_t t)
{
    locale_t loc = UserLocale();
    std::tm tm{};
    localtime_r(&t, &tm);
    std::string text = Format(nl_langinfo_l(D_FMT, loc), tm, loc);
    if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0)
        text += " " + Format(nl_langinfo_l(T_FMT, loc), tm, loc);
    return ToSjis(text, loc);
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
    ClockImpl old = std::move(Clock());
    Clock() = std::move(impl);
    return old;
}
