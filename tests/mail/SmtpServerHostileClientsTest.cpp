// The local SMTP server under careless and hostile local clients: connections that end at any
// stage give their slot back, a peer that never reads is held back, clients that hold every slot
// do not keep a fresh one out, and a client that closes its sending side still gets its replies.

#include "SmtpServerTestEnv.h"

#include "platform/Clock.h"
#include "support/Fakes.h"
#include "support/LocalServerHostileClients.h"

#include <QTimer>

#include <list>

using namespace smtptest;

namespace {

// The local SMTP server for the hostile-client cases that both local servers share.
class SmtpServer
{
public:
    bool start() { return env.start(); }
    void setProgressDeadlineMs(int ms) { env.listener.ProgressDeadlineMs = ms; }
    quint16 port() const { return env.port; }
    int connectedCount() const { return env.listener.connectedCount(); }
    int waitingCount() const { return env.listener.waitingCount(); }
    QByteArray greeting() const
    {
        return "220 127.0.0.1 SMTP Server " + MainModule::applicationName().toUtf8() + " is glad to see you!\r\n";
    }
    QByteArray request(int) const { return "NOOP\r\n"; }
    QByteArray answer(int) const { return "250 NOOP OK\r\n"; }
    QByteArray dribble() const { return "N"; }
    void expectDeadlineClosesLogged(int n)
    {
        EXPECT_EQ(env.log().count("SMTP-connection closed: no complete command in time"), n);
    }
    QByteArray holderOpening() const { return "HELO holder\r\n"; }
    QByteArray holderOpeningReply() const { return "]\r\n"; }
    // A transaction begun, then help asked for again and again (no progress).
    QByteArray unreadOpening() const { return "MAIL FROM:<h@x>\r\n" + QByteArray("HELP\r\n").repeated(100); }
    // A fresh client is greeted (within the wait's bound) and its message is stored.
    void expectFreshClientServed(int n)
    {
        RawClient fresh;
        ASSERT_TRUE(fresh.open(env.port)) << n;
        ASSERT_TRUE(fresh.startData()) << n;
        fresh.send("Subject: fresh " + QByteArray::number(n) + "\r\n\r\nhello\r\n.\r\n");
        EXPECT_FALSE(savedName(fresh.readUntil("\r\n")).isEmpty()) << n;
        fresh.send("QUIT\r\n");
        EXPECT_TRUE(fresh.waitClosed()) << n;
    }
    void expectAfterHolders(int served)
    {
        EXPECT_EQ(env.messageFiles().size(), served); // no holder stored anything
        EXPECT_TRUE(env.log().contains("SMTP-connection closed: its slot went to a waiting client"));
    }
    QByteArray halfClosedRequests() const
    {
        return "HELO me\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nDATA\r\nSubject: half\r\n\r\nbody\r\n.\r\nQUIT\r\n";
    }
    void expectHalfClosedAnswers(const QByteArray &received)
    {
        // The greeting, six replies (the message's names it), then the end.
        const QList<QByteArray> lines = received.split('\n');
        ASSERT_EQ(lines.size(), 8) << received.toStdString();
        EXPECT_EQ(lines[6], "221 See ya in cyberspace\r");
        const QString name = savedName(lines[5] + '\n');
        ASSERT_FALSE(name.isEmpty()) << received.toStdString();
        // Stored once, and named in the reply.
        EXPECT_EQ(env.messageFiles(), QStringList{name});
        ASSERT_EQ(env.records().size(), 1u);
        EXPECT_EQ(env.records()[0].MsgFile, name);
    }

    ServerEnv env;
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Smtp, LocalServerHostileClients, SmtpServer);

TEST(SmtpServerHostileClients, APeerThatDoesNotReadIsHeldBackAndServedOnceItReads)
{
    ServerEnv env;
    ASSERT_TRUE(env.start());
    RawClient c;
    ASSERT_TRUE(c.open(env.port));
    ASSERT_TRUE(c.exchange("MAIL FROM:<a@x>\r\n").startsWith("250 "));
    ASSERT_EQ(env.sessions.size(), 1);
    QPointer<SMTPServerSocket> session = env.sessions.first();

    // Every RCPT line is echoed in its reply: 16 MiB of replies that the client does not read.
    const QByteArray line = "RCPT TO:<" + QByteArray(1000, 'r') + "@y>\r\n";
    constexpr int kLines = 16 * 1024;
    c.socket.setReadBufferSize(4096); // the client's own socket stops taking replies too
    QByteArray all;
    for (int i = 0; i < kLines; ++i)
        all += line;
    c.socket.write(all);
    qint64 mostUnsent = 0;
    const auto watch = [&] {
        if (session)
            mostUnsent = std::max(mostUnsent, session->BytesToWrite());
    };
    // The replies pile up to the bound (however slow this machine is), then stay there.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            watch();
            return mostUnsent >= session->MaxUnsentBytes;
        },
        20000));
    testsupport::waitUntil(
        [&] {
            watch();
            return false;
        },
        500);
    ASSERT_TRUE(session);
    EXPECT_GT(mostUnsent, 0);
    // One read's worth of replies may go past the bound before reading stops.
    EXPECT_LE(mostUnsent, session->MaxUnsentBytes + 128 * 1024);
    EXPECT_GT(c.socket.bytesToWrite(), 0) << "the server went on reading";

    // Once the client reads, every reply comes, in order.
    const QByteArray reply = "250 Recipient <" + QByteArray(1000, 'r') + "@y> Ok\r\n";
    QByteArray received;
    testsupport::waitUntil(
        [&] {
            received += c.socket.readAll();
            return received.size() >= reply.size() * kLines;
        },
        30000);
    EXPECT_EQ(received.size(), reply.size() * kLines);
    EXPECT_TRUE(received.startsWith(reply) && received.endsWith(reply));
}

// Ten clients at the cap that keep sending, by a timer, the bytes of drip a few at a time, over
// and over; a fresh client after them must still be greeted and get its message stored. Some
// holders are closed by the limits that hold whether or not anyone waits; the others give way
// to a waiting client once they have made too little progress for the given-way time.
namespace {

struct Holders
{
    const char *kind;
    QByteArray opening;      // sent once, after the greeting
    QByteArray openingReply; // how the answer to it ends
    QByteArray drip;
    int bytesPerTick;
    int everyMs;
    const char *logged; // how the server tells why a holder went; null: more than one way
    // The holder keeps to the limits that hold without a waiting client; it gives way only after
    // the given-way time (driven on the test's clock).
    bool givesWayLater = false;
};

void PrintTo(const Holders &h, std::ostream *os)
{
    *os << h.kind;
}

} // namespace

class SmtpServerHeldSlots : public ::testing::TestWithParam<Holders>
{
protected:
    void startHolders()
    {
        const Holders &h = GetParam();
        for (int i = 0; i < 10; ++i) {
            RawClient &holder = holders.emplace_back();
            ASSERT_TRUE(holder.open(env.port));
            holder.send(h.opening);
            ASSERT_TRUE(holder.readUntil(h.openingReply).endsWith(h.openingReply));
        }
        QObject::connect(&timer, &QTimer::timeout, [this, &h] {
            const QByteArray piece = h.drip.mid(m_pos, h.bytesPerTick);
            m_pos = (m_pos + h.bytesPerTick) % h.drip.size();
            for (RawClient &holder : holders)
                if (holder.socket.state() == QAbstractSocket::ConnectedState)
                    holder.send(piece);
        });
        timer.start(h.everyMs);
    }
    FakeClock clock;
    ScopedClock scopedClock{clock};
    SmtpServer server;
    ServerEnv &env = server.env;
    std::list<RawClient> holders;
    QTimer timer;

private:
    qsizetype m_pos = 0;
};

TEST_P(SmtpServerHeldSlots, DoNotKeepAFreshClientOut)
{
    const Holders &h = GetParam();
    env.listener.ProgressDeadlineMs = 300;
    // Mail data that comes at all keeps to the minimum rate of every session.
    if (h.givesWayLater)
        env.listener.MinDataBytesPerSecond = 1;
    ASSERT_TRUE(env.start());
    startHolders();
    EXPECT_EQ(env.listener.connectedCount(), 10);
    // The sessions after them get a deadline that the test's own pace cannot miss.
    env.listener.ProgressDeadlineMs = 30000;
    if (h.givesWayLater) {
        // Three clients wait at once; once the holders have gone the given-way time without
        // enough progress, one gives way to each.
        std::list<RawClient> fresh;
        for (int n = 0; n < 3; ++n)
            fresh.emplace_back().socket.connectToHost(QHostAddress::LocalHost, env.port);
        ASSERT_TRUE(testsupport::waitUntil([&] { return env.listener.waitingCount() == 3; }));
        clock.advanceMonotonicMs(10000);
        int n = 0;
        for (RawClient &f : fresh) {
            EXPECT_TRUE(f.readUntil("\r\n").startsWith("220 ")) << n;
            ASSERT_TRUE(f.startData()) << n;
            f.send("Subject: fresh " + QByteArray::number(n++) + "\r\n\r\nhello\r\n.\r\n");
            EXPECT_FALSE(savedName(f.readUntil("\r\n")).isEmpty()) << n;
        }
    } else {
        for (int n = 0; n < 3; ++n)
            server.expectFreshClientServed(n);
    }
    timer.stop();
    EXPECT_EQ(env.messageFiles().size(), 3); // no holder stored anything
    if (h.logged) {
        EXPECT_TRUE(env.log().contains(h.logged)) << env.log().toStdString();
    }
    if (h.givesWayLater) {
        // One holder gave way for each fresh client, with the 421 line; the others go on.
        int gone = 0;
        for (RawClient &holder : holders) {
            if (holder.socket.state() == QAbstractSocket::ConnectedState)
                continue;
            ++gone;
            EXPECT_TRUE(holder.readUntil("\r\n").endsWith(" is busy, closing connection\r\n"));
        }
        EXPECT_EQ(gone, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SmtpServerHeldSlots,
                         ::testing::Values(
                             // Lines of NOOP a byte at a time, each line complete well within the deadline.
                             Holders{"NoopByteByByte", "", "", "NOOP\r\n", 1, 20, nullptr},
                             // Mail data far below the minimum rate.
                             Holders{"SlowData", "MAIL FROM:<h@x>\r\nRCPT TO:<h@y>\r\nDATA\r\nSubject: slow\r\n\r\n",
                                     "<CRLF>.<CRLF>\r\n", "x", 1, 50, "mail data too slow"},
                             // A transaction begun, then only NOOPs: no progress.
                             Holders{"MailThenNoop", "MAIL FROM:<h@x>\r\n", "Ok\r\n", "NOOP\r\n", 6, 100,
                                     "its slot went to a waiting client", true},
                             // Help asked for again and again is no progress either.
                             Holders{"MailThenHelp", "MAIL FROM:<h@x>\r\nRCPT TO:<h@y>\r\n", "Ok\r\n",
                                     "HELP\r\nNOOP\r\n", 12, 100, "its slot went to a waiting client", true},
                             // Mail data that keeps coming, far below the rate a fresh client is
                             // worth giving way for.
                             Holders{
                                 "TrickledData", "MAIL FROM:<h@x>\r\nRCPT TO:<h@y>\r\nDATA\r\nSubject: trickle\r\n\r\n",
                                 "<CRLF>.<CRLF>\r\n", "0123456789", 10, 20, "its slot went to a waiting client", true}),
                         [](const auto &info) { return std::string(info.param.kind); });

TEST(SmtpServerHostileClients, MailDataAtAnAdequatePaceIsNotCut)
{
    ServerEnv env;
    env.listener.ProgressDeadlineMs = 500;
    env.listener.MinDataBytesPerSecond = 256;
    ASSERT_TRUE(env.start());
    RawClient c;
    ASSERT_TRUE(c.open(env.port));
    ASSERT_TRUE(c.startData());
    // 100 bytes every 50 ms for two seconds: several periods, each well above the minimum.
    const QByteArray line = QByteArray(98, 'b') + "\r\n";
    int sent = 0;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        if (++sent <= 40) {
            c.send(line);
        } else {
            c.send(".\r\n");
            pace.stop();
        }
    });
    pace.start(50);
    const QString name = savedName(c.readUntil("\r\n", 10000));
    ASSERT_FALSE(name.isEmpty());
    EXPECT_EQ(env.file(name).size(), 40 * line.size() - 2);
}

namespace {

// What Chromium sends when a page of another site posts a text/plain form to the SMTP port
// (captured from Debian's chromium; the port in Host is filled in). The form's field carries a
// whole SMTP transaction.
QByteArray browserFormPost(quint16 port)
{
    const QByteArray body = "a=HELO evil\r\nMAIL FROM:<evil@example.org>\r\nRCPT TO:<victim@example.org>\r\nDATA\r\n"
                            "Subject: injected\r\n\r\nhello\r\n.\r\nQUIT\r\n\r\n";
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nConnection: keep-alive\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nCache-Control: max-age=0\r\nsec-ch-ua: \"Not:A-Brand\";v=\"8\", \"Chromium\";v=\"156\"\r\n"
           "sec-ch-ua-mobile: ?0\r\nsec-ch-ua-platform: \"Linux\"\r\nUpgrade-Insecure-Requests: 1\r\n"
           "Content-Type: text/plain\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like "
           "Gecko) HeadlessChrome/156.0.0.0 Safari/537.36\r\nOrigin: http://127.0.0.1:40665\r\nAccept: "
           "text/html,application/xhtml+xml,application/xml;q=0.9,image/jxl,image/avif,image/webp,image/apng,*/"
           "*;q=0.8,application/signed-exchange;v=b3;q=0.7\r\nSec-Fetch-Site: same-site\r\nSec-Fetch-Mode: "
           "navigate\r\nSec-Fetch-Dest: document\r\nReferer: http://127.0.0.1:40665/\r\nAccept-Encoding: gzip, "
           "deflate, br, zstd\r\nAccept-Language: en-US,en;q=0.9\r\n\r\n" +
           body;
}

} // namespace

TEST(SmtpServerHostileClients, LinesOfHttpAreToldApart)
{
    for (const char *line :
         {"GET / HTTP/1.1", "POST /x HTTP/1.1", "CONNECT 127.0.0.1:25 HTTP/1.1", "HEAD / HTTP/1.0", "PUT /x HTTP/1.1",
          "OPTIONS * HTTP/1.1", "DELETE /x", "PROPFIND /dav HTTP/1.1", "Host: 127.0.0.1:2525",
          "User-Agent: Mozilla/5.0", "sec-ch-ua: x", "Content-Type:text/plain", "X-Forwarded-For: 1"})
        EXPECT_TRUE(SMTPServerSocket::LooksLikeHttp(line)) << line;
    for (const char *line : {"HELO get.example", "MAIL FROM:<a@x>", "RCPT TO: <b@y>", "DATA", "NOOP", "HELP GET",
                             "QUIT", "MAIL FROM:<http://x>", "VRFY Host: x", "getaway now", ": x", "1x: y", ""})
        EXPECT_FALSE(SMTPServerSocket::LooksLikeHttp(line)) << line;
}

// A line of HTTP ends the session at once with 421, wherever it comes; nothing of the session
// is stored, neither the transaction begun before it nor the commands after it.
TEST(SmtpServerHostileClients, HttpEndsTheSessionAndNothingIsStored)
{
    ServerEnv env;
    ASSERT_TRUE(env.start());
    const QByteArray closing =
        " SMTP Server " + MainModule::applicationName().toUtf8() + " speaks only SMTP, closing connection\r\n";
    const struct
    {
        const char *name;
        QByteArray sent;
        int repliesBefore; // replies to the SMTP lines before the line of HTTP
    } cases[] = {
        {"browser form", browserFormPost(env.port), 0},
        {"header in a transaction",
         "HELO x\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nHost: 127.0.0.1\r\nDATA\r\nSubject: s\r\n\r\nbody\r\n.\r\n", 3},
        {"request line first", "CONNECT 127.0.0.1:25 HTTP/1.1\r\nMAIL FROM:<a@x>\r\n", 0},
    };
    for (const auto &c : cases) {
        RawClient client;
        ASSERT_TRUE(client.open(env.port)) << c.name;
        client.send(c.sent);
        EXPECT_TRUE(client.waitClosed()) << c.name;
        const QByteArray replies = client.readUntil("\r\n");
        const QList<QByteArray> lines = replies.split('\n');
        ASSERT_EQ(lines.size(), c.repliesBefore + 2) << c.name << replies.toStdString();
        EXPECT_TRUE(replies.startsWith("421 ") || c.repliesBefore > 0) << c.name;
        EXPECT_TRUE(replies.endsWith(closing)) << c.name << replies.toStdString();
    }
    EXPECT_TRUE(env.messageFiles().isEmpty());
    EXPECT_TRUE(env.records().empty());
    EXPECT_TRUE(env.log().contains("SMTP-connection closed: not an SMTP command"));
}

// Twenty refused commands end a session: the twentieth gets its reply, then 421.
TEST(SmtpServerHostileClients, TwentyRefusedCommandsEndTheSession)
{
    ServerEnv env;
    ASSERT_TRUE(env.start());
    RawClient c;
    ASSERT_TRUE(c.open(env.port));
    // Accepted and idle commands in between do not count.
    QByteArray commands = "HELO x\r\nNOOP\r\n";
    for (int i = 0; i < 50; ++i)
        commands += "XYZZY " + QByteArray::number(i) + "\r\n";
    c.send(commands);
    EXPECT_TRUE(c.waitClosed());
    const QByteArray replies = c.readUntil("\r\n");
    const QByteArray refused = "500 Unrecognized Command. Type \"HELP\" for a list of Commands.\r\n";
    EXPECT_EQ(replies.count(refused), SMTPServerSocket::kMaxRefusedCommands);
    EXPECT_TRUE(replies.endsWith(refused + "421 127.0.0.1 SMTP Server " + MainModule::applicationName().toUtf8() +
                                 " has refused too many commands, closing connection\r\n"))
        << replies.toStdString();
    EXPECT_TRUE(env.log().contains("SMTP-connection closed: too many refused commands"));
}

// A real browser, made by a page of another site to post a form to the SMTP port, stores nothing.
TEST(SmtpServerHostileClients, ABrowserPostingToTheSmtpPortStoresNothing)
{
    ServerEnv env;
    ASSERT_TRUE(env.start());
    QByteArray out, err;
    const int rc = testsupport::runProgramWhileServing(
        testsupport::systemPython(),
        {testsupport::sourcePath(QStringLiteral("tests/peers/web_browser.py")), QStringLiteral("post"),
         QStringLiteral("http://127.0.0.1:%1/").arg(env.port),
         QStringLiteral("HELO evil\r\nMAIL FROM:<evil@example.org>\r\nRCPT TO:<victim@example.org>\r\nDATA\r\n"
                        "Subject: injected\r\n\r\nhello\r\n.\r\nQUIT\r\n")},
        &out, &err, 120000);
    ASSERT_EQ(rc, 0) << err.toStdString();
    EXPECT_TRUE(out.contains("DONE")) << out.toStdString();
    EXPECT_TRUE(env.log().contains("SMTP-connection closed: not an SMTP command")) << env.log().toStdString();
    EXPECT_TRUE(env.messageFiles().isEmpty());
    EXPECT_TRUE(env.records().empty());
}
