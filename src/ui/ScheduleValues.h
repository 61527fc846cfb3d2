#pragma once

#include "core/Msg.h"
#include "platform/FwDate.h"

#include <QString>

// What the Schedule page's controls hold, without the widgets: Save turns these values into a
// message's schedule, and loading a message turns its schedule into these values.
struct ScheduleValues
{
    int selectedType = -1; // the first selected SchedType button, -1 when none is
    QString hours;         // HourBox1's text
    int dayKindRow = 0;    // DayBox2's selected row, -1 when none is
    FwDate dayKindTime;    // TimeControl1_0
    QString monthDay;      // DayBox3's text
    FwDate monthlyTime;    // TimeControl1_1
    int monthRow = 0;      // MonthBox1's selected row (0 = January), -1 when none is
    QString yearDay;       // DayBox4's text
    FwDate yearlyTime;     // TimeControl1_2
    QString startDays;     // StartBox4's text
    QString percent;       // PercentBox5's text
    bool active = false;
    bool hasStart = false;
    FwDate startDate;
    bool hasEnd = false;
    FwDate endDate;
};

namespace ScheduleValuesRules {

constexpr int DayKindRows = 11; // DayKindCode 0 .. 10
constexpr int MonthRows = 12;

// Writes the page into m as Save does: the schedule type of the selected button (kept when none
// is), the values of that type only (by the rules of the web's schedule form, except that the
// monthly and yearly date and time come from the time picker of their row), the active flag, both
// dates and their switches; the last sending becomes "never". Numbers are read from the texts by
// the program's one number rule.
void store(const ScheduleValues &v, Msg &m);

// Shows m on the page as loading does: the button of its type (none for a type outside the
// codes), the values of that type only (the other types' values stay as they were), the active
// flag and both dates. A day kind outside the list selects no row.
void show(const Msg &m, ScheduleValues &v);

// A progressive interval (hours) as days, with as many digits as it takes for store() to give the
// same number of hours back: 24 -> "1", 36 -> "1.5", 17 -> "0.7083333333333334".
QString daysText(qint32 hours);

// The Schedule page's last-send line: "Last Send: (Not Yet)" or "Last Send: 2024-05-01 08:00:00".
QString lastSendLine(const Msg &m);

} // namespace ScheduleValuesRules
