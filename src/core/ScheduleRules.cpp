#include "core/ScheduleRules.h"

#include "core/Numbers.h"

namespace ScheduleRules {

namespace {

// A real calendar day in the years the program's dates cover.
bool isCalendarDay(int year, int month, int day)
{
    return year >= 1904 && year <= 9999 && FwDate::isValidDate(year, month, day);
}

// The leap year nearest to year (the later one when two are as near).
int nearestLeapYear(int year)
{
    for (int k = 0;; ++k) {
        if (FwDate::isLeapYear(year + k))
            return year + k;
        if (FwDate::isLeapYear(year - k))
            return year - k;
    }
}

} // namespace

void apply(const ScheduleChoice &c, Msg &m)
{
    m.ScheduleType = c.type;
    switch (c.type) {
    case ScheduleEveryNHours:
        if (c.interval)
            m.ScheduleInterval = *c.interval;
        break;
    case ScheduleDayKind:
    case ScheduleMonthly:
        if (c.interval)
            m.ScheduleInterval = *c.interval;
        m.ScheduleTimeDate = c.time;
        break;
    case ScheduleYearly: {
        const FwDate &t = c.time;
        int year = t.year();
        if (c.month == 2 && c.day == 29 && year >= 1904 && year <= 9999 && !FwDate::isLeapYear(year))
            year = nearestLeapYear(year);
        m.ScheduleTimeDate = isCalendarDay(year, c.month, c.day)
                                 ? FwDate::fromFields(year, c.month, c.day, t.hour(), t.minute(), t.second())
                                 : t;
        break;
    }
    case ScheduleProgressive:
        m.ScheduleInterval = Numbers::toInt32(c.days * 24.0);
        m.SchedulePercent = c.percent;
        break;
    default: // idle, or a value outside the codes: nothing else of the schedule changes
        break;
    }
}

} // namespace ScheduleRules
