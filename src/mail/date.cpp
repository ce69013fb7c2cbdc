// RFC 822 dates of the "Date" header, read leniently and turned into local time.
#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "mail/ascii.h"
#include "mail/message.h"

namespace {

constexpr double SecondsPerDay = 86400.0;
constexpr double UnixEpochDay = 25569.0;  // 1970-01-01 as days since 1899-12-30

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
    static const char* const names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    if (token.size() < 3)
        return 0;
    const std::string head = mail_ascii::UpperCase(token.substr(0, 3));
    for (int m = 0; m < 12; ++m)
        if (head == names[m])
            return m + 1;
    return 0;
}

bool IsWeekday(const std::string& token)
{
    static const char* const names[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    if (token.size() < 3)
        return false;
    const std::string head = mail_ascii::UpperCase(token.substr(0, 3));
    for (const char* n : names)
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
    } names[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4}, {"CST", -6},
                 {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}, {"JST", 9}};
    const std::string upper = mail_ascii::UpperCase(token);
    for (const auto& n : names)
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
    return static_cast<double>(unixDays) + UnixEpochDay;
}

bool ValidDay(int y, int m, int d)
{
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= lengths[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::vector<std::string> Tokens(const std::string& value)
{
    std::vector<std::string> tokens;
    std::string cur;
    int comment = 0;
    auto flush = [&] {
        if (!cur.empty())
            tokens.push_back(cur);
        cur.clear();
    };
    for (char c : value) {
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
    // "-Jan" and "-2024" are separators plus a field; only "-hhmm" after a time is a zone.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string t = tokens[i];
        const bool zoneLike = t.size() == 5 && t[0] == '-' && AllDigits(t.substr(1)) && i > 0 &&
                              tokens[i - 1].find(':') != std::string::npos;
        if (t[0] == '-' && !zoneLike)
            t.erase(0, 1);
        if (!t.empty())
            out.push_back(t);
    }
    return out;
}

// The date as written (no zone applied), and the zone in minutes.
std::optional<double> ParseWritten(const std::string& value, int& zone)
{
    std::vector<std::string> t = Tokens(value);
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
        char extra = 0;
        const int n = std::sscanf(t[i].c_str(), "%d:%d:%d%c", &h, &m, &s, &extra);
        if (n < 2 || n > 3 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60)
            return std::nullopt;
        days += (h * 3600 + m * 60 + s) / SecondsPerDay;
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
    const double seconds = (days - UnixEpochDay) * SecondsPerDay;
    const std::time_t whole = static_cast<std::time_t>(seconds >= 0 ? seconds : seconds - 1);
    std::tm local{};
    if (localtime_r(&whole, &local) == nullptr)
        return days;
    return days + static_cast<double>(local.tm_gmtoff) / SecondsPerDay;
}

}  // namespace

double ReadRfc822Date(const std::string& value)
{
    int zone = 0;
    const double written = ParseWritten(value, zone).value_or(0.0);
    return UniversalToLocal(written - zone / (24.0 * 60.0));
}
