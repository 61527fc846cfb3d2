/*
 * Decides from a message record and a tick time alone whether the message is due and, when it is
 * not, how long it can be passed over. check tests its conditions in a fixed order and returns the
 * first that fails. dateRule holds the calendar part and is shared with hintAfter, so that the
 * rule and the hint agree about the day. Nothing is stored here: the caller stamps the sending and
 * keeps the interval that lowerProgressive returns.
 */
#include "scheduler/DueRule.h"

#include <algorithm>
#include <limits>
#include <ostream>

namespace DueRule {

namespace {

constexpr int SecondsPerDay = 86400;
// 23:59:00: the latest threshold of the time-of-day test.
constexpr int LatestThreshold = SecondsPerDay - 60;

int timeOfDay(const FwDate &d)
{
    return d.hour() * 3600 + d.minute() * 60 + d.second();
}

bool neverSent(const Msg &m)
{
    // Zero total seconds stands for no sending yet. Callers test this first, since a gap measured
    // from that zero date means nothing.
    return m.LastSend.totalSeconds() == 0;
}

// Hours as seconds, without wrapping however large the interval.
std::int64_t hoursToSeconds(qint32 hours)
{
    // The cast comes before the multiplication: 600000 hours are 2160000000 seconds, more than 32
    // bits hold.
    return static_cast<std::int64_t>(hours) * 3600;
}

} // namespace

namespace {

// The date conditions of schedule types 2 to 4 (the day not yet served, and the right day).
Reason dateRule(const Msg &m, const FwDate &tick)
{
    const FwDate &last = m.LastSend;
    switch (m.ScheduleType) {
    case ScheduleDayKind:
        // Calendar fields are compared, not elapsed time, so a sending late on one day does not
        // use up the next.
        if (last.year() == tick.year() && last.month() == tick.month() && last.day() == tick.day())
            return Reason::AlreadySentToday;
        if (!dayKindMatches(m.ScheduleInterval, tick.dayOfWeek()))
            return Reason::WrongDayOfWeek;
        return Reason::Due;
    case ScheduleMonthly:
        if (last.year() == tick.year() && last.month() == tick.month())
            return Reason::AlreadySentThisMonth;
        // An interval of 31 matches no day of a 30-day month, which then passes without a sending.
        if (m.ScheduleInterval != tick.day())
            return Reason::WrongDayOfMonth;
        return Reason::Due;
    case ScheduleYearly:
        if (last.year() == tick.year())
            return Reason::AlreadySentThisYear;
        if (m.ScheduleTimeDate.month() != tick.month() || m.ScheduleTimeDate.day() != tick.day())
            return Reason::WrongDate;
        return Reason::Due;
    default:
        return Reason::UnknownSchedule;
    }
}

} // namespace

const char *reasonName(Reason r)
{
    switch (r) {
    case Reason::Due:
        return "Due";
    case Reason::Inactive:
        return "Inactive";
    case Reason::NotStarted:
        return "NotStarted";
    case Reason::Ended:
        return "Ended";
    case Reason::TooSoon:
        return "TooSoon";
    case Reason::IdleSchedule:
        return "IdleSchedule";
    case Reason::UnknownSchedule:
        return "UnknownSchedule";
    case Reason::IntervalNotElapsed:
        return "IntervalNotElapsed";
    case Reason::AlreadySentToday:
        return "AlreadySentToday";
    case Reason::WrongDayOfWeek:
        return "WrongDayOfWeek";
    case Reason::AlreadySentThisMonth:
        return "AlreadySentThisMonth";
    case Reason::WrongDayOfMonth:
        return "WrongDayOfMonth";
    case Reason::AlreadySentThisYear:
        return "AlreadySentThisYear";
    case Reason::WrongDate:
        return "WrongDate";
    case Reason::BeforeTimeOfDay:
        return "BeforeTimeOfDay";
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // warn about a reason that has no name.
    return "?";
}

void PrintTo(Reason r, std::ostream *os)
{
    *os << reasonName(r);
}

bool dayKindMatches(qint32 dayKind, int dayOfWeek)
{
    switch (dayKind) {
    case DayKindEveryDay:
        return dayOfWeek >= 1 && dayOfWeek <= 7;
    case DayKindWorkday:
        return dayOfWeek >= 2 && dayOfWeek <= 6;
    case DayKindWeekend:
        return dayOfWeek == 7 || dayOfWeek == 1;
    case DayKindMonday:
    case DayKindTuesday:
    case DayKindWednesday:
    case DayKindThursday:
    case DayKindFriday:
    case DayKindSaturday:
        return dayOfWeek == dayKind - 2; // Monday (4) is day 2 ... Saturday (9) is day 7
    case DayKindSunday:
        return dayOfWeek == 1;
    default: // the separator row and unknown codes name no day
        return false;
    }
}

bool timeOfDayReached(const FwDate &tick, const FwDate &scheduled)
{
    // 08:30:45 is second 30645, so the threshold is 30705 (08:31:45). 23:59:30 would give 86430,
    // past the last second of the day, and is capped at 86340.
    const int threshold = std::min(timeOfDay(scheduled) + 60, LatestThreshold);
    return timeOfDay(tick) >= threshold;
}

qint32 lowerProgressive(qint32 interval, qint32 percent)
{
    // Interval 10 lowered by 25 percent: the product is 250, 10 - 2.5 is 7.5, and the final cast
    // cuts it to 7. A percentage above 100 ends at 1.
    const qint64 product = static_cast<qint64>(interval) * percent;
    const double lowered = std::max(1.0, static_cast<double>(interval) - static_cast<double>(product) / 100.0);
    // A negative percentage grows the interval; keep it within the field.
    const double capped = std::min(lowered, static_cast<double>(std::numeric_limits<qint32>::max()));
    return static_cast<qint32>(capped);
}

Reason check(const Msg &m, const FwDate &tick)
{
    if (!m.Active)
        return Reason::Inactive;
    // Both limits are strict: a tick exactly at StartDate is not started, and one exactly at
    // EndDate has ended.
    if (m.HasStartDate && !(m.StartDate < tick))
        return Reason::NotStarted;
    if (m.HasEndDate && !(tick < m.EndDate))
        return Reason::Ended;

    const qint64 gap = tick.totalSeconds() - m.LastSend.totalSeconds();
    // Applies to every schedule type, so even an interval of 0 hours cannot make a message due at
    // each tick. A gap of exactly 3540 seconds is still too soon.
    if (!neverSent(m) && !(gap > MinimumGapSeconds))
        return Reason::TooSoon;

    switch (m.ScheduleType) {
    case ScheduleIdle:
        return Reason::IdleSchedule;

    case ScheduleEveryNHours:
    case ScheduleProgressive:
        // A message never sent is due at once. Otherwise the interval must be exceeded: for 2
        // hours, a gap of 7200 seconds fails and 7201 passes.
        if (neverSent(m) || hoursToSeconds(m.ScheduleInterval) < gap)
            return Reason::Due;
        return Reason::IntervalNotElapsed;

    case ScheduleDayKind:
    case ScheduleMonthly:
    case ScheduleYearly:
        if (const Reason r = dateRule(m, tick); r != Reason::Due)
            return r;
        return timeOfDayReached(tick, m.ScheduleTimeDate) ? Reason::Due : Reason::BeforeTimeOfDay;

    default:
        return Reason::UnknownSchedule;
    }
}

// Each condition that can pass later gives its earliest passing second, and the largest of these
// wins because all must hold together. The result may be too early, which costs one more run of
// the rule, but must not be too late, or a due message would be skipped. A change to check
// therefore needs a matching change here.
Hint hintAfter(const Msg &m, const FwDate &tick)
{
    // Such a hint covers all later ticks, so whoever changes the record must drop its hint.
    constexpr std::int64_t Later = std::numeric_limits<std::int64_t>::max();
    const std::int64_t t = tick.totalSeconds();
    const bool known = m.ScheduleType >= ScheduleEveryNHours && m.ScheduleType <= ScheduleProgressive;
    // Time only goes on from here, so an end date reached stays reached.
    if (!m.Active || !known || (m.HasEndDate && !(tick < m.EndDate)))
        return {t, Later};

    // The added seconds here mirror the strict comparisons in check: with a last sending at 1000,
    // the minimum gap first passes at 4541.
    std::int64_t bound = t + 1;
    if (m.HasStartDate)
        bound = std::max(bound, m.StartDate.totalSeconds() + 1);
    const std::int64_t last = m.LastSend.totalSeconds();
    if (!neverSent(m))
        bound = std::max(bound, last + MinimumGapSeconds + 1);

    if (m.ScheduleType == ScheduleEveryNHours || m.ScheduleType == ScheduleProgressive) {
        if (!neverSent(m))
            bound = std::max(bound, last + hoursToSeconds(m.ScheduleInterval) + 1);
        return {t, bound};
    }
    // Types 2 to 4: the date conditions hold or fail for a whole day, the time of day is reached
    // at one second of it.
    const std::int64_t dayStart = t - timeOfDay(tick);
    // Must stay the same formula as in timeOfDayReached. For 08:00:00 it gives 28860: a tick at
    // 07:00 waits until 08:01 today, and one at 10:00 on a wrong day until 08:01 tomorrow.
    const int threshold = std::min(timeOfDay(m.ScheduleTimeDate) + 60, LatestThreshold);
    if (timeOfDay(tick) < threshold)
        bound = std::max(bound, dayStart + threshold);
    else if (dateRule(m, tick) != Reason::Due)
        bound = std::max(bound, dayStart + SecondsPerDay + threshold);
    return {t, bound};
}

} // namespace DueRule
