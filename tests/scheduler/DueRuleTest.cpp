/*
 * Checks the rule that decides whether a scheduled message is due at a given clock reading, and
 * the hints that let a scheduler skip readings. The first tests are tables: a message is built,
 * judged at one tick and compared with the exact reason expected, so a refusal for the wrong cause
 * fails too. The later tests walk messages through long series of readings, sending at each due
 * tick, once with hints and once without, and require the same result. Time comes in as an
 * argument throughout, which makes boundaries of a single second testable.
 */
#include "scheduler/DueRule.h"
#include "support/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using DueRule::Reason;

namespace {

using testsupport::at;

// Works on total seconds, so a step back over midnight or a month's end needs no calendar
// arithmetic.
FwDate secondsBefore(const FwDate &d, qint64 seconds)
{
    return FwDate(d.totalSeconds() - seconds);
}

// An active message without start or end date; never sent unless lastSend is given.
Msg message(qint32 type, qint32 interval, FwDate timeDate = at(2000, 1, 1, 8, 0, 0), FwDate lastSend = FwDate())
{
    // What interval means depends on the type: hours for the hourly and progressive schedules, a
    // day kind for the daily one, the day of the month for the monthly one, and nothing for the
    // yearly one, which takes month and day from timeDate. Calls that pass {} for timeDate hand
    // over an empty date, not the default above; they do so for the hour-based types, which go by
    // the last sending.
    return testsupport::MessageBuilder().schedule(type, interval).timeDate(timeDate).lastSend(lastSend);
}

// One row of a table: the message is held by value, so a row can be built from a shared message
// and later changes to that one do not reach it.
struct DueCase
{
    const char *what;
    Msg msg;
    FwDate tick;
    Reason expected;
};

// A failed row does not stop the loop, so one run shows all wrong rows, each with its description.
void expectCases(const std::vector<DueCase> &cases)
{
    for (const DueCase &c : cases)
        EXPECT_EQ(DueRule::check(c.msg, c.tick), c.expected) << c.what;
}

// 2024-03-05 is a Tuesday.
const FwDate Tuesday9 = at(2024, 3, 5, 9, 0, 0);

} // namespace

// Covers the conditions that apply before the schedule itself: active, start date, end date and
// the gap since the last sending. The gap must exceed 59 minutes, so 3540 seconds is too soon and
// 3541 is enough. A last sending in the future also counts as too soon, however far ahead it lies.
TEST(DueRule, GatesComeFirstAndAreStrict)
{
    const FwDate t = Tuesday9;
    Msg inactive = message(ScheduleEveryNHours, 1);
    inactive.Active = false;

    // The start has to lie before the tick. At the very same second the message has not started
    // yet; one second earlier it has.
    Msg startsNow = message(ScheduleEveryNHours, 1);
    startsNow.HasStartDate = true;
    startsNow.StartDate = t;
    Msg startedASecondAgo = startsNow;
    startedASecondAgo.StartDate = secondsBefore(t, 1);
    // With the flag off, the stored date is ignored, even though it would block the message if the
    // flag were on.
    Msg startFlagOff = startsNow;
    startFlagOff.HasStartDate = false;

    // The end is exclusive: a tick at the end date itself is already too late, and an end one
    // second after the tick still lets the message through.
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

// These messages are active, have no dates and were never sent, so the type alone decides. Idle
// has a reason of its own, and numbers that stand for no schedule are refused, not treated as one
// of the known types.
TEST(DueRule, IdleAndUnknownScheduleTypesAreNeverDue)
{
    expectCases({
        {"idle", message(ScheduleIdle, 1), Tuesday9, Reason::IdleSchedule},
        {"type 6", message(6, 1), Tuesday9, Reason::UnknownSchedule},
        {"type -1", message(-1, 1), Tuesday9, Reason::UnknownSchedule},
    });
}

// The elapsed time must be greater than the interval, not equal to it: 7200 seconds is not enough
// for 2 hours, 7201 is. A message that was never sent is due at once, whatever its interval.
TEST(DueRule, HourlyAndProgressiveIntervals)
{
    const FwDate t = Tuesday9;
    // 596524 * 3600 is 2,147,486,400, just above the 32-bit limit of 2,147,483,647. Wrapped, it
    // would be negative, and a sending 7200 seconds ago would look long overdue.
    const qint32 huge = 596524; // hours; times 3600 no longer fits 32 bits
    // Times 3600, this would wrap to -3600 in 32 bits. Computed in full it is about 7.7 trillion
    // seconds, far more than the time since the 1950 sending used below.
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

// Tries 13 kinds on all seven days, so a kind that matches one day too many fails just like one
// that misses a day. Since Sunday is day 1, Monday is day 2. The separator and the numbers 11 and
// -1 match no day at all.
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
            // For a kind with an empty list this is false on each of the seven days.
            const bool expected = std::find(days.begin(), days.end(), dow) != days.end();
            EXPECT_EQ(DueRule::dayKindMatches(kind, dow), expected) << "kind " << kind << " day " << dow;
        }
    }
}

// The time of day is compared by the minute, and the tick must be in a later minute: for 08:00, a
// tick at 08:00:59 is too early and 08:01:00 is due. After that the message stays due for the rest
// of the day, so a late tick at 22:00 still sends it. A sending earlier that day blocks it even if
// it came before the set time, as 07:00 does for 08:00. The whole date is compared, so the same
// day number in another month or year does not block.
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

// A time in the minute 23:59 has no later minute on the same day, so waiting for one would mean
// never sending. That last minute therefore counts as reached as soon as it begins, whatever the
// seconds: 23:59:59 is due at 23:59:30. A time of 23:58 still follows the usual rule and waits for
// 23:59:00. The same holds for monthly and yearly schedules.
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

// The day must match exactly, with no catching up on the 6th and no moving to the last day of a
// shorter month: day 31 is skipped in April. A sending on any day of the month uses that month up,
// as the one on 1 March does for the 5th. Month and year are compared together, so March of last
// year does not block.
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

// Month and day must both match. A sending on any date of the same year blocks the yearly one, as
// 10 January does for 5 March.
TEST(DueRule, YearlyOnADate)
{
    const FwDate march5 = at(1999, 3, 5, 8, 0, 0); // its year plays no part
    // A rule for 29 February fires in leap years only; in 2027 it moves neither to 28 February nor
    // to 1 March.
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

// The remaining share is rounded down, not the cut: 168 at 10 % is 151.2 and gives 151, whereas
// subtracting a rounded-down cut of 16 would give 152. The result stays between 1 and the largest
// 32-bit value.
TEST(DueRule, ProgressiveIntervalShrinks)
{
    const qint32 largest = std::numeric_limits<qint32>::max();
    struct Step
    {
        qint32 interval, percent, expected;
    };
    // The first three rows form a chain, each starting from the result before it. A negative
    // percentage lengthens the interval, 24 at -50 giving 36. The largest interval at -100 would
    // double and is capped instead, and with the largest percentage the product needs 64 bits
    // before the floor of 1 applies.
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

namespace {

// The ticks at which m is due along a walk of clock readings, with every due message sent at its
// tick (last sending stamped, a progressive interval lowered). With hints, the rule runs only
// where the hint of the last look does not cover the tick, as the scheduler's walk does.
std::vector<std::int64_t> dueTicks(Msg m, const std::vector<FwDate> &clock, bool withHints, int *looks = nullptr)
{
    // The message is the function's own copy, so its sendings do not carry over to the next walk,
    // and a hinted and an unhinted walk start from the same state.
    std::vector<std::int64_t> due;
    DueRule::Hint hint;
    for (const FwDate &t : clock) {
        // The clock may run backwards, so a reading can be earlier than the one the hint was made
        // at. covers has to give the right answer for those readings as well.
        if (withHints && hint.covers(t.totalSeconds()))
            continue;
        // Counts the runs of the rule, not the readings; skipped readings never get here.
        if (looks)
            ++*looks;
        if (DueRule::isDue(m, t)) {
            due.push_back(t.totalSeconds());
            // The stamp is what stops the message from being due again at the next tick. Later
            // decisions build on it, so one wrong skip can shift all the sendings after it.
            m.LastSend = t;
            if (m.ScheduleType == ScheduleProgressive)
                m.ScheduleInterval = DueRule::lowerProgressive(m.ScheduleInterval, m.SchedulePercent);
            // The old hint was worked out from the last sending and interval that have just
            // changed, so it must not be kept.
            hint = DueRule::Hint();
        } else {
            hint = DueRule::hintAfter(m, t);
            // A hint has to point past the reading it was made at, or it would spare nothing.
            EXPECT_GT(hint.notBefore, t.totalSeconds());
        }
    }
    return due;
}

// Readings every `step` seconds from `from` for `count` steps.
std::vector<FwDate> walk(const FwDate &from, std::int64_t step, int count)
{
    // The first reading is from itself and the last is step * (count - 1) seconds later. The
    // product is 64-bit because step is.
    std::vector<FwDate> out;
    for (int i = 0; i < count; ++i)
        out.push_back(FwDate(from.totalSeconds() + step * i));
    return out;
}

} // namespace

// Runs each message over each clock twice and compares the due ticks. A hint that reaches too far
// makes the walk with hints lose or delay a sending, which shows up as a difference; no expected
// ticks need to be written down.
TEST(DueRule, HintsSkipOnlyTicksAtWhichTheRuleFindsNothingDue)
{
    // Schedules of every type, with start and end dates, sendings past, never and ahead.
    std::vector<std::pair<const char *, Msg>> messages;
    const auto add = [&](const char *what, Msg m) { messages.emplace_back(what, m); };
    add("hourly, never sent", message(ScheduleEveryNHours, 1));
    add("every 5 h, sent", message(ScheduleEveryNHours, 5, {}, at(2024, 2, 27, 23, 10, 5)));
    add("every 0 h", message(ScheduleEveryNHours, 0, {}, at(2024, 2, 28, 0, 0, 0)));
    add("every 2^31-1 h", message(ScheduleEveryNHours, std::numeric_limits<qint32>::max(), {}, at(2024, 1, 1)));
    Msg progressive = message(ScheduleProgressive, 30, {}, at(2024, 2, 27, 12, 0, 0));
    // Each sending shortens the wait: 30 hours becomes 22, then 16, then 12. A hint based on an
    // earlier interval would reach too far.
    progressive.SchedulePercent = 25;
    add("progressive", progressive);
    add("daily at 08:00", message(ScheduleDayKind, DayKindEveryDay, at(2000, 1, 1, 8, 0, 0)));
    // This one can only become due within the last minute of a day. The 30-second ticks fall there
    // at 23:59:17 and 23:59:47, so a hint that runs to midnight would miss it.
    add("workdays at 23:59:30", message(ScheduleDayKind, DayKindWorkday, at(2000, 1, 1, 23, 59, 30)));
    add("weekends at 00:00", message(ScheduleDayKind, DayKindWeekend, at(2000, 1, 1, 0, 0, 0)));
    // 29 February 2024 is a Thursday, so the day fits and only the sending at 05:00 holds the
    // message back.
    add("Thursdays, sent today",
        message(ScheduleDayKind, DayKindThursday, at(2000, 1, 1, 6, 0, 0), at(2024, 2, 29, 5, 0, 0)));
    add("separator day kind", message(ScheduleDayKind, DayKindSeparator));
    add("monthly on the 1st", message(ScheduleMonthly, 1, at(2000, 1, 1, 10, 30, 0), at(2024, 2, 1, 10, 31)));
    add("monthly on the 29th", message(ScheduleMonthly, 29, at(2000, 1, 1, 12, 0, 0)));
    // February has no 31st, so this is never due in the 30-second walk; the hourly walk passes 31
    // December and 31 January.
    add("monthly on the 31st", message(ScheduleMonthly, 31, at(2000, 1, 1, 12, 0, 0)));
    add("yearly on 29 Feb", message(ScheduleYearly, 0, at(2000, 2, 29, 9, 15, 0), at(2023, 3, 1)));
    add("yearly on 1 Jan", message(ScheduleYearly, 0, at(2000, 1, 1, 0, 5, 0)));
    add("idle", message(ScheduleIdle, 1));
    add("unknown type", message(9, 1));
    Msg inactive = message(ScheduleEveryNHours, 1);
    inactive.Active = false;
    add("inactive", inactive);
    // The window is 13 hours long and lies inside the 30-second walk. Hints made before it must
    // not reach past its start.
    Msg window = message(ScheduleEveryNHours, 1);
    window.HasStartDate = true;
    window.StartDate = at(2024, 2, 28, 13, 0, 0);
    window.HasEndDate = true;
    window.EndDate = at(2024, 2, 29, 2, 0, 0);
    add("between a start and an end", window);
    // A message whose end has passed looks finished for good, but the last clock below starts on
    // 28 February and later goes back to 27 February, before the end. There it is due again, so a
    // hint must not treat the end as final for earlier readings.
    Msg ended = message(ScheduleDayKind, DayKindEveryDay);
    ended.HasEndDate = true;
    ended.EndDate = at(2024, 2, 28, 0, 0, 0);
    add("ended", ended);
    // Nothing may be sent until the clock has overtaken the stamp by more than an hour, so the
    // first possible tick comes after 21:00:00.
    add("sent ahead of the clock", message(ScheduleEveryNHours, 1, {}, at(2024, 2, 28, 20, 0, 0)));

    // Ticks every 30 s across a leap day and a month's end; hourly readings over a year's end;
    // a reading a week apart; a clock set back an hour and a day, and forward again.
    std::vector<std::pair<const char *, std::vector<FwDate>>> clocks;
    // 2880 ticks of 30 seconds make a day. The odd start second keeps the ticks off full minutes,
    // so a due time is passed, not hit exactly.
    clocks.emplace_back("30 s ticks, 27 Feb - 2 Mar 2024", walk(at(2024, 2, 27, 23, 58, 17), 30, 4 * 2880));
    clocks.emplace_back("hourly, Dec 2024 - Feb 2025", walk(at(2024, 12, 1, 0, 4, 50), 3600, 24 * 90));
    // The extra 61 seconds move the time of day on by about a minute with each reading, while the
    // weekday stays Monday throughout. With such wide gaps, a hint has usually run out long before
    // the next reading.
    clocks.emplace_back("weekly for two years", walk(at(2024, 1, 1, 9, 16, 0), 7 * 86400 + 61, 105));
    // Three stretches in a row: 28 February from 07:00 to 11:59:30, the same day again from 06:10,
    // then 27 February from 12:00 in steps of ten minutes for 50 hours. Sendings stamped in one
    // stretch lie ahead of the clock at the start of the next.
    std::vector<FwDate> back = walk(at(2024, 2, 28, 7, 0, 0), 30, 600);
    for (const FwDate &d : walk(at(2024, 2, 28, 6, 10, 0), 30, 600))
        back.push_back(d); // set back an hour
    for (const FwDate &d : walk(at(2024, 2, 27, 12, 0, 0), 600, 300))
        back.push_back(d); // set back a day, then on
    clocks.emplace_back("clock set back", back);

    for (const auto &[what, m] : messages) {
        for (const auto &[clockName, clock] : clocks)
            EXPECT_EQ(dueTicks(m, clock, true), dueTicks(m, clock, false)) << what << ", " << clockName;
    }
}

// The comparison above would also pass if hints spared nothing, so this test limits how often the
// rule may run.
TEST(DueRule, AHintSparesTheRuleUntilSomethingCanChange)
{
    // Four days of 30-second ticks (11,520): the rule runs about once a day per message, and at
    // each due tick, instead of at every tick.
    const std::vector<FwDate> clock = walk(at(2024, 2, 27, 23, 58, 17), 30, 4 * 2880);
    // The 5-hour message needs the most looks. It is sent 19 times in the four days, and each
    // sending costs one look when due and another at the next tick to get a new hint, about 38 in
    // all.
    const Msg kinds[] = {message(ScheduleDayKind, DayKindWorkday, at(2000, 1, 1, 8, 0, 0)),
                         message(ScheduleMonthly, 1, at(2000, 1, 1, 10, 30, 0)),
                         message(ScheduleEveryNHours, 5, {}, at(2024, 2, 27, 23, 10, 5))};
    for (const Msg &m : kinds) {
        int looks = 0;
        dueTicks(m, clock, true, &looks);
        // The limit leaves some room above what is needed, yet is tiny beside the 11,520 runs of a
        // walk without hints.
        EXPECT_LE(looks, 60) << "schedule type " << m.ScheduleType;
    }
}
