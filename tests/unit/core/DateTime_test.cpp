#include <gtest/gtest.h>

#include "core/DateTime.h"
#include "core/Errors.h"
#include "core/Format.h"
#include "platform/Clock.h"

TEST(DateTime, DayNumbers)
{
    struct Case {
        int y, m, d;
        double value;
    } cases[] = {
        {1899, 12, 30, 0},    {1899, 12, 31, 1},     {1900, 1, 1, 2},       {2000, 1, 1, 36526},
        {2013, 3, 15, 41348}, {1999, 12, 31, 36525}, {2089, 12, 31, 69398},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
        XDateTimeParts p = DecodeDateTime(c.value);
        EXPECT_EQ(p.Year, c.y);
        EXPECT_EQ(p.Month, c.m);
        EXPECT_EQ(p.Day, c.d);
    }
}

TEST(DateTime, InvalidComponentsAreRefused)
{
    TDateTime v = 123;
    EXPECT_FALSE(TryEncodeDate(1999, 13, 31, v));
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, v));  // not a leap year
    EXPECT_TRUE(TryEncodeDate(2000, 2, 29, v));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
    EXPECT_FALSE(TryEncodeTime(12, 60, 0, 0, v));
    EXPECT_THROW(EncodeDate(2013, 2, 30), EConvertError);
}

TEST(DateTime, TimeOfDayRoundTripsToTheMillisecond)
{
    TDateTime v = EncodeDate(2013, 3, 15) + EncodeTime(23, 59, 59, 999);
    XDateTimeParts p = DecodeDateTime(v);
    EXPECT_EQ(p.Hour, 23);
    EXPECT_EQ(p.Minute, 59);
    EXPECT_EQ(p.Second, 59);
    EXPECT_EQ(p.Millisecond, 999);
    EXPECT_EQ(p.DayOfWeek, 5);  // a Friday
    EXPECT_EQ(FormatDateTime("ddd mm/dd hh:nn:ss", v), "Fri 03/15 23:59:59");
    EXPECT_EQ(FormatDateTime("yymmdd", v), "130315");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v), "2013-03-15 23:59:59.999");
}

TEST(DateTime, NowFollowsTheProgramClock)
{
    plat::ScopedFakeClock clock;  // 2013-03-15 10:00:00 UTC; the tests run with TZ=UTC
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()), "2013-03-15 10:00:00");
    clock->AdvanceMs(90 * 60 * 1000);
    EXPECT_EQ(FormatDateTime("hh:nn", Now()), "11:30");
    EXPECT_EQ(LocalDateTimeToWallNs(Now()), clock->WallNs());
}

TEST(DateTime, DateAndTimeComposeOnBothSidesOfDayZero)
{
    for (int year : {1001, 1899, 1900, 2013}) {
        TDateTime v = ComposeDateTime(EncodeDate(year, 3, 15), EncodeTime(14, 5, 9, 0));
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", v), Format("%4.4d-03-15 14:05:09", year));
    }
}

TEST(DateTime, APatternWithAOrPRunsOnATwelveHourClock)
{
    struct Case {
        int hour, minute;
        const char* text;
    } cases[] = {{0, 30, "2013-03-15 12:30a"}, {1, 5, "2013-03-15 01:05a"},  {11, 59, "2013-03-15 11:59a"},
                 {12, 0, "2013-03-15 12:00p"}, {13, 5, "2013-03-15 01:05p"}, {23, 59, "2013-03-15 11:59p"}};
    for (const Case& c : cases) {
        const TDateTime v = EncodeDate(2013, 3, 15) + EncodeTime(c.hour, c.minute, 0, 0);
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nna/p", v), c.text) << c.hour << ":" << c.minute;
        // Without a/p the same hours stay on the 24-hour clock.
        EXPECT_EQ(FormatDateTime("hh:nn", v), Format("%2.2d:%2.2d", c.hour, c.minute));
    }
}
