#include "ui/ScheduleValues.h"

#include "core/Languages.h"
#include "core/Numbers.h"
#include "core/ScheduleRules.h"

#include <QLocale>

namespace ScheduleValuesRules {

void store(const ScheduleValues &v, Msg &m)
{
    // The selected type's controls, read as numbers or codes; a type outside the codes (no button
    // selected) stays with all of its schedule.
    ScheduleChoice c;
    c.type = v.selectedType >= ScheduleIdle && v.selectedType <= ScheduleProgressive ? v.selectedType : m.ScheduleType;
    switch (c.type) {
    case ScheduleEveryNHours:
        c.interval = Numbers::readInt32(v.hours);
        break;
    case ScheduleDayKind:
        // With no row selected (a stored day kind outside the list), the stored one stays.
        if (v.dayKindRow >= 0)
            c.interval = v.dayKindRow;
        c.time = v.dayKindTime;
        break;
    case ScheduleMonthly:
        c.interval = Numbers::readInt32(v.monthDay);
        c.time = v.monthlyTime;
        break;
    case ScheduleYearly:
        c.time = v.yearlyTime;
        c.month = v.monthRow >= 0 ? v.monthRow + 1 : v.yearlyTime.month();
        c.day = Numbers::readInt32(v.yearDay);
        break;
    case ScheduleProgressive:
        c.days = Numbers::readNumber(v.startDays);
        c.percent = Numbers::readInt32(v.percent);
        break;
    default:
        break;
    }
    ScheduleRules::apply(c, m);

    m.Active = v.active;
    m.HasStartDate = v.hasStart;
    m.HasEndDate = v.hasEnd;
    m.StartDate = v.startDate;
    m.EndDate = v.endDate;
    m.LastSend = FwDate(0);
}

void show(const Msg &m, ScheduleValues &v)
{
    const bool known = m.ScheduleType >= ScheduleIdle && m.ScheduleType <= ScheduleProgressive;
    v.selectedType = known ? m.ScheduleType : -1;

    const FwDate &t = m.ScheduleTimeDate;
    switch (m.ScheduleType) {
    case ScheduleEveryNHours:
        v.hours = QString::number(m.ScheduleInterval);
        break;
    case ScheduleDayKind:
        v.dayKindRow = m.ScheduleInterval >= 0 && m.ScheduleInterval < DayKindRows ? m.ScheduleInterval : -1;
        v.dayKindTime = t;
        break;
    case ScheduleMonthly:
        v.monthDay = QString::number(m.ScheduleInterval);
        v.monthlyTime = t;
        break;
    case ScheduleYearly:
        v.monthRow = t.month() - 1;
        v.yearDay = QString::number(t.day());
        v.yearlyTime = t;
        break;
    case ScheduleProgressive:
        v.startDays = daysText(m.ScheduleInterval);
        v.percent = QString::number(m.SchedulePercent);
        break;
    default:
        break;
    }

    v.active = m.Active;
    v.hasStart = m.HasStartDate;
    v.hasEnd = m.HasEndDate;
    v.startDate = m.StartDate;
    v.endDate = m.EndDate;
}

QString daysText(qint32 hours)
{
    // The shortest plain decimal (no exponent, which the number rule would not read) that reads
    // back as exactly this double, so that days x 24 gives the same whole number of hours again.
    return QString::number(hours / 24.0, 'f', QLocale::FloatingPointShortest);
}

QString lastSendLine(const Msg &m)
{
    if (m.LastSend.totalSeconds() == 0)
        return Languages::XLastSend() + QStringLiteral(" (") + Languages::XNotYet() + QLatin1Char(')');
    return Languages::XLastSend() + QLatin1Char(' ') + m.LastSend.sqlDateTime();
}

} // namespace ScheduleValuesRules
