#pragma once

#include "core/Msg.h"
#include "platform/FwDate.h"

#include <optional>

// A schedule as a person chose it, on the Schedule page or in the web's schedule form: the type
// and the values of that type, each already read from its control or form field. The one place
// where such a choice becomes the schedule fields of a message.
struct ScheduleChoice
{
    qint32 type = ScheduleIdle;     // stored as it is, also a value outside the codes
    std::optional<qint32> interval; // every N hours: N; day kind: its code; monthly: the day (none keeps it)
    FwDate time;                    // day kind and monthly: the new time; yearly: its year and time of day
    int month = 1;                  // yearly
    int day = 1;                    // yearly
    double days = 0;                // progressive: the first interval in days
    qint32 percent = 0;             // progressive
};

namespace ScheduleRules {

// Writes the choice into m's ScheduleType and, by that type, ScheduleInterval, ScheduleTimeDate and
// SchedulePercent; fields that the type does not use keep their values. A yearly date is put
// together in one step from the time's year and time of day and the chosen month and day; 29
// February goes to the nearest leap year (the year does not matter to a yearly schedule), and a
// day that the month does not have leaves the time's date as it is. Progressive days become
// hours by x 24, the fraction dropped.
void apply(const ScheduleChoice &choice, Msg &m);

} // namespace ScheduleRules
