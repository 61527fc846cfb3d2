// The local SMTP server under careless and hostile local clients: connections that end at any
// stage give their slot back, a peer that never reads is held back, clients that hold every slot
// do not keep a fresh one out, and a client that closes its sending side still gets its replies.

#include "SmtpServerTestEnv.h"

#include <QTimer>

#include <list>

using namespace smtptest;

namespace {

// Opens n clients at once and checks that every one of them is greeted (all served together).
void expectAllServed(ServerEnv &env, int n)
{
    std::list<RawClient> clients;
    for (int i = 0; i < n; ++i)
        clients.emplace_back().socket.connectToHost(QHostAddress::LocalHost, env.port);
    int greeted = 0;
    for (RawClient &c : clients)
        greeted += c.readUntil("\r\n").startsWith("220 ") ? 1 : 0;
    EXPECT_EQ(greeted, n);
    EXPECT_EQ(env.listener.connectedCount(), n);
}

} // namespace

TEST(SmtpServerHostileClients, ShuffledClosesLeaveEverySlotServing)
{
    ServerEnv env;
    ASSERT_TRUE(env.start());
    for (unsigned round = 1; round <= 2; ++round) {
        testsupport::openAndCloseShuffled(env.port, 30, round);
        ASSERT_TRUE(testsupport::waitUntil([&] { return env.listener.connectedCount() == 0; }))
            << "round " << round << ": " << env.listener.connectedCount() << " slots still held";
    }
    expectAllServed(env, 10);
}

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

TEST(SmtpServerHostileClients, DribblingClientsAreClosedAtTheDeadline)
{
    ServerEnv env;
    env.listener.ProgressDeadlineMs = 300;
    ASSERT_TRUE(env.start());
    std::list<RawClient> dribblers;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(dribblers.emplace_back().open(env.port));
    // One byte of a command that never ends, every 50 ms, from each of them.
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (RawClient &d : dribblers)
            if (d.socket.state() == QAbstractSocket::ConnectedState)
                d.send("N");
    });
    drip.start(50);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return std::all_of(dribblers.begin(), dribblers.end(),
                               [](RawClient &d) { return d.socket.state() == QAbstractSocket::UnconnectedState; });
        },
        10000));
    drip.stop();
    EXPECT_TRUE(env.log().contains("SMTP-connection closed: no complete command in time"));

    // A line that is completed in time is served as always. (Its deadline leaves a wide margin
    // over the pause, so that a busy machine cannot turn the pause into a miss.)
    env.listener.ProgressDeadlineMs = 3000;
    RawClient fresh;
    ASSERT_TRUE(fresh.open(env.port));
    fresh.send("NO");
    QTimer::singleShot(100, [&] { fresh.send("OP\r\n"); });
    EXPECT_EQ(fresh.readUntil("\r\n"), QByteArray("250 NOOP OK\r\n"));
}

// Ten clients at the cap that keep sending, by a timer, the bytes of drip a few at a time, over
// and over; a fresh client after them must still be greeted and get its message stored.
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

    ServerEnv env;
    std::list<RawClient> holders;
    QTimer timer;

private:
    qsizetype m_pos = 0;
};

TEST_P(SmtpServerHeldSlots, DoNotKeepAFreshClientOut)
{
    env.listener.ProgressDeadlineMs = 300;
    ASSERT_TRUE(env.start());
    startHolders();
    EXPECT_EQ(env.listener.connectedCount(), 10);
    // The sessions after them get a deadline that the test's own pace cannot miss.
    env.listener.ProgressDeadlineMs = 30000;
    for (int n = 0; n < 3; ++n)
        expectFreshClientServed(n);
    timer.stop();
    EXPECT_EQ(env.messageFiles().size(), 3); // no holder stored anything
    if (GetParam().logged) {
        EXPECT_TRUE(env.log().contains(GetParam().logged)) << env.log().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SmtpServerHeldSlots,
                         ::testing::Values(
                             // Complete commands between transactions, each a sign of life for the idle limit.
                             Holders{"Noop", "HELO holder\r\n", "]\r\n", "NOOP\r\n", 6, 100,
                                     "its slot went to a waiting client"},
                             // Lines of NOOP a byte at a time, each line complete well within the deadline.
                             Holders{"NoopByteByByte", "", "", "NOOP\r\n", 1, 20, nullptr},
                             // Mail data far below the minimum rate.
                             Holders{"SlowData", "MAIL FROM:<h@x>\r\nRCPT TO:<h@y>\r\nDATA\r\nSubject: slow\r\n\r\n",
                                     "<CRLF>.<CRLF>\r\n", "x", 1, 50, "mail data too slow"}),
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

TEST(SmtpServerHostileClients, AHalfClosedTransactionGetsItsReplies)
{
    ServerEnv env;
    ASSERT_TRUE(env.start());
    RawClient c;
    ASSERT_TRUE(c.open(env.port));
    c.send("HELO me\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nDATA\r\nSubject: half\r\n\r\nbody\r\n.\r\nQUIT\r\n");
    testsupport::shutdownSending(c.socket);
    const QByteArray replies = c.readUntil("221 See ya in cyberspace\r\n");
    const QList<QByteArray> lines = replies.split('\n');
    ASSERT_EQ(lines.size(), 7) << replies.toStdString();
    const QString name = savedName(lines[4] + '\n');
    ASSERT_FALSE(name.isEmpty()) << replies.toStdString();
    EXPECT_TRUE(c.waitClosed());
    // Stored once, and named in the reply.
    EXPECT_EQ(env.messageFiles(), QStringList{name});
    ASSERT_EQ(env.records().size(), 1u);
    EXPECT_EQ(env.records()[0].MsgFile, name);
}
