#include "core/ScheduleRules.h"

#include "core/Numbers.h"

namespace ScheduleRules {

namespace {

// A real calendar day in the years the program's dates cover.
bool isCalendarDay(int year, int month, int day)
{
    if (year < 1904 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    const FwDate d = FwDate::fromFields(year, month, day);
    return d.month() == month && d.day() == day;
}

bool isLeapYear(int year)
{
    return isCalendarDay(year, 2, 29);
}

// The leap year nearest to year (the later one when two are as near).
int nearestLeapYear(int year)
{
    for (int k = 0; k < 8; ++k) {
        if (isLeapYear(year + k))
            return year + k;
        if (isLeapYear(year - k))
            return year - k;
    }
    return year;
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
        if (c.month == 2 && c.day == 29 && !isLeapYear(year))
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
