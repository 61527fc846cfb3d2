#pragma once

#include "core/Msg.h"
#include "platform/FwDate.h"

#include <QString>

#include <optional>

// The schedule of one message as a form gives it: the decoded text of each field, as the user
// left it. Used by the web form and, later, by the window's schedule editor.
struct ScheduleFormFields
{
    bool active = false;   // "active" checked
    QString scheduleType;  // "schedtype": a ScheduleTypeCode as a number
    QString hour;          // every N hours
    QString day;           // the row of the day list (a DayKindCode)
    QString time1;         // "H:M" with the day list
    QString monthDay;      // day of the month
    QString time2;         // "H:M" with the day of the month
    QString month;         // once a year: month
    QString monthDay2;     // once a year: day
    QString time3;         // once a year: "H:M"
    QString hour2;         // progressive: N days
    QString percent;       // progressive: decrease per sending
    bool hasStart = false; // "hasstart" checked
    QString startDate;     // "Y-M-D"
    bool hasEnd = false;   // "hasend" checked
    QString endDate;       // "Y-M-D"
};

// What storing the form changes in a message's row. The fields of the schedule type's own
// choices are set only for that type; the others keep what the row holds. LastSend always
// starts again from "never".
struct ScheduleUpdate
{
    bool active = false;
    qint32 scheduleType = ScheduleIdle;
    FwDate startDate;
    FwDate endDate;
    bool hasStartDate = false;
    bool hasEndDate = false;
    std::optional<qint32> scheduleInterval;
    std::optional<FwDate> scheduleTimeDate;
    std::optional<qint32> schedulePercent;
};

namespace ScheduleForm {

// Decodes the fields into the update, with now for what a field leaves open. Numbers are read
// as decimal numbers (sign and fraction allowed) and truncated toward zero; a date or time that
// is not valid leaves now's value.
ScheduleUpdate decode(const ScheduleFormFields &fields, const FwDate &now);

// date gets the year, month and day of "Y-M-D" (exactly three fields, a real calendar day, year
// 1904 to 9999), all at once; any other text leaves it unchanged.
FwDate &readDate(const QString &text, FwDate &date);
// date gets the hour and minute of "H:M" (exactly two fields, 0-23 and 0-59) and second 0; any
// other text leaves it unchanged.
FwDate &readTime(const QString &text, FwDate &date);

} // namespace ScheduleForm
