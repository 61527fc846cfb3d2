// The real program, started as users start it, on a throwaway home: its files, its clean stop on
// SIGTERM and SIGINT, a start-up failure, and a message's whole road from a mail program through
// the web form to a real SMTP server.
#include "core/Database.h"
#include "core/MainModule.h"
#include "platform/SecretStore.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

using testsupport::binaryPath;
using testsupport::TempHome;
using testsupport::waitUntil;

constexpr int kWaitMs = 15000;

QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The log lines without their date and time.
QStringList logTexts(const QString &path)
{
    QStringList texts = readLines(path);
    for (QString &t : texts)
        t = t.mid(21);
    return texts;
}

// Only the lines of start-up and shutdown (a session without a secret store adds its own line).
std::string startStopLines(const QString &path)
{
    QStringList texts = logTexts(path);
    texts.removeIf([](const QString &t) {
        return t != QLatin1String("Log File Created") && !t.startsWith(QLatin1String("Tessavar "));
    });
    return texts.join(QLatin1Char('|')).toStdString();
}

QFile::Permissions mode(const QString &path)
{
    return QFileInfo(path).permissions() &
           (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
            QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

bool refused(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState || s.error() != -1; }, 3000);
    return s.error() == QAbstractSocket::ConnectionRefusedError;
}

// One run of bin/tessavar on Qt's offscreen platform, in the current (temporary) home. Killed
// if a test leaves it running.
class Program
{
public:
    explicit Program(const QString &logPath) : m_log(logPath) {}
    ~Program()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }

    void start(const QStringList &extraEnvironment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString &kv : extraEnvironment)
            env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        m_proc.setProcessEnvironment(env);
        m_logLinesBefore = readLines(m_log).size();
        m_proc.start(binaryPath(QStringLiteral("bin/tessavar")), {});
        ASSERT_TRUE(m_proc.waitForStarted(kWaitMs)) << m_proc.errorString().toStdString();
    }

    // Waits until this run has logged a line ending in text.
    bool waitForLog(const QString &text)
    {
        return waitUntil(
                   [&] {
                       const QStringList lines = readLines(m_log);
                       for (qsizetype i = m_logLinesBefore; i < lines.size(); ++i)
                           if (lines[i].endsWith(text))
                               return true;
                       return m_proc.state() == QProcess::NotRunning;
                   },
                   kWaitMs) &&
               m_proc.state() == QProcess::Running;
    }

    void signal(int signalNumber) { ::kill(static_cast<pid_t>(m_proc.processId()), signalNumber); }

    // Waits for the end; the exit code, or -1 when it did not end by itself in time or crashed.
    int finish()
    {
        if (!m_proc.waitForFinished(kWaitMs) || m_proc.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_proc.exitCode();
    }

    QByteArray errors() { return m_proc.readAllStandardError(); }

private:
    QString m_log;
    qsizetype m_logLinesBefore = 0;
    QProcess m_proc;
};

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { MainModule::reset(); }
    void TearDown() override { MainModule::reset(); }

    QString dataFolder() const { return home.dataHome() + QStringLiteral("/Ordevane/Tessavar"); }
    QString logPath() const { return dataFolder() + QStringLiteral("/Tessavar.log"); }

    TempHome home;
};

TEST_F(ProgramTest, FirstRunCreatesItsFilesAndEachRunStopsCleanlyOnTermOrInt)
{
    struct Run
    {
        int signalNumber;
        const char *logAfter;
    };
    const Run runs[] = {
        {SIGTERM, "Log File Created|Tessavar Started|Tessavar Stopped"},
        {SIGINT, "Log File Created|Tessavar Started|Tessavar Stopped|Tessavar Started|Tessavar Stopped"},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.signalNumber);
        Program tessavar(logPath());
        tessavar.start();
        ASSERT_TRUE(tessavar.waitForLog(QStringLiteral(": Tessavar Started"))) << tessavar.errors().toStdString();
        tessavar.signal(r.signalNumber);
        EXPECT_EQ(tessavar.finish(), 0) << tessavar.errors().toStdString();
        EXPECT_EQ(startStopLines(logPath()), r.logAfter);
    }

    const auto folder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    EXPECT_EQ(mode(home.dataHome() + QStringLiteral("/Ordevane")), folder);
    EXPECT_EQ(mode(dataFolder()), folder);
    EXPECT_EQ(mode(logPath()), QFile::ReadOwner | QFile::WriteOwner);
    auto db = Database::open(dataFolder() + QStringLiteral("/Tessavar.db"), false);
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->hasTable(QStringLiteral("Messages")));
}

TEST_F(ProgramTest, AStartUpFailureIsReportedOnStandardErrorAndEndsWithAnErrorCode)
{
    // A plain file where the maker's folder belongs: the data folder cannot be made.
    QFile blocker(home.dataHome() + QStringLiteral("/Ordevane"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Program tessavar(logPath());
    tessavar.start();
    const int code = tessavar.finish();
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1) << "it did not end by itself";
    EXPECT_TRUE(tessavar.errors().contains("Tessavar: Problems creating database"));
}

// A mail program hands a message to the local SMTP server; the user schedules it in the web
// form; the next ticks deliver it to the remote server; SIGTERM stops everything.
TEST_F(ProgramTest, AMessageTakesTheWholeRoadFromMailProgramToRemoteServer)
{
    // The remote server picks its own port; the program's two servers need theirs up front.
    const QString record = home.path() + QStringLiteral("/received.jsonl");
    testsupport::Peer remote;
    ASSERT_TRUE(remote.start(testsupport::systemPython(),
                             {testsupport::sourcePath(QStringLiteral("tests/peers/smtp_sink.py")),
                              QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--record"), record,
                              QStringLiteral("--lifetime"), QStringLiteral("120")}))
        << remote.errors().toStdString();
    const quint16 remotePort = remote.port();
    ASSERT_NE(remotePort, 0);

    QList<quint16> ports{remotePort};
    while (ports.size() < 3) {
        const quint16 p = testsupport::freeLoopbackPort();
        ASSERT_NE(p, 0);
        if (!ports.contains(p))
            ports.append(p);
    }
    const quint16 smtpPort = ports[1], httpPort = ports[2];

    {
        // The preferences file, written the program's own way.
        MemorySecretStore secrets;
        ScopedSecretStore useSecrets(secrets);
        MainModule::ReadPreferences();
        Prefs &p = MainModule::Preferences();
        p.EnableSMTP = true;
        p.SMTPPort = smtpPort;
        p.EnableHTTP = true;
        p.HTTPPort = httpPort;
        p.RemoteAddress = QStringLiteral("127.0.0.1");
        p.RemotePort = remotePort;
        p.RemoteSSL = false;
        p.RemoteUser.clear();
        MainModule::WritePreferences();
        MainModule::reset();
    }

    Program tessavar(logPath());
    tessavar.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
    ASSERT_TRUE(tessavar.waitForLog(QStringLiteral("HTTP Server Started. Listening on port %1").arg(httpPort)))
        << tessavar.errors().toStdString() << logTexts(logPath()).join(QLatin1Char('\n')).toStdString();

    // The mail program.
    QByteArray out;
    ASSERT_EQ(testsupport::runProgram(
                  QStringLiteral("swaks"),
                  {QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                   QString::number(smtpPort), QStringLiteral("--from"), QStringLiteral("alice@example.org"),
                   QStringLiteral("--to"), QStringLiteral("bob@example.net"), QStringLiteral("--header"),
                   QStringLiteral("Subject: Road test"), QStringLiteral("--body"), QStringLiteral("Scheduled hello")},
                  &out, nullptr, 30000),
              0)
        << out.toStdString();

    // The received message is an inactive entry of the list.
    qint32 recNum = 0;
    {
        auto db = Database::open(dataFolder() + QStringLiteral("/Tessavar.db"), false);
        ASSERT_TRUE(db);
        const std::vector<Msg> rows = db->loadMessages();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].MsgType, MsgTypeRawFile);
        EXPECT_FALSE(rows[0].Active);
        recNum = rows[0].RecNum;
    }
    // Nothing goes out while it is inactive (a few ticks pass): the sink's record would appear.
    {
        QFileSystemWatcher watch({QFileInfo(record).path()});
        QSignalSpy changed(&watch, &QFileSystemWatcher::directoryChanged);
        QDeadlineTimer ticks(1000);
        while (!QFileInfo::exists(record) && changed.wait(int(std::max<qint64>(1, ticks.remainingTime())))) {
        }
        EXPECT_FALSE(QFileInfo::exists(record));
    }

    // The web form: every hour, active.
    QByteArray page;
    ASSERT_EQ(testsupport::runProgram(QStringLiteral("curl"),
                                      {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10"),
                                       QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                       QStringLiteral("%{http_code}"), QStringLiteral("-H"),
                                       QStringLiteral("Host: 127.0.0.1:%1").arg(httpPort), QStringLiteral("--data"),
                                       QStringLiteral("recnum=%1&schedtype=1&hour=1&active=on").arg(recNum),
                                       QStringLiteral("http://127.0.0.1:%1/submitform.html").arg(httpPort)},
                                      &page, nullptr, 20000),
              0);
    EXPECT_EQ(page, "200");

    // Within the next ticks the remote server has it.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(record).size() > 0; }, kWaitMs))
        << logTexts(logPath()).join(QLatin1Char('\n')).toStdString();
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject got = QJsonDocument::fromJson(f.readLine()).object();
    EXPECT_EQ(got.value(QStringLiteral("mail_from")).toString(), QStringLiteral("alice@example.org"));
    EXPECT_EQ(got.value(QStringLiteral("rcpt_tos")).toVariant().toStringList(),
              QStringList{QStringLiteral("bob@example.net")});
    const QByteArray data = QByteArray::fromBase64(got.value(QStringLiteral("data_b64")).toString().toLatin1());
    EXPECT_TRUE(data.contains("Subject: Road test"));
    EXPECT_TRUE(data.contains("Scheduled hello"));

    tessavar.signal(SIGTERM);
    EXPECT_EQ(tessavar.finish(), 0) << tessavar.errors().toStdString();
    const QStringList log = logTexts(logPath());
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last(), QStringLiteral("Tessavar Stopped"));
    EXPECT_TRUE(refused(smtpPort));
    EXPECT_TRUE(refused(httpPort));
}

} // namespace
