// The web server under careless and hostile local clients: connections that end at any stage
// give their slot back, slow clients are closed at the deadline or give way to a waiting client,
// clients that hold every slot do not keep a fresh one out, a slow reader gets the whole of a
// long page, and a client that closes its sending side still gets its answers.

#include "WebTestSupport.h"

#include "platform/Clock.h"
#include "support/Fakes.h"
#include "support/LocalServerHostileClients.h"
#include "web/HTTPServerSocket.h"
#include "web/http/HTTPRequestContext.h"
#include "web/http/HTTPRequestHandler.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <list>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A long page: the byte at position i is 'a' + i % 26.
class LongPage : public HTTPRequestHandler
{
public:
    static constexpr size_t kSize = 12 * 1024 * 1024;
    void HandleRequest(HTTPRequestContext &c) override
    {
        c.Buffer.resize(kSize);
        for (size_t i = 0; i < kSize; ++i)
            c.Buffer[i] = static_cast<char>('a' + i % 26);
        c.StatusCode = 200;
    }
};

// The web server for the hostile-client cases that both local servers share.
class WebServer
{
public:
    WebServer()
    {
        server.Port = 0;
        server.AddURL("/page", std::make_shared<EchoPage>());
        server.AddURL("/long", std::make_shared<LongPage>());
    }
    bool start()
    {
        if (!server.Listen())
            return false;
        m_port = server.boundPort();
        return true;
    }
    void setProgressDeadlineMs(int ms) { server.ProgressDeadlineMs = ms; }
    quint16 port() const { return m_port; }
    int connectedCount() const { return server.ActiveConnections(); }
    int waitingCount() const { return server.waitingCount(); }
    QByteArray greeting() const { return {}; }
    QByteArray host() const { return "Host: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n"; }
    QByteArray request(int n) const
    {
        return "GET /page?n=" + QByteArray::number(n) + " HTTP/1.1\r\n" + host() + "\r\n";
    }
    QByteArray answer(int n) const { return httpResponse(200, "PAGE " + QByteArray::number(n)); }
    QByteArray dribble() const { return "G"; }
    // The web server keeps no log of its connections.
    void expectDeadlineClosesLogged(int) {}
    QByteArray holderOpening() const { return {}; }
    QByteArray holderOpeningReply() const { return {}; }
    QByteArray unreadOpening() const { return request(0).repeated(1000); }
    void expectFreshClientServed(int n)
    {
        webtest::RawClient fresh(m_port);
        fresh.send(request(n));
        EXPECT_EQ(fresh.waitFor(answer(n).size()), answer(n)) << n;
    }
    void expectAfterHolders(int) {}
    QByteArray halfClosedRequests() const { return request(1) + request(2); }
    void expectHalfClosedAnswers(const QByteArray &received) { EXPECT_EQ(received, answer(1) + answer(2)); }

    HTTPServerSocket server;

private:
    quint16 m_port = 0;
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Web, LocalServerHostileClients, WebServer);

// Ten clients at the cap that each send a whole POST head and then its body a byte at a time
// (within every deadline of their own) give way to a fresh client once their bodies have come
// too slowly for the given-way time, one for each client that waits.
TEST(HTTPServerHostileClients, BodyTricklersGiveWayToAFreshClient)
{
    FakeClock clock;
    ScopedClock scoped(clock);
    WebServer web;
    ASSERT_TRUE(web.start());
    std::list<webtest::RawClient> tricklers;
    for (int i = 0; i < 10; ++i) {
        webtest::RawClient &t = tricklers.emplace_back(web.port());
        t.send("POST /page HTTP/1.1\r\n" + web.host() + "Content-Length: 100000\r\n\r\nn=");
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return web.connectedCount() == 10; }));
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (webtest::RawClient &t : tricklers)
            if (t.connected())
                t.send("t");
    });
    drip.start(50);
    // Three clients wait at once; once the tricklers have gone the given-way time with too little
    // of their bodies, one gives way to each.
    std::list<webtest::RawClient> fresh;
    for (int n = 0; n < 3; ++n)
        fresh.emplace_back(web.port()).send(web.request(n));
    ASSERT_TRUE(testsupport::waitUntil([&] { return web.server.waitingCount() == 3; }));
    clock.advanceMonotonicMs(10000);
    int n = 0;
    for (webtest::RawClient &f : fresh) {
        EXPECT_EQ(f.waitFor(web.answer(n).size()), web.answer(n)) << n;
        ++n;
    }
    drip.stop();
    int gone = 0;
    for (webtest::RawClient &t : tricklers) {
        if (t.connected())
            continue;
        ++gone;
        EXPECT_EQ(t.received(), QByteArray()); // never answered: its request was not complete
    }
    EXPECT_EQ(gone, 3);
}

// A request body is held to the deadline of its head: a body that dribbles in is not answered
// and its connection is closed.
TEST(HTTPServerHostileClients, BodyDribblersAreClosedAtTheDeadline)
{
    WebServer web;
    web.setProgressDeadlineMs(300);
    ASSERT_TRUE(web.start());
    webtest::RawClient dribbler(web.port());
    dribbler.send("POST /page HTTP/1.1\r\n" + web.host() + "Content-Length: 1000\r\n\r\nn=");
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] { dribbler.send("d"); });
    drip.start(50);
    EXPECT_TRUE(dribbler.waitClosed(10000));
    drip.stop();
    EXPECT_EQ(dribbler.received(), QByteArray());
}

// A reader that takes a long page slowly, with pauses longer than nothing else would allow,
// gets all of it: the bytes it takes keep the connection alive.
TEST(HTTPServerHostileClients, ASlowReaderGetsTheWholePage)
{
    WebServer web;
    web.server.IdleTimeoutMs = 300;
    ASSERT_TRUE(web.start());

    // A small receive buffer, so that the server's writes wait on the reader.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 32 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(web.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const QByteArray request = "GET /long HTTP/1.1\r\n" + web.host() + "\r\n";
    ASSERT_EQ(::send(fd, request.constData(), size_t(request.size()), 0), request.size());

    // 64 KiB at most every 10 ms (what the small buffer holds), however long that takes in all.
    QByteArray received;
    bool ended = false;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        char buffer[64 * 1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            received.append(buffer, n);
        else if (n == 0)
            ended = true;
    });
    pace.start(10);
    const QByteArray head = "HTTP/1.1 200 N/A\r\nContent-Length: " + QByteArray::number(LongPage::kSize) + "\r\n\r\n";
    const qsizetype whole = head.size() + qsizetype(LongPage::kSize);
    // Bounded: the whole page at this pace takes some seconds, many times the idle time.
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended || received.size() >= whole; }, 60000));
    pace.stop();
    ::close(fd);
    ASSERT_EQ(received.size(), whole);
    EXPECT_TRUE(received.startsWith(head));
    for (qsizetype i = head.size(); i < whole; i += 999983)
        ASSERT_EQ(received[i], char('a' + (i - head.size()) % 26)) << i;
}
