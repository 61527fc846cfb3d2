// The main window's opening and closing without widgets: which servers start, what is logged,
// the working list, and the stop at quit. Real sockets on loopback.
#include "app/WindowStartup.h"
#include "core/MainModule.h"
#include "platform/SecretStore.h"
#include "scheduler/Scheduler.h"
#include "support/CoreState.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"
#include "web/WebInterface.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

using testsupport::waitUntil;

// Connects to 127.0.0.1:port, sends request (if any) and returns what came back until the
// answer holds `until` or the peer closes; an empty answer when nothing listens.
QByteArray exchange(quint16 port, const QByteArray &request, const QByteArray &until)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    // An unused or healthy socket reports UnknownSocketError, which is -1, so any other value
    // means the attempt has failed. Waiting for either outcome lets a refused connection return at
    // once instead of after the full 3 seconds; the second test then tells the two apart.
    if (!waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState || s.error() != -1; }, 3000) ||
        s.state() != QAbstractSocket::ConnectedState)
        return {};
    // SMTP servers speak first, so the greeting is fetched with an empty request.
    if (!request.isEmpty())
        s.write(request);
    QByteArray got;
    waitUntil(
        [&] {
            // readAll() gives just the bytes that arrived since the last call, so they are
            // gathered in got and `until` may be split over two reads. Reading comes before the
            // state check so that bytes sent just before the peer closed are kept. After 5 seconds
            // whatever came is returned.
            got += s.readAll();
            return got.contains(until) || s.state() != QAbstractSocket::ConnectedState;
        },
        5000);
    return got;
}

// Gives each test its own data folder, open database and in-memory secrets. Tests change the
// shared Preferences() first and open a WindowStartup afterwards, then judge it by its sockets and
// by the log file; TearDown() resets the shared state for the next test.
class WindowStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // folder or database.
        const QString folder = testsupport::freshDataFolder(home);
        ASSERT_FALSE(folder.isEmpty());
        MainModule::Preferences().DoLog = true;
        ASSERT_TRUE(MainModule::OpenDatabase());
    }
    void TearDown() override { MainModule::reset(); }

    // The log lines without their date and time, joined by " | " (readable when a test fails).
    std::string log() const { return logLines().join(QStringLiteral(" | ")).toStdString(); }
    QStringList logLines() const
    {
        QFile f(MainModule::LogFile());
        // A log that was never written reads as an empty list, the same as an empty file.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The prefix is 10 characters of date, a space, 8 of time, then a colon and a space: 21 in
        // all.
        for (QString &l : lines)
            l = l.mid(21); // without "YYYY-MM-DD HH:MM:SS: "
        return lines;
    }

    // Members are destroyed in reverse order, so useSecrets goes before the store it was given,
    // and the home folder outlives both.
    testsupport::TempHome home;
    MemorySecretStore secrets;
    ScopedSecretStore useSecrets{secrets};
};

TEST_F(WindowStartupTest, EnabledServersListenOnTheirPortsAndStopAtClose)
{
    const quint16 smtpPort = testsupport::freeLoopbackPort();
    quint16 httpPort = testsupport::freeLoopbackPort();
    // Nothing holds the first port while the second is looked for, so the same number could come
    // back; two servers on one port would fail the test for the wrong reason.
    while (httpPort == smtpPort)
        httpPort = testsupport::freeLoopbackPort();
    Prefs &p = MainModule::Preferences();
    p.EnableSMTP = true;
    p.SMTPPort = smtpPort;
    p.EnableHTTP = true;
    p.HTTPPort = httpPort;

    WindowStartup window;
    window.Event_Open();

    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("SMTP Server Started. Listening on port %1").arg(smtpPort),
                                       QStringLiteral("HTTP Server Started. Listening on port %1").arg(httpPort)}));
    // A mail program is greeted by a session, and that session is the scheduler's to watch.
    EXPECT_TRUE(exchange(smtpPort, {}, "\r\n").startsWith("220")) << "no SMTP greeting";
    EXPECT_EQ(window.scheduler().SMTPServers().size(), 1);
    // An HTTP/1.1 connection may stay open after the answer, so the closing tag ends the read
    // rather than the disconnect.
    const QByteArray page = exchange(
        httpPort, QStringLiteral("GET /index.htm HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(httpPort).toLatin1(),
        "</html>");
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200")) << page.left(200).toStdString();
    EXPECT_NE(window.web().indexer, nullptr);
    EXPECT_NE(window.web().Scheduler, nullptr);
    EXPECT_NE(window.web().forma, nullptr);

    window.Event_Close();
    EXPECT_TRUE(testsupport::connectionRefused(smtpPort));
    EXPECT_TRUE(testsupport::connectionRefused(httpPort));
    EXPECT_EQ(logLines().size(), 2); // closing logs nothing of its own
}

TEST_F(WindowStartupTest, DisabledServersDoNotListenOrLog)
{
    Prefs &p = MainModule::Preferences();
    p.EnableSMTP = false;
    // Both ports are usable ones, so the Enable flags alone can be what keeps the servers from
    // listening.
    p.SMTPPort = testsupport::freeLoopbackPort();
    p.EnableHTTP = false;
    p.HTTPPort = testsupport::freeLoopbackPort();

    WindowStartup window;
    window.Event_Open();
    EXPECT_FALSE(window.SMTPServer().isListening());
    EXPECT_FALSE(window.web().server().IsListening());
    EXPECT_EQ(window.web().indexer, nullptr);
    EXPECT_EQ(window.web().Scheduler, nullptr);
    EXPECT_EQ(window.web().forma, nullptr);
    EXPECT_TRUE(testsupport::connectionRefused(quint16(p.SMTPPort)));
    EXPECT_TRUE(logLines().isEmpty());
    window.Event_Close(); // stops nothing that never listened
}

TEST_F(WindowStartupTest, AServerThatCannotListenLogsWhyInsteadOfStarted)
{
    // A port held by another program, and ports that no server can have.
    QTcpServer holder;
    // Port 0 lets the system choose a free port. The holder lives to the end of the test, which
    // keeps that port taken for every case.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const int taken = holder.serverPort();
    struct Case
    {
        bool smtp;
        int port;
        const char *expected; // the start of the logged line
    };
    // Texts ending in ": " are followed by a reason that is not fixed here; the others give the
    // reason in full. 70000 cut to 16 bits would be the valid port 4464, and 0 would normally mean
    // any free port, so both must be refused by their full value.
    const Case cases[] = {
        {true, taken, "SMTP Server could not listen on port %1: "},
        {false, taken, "HTTP server could not listen on port %1: "},
        {true, 70000, "SMTP Server could not listen on port %1: the port is not between 1 and 65535"},
        {false, 0, "HTTP server could not listen on port %1: the port is not between 1 and 65535"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.smtp ? "SMTP" : "HTTP").arg(c.port).toStdString());
        // The cases share one log file; without this the second case would find two lines.
        QFile::remove(MainModule::LogFile());
        Prefs &p = MainModule::Preferences();
        p.EnableSMTP = c.smtp;
        p.SMTPPort = c.port;
        // Exactly one server is enabled per case, so the single logged line must be its own.
        p.EnableHTTP = !c.smtp;
        p.HTTPPort = c.port;
        WindowStartup window;
        window.Event_Open();
        const QStringList lines = logLines();
        // Fatal, because first() below must not be called on an empty list.
        ASSERT_EQ(lines.size(), 1) << log();
        EXPECT_TRUE(lines.first().startsWith(QString::fromLatin1(c.expected).arg(c.port)))
            << lines.first().toStdString();
        const QString expected = QString::fromLatin1(c.expected).arg(c.port);
        // For the taken port the text must go on past the prefix; for 70000 and 0 the prefix check
        // has already covered the reason.
        if (expected.endsWith(QStringLiteral(": "))) {
            EXPECT_GT(lines.first().size(), expected.size()) << "no reason given";
        }
        EXPECT_FALSE(window.SMTPServer().isListening());
        EXPECT_FALSE(window.web().server().IsListening());
        window.Event_Close();
    }
}

TEST(WindowStartupTick, OnlyAPlausibleTestPeriodReplacesTheThirtySeconds)
{
    // A null array means the variable was unset, while an empty one means it was set to nothing;
    // the restore at the end keeps that difference.
    const QByteArray saved = qgetenv(WindowStartup::TickEnvironmentVariable);
    const struct
    {
        // A result of 0 means no override. 100 is accepted and 99 is not, 30001 is too long, and
        // text that is not wholly a number, such as "1s", counts as none.
        const char *value; // nullptr: unset
        int expected;
    } cases[] = {{nullptr, 0}, {"500", 500}, {"100", 100}, {"99", 0}, {"30001", 0}, {"-5", 0}, {"1s", 0}, {"", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            qputenv(WindowStartup::TickEnvironmentVariable, c.value);
        else
            qunsetenv(WindowStartup::TickEnvironmentVariable);
        EXPECT_EQ(WindowStartup::tickOverrideMs(), c.expected);
    }
    if (saved.isNull())
        qunsetenv(WindowStartup::TickEnvironmentVariable);
    else
        qputenv(WindowStartup::TickEnvironmentVariable, saved);
}

TEST_F(WindowStartupTest, TheSchedulerRunsEveryThirtySecondsUnlessATestPeriodIsSet)
{
    // The variable may be set in the environment the tests run in, which would hide the default of
    // 30000 ms.
    qunsetenv(WindowStartup::TickEnvironmentVariable);
    {
        WindowStartup window;
        window.Event_Open();
        EXPECT_TRUE(window.scheduler().Timer1().isActive());
        EXPECT_EQ(window.scheduler().Timer1().interval(), 30000);
    }
    qputenv(WindowStartup::TickEnvironmentVariable, "250");
    WindowStartup window;
    window.Event_Open();
    // The period has been taken up by the time Event_Open() returns, so the variable can go before
    // the checks, and a failing check cannot leave it set for later tests.
    qunsetenv(WindowStartup::TickEnvironmentVariable);
    EXPECT_TRUE(window.scheduler().Timer1().isActive());
    EXPECT_EQ(window.scheduler().Timer1().interval(), 250);
}

} // namespace
