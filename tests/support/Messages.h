#pragma once

#include "core/Msg.h"
#include "platform/FwDate.h"

#include <QString>

namespace testsupport {

// A wall-clock time, to the second.
inline FwDate at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return FwDate::fromFields(y, mo, d, h, mi, s);
}

// Builds the message a test needs, naming only what matters to it:
//     Msg m = MessageBuilder().schedule(ScheduleMonthly, 15).lastSend(at(2024, 1, 15));
// By default an active composed message from Ann to Bob ("Report", "Hello"), sent every hour and
// never sent yet; the dates it does not set keep Msg's defaults (from now).
class MessageBuilder
{
public:
    MessageBuilder()
    {
        m_msg.MsgFrom = QStringLiteral("Ann <ann@example.org>");
        m_msg.MsgTo = QStringLiteral("bob@example.net");
        m_msg.MsgSubject = QStringLiteral("Report");
        m_msg.MsgText = QStringLiteral("Hello");
        m_msg.Active = true;
        m_msg.ScheduleType = ScheduleEveryNHours;
        m_msg.ScheduleInterval = 1;
    }

    MessageBuilder &recNum(qint32 n) { return set(m_msg.RecNum, n); }
    MessageBuilder &from(const QString &s) { return set(m_msg.MsgFrom, s); }
    MessageBuilder &to(const QString &s) { return set(m_msg.MsgTo, s); }
    MessageBuilder &cc(const QString &s) { return set(m_msg.MsgCC, s); }
    MessageBuilder &subject(const QString &s) { return set(m_msg.MsgSubject, s); }
    MessageBuilder &text(const QString &s) { return set(m_msg.MsgText, s); }
    MessageBuilder &active(bool on) { return set(m_msg.Active, on); }
    MessageBuilder &schedule(qint32 type, qint32 interval)
    {
        m_msg.ScheduleType = type;
        return set(m_msg.ScheduleInterval, interval);
    }
    MessageBuilder &timeDate(const FwDate &d) { return set(m_msg.ScheduleTimeDate, d); }
    MessageBuilder &lastSend(const FwDate &d) { return set(m_msg.LastSend, d); }
    // A message of the raw-file kind, sent from this file of the data folder.
    MessageBuilder &file(const QString &name)
    {
        m_msg.MsgType = MsgTypeRawFile;
        return set(m_msg.MsgFile, name);
    }

    operator Msg() const { return m_msg; }

private:
    template <class T, class V> MessageBuilder &set(T &field, const V &value)
    {
        field = value;
        return *this;
    }

    Msg m_msg;
};

} // namespace testsupport
