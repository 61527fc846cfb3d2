#include "ui/ScheduleValues.h"

#include "core/Languages.h"
#include "core/Numbers.h"

#include <QLocale>

namespace ScheduleValuesRules {

void store(const ScheduleValues &v, Msg &m)
{
    if (v.selectedType >= ScheduleIdle && v.selectedType <= ScheduleProgressive)
        m.ScheduleType = v.selectedType;

    switch (m.ScheduleType) {
    case ScheduleEveryNHours:
        m.ScheduleInterval = Numbers::readInt32(v.hours);
        break;
    case ScheduleDayKind:
        // With no row selected (a stored day kind outside the list), the stored one stays.
        if (v.dayKindRow >= 0)
            m.ScheduleInterval = v.dayKindRow;
        m.ScheduleTimeDate = v.dayKindTime;
        break;
    case ScheduleMonthly:
        m.ScheduleInterval = Numbers::readInt32(v.monthDay);
        m.ScheduleTimeDate = v.monthlyTime;
        break;
    case ScheduleYearly: {
        // Year and time of day from the picker, month and day from the page, put together in one
        // step: setting the month first would move a picker day the month lacks (the 31st) into the
        // next month before the chosen day is set. A day the month lacks carries over as the
        // calendar does (31 April is 1 May).
        const FwDate &t = v.yearlyTime;
        const int month = v.monthRow >= 0 ? v.monthRow + 1 : t.month();
        m.ScheduleTimeDate =
            FwDate::fromFields(t.year(), month, Numbers::readInt32(v.yearDay), t.hour(), t.minute(), t.second());
        break;
    }
    case ScheduleProgressive:
        m.ScheduleInterval = Numbers::toInt32(Numbers::readNumber(v.startDays) * 24.0);
        m.SchedulePercent = Numbers::readInt32(v.percent);
        break;
    default: // idle, or a stored type outside the codes: nothing of the schedule changes
        break;
    }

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
