// Which connection gives its slot to a waiting client, on a real loopback listener: the slowest
// of those that made too little progress, never one that is busy.

#include "platform/TcpServer.h"
#include "platform/Clock.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <list>
#include <vector>

namespace {

// A connection whose every received byte is body, and whose business the test sets.
class Probe : public TcpConnection
{
public:
    bool busy = false;
    qint64 received = 0;
    bool Busy() const override { return busy; }

protected:
    void Event_DataAvailable() override
    {
        const QByteArray bytes = ReadAll();
        received += bytes.size();
        NoteBodyBytes(bytes.size());
    }
    QByteArray Event_Yield() override { return "bye\n"; }
};

struct Client
{
    explicit Client(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        testsupport::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    QTcpSocket socket;
};

} // namespace

TEST(TcpServer, TheSlowestConnectionThatIsNotBusyGivesWay)
{
    FakeClock clock;
    ScopedClock scoped(clock);
    TcpServer server;
    server.MaximumSocketsConnected = 3;
    std::vector<Probe *> probes;
    server.AddSocket = [&] {
        auto *probe = new Probe;
        probe->SetInBody(true);
        probes.push_back(probe);
        return probe;
    };
    ASSERT_TRUE(server.Listen());
    std::list<Client> clients;
    for (int i = 0; i < 3; ++i)
        clients.emplace_back(server.serverPort());
    ASSERT_TRUE(testsupport::waitUntil([&] { return probes.size() == 3; }));

    // Ten seconds into their bodies: the first is busy (say, being answered) and has sent
    // nothing; the second sent 300 bytes, the third 100.
    clock.advanceMonotonicMs(10000);
    probes[0]->busy = true;
    const qint64 sent[] = {0, 300, 100};
    auto client = clients.begin();
    for (int i = 0; i < 3; ++i, ++client) {
        client->socket.write(QByteArray(sent[i], 'b'));
        client->socket.flush();
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return probes[1]->received == 300 && probes[2]->received == 100; }));

    // Two clients wait: the third goes first, then the second; the busy one keeps its slot.
    clients.emplace_back(server.serverPort());
    ASSERT_TRUE(testsupport::waitUntil([&] { return probes.size() == 4; }));
    auto third = std::next(clients.begin(), 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return third->socket.bytesAvailable() > 0; }));
    EXPECT_EQ(third->socket.readAll(), "bye\n");
    EXPECT_EQ(std::next(clients.begin(), 1)->socket.bytesAvailable(), 0);

    clients.emplace_back(server.serverPort());
    ASSERT_TRUE(testsupport::waitUntil([&] { return probes.size() == 5; }));
    auto second = std::next(clients.begin(), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return second->socket.bytesAvailable() > 0; }));
    EXPECT_EQ(second->socket.readAll(), "bye\n");
    EXPECT_EQ(clients.front().socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(clients.front().socket.bytesAvailable(), 0);
    EXPECT_EQ(server.connectedCount(), 3);
}
