#include "scheduler/DueRule.h"
#include "support/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using DueRule::Reason;

namespace {

using testsupport::at;

FwDate secondsBefore(const FwDate &d, qint64 seconds)
{
    return FwDate(d.totalSeconds() - seconds);
}

// An active message without start or end date; never sent unless lastSend is given.
Msg message(qint32 type, qint32 interval, FwDate timeDate = at(2000, 1, 1, 8, 0, 0), FwDate lastSend = FwDate())
{
    return testsupport::MessageBuilder().schedule(type, interval).timeDate(timeDate).lastSend(lastSend);
}

struct DueCase
{
    const char *what;
    Msg msg;
    FwDate tick;
    Reason expected;
};

void expectCases(const std::vector<DueCase> &cases)
{
    for (const DueCase &c : cases)
        EXPECT_EQ(DueRule::check(c.msg, c.tick), c.expected) << c.what;
}

// 2024-03-05 is a Tuesday.
const FwDate Tuesday9 = at(2024, 3, 5, 9, 0, 0);

} // namespace

TEST(DueRule, GatesComeFirstAndAreStrict)
{
    const FwDate t = Tuesday9;
    Msg inactive = message(ScheduleEveryNHours, 1);
    inactive.Active = false;

    Msg startsNow = message(ScheduleEveryNHours, 1);
    startsNow.HasStartDate = true;
    startsNow.StartDate = t;
    Msg startedASecondAgo = startsNow;
    startedASecondAgo.StartDate = secondsBefore(t, 1);
    Msg startFlagOff = startsNow;
    startFlagOff.HasStartDate = false;

    Msg endsNow = message(ScheduleEveryNHours, 1);
    endsNow.HasEndDate = true;
    endsNow.EndDate = t;
    Msg endsInASecond = endsNow;
    endsInASecond.EndDate = FwDate(t.totalSeconds() + 1);
    Msg endedLongAgoFlagOff = endsNow;
    endedLongAgoFlagOff.HasEndDate = false;
    endedLongAgoFlagOff.EndDate = at(1990, 1, 1);

    // An interval of 0 hours leaves only the gap gate to decide.
    expectCases({
        {"inactive", inactive, t, Reason::Inactive},
        {"start equal to the tick", startsNow, t, Reason::NotStarted},
        {"start one second earlier", startedASecondAgo, t, Reason::Due},
        {"start date switched off", startFlagOff, t, Reason::Due},
        {"end equal to the tick", endsNow, t, Reason::Ended},
        {"end one second later", endsInASecond, t, Reason::Due},
        {"end date switched off", endedLongAgoFlagOff, t, Reason::Due},
        {"sent exactly 59 minutes ago", message(ScheduleEveryNHours, 0, {}, secondsBefore(t, 3540)), t,
         Reason::TooSoon},
        {"sent 59 minutes and 1 second ago", message(ScheduleEveryNHours, 0, {}, secondsBefore(t, 3541)), t,
         Reason::Due},
        {"negative interval behaves like 0", message(ScheduleProgressive, -3, {}, secondsBefore(t, 3541)), t,
         Reason::Due},
        {"last sending ahead of the clock", message(ScheduleEveryNHours, 0, {}, FwDate(t.totalSeconds() + 600)), t,
         Reason::TooSoon},
        {"last sending far ahead of the clock", message(ScheduleEveryNHours, 0, {}, at(2030, 1, 1)), t,
         Reason::TooSoon},
    });
}

TEST(DueRule, IdleAndUnknownScheduleTypesAreNeverDue)
{
    expectCases({
        {"idle", message(ScheduleIdle, 1), Tuesday9, Reason::IdleSchedule},
        {"type 6", message(6, 1), Tuesday9, Reason::UnknownSchedule},
        {"type -1", message(-1, 1), Tuesday9, Reason::UnknownSchedule},
    });
}

TEST(DueRule, HourlyAndProgressiveIntervals)
{
    const FwDate t = Tuesday9;
    const qint32 huge = 596524; // hours; times 3600 no longer fits 32 bits
    const qint32 largest = std::numeric_limits<qint32>::max();
    expectCases({
        {"every 2 h, never sent", message(ScheduleEveryNHours, 2), t, Reason::Due},
        {"every 2 h, sent 7200 s ago", message(ScheduleEveryNHours, 2, {}, secondsBefore(t, 7200)), t,
         Reason::IntervalNotElapsed},
        {"every 2 h, sent 7201 s ago", message(ScheduleEveryNHours, 2, {}, secondsBefore(t, 7201)), t, Reason::Due},
        {"every 1 h, sent 3600 s ago", message(ScheduleEveryNHours, 1, {}, secondsBefore(t, 3600)), t,
         Reason::IntervalNotElapsed},
        {"every 1 h, sent 3601 s ago", message(ScheduleEveryNHours, 1, {}, secondsBefore(t, 3601)), t, Reason::Due},
        {"huge interval does not wrap", message(ScheduleEveryNHours, huge, {}, secondsBefore(t, 7200)), t,
         Reason::IntervalNotElapsed},
        {"largest interval does not wrap", message(ScheduleEveryNHours, largest, {}, at(1950, 1, 1)), t,
         Reason::IntervalNotElapsed},
        {"progressive 24 h, sent 86400 s ago", message(ScheduleProgressive, 24, {}, secondsBefore(t, 86400)), t,
         Reason::IntervalNotElapsed},
        {"progressive 24 h, sent 86401 s ago", message(ScheduleProgressive, 24, {}, secondsBefore(t, 86401)), t,
         Reason::Due},
        {"progressive, never sent", message(ScheduleProgressive, 168), t, Reason::Due},
        {"progressive huge interval, never sent", message(ScheduleProgressive, largest), t, Reason::Due},
        {"progressive huge interval does not wrap", message(ScheduleProgressive, huge, {}, secondsBefore(t, 7200)), t,
         Reason::IntervalNotElapsed},
    });
}

TEST(DueRule, DayKindsNameTheirWeekdays)
{
    // Day of week: 1 = Sunday .. 7 = Saturday.
    const std::vector<std::pair<qint32, std::vector<int>>> kinds = {
        {DayKindEveryDay, {1, 2, 3, 4, 5, 6, 7}},
        {DayKindWorkday, {2, 3, 4, 5, 6}},
        {DayKindWeekend, {1, 7}},
        {DayKindSeparator, {}},
        {DayKindMonday, {2}},
        {DayKindTuesday, {3}},
        {DayKindWednesday, {4}},
        {DayKindThursday, {5}},
        {DayKindFriday, {6}},
        {DayKindSaturday, {7}},
        {DayKindSunday, {1}},
        {11, {}},
        {-1, {}},
    };
    for (const auto &[kind, days] : kinds) {
        for (int dow = 1; dow <= 7; ++dow) {
            const bool expected = std::find(days.begin(), days.end(), dow) != days.end();
            EXPECT_EQ(DueRule::dayKindMatches(kind, dow), expected) << "kind " << kind << " day " << dow;
        }
    }
}

TEST(DueRule, DailyAtATimeOfDay)
{
    const FwDate eight = at(2001, 7, 9, 8, 0, 0); // only the time of day counts
    expectCases({
        {"every day, 45 s after the time", message(ScheduleDayKind, DayKindEveryDay, eight), at(2024, 3, 5, 8, 0, 45),
         Reason::BeforeTimeOfDay},
        {"every day, 59 s after the time", message(ScheduleDayKind, DayKindEveryDay, eight), at(2024, 3, 5, 8, 0, 59),
         Reason::BeforeTimeOfDay},
        {"every day, a minute after the time", message(ScheduleDayKind, DayKindEveryDay, eight),
         at(2024, 3, 5, 8, 1, 0), Reason::Due},
        {"every day, late that evening", message(ScheduleDayKind, DayKindEveryDay, eight), at(2024, 3, 5, 22, 0, 0),
         Reason::Due},
        {"never sent, on the 1st of a month", message(ScheduleDayKind, DayKindEveryDay, eight), at(2024, 3, 1, 9, 0, 0),
         Reason::Due},
        {"already sent this morning", message(ScheduleDayKind, DayKindEveryDay, eight, at(2024, 3, 5, 7, 0, 0)),
         Tuesday9, Reason::AlreadySentToday},
        {"sent on the same day of last month",
         message(ScheduleDayKind, DayKindEveryDay, eight, at(2024, 2, 5, 8, 1, 0)), Tuesday9, Reason::Due},
        {"sent on the same day last year", message(ScheduleDayKind, DayKindEveryDay, eight, at(2023, 3, 5, 8, 1, 0)),
         Tuesday9, Reason::Due},
        {"sent yesterday", message(ScheduleDayKind, DayKindEveryDay, eight, at(2024, 3, 4, 8, 1, 0)), Tuesday9,
         Reason::Due},
        {"workdays on a Tuesday", message(ScheduleDayKind, DayKindWorkday, eight), Tuesday9, Reason::Due},
        {"workdays on a Saturday", message(ScheduleDayKind, DayKindWorkday, eight), at(2024, 3, 9, 9, 0, 0),
         Reason::WrongDayOfWeek},
        {"weekend on a Sunday", message(ScheduleDayKind, DayKindWeekend, eight), at(2024, 3, 10, 9, 0, 0), Reason::Due},
        {"weekend on a Tuesday", message(ScheduleDayKind, DayKindWeekend, eight), Tuesday9, Reason::WrongDayOfWeek},
        {"separator row", message(ScheduleDayKind, DayKindSeparator, eight), Tuesday9, Reason::WrongDayOfWeek},
        {"Tuesdays on a Tuesday", message(ScheduleDayKind, DayKindTuesday, eight), Tuesday9, Reason::Due},
        {"Mondays on a Tuesday", message(ScheduleDayKind, DayKindMonday, eight), Tuesday9, Reason::WrongDayOfWeek},
        {"Sundays on a Sunday", message(ScheduleDayKind, DayKindSunday, eight), at(2024, 3, 10, 9, 0, 0), Reason::Due},
        {"unknown day kind", message(ScheduleDayKind, 42, eight), Tuesday9, Reason::WrongDayOfWeek},
    });
}

TEST(DueRule, LateEveningTimesAreReachable)
{
    expectCases({
        {"23:59:00 at 23:59:00", message(ScheduleDayKind, DayKindEveryDay, at(2000, 1, 1, 23, 59, 0)),
         at(2024, 3, 5, 23, 59, 0), Reason::Due},
        {"23:59:00 at 23:58:59", message(ScheduleDayKind, DayKindEveryDay, at(2000, 1, 1, 23, 59, 0)),
         at(2024, 3, 5, 23, 58, 59), Reason::BeforeTimeOfDay},
        {"23:59:59 at 23:59:30", message(ScheduleDayKind, DayKindEveryDay, at(2000, 1, 1, 23, 59, 59)),
         at(2024, 3, 5, 23, 59, 30), Reason::Due},
        {"23:58:30 at 23:59:00", message(ScheduleDayKind, DayKindEveryDay, at(2000, 1, 1, 23, 58, 30)),
         at(2024, 3, 5, 23, 59, 0), Reason::Due},
        {"23:58:00 at 23:58:59", message(ScheduleDayKind, DayKindEveryDay, at(2000, 1, 1, 23, 58, 0)),
         at(2024, 3, 5, 23, 58, 59), Reason::BeforeTimeOfDay},
        {"monthly at 23:59:30", message(ScheduleMonthly, 5, at(2000, 1, 1, 23, 59, 30)), at(2024, 3, 5, 23, 59, 10),
         Reason::Due},
        {"yearly at 23:59:30", message(ScheduleYearly, 0, at(2000, 3, 5, 23, 59, 30)), at(2024, 3, 5, 23, 59, 10),
         Reason::Due},
    });
}

TEST(DueRule, MonthlyOnADay)
{
    const FwDate eight = at(2001, 7, 9, 8, 0, 0);
    expectCases({
        {"day 5 on the 5th", message(ScheduleMonthly, 5, eight), Tuesday9, Reason::Due},
        {"day 5 on the 5th, before the time", message(ScheduleMonthly, 5, eight), at(2024, 3, 5, 8, 0, 30),
         Reason::BeforeTimeOfDay},
        {"day 5 on the 6th", message(ScheduleMonthly, 5, eight), at(2024, 3, 6, 9, 0, 0), Reason::WrongDayOfMonth},
        {"never sent, in January", message(ScheduleMonthly, 5, eight), at(2024, 1, 5, 9, 0, 0), Reason::Due},
        {"already sent this month", message(ScheduleMonthly, 5, eight, at(2024, 3, 1, 9, 0, 0)), Tuesday9,
         Reason::AlreadySentThisMonth},
        {"sent in March last year", message(ScheduleMonthly, 5, eight, at(2023, 3, 5, 9, 0, 0)), Tuesday9, Reason::Due},
        {"sent last month", message(ScheduleMonthly, 5, eight, at(2024, 2, 5, 9, 0, 0)), Tuesday9, Reason::Due},
        {"day 31 on the 30th of April", message(ScheduleMonthly, 31, eight), at(2024, 4, 30, 9, 0, 0),
         Reason::WrongDayOfMonth},
        {"day 31 on the 31st of May", message(ScheduleMonthly, 31, eight), at(2024, 5, 31, 9, 0, 0), Reason::Due},
        {"day 0", message(ScheduleMonthly, 0, eight), at(2024, 3, 31, 9, 0, 0), Reason::WrongDayOfMonth},
        {"day 32", message(ScheduleMonthly, 32, eight), at(2024, 3, 31, 9, 0, 0), Reason::WrongDayOfMonth},
    });
}

TEST(DueRule, YearlyOnADate)
{
    const FwDate march5 = at(1999, 3, 5, 8, 0, 0); // its year plays no part
    const FwDate leapDay = at(2024, 2, 29, 8, 0, 0);
    expectCases({
        {"on its date, never sent", message(ScheduleYearly, 0, march5), Tuesday9, Reason::Due},
        {"on its date, before the time", message(ScheduleYearly, 0, march5), at(2024, 3, 5, 7, 0, 0),
         Reason::BeforeTimeOfDay},
        {"the day after", message(ScheduleYearly, 0, march5), at(2024, 3, 6, 9, 0, 0), Reason::WrongDate},
        {"same day of another month", message(ScheduleYearly, 0, march5), at(2024, 4, 5, 9, 0, 0), Reason::WrongDate},
        {"already sent this year", message(ScheduleYearly, 0, march5, at(2024, 1, 10, 9, 0, 0)), Tuesday9,
         Reason::AlreadySentThisYear},
        {"sent last year", message(ScheduleYearly, 0, march5, at(2023, 3, 5, 9, 0, 0)), Tuesday9, Reason::Due},
        {"29 February in a leap year", message(ScheduleYearly, 0, leapDay), at(2028, 2, 29, 9, 0, 0), Reason::Due},
        {"29 February rule on 28 February", message(ScheduleYearly, 0, leapDay), at(2027, 2, 28, 9, 0, 0),
         Reason::WrongDate},
        {"29 February rule on 1 March", message(ScheduleYearly, 0, leapDay), at(2027, 3, 1, 9, 0, 0),
         Reason::WrongDate},
    });
}

TEST(DueRule, ProgressiveIntervalShrinks)
{
    const qint32 largest = std::numeric_limits<qint32>::max();
    struct Step
    {
        qint32 interval, percent, expected;
    };
    const Step steps[] = {
        {168, 10, 151},
        {151, 10, 135},
        {135, 10, 121},
        {3, 50, 1},
        {1, 10, 1},
        {1, 99, 1},
        {100, 0, 100},
        {100, 100, 1},
        {100, 250, 1},
        {24, -50, 36},
        {0, 10, 1},
        {-5, 10, 1},
        {largest, 10, 1932735282},
        {largest, -100, largest},
        {largest, largest, 1},
    };
    for (const Step &s : steps)
        EXPECT_EQ(DueRule::lowerProgressive(s.interval, s.percent), s.expected)
            << s.interval << " at " << s.percent << " %";
}
