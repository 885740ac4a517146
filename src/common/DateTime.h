#pragma once

#include <chrono>
#include <optional>
#include <string>

// Date-times as the database, the settings files and the servers share them: a day count
// since 30 December 1899 with the time of day as the fraction (1.5 = 31 December 1899,
// 12:00). Local time; the value carries no time zone.
using TDateTime = double;

struct TDateTimeParts
{
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

// nullopt when a field is out of range (month 13, 30 February, hour 24...).
std::optional<TDateTime> EncodeDateTime(const TDateTimeParts& parts);
// Rounded to the millisecond.
TDateTimeParts DecodeDateTime(TDateTime value);

// The local time now, and conversions from and to the system clock in local time.
TDateTime NowDateTime();
TDateTime ToDateTime(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point FromDateTime(TDateTime value);

// "yyyy-mm-dd hh:mm:ss".
std::string DateTimeToText(TDateTime value);
// Reads "y-m-d" optionally followed by a blank and "h:m" or "h:m:s" (fields of one or more
// digits, blanks around the whole allowed); fallback for anything else or a date that does
// not exist.
TDateTime TextToDateTime(const std::string& text, TDateTime fallback);
