#include "scheduler/Scheduler.h"

#include "core/Database.h"
#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "core/Notifications.h"
#include "mail/EmailMsg.h"
#include "mail/MailSender.h"
#include "mail/SMTPServerSocket.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/PosixFile.h"
#include "scheduler/DueRule.h"
#include "scheduler/OutgoingMessage.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QScopedValueRollback>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

} // namespace

Scheduler::Scheduler(MailSender *client, QObject *parent) : QObject(parent), m_client(client)
{
    MainModule::setListRefreshHook([this](std::optional<qint32> recNum) { noteWrite(recNum); });

    if (m_client) {
        // Queued, so that the handlers never run inside the client's own socket handling.
        connect(m_client, &MailSender::MessageSend, this, &Scheduler::SMTPClient_MessageSend, Qt::QueuedConnection);
        connect(m_client, &MailSender::MessagesSend, this, &Scheduler::SMTPClient_MessagesSend, Qt::QueuedConnection);
        connect(m_client, &MailSender::MailboxError, this, &Scheduler::SMTPClient_MailboxError, Qt::QueuedConnection);
        connect(m_client, &MailSender::RecipientMissed, this, &Scheduler::SMTPClient_RecipientMissed,
                Qt::QueuedConnection);
        connect(m_client, &MailSender::ReplyError, this, &Scheduler::SMTPClient_ReplyError, Qt::QueuedConnection);
        connect(m_client, &MailSender::Error, this, &Scheduler::SMTPClient_Error, Qt::QueuedConnection);
        connect(m_client, &MailSender::MessageHeld, this, &Scheduler::SMTPClient_MessageHeld, Qt::QueuedConnection);
        connect(m_client, &MailSender::MessageEnded, this, &Scheduler::SMTPClient_MessageEnded, Qt::QueuedConnection);
        // The hand-over leaves the database right before the end of the message's text goes
        // out, so that a crash after it never sends the message a second time, while a crash in
        // the middle of the text leaves it to be set back at the next start; when it cannot
        // leave, the message does not go out. A message that goes out in several transactions
        // is recorded from then on with whom it has yet to reach, so that a start after a crash
        // names them; what cannot be recorded does not go out.
        m_client->setReleaseCheck(
            [this](qint32 num, const MailSender::Outstanding &left) { return release(num, left); });
        m_client->setOutstandingCheck(
            [this](qint32 num, const MailSender::Outstanding &left) { return recordOutstanding(num, left); });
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

namespace {

Scheduler::MessageList::iterator lowerBound(Scheduler::MessageList &list, qint32 recNum)
{
    return std::lower_bound(list.begin(), list.end(), recNum,
                            [](const std::shared_ptr<Msg> &m, qint32 n) { return m->RecNum < n; });
}

} // namespace

const Scheduler::MessageList &Scheduler::MsgS()
{
    UpdateList();
    return m_msgS;
}

std::shared_ptr<Msg> Scheduler::findMessage(qint32 recNum)
{
    UpdateList();
    const auto it = lowerBound(m_msgS, recNum);
    return it != m_msgS.end() && (*it)->RecNum == recNum ? *it : nullptr;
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

    // Messages kept back whose stamp could not be taken back yet: now they may become due.
    if (!m_setBackLater.empty()) {
        const std::vector<qint32> pending = std::exchange(m_setBackLater, {});
        for (const qint32 recNum : pending)
            setBack(recNum);
    }
    // Records of messages that have ended which could not be dropped yet.
    if (!m_dropLater.empty()) {
        const std::vector<qint32> pending = std::exchange(m_dropLater, {});
        for (const qint32 recNum : pending)
            dropOutstanding(recNum, true);
    }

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

    // Messages: every due one is collected first, then all are stamped together and queued.
    // The list is walked in place, in RecNum order; a refresh at a yield point may change it, so
    // each step goes on after the last record number looked at. A message that a look at an
    // earlier tick showed cannot be due yet is passed over without running the rule.
    UpdateList();
    const std::int64_t now = tick.totalSeconds();
    std::vector<Msg> due;
    std::size_t i = 0;
    // Without a yield hook nothing changes the list during the walk, and a covered message is
    // passed over without even reading it.
    const bool yields = bool(m_yield);
    while (i < m_msgS.size()) {
        if (m_hints.size() != m_msgS.size())
            m_hints.assign(m_msgS.size(), DueRule::Hint());
        if (!yields && m_hints[i].covers(now)) {
            ++i;
            continue;
        }
        const Msg &m = *m_msgS[i];
        const qint32 looked = m.RecNum;
        if (!m_hints[i].covers(now)) {
            try {
                if (DueRule::isDue(m, tick)) {
                    Msg outgoing = m;
                    if (outgoing.ScheduleType == ScheduleProgressive)
                        outgoing.ScheduleInterval = DueRule::lowerProgressive(m.ScheduleInterval, m.SchedulePercent);
                    due.push_back(std::move(outgoing));
                } else {
                    m_hints[i] = DueRule::hintAfter(m, tick);
                }
            } catch (const std::exception &e) {
                reportOnce(looked,
                           QStringLiteral("Message %1 not sent: %2").arg(looked).arg(QString::fromUtf8(e.what())));
            }
        }
        yieldPoint();
        // Rows added or removed at the yield point move the rest: go on after the one just seen.
        if (i < m_msgS.size() && m_msgS[i]->RecNum == looked)
            ++i;
        else
            i = std::size_t(std::upper_bound(m_msgS.begin(), m_msgS.end(), looked,
                                             [](qint32 n, const std::shared_ptr<Msg> &e) { return n < e->RecNum; }) -
                            m_msgS.begin());
    }
    if (!due.empty())
        dispatch(due);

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
    // What earlier ticks stamped goes out first.
    queueStamped(std::numeric_limits<std::size_t>::max());
    std::vector<Outgoing> stamped = stampForSending({m});
    return !stamped.empty() && queueOne(stamped.front());
}

void Scheduler::dispatch(const std::vector<Msg> &messages)
{
    for (Outgoing &o : stampForSending(messages))
        m_toQueue.push_back(std::move(o));
    queueStamped(QueueSlice);
}

std::vector<Scheduler::Outgoing> Scheduler::stampForSending(const std::vector<Msg> &messages)
{
    std::vector<Outgoing> outgoing;
    // Nothing is sent from a data folder that another copy holds now: that copy sends from it.
    if (!m_client || !MainModule::HoldDataFolder())
        return outgoing;
    const FwDate now = Clock::current().now();
    outgoing.reserve(messages.size());
    for (const Msg &m : messages) {
        try {
            if (std::optional<Outgoing> o = this->outgoing(m, now))
                outgoing.push_back(std::move(*o));
        } catch (const std::exception &e) {
            reportOnce(m.RecNum,
                       QStringLiteral("Message %1 not sent: %2").arg(m.RecNum).arg(QString::fromUtf8(e.what())));
        }
    }
    if (outgoing.empty())
        return outgoing;

    // The stamps come first, all in one transaction: a message whose stamp cannot be stored is
    // not sent, so it can never go out again at every tick.
    stamp(outgoing, now);
    std::erase_if(outgoing, [](const Outgoing &o) { return !o.stamped; });

    for (const Outgoing &o : outgoing) {
        m_reported.remove(o.m.RecNum);
        // The loaded copy takes the two values just stored, which is what reading the row again
        // would give; a row that is not loaded is read.
        const auto loaded = lowerBound(m_msgS, o.m.RecNum);
        if (loaded != m_msgS.end() && (*loaded)->RecNum == o.m.RecNum) {
            auto updated = std::make_shared<Msg>(**loaded);
            updated->LastSend = now;
            updated->ScheduleInterval = o.m.ScheduleInterval;
            *loaded = std::move(updated);
            forgetHint(loaded);
            m_changedInPlace = true;
            postUpdate();
        } else {
            MainModule::RefreshList(o.m.RecNum);
        }
    }
    return outgoing;
}

void Scheduler::queueStamped(std::size_t limit)
{
    for (std::size_t n = 0; n < limit && !m_toQueue.empty(); ++n) {
        const Outgoing o = std::move(m_toQueue.front());
        m_toQueue.pop_front();
        queueOne(o);
    }
    // The rest follows in later turns of the event loop, so that the servers answer meanwhile.
    if (!m_toQueue.empty())
        m_queueNext.post();
}

bool Scheduler::queueOne(const Outgoing &o)
{
    const Msg &m = o.m;
    bool queued = false;
    QString problem;
    try {
        // A mail file is sent from the file itself, which the client reads as the text goes out.
        queued = o.file.isEmpty()
                     ? m_client->SendMessage(o.text, m.RecNum)
                     : m_client->SendMessageFile(o.file, m.RecNum, MessageFiles::blindRecipients(m), &problem);
    } catch (const std::exception &e) {
        reportOnce(m.RecNum, QStringLiteral("Message %1 not sent: %2").arg(m.RecNum).arg(QString::fromUtf8(e.what())));
        release(m.RecNum);
        return false;
    }
    if (!queued && !problem.isEmpty()) {
        reportOnce(m.RecNum,
                   QStringLiteral("Message %1 not sent: its file %2 %3").arg(m.RecNum).arg(m.MsgFile, problem));
        release(m.RecNum);
        return false;
    }
    if (!queued) {
        // Stamped all the same: it waits for its next due time instead of failing every tick.
        MainModule::LogIt(QStringLiteral("Message %1 not queued: no sender address").arg(m.RecNum));
        release(m.RecNum);
        return false;
    }
    const QString notice = replaceFirst(Languages::XMSGQueue(), QLatin1StringView("%d"), QString::number(m.RecNum));
    MainModule::LogIt(notice);
    if (MainModule::Preferences().UseGrowl)
        notify(notice);
    return true;
}

std::optional<Scheduler::Outgoing> Scheduler::outgoing(const Msg &m, const FwDate &now)
{
    if (m.MsgType != MsgTypeRawFile) {
        // The working list holds no message texts: the text is read for the mail only.
        Msg whole = m;
        if (!MainModule::LoadMessageText(whole))
            throw std::runtime_error("its text could not be read");
        return Outgoing{m,
                        OutgoingMessage::compose(whole, MainModule::applicationName(), MainModule::GetUTCDate(), now),
                        {},
                        false};
    }
    if (!MessageFiles::isSafeMessageFileName(m.MsgFile)) {
        reportOnce(m.RecNum,
                   QStringLiteral("Message %1 not sent: the file name \"%2\" is not a file of the data folder")
                       .arg(m.RecNum)
                       .arg(m.MsgFile));
        return std::nullopt;
    }
    // A file that is missing, unreadable or no plain message file leaves the message due; it is
    // tried at every tick, and each problem but a missing file is logged once. The look never blocks: a FIFO or a
    // device in its place is refused, not opened for good.
    const QString path = MessageFiles::pathInDataFolder(m.MsgFile);
    const PosixFile::ReadableFile file = EmailMsg::openSourceFile(path);
    struct stat st;
    if (file.fd < 0 && ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT)
        return std::nullopt; // not there (yet): nothing to say
    if (file.fd < 0) {
        reportOnce(m.RecNum, QStringLiteral("Message %1 not sent: its file %2 %3")
                                 .arg(m.RecNum)
                                 .arg(m.MsgFile, QString::fromStdString(file.problem)));
        return std::nullopt;
    }
    ::close(file.fd);
    return Outgoing{m, {}, path, false};
}

void Scheduler::stamp(std::vector<Outgoing> &messages, const FwDate &when)
{
    Database *db = MainModule::RealDB();
    if (!db) {
        for (const Outgoing &o : messages)
            reportOnce(o.m.RecNum, QStringLiteral("Message %1 not sent: no database").arg(o.m.RecNum));
        return;
    }
    std::vector<Database::Stamp> stamps;
    stamps.reserve(messages.size());
    for (const Outgoing &o : messages) {
        Database::Stamp row;
        row.recNum = o.m.RecNum;
        row.interval = o.m.ScheduleInterval;
        stamps.push_back(row);
    }
    const bool stored = db->stampMessages(stamps, when);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // A row that is gone (deleted meanwhile) has nothing to send.
        messages[i].stamped = stamps[i].written;
        if (!stored)
            reportOnce(messages[i].m.RecNum, QStringLiteral("Database Error: ") + db->errorMessage());
    }
}

namespace {

// The record of whom message recNum has yet to reach: the addresses as the log names them.
Database::Unreached unreachedRecord(qint32 recNum, const MailSender::Outstanding &left)
{
    Database::Unreached record{recNum, left.underWay, left.waiting};
    for (QStringList *list : {&record.underWay, &record.waiting})
        for (QString &address : *list)
            address = address.trimmed();
    return record;
}

} // namespace

bool Scheduler::release(qint32 recNum, const MailSender::Outstanding &left)
{
    Database *db = MainModule::RealDB();
    const bool record = !left.waiting.isEmpty();
    if (!db || !db->releaseHandover(record ? unreachedRecord(recNum, left) : Database::Unreached{recNum, {}, {}})) {
        MainModule::LogIt(QStringLiteral("Database Error: ") + (db ? db->errorMessage() : QStringLiteral("not open")));
        return false;
    }
    if (record)
        m_recorded.insert(recNum);
    return true;
}

bool Scheduler::recordOutstanding(qint32 recNum, const MailSender::Outstanding &left)
{
    Database *db = MainModule::RealDB();
    if (!db || !db->recordUnreached(unreachedRecord(recNum, left))) {
        MainModule::LogIt(QStringLiteral("Database Error: ") + (db ? db->errorMessage() : QStringLiteral("not open")));
        return false;
    }
    m_recorded.insert(recNum);
    return true;
}

void Scheduler::dropOutstanding(qint32 recNum, bool retry)
{
    Database *db = MainModule::RealDB();
    if (db && db->dropUnreached(recNum))
        return;
    if (!retry)
        MainModule::LogIt(
            QStringLiteral("Message %1: the record of whom it had yet to reach could not be removed yet: %2")
                .arg(recNum)
                .arg(db ? db->errorMessage() : QStringLiteral("no database")));
    m_dropLater.push_back(recNum);
}

void Scheduler::setBack(qint32 recNum)
{
    Database *db = MainModule::RealDB();
    // A copy that gave way to another sets nothing back: the database at the path is the other's.
    if (!db && MainModule::GaveWay())
        return;
    std::optional<Database::Restored> restored;
    if (!db || !db->restoreHandover(recNum, restored)) {
        reportOnce(recNum, QStringLiteral("Message %1 could not be set back yet: %2")
                               .arg(recNum)
                               .arg(db ? db->errorMessage() : QStringLiteral("no database")));
        m_setBackLater.push_back(recNum);
        return;
    }
    m_reported.remove(recNum);
    if (!restored)
        return;
    MainModule::LogIt(
        QStringLiteral("Message %1 was not sent: Last Send set back to %2")
            .arg(recNum)
            .arg(restored->lastSend.totalSeconds() == 0 ? Languages::XNotYet() : restored->lastSend.sqlDateTime()));
    MainModule::RefreshList(recNum);
}

void Scheduler::stopQueueing()
{
    m_stopping = true;
    m_timer1.stop();
    m_toQueue.clear();
    if (m_client)
        m_client->StopTaking();
}

void Scheduler::stopSending(int waitMs)
{
    stopQueueing();
    if (m_client) {
        // A message that the server may have already goes on to its end, within limits: the
        // answer to the end of its text, and the transactions for its further recipients.
        if (m_client->DeliveryUnderWay()) {
            QEventLoop wait;
            connect(m_client, &MailSender::MessageEnded, &wait, &QEventLoop::quit);
            QTimer::singleShot(waitMs, &wait, &QEventLoop::quit);
            wait.exec();
        }
        if (const qint32 cut = m_client->DataUnderWayNum())
            MainModule::LogIt(QStringLiteral("Message %1: no answer from the server %2 s after its end; the connection "
                                             "is closed and the message may or may not have been delivered")
                                  .arg(cut)
                                  .arg(waitMs / 1000.0));
        // A message whose text is cut off before its end still has its hand-over: the server
        // never got it whole, and it is set back below like every other unsent message. One that
        // some recipients have ends as sent to them, and names the others.
        m_client->Stop();
        // The client's last reports are handled now: the event loop may not turn again.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    m_setBackLater.clear(); // the stop sets back every message still handed over
    m_dropLater.clear();    // and takes out every record left, naming whom it names
    MainModule::RestoreUnsent();
    m_recorded.clear();
    m_missed.clear();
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

void Scheduler::noteWrite(std::optional<qint32> recNum)
{
    if (!recNum)
        m_staleAll = true;
    else if (!m_staleAll)
        m_staleRows.insert(*recNum);
    postUpdate();
}

void Scheduler::postUpdate()
{
    m_update.post();
}

void Scheduler::UpdateList()
{
    if (m_staleAll) {
        FillListbox();
        return;
    }
    if (m_staleRows.isEmpty()) {
        if (std::exchange(m_changedInPlace, false))
            Q_EMIT MsgSChanged();
        return;
    }
    m_changedInPlace = false;
    std::vector<qint32> rows(m_staleRows.cbegin(), m_staleRows.cend());
    m_staleRows.clear();
    std::sort(rows.begin(), rows.end());

    Database *db = MainModule::RealDB();
    bool ok = false;
    std::vector<std::optional<Msg>> read;
    if (db)
        read = db->loadMessagesByRecNum(rows, &ok, Database::Text::Later);
    if (!ok) {
        // The reload keeps the list as it was when the table cannot be read.
        FillListbox();
        return;
    }
    // Everything is read: the list is changed in place, rows appended at its end cost no move.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto at = lowerBound(m_msgS, rows[i]);
        const bool listed = at != m_msgS.end() && (*at)->RecNum == rows[i];
        const std::size_t index = std::size_t(at - m_msgS.begin());
        const bool hinted = m_hints.size() == m_msgS.size();
        if (read[i] && listed) {
            *at = std::make_shared<Msg>(std::move(*read[i]));
            forgetHint(at);
        } else if (read[i]) {
            m_msgS.insert(at, std::make_shared<Msg>(std::move(*read[i])));
            if (hinted)
                m_hints.insert(m_hints.begin() + std::ptrdiff_t(index), DueRule::Hint());
        } else if (listed) {
            m_msgS.erase(at);
            if (hinted)
                m_hints.erase(m_hints.begin() + std::ptrdiff_t(index));
        }
    }
    Q_EMIT MsgSChanged();
}

void Scheduler::forgetHint(MessageList::iterator at)
{
    const std::size_t index = std::size_t(at - m_msgS.begin());
    if (index < m_hints.size())
        m_hints[index] = DueRule::Hint();
}

void Scheduler::FillListbox()
{
    // A full reload takes in every write noted so far.
    m_staleAll = false;
    m_staleRows.clear();
    m_changedInPlace = false;
    Database *db = MainModule::RealDB();
    bool ok = false;
    MessageList rows;
    if (db)
        rows = db->loadMessageList(&ok, Database::Text::Later);
    if (!ok) {
        // Keep the list as it was: a half-read list would hide messages from the scheduler.
        MainModule::LogIt(QStringLiteral("Database Error: ") + (db ? db->errorMessage() : QStringLiteral("not open")));
        Q_EMIT MsgSChanged();
        return;
    }
    adoptList(std::move(rows));
}

void Scheduler::adoptList(MessageList rows)
{
    m_staleAll = false;
    m_staleRows.clear();
    m_changedInPlace = false;
    m_msgS.swap(rows);
    m_hints.assign(m_msgS.size(), DueRule::Hint());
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
    MainModule::LogIt(
        QStringLiteral("Recipient %1 refused: %2").arg(address.trimmed(), MissedRecipients::withoutLineEnd(reply)));
    m_missed.refused(address, reply);
}

void Scheduler::SMTPClient_RecipientMissed(qint32 num, const QString &address, const QString &reason)
{
    MainModule::LogIt(MissedRecipients::missedText(num, address, reason));
    m_missed.missed(num, address, reason);
}

void Scheduler::SMTPClient_MessageEnded(qint32 num)
{
    // The recipients the message missed are one warning for it, not one each; a stop shows none.
    for (const QString &warning : m_missed.takeWarnings(num)) {
        if (!m_stopping)
            Alerts::alert(warning);
    }
    if (m_recorded.remove(num))
        dropOutstanding(num);
}

void Scheduler::SMTPClient_ReplyError(const QString &reply)
{
    ++m_failedSinceLastEmpty;
    MainModule::LogIt(QStringLiteral("Message not sent: ") + MissedRecipients::withoutLineEnd(reply));
    Alerts::alert(reply);
}

void Scheduler::SMTPClient_MessageHeld(qint32 num)
{
    ++m_failedSinceLastEmpty;
    setBack(num);
}

void Scheduler::SMTPClient_Error()
{
    const QString text = QStringLiteral("Error: ") + QString::number(m_client ? m_client->LastErrorCode() : 0);
    MainModule::LogIt(text);
    Alerts::alert(text);
}
