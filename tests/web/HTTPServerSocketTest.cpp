#include "WebTestSupport.h"

#include "web/HTTPServerSocket.h"
#include "web/http/HTTPConnection.h"
#include "web/http/HTTPRequestContext.h"
#include "web/http/HTTPRequestHandler.h"

#include "platform/Clock.h"
#include "support/Fakes.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <stdexcept>

using webtest::httpResponse;

namespace {

class ListPage : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &c) override
    {
        c.Buffer = "LIST " + c.Variable("a") + c.Variable("b");
        c.StatusCode = 200;
    }
};

class BrokenPage : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &) override { throw std::runtime_error("broken"); }
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A server on loopback with one page.
bool serve(HTTPServerSocket &server, const char *path, std::shared_ptr<HTTPRequestHandler> page)
{
    server.Port = 0;
    server.AddURL(path, std::move(page));
    return server.Listen();
}

// A plain socket of the system connected to the port: it reads only when told to (a Qt socket
// would read all the time the event loop turns). A receive buffer of 0 keeps the system's size.
int connectPlain(quint16 port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct ServerTest : ::testing::Test
{
    void SetUp() override
    {
        QDir d(folder.path());
        d.mkpath("css");
        QFile::copy(testsupport::sourcePath("Resources/HTML-Stuff/Check.png"), folder.filePath("Check.png"));
        QFile::copy(testsupport::sourcePath("Resources/HTML-Stuff/css/index.html"), folder.filePath("css/index.html"));
        for (const char *name : {"probe.txt", "my page.html"}) {
            QFile f(folder.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("probe\n");
        }
        server.Port = 0;
        server.AddURL("/", std::filesystem::path(folder.path().toStdString()));
        server.AddURL("/index.htm", std::make_shared<ListPage>());
        server.AddURL("/broken", std::make_shared<BrokenPage>());
        ASSERT_TRUE(server.Listen()) << server.errorString().toStdString();
        port = server.boundPort();
        base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    }
    QByteArray get(const QString &path, const QStringList &extra = {})
    {
        return webtest::curl(QStringList{"-i", "--path-as-is"} + extra + QStringList{base + path});
    }

    QTemporaryDir folder;
    HTTPServerSocket server;
    quint16 port = 0;
    QString base;
};

} // namespace

TEST_F(ServerTest, CurlSeesTheExactAnswerForm)
{
    EXPECT_EQ(get("/"), httpResponse(200, "LIST "));
    EXPECT_EQ(get("/index.htm?a=1"), httpResponse(200, "LIST 1"));
    EXPECT_EQ(webtest::curl({"-i", "-d", "b=2", base + "/index.htm?a=1"}), httpResponse(200, "LIST 12"));
    EXPECT_EQ(get("/nothing"), httpResponse(404, QByteArray(HTTPRequestContext::kPage404.data(), 245)));
    EXPECT_EQ(get("/broken"), httpResponse(500, QByteArray(HTTPURLTable::kPage500.data(), 295)));
    EXPECT_EQ(get("/Check.png"), httpResponse(200, readFile(folder.filePath("Check.png"))));
    EXPECT_EQ(get("/css/"), httpResponse(200, readFile(folder.filePath("css/index.html"))));
    EXPECT_EQ(get("/probe.txt"), httpResponse(200, "probe\n"));
    // HEAD: the page's headers, no body, and the connection stays usable.
    EXPECT_EQ(webtest::curl({"-i", "-I", base + "/probe.txt", "--next", "-i", base + "/probe.txt"}),
              "HTTP/1.1 200 N/A\r\nContent-Length: 6\r\n\r\n" + httpResponse(200, "probe\n"));
}

TEST_F(ServerTest, PathTricksFindNothing)
{
    const QByteArray page404 = httpResponse(404, QByteArray(HTTPRequestContext::kPage404.data(), 245));
    for (const char *path : {"/%2e%2e/probe.txt", "/css/../probe.txt", "/../probe.txt", "/my%20page.html", "/css",
                             "//probe.txt", "/./probe.txt", "/css/%2e%2e/probe.txt", "/probe.txt%00"})
        EXPECT_EQ(get(path), page404) << path;
    // An absolute target is looked up as it stands and is in no table.
    webtest::RawClient c(port);
    c.send("GET " + base.toLatin1() + "/probe.txt HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\n\r\nGET /etc/passwd HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    EXPECT_EQ(c.waitFor(2 * page404.size()), page404 + page404);
}

TEST_F(ServerTest, PipelinedAndSplitRequestsOverOneConnection)
{
    webtest::RawClient c(port);
    ASSERT_TRUE(c.connected());
    c.send("GET /index.htm?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /index.htm?a=2 HTTP/1.1\r\nHost: 127.0.0.1:" +
           QByteArray::number(port) +
           "\r\n\r\n"
           "POST /index.htm?a=3 HTTP/1.1\r\nHost: 127.0.0.1:" +
           QByteArray::number(port) + "\r\nContent-Length: 3\r\n\r\nb=4");
    // The first names port 80, not this server's: refused; the other two answered in order.
    const QByteArray expected = httpResponse(403, QByteArray(HTTPConnection::kPage403.data(),
                                                             static_cast<qsizetype>(HTTPConnection::kPage403.size()))) +
                                httpResponse(200, "LIST 2") + httpResponse(200, "LIST 34");
    EXPECT_EQ(c.waitFor(expected.size()), expected);

    webtest::RawClient s(port);
    const QByteArray pieces[] = {"POST /index.htm HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nCont",
                                 "ent-Length: 3\r\n", "\r\nb"};
    for (const auto &p : pieces) {
        s.send(p);
        s.waitForMore(50);
        EXPECT_EQ(s.received(), QByteArray()); // nothing is answered before the request is whole
    }
    s.send("=5GET /index.htm?a=6 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    const QByteArray both = httpResponse(200, "LIST 5") + httpResponse(200, "LIST 6");
    EXPECT_EQ(s.waitFor(both.size()), both);
}

TEST_F(ServerTest, ForeignHostIsRefusedOverTheNetworkToo)
{
    const QByteArray page403(HTTPConnection::kPage403.data(), static_cast<qsizetype>(HTTPConnection::kPage403.size()));
    EXPECT_EQ(get("/probe.txt", {"-H", "Host: attacker.example"}), httpResponse(403, page403));
    EXPECT_EQ(get("/probe.txt", {"-H", "Host: localhost:" + QString::number(port)}), httpResponse(200, "probe\n"));
}

TEST_F(ServerTest, OversizedRequestsAreAnsweredAndClosed)
{
    webtest::RawClient head(port);
    head.send("GET /index.htm HTTP/1.1\r\nX: " + QByteArray(70 * 1024, 'a'));
    const QByteArray r431 = httpResponse(
        431, QByteArray(HTTPConnection::kPage431.data(), static_cast<qsizetype>(HTTPConnection::kPage431.size())));
    EXPECT_EQ(head.waitFor(r431.size()), r431);
    EXPECT_TRUE(head.waitClosed());

    webtest::RawClient body(port);
    body.send("POST /index.htm HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
              "\r\nContent-Length: 1048577\r\n\r\n");
    const QByteArray r413 = httpResponse(
        413, QByteArray(HTTPConnection::kPage413.data(), static_cast<qsizetype>(HTTPConnection::kPage413.size())));
    EXPECT_EQ(body.waitFor(r413.size()), r413);
    EXPECT_TRUE(body.waitClosed());

    // A body at the limit is read whole.
    webtest::RawClient ok(port);
    ok.send("POST /index.htm HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
            "\r\nContent-Length: 1048576\r\n\r\nb=" + QByteArray(1048574, 'x'));
    EXPECT_TRUE(ok.waitFor(40).startsWith("HTTP/1.1 200 N/A\r\nContent-Length: 1048579\r\n"));
}

// A client that asks for the end of the connection gets its answer and then the end, at once
// instead of after the idle time.
TEST_F(ServerTest, ConnectionsEndAfterTheAnswerWhenTheClientAsks)
{
    const QByteArray answer = "HTTP/1.1 200 N/A\r\nConnection: close\r\nContent-Length: 6\r\n\r\nprobe\n";
    for (const QByteArray &request :
         {QByteArray("GET /probe.txt HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n"),
          "GET /probe.txt HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nConnection: close\r\n\r\n"}) {
        webtest::RawClient c(port);
        c.send(request);
        EXPECT_EQ(c.waitFor(answer.size()), answer) << request.constData();
        EXPECT_TRUE(c.waitClosed()) << request.constData();
    }
}

// At the cap a waiting client is served at once: the idle keep-alive connection silent longest
// is closed for it. Connections in the middle of a request are passed over even when quieter,
// and get their answers.
TEST(HTTPServerLimits, AtTheCapTheQuietestIdleConnectionGivesWay)
{
    FakeClock clock;
    ScopedClock scoped(clock);
    HTTPServerSocket server;
    server.Port = 0;
    server.AddURL("/index.htm", std::make_shared<ListPage>());
    ASSERT_TRUE(server.Listen());
    const quint16 port = server.boundPort();

    // Each sends its last bytes half a second after the one before (all within the time a slow
    // connection is given): the first is the quietest. The
    // first two are in the middle of a request (a head, a body); the rest have had their answers.
    // (A request begun comes in one piece with one that is answered, so that the answer shows
    // the server has it.)
    const QByteArray begun[] = {"GET /index.htm?a=head HTTP/1.1\r\n",
                                "POST /index.htm HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                    "\r\nContent-Length: 6\r\n\r\nb=bo"};
    std::list<webtest::RawClient> ten;
    for (int i = 0; i < 10; ++i) {
        clock.advanceMonotonicMs(500);
        webtest::RawClient &c = ten.emplace_back(port);
        c.send("GET /index.htm?a=" + QByteArray::number(i) +
               " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n" + (i < 2 ? begun[i] : ""));
        const QByteArray answer = httpResponse(200, "LIST " + QByteArray::number(i));
        ASSERT_EQ(c.waitFor(answer.size()), answer);
    }

    std::list<webtest::RawClient> newcomers;
    auto it = std::next(ten.begin(), 2);
    for (int n = 0; n < 3; ++n, ++it) {
        clock.advanceMonotonicMs(500);
        webtest::RawClient &c = newcomers.emplace_back(port);
        c.send("GET /index.htm?a=new HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
        EXPECT_EQ(c.waitFor(httpResponse(200, "LIST new").size()), httpResponse(200, "LIST new")) << n;
        EXPECT_TRUE(it->waitClosed()) << n;
    }
    for (; it != ten.end(); ++it)
        EXPECT_TRUE(it->connected());

    // The two in the middle of a request were passed over, and are answered as always.
    ten.front().send("Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    std::next(ten.begin())->send("dy");
    const QByteArray head = httpResponse(200, "LIST 0") + httpResponse(200, "LIST head");
    const QByteArray body = httpResponse(200, "LIST 1") + httpResponse(200, "LIST body");
    EXPECT_EQ(ten.front().waitFor(head.size()), head);
    EXPECT_EQ(std::next(ten.begin())->waitFor(body.size()), body);
}

// While every connection is in the middle of a request, a waiting client waits; the first
// connection whose request is answered then gives way.
TEST(HTTPServerLimits, AtTheCapAWaitingClientWaitsForARequestToEnd)
{
    HTTPServerSocket server;
    server.Port = 0;
    server.IdleTimeoutMs = 60000; // no connection goes idle while this test runs
    server.AddURL("/index.htm", std::make_shared<ListPage>());
    ASSERT_TRUE(server.Listen());
    const quint16 port = server.boundPort();

    // Each has a request answered and the next one begun (in one piece: the answer shows that
    // the server has the beginning too).
    std::list<webtest::RawClient> ten;
    for (int i = 0; i < 10; ++i) {
        webtest::RawClient &c = ten.emplace_back(port);
        c.send("GET /index.htm HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
               "\r\n\r\nGET /index.htm?a=" + QByteArray::number(i) + " HTTP/1.1\r\n");
        ASSERT_EQ(c.waitFor(httpResponse(200, "LIST ").size()), httpResponse(200, "LIST "));
    }
    webtest::RawClient eleventh(port);
    eleventh.send("GET /index.htm?a=11 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    eleventh.waitForMore(300);
    EXPECT_EQ(eleventh.received(), QByteArray()); // waits for a free place

    webtest::RawClient &fifth = *std::next(ten.begin(), 4);
    fifth.send("Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    const QByteArray answers = httpResponse(200, "LIST ") + httpResponse(200, "LIST 4");
    EXPECT_EQ(fifth.waitFor(answers.size()), answers);
    EXPECT_TRUE(fifth.waitClosed());
    EXPECT_EQ(eleventh.waitFor(httpResponse(200, "LIST 11").size()), httpResponse(200, "LIST 11"));

    for (auto &c : ten)
        c.close();
    eleventh.close();
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.ActiveConnections() == 0; }, 5000));
}

TEST(HTTPServerLimits, SilentConnectionsAreClosedAfterTheIdleTime)
{
    HTTPServerSocket server;
    server.Port = 0;
    server.IdleTimeoutMs = 1000;
    server.AddURL("/index.htm", std::make_shared<ListPage>());
    ASSERT_TRUE(server.Listen());
    const quint16 port = server.boundPort();

    // Answered and then silent, and silent from the start.
    std::list<webtest::RawClient> silent;
    for (int i = 0; i < 3; ++i) {
        silent.emplace_back(port);
        if (i < 2) {
            silent.back().send("GET /index.htm HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
            EXPECT_EQ(silent.back().waitFor(httpResponse(200, "LIST ").size()), httpResponse(200, "LIST "));
        }
    }
    for (auto &c : silent)
        EXPECT_TRUE(c.waitClosed(10000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.ActiveConnections() == 0; }, 3000));
}

// A peer that pipelines many requests and reads nothing gets no more answers than the system and
// a bounded buffer hold; once it reads, the rest follow, all of them and in order.
TEST(HTTPServerLimits, UnreadAnswersHoldBackFurtherRequests)
{
    class BigPage : public HTTPRequestHandler
    {
    public:
        void HandleRequest(HTTPRequestContext &c) override
        {
            c.Buffer = std::string(64 * 1024 - 6, 'x') + c.Variable("n");
            c.StatusCode = 200;
            ++calls;
        }
        int calls = 0;
    };
    auto page = std::make_shared<BigPage>();
    HTTPServerSocket server;
    ASSERT_TRUE(serve(server, "/big", page));

    constexpr int kRequests = 1000; // 64 MiB of answers
    const int fd = connectPlain(server.boundPort());
    ASSERT_GE(fd, 0);
    QByteArray requests;
    for (int i = 0; i < kRequests; ++i)
        requests += "GET /big?n=" + QByteArray::number(100000 + i) +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.boundPort()) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, requests.constData(), size_t(requests.size()), MSG_NOSIGNAL), requests.size());
    // The server answers what it can while the peer reads nothing; the wait ends early once it
    // has answered too many.
    testsupport::waitUntil([&] { return page->calls >= kRequests / 2; }, 1500);
    EXPECT_LT(page->calls, kRequests / 2);

    const QByteArray one = webtest::httpResponse(200, QByteArray(64 * 1024 - 6, 'x') + "100000");
    QByteArray received;
    testsupport::waitUntil(
        [&] {
            char chunk[65536];
            for (;;) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                received.append(chunk, n);
            }
            return received.size() >= one.size() * kRequests;
        },
        60000);
    ::close(fd);
    ASSERT_EQ(received.size(), one.size() * kRequests);
    EXPECT_EQ(page->calls, kRequests);
    for (int i = 0; i < kRequests; i += 111)
        EXPECT_EQ(received.mid(qsizetype(i) * one.size(), one.size()).right(6), QByteArray::number(100000 + i)) << i;
}

// A body of many shared pieces, answered twice over one connection whose peer reads only
// after both answers were queued: the pieces go out in order, each whole, behind the bytes that
// still wait, however the system cuts the sends.
TEST(HTTPServerLimits, AnswersOfManySharedPiecesArriveWholeAndInOrder)
{
    class PiecesPage : public HTTPRequestHandler
    {
    public:
        PiecesPage()
        {
            for (int i = 0; i < 300; ++i) {
                auto piece = std::make_shared<std::string>(std::size_t(1 + (i * 7919) % 40000), char('a' + i % 26));
                piece->append(std::to_string(i));
                body += *piece;
                pieces.push_back(std::move(piece));
            }
        }
        void HandleRequest(HTTPRequestContext &c) override
        {
            c.Buffer.clear();
            c.SharedBody = pieces;
            c.StatusCode = 200;
            ++calls;
        }
        std::vector<std::shared_ptr<const std::string>> pieces;
        std::string body;
        int calls = 0;
    };
    auto page = std::make_shared<PiecesPage>();
    HTTPServerSocket server;
    ASSERT_TRUE(serve(server, "/pieces", page));
    // A small window: the server's sends are cut short again and again.
    const int fd = connectPlain(server.boundPort(), 4096);
    ASSERT_GE(fd, 0);
    const QByteArray requests =
        "GET /pieces HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.boundPort()) +
        "\r\n\r\nGET /pieces HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.boundPort()) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, requests.constData(), size_t(requests.size()), MSG_NOSIGNAL), requests.size());
    ASSERT_TRUE(testsupport::waitUntil([&] { return page->calls >= 1; })); // answered, and left unread

    const QByteArray one = webtest::httpResponse(200, QByteArray::fromStdString(page->body));
    QByteArray received;
    testsupport::waitUntil(
        [&] {
            char chunk[7000]; // small reads: the server sends in many short turns
            for (;;) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                received.append(chunk, n);
            }
            return received.size() >= 2 * one.size();
        },
        30000);
    ::close(fd);
    ASSERT_EQ(received.size(), 2 * one.size());
    EXPECT_TRUE(received.startsWith(one));
    EXPECT_TRUE(received.endsWith(one));
}

// Every listening socket of the server, as the kernel lists them, is bound to a loopback address.
TEST(HTTPServerLimits, ListensOnLoopbackOnly)
{
    HTTPServerSocket server;
    server.Port = 0;
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(server.IsListening());
    const QByteArray portHex = QByteArray::number(server.boundPort(), 16).toUpper().rightJustified(4, '0');
    int listeners = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            if (cols.size() < 4 || !cols[1].endsWith(":" + portHex) || cols[3] != "0A")
                continue;
            ++listeners;
            const QByteArray addr = cols[1].left(cols[1].indexOf(':'));
            EXPECT_TRUE(addr == "0100007F" || addr == "00000000000000000000000001000000") << addr.constData();
        }
    }
    EXPECT_GE(listeners, 1);
    server.StopListening();
    EXPECT_FALSE(server.IsListening());

    // A port that is taken: Listen reports it.
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost, 0));
    HTTPServerSocket taken;
    taken.Port = blocker.serverPort();
    EXPECT_FALSE(taken.Listen());
    EXPECT_FALSE(taken.errorString().isEmpty());
}
