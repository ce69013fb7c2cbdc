// RFC 822 dates of the "Date" header, read leniently and turned into local time.
#include <cctype>
#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "mail/message.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 as days since 1899-12-30

bool AllDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

int MonthNumber(const std::string& token)
{
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    if (token.size() < 3)
        return 0;
    const std::string head = ascii::UpperCase(token.substr(0, 3));
    for (int m = 0; m < 12; ++m)
        if (head == kMonths[m])
            return m + 1;
    return 0;
}

bool IsWeekday(const std::string& token)
{
    static const char* const kWeekdays[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    if (token.size() < 3)
        return false;
    const std::string head = ascii::UpperCase(token.substr(0, 3));
    for (const char* n : kWeekdays)
        if (head == n)
            return true;
    return false;
}

// Zone offset in minutes east of UTC.
std::optional<int> ZoneMinutes(const std::string& token)
{
    if ((token[0] == '+' || token[0] == '-') && token.size() == 5 && AllDigits(token.substr(1))) {
        const int v = std::stoi(token.substr(1));
        const int minutes = (v / 100) * 60 + v % 100;
        return token[0] == '-' ? -minutes : minutes;
    }
    static const struct {
        const char* name;
        int hours;
    } kZones[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4}, {"CST", -6},
                  {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}, {"JST", 9}};
    const std::string upper = ascii::UpperCase(token);
    for (const auto& n : kZones)
        if (upper == n.name)
            return n.hours * 60;
    return std::nullopt;
}

// Days from 1899-12-30 to the given civil date (proleptic Gregorian).
double DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long unixDays = static_cast<long long>(era) * 146097 + doe - 719468;
    return static_cast<double>(unixDays) + kUnixEpochDay;
}

bool ValidDay(int y, int m, int d)
{
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kMonthDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The first `limit` fields of the value: blanks, commas and line breaks
// separate them, comments are left out. "-Jan" and "-2024" are a separator
// plus a field; only "-hhmm" after a time is a zone. Reading stops once the
// fields a date can use are there.
std::vector<std::string> Tokens(const std::string& value, std::size_t limit)
{
    std::vector<std::string> out;
    std::string cur, previous;
    bool first = true;
    auto flush = [&] {
        if (cur.empty())
            return;
        std::string t = cur;
        const bool zoneLike = t.size() == 5 && t[0] == '-' && AllDigits(t.substr(1)) && !first &&
                              previous.find(':') != std::string::npos;
        if (t[0] == '-' && !zoneLike)
            t.erase(0, 1);
        if (!t.empty())
            out.push_back(std::move(t));
        previous = std::move(cur);
        first = false;
        cur.clear();
    };
    int comment = 0;
    for (char c : value) {
        if (out.size() >= limit)
            break;
        if (c == '(') {
            flush();
            ++comment;
        } else if (c == ')') {
            if (comment > 0)
                --comment;
        } else if (comment > 0) {
            continue;
        } else if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
            flush();
        } else if (c == '-' && !cur.empty()) {
            flush();  // a hyphen between day, month and year ...
            cur.push_back('-');  // ... or the sign of a zone offset
        } else {
            cur += c;
        }
    }
    flush();
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

bool IsScanSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%d" of sscanf: blanks, a sign, digits. A value beyond any valid time
// field is held as 1000 (with its sign), never overflowing.
bool ScanInt(const std::string& s, std::size_t& p, int& v)
{
    std::size_t q = p;
    while (q < s.size() && IsScanSpace(s[q]))
        ++q;
    bool negative = false;
    if (q < s.size() && (s[q] == '+' || s[q] == '-'))
        negative = s[q++] == '-';
    const std::size_t digits = q;
    int value = 0;
    for (; q < s.size() && s[q] >= '0' && s[q] <= '9'; ++q)
        value = std::min(value * 10 + (s[q] - '0'), 1000);
    if (q == digits)
        return false;
    v = negative ? -value : value;
    p = q;
    return true;
}

// The number of fields "%d:%d:%d%c" would fill from s.
int ScanTime(const std::string& s, int& h, int& m, int& sec)
{
    std::size_t p = 0;
    if (!ScanInt(s, p, h))
        return 0;
    if (p >= s.size() || s[p] != ':' || !ScanInt(s, ++p, m))
        return 1;
    if (p >= s.size() || s[p] != ':' || !ScanInt(s, ++p, sec))
        return 2;
    return p < s.size() ? 4 : 3;
}

// The date as written (no zone applied), and the zone in minutes.
std::optional<double> ParseWritten(const std::string& value, int& zone)
{
    std::vector<std::string> t = Tokens(value, 6);  // weekday, day, month, year, time, zone
    std::size_t i = 0;
    if (i < t.size() && IsWeekday(t[i]) && !AllDigits(t[i]))
        ++i;
    if (i + 3 > t.size())
        return std::nullopt;
    int day = 0, month = 0;
    if (AllDigits(t[i]) && MonthNumber(t[i + 1]) != 0) {
        day = std::stoi(t[i].substr(0, 3));
        month = MonthNumber(t[i + 1]);
    } else if (MonthNumber(t[i]) != 0 && AllDigits(t[i + 1])) {
        month = MonthNumber(t[i]);
        day = std::stoi(t[i + 1].substr(0, 3));
    } else {
        return std::nullopt;
    }
    i += 2;
    if (!AllDigits(t[i]) || t[i].size() > 4)
        return std::nullopt;
    int year = std::stoi(t[i]);
    if (t[i].size() <= 2)
        year += year < 80 ? 2000 : 1900;
    else if (t[i].size() == 3)
        year += 1900;
    ++i;
    if (year < 1900 || !ValidDay(year, month, day))
        return std::nullopt;
    double days = DaysFromCivil(year, month, day);
    if (i < t.size() && t[i].find(':') != std::string::npos) {
        int h = 0, m = 0, s = 0;
        const int n = ScanTime(t[i], h, m, s);
        if (n < 2 || n > 3 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60)
            return std::nullopt;
        days += (h * 3600 + m * 60 + s) / kSecondsPerDay;
        ++i;
    }
    if (i < t.size()) {
        if (auto z = ZoneMinutes(t[i]))
            zone = *z;
    }
    return days;
}

// Universal days to local days through the C library's zone rules.
double UniversalToLocal(double days)
{
    const double seconds = (days - kUnixEpochDay) * kSecondsPerDay;
    const std::time_t whole = static_cast<std::time_t>(seconds >= 0 ? seconds : seconds - 1);
    std::tm local{};
    if (localtime_r(&whole, &local) == nullptr)
        return days;
    return days + static_cast<double>(local.tm_gmtoff) / kSecondsPerDay;
}

}  // namespace

double ReadRfc822Date(const std::string& value)
{
    int zone = 0;
    const double written = ParseWritten(value, zone).value_or(0.0);
    return UniversalToLocal(written - zone / (24.0 * 60.0));
}
