#include "scheduler/Scheduler.h"
#include "support/Fakes.h"

#include "core/Database.h"
#include "core/EmailMessage.h"
#include "core/MainModule.h"
#include "mail/MailSender.h"
#include "mail/SMTPServerSocket.h"
#include "mail/SmtpServerTestEnv.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/TcpServer.h"
#include "support/CoreState.h"
#include "support/DatabaseAccess.h"
#include "support/Messages.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

// Stands in for the outgoing SMTP client: keeps what is queued and reports what it is told to.
class RecordingSender : public MailSender
{
public:
    struct Queued
    {
        QByteArray text;
        qint32 num;
    };
    QList<Queued> queued;
    bool refuse = false;
    std::optional<qint32> throwFor; // the record whose text the client fails on
    bool hasWork = false;
    FwDate lastActive;
    std::int64_t lastActiveMs = 0;
    int resets = 0;
    int errorCode = 0;

    bool SendMessage(const QByteArray &text, qint32 num) override
    {
        if (refuse)
            return false;
        if (throwFor == num)
            throw std::runtime_error("queue entry could not be built");
        queued.append({text, num});
        return true;
    }
    void Reset() override { ++resets; }
    FwDate LastActive() const override { return lastActive; }
    std::int64_t LastActiveMs() const override { return lastActiveMs; }
    bool HasWork() const override { return hasWork; }
    int LastErrorCode() const override { return errorCode; }
    qint32 underWay = 0; // the message whose end of text awaits the server's answer
    bool DataUnderWay() const override { return underWay != 0; }
    qint32 DataUnderWayNum() const override { return underWay; }

    QList<qint32> numbers() const
    {
        QList<qint32> n;
        for (const Queued &q : queued)
            n.append(q.num);
        return n;
    }
};

using testsupport::at;

Msg composed(qint32 type, qint32 interval)
{
    return testsupport::MessageBuilder().schedule(type, interval).timeDate(at(2024, 1, 1, 8, 0, 0));
}

Msg rawFile(const QString &name, qint32 type = ScheduleEveryNHours, qint32 interval = 1)
{
    return testsupport::MessageBuilder().schedule(type, interval).timeDate(at(2024, 1, 1, 8, 0, 0)).file(name);
}

class SchedulerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_data = testsupport::freshDataFolder(home);
        ASSERT_FALSE(m_data.isEmpty());
        MainModule::Preferences().DoLog = true;
        ASSERT_TRUE(MainModule::OpenDatabase());
        core = std::make_unique<Scheduler>(&client);
    }
    void TearDown() override
    {
        core.reset();
        MainModule::reset();
    }

    qint32 add(const Msg &m)
    {
        const qint32 n = MainModule::SaveRecord(m);
        EXPECT_GT(n, 0);
        return n;
    }
    Msg row(qint32 recNum)
    {
        const std::optional<Msg> m = MainModule::RealDB()->loadMessage(recNum);
        EXPECT_TRUE(m.has_value()) << recNum;
        return m.value_or(Msg());
    }
    // The log lines without their time stamps.
    QStringList log()
    {
        QFile f(MainModule::LogFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.size() > 21)
                lines.append(QString::fromUtf8(line.mid(21)));
        }
        return lines;
    }
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void tickAfter(qint64 seconds)
    {
        clock.advance(seconds);
        core->Timer1_Action();
    }

    testsupport::TempHome home;
    FakeClock clock{at(2024, 3, 5, 9, 0, 0)}; // a Tuesday
    ScopedClock clockScope{clock};
    RecordingNotifier notes;
    ScopedNotifier notesScope{notes};
    RecordingAlerts alerts;
    ScopedAlerts alertsScope{alerts};
    RecordingSender client;
    std::unique_ptr<Scheduler> core;
    QString m_data;
};

} // namespace

TEST_F(SchedulerTest, DueMessagesAreQueuedInRecordOrderStampedAndSentOnce)
{
    const FwDate t0 = clock.now();
    Msg inactive = composed(ScheduleEveryNHours, 1);
    inactive.Active = false;
    Msg recent = composed(ScheduleEveryNHours, 1);
    recent.LastSend = FwDate(t0.totalSeconds() - 600);
    Msg progressive = composed(ScheduleProgressive, 168);
    progressive.SchedulePercent = 10;

    const qint32 hourly = add(composed(ScheduleEveryNHours, 1));
    const qint32 off = add(inactive);
    const qint32 daily = add(composed(ScheduleDayKind, DayKindEveryDay)); // every day at 08:00
    const qint32 prog = add(progressive);
    const qint32 notYet = add(recent);
    ASSERT_EQ(core->MsgS().size(), 5u); // the list follows every save

    core->Timer1_Action();

    EXPECT_EQ(client.numbers(), (QList<qint32>{hourly, daily, prog}));
    EXPECT_EQ(log(), (QStringList{QStringLiteral("Message 1 added to Queu"), QStringLiteral("Message 3 added to Queu"),
                                  QStringLiteral("Message 4 added to Queu")}));
    for (const qint32 n : {hourly, daily, prog})
        EXPECT_EQ(row(n).LastSend, t0) << n;
    EXPECT_EQ(row(prog).ScheduleInterval, 151);
    EXPECT_EQ(row(off).LastSend, FwDate());
    EXPECT_EQ(row(notYet).LastSend, recent.LastSend);
    // The working list follows the table.
    EXPECT_EQ(core->findMessage(prog)->ScheduleInterval, 151);
    EXPECT_EQ(core->findMessage(hourly)->LastSend, t0);
    EXPECT_TRUE(notes.notes.isEmpty()); // notifications are off

    // The same moment and the next tick send nothing again.
    core->Timer1_Action();
    tickAfter(30);
    EXPECT_EQ(client.queued.size(), 3);

    // An hour and a second after the first tick the hourly ones are due, the one sent ten minutes
    // before it as well; the daily one went out today already.
    tickAfter(3571);
    EXPECT_EQ(client.numbers(), (QList<qint32>{hourly, daily, prog, hourly, notYet}));
}

TEST_F(SchedulerTest, ANotificationFollowsTheQueuingWhenSwitchedOn)
{
    MainModule::Preferences().UseGrowl = true;
    add(composed(ScheduleEveryNHours, 1));
    core->Timer1_Action();
    ASSERT_EQ(notes.notes.size(), 1);
    EXPECT_EQ(notes.notes[0].name, "Alerts");
    EXPECT_EQ(notes.notes[0].title, MainModule::displayName());
    EXPECT_EQ(notes.notes[0].text, "Message 1 added to Queu");
    EXPECT_FALSE(notes.notes[0].sticky);
    EXPECT_EQ(notes.notes[0].priority, 0);
}

TEST_F(SchedulerTest, AStampThatCannotBeStoredSendsNothing)
{
    const qint32 n = add(composed(ScheduleEveryNHours, 1));
    ASSERT_TRUE(DatabaseTestAccess::exec(*MainModule::RealDB(), QStringLiteral("PRAGMA query_only=1")));

    core->Timer1_Action();
    tickAfter(30);
    tickAfter(30);
    EXPECT_TRUE(client.queued.isEmpty());
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 1); // reported once, not at every tick
    EXPECT_TRUE(lines[0].startsWith("Database Error: ")) << lines[0].toStdString();
    EXPECT_TRUE(alerts.shown.isEmpty()); // the tick raises no box

    // Once the table can be written again the message goes out, once.
    ASSERT_TRUE(DatabaseTestAccess::exec(*MainModule::RealDB(), QStringLiteral("PRAGMA query_only=0")));
    tickAfter(30);
    const FwDate sentAt = clock.now();
    tickAfter(30);
    EXPECT_EQ(client.numbers(), QList<qint32>{n});
    EXPECT_EQ(row(n).LastSend, sentAt);
}

TEST_F(SchedulerTest, ARefusedTextIsStampedAndWaitsForItsNextTime)
{
    Msg noSender = composed(ScheduleEveryNHours, 1);
    noSender.MsgFrom.clear();
    const qint32 n = add(noSender);
    client.refuse = true;

    core->Timer1_Action();
    tickAfter(30);
    EXPECT_TRUE(client.queued.isEmpty());
    EXPECT_EQ(log(), QStringList{QStringLiteral("Message 1 not queued: no sender address")});
    EXPECT_EQ(row(n).LastSend, at(2024, 3, 5, 9, 0, 0));
}

TEST_F(SchedulerTest, ARawMessageFileGoesOutByteForByte)
{
    const QByteArray bytes("From: ann@example.org\r\nTo: bob@example.net\r\nSubject: raw\r\n\r\n"
                           ".leading dot\r\nLatin-1 \xe9\xff and a bare LF\nend",
                           100);
    writeFile(m_data + QStringLiteral("/Msg2024351.eml"), bytes);
    const qint32 n = add(rawFile(QStringLiteral("Msg2024351.eml")));

    core->Timer1_Action();
    ASSERT_EQ(client.queued.size(), 1);
    EXPECT_EQ(client.queued[0].text, bytes);
    EXPECT_EQ(client.queued[0].num, n);
    EXPECT_EQ(log(), QStringList{QStringLiteral("Message 1 added to Queu")});
}

TEST_F(SchedulerTest, AMissingFileIsRetriedSilentlyWithoutLoweringTheInterval)
{
    Msg m = rawFile(QStringLiteral("Later.eml"), 5, 168);
    m.SchedulePercent = 10;
    const qint32 n = add(m);

    core->Timer1_Action();
    tickAfter(30);
    tickAfter(30);
    EXPECT_TRUE(client.queued.isEmpty());
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(row(n).LastSend, FwDate());
    EXPECT_EQ(row(n).ScheduleInterval, 168);
    EXPECT_EQ(core->findMessage(n)->ScheduleInterval, 168);

    writeFile(m_data + QStringLiteral("/Later.eml"), "Subject: now\r\n\r\nbody");
    tickAfter(30);
    ASSERT_EQ(client.queued.size(), 1);
    EXPECT_EQ(row(n).ScheduleInterval, 151);
}

// Mail files are read when their turn in the queue comes: one that is gone by then was stamped
// with the others and is reported; the rest still go out, each with its own bytes.
TEST_F(SchedulerTest, AMailFileGoneBeforeItsTurnInTheQueueIsReportedAndTheRestGoOut)
{
    const int count = int(Scheduler::QueueSlice) + 2;
    for (int i = 1; i <= count; ++i) {
        const QString name = QStringLiteral("Due%1.eml").arg(i);
        writeFile(m_data + u'/' + name, "Subject: " + QByteArray::number(i) + "\r\n\r\nbody");
        add(rawFile(name));
    }

    core->Timer1_Action();
    ASSERT_EQ(client.queued.size(), qsizetype(Scheduler::QueueSlice));
    const qint32 gone = count - 1;
    ASSERT_TRUE(QFile::remove(m_data + QStringLiteral("/Due%1.eml").arg(gone)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.queued.size() == count - 1; }));
    QList<qint32> expected;
    for (int i = 1; i <= count; ++i) {
        if (i != gone)
            expected.append(i);
    }
    EXPECT_EQ(client.numbers(), expected);
    EXPECT_EQ(client.queued.last().text, "Subject: " + QByteArray::number(count) + "\r\n\r\nbody");
    EXPECT_EQ(row(gone).LastSend, clock.now());
    EXPECT_TRUE(log().contains(
        QStringLiteral("Message %1 not sent: its file Due%1.eml cannot be read (No such file or directory)")
            .arg(gone)));
}

// An orderly stop waits a while for the answer to a message whose text went out to its end; when
// none comes, the log says that this message may or may not have arrived.
TEST_F(SchedulerTest, AStopThatGivesUpWaitingForTheServerSaysWhichMessageWasCutOff)
{
    client.underWay = 7;
    core->stopSending(20);
    EXPECT_EQ(log(), QStringList{QStringLiteral("Message 7: no answer from the server 0.02 s after its end; the "
                                                "connection is closed and the message may or may not have been "
                                                "delivered")});
}

TEST_F(SchedulerTest, AFailingDispatchLeavesTheRestOfTheTickServed)
{
    const qint32 failing = add(composed(ScheduleEveryNHours, 1));
    const qint32 next = add(composed(ScheduleEveryNHours, 1));
    client.throwFor = failing;
    client.hasWork = true;
    client.lastActiveMs = clock.monotonicMs() - 600000;

    core->Timer1_Action();
    EXPECT_EQ(client.numbers(), QList<qint32>{next});
    EXPECT_EQ(client.resets, 1);
    const QStringList lines = log();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("Message 1 not sent: queue entry could not be built"));
}

TEST_F(SchedulerTest, AFileNameOutsideTheDataFolderIsNeverRead)
{
    writeFile(home.path() + QStringLiteral("/secret.txt"), "secret");
    add(rawFile(QStringLiteral("../../../secret.txt")));
    core->Timer1_Action();
    tickAfter(30);
    EXPECT_TRUE(client.queued.isEmpty());
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("../../../secret.txt"));
}

TEST_F(SchedulerTest, ComposedMessagesCarryMailerDateAndDistinctIds)
{
    Msg a = composed(ScheduleEveryNHours, 1);
    a.MsgSubject = QStringLiteral("Grüße");
    a.MsgText = QStringLiteral("Schöne Grüße");
    add(a);
    add(composed(ScheduleEveryNHours, 1));
    clock.setUtcOffset(3600); // an hour east of Greenwich: the Date header is an hour earlier
    core->Timer1_Action();
    ASSERT_EQ(client.queued.size(), 2);

    const EmailMessage first = EmailMessage::parse(client.queued[0].text);
    const EmailMessage second = EmailMessage::parse(client.queued[1].text);
    EXPECT_EQ(first.header("X-Mailer"), MainModule::applicationName().toUtf8());
    EXPECT_EQ(first.header("Date"), "Tue, 5 Mar 2024 08:00:00 UTC");
    EXPECT_TRUE(first.header("Message-Id").endsWith("@example.org>"));
    EXPECT_NE(first.header("Message-Id"), second.header("Message-Id"));
    EXPECT_EQ(first.subject(), QStringLiteral("Grüße"));
    EXPECT_EQ(first.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(first.body(), "Sch=C3=B6ne Gr=C3=BC=C3=9Fe");
}

TEST_F(SchedulerTest, EveryWriterRefreshesTheWorkingListAndAFailedReadKeepsIt)
{
    QSignalSpy changed(core.get(), &Scheduler::MsgSChanged);
    add(composed(ScheduleEveryNHours, 1));
    add(composed(ScheduleDayKind, DayKindEveryDay));
    EXPECT_EQ(core->MsgS().size(), 2u);
    EXPECT_EQ(changed.count(), 1); // two writes, one refresh

    Msg first = *core->MsgS().front();
    MainModule::DeleteRecord(first);
    ASSERT_EQ(core->MsgS().size(), 1u);
    EXPECT_EQ(core->MsgS().front()->RecNum, 2);

    // A table that cannot be read leaves the list as it was, so nothing drops out of the schedule.
    ASSERT_TRUE(
        DatabaseTestAccess::exec(*MainModule::RealDB(), QStringLiteral("ALTER TABLE Messages RENAME TO Other")));
    core->FillListbox();
    EXPECT_EQ(core->MsgS().size(), 1u);
}

TEST_F(SchedulerTest, WatchdogResetsABusyClientAfterThreeQuietMinutes)
{
    const FwDate now = clock.now();
    client.hasWork = true;
    client.lastActiveMs = clock.monotonicMs() - 179999;
    core->Timer1_Action();
    EXPECT_EQ(client.resets, 0);

    // The wall clock jumping (a change of daylight-saving time, the user setting the clock) does
    // not count as quiet time; only the monotonic clock does.
    clock.set(FwDate(now.totalSeconds() + 3600));
    core->Timer1_Action();
    EXPECT_EQ(client.resets, 0);
    clock.set(now);

    client.lastActiveMs = clock.monotonicMs() - 180000;
    core->Timer1_Action();
    EXPECT_EQ(client.resets, 1);

    // An idle client is left alone, however long it has been quiet.
    client.hasWork = false;
    client.lastActiveMs = clock.monotonicMs() - 3600000;
    core->Timer1_Action();
    EXPECT_EQ(client.resets, 1);
}

TEST_F(SchedulerTest, TheTimerTicksAndEachTickClearsTheDragHighlight)
{
    EXPECT_TRUE(core->Timer1().isActive());
    EXPECT_EQ(core->Timer1().interval(), 30000);

    core->setHasBackColor(true);
    QSignalSpy spy(core.get(), &Scheduler::HasBackColorChanged);
    core->Timer1().setInterval(10);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !core->HasBackColor(); }, 2000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy[0][0].toBool());
}

TEST(Scheduler, LastSendText)
{
    Msg m;
    m.LastSend = FwDate();
    EXPECT_EQ(Scheduler::LastSendText(m), "Not Yet");
    m.LastSend = FwDate(1);
    EXPECT_EQ(Scheduler::LastSendText(m), "1904-01-01 00:00:01");
    m.LastSend = at(2024, 3, 5, 9, 7, 3);
    EXPECT_EQ(Scheduler::LastSendText(m), "2024-03-05 09:07:03");
}

TEST_F(SchedulerTest, ATickNeverRunsInsideAnother)
{
    add(composed(ScheduleEveryNHours, 1));
    add(composed(ScheduleEveryNHours, 1));
    int nested = 0;
    core->setYieldHook([&] {
        ++nested;
        if (nested == 1)
            core->Timer1_Action(); // e.g. a timer event delivered at a yield point
    });
    core->Timer1_Action();
    EXPECT_EQ(client.numbers(), (QList<qint32>{1, 2}));
    EXPECT_EQ(nested, 2); // one per message, none from a nested walk
}

TEST_F(SchedulerTest, ClientEventsAreLoggedNotifiedAndShown)
{
    // Notifications off: the sent message and the end of the queue are only logged.
    Q_EMIT client.MessageSend(QStringLiteral("a%d@example.org"), QStringLiteral("subject"), 12);
    Q_EMIT client.MessagesSend();
    ASSERT_TRUE(testsupport::waitUntil([&] { return log().size() == 2; }, 2000));
    EXPECT_EQ(log(), (QStringList{QStringLiteral("Message 12 To a%d@example.org Has Been Sent"),
                                  QStringLiteral("All Messages Sent")}));
    EXPECT_TRUE(notes.notes.isEmpty());

    // A failed message: shown as the server said it (its refused recipient when it ends), logged,
    // and the end of the queue says so.
    MainModule::Preferences().UseGrowl = true;
    Q_EMIT client.MailboxError(QStringLiteral("x@example.org"), QStringLiteral("550 <b>no such user</b>\r\n"));
    Q_EMIT client.ReplyError(QStringLiteral("554 rejected\r\n"));
    Q_EMIT client.MessageEnded(5);
    Q_EMIT client.MessagesSend();
    client.errorCode = 103;
    Q_EMIT client.Error();
    Q_EMIT client.MessagesSend();
    ASSERT_TRUE(testsupport::waitUntil([&] { return log().size() == 7; }, 2000));
    EXPECT_EQ(log().mid(2),
              (QStringList{QStringLiteral("Recipient x@example.org refused: 550 <b>no such user</b>"),
                           QStringLiteral("Message not sent: 554 rejected"), QStringLiteral("Queue finished: 1 failed"),
                           QStringLiteral("Error: 103"), QStringLiteral("All Messages Sent")}));
    EXPECT_EQ(alerts.shown, (QStringList{QStringLiteral("554 rejected\r\n"),
                                         QStringLiteral("550 <b>no such user</b>\r\n"), QStringLiteral("Error: 103")}));
    ASSERT_EQ(notes.notes.size(), 2);
    EXPECT_EQ(notes.notes[0].text, "Queue finished: 1 failed");
    EXPECT_EQ(notes.notes[1].text, "All Messages Sent");
}

TEST_F(SchedulerTest, ASentMessageIsNotifiedOnlyWhenSwitchedOn)
{
    MainModule::Preferences().UseGrowl = true;
    Q_EMIT client.MessageSend(QStringLiteral("bob@example.net"), QStringLiteral("subject"), 7);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !notes.notes.isEmpty(); }, 2000));
    ASSERT_EQ(notes.notes.size(), 1);
    const Notifier::Notification &n = notes.notes[0];
    EXPECT_EQ(n.name, "Alerts");
    EXPECT_EQ(n.title, MainModule::displayName());
    EXPECT_EQ(n.text, "Message 7 To bob@example.net Has Been Sent");
    EXPECT_FALSE(n.sticky);
    EXPECT_EQ(n.priority, 0);
    EXPECT_EQ(log(), QStringList{QStringLiteral("Message 7 To bob@example.net Has Been Sent")});
}

TEST_F(SchedulerTest, SessionsIdleForMoreThanAMinuteAreClosedAndDropped)
{
    TcpServer server;
    server.AddSocket = [this] { return core->SMTPServer_AddSocket(); };
    ASSERT_TRUE(server.Listen()) << server.errorString().toStdString();

    QTcpSocket quiet, busy;
    quiet.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
    busy.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
    ASSERT_TRUE(testsupport::waitUntil([&] { return core->SMTPServers().size() == 2; }));
    // Both get their greeting.
    ASSERT_TRUE(testsupport::waitUntil([&] { return quiet.canReadLine() && busy.canReadLine(); }));
    quiet.readAll();
    busy.readAll();

    clock.advance(30);
    busy.write("NOOP\r\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return busy.canReadLine(); }));
    clock.advance(30);

    core->Timer1_Action(); // quiet: exactly 60 s without a sign of life
    EXPECT_EQ(core->SMTPServers().size(), 2);
    EXPECT_TRUE(log().isEmpty());

    clock.advanceMonotonicMs(1);
    core->Timer1_Action();
    EXPECT_EQ(log(), QStringList{QStringLiteral("SMTP-connection time out")});
    ASSERT_EQ(core->SMTPServers().size(), 1);
    EXPECT_TRUE(core->SMTPServers()[0]->IsConnected());
    EXPECT_TRUE(testsupport::waitUntil([&] { return quiet.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(busy.state(), QAbstractSocket::ConnectedState);
}

namespace {

// Every field of the listed messages against a full reload of the table.
void expectListEqualsTable(const Scheduler::MessageList &list)
{
    bool ok = false;
    // The list holds no message texts; every other field is the table's.
    const std::vector<Msg> table = MainModule::RealDB()->loadMessages(&ok, Database::Text::Later);
    ASSERT_TRUE(ok);
    ASSERT_EQ(list.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Msg &a = *list[i];
        const Msg &b = table[i];
        EXPECT_TRUE(a.RecNum == b.RecNum && a.Active == b.Active && a.MsgFrom == b.MsgFrom && a.MsgTo == b.MsgTo &&
                    a.MsgCC == b.MsgCC && a.MsgSubject == b.MsgSubject && a.MsgText.isEmpty() && !a.TextLoaded &&
                    a.MsgFile == b.MsgFile && a.MsgType == b.MsgType && a.ScheduleType == b.ScheduleType &&
                    a.ScheduleInterval == b.ScheduleInterval && a.SchedulePercent == b.SchedulePercent &&
                    a.ScheduleTimeDate == b.ScheduleTimeDate && a.LastSend == b.LastSend &&
                    a.HasStartDate == b.HasStartDate && a.StartDate == b.StartDate && a.HasEndDate == b.HasEndDate &&
                    a.EndDate == b.EndDate)
            << "row " << i << " (RecNum " << b.RecNum << ")";
    }
}

} // namespace

// Inserts, updates and deletes in one turn of the event loop cost one refresh, which runs by
// itself once the loop is free; the list then holds exactly what a full reload holds.
TEST_F(SchedulerTest, ABurstOfWritesCostsOneRefreshAndEqualsAFullReload)
{
    for (int i = 0; i < 6; ++i)
        add(composed(1, i + 1));
    QCoreApplication::processEvents();
    QSignalSpy changed(core.get(), &Scheduler::MsgSChanged);

    Msg changedRow = row(2);
    changedRow.MsgSubject = QStringLiteral("changed");
    changedRow.Active = false;
    MainModule::SaveRecord(changedRow);
    MainModule::DeleteRecord(row(4));
    MainModule::DeleteRecord(row(6));
    Msg fresh = composed(3, 15);
    fresh.MsgCC = QStringLiteral("cc@example.org");
    add(fresh);
    Msg ghost = composed(1, 1);
    ghost.RecNum = 99; // no such row: nothing written, nothing listed
    MainModule::SaveRecord(ghost);
    EXPECT_EQ(changed.count(), 0);

    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    expectListEqualsTable(core->MsgS());
    EXPECT_EQ(changed.count(), 1);

    // A write that names no row (another writer's transaction rolled back) reloads everything.
    ASSERT_TRUE(
        DatabaseTestAccess::exec(*MainModule::RealDB(), QStringLiteral("UPDATE Messages SET MsgTo='all@example.org'")));
    MainModule::RefreshList();
    // Read before the loop is free: the list is brought up to date first.
    expectListEqualsTable(core->MsgS());
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 2);
}

// The list holds messages without their texts: a copy from it that is saved keeps the stored
// text, a copy given a text stores it, and a due message goes out with the stored text.
TEST_F(SchedulerTest, TextsAreReadOnlyToSendAndNeverLostBySavingAListedCopy)
{
    Msg m = composed(ScheduleIdle, 1);
    m.MsgText = QStringLiteral("The stored text");
    const qint32 n = add(m);
    const std::shared_ptr<Msg> listed = core->findMessage(n);
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->TextLoaded);
    EXPECT_TRUE(listed->MsgText.isEmpty());

    Msg scheduled = *listed; // the schedule page saves the listed copy with a new schedule
    scheduled.ScheduleType = ScheduleEveryNHours;
    ASSERT_EQ(MainModule::SaveRecord(scheduled), n);
    EXPECT_EQ(row(n).MsgText, m.MsgText);
    EXPECT_EQ(row(n).ScheduleType, ScheduleEveryNHours);

    core->Timer1_Action();
    ASSERT_EQ(client.queued.size(), 1);
    EXPECT_TRUE(client.queued[0].text.contains("The stored text")) << client.queued[0].text.toStdString();

    Msg edited = *core->findMessage(n); // the editor gives it a text: that text is stored
    ASSERT_TRUE(MainModule::LoadMessageText(edited));
    EXPECT_EQ(edited.MsgText, m.MsgText);
    edited.MsgText.clear();
    ASSERT_EQ(MainModule::SaveRecord(edited), n);
    EXPECT_EQ(row(n).MsgText, QString());
}

TEST_F(SchedulerTest, ATickWithSeveralDueStampsAllAndRefreshesOnce)
{
    for (int i = 0; i < 4; ++i)
        add(composed(1, 1));
    QCoreApplication::processEvents();
    QSignalSpy changed(core.get(), &Scheduler::MsgSChanged);

    core->Timer1_Action();
    EXPECT_EQ(client.numbers(), (QList<qint32>{1, 2, 3, 4}));
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    for (const auto &m : core->MsgS())
        EXPECT_EQ(m->LastSend, clock.now()) << m->RecNum;
    expectListEqualsTable(core->MsgS());
}

// Many due messages are all stamped at once, then handed to the client a slice per turn of the
// event loop, in record order, so that the servers answer in between.
TEST_F(SchedulerTest, ManyDueMessagesAreStampedFirstThenQueuedASliceAtATime)
{
    const int count = int(Scheduler::QueueSlice) * 2 + 7;
    for (int i = 0; i < count; ++i)
        add(composed(ScheduleEveryNHours, 1));

    core->Timer1_Action();
    EXPECT_EQ(client.queued.size(), qsizetype(Scheduler::QueueSlice));
    EXPECT_EQ(row(count).LastSend, clock.now());
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.queued.size() == count; }, 5000));
    QList<qint32> expected;
    for (int i = 1; i <= count; ++i)
        expected.append(i);
    EXPECT_EQ(client.numbers(), expected);
}

// The stamps of one tick are one transaction: when one of them cannot be stored, none is, and
// nothing goes out.
TEST_F(SchedulerTest, OneStampThatFailsSendsNoneOfTheTick)
{
    for (int i = 0; i < 3; ++i)
        add(composed(1, 1));
    ASSERT_TRUE(DatabaseTestAccess::exec(
        *MainModule::RealDB(), QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON Messages WHEN NEW.RecNum = 3 "
                                              "BEGIN SELECT RAISE(ABORT, 'refused'); END")));

    core->Timer1_Action();
    EXPECT_TRUE(client.queued.isEmpty());
    for (const qint32 n : {1, 2, 3})
        EXPECT_EQ(row(n).LastSend, FwDate()) << n;
    EXPECT_EQ(log(), QStringList(3, QStringLiteral("Database Error: refused")));

    ASSERT_TRUE(DatabaseTestAccess::exec(*MainModule::RealDB(), QStringLiteral("DROP TRIGGER refuse")));
    tickAfter(30);
    EXPECT_EQ(client.numbers(), (QList<qint32>{1, 2, 3}));
}

// Messages that mail programs finish together are stored together, and the list follows them
// with one refresh.
TEST(SchedulerIntake, MessagesStoredTogetherCostOneRefresh)
{
    smtptest::ServerEnv env;
    ASSERT_TRUE(env.start());
    RecordingSender client;
    Scheduler core(&client);
    QSignalSpy changed(&core, &Scheduler::MsgSChanged);

    smtptest::RawClient a, b, c;
    for (smtptest::RawClient *mailer : {&a, &b, &c}) {
        ASSERT_TRUE(mailer->open(env.port));
        ASSERT_TRUE(mailer->startData());
    }
    a.send("Subject: A\r\n\r\nA\r\n.\r\nNOOP\r\n");
    b.send("Subject: B\r\n\r\nB\r\n.\r\nNOOP\r\n");
    c.send("Subject: C\r\n\r\nC\r\n.\r\nNOOP\r\n");
    for (smtptest::RawClient *mailer : {&a, &b, &c})
        ASSERT_TRUE(mailer->readUntil("250 NOOP OK\r\n").startsWith("250 Message saved into "));
    ASSERT_TRUE(testsupport::waitUntil([&] { return changed.count() > 0; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(core.MsgS().size(), 3u);
    expectListEqualsTable(core.MsgS());
}
