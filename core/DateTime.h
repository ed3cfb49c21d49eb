// The date-time value of the records and logs: days since 30 December 1899 as a double, the fraction
// being the time of day (0 means none). Built from and checked against calendar components.
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;

constexpr double kMSecsPerDay = 86400000.0;

struct XDateTimeParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
    int DayOfWeek = 6;  // 0 = Sunday
};

bool IsLeapYear(int year);
bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int millisecond);

// False (and the value untouched) when the components do not form a date or time of day.
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value);
// The same, raising EConvertError for invalid components.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);

// A date and a time of day as one value. Before day 0 the fraction counts from the day's start too, so
// the time is taken away there rather than added.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Components of a value; the time of day is rounded to the millisecond.
XDateTimeParts DecodeDateTime(TDateTime value);

// The current local date and time, from the program's clock.
TDateTime Now();
// Conversions between wall-clock instants (ns since 1970 UTC) and local date-times.
TDateTime WallNsToLocalDateTime(std::int64_t wallNs);
std::int64_t LocalDateTimeToWallNs(TDateTime value);

// Formats with the patterns the suite uses: yyyy, yy, mm (month), dd, ddd (Sun..Sat), hh, nn (minutes),
// ss, zzz (milliseconds), a/p (a before noon, p after; hh then counts 12, 1 .. 11); any other character is
// copied. US-English names and separators.
std::string FormatDateTime(const std::string& pattern, TDateTime value);
