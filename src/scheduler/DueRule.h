#pragma once

#include "core/Msg.h"
#include "platform/FwDate.h"

#include <QtGlobal>

#include <cstdint>
#include <iosfwd>

// The decision whether a message is due at a tick, as a pure function of the record and the
// tick time, and the lowering of a progressive interval after a dispatch.
namespace DueRule {

// Why a message is or is not due; the first failing condition wins.
enum class Reason {
    Due,
    Inactive,
    NotStarted,           // start date not yet passed
    Ended,                // end date reached
    TooSoon,              // sent less than 59 minutes ago (or the last sending lies ahead)
    IdleSchedule,         // schedule type 0
    UnknownSchedule,      // schedule type outside 0 .. 5
    IntervalNotElapsed,   // types 1 and 5
    AlreadySentToday,     // type 2
    WrongDayOfWeek,       // type 2
    AlreadySentThisMonth, // type 3
    WrongDayOfMonth,      // type 3
    AlreadySentThisYear,  // type 4
    WrongDate,            // type 4
    BeforeTimeOfDay,      // types 2 to 4
};

const char *reasonName(Reason r);
void PrintTo(Reason r, std::ostream *os); // readable test output

// The last sending must be more than this many seconds ago (59 minutes).
inline constexpr std::int64_t MinimumGapSeconds = 3540;

Reason check(const Msg &m, const FwDate &tick);
inline bool isDue(const Msg &m, const FwDate &tick)
{
    return check(m, tick) == Reason::Due;
}

// Whether a day of the week (1 = Sunday .. 7 = Saturday) belongs to a DayKindCode.
bool dayKindMatches(qint32 dayKind, int dayOfWeek);

// Whether the tick's time of day is at least a minute after the scheduled time of day. The
// threshold never passes 23:59:00, so a time late in the evening is still reached that day.
bool timeOfDayReached(const FwDate &tick, const FwDate &scheduled);

// The progressive interval after one more sending: lowered by percent, never below 1.
qint32 lowerProgressive(qint32 interval, qint32 percent);

// What one look at a message tells about later ticks, so that a tick need not run the whole rule
// for a message that cannot be due yet: for every tick time t with from <= t < notBefore (in
// seconds, FwDate::totalSeconds) the message, as it was when looked at, is not due. A clock set
// back before `from` makes the hint tell nothing. The default hint tells nothing.
struct Hint
{
    std::int64_t from = 0;
    std::int64_t notBefore = 0;
    bool covers(std::int64_t t) const { return from <= t && t < notBefore; }
};

// The hint after m was found not due at tick: notBefore is the earliest time after tick at which
// any condition that failed can pass again (a lower bound: the rule still decides there).
Hint hintAfter(const Msg &m, const FwDate &tick);

} // namespace DueRule
