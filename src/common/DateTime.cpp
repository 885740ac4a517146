/*
 * Converts between calendar fields and a floating day count whose whole part is the day and whose
 * fraction is the time of day. It also converts between that count, the system clock and text.
 * EncodeDateTime and DecodeDateTime are the core, and every other public function goes through one
 * of them. DaysFromCivil and CivilFromDays map a civil date to days since 1970 and back, and
 * kUnixEpochDays shifts that count to the stored epoch. Clock conversions use the C library's
 * local-time functions, so their results depend on the process's time zone.
 */
#include "common/DateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace
{
// Milliseconds in a day; the time of day is stored as a fraction of this.
constexpr double kMsPerDay = 86400000.0;
// Days from 1970-01-01 back to the epoch of the day count, 1899-12-30.
constexpr long long kUnixEpochDays = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // Counts March as the first month, so the leap day ends a year; January and February belong to
    // the year before.
    y -= m <= 2;
    // Eras are 400-year spans; subtracting 399 first makes the division round down for negative
    // years.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, 0 to 365.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the day count of a 400-year era; the last offset moves day 0 to the 1970 start the
    // function counts from.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& year, int& month, int& day)
{
    // The inverse of DaysFromCivil: the same shift and eras, then the year, month and day are
    // taken off in turn.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp 10 and 11 are January and February, which belong to the following March-based year, hence
    // the year's +1 below.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already be 1 to 12 because it indexes kDays.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads one field of digits at text[pos]; false when there is none or it is too long.
bool ReadNumber(const std::string& text, std::size_t& pos, int& value)
{
    const std::size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
    {
        // A fifth digit fails the field, so each field has at most four digits and value cannot
        // overflow.
        if (pos - start >= 4)
            return false;
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    // False when not even one digit was found at pos.
    return pos > start;
}

bool Expect(const std::string& text, std::size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}
} // namespace

std::optional<TDateTime> EncodeDateTime(const TDateTimeParts& p)
{
    // The month tests come before DaysInMonth in the ||, so a bad month never indexes its table.
    if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > DaysInMonth(p.Year, p.Month))
        return std::nullopt;
    if (p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 ||
        p.Millisecond < 0 || p.Millisecond > 999)
        return std::nullopt;
    const double days = static_cast<double>(
        DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) + kUnixEpochDays);
    // Time of day in milliseconds, 0 to 86399999. Example: for the day before the epoch at 12:00,
    // days is -1 and the result is -1.5, not -0.5.
    const double ms = ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond;
    // Before the epoch the fraction still counts forward from midnight of the day (the
    // whole part is the day, the fraction's magnitude the time), as stored values expect.
    return days < 0 ? days - ms / kMsPerDay : days + ms / kMsPerDay;
}

TDateTimeParts DecodeDateTime(TDateTime value)
{
    // trunc keeps the sign with the whole part, and the time is taken from the fraction's
    // magnitude, matching EncodeDateTime.
    double whole = std::trunc(value);
    long long ms = std::llround(std::fabs(value - whole) * kMsPerDay);
    // Rounding can reach a whole day: a fraction of 0.9999999999 gives 86400000 ms, which becomes
    // 00:00 and moves whole one step away from zero.
    if (ms >= static_cast<long long>(kMsPerDay))
    {
        ms -= static_cast<long long>(kMsPerDay);
        whole += value < 0 ? -1 : 1;
    }
    TDateTimeParts parts;
    // whole counts from the stored epoch; subtracting kUnixEpochDays gives the days since 1970
    // that CivilFromDays expects.
    CivilFromDays(static_cast<long long>(whole) - kUnixEpochDays, parts.Year, parts.Month, parts.Day);
    parts.Millisecond = static_cast<int>(ms % 1000);
    parts.Second = static_cast<int>(ms / 1000 % 60);
    parts.Minute = static_cast<int>(ms / 60000 % 60);
    // ms is below one day here, so Hour is 0 to 23.
    parts.Hour = static_cast<int>(ms / 3600000);
    return parts;
}

TDateTime ToDateTime(std::chrono::system_clock::time_point time)
{
    // to_time_t drops the fraction of a second; that remainder is measured separately below.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    const auto sinceSecond = time - std::chrono::system_clock::from_time_t(seconds);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count();
    // A negative remainder is taken as 0 milliseconds.
    if (ms < 0)
        ms = 0;
    TDateTimeParts parts{local.tm_year + 1900, local.tm_mon + 1,           local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec,         static_cast<int>(ms % 1000)};
    // EncodeDateTime refuses a seconds value of 60, so it is held at 59.
    if (parts.Second > 59)
        parts.Second = 59; // a leap second
    // A year outside 1 to 9999 fails the encoding and yields 0.0, midnight of the epoch day.
    return EncodeDateTime(parts).value_or(0.0);
}

std::chrono::system_clock::time_point FromDateTime(TDateTime value)
{
    const TDateTimeParts p = DecodeDateTime(value);
    std::tm local{};
    local.tm_year = p.Year - 1900;
    local.tm_mon = p.Month - 1;
    local.tm_mday = p.Day;
    local.tm_hour = p.Hour;
    local.tm_min = p.Minute;
    local.tm_sec = p.Second;
    // -1 lets mktime decide whether daylight saving applies to that local time.
    local.tm_isdst = -1;
    const std::time_t seconds = ::mktime(&local);
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(p.Millisecond);
}

TDateTime NowDateTime()
{
    return ToDateTime(std::chrono::system_clock::now());
}

std::string DateTimeToText(TDateTime value)
{
    // Milliseconds are dropped, not rounded: 12:00:00.600 prints as 12:00:00.
    const TDateTimeParts p = DecodeDateTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    return text;
}

TDateTime TextToDateTime(const std::string& text, TDateTime fallback)
{
    std::size_t pos = text.find_first_not_of(" \t");
    const std::size_t end = text.find_last_not_of(" \t");
    // Empty or all-blank text reads as fallback.
    if (pos == std::string::npos)
        return fallback;
    // end is valid here, because a non-blank character exists.
    const std::string trimmed = text.substr(pos, end - pos + 1);
    pos = 0;
    TDateTimeParts p;
    if (!ReadNumber(trimmed, pos, p.Year) || !Expect(trimmed, pos, '-') || !ReadNumber(trimmed, pos, p.Month) ||
        !Expect(trimmed, pos, '-') || !ReadNumber(trimmed, pos, p.Day))
        return fallback;
    // A date alone leaves the time at 00:00:00 from the TDateTimeParts defaults.
    if (pos < trimmed.size())
    {
        // Date and time must be separated by spaces, at least one; a tab there fails.
        if (!Expect(trimmed, pos, ' '))
            return fallback;
        while (pos < trimmed.size() && trimmed[pos] == ' ')
            ++pos;
        if (!ReadNumber(trimmed, pos, p.Hour) || !Expect(trimmed, pos, ':') || !ReadNumber(trimmed, pos, p.Minute))
            return fallback;
        // Seconds are optional and stay 0 when absent.
        if (pos < trimmed.size() && (!Expect(trimmed, pos, ':') || !ReadNumber(trimmed, pos, p.Second)))
            return fallback;
        // Anything left after the last field, such as a fraction of a second, rejects the whole
        // text.
        if (pos != trimmed.size())
            return fallback;
    }
    // Range checks, such as hour 24 or a day past the month's end, happen in EncodeDateTime.
    return EncodeDateTime(p).value_or(fallback);
}
