// The scheduler with the real SMTP client, delivering to a real SMTP server (aiosmtpd) on loopback.

#include "core/Database.h"
#include "core/MainModule.h"
#include "mail/SMTPClientSocket.h"
#include "mail/SmtpListener.h"
#include "platform/Alerts.h"
#include "platform/Notifier.h"
#include "scheduler/Scheduler.h"
#include "support/CoreState.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <span>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool queueOver()
{
    return logText().contains(QStringLiteral("All Messages Sent")) ||
           logText().contains(QStringLiteral("Queue finished"));
}

QStringList subjects(const QList<QJsonObject> &mails)
{
    QStringList out;
    for (const QJsonObject &m : mails) {
        const QByteArray data = QByteArray::fromBase64(m.value(QStringLiteral("data_b64")).toString().toLatin1());
        const qsizetype at = data.indexOf("Subject: ");
        out << (at < 0 ? QString() : QString::fromUtf8(data.mid(at + 9, data.indexOf("\r\n", at) - at - 9)));
    }
    return out;
}

// The envelope recipients of a mail the server received.
QStringList recipients(const QJsonObject &mail)
{
    QStringList out;
    for (const QJsonValue &r : mail.value(QStringLiteral("rcpt_tos")).toArray())
        out << r.toString();
    return out;
}

// Steps of a connection script of the scripted peer (tests/peers/scripted_smtp_peer.py).
QJsonObject sendStep(const QString &text, double pause = 0)
{
    QJsonObject o{{QStringLiteral("send"), text}};
    if (pause > 0)
        o.insert(QStringLiteral("pause"), pause);
    return o;
}
QJsonObject recvStep()
{
    return QJsonObject{{QStringLiteral("recv"), 1}};
}
QJsonObject recvDataStep()
{
    return QJsonObject{{QStringLiteral("recv_data"), true}};
}
QJsonObject closeStep()
{
    return QJsonObject{{QStringLiteral("close"), true}};
}

// The scheduler and the real client on a fresh data folder, sending to a real server on loopback.
class SchedulerDelivery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data = testsupport::freshDataFolder(home);
        ASSERT_FALSE(data.isEmpty());
        ASSERT_TRUE(MainModule::OpenDatabase());
        startSink();
        Prefs &p = MainModule::Preferences();
        p.RemoteAddress = QStringLiteral("127.0.0.1");
        p.RemoteSSL = false;
        p.DoLog = true;
        client = std::make_unique<SMTPClientSocket>();
        core = std::make_unique<Scheduler>(client.get());
    }
    void TearDown() override
    {
        core.reset();
        client.reset();
        MainModule::reset();
    }

    // The remote server (aiosmtpd), started anew with the options given.
    void startSink(const QStringList &options = {})
    {
        sink.stop();
        ASSERT_TRUE(sink.start(systemPython(),
                               QStringList{sourcePath(QStringLiteral("tests/peers/smtp_sink.py")),
                                           QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--record"),
                                           record, QStringLiteral("--lifetime"), QStringLiteral("60")} +
                                   options))
            << sink.errors().toStdString();
        ASSERT_NE(sink.port(), 0);
        MainModule::Preferences().RemotePort = sink.port();
    }
    // Hands message to the local server on port with Python's smtplib, one RCPT per recipient;
    // the program's exit code (2: a RCPT was refused).
    int sendToLocalServer(quint16 port, const QByteArray &message, const QStringList &rcpts, QByteArray *output)
    {
        const QString file = home.path() + QStringLiteral("/outgoing.eml");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(message) != message.size())
            return -1;
        f.close();
        return runProgramWhileServing(systemPython(),
                                      QStringList{sourcePath(QStringLiteral("tests/peers/smtp_send.py")),
                                                  QString::number(port), file, QStringLiteral("ann@example.org")} +
                                          rcpts,
                                      output, nullptr, 30000, {}, QProcess::MergedChannels);
    }

    // An active message, sent once a day, never sent yet: due now.
    static Msg dueDaily()
    {
        Msg m;
        m.Active = true;
        m.ScheduleType = ScheduleEveryNHours;
        m.ScheduleInterval = 24;
        return m;
    }
    // A composed message from ann to the To and Cc lists given, due now.
    static Msg fromAnn(const QString &to, const QString &cc, const char *subject)
    {
        Msg m = dueDaily();
        m.MsgFrom = QStringLiteral("ann@example.org");
        m.MsgTo = to;
        m.MsgCC = cc;
        m.MsgSubject = QString::fromLatin1(subject);
        m.MsgText = QStringLiteral("text");
        return m;
    }
    // A composed message from ann to bob, due now.
    void addTextMessage(const char *subject)
    {
        ASSERT_NE(MainModule::SaveRecord(fromAnn(QStringLiteral("bob@example.net"), QString(), subject)), 0);
    }
    // A raw message of the data folder, due now.
    void addFileMessage(const QString &name)
    {
        Msg m = dueDaily();
        m.MsgType = MsgTypeRawFile;
        m.MsgFile = name;
        ASSERT_NE(MainModule::SaveRecord(m), 0);
    }
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(data + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // Starts the scripted SMTP peer with script (its list of connections, as JSON), logging to
    // peerLog, and sends to it.
    void startScripted(Peer &peer, const QByteArray &script, const QString &peerLog, int holdSeconds,
                       int lifetimeSeconds)
    {
        const QString path = peerLog + QStringLiteral(".script");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(script);
        }
        ASSERT_TRUE(peer.start(systemPython(), {sourcePath(QStringLiteral("tests/peers/scripted_smtp_peer.py")),
                                                QStringLiteral("--port"), QStringLiteral("0"),
                                                QStringLiteral("--script"), path, QStringLiteral("--log"), peerLog,
                                                QStringLiteral("--hold"), QString::number(holdSeconds),
                                                QStringLiteral("--lifetime"), QString::number(lifetimeSeconds)}))
            << peer.errors().toStdString();
        MainModule::Preferences().RemotePort = peer.port();
    }

    // A fresh data folder, database, client and scheduler, sending to port: one run of the program.
    void startFreshRun(quint16 port)
    {
        core.reset();
        client.reset();
        MainModule::reset();
        ASSERT_TRUE(QDir(home.dataFolder()).removeRecursively());
        data = testsupport::freshDataFolder(home);
        ASSERT_TRUE(MainModule::OpenDatabase());
        MainModule::Preferences().DoLog = true;
        MainModule::Preferences().RemoteAddress = QStringLiteral("127.0.0.1");
        MainModule::Preferences().RemotePort = port;
        client = std::make_unique<SMTPClientSocket>();
        core = std::make_unique<Scheduler>(client.get());
    }

    // What the next run of the program does first: a new client and scheduler read the messages
    // and tick.
    void nextRunTicks()
    {
        core.reset();
        client = std::make_unique<SMTPClientSocket>();
        core = std::make_unique<Scheduler>(client.get());
        core->FillListbox();
        core->Timer1_Action();
    }

    TempHome home;
    QString data;
    QString record = home.path() + QStringLiteral("/received.jsonl");
    Peer sink;
    RecordingAlerts alerts;
    ScopedAlerts alertsScope{alerts};
    RecordingNotifier notes;
    ScopedNotifier notesScope{notes};
    std::unique_ptr<SMTPClientSocket> client;
    std::unique_ptr<Scheduler> core;
};

} // namespace

TEST_F(SchedulerDelivery, DueMessagesReachARealServer)
{
    Msg composed = dueDaily();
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

    core->Timer1_Action();
    ASSERT_TRUE(waitUntil(queueOver, 20000)) << logText().toStdString();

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
    core->Timer1_Action();
    EXPECT_EQ(client->queueLength(), 0);
}

// A header line longer than a wire line reaches the server folded: what stood after octet 998 is
// still part of that header, never a header line of its own.
TEST_F(SchedulerDelivery, ALongHeaderLineArrivesFoldedWithoutANewHeaderLine)
{
    writeFile(QStringLiteral("Msg1.eml"),
              "From: dora@example.org\r\nTo: eve@example.net\r\nX-Pad: " + QByteArray(991, 'P') +
                  "Bcc: hidden@example.org\r\nSubject: padded\r\n\r\nbody\r\n");
    ASSERT_NO_FATAL_FAILURE(addFileMessage(QStringLiteral("Msg1.eml")));
    core->Timer1_Action();
    ASSERT_TRUE(waitUntil(queueOver, 20000)) << logText().toStdString();
    const QList<QJsonObject> mails = received(record);
    ASSERT_EQ(mails.size(), 1) << logText().toStdString();
    EXPECT_EQ(mails[0].value(QStringLiteral("rcpt_tos")).toArray().toVariantList(),
              QVariantList{QStringLiteral("eve@example.net")});
    const QByteArray text = QByteArray::fromBase64(mails[0].value(QStringLiteral("data_b64")).toString().toLatin1());
    EXPECT_TRUE(
        text.contains("\r\nX-Pad: " + QByteArray(991, 'P') + "\r\n Bcc: hidden@example.org\r\nSubject: padded\r\n"))
        << text.toStdString();
    for (const QByteArray &line : text.split('\n'))
        EXPECT_LE(line.size(), 999); // 998 octets and the CR
}

// Message files that are no plain, non-empty file of their own, or that changed after they were
// queued, fail alone with a log line: nothing blocks, and nothing empty or endless is sent.
TEST_F(SchedulerDelivery, AMessageFileThatIsNoPlainFileOrChangedFailsAlone)
{
    const auto mail = [](const char *subject) {
        return QByteArray("From: dora@example.org\r\nTo: eve@example.net\r\nSubject: ") + subject + "\r\n\r\nbody\r\n";
    };
    writeFile(QStringLiteral("Msg1.eml"), mail("first"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(data + QStringLiteral("/Msg2.eml")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), data + QStringLiteral("/Msg3.eml")));
    writeFile(QStringLiteral("Msg4.eml"), QByteArray());
    writeFile(QStringLiteral("Msg5.eml"), mail("emptied"));
    writeFile(QStringLiteral("Msg6.eml"), mail("swapped"));
    writeFile(QStringLiteral("Msg7.eml"), mail("last"));
    for (int n = 1; n <= 7; ++n)
        ASSERT_NO_FATAL_FAILURE(addFileMessage(QStringLiteral("Msg%1.eml").arg(n)));

    core->Timer1_Action();
    // After queueing, before sending: one file emptied, one replaced by another of the same name.
    ASSERT_EQ(::truncate(QFile::encodeName(data + QStringLiteral("/Msg5.eml")).constData(), 0), 0);
    writeFile(QStringLiteral("Msg6.new"), mail("swapped in"));
    ASSERT_EQ(::rename(QFile::encodeName(data + QStringLiteral("/Msg6.new")).constData(),
                       QFile::encodeName(data + QStringLiteral("/Msg6.eml")).constData()),
              0);
    ASSERT_TRUE(waitUntil(queueOver, 20000)) << logText().toStdString();

    EXPECT_EQ(subjects(received(record)), (QStringList{QStringLiteral("first"), QStringLiteral("last")}));
    const QString log = logText();
    const QString problems[] = {
        QStringLiteral("Message 2 not sent: its file Msg2.eml is a FIFO, not a regular file"),
        QStringLiteral("Message 3 not sent: its file Msg3.eml is a symbolic link, not a regular file"),
        QStringLiteral("Message 4 not sent: its file Msg4.eml is empty"),
        QStringLiteral("Message 5 not sent: its text could not be read (%1/Msg5.eml is empty)").arg(data),
        QStringLiteral("Message 6 not sent: its text could not be read (%1/Msg6.eml was replaced after the message "
                       "was queued)")
            .arg(data),
    };
    for (const QString &p : problems)
        EXPECT_TRUE(log.contains(p)) << p.toStdString() << "\n" << log.toStdString();
    for (int n = 2; n <= 6; ++n)
        EXPECT_FALSE(log.contains(QStringLiteral("Message %1 To").arg(n))) << n;
    // Not queued: still due, tried again (and not logged again) at the next tick.
    for (const qint32 n : {2, 3, 4})
        EXPECT_EQ(MainModule::RealDB()->loadMessage(n)->LastSend, FwDate()) << n;
    core->Timer1_Action();
    EXPECT_EQ(logText().count(QStringLiteral("its file Msg2.eml is a FIFO")), 1);
}

// Another connection holds a write lock while messages are under way: a message whose hand-over
// cannot be recorded is not sent (cut off before the end of its text), set back once the database
// can be written, and sent once at a later tick.
TEST_F(SchedulerDelivery, AMessageWhoseHandOverCannotBeRecordedIsHeldBackAndSentOnceLater)
{
    for (const char *subject : {"one", "two"})
        ASSERT_NO_FATAL_FAILURE(addTextMessage(subject));
    core->Timer1_Action(); // stamped and queued; the client connects once the event loop runs

    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open((data + QStringLiteral("/Tessavar.db")).toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const bool held = waitUntil(
        [] { return logText().count(QStringLiteral("hand-over could not be recorded")) == 2 && queueOver(); }, 30000);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(held) << logText().toStdString();
    EXPECT_TRUE(received(record).isEmpty());
    EXPECT_EQ(MainModule::RealDB()->handovers().size(), 2u);

    core->Timer1_Action(); // set back now, so due again, and sent
    ASSERT_TRUE(waitUntil([&] { return received(record).size() >= 2; }, 20000)) << logText().toStdString();
    ASSERT_TRUE(waitUntil([] { return logText().count(QStringLiteral("Has Been Sent")) == 2; }, 20000));
    EXPECT_EQ(subjects(received(record)), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Message 1 was not sent: Last Send set back to")));
    EXPECT_TRUE(log.contains(QStringLiteral("Message 2 was not sent: Last Send set back to")));
    EXPECT_TRUE(MainModule::RealDB()->handovers().empty());
    core->Timer1_Action(); // nothing more is due
    EXPECT_EQ(client->queueLength(), 0);
}

// A hand-over that another holder of the database took back meanwhile (a copy that took the data
// folder and set it back, to send it itself) is not this copy's to send: the end of its text never
// goes out.
TEST_F(SchedulerDelivery, AMessageWhoseHandOverWasTakenBackMeanwhileIsNotSentByThisCopy)
{
    ASSERT_NO_FATAL_FAILURE(addTextMessage("taken"));
    core->Timer1_Action(); // stamped and queued; the client connects once the event loop runs
    ASSERT_EQ(MainModule::RealDB()->handovers().size(), 1u);

    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open((data + QStringLiteral("/Tessavar.db")).toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "DELETE FROM Handovers", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    ASSERT_TRUE(waitUntil(queueOver, 20000)) << logText().toStdString();
    EXPECT_TRUE(received(record).isEmpty());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Database Error: message 1 is no longer handed over in this database")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Has Been Sent")));
}

// Without a database the release of a message cannot be recorded: the end of its text never goes
// out, so the server keeps nothing of it (a sending that nothing records could go out again).
TEST_F(SchedulerDelivery, WithoutADatabaseNoTextIsEnded)
{
    MainModule::setRealDB(nullptr);
    ASSERT_TRUE(client->SendMessage("From: ann@example.org\r\nTo: bob@example.net\r\n\r\ntext\r\n", 1));
    ASSERT_TRUE(waitUntil(queueOver, 20000)) << logText().toStdString();
    EXPECT_TRUE(received(record).isEmpty());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Database Error: not open"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Message 1 not sent: its hand-over could not be recorded")));
    EXPECT_TRUE(log.contains(QStringLiteral("Queue finished: 1 failed")));
}

// A stop that cuts a message off while its text is going out: the server never got it whole, so
// its stamp is taken back like that of a message still waiting, and a later start sends it once.
TEST_F(SchedulerDelivery, AMessageCutOffBeforeItsEndAtAStopIsSetBackAndSentOnceLater)
{
    QByteArray text = "From: ann@example.org\r\nTo: bob@example.net\r\nSubject: large\r\n\r\n";
    while (text.size() < 8 * 1024 * 1024)
        text += QByteArray(990, 'x') + "\r\n";
    ASSERT_NO_FATAL_FAILURE(writeFile(QStringLiteral("Msg1.eml"), text));
    ASSERT_NO_FATAL_FAILURE(addFileMessage(QStringLiteral("Msg1.eml")));
    // The stop comes as the text begins: the wait ends on the client's word, within one turn of
    // the event loop, so the text (hundreds of turns long) cannot end before the stop.
    QSignalSpy textStarted(client.get(), &SMTPClientSocket::TextStarted);
    core->Timer1_Action();
    ASSERT_TRUE(textStarted.wait(20000)) << logText().toStdString();
    ASSERT_TRUE(client->writingText());
    EXPECT_NE(MainModule::RealDB()->loadMessage(1)->LastSend, FwDate());

    core->stopSending();
    EXPECT_TRUE(logText().contains(QStringLiteral("Message 1 was not sent: Last Send set back to Not Yet")))
        << logText().toStdString();
    EXPECT_EQ(MainModule::RealDB()->loadMessage(1)->LastSend, FwDate());
    EXPECT_TRUE(MainModule::RealDB()->handovers().empty());

    // The next run sends it, once.
    nextRunTicks();
    ASSERT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("Has Been Sent")); }, 30000))
        << logText().toStdString();
    EXPECT_EQ(subjects(received(record)), QStringList{QStringLiteral("large")});
}

// A stop while the client is still reading a message's recipients (a long list is read in turns
// of the event loop of its own): nothing of it has gone out, so its stamp is taken back, and the
// next run sends it once.
TEST_F(SchedulerDelivery, AStopWhileTheRecipientsAreReadSetsTheMessageBackAndItIsSentOnceLater)
{
    ASSERT_NO_FATAL_FAILURE(addTextMessage("read"));
    core->Timer1_Action(); // stamped and handed to the client, which reads its recipients next
    ASSERT_EQ(client->queueLength(), 1);
    core->stopSending();
    EXPECT_TRUE(logText().contains(QStringLiteral("Message 1 was not sent: Last Send set back to Not Yet")))
        << logText().toStdString();
    EXPECT_EQ(MainModule::RealDB()->loadMessage(1)->LastSend, FwDate());
    EXPECT_FALSE(client->HasWork());
    waitUntil([] { return false; }, 300); // the event loop turns: nothing is left to send
    EXPECT_TRUE(received(record).isEmpty());

    nextRunTicks();
    ASSERT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("Has Been Sent")); }, 30000))
        << logText().toStdString();
    EXPECT_EQ(subjects(received(record)), QStringList{QStringLiteral("read")});
}

// A server that takes the whole text and never answers its end: after the 10-minute wait the
// message ends, once, with a log line saying it may or may not have arrived; it keeps its stamp
// (that due time's sending), is not sent again, and the message behind it goes out.
TEST_F(SchedulerDelivery, ASilentServerAfterTheEndOfTheTextGetsOneCopyAndTheQueueGoesOn)
{
    FakeClock clock;
    ScopedClock useClock(clock);
    core.reset();
    client = std::make_unique<SMTPClientSocket>();
    core = std::make_unique<Scheduler>(client.get());

    const QString peerLog = home.path() + QStringLiteral("/peer.jsonl");
    // The first connection takes the text and stays silent; the second one accepts.
    Peer scripted;
    ASSERT_NO_FATAL_FAILURE(startScripted(scripted, R"([
          [{"send": "220 hi\r\n"}, {"recv": 1}, {"send": "250 hello\r\n"}, {"recv": 1}, {"send": "250 ok\r\n"},
           {"recv": 1}, {"send": "250 ok\r\n"}, {"recv": 1}, {"send": "354 go\r\n"}, {"recv_data": true}],
          [{"send": "220 hi\r\n"}, {"recv": 1}, {"send": "250 hello\r\n"}, {"recv": 1}, {"send": "250 ok\r\n"},
           {"recv": 1}, {"send": "250 ok\r\n"}, {"recv": 1}, {"send": "354 go\r\n"}, {"recv_data": true},
           {"send": "250 queued\r\n"}, {"recv": 1}, {"send": "221 bye\r\n"}, {"close": true}]
        ])",
                                          peerLog, 30, 60));
    const auto peerEvents = [&](const QString &event) {
        QList<int> connections;
        for (const QJsonObject &o : received(peerLog))
            if (o.value(QStringLiteral("event")).toString() == event)
                connections << o.value(QStringLiteral("conn")).toInt();
        return connections;
    };

    for (const char *subject : {"silent", "next"})
        ASSERT_NO_FATAL_FAILURE(addTextMessage(subject));
    core->Timer1_Action();
    ASSERT_TRUE(waitUntil([&] { return peerEvents(QStringLiteral("data")) == QList<int>{0}; }, 20000))
        << logText().toStdString();
    const FwDate stamped = MainModule::RealDB()->loadMessage(1)->LastSend;

    // The watchdog looks in while the server may still be checking the text: nothing happens.
    for (int minute = 1; minute <= 9; ++minute) {
        clock.advance(60);
        core->Timer1_Action();
    }
    EXPECT_EQ(client->queueLength(), 2);
    clock.advance(61);
    core->Timer1_Action();
    ASSERT_TRUE(waitUntil([] { return logText().contains(QStringLiteral("Message 2 To")) && queueOver(); }, 20000))
        << logText().toStdString();

    const QString log = logText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Message 1: no answer from the server 10 minutes after the end of its text; "
                                    "the connection is closed and the message may or may not have arrived")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Message 1 To")));
    EXPECT_TRUE(log.contains(QStringLiteral("Queue finished: 1 failed")));
    EXPECT_EQ(peerEvents(QStringLiteral("data")), (QList<int>{0, 1}));
    EXPECT_EQ(MainModule::RealDB()->loadMessage(1)->LastSend, stamped);
    EXPECT_TRUE(MainModule::RealDB()->handovers().empty());

    // Later ticks send neither again.
    for (int minute = 1; minute <= 5; ++minute) {
        clock.advance(60);
        core->Timer1_Action();
    }
    EXPECT_EQ(client->queueLength(), 0);
    EXPECT_FALSE(client->HasWork());
    EXPECT_EQ(peerEvents(QStringLiteral("connect")), (QList<int>{0, 1}));
}

// A mail program hands the local server a message addressed To one recipient with two more in
// its envelope (its Bcc): every recipient it was answered 250 for gets each scheduled copy, and
// nobody sees a Bcc line. With smtplib the message also carries its own Bcc header, which names
// one of the blind copies again; that recipient still gets one copy.
TEST_F(SchedulerDelivery, EveryRecipientAcceptedByTheLocalServerGetsTheScheduledCopyBlindOnesUnseen)
{
    SmtpListener listener;
    ASSERT_TRUE(listener.startOnAnyPort());
    const QString port = QString::number(listener.port());
    struct Case
    {
        const char *program;
        QStringList args; // the message file's path follows
        QByteArray message;
    };
    const QString py = sourcePath(QStringLiteral("tests/peers/smtp_send.py"));
    const Case cases[] = {
        {"/usr/bin/swaks",
         {"--server", "127.0.0.1", "--port", port, "--helo", "t.local", "--from", "ann@example.org", "--to",
          "amy@example.net,bea@example.net,cid@example.net", "--timeout", "20", "--data"},
         "From: Ann <ann@example.org>\r\nTo: Amy <amy@example.net>\r\nSubject: by swaks\r\n\r\nbody\r\n"},
        {"/usr/bin/python3",
         {py, port, "$file", "ann@example.org", "amy@example.net", "bea@example.net", "cid@example.net"},
         "From: Ann <ann@example.org>\r\nTo: Amy <amy@example.net>\r\nBcc: bea@example.net\r\n"
         "Subject: by smtplib\r\n\r\nbody\r\n"},
    };
    for (const Case &c : cases) {
        const QString file = home.path() + QStringLiteral("/outgoing.eml");
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.message);
        }
        QStringList args = c.args;
        if (args.contains(QStringLiteral("$file")))
            args.replace(args.indexOf(QStringLiteral("$file")), file);
        else
            args << file;
        QByteArray output;
        EXPECT_EQ(runProgramWhileServing(QString::fromLatin1(c.program), args, &output, nullptr, 30000, {},
                                         QProcess::MergedChannels),
                  0)
            << output.toStdString();
    }

    bool ok = false;
    std::vector<Msg> rows = MainModule::RealDB()->loadMessages(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 2u) << logText().toStdString();
    for (Msg &m : rows) {
        EXPECT_EQ(m.MsgTo.toStdString(), "amy@example.net");
        EXPECT_EQ(m.MsgCC.toStdString(), "bea@example.net, cid@example.net");
        m.Active = true;
        m.ScheduleType = ScheduleEveryNHours;
        m.ScheduleInterval = 24;
        ASSERT_NE(MainModule::SaveRecord(m), 0);
    }
    core->Timer1_Action();
    ASSERT_TRUE(waitUntil(queueOver, 20000)) << logText().toStdString();

    const QList<QJsonObject> mails = received(record);
    ASSERT_EQ(mails.size(), 2) << logText().toStdString();
    EXPECT_EQ(subjects(mails), (QStringList{QStringLiteral("by swaks"), QStringLiteral("by smtplib")}));
    for (const QJsonObject &mail : mails) {
        EXPECT_EQ(recipients(mail).join(u' ').toStdString(), "amy@example.net bea@example.net cid@example.net");
        const QByteArray text = QByteArray::fromBase64(mail.value(QStringLiteral("data_b64")).toString().toLatin1());
        EXPECT_TRUE(text.contains("\r\nTo: Amy <amy@example.net>\r\n")) << text.toStdString();
        for (const QByteArray &line : text.left(text.indexOf("\r\n\r\n")).split('\n'))
            EXPECT_FALSE(line.trimmed().toLower().startsWith("bcc")) << text.toStdString();
    }
    // The stored message is kept as it came, its own Bcc header included.
    EXPECT_TRUE(logText().contains(QStringLiteral("Message saved into")));
    QFile stored(data + QLatin1Char('/') + rows[1].MsgFile);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll().contains("\r\nBcc: bea@example.net\r\n"));
}

// A stop while a message is between its transactions (the server took one recipient per
// transaction): the stop waits for the later ones, within its bound. What the wait reaches gets
// the message; what it does not reach is named in the log, and the message counts as sent to the
// recipients that have it. Either way it is not set back, and the next run sends nobody a copy.
TEST_F(SchedulerDelivery, AStopBetweenTransactionsWaitsForThemAndNamesEveryRecipientItMisses)
{
    // bob is taken, carol has to wait for a second transaction; its MAIL FROM is then answered.
    const QJsonArray firstTransaction{sendStep("220 hi\r\n"),
                                      recvStep(),
                                      sendStep("250 hello\r\n"),
                                      recvStep(),
                                      sendStep("250 ok\r\n"),
                                      recvStep(),
                                      sendStep("250 ok\r\n"),
                                      recvStep(),
                                      sendStep("452 4.5.3 Too many recipients\r\n"),
                                      recvStep(),
                                      sendStep("354 go\r\n"),
                                      recvDataStep(),
                                      sendStep("250 queued\r\n"),
                                      recvStep()};
    const QString stopped = QStringLiteral("The program stopped before the message reached this recipient");
    struct Case
    {
        const char *name;
        QJsonArray rest;  // after the MAIL FROM of the second transaction
        int dataBefore;   // texts the server has read when the stop comes
        QStringList logs; // what the stop logs about the message, in order
        int texts;        // texts the server has read in the end
    };
    const Case cases[] = {
        {"the server goes on within the wait",
         {sendStep("250 ok\r\n", 0.5), recvStep(), sendStep("250 ok\r\n"), recvStep(), sendStep("354 go\r\n"),
          recvDataStep(), sendStep("250 queued\r\n"), recvStep(), sendStep("221 bye\r\n"), closeStep()},
         1,
         {QStringLiteral("Message 1 To bob@example.net Has Been Sent")},
         2},
        {"the server is silent after the MAIL FROM",
         {},
         1,
         {QStringLiteral("Message 1 did not reach carol@example.net: ") + stopped,
          QStringLiteral("Message 1 To bob@example.net Has Been Sent")},
         1},
        {"the server is silent after the end of the second text",
         {sendStep("250 ok\r\n"), recvStep(), sendStep("250 ok\r\n"), recvStep(), sendStep("354 go\r\n"),
          recvDataStep()},
         2,
         {QStringLiteral("Message 1: no answer from the server 0.5 s after its end; the connection is closed and "
                         "the message may or may not have been delivered"),
          QStringLiteral(
              "Message 1 did not reach carol@example.net: No answer from the server to the end of the message "
              "text before the program stopped"),
          QStringLiteral("Message 1 To bob@example.net Has Been Sent")},
         2},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        QJsonArray conn = firstTransaction;
        for (const QJsonValue &step : c.rest)
            conn << step;
        const QString peerLog = home.path() + QStringLiteral("/peer%1.jsonl").arg(run);
        Peer scripted;
        ASSERT_NO_FATAL_FAILURE(startScripted(scripted, QJsonDocument(QJsonArray{conn}).toJson(), peerLog, 20, 30));
        const auto peerCount = [&](const QString &event, const QString &prefix = QString()) {
            int n = 0;
            for (const QJsonObject &o : received(peerLog))
                n += o.value(QStringLiteral("event")).toString() == event &&
                     o.value(QStringLiteral("text")).toString().startsWith(prefix);
            return n;
        };

        ASSERT_NO_FATAL_FAILURE(startFreshRun(scripted.port()));
        ASSERT_EQ(MainModule::SaveRecord(fromAnn(QStringLiteral("bob@example.net"), QStringLiteral("carol@example.net"),
                                                 "two transactions")),
                  1);

        core->Timer1_Action();
        ASSERT_TRUE(
            waitUntil([&] { return peerCount(QStringLiteral("line"), QStringLiteral("MAIL FROM")) == 2; }, 20000))
            << logText().toStdString();
        if (c.dataBefore == 2) {
            ASSERT_TRUE(waitUntil([&] { return peerCount(QStringLiteral("data")) == 2; }, 20000));
        }
        const FwDate stamped = MainModule::RealDB()->loadMessage(1)->LastSend;
        ASSERT_NE(stamped, FwDate());
        const qsizetype logBefore = logText().split(QLatin1Char('\n')).size() - 1;

        core->stopSending(c.texts == 2 && c.dataBefore == 1 ? Scheduler::StopWaitMs : 500);
        QStringList logged = logText().split(QLatin1Char('\n')).mid(logBefore);
        logged.removeAll(QString());
        for (QString &line : logged)
            line = line.mid(21); // without its date and time
        EXPECT_EQ(logged.join(QLatin1Char('\n')).toStdString(), c.logs.join(QLatin1Char('\n')).toStdString());
        EXPECT_EQ(peerCount(QStringLiteral("data")), c.texts);
        EXPECT_EQ(MainModule::RealDB()->loadMessage(1)->LastSend, stamped);
        EXPECT_TRUE(MainModule::RealDB()->handovers().empty());
        EXPECT_TRUE(MainModule::RealDB()->unreached().empty());
        EXPECT_TRUE(alerts.shown.isEmpty()) << alerts.shown.join(u'|').toStdString(); // a stop shows nothing

        // The next run finds the message sent for this due time.
        nextRunTicks();
        EXPECT_EQ(client->queueLength(), 0);
        EXPECT_EQ(peerCount(QStringLiteral("connect")), 1);
    }
}

// However many recipients a message misses, refused by the server or left without it when a later
// transaction fails, they make one warning box for the message, which names the first few and
// counts the rest; the log names each one.
TEST_F(SchedulerDelivery, TheRecipientsAMessageMissesMakeOneWarningHoweverMany)
{
    QStringList everybody;
    for (int i = 1; i <= 201; ++i)
        everybody << QStringLiteral("r%1@example.net").arg(i, 3, 10, QLatin1Char('0'));
    // The server takes the first recipient of the message.
    const QJsonArray firstTaken{sendStep("220 hi\r\n"), recvStep(), sendStep("250 hello\r\n"), recvStep(),
                                sendStep("250 ok\r\n"), recvStep(), sendStep("250 ok\r\n")};
    const QJsonArray quit{recvStep(), sendStep("221 bye\r\n"), closeStep()};
    QJsonArray laterFails = firstTaken;
    for (const QJsonObject &step :
         {recvStep(), sendStep("452 4.5.3 Too many recipients\r\n"), recvStep(), sendStep("354 go\r\n"), recvDataStep(),
          sendStep("250 queued\r\n"), recvStep(), sendStep("451 4.3.0 try later\r\n")})
        laterFails << step;
    QJsonArray refused = firstTaken;
    for (const QString &address : everybody.mid(1))
        refused << recvStep() << sendStep(QStringLiteral("550 5.1.1 <%1>: no such user\r\n").arg(address));
    for (const QJsonObject &step : {recvStep(), sendStep("354 go\r\n"), recvDataStep(), sendStep("250 queued\r\n")})
        refused << step;
    struct Case
    {
        const char *name;
        QJsonArray script;
        QString warning; // the one box
        QString logged;  // the log line of each recipient missed (%1: the address)
    };
    const Case cases[] = {
        {"a later transaction fails", laterFails,
         QStringLiteral("Message 1 did not reach 200 recipients: r002@example.net, r003@example.net, r004@example.net "
                        "and 197 more\n451 4.3.0 try later"),
         QStringLiteral("Message 1 did not reach %1: 451 4.3.0 try later")},
        {"the server refuses them", refused,
         QStringLiteral("The server refused 200 recipients of message 1: r002@example.net, r003@example.net, "
                        "r004@example.net and 197 more\nThe log gives the reason for each."),
         QStringLiteral("Recipient %1 refused: 550 5.1.1 <%1>: no such user")},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonArray script = c.script;
        for (const QJsonValue &step : quit)
            script << step;
        Peer scripted;
        ASSERT_NO_FATAL_FAILURE(startScripted(scripted, QJsonDocument(QJsonArray{script}).toJson(),
                                              home.path() + QStringLiteral("/peer%1.jsonl").arg(++run), 20, 60));
        ASSERT_NO_FATAL_FAILURE(startFreshRun(scripted.port()));
        alerts.shown.clear();
        ASSERT_EQ(MainModule::SaveRecord(fromAnn(everybody.join(QStringLiteral(", ")), QString(), "many")), 1);
        core->Timer1_Action();
        ASSERT_TRUE(waitUntil(queueOver, 30000)) << logText().toStdString();

        EXPECT_EQ(alerts.shown, QStringList{c.warning});
        QStringList log = logText().split(QLatin1Char('\n'));
        for (QString &line : log)
            line = line.mid(21); // without its date and time
        for (const QString &address : everybody.mid(1))
            EXPECT_EQ(log.count(c.logged.arg(address)), 1) << address.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("Message 1 To r001@example.net Has Been Sent")), 1);
        EXPECT_TRUE(MainModule::RealDB()->unreached().empty());
    }
}

// A mail program hands the local server a message for lee, with "Smith, John"@example.net (a
// quoted local part that holds a comma) and amy as blind copies: the scheduled copy reaches each
// of them at the address it was accepted for. Two mailboxes in one RCPT are refused.
TEST_F(SchedulerDelivery, AQuotedLocalPartWithACommaGetsTheScheduledCopyAtItsExactAddress)
{
    SmtpListener listener;
    ASSERT_TRUE(listener.startOnAnyPort());
    const QByteArray message = "From: Ann <ann@example.org>\r\nTo: lee@example.net\r\nSubject: quoted\r\n\r\nbody\r\n";
    QByteArray output;
    EXPECT_EQ(sendToLocalServer(listener.port(), message,
                                {QStringLiteral("lee@example.net"), QStringLiteral("\"Smith, John\"@example.net"),
                                 QStringLiteral("amy@example.net")},
                                &output),
              0)
        << output.toStdString();
    EXPECT_EQ(sendToLocalServer(listener.port(), message, {QStringLiteral("kim@example.net,bob@example.net")}, &output),
              2)
        << output.toStdString();

    bool ok = false;
    std::vector<Msg> rows = MainModule::RealDB()->loadMessages(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 1u) << logText().toStdString();
    EXPECT_EQ(rows[0].MsgTo.toStdString(), "lee@example.net");
    EXPECT_EQ(rows[0].MsgCC.toStdString(), "\"Smith, John\"@example.net, amy@example.net");
    rows[0].Active = true;
    rows[0].ScheduleType = ScheduleEveryNHours;
    rows[0].ScheduleInterval = 24;
    ASSERT_NE(MainModule::SaveRecord(rows[0]), 0);
    core->Timer1_Action();
    ASSERT_TRUE(waitUntil(queueOver, 20000)) << logText().toStdString();

    const QList<QJsonObject> mails = received(record);
    ASSERT_EQ(mails.size(), 1) << logText().toStdString();
    EXPECT_EQ(recipients(mails[0]),
              (QStringList{QStringLiteral("lee@example.net"), QStringLiteral("\"Smith, John\"@example.net"),
                           QStringLiteral("amy@example.net")}));
}

// A mailbox that the To and Cc lists name more than once, in any letter case, gets one copy, also
// when a server that takes two recipients per transaction makes the message go out in two.
TEST_F(SchedulerDelivery, AMailboxNamedTwiceGetsOneCopyAcrossTransactions)
{
    startSink({QStringLiteral("--max-rcpts"), QStringLiteral("2")});
    ASSERT_NE(MainModule::SaveRecord(
                  fromAnn(QStringLiteral("amy@example.net, bea@example.net, cid@example.net, AMY@example.net"),
                          QStringLiteral("Bea@example.net, dan@example.net"), "twice")),
              0);
    core->Timer1_Action();
    ASSERT_TRUE(waitUntil(queueOver, 20000)) << logText().toStdString();

    const QList<QJsonObject> mails = received(record);
    ASSERT_EQ(mails.size(), 2) << logText().toStdString();
    EXPECT_EQ(recipients(mails[0]),
              (QStringList{QStringLiteral("amy@example.net"), QStringLiteral("bea@example.net")}));
    EXPECT_EQ(recipients(mails[1]),
              (QStringList{QStringLiteral("cid@example.net"), QStringLiteral("dan@example.net")}));
}

// Header lists as mail programs write them, through the program to a real server: each message
// goes to the mailbox of each entry (a group's members, nobody for an empty group) from the first
// mailbox of From, never to a display name, comment or group name; an entry that names no mailbox
// gets no copy and the log names it. At a server that takes one recipient per transaction, one
// mailbox written two ways still gets one copy.
TEST_F(SchedulerDelivery, EachHeaderListGoesToTheMailboxesItNames)
{
    struct Case
    {
        const char *subject;
        QByteArray headers; // From, To, Cc, Bcc
        const char *from;
        QStringList transactions; // the recipients of each, in order
        QStringList log = {};     // lines the log holds ("%1": the message's number)
    };
    const Case cases[] = {
        {"display names that hold an address",
         "From: \"Ann <ann@old.example.org>\" <ann@example.org>\r\nTo: \"Kim Lee <kim@old.example.net>\" "
         "<kim@new.example.net>, \"Kim <work>\" <kim@example.net>\r\n",
         "ann@example.org",
         {"kim@new.example.net kim@example.net"},
         {"Message %1 To \"Kim Lee <kim@old.example.net>\" <kim@new.example.net> Has Been Sent"}},
        {"a group",
         "From: ann@example.org\r\nTo: team: g1@example.net, g2@example.net;\r\n",
         "ann@example.org",
         {"g1@example.net g2@example.net"}},
        {"nobody named",
         "From: ann@example.org\r\nTo: undisclosed-recipients:;\r\nBcc: b1@example.net, b2@example.net\r\n",
         "ann@example.org",
         {"b1@example.net b2@example.net"}},
        {"a comment",
         "From: ann@example.org (Ann, at home)\r\nTo: k@example.net (Kim, at work)\r\n",
         "ann@example.org",
         {"k@example.net"}},
        {"quoted local parts",
         "From: ann@example.org\r\nTo: \"x<y\"@example.org, \"Smith, John\"@example.net\r\nCc: Doe, John "
         "<j@example.net>\r\n",
         "ann@example.org",
         {"\"x<y\"@example.org \"Smith, John\"@example.net j@example.net"}},
        {"entries that name no mailbox",
         "From: ann@example.org\r\nTo: x@y@z, amy@example.net\r\nCc: Kim Lee\r\n",
         "ann@example.org",
         {"amy@example.net"},
         {"Message %1 did not reach x@y@z: it is not an address mail can be sent to",
          "Message %1 did not reach Kim Lee: it is not an address mail can be sent to",
          "Message %1 To x@y@z Has Been Sent"}},
    };
    const Case oneEach[] = {
        {"one mailbox with and without a comment",
         "From: ann@example.org\r\nTo: k@example.net, k@example.net (Kim)\r\n",
         "ann@example.org",
         {"k@example.net"}},
        {"one mailbox with and without quotes",
         "From: ann@example.org\r\nTo: \"kim\"@example.net, kim@example.net\r\nCc: KIM@EXAMPLE.NET\r\n",
         "ann@example.org",
         {"kim@example.net"}},
    };
    int n = 0;
    for (const std::span<const Case> table : {std::span<const Case>(cases), std::span<const Case>(oneEach)}) {
        if (table.data() == oneEach)
            startSink({QStringLiteral("--max-rcpts"), QStringLiteral("1")});
        QFile::remove(record);
        const int first = n + 1;
        for (const Case &c : table) {
            const QString name = QStringLiteral("Msg%1.eml").arg(++n);
            writeFile(name, c.headers + "Subject: " + c.subject + "\r\n\r\nbody\r\n");
            ASSERT_NO_FATAL_FAILURE(addFileMessage(name));
        }
        core->Timer1_Action();
        ASSERT_TRUE(waitUntil([&] { return logText().count(QStringLiteral(" Has Been Sent")) == n; }, 20000))
            << logText().toStdString();
        const QList<QJsonObject> mails = received(record);
        const QString log = logText();
        for (std::size_t i = 0; i < table.size(); ++i) {
            const Case &c = table[i];
            SCOPED_TRACE(c.subject);
            QStringList transactions;
            for (const QJsonObject &mail : mails) {
                if (subjects({mail}).first() != QLatin1String(c.subject))
                    continue;
                EXPECT_EQ(mail.value(QStringLiteral("mail_from")).toString(), QLatin1String(c.from));
                transactions << recipients(mail).join(u' ');
            }
            EXPECT_EQ(transactions, c.transactions);
            for (const QString &line : c.log)
                EXPECT_TRUE(log.contains(line.arg(first + int(i)))) << line.arg(first + int(i)).toStdString();
        }
        EXPECT_FALSE(log.contains(QStringLiteral("refused"))) << log.toStdString();
    }
}

// A mail program (Python's smtplib) hands the local server a message for blind copies only, its
// To header "undisclosed-recipients:;": at every due time each of them gets the scheduled copy,
// with no refusal and no warning box.
TEST_F(SchedulerDelivery, AMessageForBlindCopiesOnlyReachesThemAtEveryDueTime)
{
    SmtpListener listener;
    ASSERT_TRUE(listener.startOnAnyPort());
    const QByteArray message =
        "From: Ann <ann@example.org>\r\nTo: undisclosed-recipients:;\r\nSubject: blind\r\n\r\nbody\r\n";
    QByteArray output;
    // Quoted local parts reach their exact mailbox, a source route is dropped, and one mailbox
    // written two ways is one recipient.
    ASSERT_EQ(sendToLocalServer(listener.port(), message,
                                {QStringLiteral("amy@example.net"), QStringLiteral("\"Smith, John\"@example.net"),
                                 QStringLiteral("\"x<y\"@example.org"), QStringLiteral("@a.example:bob@example.net"),
                                 QStringLiteral("\"amy\"@example.net")},
                                &output),
              0)
        << output.toStdString();
    bool ok = false;
    std::vector<Msg> rows = MainModule::RealDB()->loadMessages(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 1u) << logText().toStdString();
    rows[0].Active = true;
    rows[0].ScheduleType = ScheduleEveryNHours;
    rows[0].ScheduleInterval = 24;
    ASSERT_NE(MainModule::SaveRecord(rows[0]), 0);

    // Two due times a day apart.
    FakeClock clock(Clock::current().now());
    ScopedClock useClock(clock);
    core.reset();
    client = std::make_unique<SMTPClientSocket>();
    core = std::make_unique<Scheduler>(client.get());
    core->FillListbox();
    for (int due = 1; due <= 2; ++due) {
        core->Timer1_Action();
        ASSERT_TRUE(waitUntil([&] { return logText().count(QStringLiteral(" Has Been Sent")) == due; }, 20000))
            << logText().toStdString();
        clock.advance(25 * 60 * 60);
    }
    const QList<QJsonObject> mails = received(record);
    ASSERT_EQ(mails.size(), 2);
    for (const QJsonObject &mail : mails)
        EXPECT_EQ(recipients(mail),
                  (QStringList{QStringLiteral("amy@example.net"), QStringLiteral("\"Smith, John\"@example.net"),
                               QStringLiteral("\"x<y\"@example.org"), QStringLiteral("bob@example.net")}));
    EXPECT_EQ(logText().count(QStringLiteral("Message 1 To undisclosed-recipients:; Has Been Sent")), 2);
    EXPECT_FALSE(logText().contains(QStringLiteral("refused")));
    EXPECT_FALSE(logText().contains(QStringLiteral("did not reach")));
    EXPECT_TRUE(alerts.shown.isEmpty()) << alerts.shown.join(u'\n').toStdString();
}
