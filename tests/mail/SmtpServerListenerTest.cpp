// The local SMTP server's listening side: loopback only, at most ten mail programs at a time,
// sessions that go away with their connection, and the start-up log line.

#include "SmtpServerTestEnv.h"

#include "platform/Clock.h"
#include "support/Fakes.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QTcpServer>

#include <memory>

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

TEST(SmtpServerListener, TheEleventhConnectionWaitsForAFreeSlot)
{
    ServerEnv env;
    ASSERT_TRUE(env.start());
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->open(env.port)) << i;
    }
    EXPECT_EQ(env.listener.connectedCount(), 10);

    RawClient eleventh;
    eleventh.socket.connectToHost(QHostAddress::LocalHost, env.port);
    EXPECT_EQ(eleventh.readUntil("\r\n", 700), QByteArray()); // connected by the kernel, not greeted
    EXPECT_EQ(env.listener.connectedCount(), 10);

    clients.front()->send("QUIT\r\n");
    EXPECT_TRUE(clients.front()->waitClosed());
    EXPECT_TRUE(eleventh.readUntil("\r\n").startsWith("220 127.0.0.1 SMTP Server"));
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
