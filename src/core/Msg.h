#pragma once

#include "platform/FwDate.h"

#include <QString>

// Msg::ScheduleType: how a message repeats.
enum ScheduleTypeCode : qint32 {
    ScheduleIdle = 0,        // never sent by the scheduler
    ScheduleEveryNHours = 1, // ScheduleInterval = N hours
    ScheduleDayKind = 2,     // ScheduleInterval = a DayKindCode, ScheduleTimeDate = time of day
    ScheduleMonthly = 3,     // ScheduleInterval = day of the month, ScheduleTimeDate = time of day
    ScheduleYearly = 4,      // ScheduleTimeDate = month, day and time of day
    ScheduleProgressive = 5, // ScheduleInterval = N hours, shrinking by SchedulePercent per sending
};

// Msg::ScheduleInterval under ScheduleDayKind: the row of the day list.
enum DayKindCode : qint32 {
    DayKindEveryDay = 0,
    DayKindWorkday = 1, // Monday to Friday
    DayKindWeekend = 2, // Saturday and Sunday
    DayKindSeparator = 3,
    DayKindMonday = 4,
    DayKindTuesday = 5,
    DayKindWednesday = 6,
    DayKindThursday = 7,
    DayKindFriday = 8,
    DayKindSaturday = 9,
    DayKindSunday = 10,
};

// Msg::MsgType: where the message text comes from.
enum MessageTypeCode : qint32 {
    MsgTypeComposed = 0, // MsgFrom, MsgTo, MsgSubject, MsgText written in the program
    MsgTypeRawFile = 1,  // MsgFile, a raw message in the data folder, sent as it is
};

// One scheduled message: one row of the table Messages.
class Msg
{
public:
    // Start and schedule dates are "now", the end date a year from now, LastSend never.
    Msg();
    // Every field at its declared default and the dates zero, for a reader that sets them all
    // (no clock read).
    struct Blank
    {};
    explicit Msg(Blank) {}

    qint32 RecNum = 0; // 0 = not stored yet
    QString MsgFrom;
    QString MsgTo;
    QString MsgSubject;
    QString MsgFile;                    // raw message file: a bare file name inside the data folder
    qint32 ScheduleType = ScheduleIdle; // a ScheduleTypeCode (stored values outside it are kept)
    qint32 ScheduleInterval = 0;
    FwDate LastSend; // zero = never sent
    FwDate StartDate;
    qint32 MsgType = MsgTypeComposed; // a MessageTypeCode (stored values outside it are kept)
    FwDate ScheduleTimeDate;
    qint32 SchedulePercent = 0;
    FwDate EndDate;
    bool HasStartDate = false;
    bool HasEndDate = false;
    bool Active = false;
    QString MsgCC; // stored in the column MsgBCC
    QString MsgText;
    // False for a copy read without its text (the working list holds many messages and needs the
    // text only to send or edit one): MsgText is then empty, and writing the row keeps the text
    // stored. Whoever sets MsgText on such a copy sets this too.
    bool TextLoaded = true;
};
