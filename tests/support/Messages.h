#pragma once

#include "core/Msg.h"
#include "platform/FwDate.h"

#include <QString>

#include <optional>

namespace testsupport {

// A wall-clock time, to the second.
inline FwDate at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return FwDate::fromFields(y, mo, d, h, mi, s);
}

// What a test says about a message; by default an active composed message from Ann to Bob, sent
// every hour, never sent yet. Fields not named here keep Msg's defaults.
struct MessageFields
{
    QString from = QStringLiteral("Ann <ann@example.org>");
    QString to = QStringLiteral("bob@example.net");
    QString cc;
    QString subject = QStringLiteral("Report");
    QString text = QStringLiteral("Hello");
    bool active = true;
    qint32 type = ScheduleEveryNHours;
    qint32 interval = 1;
    std::optional<FwDate> timeDate; // Msg's default ("now") unless given
    FwDate lastSend;                // never
    QString file;                   // when given: a message of the raw-file kind, sent from this file
    qint32 recNum = 0;
};

inline Msg message(const MessageFields &f = {})
{
    Msg m;
    m.RecNum = f.recNum;
    m.MsgFrom = f.from;
    m.MsgTo = f.to;
    m.MsgCC = f.cc;
    m.MsgSubject = f.subject;
    m.MsgText = f.text;
    m.Active = f.active;
    m.ScheduleType = f.type;
    m.ScheduleInterval = f.interval;
    if (f.timeDate)
        m.ScheduleTimeDate = *f.timeDate;
    m.LastSend = f.lastSend;
    if (!f.file.isEmpty()) {
        m.MsgType = MsgTypeRawFile;
        m.MsgFile = f.file;
    }
    return m;
}

} // namespace testsupport
