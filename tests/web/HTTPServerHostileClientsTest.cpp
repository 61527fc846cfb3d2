// The web server under careless and hostile local clients: connections that end at any stage
// give their slot back, slow clients are closed at the deadline, clients that hold every slot do
// not keep a fresh one out, and a client that closes its sending side still gets its answers.

#include "WebTestSupport.h"

#include "web/HTTPServerSocket.h"
#include "web/http/HTTPRequestContext.h"
#include "web/http/HTTPRequestHandler.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <list>

using webtest::httpResponse;

namespace {

class EchoPage : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &c) override
    {
        c.Buffer = "PAGE " + c.Variable("n");
        c.StatusCode = 200;
    }
};

struct HTTPServerHostileClients : ::testing::Test
{
    void SetUp() override
    {
        server.Port = 0;
        server.ProgressDeadlineMs = 300;
        server.AddURL("/page", std::make_shared<EchoPage>());
        ASSERT_TRUE(server.Listen()) << server.errorString().toStdString();
        port = server.boundPort();
    }

    HTTPServerSocket server;
    quint16 port = 0;
};

} // namespace

TEST_F(HTTPServerHostileClients, ShuffledClosesLeaveEverySlotServing)
{
    for (unsigned round = 1; round <= 2; ++round) {
        testsupport::openAndCloseShuffled(port, 30, round);
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.ActiveConnections() == 0; }))
            << "round " << round << ": " << server.ActiveConnections() << " slots still held";
    }
    // Ten fresh clients are all served at once, each on a connection that stays open.
    std::list<webtest::RawClient> clients;
    for (int i = 0; i < 10; ++i)
        clients.emplace_back(port).send("GET /page?n=" + QByteArray::number(i) + " HTTP/1.1\r\nX: 1\r\n\r\n");
    int i = 0;
    for (webtest::RawClient &c : clients) {
        const QByteArray expected = httpResponse(200, "PAGE " + QByteArray::number(i++));
        EXPECT_EQ(c.waitFor(expected.size()), expected);
    }
    EXPECT_EQ(server.ActiveConnections(), 10);
}

TEST_F(HTTPServerHostileClients, DribblingClientsAreClosedAtTheDeadline)
{
    std::list<webtest::RawClient> dribblers;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(dribblers.emplace_back(port).connected());
    // One byte of a request head that never ends, every 50 ms, from each of them.
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (webtest::RawClient &d : dribblers)
            if (d.connected())
                d.send("G");
    });
    drip.start(50);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return std::none_of(dribblers.begin(), dribblers.end(), [](auto &d) { return d.connected(); }); },
        10000));
    drip.stop();
    for (webtest::RawClient &d : dribblers)
        EXPECT_EQ(d.received(), QByteArray());

    // A head completed in time is answered as always. (Its deadline leaves a wide margin over the
    // pause, so that a busy machine cannot turn the pause into a miss.)
    server.ProgressDeadlineMs = 3000;
    webtest::RawClient fresh(port);
    fresh.send("GET /page?n=f HTTP/1.1\r\n");
    QTimer::singleShot(100, [&] { fresh.send("X: 1\r\n\r\n"); });
    EXPECT_EQ(fresh.waitFor(httpResponse(200, "PAGE f").size()), httpResponse(200, "PAGE f"));
}

// Ten clients at the cap that ask for a page again and again on their keep-alive connections do
// not keep a fresh client out.
TEST_F(HTTPServerHostileClients, KeepAliveHoldersDoNotKeepAFreshClientOut)
{
    std::list<webtest::RawClient> holders;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(holders.emplace_back(port).connected());
    EXPECT_EQ(server.ActiveConnections(), 10);
    QTimer again;
    QObject::connect(&again, &QTimer::timeout, [&] {
        for (webtest::RawClient &h : holders)
            if (h.connected())
                h.send("GET /page?n=h HTTP/1.1\r\nX: 1\r\n\r\n");
    });
    again.start(100);
    for (int n = 0; n < 3; ++n) {
        webtest::RawClient fresh(port);
        fresh.send("GET /page?n=" + QByteArray::number(n) + " HTTP/1.1\r\nX: 1\r\n\r\n");
        const QByteArray expected = httpResponse(200, "PAGE " + QByteArray::number(n));
        EXPECT_EQ(fresh.waitFor(expected.size()), expected) << n;
    }
    again.stop();
}

TEST_F(HTTPServerHostileClients, AHalfClosedClientGetsEveryAnswer)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(testsupport::waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }));
    s.write("GET /page?n=1 HTTP/1.1\r\nX: 1\r\n\r\nGET /page?n=2 HTTP/1.1\r\nX: 1\r\n\r\n");
    testsupport::shutdownSending(s);
    QByteArray received;
    EXPECT_TRUE(testsupport::waitUntil([&] {
        received += s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState;
    }));
    received += s.readAll();
    EXPECT_EQ(received, httpResponse(200, "PAGE 1") + httpResponse(200, "PAGE 2"));
}
