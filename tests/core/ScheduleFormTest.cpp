// Decoding a schedule form's fields into what is stored for the message.

#include "core/ScheduleForm.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

QString text(const std::optional<FwDate> &d)
{
    return d ? d->sqlDateTime() : QStringLiteral("-");
}

QString text(const std::optional<qint32> &n)
{
    return n ? QString::number(*n) : QStringLiteral("-");
}

TEST(ScheduleForm, EachTypeSetsItsOwnChoicesAndLeavesTheOthers)
{
    const FwDate now = FwDate::fromFields(2026, 12, 17, 10, 30, 45);
    const struct
    {
        const char *name;
        ScheduleFormFields fields;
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
    const struct
    {
        const char *given;
        const char *stored;
    } dates[] = {
        {"2026-2-3", "2026-02-03 10:30:45"},   {"2028-02-29", "2028-02-29 10:30:45"},
        {"2026-02-29", "2026-12-17 10:30:45"}, {"1903-12-31", "2026-12-17 10:30:45"},
        {"2026-02", "2026-12-17 10:30:45"},    {"2026-02-03-04", "2026-12-17 10:30:45"},
        {"", "2026-12-17 10:30:45"},
    };
    for (const auto &d : dates) {
        ScheduleFormFields f;
        f.active = true;
        f.hasStart = true;
        f.startDate = QLatin1String(d.given);
        f.endDate = QLatin1String(d.given);
        const ScheduleUpdate u = ScheduleForm::decode(f, now);
        EXPECT_EQ(u.startDate.sqlDateTime(), QLatin1String(d.stored)) << d.given;
        EXPECT_EQ(u.endDate.sqlDateTime(), QLatin1String(d.stored)) << d.given;
        EXPECT_TRUE(u.active && u.hasStartDate && !u.hasEndDate);
    }
}

} // namespace
