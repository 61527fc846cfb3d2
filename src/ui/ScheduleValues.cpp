#include "ui/ScheduleValues.h"

#include "core/Languages.h"
#include "core/Numbers.h"
#include "core/ScheduleForm.h"
#include "platform/Clock.h"

#include <QLocale>

namespace ScheduleValuesRules {

void store(const ScheduleValues &v, Msg &m)
{
    // The controls as the fields of a schedule form: the Schedule page and the web's schedule form
    // store a schedule by one set of rules. A type outside the codes (no button selected) and a day
    // kind outside the list (no row selected) go in as stored, so they stay.
    const auto time = [](const FwDate &t) { return QStringLiteral("%1:%2").arg(t.hour()).arg(t.minute()); };
    const auto date = [](const FwDate &d) {
        return QStringLiteral("%1-%2-%3").arg(d.year()).arg(d.month()).arg(d.day());
    };
    const bool known = v.selectedType >= ScheduleIdle && v.selectedType <= ScheduleProgressive;
    ScheduleFormFields f;
    f.active = v.active;
    f.scheduleType = QString::number(known ? v.selectedType : m.ScheduleType);
    f.hour = v.hours;
    f.day = QString::number(v.dayKindRow >= 0 ? v.dayKindRow : m.ScheduleInterval);
    f.time1 = time(v.dayKindTime);
    f.monthDay = v.monthDay;
    f.time2 = time(v.monthlyTime);
    f.month = QString::number(v.monthRow >= 0 ? v.monthRow + 1 : v.yearlyTime.month());
    f.monthDay2 = v.yearDay;
    f.time3 = time(v.yearlyTime);
    f.hour2 = v.startDays;
    f.percent = v.percent;
    f.hasStart = v.hasStart;
    f.startDate = date(v.startDate);
    f.hasEnd = v.hasEnd;
    f.endDate = date(v.endDate);
    const ScheduleUpdate u = ScheduleForm::decode(f, Clock::current().now());

    m.ScheduleType = u.scheduleType;
    if (u.scheduleInterval)
        m.ScheduleInterval = *u.scheduleInterval;
    if (u.scheduleTimeDate)
        m.ScheduleTimeDate = *u.scheduleTimeDate;
    // The page's own pickers give the monthly and yearly date (the web form has no time picker
    // with a date and takes the end date's): monthly, the time picker's date and time as they
    // stand; yearly, its year and time of day with the chosen month and day, set together, so
    // that a day the month lacks carries over into the next month whatever the picker's day was.
    if (u.scheduleType == ScheduleMonthly) {
        m.ScheduleTimeDate = v.monthlyTime;
    } else if (u.scheduleType == ScheduleYearly) {
        const FwDate &t = v.yearlyTime;
        const int month = v.monthRow >= 0 ? v.monthRow + 1 : t.month();
        m.ScheduleTimeDate =
            FwDate::fromFields(t.year(), month, Numbers::readInt32(v.yearDay), t.hour(), t.minute(), t.second());
    }
    if (u.schedulePercent)
        m.SchedulePercent = *u.schedulePercent;
    // The dates are the pickers' values as they stand.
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
