#pragma once

#include "platform/FwDate.h"

#include <QString>

// One scheduled message: one row of the table Messages.
class Msg
{
public:
    // Start and schedule dates are "now", the end date a year from now, LastSend never.
    Msg();

    qint32 RecNum = 0; // 0 = not stored yet
    QString MsgFrom;
    QString MsgTo;
    QString MsgSubject;
    QString MsgFile; // raw message file: a bare file name inside the data folder
    qint32 ScheduleType = 0;
    qint32 ScheduleInterval = 0;
    FwDate LastSend; // zero = never sent
    FwDate StartDate;
    qint32 MsgType = 0; // 1 = raw message file, else composed
    FwDate ScheduleTimeDate;
    qint32 SchedulePercent = 0;
    FwDate EndDate;
    bool HasStartDate = false;
    bool HasEndDate = false;
    bool Active = false;
    QString MsgCC; // stored in the column MsgBCC
    QString MsgText;
};
