#pragma once

// The hostile-client cases that both local servers (mail and web) must withstand alike, written
// once as a typed test suite. A test file instantiates it with a Server type that starts its own
// server on a free loopback port and knows its protocol:
//
//   bool start();                       // listens, with the progress deadline set before
//   void setProgressDeadlineMs(int);    // for connections made from now on
//   quint16 port() const;
//   int connectedCount() const;
//   int waitingCount() const;           // clients waiting for a slot
//   QByteArray greeting() const;        // what a client gets before it sends anything
//   QByteArray request(int n) const;    // a short request; answer(n) is what it gets
//   QByteArray answer(int n) const;
//   QByteArray dribble() const;         // one byte of a request that never ends
//   void expectDeadlineClosesLogged(int n); // what the log says of n clients closed at the deadline
//   QByteArray holderOpening() const;   // a holder's first words, and the end of their answer
//   QByteArray holderOpeningReply() const;
//   QByteArray unreadOpening() const;   // a holder's first words, whose answers it never reads
//   void expectFreshClientServed(int n);   // a whole piece of work on a fresh connection
//   void expectAfterHolders(int served);   // what the holders and the fresh clients left behind
//   QByteArray halfClosedRequests() const; // sent before the client shuts its sending side
//   void expectHalfClosedAnswers(const QByteArray &received);

#include "platform/Clock.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <list>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hostile {

// One client on a plain socket that keeps everything it receives.
class Client
{
public:
    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { m_received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        testsupport::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Waits until what arrived ends with ending (or timeoutMs passed); returns all that arrived.
    QByteArray waitForEnding(const QByteArray &ending, int timeoutMs = 5000)
    {
        testsupport::waitUntil([&] { return m_received.endsWith(ending); }, timeoutMs);
        return m_received;
    }
    bool waitClosed(int timeoutMs = 5000)
    {
        return testsupport::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
    QByteArray received()
    {
        m_received += socket.readAll();
        return m_received;
    }

    QTcpSocket socket;

private:
    QByteArray m_received;
};

// A client that never reads, on a socket with a small receive buffer: once that buffer is full,
// what it is sent stays with the server, untaken.
class NonReader
{
public:
    explicit NonReader(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NonReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NonReader(const NonReader &) = delete;
    NonReader &operator=(const NonReader &) = delete;
    // Connected, and the server has not ended the connection.
    bool connected() const
    {
        tcp_info info{};
        socklen_t size = sizeof info;
        return m_fd >= 0 && ::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               info.tcpi_state == TCP_ESTABLISHED;
    }
    // Sends what the system takes now; the rest is dropped.
    void send(const QByteArray &bytes)
    {
        if (m_fd >= 0)
            ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

private:
    int m_fd;
};

} // namespace hostile

template <typename Server> class LocalServerHostileClients : public ::testing::Test
{
protected:
    Server server;
};

TYPED_TEST_SUITE_P(LocalServerHostileClients);

TYPED_TEST_P(LocalServerHostileClients, ShuffledClosesLeaveEverySlotServing)
{
    auto &server = this->server;
    ASSERT_TRUE(server.start());
    for (unsigned round = 1; round <= 2; ++round) {
        testsupport::openAndCloseShuffled(server.port(), 30, round);
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.connectedCount() == 0; }))
            << "round " << round << ": " << server.connectedCount() << " slots still held";
    }
    // Ten fresh clients are all served at once, each on a connection that stays open.
    std::list<hostile::Client> clients;
    for (int i = 0; i < 10; ++i)
        clients.emplace_back(server.port()).send(server.request(i));
    int i = 0;
    for (hostile::Client &c : clients) {
        const QByteArray expected = server.greeting() + server.answer(i++);
        EXPECT_EQ(c.waitForEnding(expected), expected);
    }
    EXPECT_EQ(server.connectedCount(), 10);
}

TYPED_TEST_P(LocalServerHostileClients, DribblingClientsAreClosedAtTheDeadline)
{
    auto &server = this->server;
    server.setProgressDeadlineMs(300);
    ASSERT_TRUE(server.start());
    std::list<hostile::Client> dribblers;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(dribblers.emplace_back(server.port()).connected());
    // One byte of a request that never ends, every 50 ms, from each of them.
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (hostile::Client &d : dribblers)
            if (d.connected())
                d.send(server.dribble());
    });
    drip.start(50);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return std::none_of(dribblers.begin(), dribblers.end(), [](hostile::Client &d) { return d.connected(); });
        },
        10000));
    drip.stop();
    for (hostile::Client &d : dribblers)
        EXPECT_EQ(d.received(), server.greeting());
    server.expectDeadlineClosesLogged(10);

    // A request completed in time is answered as always. (Its deadline leaves a wide margin over
    // the pause, so that a busy machine cannot turn the pause into a miss.)
    server.setProgressDeadlineMs(3000);
    hostile::Client fresh(server.port());
    const QByteArray request = server.request(7);
    fresh.send(request.left(request.size() / 2));
    QTimer::singleShot(100, [&] { fresh.send(request.mid(request.size() / 2)); });
    const QByteArray expected = server.greeting() + server.answer(7);
    EXPECT_EQ(fresh.waitForEnding(expected), expected);
}

// Ten clients at the cap that send short requests again and again between their pieces of work
// do not keep a fresh client out.
TYPED_TEST_P(LocalServerHostileClients, HoldersBetweenRequestsDoNotKeepAFreshClientOut)
{
    auto &server = this->server;
    ASSERT_TRUE(server.start());
    std::list<hostile::Client> holders;
    for (int i = 0; i < 10; ++i) {
        hostile::Client &holder = holders.emplace_back(server.port());
        holder.send(server.holderOpening());
        ASSERT_TRUE(holder.waitForEnding(server.holderOpeningReply()).endsWith(server.holderOpeningReply()));
    }
    EXPECT_EQ(server.connectedCount(), 10);
    QTimer again;
    QObject::connect(&again, &QTimer::timeout, [&] {
        for (hostile::Client &h : holders)
            if (h.connected())
                h.send(server.request(0));
    });
    again.start(100);
    for (int n = 0; n < 3; ++n)
        server.expectFreshClientServed(n);
    again.stop();
    server.expectAfterHolders(3);
}

// Ten clients at the cap that never read their answers, and go on sending requests now and
// then, do not keep a fresh client out: a peer that takes nothing of its answers is not busy with
// them, and gives its slot to a client that waits within 30 s.
TYPED_TEST_P(LocalServerHostileClients, HoldersThatNeverReadDoNotKeepAFreshClientOut)
{
    FakeClock clock;
    ScopedClock scopedClock(clock);
    auto &server = this->server;
    ASSERT_TRUE(server.start());
    std::list<hostile::NonReader> holders;
    for (int i = 0; i < 10; ++i) {
        hostile::NonReader &holder = holders.emplace_back(server.port());
        ASSERT_TRUE(holder.connected());
        holder.send(server.unreadOpening());
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.connectedCount() == 10; }));
    // Once the fresh client waits for a slot, time passes on the test's clock, a second every
    // 50 ms, up to 30 s and until it has stopped waiting; every four seconds each holder sends
    // another request. The clock stands still until then, so the wait cannot end unseen.
    int seconds = 0;
    bool waited = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        waited = waited || server.waitingCount() > 0;
        if (!waited || seconds == 30 || server.waitingCount() == 0)
            return;
        clock.advanceMonotonicMs(1000);
        if (++seconds % 4 == 0)
            for (hostile::NonReader &holder : holders)
                holder.send(server.request(0));
    });
    tick.start(50);
    server.expectFreshClientServed(0);
    tick.stop();
    EXPECT_TRUE(waited);
    EXPECT_LT(seconds, 30);
    server.expectAfterHolders(1);
}

TYPED_TEST_P(LocalServerHostileClients, AHalfClosedClientGetsEveryAnswer)
{
    auto &server = this->server;
    ASSERT_TRUE(server.start());
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(testsupport::waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }));
    s.write(server.halfClosedRequests());
    testsupport::shutdownSending(s);
    QByteArray received;
    EXPECT_TRUE(testsupport::waitUntil([&] {
        received += s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState;
    }));
    received += s.readAll();
    server.expectHalfClosedAnswers(received);
}

REGISTER_TYPED_TEST_SUITE_P(LocalServerHostileClients, ShuffledClosesLeaveEverySlotServing,
                            DribblingClientsAreClosedAtTheDeadline, HoldersBetweenRequestsDoNotKeepAFreshClientOut,
                            HoldersThatNeverReadDoNotKeepAFreshClientOut, AHalfClosedClientGetsEveryAnswer);
