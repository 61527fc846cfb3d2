#include "scheduler/Scheduler.h"

#include "core/Database.h"
#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "core/Notifications.h"
#include "mail/MailSender.h"
#include "mail/SMTPServerSocket.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "scheduler/DueRule.h"
#include "scheduler/OutgoingMessage.h"

#include <QFile>
#include <QScopedValueRollback>

#include <algorithm>
#include <exception>

namespace {

// Replaces the first occurrence of placeholder only; the rest of the text (an address holding
// "%d", say) stays as it is.
QString replaceFirst(QString text, QLatin1StringView placeholder, const QString &value)
{
    const qsizetype at = text.indexOf(placeholder);
    if (at >= 0)
        text.replace(at, placeholder.size(), value);
    return text;
}

QString withoutLineEnd(const QString &reply)
{
    QString text = reply;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

} // namespace

Scheduler::Scheduler(MailSender *client, QObject *parent) : QObject(parent), m_client(client)
{
    MainModule::setListRefreshHook([this] { FillListbox(); });

    if (m_client) {
        // Queued, so that the handlers never run inside the client's own socket handling.
        connect(m_client, &MailSender::MessageSend, this, &Scheduler::SMTPClient_MessageSend, Qt::QueuedConnection);
        connect(m_client, &MailSender::MessagesSend, this, &Scheduler::SMTPClient_MessagesSend, Qt::QueuedConnection);
        connect(m_client, &MailSender::MailboxError, this, &Scheduler::SMTPClient_MailboxError, Qt::QueuedConnection);
        connect(m_client, &MailSender::ReplyError, this, &Scheduler::SMTPClient_ReplyError, Qt::QueuedConnection);
        connect(m_client, &MailSender::Error, this, &Scheduler::SMTPClient_Error, Qt::QueuedConnection);
    }

    m_timer1.setInterval(TickIntervalMs);
    m_timer1.setTimerType(Qt::PreciseTimer);
    connect(&m_timer1, &QTimer::timeout, this, &Scheduler::Timer1_Action);
    m_timer1.start();
}

Scheduler::~Scheduler()
{
    MainModule::setListRefreshHook(nullptr);
}

std::shared_ptr<Msg> Scheduler::findMessage(qint32 recNum) const
{
    for (const auto &m : m_msgS) {
        if (m->RecNum == recNum)
            return m;
    }
    return nullptr;
}

QString Scheduler::LastSendText(const Msg &m)
{
    return m.LastSend.totalSeconds() == 0 ? Languages::XNotYet() : m.LastSend.sqlDateTime();
}

QList<SMTPServerSocket *> Scheduler::SMTPServers() const
{
    QList<SMTPServerSocket *> sessions;
    for (const QPointer<SMTPServerSocket> &s : m_servers) {
        if (s)
            sessions.append(s.data());
    }
    return sessions;
}

void Scheduler::setHasBackColor(bool on)
{
    if (m_hasBackColor == on)
        return;
    m_hasBackColor = on;
    Q_EMIT HasBackColorChanged(on);
}

void Scheduler::yieldPoint()
{
    if (m_yield)
        m_yield();
}

// ---- The tick ----------------------------------------------------------------------------------

void Scheduler::Timer1_Action()
{
    // A tick never runs inside another one.
    if (m_inTick)
        return;
    const QScopedValueRollback<bool> guard(m_inTick, true);

    const FwDate tick = Clock::current().now();
    const std::int64_t tickMs = Clock::current().monotonicMs();

    setHasBackColor(false);

    // Idle sessions, newest first; a session added meanwhile waits for the next tick.
    for (qsizetype i = m_servers.size() - 1; i >= 0; --i) {
        SMTPServerSocket *session = m_servers.value(i);
        if (session && tickMs - session->LastLive > SessionIdleLimitMs && session->IsConnected()) {
            MainModule::LogIt(Languages::XTimeOut());
            session->Close();
        }
        yieldPoint();
    }
    // Sessions whose connection has ended are never looked at again.
    m_servers.removeIf([](const QPointer<SMTPServerSocket> &s) { return !s || !s->IsConnected(); });

    // Messages. A dispatch reloads MsgS, so the size is read again on every pass and the element
    // is held for the pass; a message met again after its dispatch carries a fresh LastSend.
    for (std::size_t i = 0; i < m_msgS.size(); ++i) {
        const std::shared_ptr<Msg> m = m_msgS[i];
        try {
            if (DueRule::isDue(*m, tick)) {
                Msg outgoing = *m;
                if (outgoing.ScheduleType == ScheduleProgressive)
                    outgoing.ScheduleInterval = DueRule::lowerProgressive(m->ScheduleInterval, m->SchedulePercent);
                SendMessage(outgoing);
            }
        } catch (const std::exception &e) {
            reportOnce(m->RecNum,
                       QStringLiteral("Message %1 not sent: %2").arg(m->RecNum).arg(QString::fromUtf8(e.what())));
        }
        yieldPoint();
    }

    // Watchdog: a client that has work and has shown no sign of life for 3 minutes starts over.
    // Quiet time is measured on the monotonic clock, so a change of the wall clock neither
    // resets a working client nor delays the reset of a stalled one.
    constexpr std::int64_t kWatchdogMs = 3 * 60 * 1000;
    if (m_client && m_client->HasWork() && Clock::current().monotonicMs() - m_client->LastActiveMs() >= kWatchdogMs)
        m_client->Reset();
}

// ---- Dispatch ----------------------------------------------------------------------------------

bool Scheduler::SendMessage(const Msg &m)
{
    if (!m_client)
        return false;

    QByteArray text;
    const FwDate now = Clock::current().now();
    if (m.MsgType == MsgTypeRawFile) {
        if (!MessageFiles::isSafeMessageFileName(m.MsgFile)) {
            reportOnce(m.RecNum,
                       QStringLiteral("Message %1 not sent: the file name \"%2\" is not a file of the data folder")
                           .arg(m.RecNum)
                           .arg(m.MsgFile));
            return false;
        }
        // A file that is missing or unreadable leaves the message due; it is tried at every tick.
        QFile file(MessageFiles::pathInDataFolder(m.MsgFile));
        if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
            return false;
        text = file.readAll();
        file.close();
    } else {
        text = OutgoingMessage::compose(m, MainModule::applicationName(), MainModule::GetUTCDate(), now);
    }

    // The stamp comes first: a message whose stamp cannot be stored is not sent, so it can never
    // go out again at every tick.
    if (!stamp(m, now))
        return false;
    m_reported.remove(m.RecNum);

    const bool queued = m_client->SendMessage(text, m.RecNum);

    // Update the loaded copy too, in case the reload below cannot read the table.
    if (const std::shared_ptr<Msg> loaded = findMessage(m.RecNum)) {
        auto updated = std::make_shared<Msg>(*loaded);
        updated->LastSend = now;
        updated->ScheduleInterval = m.ScheduleInterval;
        std::replace(m_msgS.begin(), m_msgS.end(), loaded, updated);
    }

    if (!queued) {
        // Stamped all the same: it waits for its next due time instead of failing every tick.
        MainModule::LogIt(QStringLiteral("Message %1 not queued: no sender address").arg(m.RecNum));
    } else {
        const QString notice = replaceFirst(Languages::XMSGQueue(), QLatin1StringView("%d"), QString::number(m.RecNum));
        MainModule::LogIt(notice);
        if (MainModule::Preferences().UseGrowl)
            notify(notice);
    }

    MainModule::RefreshList();
    return queued;
}

bool Scheduler::stamp(const Msg &m, const FwDate &when)
{
    Database *db = MainModule::RealDB();
    if (!db) {
        reportOnce(m.RecNum, QStringLiteral("Message %1 not sent: no database").arg(m.RecNum));
        return false;
    }
    const int changed = db->stampMessage(m.RecNum, when, m.ScheduleInterval);
    if (changed < 0) {
        reportOnce(m.RecNum, QStringLiteral("Database Error: ") + db->errorMessage());
        return false;
    }
    // The row is gone (deleted meanwhile): nothing to send.
    return changed == 1;
}

void Scheduler::reportOnce(qint32 recNum, const QString &text)
{
    const auto known = m_reported.constFind(recNum);
    if (known != m_reported.constEnd() && *known == text)
        return;
    m_reported.insert(recNum, text);
    MainModule::LogIt(text);
}

void Scheduler::notify(const QString &text)
{
    Growl::Notify(Languages::XAlerts(), MainModule::displayName(), text, false, 0);
}

// ---- The working list --------------------------------------------------------------------------

void Scheduler::FillListbox()
{
    Database *db = MainModule::RealDB();
    bool ok = false;
    std::vector<Msg> rows;
    if (db)
        rows = db->loadMessages(&ok);
    if (!ok) {
        // Keep the list as it was: a half-read list would hide messages from the scheduler.
        MainModule::LogIt(QStringLiteral("Database Error: ") + (db ? db->errorMessage() : QStringLiteral("not open")));
        Q_EMIT MsgSChanged();
        return;
    }
    MessageList fresh;
    fresh.reserve(rows.size());
    for (Msg &row : rows)
        fresh.push_back(std::make_shared<Msg>(std::move(row)));
    m_msgS.swap(fresh);
    Q_EMIT MsgSChanged();
}

// ---- Local SMTP sessions -----------------------------------------------------------------------

SMTPServerSocket *Scheduler::SMTPServer_AddSocket()
{
    auto *session = new SMTPServerSocket();
    m_servers.append(session);
    return session;
}

// ---- Events of the SMTP client -----------------------------------------------------------------

void Scheduler::SMTPClient_MessageSend(const QString &to, const QString &subject, qint32 num)
{
    Q_UNUSED(subject);
    const QString text =
        replaceFirst(replaceFirst(Languages::XMsgSent(), QLatin1StringView("%d"), QString::number(num)),
                     QLatin1StringView("%s"), to);
    MainModule::LogIt(text);
    if (MainModule::Preferences().UseGrowl)
        notify(text);
}

void Scheduler::SMTPClient_MessagesSend()
{
    const QString text = m_failedSinceLastEmpty == 0
                             ? Languages::XAllSend()
                             : QStringLiteral("Queue finished: %1 failed").arg(m_failedSinceLastEmpty);
    m_failedSinceLastEmpty = 0;
    MainModule::LogIt(text);
    if (MainModule::Preferences().UseGrowl)
        notify(text);
}

void Scheduler::SMTPClient_MailboxError(const QString &address, const QString &reply)
{
    MainModule::LogIt(QStringLiteral("Recipient %1 refused: %2").arg(address, withoutLineEnd(reply)));
    Alerts::alert(reply);
}

void Scheduler::SMTPClient_ReplyError(const QString &reply)
{
    ++m_failedSinceLastEmpty;
    MainModule::LogIt(QStringLiteral("Message not sent: ") + withoutLineEnd(reply));
    Alerts::alert(reply);
}

void Scheduler::SMTPClient_Error()
{
    const QString text = QStringLiteral("Error: ") + QString::number(m_client ? m_client->LastErrorCode() : 0);
    MainModule::LogIt(text);
    Alerts::alert(text);
}
