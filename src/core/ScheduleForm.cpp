#include "core/ScheduleForm.h"

#include "core/Numbers.h"

#include <QStringList>

namespace {

// The number rule of the form: a decimal number (sign and fraction allowed), truncated toward zero.
qint32 formNumber(const QString &text, double factor = 1.0)
{
    return Numbers::toInt32(Numbers::readNumber(text) * factor);
}

// A real calendar day in the years that dates are kept for.
bool validDate(int y, int m, int d)
{
    return y >= 1904 && y <= 9999 && FwDate::isValidDate(y, m, d);
}

// The leap year nearest to y (the later one when two are as near).
int nearestLeapYear(int y)
{
    for (int k = 0;; ++k) {
        if (FwDate::isLeapYear(y + k))
            return y + k;
        if (FwDate::isLeapYear(y - k))
            return y - k;
    }
}

} // namespace

namespace ScheduleForm {

FwDate &readDate(const QString &text, FwDate &date)
{
    const QStringList f = text.split(QLatin1Char('-'));
    if (f.size() != 3)
        return date;
    const int y = formNumber(f[0]), m = formNumber(f[1]), d = formNumber(f[2]);
    if (validDate(y, m, d))
        date = FwDate::fromFields(y, m, d, date.hour(), date.minute(), date.second());
    return date;
}

FwDate &readTime(const QString &text, FwDate &date)
{
    const QStringList f = text.split(QLatin1Char(':'));
    if (f.size() != 2)
        return date;
    const int h = formNumber(f[0]), mi = formNumber(f[1]);
    if (h >= 0 && h <= 23 && mi >= 0 && mi <= 59)
        date = FwDate::fromFields(date.year(), date.month(), date.day(), h, mi, 0);
    return date;
}

ScheduleUpdate decode(const ScheduleFormFields &fields, const FwDate &now)
{
    ScheduleUpdate u;
    u.active = fields.active;
    u.scheduleType = formNumber(fields.scheduleType);
    FwDate start = now;
    u.startDate = readDate(fields.startDate, start);
    // The end date is also where the monthly and yearly choices take their date from.
    FwDate w = now;
    u.endDate = readDate(fields.endDate, w);
    u.hasStartDate = fields.hasStart;
    u.hasEndDate = fields.hasEnd;
    switch (u.scheduleType) {
    case ScheduleEveryNHours:
        u.scheduleInterval = formNumber(fields.hour);
        break;
    case ScheduleDayKind: {
        u.scheduleInterval = formNumber(fields.day);
        FwDate today = now;
        u.scheduleTimeDate = readTime(fields.time1, today);
        break;
    }
    case ScheduleMonthly:
        u.scheduleInterval = formNumber(fields.monthDay);
        u.scheduleTimeDate = readTime(fields.time2, w);
        break;
    case ScheduleYearly: {
        readTime(fields.time3, w);
        const int d = formNumber(fields.monthDay2);
        const int m = formNumber(fields.month);
        int y = w.year();
        // 29 February goes to the nearest leap year rather than to another day.
        if (m == 2 && d == 29 && !FwDate::isLeapYear(y))
            y = nearestLeapYear(y);
        if (validDate(y, m, d))
            w = FwDate::fromFields(y, m, d, w.hour(), w.minute(), w.second());
        u.scheduleTimeDate = w;
        break;
    }
    case ScheduleProgressive:
        u.scheduleInterval = formNumber(fields.hour2, 24.0);
        u.schedulePercent = formNumber(fields.percent);
        break;
    default:
        break;
    }
    return u;
}

} // namespace ScheduleForm
