// Large messages: mail data goes to its staged file as it arrives, so that many sessions in the
// middle of large messages keep the program small, and what is stored is exactly what was sent.

#include "SmtpServerTestEnv.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>

#include <fstream>
#include <iostream>
#include <map>

using namespace smtptest;

namespace {

// A line of /proc/self/status, in KiB; -1 when it is not there.
qint64 statusKiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(std::strlen(key)));
    }
    return -1;
}

QByteArray sha256Of(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return "<unreadable>";
    return hash.result().toHex();
}

} // namespace

// Ten mail programs each send 30 MB of mail data and wait in the data phase. With everything
// received, the process has grown by far less than the 300 MB of data; the data is in the staged
// files on disk. Then each message ends, is answered and stored exactly as it was sent.
TEST(SmtpServerLargeData, TenSessionsOf30MBKeepTheProgramSmall)
{
    constexpr int kSessions = 10;
    constexpr qint64 kSize = 30 * 1000 * 1000;
    constexpr qint64 kMostGrowthKiB = 40 * 1024;

    ServerEnv env;
    ASSERT_TRUE(env.start());
    // The highest resident size from here on ("5" resets the peak that the kernel keeps).
    std::ofstream("/proc/self/clear_refs") << "5";
    const qint64 before = statusKiB("VmRSS:");
    ASSERT_GT(before, 0);

    testsupport::Peer peer;
    ASSERT_TRUE(peer.start(testsupport::systemPython(),
                           {testsupport::sourcePath(QStringLiteral("tests/peers/smtp_bulk_data.py")),
                            QString::number(env.port), QString::number(kSessions), QString::number(kSize)},
                           false));
    ASSERT_TRUE(testsupport::waitUntil([&] { return peer.output().contains("READY"); }, 120000))
        << peer.output().toStdString() << peer.errors().toStdString();

    // What each sent, and what it must be stored as.
    std::map<QString, qint64> wire; // sender -> octets of mail data
    std::map<QString, std::pair<qint64, QByteArray>> stored;
    static const QRegularExpression wireLine(QStringLiteral("^WIRE (\\d+) (\\d+)$"),
                                             QRegularExpression::MultilineOption);
    static const QRegularExpression storedLine(QStringLiteral("^STORED (\\d+) (\\d+) ([0-9a-f]+)$"),
                                               QRegularExpression::MultilineOption);
    const QString out = QString::fromLatin1(peer.output());
    for (auto m = wireLine.globalMatch(out); m.hasNext();) {
        const auto w = m.next();
        wire[QStringLiteral("bulk%1@example.org").arg(w.captured(1))] = w.captured(2).toLongLong();
    }
    for (auto m = storedLine.globalMatch(out); m.hasNext();) {
        const auto s = m.next();
        stored[QStringLiteral("bulk%1@example.org").arg(s.captured(1))] = {s.captured(2).toLongLong(),
                                                                           s.captured(3).toLatin1()};
    }
    ASSERT_EQ(wire.size(), size_t(kSessions));
    ASSERT_EQ(stored.size(), size_t(kSessions));

    // Every session has taken all its data (counted in octets, not waited out).
    const auto allReceived = [&] {
        int done = 0;
        for (const QPointer<SMTPServerSocket> &s : env.sessions) {
            if (s && s->DataMode && wire.count(s->MailFrom) && s->DataReceived() == wire[s->MailFrom])
                ++done;
        }
        return done == kSessions;
    };
    ASSERT_TRUE(testsupport::waitUntil(allReceived, 120000));

    const qint64 peak = statusKiB("VmHWM:");
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory aside for a while (up to 256 MiB), so there the resident
    // size tells nothing of what a connection holds.
    const bool residentSizeTells = false;
#else
    const bool residentSizeTells = true;
#endif
    if (residentSizeTells) {
        EXPECT_LT(peak - before, kMostGrowthKiB) << "resident before " << before << " KiB, peak " << peak << " KiB";
    }
    std::cout << "resident before " << before << " KiB, peak while all data was in " << peak << " KiB\n";
    // The data is on disk already, each message in its own staged file, and nothing is recorded.
    const QStringList staged = QDir(env.folder).entryList({QStringLiteral("*.staged")}, QDir::Files);
    ASSERT_EQ(staged.size(), kSessions);
    // (All but the last piece of each, which waits in memory.)
    for (const QString &name : staged) {
        EXPECT_GT(QFileInfo(env.folder + QLatin1Char('/') + name).size(),
                  stored.begin()->second.first - SMTPServerSocket::kWriteThroughSize - 64 * 1024)
            << name.toStdString();
    }
    EXPECT_TRUE(env.records().empty());
    for (const QPointer<SMTPServerSocket> &s : env.sessions)
        EXPECT_LE(s->MsgData.size(), SMTPServerSocket::kWriteThroughSize + 64 * 1024);

    // Each message ends and is stored exactly as sent.
    peer.process().write("end\n");
    const auto answered = [&] { return peer.output().count("ANSWER ") == kSessions; };
    ASSERT_TRUE(testsupport::waitUntil(answered, 120000)) << peer.output().toStdString();
    EXPECT_EQ(peer.output().count(" 250 Message saved into Msg"), kSessions) << peer.output().toStdString();
    const std::vector<Msg> rows = env.records();
    ASSERT_EQ(rows.size(), size_t(kSessions));
    for (const Msg &m : rows) {
        SCOPED_TRACE(m.MsgFrom.toStdString());
        ASSERT_TRUE(stored.count(m.MsgFrom));
        const QString path = env.folder + QLatin1Char('/') + m.MsgFile;
        EXPECT_EQ(QFileInfo(path).size(), stored[m.MsgFrom].first);
        EXPECT_EQ(sha256Of(path), stored[m.MsgFrom].second);
        EXPECT_TRUE(m.MsgSubject.startsWith(QStringLiteral("bulk ")));
    }
    EXPECT_TRUE(QDir(env.folder).entryList({QStringLiteral("*.staged")}, QDir::Files).isEmpty());
}
