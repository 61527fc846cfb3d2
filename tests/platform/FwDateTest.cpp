/*
 * Checks date arithmetic that counts seconds from 1904-01-01 00:00:00, and the clocks that supply
 * such dates. Fields are turned into a total and back, and the total is written as SQL text and
 * parsed again. Fields and setters carry out-of-range values into the next unit, while the text
 * parser refuses them and yields total 0. The clock test swaps the current clock for a fixed one
 * during a block.
 */
#include "platform/FwDate.h"
#include "platform/Clock.h"
#include "support/Fakes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// One moment written both ways: the calendar fields and the signed second count that must belong
// to them.
struct Instant
{
    int year, month, day, hour, minute, second;
    std::int64_t total;
    int dayOfWeek; // 1 = Sunday
    int dayOfYear;
};

TEST(FwDate, FieldsAndTotalSecondsAgree)
{
    // Each row is checked in both directions. For 1904-02-29 23:59:59, 60 days of 86400 seconds
    // less one second give 5183999. The 1903 row shows that moments before the start count down
    // from -1 instead of stopping at 0.
    const Instant table[] = {
        {1904, 1, 1, 0, 0, 0, 0, 6, 1}, // a Friday
        {2024, 3, 5, 9, 7, 3, 3792474423LL, 3, 65},
        {1904, 2, 29, 23, 59, 59, 5183999, 2, 60},
        {1970, 1, 1, 0, 0, 0, 2082844800LL, 5, 1},
        {2000, 2, 29, 12, 0, 0, 3034670400LL, 3, 60},
        {2100, 12, 31, 23, 59, 59, 6216825599LL, 6, 365},
        {1903, 12, 31, 23, 59, 59, -1, 5, 365},
        {2024, 12, 31, 0, 0, 0, 3818448000LL, 3, 366},
    };
    for (const Instant &t : table) {
        SCOPED_TRACE(t.total);
        const FwDate d = FwDate::fromFields(t.year, t.month, t.day, t.hour, t.minute, t.second);
        EXPECT_EQ(d.totalSeconds(), t.total);
        const FwDate back(t.total);
        EXPECT_EQ(back.year(), t.year);
        EXPECT_EQ(back.month(), t.month);
        EXPECT_EQ(back.day(), t.day);
        EXPECT_EQ(back.hour(), t.hour);
        EXPECT_EQ(back.minute(), t.minute);
        EXPECT_EQ(back.second(), t.second);
        EXPECT_EQ(back.dayOfWeek(), t.dayOfWeek);
        EXPECT_EQ(back.dayOfYear(), t.dayOfYear);
    }
}

TEST(FwDate, OutOfRangeFieldsCarryOver)
{
    struct Case
    {
        int y, mo, d, h, mi, s;
        const char *expected;
    };
    // Month 0 is December of the year before, so month -11 is January 2023 when the year is 2024.
    // Day 0 is the last day of the month before, here 29 February in a leap year.
    const Case table[] = {
        {2024, 13, 1, 0, 0, 0, "2025-01-01 00:00:00"},     {2024, 0, 1, 0, 0, 0, "2023-12-01 00:00:00"},
        {2024, 3, 0, 0, 0, 0, "2024-02-29 00:00:00"},      {2023, 2, 29, 0, 0, 0, "2023-03-01 00:00:00"},
        {2024, 12, 31, 23, 59, 60, "2025-01-01 00:00:00"}, {2024, 3, 5, 25, 0, 0, "2024-03-06 01:00:00"},
        {2024, 3, 5, 0, -1, 0, "2024-03-04 23:59:00"},     {2024, 3, 32, 0, 0, 0, "2024-04-01 00:00:00"},
        {2024, -11, 1, 0, 0, 0, "2023-01-01 00:00:00"},
    };
    for (const Case &c : table) {
        EXPECT_EQ(FwDate::fromFields(c.y, c.mo, c.d, c.h, c.mi, c.s).sqlDateTime(), QLatin1String(c.expected))
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    }
}

TEST(FwDate, SettersKeepOtherFieldsAndCarry)
{
    FwDate leap = FwDate::fromFields(2024, 2, 29, 10, 20, 30);
    leap.setYear(2025); // no 29 February: carries into March
    EXPECT_EQ(leap.sqlDateTime(), QStringLiteral("2025-03-01 10:20:30"));

    FwDate d = FwDate::fromFields(2024, 1, 31, 8, 0, 0);
    d.setMonth(4); // 31 April is 1 May
    EXPECT_EQ(d.sqlDateTime(), QStringLiteral("2024-05-01 08:00:00"));
    d.setHour(23);
    d.setMinute(59);
    d.setSecond(59);
    // The day is set last, on a date that has already moved into May. Set before the month, it
    // would have prevented the carry and left 15 April.
    d.setDay(15);
    EXPECT_EQ(d.sqlDateTime(), QStringLiteral("2024-05-15 23:59:59"));
}

TEST(FwDate, SqlTextRoundTripsAndJunkIsNever)
{
    for (std::int64_t s :
         {std::int64_t(0), std::int64_t(3792474423LL), std::int64_t(86399), std::int64_t(6216825599LL)}) {
        const FwDate d(s);
        EXPECT_EQ(FwDate::fromSqlText(d.sqlDateTime()).totalSeconds(), s) << d.sqlDateTime().toStdString();
    }
    // Total 0 is also what a failed parse returns, so the round trip alone says little about it;
    // its text is compared here.
    EXPECT_EQ(FwDate(0).sqlDateTime(), QStringLiteral("1904-01-01 00:00:00"));
    EXPECT_EQ(FwDate(3792474423LL).sqlDate(), QStringLiteral("2024-03-05"));
    EXPECT_EQ(FwDate::fromSqlText(u"2024-03-05").sqlDateTime(), QStringLiteral("2024-03-05 00:00:00"));
    EXPECT_EQ(FwDate::fromSqlText(u"  2024-03-05 09:07:03 ").totalSeconds(), 3792474423LL);

    // Text must have full-width fields and a real date. Unlike fromFields, which makes 1 March of
    // 29 February 2023, the parser does not carry 2024-02-30 or hour 24. The last entry has digits
    // outside ASCII, which do not count as digits here.
    const char16_t *junk[] = {u"",
                              u"junk",
                              u"2024-3-5 9:07:03",
                              u"2024-02-30 00:00:00",
                              u"2024-13-01",
                              u"2024-03-05 24:00:00",
                              u"2024-03-05 09:60:00",
                              u"2024-03-05 09:07:03x",
                              u"2024/03/05",
                              u"３０２４-03-05"};
    for (const char16_t *text : junk)
        EXPECT_EQ(FwDate::fromSqlText(text).totalSeconds(), 0) << QString::fromUtf16(text).toStdString();
}

TEST(FwDate, CalendarRules)
{
    struct Case
    {
        int year, month, days;
    };
    // Years 0 and -4 follow the same leap rule as later ones, and a month outside 1 to 12 has 0
    // days instead of being carried.
    const Case cases[] = {
        {2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28},  {2000, 2, 29}, {2100, 2, 28}, {0, 2, 29},    {-4, 2, 29},
        {2024, 1, 31}, {2024, 4, 30}, {2024, 12, 31}, {2024, 0, 0},  {2024, 13, 0}, {2024, -1, 0},
    };
    for (const Case &c : cases) {
        // For a month that does not exist, days is 0, so this asks about day 0 and expects false.
        EXPECT_EQ(FwDate::daysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
        // The last day is valid, the one after it and day 0 are not.
        EXPECT_EQ(FwDate::isValidDate(c.year, c.month, c.days), c.days > 0) << c.year << "-" << c.month;
        EXPECT_FALSE(FwDate::isValidDate(c.year, c.month, c.days + 1)) << c.year << "-" << c.month;
        EXPECT_FALSE(FwDate::isValidDate(c.year, c.month, 0)) << c.year << "-" << c.month;
    }
    EXPECT_TRUE(FwDate::isLeapYear(2000));
    EXPECT_FALSE(FwDate::isLeapYear(1900));
    EXPECT_TRUE(FwDate::isLeapYear(999999996));
}

TEST(Clock, SystemAndInstalledClocks)
{
    SystemClock system;
    const std::int64_t a = system.monotonicMs();
    EXPECT_LE(a, system.monotonicMs());
    // Local and UTC time differ by a whole zone offset (at most 26 hours).
    const std::int64_t diff = system.now().totalSeconds() - system.nowUtc().totalSeconds();
    // The 2 extra seconds allow for time passing between the two readings.
    EXPECT_LE(std::abs(diff), 26 * 3600 + 2);

    // The second argument is the zone offset in seconds: 3600 puts UTC one hour behind the local
    // 09:07:03.
    FakeClock fake(FwDate::fromFields(2024, 3, 5, 9, 7, 3), 3600);
    {
        ScopedClock scoped(fake);
        EXPECT_EQ(Clock::current().now().sqlDateTime(), QStringLiteral("2024-03-05 09:07:03"));
        EXPECT_EQ(Clock::current().nowUtc().sqlDateTime(), QStringLiteral("2024-03-05 08:07:03"));
    }
    EXPECT_EQ(&Clock::current() == &fake, false);
}

} // namespace
