// Decoding a schedule form's fields into what is stored for the message.

#include "core/ScheduleForm.h"

#include <gtest/gtest.h>

#include <optional>

// The cases name only the fields they fill; the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// An unset optional becomes "-", so the tables below can state "left alone" as plain text beside
// real values. No stored date or number prints as a lone dash, and a stored 0 still shows as "0".
QString text(const std::optional<FwDate> &d)
{
    return d ? d->sqlDateTime() : QStringLiteral("-");
}

QString text(const std::optional<qint32> &n)
{
    return n ? QString::number(*n) : QStringLiteral("-");
}

// Each row is decoded against the same fixed moment and all three optional results are compared,
// so a type that also fills a field belonging to another type fails its row. The idle and unknown
// rows pass an hour on purpose, to show that it is ignored.
TEST(ScheduleForm, EachTypeSetsItsOwnChoicesAndLeavesTheOthers)
{
    // The seconds are not zero so that a kept time can be told from a set one: an accepted time
    // ends in :00, a refused one still ends in :45.
    const FwDate now = FwDate::fromFields(2026, 12, 17, 10, 30, 45);
    // Where a row gives no end date, the date comes from this moment: 4 July yields 2026-07-04
    // although that day is already past in December. Progressive days are multiplied by 24 before
    // the fraction is cut, so 1.5 gives 36 and 0.5 gives 12; cutting first would give 24 and 0. In
    // the monthly row the 31 goes to the interval and does not move the date from 3 February.
    const struct
    {
        const char *name;
        ScheduleFormFields fields;
        // A plain number rather than one of the named types, because an unknown type such as 9 is
        // expected to come through unchanged.
        qint32 type;
        const char *interval;
        const char *timeDate;
        const char *percent;
    } cases[] = {
        {"idle", {.scheduleType = "0", .hour = "5"}, ScheduleIdle, "-", "-", "-"},
        {"unknown type", {.scheduleType = "9", .hour = "5"}, 9, "-", "-", "-"},
        {"hours, fraction truncated",
         {.scheduleType = "1", .hour = "12.9", .day = "3"},
         ScheduleEveryNHours,
         "12",
         "-",
         "-"},
        {"day kind at a time today",
         {.scheduleType = "2.0", .day = "5", .time1 = "7:05"},
         ScheduleDayKind,
         "5",
         "2026-12-17 07:05:00",
         "-"},
        {"day kind, bad time keeps now",
         {.scheduleType = "2", .day = "1", .time1 = "24:00"},
         ScheduleDayKind,
         "1",
         "2026-12-17 10:30:45",
         "-"},
        // The monthly and yearly choices take their date from the end date field.
        {"monthly",
         {.scheduleType = "3", .monthDay = "31", .time2 = "23:59", .endDate = "2027-2-3"},
         ScheduleMonthly,
         "31",
         "2027-02-03 23:59:00",
         "-"},
        {"yearly",
         {.scheduleType = "4", .month = "7", .monthDay2 = "4", .time3 = "8:00"},
         ScheduleYearly,
         "-",
         "2026-07-04 08:00:00",
         "-"},
        {"yearly 29 February goes to the nearest leap year",
         {.scheduleType = "4", .month = "2", .monthDay2 = "29", .time3 = "8:00", .endDate = "2027-01-01"},
         ScheduleYearly,
         "-",
         "2028-02-29 08:00:00",
         "-"},
        {"yearly, no such day keeps the date",
         {.scheduleType = "4", .month = "4", .monthDay2 = "31", .time3 = "9:1"},
         ScheduleYearly,
         "-",
         "2026-12-17 09:01:00",
         "-"},
        {"progressive in days",
         {.scheduleType = "5", .hour2 = "1.5", .percent = "10"},
         ScheduleProgressive,
         "36",
         "-",
         "10"},
        {"progressive, fractions truncated",
         {.scheduleType = "5", .hour2 = "0.5", .percent = "3.9"},
         ScheduleProgressive,
         "12",
         "-",
         "3"},
        // 31 January must not become 3 March on the way: the date is set whole or not at all.
        {"yearly 31 January from an end date in February",
         {.scheduleType = "4", .month = "1", .monthDay2 = "31", .time3 = "10:00", .endDate = "2025-02-28"},
         ScheduleYearly,
         "-",
         "2025-01-31 10:00:00",
         "-"},
    };
    for (const auto &c : cases) {
        const ScheduleUpdate u = ScheduleForm::decode(c.fields, now);
        EXPECT_EQ(u.scheduleType, c.type) << c.name;
        EXPECT_EQ(text(u.scheduleInterval), QLatin1String(c.interval)) << c.name;
        EXPECT_EQ(text(u.scheduleTimeDate), QLatin1String(c.timeDate)) << c.name;
        EXPECT_EQ(text(u.schedulePercent), QLatin1String(c.percent)) << c.name;
    }
}

TEST(ScheduleForm, DatesAndFlagsAreTakenAsGivenOrLeftAtNow)
{
    const FwDate now = FwDate::fromFields(2026, 12, 17, 10, 30, 45);
    // An accepted date replaces only the day and keeps the time 10:30:45. A refused one leaves the
    // whole moment as it was, and that includes 1903-12-31, which is a real calendar day.
    const struct
    {
        const char *given;
        const char *stored;
    } dates[] = {
        {"2026-2-3", "2026-02-03 10:30:45"},   {"2028-02-29", "2028-02-29 10:30:45"},
        {"2026-02-29", "2026-12-17 10:30:45"}, {"1903-12-31", "2026-12-17 10:30:45"},
        {"2026-02", "2026-12-17 10:30:45"},    {"2026-02-03-04", "2026-12-17 10:30:45"},
        {"2026-00-10", "2026-12-17 10:30:45"}, {"2026-13-01", "2026-12-17 10:30:45"},
        {"2026/02/03", "2026-12-17 10:30:45"}, {"", "2026-12-17 10:30:45"},
    };
    for (const auto &d : dates) {
        ScheduleFormFields f;
        f.active = true;
        f.hasStart = true;
        // The same text goes into both fields, so start and end must follow the same rules for
        // what they accept.
        f.startDate = QLatin1String(d.given);
        f.endDate = QLatin1String(d.given);
        const ScheduleUpdate u = ScheduleForm::decode(f, now);
        EXPECT_EQ(u.startDate.sqlDateTime(), QLatin1String(d.stored)) << d.given;
        EXPECT_EQ(u.endDate.sqlDateTime(), QLatin1String(d.stored)) << d.given;
        // The end flag is never set here, yet the end date above was still decoded: the flag and
        // the date are independent.
        EXPECT_TRUE(u.active && u.hasStartDate && !u.hasEndDate);
    }
}

TEST(ScheduleForm, TimesAreSetWholeOrNotAtAll)
{
    const FwDate base = FwDate::fromFields(2024, 1, 31, 13, 14, 15);
    // The number of parts is what separates "x:y" from "12": two unreadable parts count as 0:00
    // and are stored, while one part or three leave the date untouched.
    const struct
    {
        const char *text;
        const char *expected;
    } cases[] = {
        {"7:05", "2024-01-31 07:05:00"},  {"23:59", "2024-01-31 23:59:00"}, {"07:05:00", "2024-01-31 13:14:15"},
        {"12:60", "2024-01-31 13:14:15"}, {"-1:00", "2024-01-31 13:14:15"}, {"12", "2024-01-31 13:14:15"},
        {"x:y", "2024-01-31 00:00:00"}, // numbers that are not numbers read as 0
    };
    for (const auto &c : cases) {
        // readTime changes its argument in place, so each case needs a fresh copy. With a shared
        // one, the refused "07:05:00" would show 23:59:00 from the case before it instead of
        // 13:14:15.
        FwDate d = base;
        ScheduleForm::readTime(QLatin1String(c.text), d);
        EXPECT_EQ(d.sqlDateTime(), QLatin1String(c.expected)) << c.text;
    }
}

} // namespace
