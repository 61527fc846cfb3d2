// The scheduler with the real SMTP client, delivering to a real SMTP server (aiosmtpd) on loopback.

#include "core/Database.h"
#include "core/MainModule.h"
#include "mail/SMTPClientSocket.h"
#include "platform/Alerts.h"
#include "platform/Notifier.h"
#include "scheduler/Scheduler.h"
#include "support/CoreState.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

QList<QJsonObject> received(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

QString logText()
{
    QFile f(MainModule::LogFile());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST(SchedulerDelivery, DueMessagesReachARealServer)
{
    TempHome home;
    const QString data = testsupport::freshDataFolder(home);
    ASSERT_FALSE(data.isEmpty());
    ASSERT_TRUE(MainModule::OpenDatabase());

    const QString record = home.path() + QStringLiteral("/received.jsonl");
    Peer sink;
    ASSERT_TRUE(sink.start(systemPython(), {sourcePath(QStringLiteral("tests/peers/smtp_sink.py")),
                                            QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--record"),
                                            record, QStringLiteral("--lifetime"), QStringLiteral("60")}))
        << sink.errors().toStdString();
    const quint16 port = sink.port();
    ASSERT_NE(port, 0);

    Prefs &p = MainModule::Preferences();
    p.RemoteAddress = QStringLiteral("127.0.0.1");
    p.RemotePort = port;
    p.RemoteSSL = false;
    p.DoLog = true;

    RecordingAlerts alerts;
    ScopedAlerts alertsScope(alerts);
    RecordingNotifier notes;
    ScopedNotifier notesScope(notes);
    SMTPClientSocket client;
    Scheduler core(&client);

    Msg composed;
    composed.Active = true;
    composed.ScheduleType = ScheduleEveryNHours;
    composed.ScheduleInterval = 24;
    composed.MsgFrom = QStringLiteral("Ann <ann@example.org>");
    composed.MsgTo = QStringLiteral("bob@example.net");
    composed.MsgCC = QStringLiteral("refuse-carl@example.com");
    composed.MsgSubject = QStringLiteral("Grüße");
    composed.MsgText = QStringLiteral("Schöne Grüße\n.a line with a dot");
    ASSERT_EQ(MainModule::SaveRecord(composed), 1);

    const QByteArray raw = "From: dora@example.org\r\nTo: eve@example.net\r\nSubject: raw\r\n\r\nraw body\r\n";
    {
        QFile f(data + QStringLiteral("/Msg1.eml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(raw);
    }
    Msg file = composed;
    file.MsgType = MsgTypeRawFile;
    file.MsgFile = QStringLiteral("Msg1.eml");
    ASSERT_EQ(MainModule::SaveRecord(file), 2);

    core.Timer1_Action();
    ASSERT_TRUE(waitUntil(
        [] {
            return logText().contains(QStringLiteral("All Messages Sent")) ||
                   logText().contains(QStringLiteral("Queue finished"));
        },
        20000))
        << logText().toStdString();

    const QList<QJsonObject> mails = received(record);
    ASSERT_EQ(mails.size(), 2) << logText().toStdString();
    EXPECT_EQ(mails[0].value(QStringLiteral("mail_from")).toString(), "ann@example.org");
    const QByteArray first = QByteArray::fromBase64(mails[0].value(QStringLiteral("data_b64")).toString().toLatin1());
    EXPECT_TRUE(first.contains("X-Mailer: Tessavar\r\n"));
    EXPECT_TRUE(first.contains("\r\nMessage-Id: <"));
    EXPECT_TRUE(first.contains("Sch=C3=B6ne Gr=C3=BC=C3=9Fe\r\n.a line with a dot"));
    EXPECT_EQ(mails[1].value(QStringLiteral("mail_from")).toString(), "dora@example.org");
    const QByteArray second = QByteArray::fromBase64(mails[1].value(QStringLiteral("data_b64")).toString().toLatin1());
    EXPECT_TRUE(second.startsWith("From: dora@example.org\r\nTo: eve@example.net\r\nSubject: raw\r\n\r\nraw body"));

    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Message 1 added to Queu")));
    EXPECT_TRUE(log.contains(QStringLiteral("Message 2 added to Queu")));
    EXPECT_TRUE(log.contains(QStringLiteral("Message 1 To bob@example.net Has Been Sent")));
    EXPECT_TRUE(log.contains(QStringLiteral("Message 2 To eve@example.net Has Been Sent")));
    EXPECT_TRUE(log.contains(QStringLiteral("Recipient refuse-carl@example.com refused: 550")));
    ASSERT_FALSE(alerts.shown.isEmpty());
    EXPECT_TRUE(alerts.shown[0].startsWith(QStringLiteral("550 ")));

    // Both stamped when queued; the next tick sends nothing more.
    for (const qint32 n : {1, 2})
        EXPECT_NE(MainModule::RealDB()->loadMessage(n)->LastSend, FwDate()) << n;
    core.Timer1_Action();
    EXPECT_EQ(client.queueLength(), 0);
    MainModule::reset();
}
