// The SMTP client against real peers on loopback: Debian's aiosmtpd (tests/peers/smtp_sink.py),
// with AUTH and implicit TLS, and a scripted peer (tests/peers/scripted_smtp_peer.py) for
// dialogues that a well-behaved server does not produce.

#include "core/MainModule.h"
#include "mail/SMTPClientSocket.h"
#include "platform/SystemLog.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

// Readable failure output.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Everything the client reports, in order, as short texts.
struct Events
{
    // Texts stand in the order the signals arrive, and most tests compare the whole list, so an
    // extra, repeated or swapped signal fails them as surely as a lost one. Tests that run several
    // rounds clear it between them.
    QStringList list;
    // The lambdas keep the address of this object, so it must not be copied or moved once
    // attached. Signals that are not connected here, such as MessageHeld and MessageReleased,
    // leave no text; tests that need them connect their own handlers.
    void attach(SMTPClientSocket &c)
    {
        QObject::connect(&c, &MailSender::MessageSend, [this](const QString &to, const QString &subject, qint32 n) {
            list << QStringLiteral("sent %1 %2 %3").arg(n).arg(to, subject);
        });
        QObject::connect(&c, &MailSender::MessagesSend, [this]() { list << QStringLiteral("all sent"); });
        QObject::connect(&c, &MailSender::MailboxError, [this](const QString &a, const QString &r) {
            list << QStringLiteral("mailbox %1 %2").arg(a, r);
        });
        QObject::connect(&c, &MailSender::RecipientMissed, [this](qint32 n, const QString &a, const QString &r) {
            list << QStringLiteral("missed %1 %2 %3").arg(n).arg(a, r);
        });
        // The reason is taken over untouched. A reply line of the server keeps its CR LF, so
        // expected texts for it end in "\r\n", while reasons worded by the client itself, such as
        // "Connection closed before the message was accepted", have none.
        QObject::connect(&c, &MailSender::ReplyError,
                         [this](const QString &r) { list << QStringLiteral("reply ") + r; });
        // Error carries no arguments, so the sender is captured too and asked for its code at the
        // moment of the signal; read later, the code could belong to another attempt.
        QObject::connect(&c, &MailSender::Error,
                         [this, &c]() { list << QStringLiteral("error %1").arg(c.LastErrorCode()); });
    }
    // Matches the beginning of a text, so a caller that looks for a number should add the blank
    // after it: "sent 5 " does not match "sent 50 ...". An empty list gives false.
    bool has(const QString &prefix) const
    {
        for (const QString &e : list)
            if (e.startsWith(prefix))
                return true;
        return false;
    }
};

// Reads the files the peers write, one JSON object per line. A file that is not there gives an
// empty list, which is what lets tests ask for records before a message was accepted. The empty
// piece after the last line feed is skipped; a line that does not parse, for instance one caught
// half written, still counts as an object, but an empty one without an "event".
QList<QJsonObject> readJsonLines(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

// Each test gets its own home, directory and client, but no peer: the test starts one with
// startSink or startScripted, which put the port into the preferences. That has to come before the
// connection that is to reach it. The client is then driven through its public calls, and checked
// both by its events and by what the peer wrote down.
class SmtpClientPeer : public ::testing::Test
{
protected:
    // The preferences are static state shared by the tests of this process, so each test begins
    // with a reset and sets what it relies on after it. Date rewriting is off to let texts be
    // compared byte for byte; tests of the rewriting switch it on themselves. Logging goes into
    // the test's own directory, where logText reads it.
    void SetUp() override
    {
        MainModule::reset();
        Prefs &p = MainModule::Preferences();
        p.RemoteAddress = QStringLiteral("127.0.0.1");
        p.RemoteSSL = false;
        p.SetDate = false;
        p.DoLog = true;
        MainModule::setLogFile(dir.filePath(QStringLiteral("Tessavar.log")));
    }
    // Runs after the tests that add no certificate as well. The test CA is registered through a
    // static function, so without the removal here it would still be accepted by the tests that
    // follow.
    void TearDown() override
    {
        TcpClientSocket::clearTestCaCertificates();
        MainModule::reset();
    }

    // Starts aiosmtpd on a port it picks; the port goes into the preferences.
    void startSink(QStringList extra = {})
    {
        // Port 0 leaves the choice to the peer, so that test runs side by side do not fight over a
        // fixed number; the real one is read back below.
        QStringList args{sourcePath(QStringLiteral("tests/peers/smtp_sink.py")),
                         QStringLiteral("--port"),
                         QStringLiteral("0"),
                         QStringLiteral("--record"),
                         recordPath(),
                         QStringLiteral("--lifetime"),
                         QStringLiteral("120")};
        // Further options come after the fixed ones, so a test passes just what differs, such as
        // an AUTH account, a recipient limit or a certificate.
        args << extra;
        peer = std::make_unique<Peer>(); // a fresh object: its output starts empty
        // ASSERT_* leaves with a bare return, which is why these helpers return void. It ends the
        // helper, not the test that called it.
        ASSERT_TRUE(peer->start(systemPython(), args)) << peer->errors().constData();
        // The client takes the port from the preferences when it connects, not when a message is
        // queued. That is what lets a stalled message reach a peer started later, as the test of
        // the unreachable server does.
        MainModule::Preferences().RemotePort = peer->port();
        ASSERT_NE(MainModule::Preferences().RemotePort, 0);
    }

    // Starts the scripted peer with a list of connection scripts.
    void startScripted(const QList<QJsonArray> &scripts, double hold = 10,
                       const QString &host = QStringLiteral("127.0.0.1"))
    {
        // The file holds an array of arrays: the outer index is the number of the connection,
        // counted from 0, the inner one the steps the peer goes through on it.
        QJsonArray connections;
        for (const QJsonArray &steps : scripts)
            connections.append(steps);
        QFile f(dir.filePath(QStringLiteral("script.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(connections).toJson());
        // Closed before the peer starts, because text still in the buffer of the QFile would be
        // missing from the script the peer reads.
        f.close();
        const QStringList args{sourcePath(QStringLiteral("tests/peers/scripted_smtp_peer.py")),
                               QStringLiteral("--port"),
                               QStringLiteral("0"),
                               QStringLiteral("--script"),
                               f.fileName(),
                               QStringLiteral("--log"),
                               peerLogPath(),
                               QStringLiteral("--hold"),
                               QString::number(hold),
                               QStringLiteral("--lifetime"),
                               QStringLiteral("60"),
                               QStringLiteral("--host"),
                               host};
        peer = std::make_unique<Peer>(); // a fresh object: its output starts empty
        ASSERT_TRUE(peer->start(systemPython(), args)) << peer->errors().constData();
        MainModule::Preferences().RemotePort = peer->port();
        ASSERT_NE(MainModule::Preferences().RemotePort, 0);
    }

    // A new sink goes on writing at the end of the same file: the debug trace test starts two of
    // them and finds 2 records. A test that runs several rounds and counts the records of each
    // must therefore remove the file in between.
    QString recordPath() const { return dir.filePath(QStringLiteral("records.jsonl")); }
    QString peerLogPath() const { return dir.filePath(QStringLiteral("peer.jsonl")); }
    QList<QJsonObject> records() const { return readJsonLines(recordPath()); }
    QList<QJsonObject> peerLog() const { return readJsonLines(peerLogPath()); }
    // The command lines the scripted peer received, CR LF removed.
    QStringList peerLines(int conn = -1) const
    {
        // A negative conn takes the lines of every connection in the order of the log. The lines
        // of a message text are not among them: the peer logs a finished text as one "data" event,
        // so a dialogue reads DATA and then QUIT.
        QStringList out;
        for (const QJsonObject &o : peerLog())
            if (o.value(QStringLiteral("event")).toString() == QStringLiteral("line") &&
                (conn < 0 || o.value(QStringLiteral("conn")).toInt() == conn))
                out << o.value(QStringLiteral("text")).toString().chopped(2);
        return out;
    }
    // Adds up the comparison results, each 0 or 1. The tests ask for "connect", to prove that a
    // message was not tried again, and for "closed", to prove that the client hung up.
    int peerEvents(const QString &event) const
    {
        int n = 0;
        for (const QJsonObject &o : peerLog())
            n += o.value(QStringLiteral("event")).toString() == event;
        return n;
    }
    // A log that cannot be opened reads as empty. A check that something is absent from the log
    // would then hold for no good reason, so pair it with a check for a text that must be there.
    QString logText() const
    {
        QFile f(MainModule::LogFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The end of the queue is the one event that follows both success and failure, so it is the
    // point where the event list is complete. An "all sent" left over from an earlier round
    // satisfies it at once: clear the events before sending again. A message stalled by a
    // connection error never gets here.
    bool waitAllSent(int timeoutMs = 20000)
    {
        return waitUntil([this]() { return events.has(QStringLiteral("all sent")); }, timeoutMs);
    }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // client goes before the peer it talks to, and the peer before the directory that it writes
    // its records into.
    TempHome home;
    QTemporaryDir dir;
    std::unique_ptr<Peer> peer;
    SMTPClientSocket client;
    Events events;
    // Its constructor does the connecting while the fixture is being built. It has to stay the
    // last member, so that the events and the client it is given exist already.
    struct Attach
    {
        Attach(Events &e, SMTPClientSocket &c) { e.attach(c); }
    } attach{events, client};
};

const QByteArray kSimple = "From: Alice <alice@example.org>\r\nTo: bob@example.net\r\nSubject: Hello\r\n\r\nHi Bob\r\n";

// ---- aiosmtpd ------------------------------------------------------------------------------------

TEST_F(SmtpClientPeer, PlainDeliveryEnvelopeAndTextByteForByte)
{
    startSink();
    // Cut after 998 octets, this line leaves a piece that begins with a dot. The client has to
    // double that dot although it did not start a line in the source; otherwise the server would
    // remove it as stuffing.
    const QByteArray longLine = QByteArray(998, 'x') + ".continued";
    // One text with each thing the wire form changes: a Bcc header, lines that begin with or are
    // just a dot, LF and CR on their own as line ends, lines over 998 octets, and a last line
    // without an end.
    const QByteArray source = "From: \"Alice A.\" <alice@example.org>\r\n"
                              "To: Bob <bob@example.net>, carol@example.net\r\n"
                              "Cc: dave@example.net\r\n"
                              "Bcc: eve@example.net\r\n"
                              "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
                              "\r\n"
                              ".a line with a leading dot\r\n"
                              ".\r\n"
                              "lf only\nline ends\rand a lone CR\r\n" +
                              longLine + "\r\n" + QByteArray(999, 'y') + "\r\nend";
    ASSERT_TRUE(client.SendMessage(source, 42));
    ASSERT_TRUE(waitAllSent()) << events.list.join(u'\n').toStdString();

    const QList<QJsonObject> recs = records();
    // Four recipients and one record: they were served in one transaction.
    ASSERT_EQ(recs.size(), 1);
    EXPECT_EQ(recs[0].value(QStringLiteral("mail_from")).toString(), u"alice@example.org"_qs);
    const QJsonArray rcpts = recs[0].value(QStringLiteral("rcpt_tos")).toArray();
    // The envelope order is To, Bcc, Cc, not the order of the header lines, so eve comes before
    // dave. Bcc is in the envelope although its header is missing from the text below.
    EXPECT_EQ(rcpts.toVariantList(), (QVariantList{u"bob@example.net"_qs, u"carol@example.net"_qs,
                                                   u"eve@example.net"_qs, u"dave@example.net"_qs}));
    const QByteArray data = QByteArray::fromBase64(recs[0].value(QStringLiteral("data_b64")).toString().toLatin1());
    // What the server holds once it has undone the dot stuffing: the dots are single again, each
    // line end is CR LF, the 999 octets of "y" arrive as 998 and 1, and "end" has been given the
    // line end it lacked.
    const QByteArray expected = "From: \"Alice A.\" <alice@example.org>\r\n"
                                "To: Bob <bob@example.net>, carol@example.net\r\n"
                                "Cc: dave@example.net\r\n"
                                "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
                                "\r\n"
                                ".a line with a leading dot\r\n"
                                ".\r\n"
                                "lf only\r\nline ends\r\nand a lone CR\r\n" +
                                QByteArray(998, 'x') + "\r\n.continued\r\n" + QByteArray(998, 'y') + "\r\ny\r\nend\r\n";
    EXPECT_EQ(data, expected);
    EXPECT_EQ(events.list, (QStringList{u"sent 42 Bob <bob@example.net> Grüße"_qs, u"all sent"_qs}));
}

TEST_F(SmtpClientPeer, TextsAroundTheBatchSizeArriveWhole)
{
    // The text goes out a first line, then up to 25 lines per completed write: these line counts
    // put the end line into the last batch of lines or into a batch of its own.
    startSink();
    // Measured against a first line and batches of 25, 26 is 1 + 25 and 51 is 1 + 25 + 25, which
    // fill the batches exactly. Their neighbours are one line short of that or one line over it.
    const QList<int> counts{25, 26, 27, 50, 51, 52};
    QList<QByteArray> sources;
    for (int total : counts) {
        QByteArray source = "From: a@x.org\r\nTo: b@y.org\r\n";
        for (int i = 4; i <= total; ++i)
            source += "\r\nline " + QByteArray::number(i) + " of " + QByteArray::number(total);
        sources << source;
        // The number of lines serves as the message number too, so a failing event list tells
        // which size went wrong.
        ASSERT_TRUE(client.SendMessage(source, total));
    }
    ASSERT_TRUE(waitAllSent());
    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), counts.size());
    // Messages leave in the order they were queued, so record i belongs to source i.
    for (qsizetype i = 0; i < recs.size(); ++i) {
        SCOPED_TRACE(counts[i]);
        const QByteArray data = QByteArray::fromBase64(recs[i].value(QStringLiteral("data_b64")).toString().toLatin1());
        // Each line arrives ended, the last one included, so the count of line ends equals the
        // count of lines. A line lost or sent twice at the edge of a batch shows here before the
        // full comparison.
        EXPECT_EQ(data.count("\r\n"), counts[i]);
        EXPECT_EQ(data, sources[i] + "\r\n");
    }
}

// A raw message goes out from its file: the server gets the very bytes the same text in memory
// gives, a file that is gone by its turn fails alone, and one that cannot be read is not queued.
TEST_F(SmtpClientPeer, AMessageFileIsSentFromItsFile)
{
    startSink();
    QByteArray text = "From: Alice <alice@example.org>\r\nTo: bob@example.net\r\nBcc: hidden@example.net\r\n"
                      "Subject: big\r\n\r\n";
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i)
        text += (i % 7 == 0 ? "." : "") + QByteArray::number(i) + (i % 101 == 0 ? QByteArray(2500, 'w') : "") +
                (i % 3 == 0 ? "\n" : "\r\n");
    const QString path = dir.filePath(QStringLiteral("Msg1.eml"));
    const QString gone = dir.filePath(QStringLiteral("Msg2.eml"));
    // Both files get the same text, so the one that fails later can only fail because it is gone.
    for (const QString &p : {path, gone}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    ASSERT_TRUE(client.SendMessageFile(path, 1));
    ASSERT_TRUE(client.SendMessageFile(gone, 2));
    // The same text from memory, as the yardstick for the one from the file.
    ASSERT_TRUE(client.SendMessage(text, 3));
    // Refused at the call: it returns false, and number 4 turns up in none of the events below.
    EXPECT_FALSE(client.SendMessageFile(dir.filePath(QStringLiteral("missing.eml")), 4));
    // Removed only after SendMessageFile has accepted it, while message 1 is still ahead of it in
    // the queue. Removing it earlier would test the refusal at the call instead.
    ASSERT_TRUE(QFile::remove(gone));
    ASSERT_TRUE(waitAllSent(60000)) << events.list.join(u'\n').toStdString();
    // The failure of message 2 stands between the two that were sent: the queue went on past it
    // and kept its order.
    EXPECT_EQ(events.list,
              (QStringList{u"sent 1 bob@example.net big"_qs, u"reply The message text could not be read"_qs,
                           u"sent 3 bob@example.net big"_qs, u"all sent"_qs}));
    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 2);
    const auto data = [&](int i) {
        return QByteArray::fromBase64(recs[i].value(QStringLiteral("data_b64")).toString().toLatin1());
    };
    EXPECT_EQ(data(0).size(), data(1).size());
    // Compared inside EXPECT_TRUE, so that a difference is reported as false rather than by
    // printing two texts of 3 MiB each.
    EXPECT_TRUE(data(0) == data(1));
    EXPECT_FALSE(data(0).contains("hidden@example.net"));
    // The record counts two recipients, bob and the blind copy, while the line above shows that
    // the text names just one of them.
    EXPECT_EQ(recs[0].value(QStringLiteral("rcpt_tos")).toArray().size(), 2);
}

TEST_F(SmtpClientPeer, TwoQueuedMessagesGoOutOnTwoConnectionsInOrder)
{
    startSink();
    ASSERT_TRUE(client.SendMessage("From: a@x.org\r\nTo: one@y.org\r\nSubject: first\r\n\r\n1", 1));
    ASSERT_TRUE(client.SendMessage("From: a@x.org\r\nTo: two@y.org\r\nSubject: second\r\n\r\n2", 2));
    // A message without a From has no sender for the envelope. It is turned down at the call and
    // leaves the queue length at 2.
    EXPECT_FALSE(client.SendMessage("To: nobody@y.org\r\n\r\nno sender", 3));
    EXPECT_EQ(client.queueLength(), 2);
    ASSERT_TRUE(waitAllSent());
    // "all sent" comes once, after the second message, not after each one.
    EXPECT_EQ(events.list, (QStringList{u"sent 1 one@y.org first"_qs, u"sent 2 two@y.org second"_qs, u"all sent"_qs}));
    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 2);
    EXPECT_EQ(recs[0].value(QStringLiteral("rcpt_tos")).toArray().at(0).toString(), u"one@y.org"_qs);
    EXPECT_EQ(recs[1].value(QStringLiteral("rcpt_tos")).toArray().at(0).toString(), u"two@y.org"_qs);
    // Two connections: two different client ports.
    EXPECT_NE(recs[0].value(QStringLiteral("peer")).toArray().at(1).toInt(),
              recs[1].value(QStringLiteral("peer")).toArray().at(1).toInt());
    // With the last message done the client has to report itself idle as well, not merely an empty
    // list of events to come.
    EXPECT_FALSE(client.HasWork());
}

// A message to a long list has its recipients read a part at a time, in turns of the event loop
// of their own (here a clock that moves on at every look makes every part small). It keeps its
// place in the queue all the while: a short message handed in after it goes out after it, and the
// queue is over only once both are.
TEST_F(SmtpClientPeer, ALongRecipientListIsReadAPartAtATimeAndKeepsItsPlaceInTheQueue)
{
    // Each look at the clock moves it on by 5 ms, so work that watches the time to decide when to
    // pause finds its share used up after a few looks, however fast the machine is. The counter is
    // mutable because the overridden function is const.
    struct MovingClock : FakeClock
    {
        std::int64_t monotonicMs() const override { return m_ms += 5; }
        mutable std::int64_t m_ms = 0;
    } clock;
    ScopedClock use(clock);
    startSink();
    QStringList to;
    // Every third entry has a quoted display name, so both forms of an address are met wherever a
    // part ends.
    for (int i = 0; i < 300; ++i)
        to << (i % 3 ? QStringLiteral("r%1@y.org").arg(i) : QStringLiteral("\"R %1\" <r%1@y.org>").arg(i));
    to << QStringLiteral("R1@Y.ORG") << QStringLiteral("nobody at all");
    ASSERT_TRUE(client.SendMessage(
        "From: a@x.org\r\nTo: " + to.join(QStringLiteral(",\r\n ")).toUtf8() + "\r\nSubject: long\r\n\r\n1", 1));
    ASSERT_TRUE(client.SendMessage("From: a@x.org\r\nTo: short@y.org\r\nSubject: short\r\n\r\n2", 2));
    // Both messages count as queued at once, although the recipients of the first have not been
    // read through yet.
    EXPECT_EQ(client.queueLength(), 2);
    EXPECT_TRUE(client.HasWork());
    const std::int64_t handedIn = clock.m_ms;
    ASSERT_TRUE(waitAllSent());
    // At 5 ms a look, a difference above 100 means that the clock was asked more than 20 times
    // after the messages had been handed in.
    EXPECT_GT(clock.m_ms - handedIn, 100) << "the list was read in one go";
    // The unreadable entry is reported before its message counts as sent. The "sent" text shows
    // the first To entry as it was written, with its display name, not the bare mailbox.
    EXPECT_EQ(events.list,
              (QStringList{u"missed 1 nobody at all it is not an address mail can be sent to"_qs,
                           u"sent 1 \"R 0\" <r0@y.org> long"_qs, u"sent 2 short@y.org short"_qs, u"all sent"_qs}));
    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 2);
    const QJsonArray first = recs[0].value(QStringLiteral("rcpt_tos")).toArray();
    ASSERT_EQ(first.size(), 300);
    // The order is compared one by one, which also proves that no recipient was lost or doubled
    // where one part ended and the next began.
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(first.at(i).toString(), QStringLiteral("r%1@y.org").arg(i));
    EXPECT_EQ(recs[1].value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray{u"short@y.org"_qs});
    EXPECT_FALSE(client.HasWork());
}

TEST_F(SmtpClientPeer, Authentication)
{
    struct Case
    {
        const char *name;
        bool loginOnly;
        QString user;
        QString password;
        QString mechanism; // empty: no AUTH expected
    };
    // An AUTH is made only if both user name and password are long enough: two characters in
    // either are too few, and the message then goes out without a login, which this sink accepts.
    // With both mechanisms on offer PLAIN is taken.
    const Case cases[] = {
        {"PLAIN preferred", false, u"tester"_qs, u"s3cret-pw"_qs, u"PLAIN"_qs},
        {"LOGIN when PLAIN is not offered", true, u"tester"_qs, u"s3cret-pw"_qs, u"LOGIN"_qs},
        {"two-character user: no AUTH", false, u"te"_qs, u"s3cret-pw"_qs, QString()},
        {"two-character password: no AUTH", false, u"tester"_qs, u"pw"_qs, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(recordPath());
        // The one client serves all rounds, so its old events must go; otherwise waitAllSent would
        // return at once on the "all sent" of the previous round.
        events.list.clear();
        QStringList extra{QStringLiteral("--auth"), QStringLiteral("tester:s3cret-pw")};
        if (c.loginOnly)
            extra << QStringLiteral("--no-plain");
        // The old sink is stopped before the next one starts with other options.
        peer.reset();
        startSink(extra);
        MainModule::Preferences().RemoteUser = c.user;
        MainModule::Preferences().RemotePassword = c.password;
        ASSERT_TRUE(client.SendMessage(kSimple, 5));
        ASSERT_TRUE(waitAllSent()) << events.list.join(u'\n').toStdString();
        const QList<QJsonObject> recs = records();
        ASSERT_EQ(recs.size(), 1);
        // The sink writes null here for a session without a login, which tells "no AUTH made" from
        // a login with empty fields.
        const QJsonValue auth = recs[0].value(QStringLiteral("auth"));
        if (c.mechanism.isEmpty()) {
            EXPECT_TRUE(auth.isNull());
        } else {
            EXPECT_EQ(auth[QStringLiteral("mechanism")].toString(), c.mechanism);
            EXPECT_EQ(auth[QStringLiteral("login")].toString(), u"tester"_qs);
            EXPECT_EQ(auth[QStringLiteral("password")].toString(), u"s3cret-pw"_qs);
        }
        EXPECT_TRUE(events.has(QStringLiteral("sent 5 ")));
    }
}

// A server whose name holds "plain" and "login" and that offers no AUTH gets no AUTH: the
// credentials go only where an AUTH line of the EHLO reply asks for them.
TEST_F(SmtpClientPeer, NoAuthWhenTheEhloReplyHasNoAuthLine)
{
    startSink({QStringLiteral("--hostname"), QStringLiteral("plain-login.example.org")});
    // Both are long enough for an AUTH, so the missing AUTH line in the reply is all that holds
    // them back.
    MainModule::Preferences().RemoteUser = QStringLiteral("tester");
    MainModule::Preferences().RemotePassword = QStringLiteral("s3cret-pw");
    ASSERT_TRUE(client.SendMessage(kSimple, 5));
    ASSERT_TRUE(waitAllSent()) << events.list.join(u'\n').toStdString();
    EXPECT_EQ(events.list, (QStringList{u"sent 5 bob@example.net Hello"_qs, u"all sent"_qs}));
    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 1);
    EXPECT_TRUE(recs[0].value(QStringLiteral("auth")).isNull());
}

TEST_F(SmtpClientPeer, WithAUserNameTheConnectionWaitsForThePasswordFromTheSecretStore)
{
    // Start-up asks the store, which is still waiting for the user to unlock it.
    SilentSecretStore store;
    store.stored = QStringLiteral("s3cret-pw");
    ScopedSecretStore useStore{store};
    // Releases the store even when an ASSERT leaves the test early. As it is declared after the
    // store and its scope, it runs before either of them is destroyed.
    const auto releaseAtEnd = qScopeGuard([&] { store.release(); });
    MainModule::ReadPreferences();
    // The settings this test needs are made again after the reading above. No password is set
    // here: it can only come from the store.
    Prefs &p = MainModule::Preferences();
    p.RemoteAddress = QStringLiteral("127.0.0.1");
    p.SetDate = false;
    p.RemoteUser = QStringLiteral("tester");
    startSink({QStringLiteral("--auth"), QStringLiteral("tester:s3cret-pw")});

    ASSERT_TRUE(client.SendMessage(kSimple, 5));
    // The message is queued and nothing has failed, but the client holds back: it has a user name
    // and no answer yet about the password. Going on without one would meet a server that asks for
    // a login.
    ASSERT_TRUE(waitUntil([this] { return client.waitsForPassword(); }, 5000));
    // The answer comes: the message leaves with the stored password.
    store.release();
    ASSERT_TRUE(waitAllSent()) << events.list.join(u'\n').toStdString();
    EXPECT_FALSE(client.waitsForPassword());
    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 1);
    // The password the server saw is the one from the store, so the client waited for the answer
    // instead of connecting with an empty one.
    EXPECT_EQ(recs[0].value(QStringLiteral("auth"))[QStringLiteral("password")].toString(), u"s3cret-pw"_qs);
    EXPECT_TRUE(events.has(QStringLiteral("sent 5 ")));
}

TEST_F(SmtpClientPeer, RefusedCredentialsFailTheMessage)
{
    startSink({QStringLiteral("--auth"), QStringLiteral("tester:s3cret-pw")});
    MainModule::Preferences().RemoteUser = QStringLiteral("tester");
    MainModule::Preferences().RemotePassword = QStringLiteral("wrong-pw");
    ASSERT_TRUE(client.SendMessage(kSimple, 5));
    ASSERT_TRUE(waitAllSent());
    // The size is asserted first, since the next line reads element 0. The two events are the
    // refusal and the end of the queue.
    ASSERT_EQ(events.list.size(), 2);
    // Just the code is compared; the words after it belong to the server.
    EXPECT_TRUE(events.list[0].startsWith(u"reply 535"_qs)) << events.list[0].toStdString();
    EXPECT_TRUE(records().isEmpty());
}

// A recipient refused with any code misses the message alone: the others get it, each once (a 452
// after an accepted recipient puts the rest into a second transaction, where the refused one is
// the first and is refused for good). Nobody accepted: the message fails with the last refusal.
TEST_F(SmtpClientPeer, ARefusedRecipientMissesTheMessageAloneWhateverTheCode)
{
    startSink();
    struct Case
    {
        const char *to;
        QStringList events;
        QStringList received; // recipients of each transaction that went through, in order
    };
    // The sink picks its answer by the beginning of the local part: "refuse-" gives 550, "full-"
    // 452 and "grey-" 451. After a 451 the next recipient is still tried in the same transaction,
    // so ok1 and ok2 share one; after the 452 ok2 gets one of its own. When nobody is accepted,
    // each refusal is reported and the last is repeated as the reason for the message.
    const Case cases[] = {
        {"ok1@y.org, refuse-me@y.org, ok2@y.org",
         {u"mailbox refuse-me@y.org 550 5.1.1 <refuse-me@y.org>: Recipient address rejected\r\n"_qs,
          u"sent 9 ok1@y.org "_qs},
         {u"ok1@y.org ok2@y.org"_qs}},
        {"ok1@y.org, full-me@y.org, ok2@y.org",
         {u"mailbox full-me@y.org 452 4.2.2 <full-me@y.org>: Mailbox full\r\n"_qs, u"sent 9 ok1@y.org "_qs},
         {u"ok1@y.org"_qs, u"ok2@y.org"_qs}},
        {"ok1@y.org, grey-me@y.org, ok2@y.org",
         {u"mailbox grey-me@y.org 451 4.7.1 <grey-me@y.org>: Greylisted, try again later\r\n"_qs,
          u"sent 9 ok1@y.org "_qs},
         {u"ok1@y.org ok2@y.org"_qs}},
        {"refuse-1@y.org, grey-2@y.org",
         {u"mailbox refuse-1@y.org 550 5.1.1 <refuse-1@y.org>: Recipient address rejected\r\n"_qs,
          u"mailbox grey-2@y.org 451 4.7.1 <grey-2@y.org>: Greylisted, try again later\r\n"_qs,
          u"reply 451 4.7.1 <grey-2@y.org>: Greylisted, try again later\r\n"_qs},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        QFile::remove(recordPath());
        events.list.clear();
        ASSERT_TRUE(client.SendMessage(QByteArray("From: a@x.org\r\nTo: ") + c.to + "\r\n\r\nbody", 9));
        ASSERT_TRUE(waitAllSent());
        EXPECT_EQ(events.list, c.events + QStringList{u"all sent"_qs});
        QStringList received;
        for (const QJsonObject &r : records()) {
            QStringList rcpts;
            for (const QJsonValue &v : r.value(QStringLiteral("rcpt_tos")).toArray())
                rcpts << v.toString();
            received << rcpts.join(u' ');
        }
        EXPECT_EQ(received, c.received);
    }
}

// A server that takes 100 recipients per transaction and answers 452 to the rest: all 1,000 get
// the message, each once, in ten transactions on one connection, all with the same Message-Id.
// The long To line reaches them folded at its blanks: unfolded, it is the line that was sent.
TEST_F(SmtpClientPeer, RecipientsBeyondTheServersLimitGetTheMessageInFurtherTransactions)
{
    startSink({QStringLiteral("--max-rcpts"), QStringLiteral("100")});
    // Rewriting is on so that the client makes a Message-Id of its own. If it were made anew for
    // each transaction, the ten copies would look like ten different messages.
    MainModule::Preferences().SetDate = true;
    QStringList everybody;
    // The number is padded to four digits, r0001 to r1000, so each address has 17 octets and none
    // is the beginning of another.
    for (int i = 1; i <= 1000; ++i)
        everybody << QStringLiteral("r%1@example.net").arg(i, 4, 10, QLatin1Char('0'));
    // 1,000 addresses of 17 octets, 999 separators of 2 and the 4 of "To: " make one header line
    // of 19,002 octets, far beyond the 998 of a wire line.
    const QByteArray to = "To: " + everybody.join(u", ").toUtf8();
    const QByteArray source =
        "From: a@example.org\r\n" + to + "\r\nMessage-ID: <old@example.org>\r\nSubject: many\r\n\r\nbody\r\n";
    ASSERT_TRUE(client.SendMessage(source, 7));
    ASSERT_TRUE(waitAllSent(60000));
    EXPECT_EQ(events.list, (QStringList{u"sent 7 r0001@example.net many"_qs, u"all sent"_qs}));

    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 10);
    QStringList received;
    QSet<QByteArray> ids;
    QSet<int> connections;
    for (const QJsonObject &r : recs) {
        const QJsonArray rcpts = r.value(QStringLiteral("rcpt_tos")).toArray();
        // Ten full transactions of 100, none of them cut short and none with a rest.
        EXPECT_EQ(rcpts.size(), 100);
        for (const QJsonValue &v : rcpts)
            received << v.toString();
        const QByteArray data = QByteArray::fromBase64(r.value(QStringLiteral("data_b64")).toString().toLatin1());
        const qsizetype at = data.indexOf("\r\nMessage-Id: ");
        ASSERT_GE(at, 0);
        // Takes the Message-Id line from its leading CR LF up to the next one; the search starts
        // at + 2 so that it does not find the leading one again. Being a set, ids ends with one
        // element if all copies agree.
        ids << data.mid(at, data.indexOf("\r\n", at + 2) - at);
        // A fold puts CR LF in front of a blank that was there already, so turning CR LF and blank
        // back into a blank restores the line. Had the client added blanks or cut inside an
        // address, the original To line would not be found.
        const QByteArray unfolded = QByteArray(data).replace("\r\n ", " ");
        EXPECT_TRUE(unfolded.contains("\r\n" + to + "\r\n"));
        // Splitting at LF leaves the CR on each line, so the limit is 998 + 1 = 999.
        for (const QByteArray &line : data.split('\n'))
            EXPECT_LE(line.size(), 999);
        // The client's port stands for the connection: one port over ten records means one
        // connection.
        connections << r.value(QStringLiteral("peer")).toArray().at(1).toInt();
    }
    // The lists of the ten transactions put end to end give the recipients in their original
    // order, each once.
    EXPECT_EQ(received, everybody);
    EXPECT_EQ(ids.size(), 1);
    EXPECT_FALSE(ids.values().value(0).contains("old@example.org"));
    EXPECT_EQ(connections.size(), 1);
}

// Each queued message is released once: an accepted one right before the server has its end (so
// that the release can be stored before the message can arrive), a refused one when it ends.
TEST_F(SmtpClientPeer, EachMessageIsReleasedOnceAndBeforeTheServerHasIt)
{
    startSink();
    QList<QPair<qint32, qsizetype>> released; // number, messages the server had at that moment
    // The record file is read inside the signal, so the count is what the server had at that very
    // moment, not at the end of the test.
    QObject::connect(&client, &MailSender::MessageReleased, [&](qint32 num) {
        released.append({num, records().size()});
    });
    ASSERT_TRUE(client.SendMessage("From: a@x.org\r\nTo: one@y.org\r\nSubject: first\r\n\r\n1", 1));
    ASSERT_TRUE(client.SendMessage("From: refuse@x.org\r\nTo: two@y.org\r\n\r\n2", 2));
    ASSERT_TRUE(client.SendMessage("From: a@x.org\r\nTo: three@y.org\r\n\r\n3", 3));
    ASSERT_TRUE(waitAllSent());
    // Message 1 is released with 0 records there. Message 2 is refused at its sender and released
    // when it ends, with the record of message 1 present. At the release of message 3 there is
    // still 1, as its own comes later.
    EXPECT_EQ(released, (QList<QPair<qint32, qsizetype>>{{1, 0}, {2, 1}, {3, 1}}));
    EXPECT_EQ(records().size(), 2);
}

// A message that goes out in several transactions (one recipient each here) tells its owner whom
// it has yet to reach: at its release, and before each later transaction's MAIL FROM and end of
// text. What cannot be recorded does not go ahead: the transaction is not begun, or its text is
// not ended (the server drops it), and its recipients are missed at once.
TEST_F(SmtpClientPeer, WhomAMessageHasYetToReachIsRecordedBeforeEachStepOfALaterTransaction)
{
    // With one recipient to a transaction, three recipients need three transactions, enough to see
    // a middle one that still has somebody waiting behind it.
    startSink({QStringLiteral("--max-rcpts"), QStringLiteral("1")});
    using Left = QPair<QStringList, QStringList>; // under way, waiting
    QList<Left> asked;
    int refuseAt = -1; // the check that cannot record (-1: none)
    // Serves both as the release check and as the outstanding check, so the calls of both kinds
    // land in one list in their real order. The call is noted first, so asked.size() - 1 is its
    // index from 0; returning false at index refuseAt plays the record that cannot be made.
    const auto check = [&](qint32 num, const MailSender::Outstanding &left) {
        EXPECT_EQ(num, 4);
        asked << Left{left.underWay, left.waiting};
        return asked.size() - 1 != refuseAt;
    };
    client.setReleaseCheck(check);
    client.setOutstandingCheck(check);
    const QString one = QStringLiteral("one@y.org"), two = QStringLiteral("two@y.org"),
                  three = QStringLiteral("three@y.org");
    // Call 0 is the release, just before the end of the first text: one is under way, two and
    // three wait. Calls 1 and 3 come before a MAIL FROM, when nobody is under way yet. Calls 2 and
    // 4 come before the end of that transaction's text, with its recipient moved from waiting to
    // under way.
    const QList<Left> all{{{one}, {two, three}}, {{}, {two, three}}, {{two}, {three}}, {{}, {three}}, {{three}, {}}};
    const QString why = QStringLiteral("Whom the message had yet to reach could not be recorded");
    // Whichever record fails, both later recipients are missed, with the same reason: three is not
    // tried on its own once two could not be recorded.
    const QStringList missed{u"missed 4 two@y.org "_qs + why, u"missed 4 three@y.org "_qs + why};
    struct Case
    {
        const char *name;
        int refuseAt;
        QStringList events;
        QStringList received; // the recipients of each transaction that went through
    };
    const Case cases[] = {
        {"every record made", -1, {u"sent 4 one@y.org "_qs}, {one, two, three}},
        {"no record before the second transaction", 1, missed + QStringList{u"sent 4 one@y.org "_qs}, {one}},
        {"no record before the end of the second text", 2, missed + QStringList{u"sent 4 one@y.org "_qs}, {one}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(recordPath());
        events.list.clear();
        // Must be emptied before each round, because the index compared with refuseAt is counted
        // from the size of this list.
        asked.clear();
        refuseAt = c.refuseAt;
        ASSERT_TRUE(client.SendMessage("From: a@x.org\r\nTo: one@y.org,two@y.org,three@y.org\r\n\r\nbody", 4));
        ASSERT_TRUE(waitAllSent());
        // After a refused record nothing more is asked. With refuseAt 1 the list ends after calls
        // 0 and 1, that is all.mid(0, 2).
        EXPECT_EQ(asked, c.refuseAt < 0 ? all : all.mid(0, c.refuseAt + 1));
        EXPECT_EQ(events.list, c.events + QStringList{u"all sent"_qs});
        QStringList received;
        for (const QJsonObject &r : records())
            received << r.value(QStringLiteral("rcpt_tos")).toArray().at(0).toString();
        EXPECT_EQ(received, c.received);
    }
}

TEST_F(SmtpClientPeer, RefusedSenderGivesReplyError)
{
    startSink();
    ASSERT_TRUE(client.SendMessage("From: refuse@x.org\r\nTo: b@y.org\r\n\r\nbody", 4));
    ASSERT_TRUE(waitAllSent());
    EXPECT_EQ(events.list,
              (QStringList{u"reply 553 5.1.8 <refuse@x.org>: Sender address rejected\r\n"_qs, u"all sent"_qs}));
    EXPECT_TRUE(records().isEmpty());
}

TEST_F(SmtpClientPeer, UnreachableServerStallsTheMessageUntilReset)
{
    MainModule::Preferences().RemotePort = freeLoopbackPort(); // nobody listens there
    ASSERT_TRUE(client.SendMessage(kSimple, 3));
    // Waits for any event rather than for "all sent", which does not come while the message is
    // stalled in the queue.
    ASSERT_TRUE(waitUntil([this]() { return !events.list.isEmpty(); }));
    // A connection that was never made is no end of the message: only Error, and it stays queued.
    EXPECT_EQ(events.list, QStringList{u"error 100"_qs});
    EXPECT_EQ(client.queueLength(), 1);
    EXPECT_TRUE(logText().contains(u"SMTP connection to 127.0.0.1"_qs));

    // The new sink's port replaces the dead one in the preferences, so the Reset after it connects
    // to a living peer. The message itself is not handed in again.
    events.list.clear();
    startSink();
    client.Reset(); // what the watchdog does
    ASSERT_TRUE(waitAllSent());
    EXPECT_EQ(events.list, (QStringList{u"sent 3 bob@example.net Hello"_qs, u"all sent"_qs}));
    EXPECT_EQ(records().size(), 1);
}

TEST_F(SmtpClientPeer, DateRewritingReplacesOnlyTheThreeHeaders)
{
    startSink();
    MainModule::Preferences().SetDate = true;
    const QByteArray source = "Date: Mon, 1 Jan 2001 00:00:00 +0000\r\n"
                              "From: Alice <alice@example.org>\r\n"
                              "To: b@y.org\r\n"
                              "Message-ID: <old-id@example.org>\r\n"
                              "References: <old-ref@example.org>\r\n"
                              "Subject: unchanged\r\n"
                              "\r\n"
                              "Date: body lines are not headers\r\n";
    ASSERT_TRUE(client.SendMessage(source, 1));
    ASSERT_TRUE(waitAllSent());
    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 1);
    // Splitting at LF leaves a CR at the end of each line but the last, which is why the endings
    // checked below include "\r".
    const QList<QByteArray> got =
        QByteArray::fromBase64(recs[0].value(QStringLiteral("data_b64")).toString().toLatin1()).split('\n');
    // The source ends in CR LF, which makes an empty last line; the client sends that line too and
    // ends it, so one more CR LF is expected.
    const QList<QByteArray> sent = (source + "\r\n").split('\n');
    // Equal sizes mean that headers were replaced in their places, with none added and none
    // dropped. The loop below can then compare line by line.
    ASSERT_EQ(got.size(), sent.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        if (i == 0) {
            EXPECT_TRUE(got[i].startsWith("Date: ") && got[i].endsWith(" UTC\r")) << got[i].constData();
        } else if (i == 3) {
            EXPECT_TRUE(got[i].startsWith("Message-Id: <") && got[i].endsWith("@example.org>\r"));
            EXPECT_NE(got[i], sent[i]);
        } else if (i == 4) {
            EXPECT_TRUE(got[i].startsWith("References: <") && got[i].endsWith("@example.org>\r"));
            EXPECT_NE(got[i], sent[i]);
        } else {
            EXPECT_EQ(got[i], sent[i]) << i;
        }
    }
}

// A replaced header that the text folds over several lines is replaced whole: none of its old
// continuation lines reaches the server, while those of other headers, and a body line that begins
// with a blank, arrive as they were.
TEST_F(SmtpClientPeer, AFoldedHeaderThatIsReplacedLeavesNoContinuationLine)
{
    startSink();
    MainModule::Preferences().SetDate = true;
    struct Case
    {
        const char *name;
        QByteArray headers; // between From/To and the empty line
        QByteArray body;
        QList<QByteArray> expected; // the lines after From and To; a new value shows as "*"
    };
    // In the last case a replaced header is followed by the empty line and then by a body line
    // that starts with a blank. Whatever drops the old continuation lines has to stop at the empty
    // line, or that body line would vanish. The final "" in each list is the piece after the last
    // line end.
    const Case cases[] = {
        {"Message-ID with its value on the next line",
         "Message-ID:\r\n <old-id@x.org>\r\nSubject: s\r\n",
         "body",
         {"Message-Id: *", "Subject: s", "", "body", ""}},
        {"Message-ID followed by a tab-folded comment",
         "Message-ID: <old-id@x.org>\r\n\t(old comment)\r\nSubject: s\r\n",
         "body",
         {"Message-Id: *", "Subject: s", "", "body", ""}},
        {"Date over three lines, then a folded header that stays",
         "Date: Mon,\r\n 1 Jan 2001\r\n 10:00:00 +0000\r\nReceived: from a\r\n by b\r\n",
         "body",
         {"Date: *", "Received: from a", " by b", "", "body", ""}},
        {"References last in the header, a body that begins with a blank",
         "Subject: s\r\nReferences: <r1@x.org>\r\n <r2@x.org>\r\n",
         " indented body",
         {"Subject: s", "References: *", "", " indented body", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(recordPath());
        events.list.clear();
        ASSERT_TRUE(
            client.SendMessage("From: Alice <alice@example.org>\r\nTo: b@y.org\r\n" + c.headers + "\r\n" + c.body, 1));
        ASSERT_TRUE(waitAllSent());
        const QList<QJsonObject> recs = records();
        ASSERT_EQ(recs.size(), 1);
        QList<QByteArray> got =
            QByteArray::fromBase64(recs[0].value(QStringLiteral("data_b64")).toString().toLatin1()).split('\n');
        // From and To are cut off next, so there must be more than these two lines left to look
        // at.
        ASSERT_GT(got.size(), 2);
        got = got.mid(2);
        for (QByteArray &line : got) {
            // The lines still carry their CR, except the empty piece after the last LF; chop(0)
            // leaves that one alone.
            line.chop(line.endsWith('\r') ? 1 : 0);
            // New values change from run to run. Each is checked for its ending and then replaced
            // by "*", so the whole list can be compared with a fixed one and a stray continuation
            // line shows as an extra entry.
            if (line.startsWith("Date: ")) {
                EXPECT_TRUE(line.endsWith(" UTC")) << line.constData();
                line = "Date: *";
            }
            for (const QByteArray &name : {QByteArray("Message-Id: "), QByteArray("References: ")}) {
                if (line.startsWith(name)) {
                    EXPECT_TRUE(line.endsWith("@example.org>")) << line.constData();
                    line = name + "*";
                }
            }
        }
        EXPECT_EQ(got, c.expected);
    }
}

// The trace of debug mode goes to the log file and to the system log; the test records what
// reaches the system log, and also watches Qt's own message output. None of them may carry the
// credentials in any form.
class SyslogCapture
{
public:
    SyslogCapture()
    {
        // The recorder holds the address of this object, so the object has to stay where it is
        // until its destructor takes the recorder away.
        SystemLog::setRecorder([this](const QString &text) { m_text += text + u'\n'; });
    }
    // An empty recorder takes the place of the lambda, which would otherwise write into a
    // destroyed string at the next log call.
    ~SyslogCapture() { SystemLog::setRecorder({}); }
    QString text() const { return m_text; }

private:
    QString m_text;
};

// Qt may call a message handler from any thread, so the list is filled under a lock.
QMutex g_captureMutex;
// Global because qInstallMessageHandler takes a plain function, which cannot carry an object
// along.
QStringList g_captured;
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    QMutexLocker lock(&g_captureMutex);
    g_captured << msg;
}

TEST_F(SmtpClientPeer, DebugTraceNeverShowsTheCredentials)
{
    const QString user = QStringLiteral("trace-user");
    const QString password = QStringLiteral("Tr4ce-Secret!");
    MainModule::Preferences().DebugMode = true;
    MainModule::Preferences().RemoteUser = user;
    MainModule::Preferences().RemotePassword = password;
    SyslogCapture syslogCapture;
    g_captured.clear();
    // The previous handler is kept and put back after the rounds, so the other tests report
    // through the usual one again.
    QtMessageHandler old = qInstallMessageHandler(captureMessages);
    // The two mechanisms put the credentials on the wire differently: PLAIN in the AUTH line
    // itself, LOGIN in two lines of their own after it. Both need masking, so both are run.
    for (bool loginOnly : {false, true}) {
        peer.reset();
        events.list.clear();
        QStringList extra{QStringLiteral("--auth"), user + u':' + password};
        if (loginOnly)
            extra << QStringLiteral("--no-plain");
        startSink(extra);
        ASSERT_TRUE(client.SendMessage(kSimple, 1));
        ASSERT_TRUE(waitAllSent());
        EXPECT_TRUE(events.has(QStringLiteral("sent 1")));
    }
    qInstallMessageHandler(old);
    // The record file is not removed between the rounds, so one record from each is expected.
    ASSERT_EQ(records().size(), 2);

    const QString log = logText();
    const QString sys = syslogCapture.text();
    const QString qt = g_captured.join(u'\n');
    // These checks come first to prove that the trace was written at all; on an empty log the
    // searches for secrets below would find nothing either. The log file puts a blank after the
    // arrow, the system log does not.
    EXPECT_TRUE(log.contains(u"--> AUTH PLAIN ********"_qs)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"--> AUTH LOGIN"_qs));
    EXPECT_TRUE(log.contains(u"--> MAIL FROM: <alice@example.org>"_qs));
    EXPECT_TRUE(log.contains(u"250 Message accepted for delivery"_qs));
    EXPECT_TRUE(sys.contains(u"-->AUTH PLAIN ********"_qs)) << sys.toStdString();
    EXPECT_TRUE(sys.contains(u"-->MAIL FROM: <alice@example.org>"_qs));
    // The forms the credentials can take on the wire: as typed, each in Base64 as LOGIN sends
    // them, and the pair with its NUL separators in Base64 as PLAIN sends it. The user name occurs
    // in no address of the message, so a hit really is a leaked login.
    const QStringList secrets{
        user,
        password,
        QString::fromLatin1(user.toUtf8().toBase64()),
        QString::fromLatin1(password.toUtf8().toBase64()),
        QString::fromLatin1((QByteArray(1, '\0') + user.toUtf8() + '\0' + password.toUtf8()).toBase64()),
    };
    for (const QString &s : secrets) {
        EXPECT_FALSE(log.contains(s)) << s.toStdString();
        EXPECT_FALSE(sys.contains(s)) << s.toStdString();
        EXPECT_FALSE(qt.contains(s)) << s.toStdString();
    }
}

// ---- Scripted peer -------------------------------------------------------------------------------

QJsonObject send(const QString &text, double pause = 0)
{
    // The text goes out as it stands, so a script writes its own CR LF, and can leave it out to
    // stop in the middle of a line. A pause is put into the step only when it is positive.
    QJsonObject o{{QStringLiteral("send"), text}};
    if (pause > 0)
        o.insert(QStringLiteral("pause"), pause);
    return o;
}
QJsonObject recv(int n = 1)
{
    // Reads n command lines from the client. What they say is not compared by the peer; the tests
    // look at them afterwards through peerLines.
    return QJsonObject{{QStringLiteral("recv"), n}};
}
QJsonObject recvData()
{
    // Reads a message text up to its end line, then logs one "data" event. A text that is cut off
    // before the end line leaves no such event, which tests use as proof.
    return QJsonObject{{QStringLiteral("recv_data"), true}};
}
QJsonObject closeConn()
{
    return QJsonObject{{QStringLiteral("close"), true}};
}

// The steps of a server that accepts one message with one recipient, after the greeting and the
// EHLO (or HELO) reply, up to the reply to the end of data.
QJsonArray acceptMail(QJsonArray steps, const QString &dataReply = u"250 2.0.0 queued\r\n"_qs)
{
    // In turn: MAIL FROM and its reply, RCPT TO and its reply, DATA and the 354, the text, then
    // dataReply. The steps are taken by value, so a caller can build several scripts on one
    // beginning. QUIT is left to the caller, as many tests differ just there.
    steps << recv() << send(u"250 sender ok\r\n"_qs) << recv() << send(u"250 recipient ok\r\n"_qs) << recv()
          << send(u"354 go ahead\r\n"_qs) << recvData() << send(dataReply);
    return steps;
}

// A message whose release cannot be recorded never gets the end of its text: the client closes
// the connection before it (the server drops what it got), reports the message held (not sent,
// not failed by the server) and goes on with the next.
TEST_F(SmtpClientPeer, AMessageWhoseReleaseCannotBeRecordedIsCutOffBeforeTheEndOfItsText)
{
    QList<qint32> held;
    QObject::connect(&client, &MailSender::MessageHeld, [&](qint32 num) { held << num; });
    // Returns false for message 1 alone, as an owner does that could not store the release.
    client.setReleaseCheck([](qint32 num, const MailSender::Outstanding &) { return num != 1; });
    const QJsonArray greet{send(u"220 hi\r\n"_qs), recv(), send(u"250 hi\r\n"_qs)};
    QJsonArray accepted = acceptMail(greet);
    accepted << recv() << send(u"221 bye\r\n"_qs) << closeConn();
    // One script is enough for both connections: the peer follows it again on the second, as the
    // two equal dialogues below show.
    startScripted({accepted});
    ASSERT_TRUE(client.SendMessage(kSimple, 1));
    ASSERT_TRUE(client.SendMessage(kSimple, 2));
    ASSERT_TRUE(waitAllSent());
    EXPECT_EQ(held, QList<qint32>{1});
    // Message 1 appears in none of these texts: being held is neither a sent message nor a reply
    // error, and it does not stop the queue.
    EXPECT_EQ(events.list, (QStringList{u"sent 2 bob@example.net Hello"_qs, u"all sent"_qs}));
    const QStringList dialogue{u"EHLO [127.0.0.1]"_qs, u"MAIL FROM: <alice@example.org>"_qs,
                               u"RCPT TO: <bob@example.net>"_qs, u"DATA"_qs};
    EXPECT_EQ(peerLines(0), dialogue);
    EXPECT_EQ(peerLines(1), dialogue + QStringList{u"QUIT"_qs});
    // The first connection ended inside the text: the peer never read its end line.
    QList<int> dataOn;
    // The dialogue looks the same up to DATA on both connections, so the "data" events decide:
    // connection 0 has none, connection 1 has one.
    for (const QJsonObject &o : peerLog())
        if (o.value(QStringLiteral("event")).toString() == QStringLiteral("data"))
            dataOn << o.value(QStringLiteral("conn")).toInt();
    EXPECT_EQ(dataOn, QList<int>{1});
    EXPECT_TRUE(logText().contains(u"Message 1 not sent: its hand-over could not be recorded"_qs));
}

// A message that reached the recipients of one transaction and then meets its end in a later one
// counts as sent; each recipient it did not reach is reported, however that transaction ended.
TEST_F(SmtpClientPeer, RecipientsThatALaterTransactionDoesNotReachAreReported)
{
    const QJsonArray firstTransaction{send(u"220 hi\r\n"_qs),
                                      recv(),
                                      send(u"250 hello\r\n"_qs),
                                      recv(),
                                      send(u"250 sender ok\r\n"_qs),
                                      recv(),
                                      send(u"250 ok\r\n"_qs),
                                      recv(),
                                      send(u"452 4.5.3 Too many recipients\r\n"_qs),
                                      recv(),
                                      send(u"354 go\r\n"_qs),
                                      recvData(),
                                      send(u"250 queued\r\n"_qs),
                                      recv()};
    struct Case
    {
        const char *name;
        QJsonArray answer; // to the MAIL FROM of the second transaction
        QString reason;    // reported with each recipient not reached
    };
    // In the second case 100 times 1000 octets follow "451-" without a line end. That never
    // becomes a complete reply, so the client has to give up on its own and words the reason
    // itself.
    const Case cases[] = {
        {"an error reply",
         {send(u"451 4.3.0 try later\r\n"_qs), recv(), send(u"221 bye\r\n"_qs), closeConn()},
         u"451 4.3.0 try later\r\n"_qs},
        {"a reply too long to be one",
         {send(u"451-"_qs),
          QJsonObject{{QStringLiteral("send_repeat"), QString(1000, u'x')}, {QStringLiteral("count"), 100}}},
         u"Reply from the server too long"_qs},
        {"a close", {closeConn()}, u"Connection closed before the message was accepted"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer.reset();
        QFile::remove(peerLogPath());
        events.list.clear();
        // Copied from the common beginning for each case, so the steps of one case do not pile up
        // in the next.
        QJsonArray conn = firstTransaction;
        for (const QJsonValue &step : c.answer)
            conn << step;
        startScripted({conn});
        ASSERT_TRUE(client.SendMessage("From: a@x.org\r\nTo: one@y.org,two@y.org,three@y.org\r\n\r\nbody", 4));
        ASSERT_TRUE(waitAllSent());
        // Two and three are both reported, although just two had been tried: three was still
        // waiting for a transaction that never came.
        EXPECT_EQ(events.list,
                  (QStringList{u"missed 4 two@y.org "_qs + c.reason, u"missed 4 three@y.org "_qs + c.reason,
                               u"sent 4 one@y.org "_qs, u"all sent"_qs}));
        EXPECT_EQ(peerLines().mid(0, 6),
                  (QStringList{u"EHLO [127.0.0.1]"_qs, u"MAIL FROM: <a@x.org>"_qs, u"RCPT TO: <one@y.org>"_qs,
                               u"RCPT TO: <two@y.org>"_qs, u"DATA"_qs, u"MAIL FROM: <a@x.org>"_qs}));
    }
}

TEST_F(SmtpClientPeer, SplitMultiLineEhloReplyIsReadWhole)
{
    MainModule::Preferences().RemoteUser = QStringLiteral("tester");
    MainModule::Preferences().RemotePassword = QStringLiteral("s3cret-pw");
    // The first piece stops inside the word that names the mechanism and has no line end. The
    // client has to keep it, wait for the rest and act only when the "250 " line closes the reply.
    // The lower-case "auth login" must be recognised too.
    QJsonArray conn{send(u"220 scripted ESMTP\r\n"_qs),
                    recv(),
                    send(u"250-scripted\r\n250-auth lo"_qs),
                    send(u"gin\r\n250 HELP\r\n"_qs, 0.4),
                    recv(),
                    send(u"334 VXNlcm5hbWU6\r\n"_qs),
                    recv(),
                    send(u"334 UGFzc3dvcmQ6\r\n"_qs),
                    recv(),
                    send(u"235 ok\r\n"_qs)};
    conn = acceptMail(conn);
    conn << recv() << send(u"221 bye\r\n"_qs) << closeConn();
    startScripted({conn});
    ASSERT_TRUE(client.SendMessage(kSimple, 1));
    ASSERT_TRUE(waitAllSent());
    EXPECT_EQ(events.list, (QStringList{u"sent 1 bob@example.net Hello"_qs, u"all sent"_qs}));
    // User name and password go out as two lines of their own, each after a 334 of the server, and
    // MAIL FROM follows once the 235 has arrived.
    EXPECT_EQ(peerLines(), (QStringList{u"EHLO [127.0.0.1]"_qs, u"AUTH LOGIN"_qs, u"dGVzdGVy"_qs, u"czNjcmV0LXB3"_qs,
                                        u"MAIL FROM: <alice@example.org>"_qs, u"RCPT TO: <bob@example.net>"_qs,
                                        u"DATA"_qs, u"QUIT"_qs}));
}

TEST_F(SmtpClientPeer, TemporaryAuthFailureGoesOnWithoutAuth)
{
    MainModule::Preferences().RemoteUser = QStringLiteral("tester");
    MainModule::Preferences().RemotePassword = QStringLiteral("s3cret-pw");
    // A 454 leaves it open whether the credentials are right, unlike the 535 that fails a message
    // in the test of refused credentials. The client makes no second attempt with LOGIN, although
    // it is offered.
    QJsonArray conn{send(u"220 hi\r\n"_qs), recv(), send(u"250-hi\r\n250 AUTH PLAIN LOGIN\r\n"_qs), recv(),
                    send(u"454 4.7.0 try later\r\n"_qs)};
    conn = acceptMail(conn);
    conn << recv() << send(u"221 bye\r\n"_qs) << closeConn();
    startScripted({conn});
    ASSERT_TRUE(client.SendMessage(kSimple, 1));
    ASSERT_TRUE(waitAllSent());
    EXPECT_TRUE(events.has(QStringLiteral("sent 1")));
    const QStringList lines = peerLines();
    // Guards the reads by index below; a shorter dialogue would otherwise end the test program
    // instead of failing the test.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[1], u"AUTH PLAIN AHRlc3RlcgBzM2NyZXQtcHc="_qs);
    EXPECT_EQ(lines[2], u"MAIL FROM: <alice@example.org>"_qs);
}

TEST_F(SmtpClientPeer, ServerEchoingThePasswordInAnErrorReplyDoesNotPassItOn)
{
    // A temporary refusal of the user name still lets the password line follow; a server that
    // takes it for a command and echoes it back ends the message with that reply line, which the
    // owner logs and shows.
    MainModule::Preferences().RemoteUser = QStringLiteral("tester");
    MainModule::Preferences().RemotePassword = QStringLiteral("s3cret-pw");
    // The form in which the password goes over the wire; the check of the fourth line the peer
    // received confirms it.
    const QString b64 = u"czNjcmV0LXB3"_qs;
    // The error reply repeats the password twice, once as it was sent and once in clear. Both have
    // to be masked in the reason handed to the owner, while the rest of the reply stays readable.
    QJsonArray conn{send(u"220 hi\r\n"_qs),
                    recv(),
                    send(u"250-hi\r\n250 AUTH LOGIN\r\n"_qs),
                    recv(),
                    send(u"334 VXNlcm5hbWU6\r\n"_qs),
                    recv(),
                    send(u"454 4.7.0 try later\r\n"_qs),
                    recv(),
                    send(u"500 5.5.1 Command unrecognized: \""_qs + b64 + u"\" (s3cret-pw)\r\n"_qs),
                    recv(),
                    send(u"221 bye\r\n"_qs),
                    closeConn()};
    startScripted({conn});
    ASSERT_TRUE(client.SendMessage(kSimple, 1));
    ASSERT_TRUE(waitAllSent());
    EXPECT_EQ(peerLines().value(3), b64); // the wire itself is not masked
    EXPECT_EQ(events.list,
              (QStringList{u"reply 500 5.5.1 Command unrecognized: \"********\" (********)\r\n"_qs, u"all sent"_qs}));
}

TEST_F(SmtpClientPeer, RefusedEhloFallsBackToHelo)
{
    // The 502 answers EHLO only. The client stays on the connection and introduces itself again
    // with HELO, using the same address literal.
    QJsonArray conn{send(u"220 old server\r\n"_qs), recv(), send(u"502 command not implemented\r\n"_qs), recv(),
                    send(u"250 hello\r\n"_qs)};
    conn = acceptMail(conn);
    conn << recv() << send(u"221 bye\r\n"_qs) << closeConn();
    startScripted({conn});
    ASSERT_TRUE(client.SendMessage(kSimple, 1));
    ASSERT_TRUE(waitAllSent());
    EXPECT_TRUE(events.has(QStringLiteral("sent 1")));
    const QStringList lines = peerLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], u"EHLO [127.0.0.1]"_qs);
    EXPECT_EQ(lines[1], u"HELO [127.0.0.1]"_qs);
    EXPECT_EQ(lines[2], u"MAIL FROM: <alice@example.org>"_qs);
}

TEST_F(SmtpClientPeer, HeloAddressLiteralForIPv6)
{
    // Tries to listen on the IPv6 loopback just to learn whether the machine has one. It is closed
    // again at once, since the peer picks a port of its own.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "no IPv6 loopback here";
    probe.close();
    QJsonArray conn = acceptMail({send(u"220 hi\r\n"_qs), recv(), send(u"250 hello\r\n"_qs)});
    conn << recv() << send(u"221 bye\r\n"_qs) << closeConn();
    startScripted({conn}, 10, u"::1"_qs);
    // Replaces the IPv4 address from SetUp; the peer was started on ::1 and would not be reached
    // otherwise.
    MainModule::Preferences().RemoteAddress = QStringLiteral("::1");
    ASSERT_TRUE(client.SendMessage(kSimple, 1));
    ASSERT_TRUE(waitAllSent());
    EXPECT_TRUE(events.has(QStringLiteral("sent 1")));
    // In an address literal an IPv6 address carries the tag "IPv6:", so "::1" becomes "[IPv6:::1]"
    // with three colons in a row. An IPv4 address stands without a tag.
    EXPECT_EQ(peerLines().value(0), u"EHLO [IPv6:::1]"_qs);
}

TEST_F(SmtpClientPeer, EndsOfTheDialogue)
{
    struct Case
    {
        const char *name;
        QJsonArray conn;
        QStringList expected; // events before "all sent"
        int connections;
    };
    // Shared beginning of most cases. acceptMail works on a copy, so it stays as it is here.
    const QJsonArray hello{send(u"220 hi\r\n"_qs), recv(), send(u"250 hello\r\n"_qs)};
    QList<Case> cases;
    cases.append({"421 at the greeting fails the message",
                  {send(u"421 4.3.2 too busy\r\n"_qs), recv(), closeConn()},
                  {u"reply 421 4.3.2 too busy\r\n"_qs},
                  1});
    // The script ends after the 221 without closing, so the peer keeps the connection open. The
    // client must neither wait for it nor report the message a second time when it closes.
    cases.append({"no close after 221: the client closes and counts the message once",
                  acceptMail(hello) << recv() << send(u"221 bye\r\n"_qs),
                  {u"sent 1 bob@example.net Hello"_qs},
                  1});
    // The 250 to the end of the text settled the matter; an odd answer to QUIT changes nothing.
    cases.append({"a reply other than 221 to QUIT after acceptance: sent once",
                  acceptMail(hello) << recv() << send(u"250 whatever\r\n"_qs),
                  {u"sent 1 bob@example.net Hello"_qs},
                  1});
    // The peer closes without waiting for QUIT. The text had been accepted before that, so this
    // close is no failure, unlike the one in the next case.
    cases.append({"250 and a close before QUIT: sent",
                  acceptMail(hello) << closeConn(),
                  {u"sent 1 bob@example.net Hello"_qs},
                  1});
    cases.append({"close before the text is accepted: not sent",
                  acceptMail(hello, QString()) << closeConn(),
                  {u"reply Connection closed before the message was accepted"_qs},
                  1});
    cases.append({"close right after the greeting: not sent",
                  {send(u"220 hi\r\n"_qs), closeConn()},
                  {u"reply Connection closed before the message was accepted"_qs},
                  1});
    // Here the refusal comes after the whole text, and the server's own line, with its CR LF, is
    // what the owner gets.
    cases.append({"text refused: the reply line is reported",
                  acceptMail(hello, u"554 5.7.1 spam\r\n"_qs) << recv() << send(u"221 bye\r\n"_qs) << closeConn(),
                  {u"reply 554 5.7.1 spam\r\n"_qs},
                  1});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer.reset();
        QFile::remove(peerLogPath());
        events.list.clear();
        // The peer holds an open connection for 15 seconds, longer than the 8 seconds allowed for
        // the end of the queue below. So a client that just waits for the peer to hang up fails
        // the case.
        startScripted({c.conn}, 15);
        ASSERT_TRUE(client.SendMessage(kSimple, 1));
        ASSERT_TRUE(waitAllSent(8000)) << events.list.join(u'\n').toStdString();
        EXPECT_EQ(events.list, c.expected + QStringList{u"all sent"_qs});
        // The client closed (the peer saw the end) well before the peer's own 15 s hold.
        EXPECT_TRUE(waitUntil([this]() { return peerEvents(QStringLiteral("closed")) >= 1; }, 5000));
        // One connection in each case: a message that was refused or cut off is not tried again by
        // itself.
        EXPECT_EQ(peerEvents(QStringLiteral("connect")), c.connections);
    }
}

TEST_F(SmtpClientPeer, ReplyThatNeverEndsIsCut)
{
    // The greeting starts as a continuation line and is followed by 100,000 octets without a line
    // end. The client has to limit what it keeps, or it would gather data for as long as the peer
    // sends.
    QJsonArray conn{send(u"220-"_qs),
                    QJsonObject{{QStringLiteral("send_repeat"), QString(1000, u'x')}, {QStringLiteral("count"), 100}}};
    startScripted({conn});
    ASSERT_TRUE(client.SendMessage(kSimple, 1));
    ASSERT_TRUE(waitAllSent(10000));
    EXPECT_EQ(events.list, (QStringList{u"reply Reply from the server too long"_qs, u"all sent"_qs}));
    // The client hung up: the peer's connection ended long before its 10 s hold.
    EXPECT_TRUE(waitUntil([this]() { return peerEvents(QStringLiteral("closed")) >= 1; }, 5000));
}

// A message with no recipient goes with the empty one, and fails once when it is refused; so does one
// whose entries name no mailbox (an empty group, a name alone, a second "@"), and each entry that
// is no address is reported as missed.
TEST_F(SmtpClientPeer, RefusedEmptyRecipientFailsOnce)
{
    // The first message has no recipient header at all, the second has entries but none that gives
    // a mailbox. Both have to end in the same dialogue.
    const struct
    {
        QByteArray headers;
        QStringList missed;
    } cases[] = {
        {"From: a@x.org\r\nSubject: nobody\r\n", {}},
        {"From: a@x.org\r\nTo: undisclosed-recipients:;, Kim Lee\r\nCc: x@y@z\r\n",
         {u"missed 1 Kim Lee it is not an address mail can be sent to"_qs,
          u"missed 1 x@y@z it is not an address mail can be sent to"_qs}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headers.constData());
        events.list.clear();
        QFile::remove(peerLogPath());
        startScripted(
            {QJsonArray{send(u"220 hi\r\n"_qs), recv(), send(u"250 hello\r\n"_qs), recv(), send(u"250 ok\r\n"_qs),
                        recv(), send(u"550 5.1.1 no such user\r\n"_qs), recv(), send(u"221 bye\r\n"_qs), closeConn()}});
        ASSERT_TRUE(client.SendMessage(c.headers + "\r\nbody", 1));
        ASSERT_TRUE(waitAllSent());
        // The refusal is reported first and the unreadable entries after it, then the queue ends.
        // There is no "sent" event, and the refusal of the empty recipient gives no "mailbox"
        // event.
        EXPECT_EQ(events.list,
                  QStringList{u"reply 550 5.1.1 no such user\r\n"_qs} + c.missed + QStringList{u"all sent"_qs});
        // RCPT TO is sent once with empty angle brackets. After the 550 the client goes to QUIT
        // without DATA.
        EXPECT_EQ(peerLines(),
                  (QStringList{u"EHLO [127.0.0.1]"_qs, u"MAIL FROM: <a@x.org>"_qs, u"RCPT TO: <>"_qs, u"QUIT"_qs}));
        EXPECT_EQ(peerEvents(QStringLiteral("connect")), 1);
    }
}

TEST_F(SmtpClientPeer, ResetStartsTheSameMessageAgainButNotWhileTheTextIsChecked)
{
    // First connection: the server stops answering after EHLO. Second: it takes its time over
    // the text; a Reset in that wait must not abandon the message.
    QJsonArray stuck{send(u"220 hi\r\n"_qs), recv()};
    // Its reply to the text is left out here and added below with a pause of 1.5, which opens the
    // gap for the second Reset.
    QJsonArray slow = acceptMail({send(u"220 hi\r\n"_qs), recv(), send(u"250 hello\r\n"_qs)}, QString());
    slow << send(u"250 2.0.0 queued\r\n"_qs, 1.5) << recv() << send(u"221 bye\r\n"_qs) << closeConn();
    startScripted({stuck, slow});
    ASSERT_TRUE(client.SendMessage(kSimple, 1));
    // Waits until the EHLO has arrived on the first connection, so that the Reset meets a dialogue
    // under way and not one that has yet to begin.
    ASSERT_TRUE(waitUntil([this]() { return peerLines(0).size() == 1; }));
    client.Reset();
    // The "data" event means that the server has the complete text but has not answered. Starting
    // again at this point could deliver the message twice.
    ASSERT_TRUE(waitUntil([this]() {
        for (const QJsonObject &o : peerLog())
            if (o.value(QStringLiteral("event")).toString() == QStringLiteral("data"))
                return true;
        return false;
    }));
    client.Reset(); // the watchdog firing while the server checks the text
    ASSERT_TRUE(waitAllSent());
    EXPECT_EQ(events.list, (QStringList{u"sent 1 bob@example.net Hello"_qs, u"all sent"_qs}));
    // The first Reset opened the second connection; the second Reset opened none.
    EXPECT_EQ(peerEvents(QStringLiteral("connect")), 2);
    EXPECT_EQ(peerLines(1).first(), u"EHLO [127.0.0.1]"_qs);
}

// ---- TLS -----------------------------------------------------------------------------------------

class SmtpClientTls : public SmtpClientPeer
{
protected:
    // Reports the command and its error output here, so callers just wrap it in ASSERT_TRUE to
    // stop; the output would be lost to them.
    bool openssl(const QStringList &args)
    {
        QByteArray err;
        const int rc = runProgram(QStringLiteral("openssl"), args, nullptr, &err, 30000);
        if (rc != 0)
            ADD_FAILURE() << "openssl " << args.join(u' ').toStdString() << ": " << err.constData();
        return rc == 0;
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    // A test CA, and certificates signed by it for 127.0.0.1 and for another host name, plus a
    // self-signed one from an unknown issuer.
    void makeCertificates()
    {
        // The CA comes first, because signedCert needs its key and certificate. The added
        // extensions mark it as one that may sign others, which a verifier asks of an issuer.
        ASSERT_TRUE(openssl({u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs, u"-keyout"_qs,
                             path(u"ca.key"_qs), u"-out"_qs, path(u"ca.crt"_qs), u"-days"_qs, u"2"_qs, u"-subj"_qs,
                             u"/CN=Tessavar Test CA"_qs, u"-addext"_qs, u"basicConstraints=critical,CA:TRUE"_qs,
                             u"-addext"_qs, u"keyUsage=critical,keyCertSign,cRLSign"_qs}));
        signedCert(u"good"_qs, u"subjectAltName=IP:127.0.0.1,DNS:localhost"_qs);
        // Signed by the known CA but for another host: only the name is wrong.
        signedCert(u"other"_qs, u"subjectAltName=DNS:other.example"_qs);
        // The counterpart: the names are right, but it is signed by itself and its issuer is not
        // known to the client.
        ASSERT_TRUE(
            openssl({u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs, u"-keyout"_qs,
                     path(u"unknown.key"_qs), u"-out"_qs, path(u"unknown.crt"_qs), u"-days"_qs, u"2"_qs, u"-subj"_qs,
                     u"/CN=127.0.0.1"_qs, u"-addext"_qs, u"subjectAltName=IP:127.0.0.1,DNS:localhost"_qs}));
        // Makes the test CA known to the client through static state, which TearDown clears.
        TcpClientSocket::addTestCaCertificates(QSslCertificate::fromPath(path(u"ca.crt"_qs)));
        MainModule::Preferences().RemoteSSL = true;
        MainModule::Preferences().RemoteType = 0; // the oldest choice still means TLS 1.2 or later
    }
    void signedCert(const QString &name, const QString &san)
    {
        // The alternative name goes into a file for the signing step, since openssl x509 does not
        // take extensions over from the request by default. The file is closed before openssl
        // reads it.
        QFile ext(path(name + u".ext"_qs));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write(san.toLatin1() + "\n");
        ext.close();
        ASSERT_TRUE(
            openssl({u"req"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs, u"-keyout"_qs, path(name + u".key"_qs),
                     u"-out"_qs, path(name + u".csr"_qs), u"-subj"_qs, u"/CN="_qs + name}));
        // Signs the request with the test CA. The two days of validity are plenty for one run, as
        // the certificates are made anew in each test that needs them.
        ASSERT_TRUE(openssl({u"x509"_qs, u"-req"_qs, u"-in"_qs, path(name + u".csr"_qs), u"-CA"_qs, path(u"ca.crt"_qs),
                             u"-CAkey"_qs, path(u"ca.key"_qs), u"-CAcreateserial"_qs, u"-out"_qs,
                             path(name + u".crt"_qs), u"-days"_qs, u"2"_qs, u"-extfile"_qs, ext.fileName()}));
    }
    // The options that make the sink speak TLS from the first byte, with a certificate made by
    // makeCertificates; that has to be called first.
    QStringList tlsArgs(const QString &name) const
    {
        return {u"--cert"_qs, path(name + u".crt"_qs), u"--key"_qs, path(name + u".key"_qs)};
    }
};

TEST_F(SmtpClientTls, ImplicitTlsWithTrustedCertificateDelivers)
{
    makeCertificates();
    QStringList args = tlsArgs(u"good"_qs);
    // With a login on top, so the test also shows that the credentials go through the encrypted
    // connection.
    args << u"--auth"_qs << u"tester:s3cret-pw"_qs;
    startSink(args);
    MainModule::Preferences().RemoteUser = QStringLiteral("tester");
    MainModule::Preferences().RemotePassword = QStringLiteral("s3cret-pw");
    ASSERT_TRUE(client.SendMessage(kSimple, 7));
    ASSERT_TRUE(waitAllSent());
    EXPECT_EQ(events.list, (QStringList{u"sent 7 bob@example.net Hello"_qs, u"all sent"_qs}));
    const QList<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 1);
    EXPECT_EQ(recs[0].value(QStringLiteral("auth"))[QStringLiteral("login")].toString(), u"tester"_qs);
}

TEST_F(SmtpClientTls, UntrustedPeersAreRefused)
{
    makeCertificates();
    // The two certificates fail for one reason each: "other" has the right issuer and the wrong
    // name, "unknown" the right names and an issuer the client does not know.
    for (const QString &cert : {u"other"_qs, u"unknown"_qs}) {
        SCOPED_TRACE(cert.toStdString());
        peer.reset();
        events.list.clear();
        QFile::remove(recordPath());
        startSink(tlsArgs(cert));
        client.Reset(); // a stalled message from the previous round starts again here
        // In the first round the queue is empty and a message is handed in. It stays queued after
        // the refusal, so in the second round the Reset has already started it again, and sending
        // another would make the queue length 2.
        if (client.queueLength() == 0) {
            ASSERT_TRUE(client.SendMessage(kSimple, 8));
        }
        ASSERT_TRUE(waitUntil([this]() { return events.has(QStringLiteral("error")); }, 10000));
        // One error and nothing else: no "reply" and no "all sent", as the connection never got as
        // far as the SMTP dialogue.
        EXPECT_EQ(events.list, QStringList{u"error 110"_qs});
        EXPECT_EQ(client.queueLength(), 1); // not sent, still queued
        EXPECT_TRUE(records().isEmpty());
        EXPECT_TRUE(logText().contains(u"SMTP connection to 127.0.0.1"_qs));
    }
}

// A server that speaks nothing newer than TLS 1.0 or 1.1 is not spoken to, whichever of the four
// secure-connection choices is set: the message stays queued and nothing reaches the server.
TEST_F(SmtpClientTls, ServersOfferingOnlyTls10Or11AreRefused)
{
    makeCertificates();
    // Each row names the version three times, since the sink, the openssl option and the output of
    // openssl spell it differently, and adds the connection choice to set. The rows use choices 3
    // and 0.
    const struct
    {
        const char *tlsMax;
        const char *opensslOption;
        const char *version;
        int remoteType;
    } cases[] = {{"1.0", "-tls1", "TLSv1", 3}, {"1.1", "-tls1_1", "TLSv1.1", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tlsMax);
        events.list.clear();
        QFile::remove(recordPath());
        startSink(tlsArgs(u"good"_qs) << u"--tls-max"_qs << QString::fromLatin1(c.tlsMax));
        // The peer really speaks that version on this system: a client that allows it gets it.
        QByteArray out, err;
        // The lowered security level lets openssl itself agree to these old versions, which
        // current builds refuse by default.
        runProgram(QStringLiteral("openssl"),
                   {u"s_client"_qs, u"-brief"_qs, u"-connect"_qs,
                    QStringLiteral("127.0.0.1:%1").arg(MainModule::Preferences().RemotePort),
                    QString::fromLatin1(c.opensslOption), u"-cipher"_qs, u"DEFAULT@SECLEVEL=0"_qs},
                   &out, &err, 30000);
        // Without this check a sink that could not speak the old version at all would also be
        // refused, and the test would pass without having tested anything. The line feed in the
        // pattern keeps "TLSv1" from matching "TLSv1.1".
        ASSERT_TRUE(err.contains(QByteArray("Protocol version: ") + c.version + '\n')) << err.constData();

        MainModule::Preferences().RemoteType = c.remoteType;
        // As with the certificates, the message of the first round is still queued in the second
        // and is started again here instead of being handed in twice.
        client.Reset();
        if (client.queueLength() == 0) {
            ASSERT_TRUE(client.SendMessage(kSimple, 9));
        }
        ASSERT_TRUE(waitUntil([this]() { return events.has(QStringLiteral("error")); }, 10000));
        EXPECT_EQ(events.list, QStringList{u"error 110"_qs});
        EXPECT_EQ(client.queueLength(), 1);
        // No record means that no message text was accepted by the server, neither encrypted with
        // the old version nor in clear.
        EXPECT_TRUE(records().isEmpty());
    }
}

} // namespace
