#include "core/DateTime.h"

#include <cmath>

#include "core/Errors.h"
#include "core/Format.h"
#include "platform/Clock.h"

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// Day 0 of the date-time value, 1899-12-30, counted from 1970-01-01.
constexpr std::int64_t kEpochOffsetDays = -25569;

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidDate(int year, int month, int day)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    int last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    return day <= last;
}

bool IsValidTime(int hour, int minute, int second, int millisecond)
{
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && millisecond >= 0 &&
           millisecond < 1000;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value)
{
    if (!IsValidDate(year, month, day)) return false;
    value = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                                kEpochOffsetDays);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value)
{
    if (!IsValidTime(hour, minute, second, millisecond)) return false;
    value = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime v = 0;
    if (!TryEncodeDate(year, month, day, v)) throw EConvertError("Invalid argument to date encode");
    return v;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
    TDateTime v = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, v)) throw EConvertError("Invalid argument to time encode");
    return v;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) { return date < 0 ? date - time : date + time; }

XDateTimeParts DecodeDateTime(TDateTime value)
{
    XDateTimeParts p;
    if (!std::isfinite(value)) return p;
    // Whole days count from day 0; the time of day is the fraction's distance from the day's start
    // (for values before day 0 too, as the platform's date-time type does).
    double whole = std::trunc(value);
    std::int64_t ms = std::llround(std::fabs(value - whole) * kMSecsPerDay);
    std::int64_t days = static_cast<std::int64_t>(whole);
    if (ms >= static_cast<std::int64_t>(kMSecsPerDay)) {  // rounding reached the next day
        ms -= static_cast<std::int64_t>(kMSecsPerDay);
        days += value < 0 ? -1 : 1;
    }
    CivilFromDays(days + kEpochOffsetDays, p.Year, p.Month, p.Day);
    p.Millisecond = static_cast<int>(ms % 1000);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Hour = static_cast<int>(ms / 3600000);
    // 1899-12-30 was a Saturday.
    p.DayOfWeek = static_cast<int>(((days + 6) % 7 + 7) % 7);
    return p;
}

TDateTime WallNsToLocalDateTime(std::int64_t wallNs)
{
    plat::LocalTime t = plat::ToLocalTime(wallNs);
    TDateTime d = 0, tm = 0;
    TryEncodeDate(t.year, t.month, t.day, d);
    TryEncodeTime(t.hour, t.minute, t.second, t.millisecond, tm);
    return d + tm;
}

std::int64_t LocalDateTimeToWallNs(TDateTime value)
{
    XDateTimeParts p = DecodeDateTime(value);
    plat::LocalTime t{p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond, p.DayOfWeek};
    return plat::FromLocalTime(t);
}

TDateTime Now() { return WallNsToLocalDateTime(plat::CurrentClock().WallNs()); }

std::string FormatDateTime(const std::string& pattern, TDateTime value)
{
    const XDateTimeParts p = DecodeDateTime(value);
    // With "a/p" in the pattern the hours run on a 12-hour clock (12, 1 .. 11), followed by a or p.
    const bool twelveHour = pattern.find("a/p") != std::string::npos;
    const int hour = twelveHour ? (p.Hour % 12 == 0 ? 12 : p.Hour % 12) : p.Hour;
    std::string out;
    std::size_t i = 0;
    auto starts = [&](const char* token) {
        return pattern.compare(i, std::char_traits<char>::length(token), token) == 0;
    };
    while (i < pattern.size()) {
        if (starts("a/p")) {
            out += p.Hour < 12 ? 'a' : 'p';
            i += 3;
            continue;
        }
        if (starts("yyyy")) {
            out += Format("%4.4d", p.Year);
            i += 4;
        } else if (starts("yy")) {
            out += Format("%2.2d", p.Year % 100);
            i += 2;
        } else if (starts("mm")) {
            out += Format("%2.2d", p.Month);
            i += 2;
        } else if (starts("ddd")) {
            out += kDayNames[p.DayOfWeek];
            i += 3;
        } else if (starts("dd")) {
            out += Format("%2.2d", p.Day);
            i += 2;
        } else if (starts("hh")) {
            out += Format("%2.2d", hour);
            i += 2;
        } else if (starts("nn")) {
            out += Format("%2.2d", p.Minute);
            i += 2;
        } else if (starts("ss")) {
            out += Format("%2.2d", p.Second);
            i += 2;
        } else if (starts("zzz")) {
            out += Format("%3.3d", p.Millisecond);
            i += 3;
        } else
            out += pattern[i++];
    }
    return out;
}
