// The local SMTP server's listening side: loopback only, at most ten mail programs at a time,
// sessions that go away with their connection, the start-up log line, and the stop.

#include "SmtpServerTestEnv.h"

#include "core/MessageIntake.h"
#include "platform/Clock.h"
#include "support/Fakes.h"
#include "support/IntakePoints.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

using namespace smtptest;

TEST(SmtpServerListener, ListensOnLoopbackOnly)
{
    ServerEnv env;
    ASSERT_TRUE(env.start());
    EXPECT_TRUE(env.log().contains("SMTP Server Started. Listening on port " + QByteArray::number(env.port) + "\n"));

    RawClient v4;
    EXPECT_TRUE(v4.open(env.port));
    if (QTcpServer probe; probe.listen(QHostAddress::LocalHostIPv6, 0)) {
        RawClient v6;
        EXPECT_TRUE(v6.open(env.port, QHostAddress::LocalHostIPv6));
        EXPECT_TRUE(v6.greeting().startsWith("220 ::1 SMTP Server")) << v6.greeting().toStdString();
    }

    QHostAddress outside;
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol)
            outside = a;
    }
    if (outside.isNull())
        GTEST_SKIP() << "no non-loopback address on this machine";
    QTcpSocket s;
    s.connectToHost(outside, env.port);
    EXPECT_TRUE(testsupport::waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(s.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST(SmtpServerListener, PortInUseIsLoggedAsAFailure)
{
    ServerEnv env;
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    EXPECT_FALSE(env.listener.start(squatter.serverPort()));
    EXPECT_FALSE(env.listener.isListening());
    const QByteArray log = env.log();
    EXPECT_TRUE(log.contains("SMTP Server could not listen on port " + QByteArray::number(squatter.serverPort())))
        << log.toStdString();
    EXPECT_FALSE(log.contains("Server Started"));
}

namespace {
const QByteArray kGiveWay = "421 127.0.0.1 SMTP Server Tessavar is busy, closing connection\r\n";
const QByteArray kSaved = "250 Message saved into ";

// Reads until a "250 Message saved into" line has come whole; returns the file name it names.
QString readSaved(RawClient &c)
{
    QByteArray all;
    testsupport::waitUntil([&] {
        all += c.socket.readAll();
        return all.contains(kSaved) && all.endsWith("\r\n");
    });
    return savedName(all.mid(all.indexOf(kSaved)));
}
} // namespace

// At the cap a mail program that waits is served at once: of the sessions between transactions,
// the one silent longest says 421 and closes. Sessions inside a transaction are passed over even
// when they are quieter, and finish their messages.
TEST(SmtpServerListener, AtTheCapTheQuietestSessionBetweenTransactionsGivesWay)
{
    FakeClock clock;
    ScopedClock scoped(clock);
    ServerEnv env;
    ASSERT_TRUE(env.start());
    struct Step
    {
        QByteArray sent;
        QByteArray lastReply;
    };
    // Each sends its last bytes half a second after the one before (all within the time a slow
    // connection is given): the first is the quietest.
    const Step steps[] = {
        {"MAIL FROM:<a@x>\r\n", "250 Sender <a@x> Ok\r\n"},
        {"MAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\n", "250 Recipient <b@y> Ok\r\n"},
        {"MAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nDATA\r\nSubject: half\r\n", "<CRLF>.<CRLF>\r\n"},
        {"HELO me\r\n", "]\r\n"},
        {"MAIL FROM:<a@x>\r\nRSET\r\n", "250 State Reset.\r\n"},
        {"MAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nDATA\r\nSubject: done\r\n\r\nbody\r\n.\r\n", ""}, // stored
        {"NOOP\r\n", "250 NOOP OK\r\n"},
        {"HELP\r\n", "postmaster@localhost\r\n"},
        {"NOOP\r\n", "250 NOOP OK\r\n"},
        {"NOOP\r\n", "250 NOOP OK\r\n"},
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->open(env.port)) << i;
    }
    for (int i = 0; i < 10; ++i) {
        clock.advanceMonotonicMs(500);
        clients[i]->send(steps[i].sent);
        if (steps[i].lastReply.isEmpty())
            ASSERT_FALSE(readSaved(*clients[i]).isEmpty()) << i;
        else
            ASSERT_TRUE(clients[i]->readUntil(steps[i].lastReply).endsWith(steps[i].lastReply)) << i;
    }
    EXPECT_EQ(env.listener.connectedCount(), 10);

    // Each newcomer is greeted, and takes the slot of the quietest session between transactions.
    std::list<RawClient> newcomers;
    for (int gone : {3, 4, 5}) {
        clock.advanceMonotonicMs(500);
        RawClient &newcomer = newcomers.emplace_back();
        ASSERT_TRUE(newcomer.open(env.port)) << gone;
        EXPECT_TRUE(newcomer.greeting().startsWith("220 127.0.0.1 SMTP Server")) << gone;
        EXPECT_EQ(clients[gone]->readUntil("\r\n"), kGiveWay) << gone;
        EXPECT_TRUE(clients[gone]->waitClosed()) << gone;
    }
    for (int i = 0; i < 10; ++i) {
        if (i < 3 || i > 5) {
            EXPECT_EQ(clients[i]->socket.state(), QAbstractSocket::ConnectedState) << i;
        }
    }
    EXPECT_TRUE(env.log().contains("SMTP-connection closed: its slot went to a waiting client"));

    // The transactions that were passed over go on to the end.
    clients[0]->send("RCPT TO:<b@y>\r\nDATA\r\nSubject: one\r\n\r\n.\r\n");
    clients[1]->send("DATA\r\nSubject: two\r\n\r\n.\r\n");
    clients[2]->send("\r\nbody\r\n.\r\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(readSaved(*clients[i]).isEmpty()) << i;
    EXPECT_EQ(env.messageFiles().size(), 4);
}

// While every session is inside a transaction, a waiting mail program waits; the first session
// to finish its message gets its answer, then gives way.
TEST(SmtpServerListener, AtTheCapAWaitingClientWaitsForATransactionToEnd)
{
    ServerEnv env;
    ASSERT_TRUE(env.start());
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->open(env.port)) << i;
        ASSERT_EQ(clients.back()->exchange("MAIL FROM:<a@x>\r\n"), QByteArray("250 Sender <a@x> Ok\r\n"));
    }

    RawClient eleventh;
    eleventh.socket.connectToHost(QHostAddress::LocalHost, env.port);
    EXPECT_EQ(eleventh.readUntil("\r\n", 700), QByteArray()); // connected by the kernel, not greeted
    EXPECT_EQ(env.listener.connectedCount(), 10);

    clients[6]->send("RCPT TO:<b@y>\r\nDATA\r\nSubject: last words\r\n\r\n.\r\n");
    const QByteArray replies = clients[6]->readUntil(kGiveWay);
    const QList<QByteArray> lines = replies.split('\n');
    ASSERT_EQ(lines.size(), 5) << replies.toStdString();
    const QString name = savedName(lines[2] + '\n');
    EXPECT_FALSE(name.isEmpty()) << replies.toStdString();
    EXPECT_TRUE(clients[6]->waitClosed());
    EXPECT_TRUE(eleventh.readUntil("\r\n").startsWith("220 127.0.0.1 SMTP Server"));
    EXPECT_EQ(env.messageFiles(), QStringList{name});
    EXPECT_EQ(env.listener.connectedCount(), 10);
}

TEST(SmtpServerListener, SessionsGoAwayWithTheirConnection)
{
    ServerEnv env;
    ASSERT_TRUE(env.start());
    for (int i = 0; i < 3; ++i) {
        RawClient c;
        ASSERT_TRUE(c.open(env.port));
        // The mail program goes away without QUIT, in the middle of a message.
        c.send("MAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nDATA\r\nSubject: cut\r\n\r\nhalf a mess");
        ASSERT_TRUE(c.readUntil("<CRLF>.<CRLF>\r\n").endsWith("<CRLF>.<CRLF>\r\n"));
        c.socket.disconnectFromHost();
        ASSERT_TRUE(c.waitClosed());
    }
    ASSERT_EQ(env.sessions.size(), 3);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return std::all_of(env.sessions.begin(), env.sessions.end(), [](const auto &s) { return s.isNull(); });
    }));
    EXPECT_EQ(env.listener.connectedCount(), 0);
    EXPECT_TRUE(env.messageFiles().isEmpty());
    EXPECT_TRUE(env.records().empty());
}

TEST(SmtpServerListener, LastLiveFollowsTheMailProgramAndCloseEndsTheSession)
{
    FakeClock clock;
    ScopedClock scoped(clock);
    ServerEnv env;
    ASSERT_TRUE(env.start());
    RawClient c;
    ASSERT_TRUE(c.open(env.port));
    ASSERT_EQ(env.sessions.size(), 1);
    QPointer<SMTPServerSocket> session = env.sessions.first();
    EXPECT_EQ(session->LastLive, clock.monotonicMs());
    EXPECT_TRUE(session->IsConnected());

    // Replies and data both count as a sign of life only when the mail program sends something.
    clock.advance(30);
    ASSERT_TRUE(c.startData());
    EXPECT_EQ(session->LastLive, clock.monotonicMs());
    clock.advance(45);
    c.send("Subject: slow\r\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return session->LastLive == clock.monotonicMs(); }));

    // The owner's idle check closes it: nothing is stored, the session goes away.
    clock.advance(61);
    session->Close();
    EXPECT_TRUE(c.waitClosed());
    // Closed from outside any event handler here, so the deferred delete is run by hand.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return session.isNull();
    }));
    EXPECT_TRUE(env.messageFiles().isEmpty());
}

// A stop takes no new transaction: a session between transactions and one in the middle of its
// mail data get 421 at once (the unfinished message is not stored); one whose message is being
// stored gets its 250 first, then 421. Every session has closed when the stop returns.
TEST(SmtpServerListener, AStopAnswersTheMessageBeingStoredAndRefusesEveryOtherTransaction)
{
    ServerEnv env;
    ASSERT_TRUE(env.start());
    const QByteArray closing = "421 127.0.0.1 SMTP Server Tessavar is shutting down, closing connection\r\n";
    RawClient idle, unfinished, storing;
    ASSERT_TRUE(idle.open(env.port));
    ASSERT_TRUE(unfinished.open(env.port));
    ASSERT_TRUE(storing.open(env.port));
    ASSERT_TRUE(unfinished.startData());
    unfinished.send("Subject: unfinished\r\n\r\nhalf of it");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return std::any_of(env.sessions.begin(), env.sessions.end(),
                           [](const auto &s) { return s && s->DataReceived() > 0; });
    }));

    // The stored message's flush waits until the stop has begun.
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    ScopedIntakePoints points;
    points.onStep = [&](MessageIntake::Step step) {
        std::unique_lock<std::mutex> guard(lock);
        if (step == MessageIntake::Step::FilesFlushed)
            changed.wait_until(guard, std::chrono::system_clock::now() + std::chrono::seconds(20),
                               [&] { return stopping; });
    };
    ASSERT_TRUE(storing.startData());
    storing.send("Subject: whole\r\n\r\nall of it\r\n.\r\n");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return std::any_of(env.sessions.begin(), env.sessions.end(), [](const auto &s) { return s && s->Storing(); });
    }));
    QTimer::singleShot(0, [&] {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        changed.notify_all();
    });
    EXPECT_TRUE(env.listener.shutDown());
    points.onStep = nullptr;
    EXPECT_EQ(env.listener.connectedCount(), 0);

    EXPECT_EQ(idle.readUntil(closing), closing);
    EXPECT_EQ(unfinished.readUntil(closing), closing);
    const QByteArray answers = storing.readUntil(closing);
    EXPECT_TRUE(answers.startsWith(kSaved) && answers.endsWith("\r\n" + closing)) << answers.toStdString();
    for (RawClient *c : {&idle, &unfinished, &storing})
        EXPECT_TRUE(c->waitClosed());
    const std::vector<Msg> records = env.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].MsgSubject, QStringLiteral("whole"));
    EXPECT_EQ(QDir(env.folder).entryList({QStringLiteral("Msg*")}, QDir::Files), QStringList{records[0].MsgFile});
    EXPECT_TRUE(env.log().contains("SMTP-connection closed: the server stops"));
}
