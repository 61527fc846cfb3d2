// The real program, started as users start it, on a throwaway home: its files, its clean stop on
// SIGTERM and SIGINT, a start-up failure, and a message's whole road from a mail program through
// the web form to a real SMTP server.
#include "core/Database.h"
#include "core/MainModule.h"
#include "platform/Clock.h"
#include "platform/SecretStore.h"
#include "support/Fakes.h"
#include "support/ProgramRun.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::binaryPath;
using testsupport::logTexts;
using testsupport::ProgramRun;
using testsupport::readLines;
using testsupport::startRemoteServer;
using testsupport::startStopLines;
using testsupport::TempHome;
using testsupport::useRemoteServer;
using testsupport::waitUntil;
using testsupport::writePreferences;

constexpr int kWaitMs = testsupport::kProgramWaitMs;

QFile::Permissions mode(const QString &path)
{
    return QFileInfo(path).permissions() &
           (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
            QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

// Posts the web interface's schedule form as a browser does; gives the HTTP status ("200"), or
// curl's exit status when it failed.
QByteArray postScheduleForm(quint16 httpPort, const QString &fields)
{
    QByteArray code;
    const int rc = testsupport::runProgram(
        QStringLiteral("curl"),
        {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10"), QStringLiteral("-o"),
         QStringLiteral("/dev/null"), QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-H"),
         QStringLiteral("Host: 127.0.0.1:%1").arg(httpPort), QStringLiteral("--data"), fields,
         QStringLiteral("http://127.0.0.1:%1/submitform.html").arg(httpPort)},
        &code, nullptr, 20000);
    return rc == 0 ? code : "curl exit status " + QByteArray::number(rc);
}

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { MainModule::reset(); }
    void TearDown() override { MainModule::reset(); }

    QString dataFolder() const { return home.dataFolder(); }
    QString logPath() const { return dataFolder() + QStringLiteral("/Tessavar.log"); }

    TempHome home;
};

TEST_F(ProgramTest, FirstRunCreatesItsFilesAndEachRunStopsCleanlyOnTermIntOrHup)
{
    struct Run
    {
        int signalNumber;
        QStringList args; // Qt's own options are taken, not refused
        const char *logAfter;
    };
    const Run runs[] = {
        {SIGTERM, {}, "Log File Created|Tessavar Started|Tessavar Stopped"},
        {SIGINT,
         {QStringLiteral("-style"), QStringLiteral("Fusion")},
         "Log File Created|Tessavar Started|Tessavar Stopped|Tessavar Started|Tessavar Stopped"},
        // The terminal it was started from closes.
        {SIGHUP,
         {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-session"),
          QStringLiteral("10d1e5a_1"), QStringLiteral("--reverse")},
         "Log File Created|Tessavar Started|Tessavar Stopped|Tessavar Started|Tessavar Stopped|Tessavar "
         "Started|Tessavar Stopped"},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.signalNumber);
        ProgramRun tessavar(logPath());
        tessavar.start({}, r.args);
        ASSERT_TRUE(tessavar.waitForLog(QStringLiteral(": Tessavar Started"))) << tessavar.errors().toStdString();
        tessavar.signal(r.signalNumber);
        EXPECT_EQ(tessavar.finish(), 0) << tessavar.errors().toStdString();
        EXPECT_EQ(startStopLines(logPath()), r.logAfter);
        EXPECT_EQ(logTexts(logPath()).last(), QStringLiteral("Tessavar Stopped"));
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

    ProgramRun tessavar(logPath());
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
    ASSERT_NO_FATAL_FAILURE(startRemoteServer(remote, record));
    const quint16 remotePort = remote.port();

    QList<quint16> ports{remotePort};
    while (ports.size() < 3) {
        const quint16 p = testsupport::freeLoopbackPort();
        ASSERT_NE(p, 0);
        if (!ports.contains(p))
            ports.append(p);
    }
    const quint16 smtpPort = ports[1], httpPort = ports[2];

    writePreferences([&](Prefs &p) {
        p.EnableSMTP = true;
        p.SMTPPort = smtpPort;
        p.EnableHTTP = true;
        p.HTTPPort = httpPort;
        useRemoteServer(p, remotePort);
    });

    ProgramRun tessavar(logPath());
    tessavar.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
    ASSERT_TRUE(tessavar.waitForLog(QStringLiteral("HTTP Server Started. Listening on port %1").arg(httpPort)))
        << tessavar.errors().toStdString() << logTexts(logPath()).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(tessavar.outputLine().toStdString(),
              QStringLiteral("Tessavar 0.1.0.0: log %1, data %2; SMTP server on port %3, web interface on port %4\n")
                  .arg(logPath(), dataFolder())
                  .arg(smtpPort)
                  .arg(httpPort)
                  .toStdString());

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
    // Nothing goes out while it is inactive: two more ticks pass and the sink has nothing.
    ASSERT_TRUE(tessavar.waitForTicks(2)) << logTexts(logPath()).join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(record));

    // The web form: every hour, active.
    ASSERT_EQ(postScheduleForm(httpPort, QStringLiteral("recnum=%1&schedtype=1&hour=1&active=on").arg(recNum)), "200");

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
    EXPECT_TRUE(testsupport::connectionRefused(smtpPort));
    EXPECT_TRUE(testsupport::connectionRefused(httpPort));
}

// The database file renamed over by a copy (a backup put back), and later removed, while the
// program runs: the next form save and the next message received go into the file at the path,
// which is opened again (made anew, with the message files listed again, once removed), and the
// log says each.
TEST_F(ProgramTest, TheDatabaseReplacedOrRemovedWhileRunningIsTheOneWrittenNext)
{
    const quint16 smtpPort = testsupport::freeLoopbackPort();
    quint16 httpPort = testsupport::freeLoopbackPort();
    while (httpPort == smtpPort)
        httpPort = testsupport::freeLoopbackPort();
    ASSERT_NE(smtpPort, 0);
    ASSERT_NE(httpPort, 0);
    writePreferences([&](Prefs &p) {
        p.EnableSMTP = true;
        p.SMTPPort = smtpPort;
        p.EnableHTTP = true;
        p.HTTPPort = httpPort;
    });
    const QString dbPath = dataFolder() + QStringLiteral("/Tessavar.db");
    ProgramRun tessavar(logPath());
    tessavar.start();
    ASSERT_TRUE(tessavar.waitForLog(QStringLiteral("HTTP Server Started. Listening on port %1").arg(httpPort)))
        << tessavar.errors().toStdString() << logTexts(logPath()).join(QLatin1Char('\n')).toStdString();

    const auto receive = [&](const QString &subject) {
        QByteArray out;
        EXPECT_EQ(testsupport::runProgram(QStringLiteral("swaks"),
                                          {QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                                           QStringLiteral("--port"), QString::number(smtpPort),
                                           QStringLiteral("--from"), QStringLiteral("alice@example.org"),
                                           QStringLiteral("--to"), QStringLiteral("bob@example.net"),
                                           QStringLiteral("--header"), QStringLiteral("Subject: ") + subject},
                                          &out, nullptr, 30000),
                  0)
            << out.toStdString();
    };
    const auto saveSchedule = [&](qint32 recNum) {
        EXPECT_EQ(postScheduleForm(httpPort, QStringLiteral("recnum=%1&schedtype=1&hour=2").arg(recNum)), "200");
    };
    // What the file at the path holds: "RecNum subject schedule type" per row.
    const auto rowsAtPath = [&] {
        QStringList rows;
        std::unique_ptr<Database> db = Database::open(dbPath, false);
        if (db)
            for (const Msg &m : db->loadMessages())
                rows << QStringLiteral("%1 %2 %3").arg(m.RecNum).arg(m.MsgSubject).arg(m.ScheduleType);
        return rows;
    };
    const auto logged = [&](const QString &line) { return logTexts(logPath()).count(line); };

    receive(QStringLiteral("first"));
    EXPECT_EQ(rowsAtPath(), QStringList{QStringLiteral("1 first 0")});

    // A backup put back: a copy renamed over the file.
    ASSERT_NO_FATAL_FAILURE(testsupport::putBackDatabase(dbPath, QStringLiteral("restored")));
    saveSchedule(1);
    EXPECT_EQ(rowsAtPath(), QStringList({QStringLiteral("1 restored 1"), QStringLiteral("2 first 0")}));
    receive(QStringLiteral("second"));
    EXPECT_EQ(rowsAtPath(),
              QStringList({QStringLiteral("1 restored 1"), QStringLiteral("2 first 0"), QStringLiteral("3 second 0")}));
    EXPECT_EQ(logged(QStringLiteral("Message database %1 was replaced while the program ran: the file now there is "
                                    "opened")
                         .arg(dbPath)),
              1);

    // Removed: made anew, and the two message files are listed again (in the order of their names).
    ASSERT_TRUE(QFile::remove(dbPath));
    receive(QStringLiteral("third"));
    QStringList rows = rowsAtPath();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2], QStringLiteral("3 third 0"));
    rows.removeLast();
    for (QString &row : rows)
        row = row.section(QLatin1Char(' '), 1);
    rows.sort();
    EXPECT_EQ(rows, QStringList({QStringLiteral("first 0"), QStringLiteral("second 0")}));
    saveSchedule(3);
    EXPECT_EQ(rowsAtPath().value(2), QStringLiteral("3 third 1"));
    EXPECT_EQ(logged(QStringLiteral("Message database %1 was removed while the program ran: a new one is made, as at "
                                    "start")
                         .arg(dbPath)),
              1);

    tessavar.signal(SIGTERM);
    EXPECT_EQ(tessavar.finish(), 0) << tessavar.errors().toStdString();
    EXPECT_EQ(logTexts(logPath()).filter(QStringLiteral("Database Error")), QStringList());
}

TEST_F(ProgramTest, CommandLineAnswersOrRefusesAndStartsNothing)
{
    struct Case
    {
        QStringList args;
        int exitCode;
        QByteArray out; // the start of standard output
        QByteArray err;
    };
    const QByteArray usage = "Usage: tessavar [--help] [--version]\n";
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, usage + "Sends e-mail on recurring schedules.", ""},
        {{QStringLiteral("-h")}, 0, usage, ""},
        {{QStringLiteral("--version")}, 0, "Tessavar 0.1.0.0\n", ""},
        {{QStringLiteral("--verbose")}, 2, "", "tessavar: unknown option '--verbose'\n" + usage},
        {{QStringLiteral("mail.eml"), QStringLiteral("--help")},
         2,
         "",
         "tessavar: unexpected argument 'mail.eml'\n" + usage},
        // Qt's own options are passed over (QApplication takes them), the rest is not.
        {{QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("--version")},
         0,
         "Tessavar 0.1.0.0\n",
         ""},
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("-session"), QStringLiteral("s1"),
          QStringLiteral("-display"), QStringLiteral(":7"), QStringLiteral("--verbose")},
         2,
         "",
         "tessavar: unknown option '--verbose'\n" + usage},
        {{QStringLiteral("-stylus"), QStringLiteral("Fusion")}, 2, "", "tessavar: unknown option '-stylus'\n" + usage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QByteArray out, err;
        EXPECT_EQ(testsupport::runProgram(binaryPath(QStringLiteral("bin/tessavar")), c.args, &out, &err, kWaitMs),
                  c.exitCode);
        EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
        if (c.out.isEmpty()) {
            EXPECT_EQ(out, "");
        }
        EXPECT_EQ(err.toStdString(), c.err.toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(home.dataHome() + QStringLiteral("/Ordevane"))) << "nothing was started";
}

// What a user sees in the terminal when the preferences or the database cannot be used as they
// are. A terminal is needed for the settings' lines: script(1) gives the program one.
TEST_F(ProgramTest, BadSettingsAndAnUnreadableDatabaseAreSaidInTheTerminalAndTheLog)
{
    QDir().mkpath(home.configHome());
    QFile prefs(home.configHome() + QStringLiteral("/Tessavar.plist"));
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                "\t<key>SMTPPort</key>\n\t<string>twenty-five</string>\n</dict>\n</plist>\n");
    prefs.close();
    QDir().mkpath(dataFolder());
    QFile db(dataFolder() + QStringLiteral("/Tessavar.db"));
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.write("not a database\n");
    db.close();

    QByteArray out;
    const int code = testsupport::runProgram(QStringLiteral("script"),
                                             {QStringLiteral("-qec"),
                                              binaryPath(QStringLiteral("bin/tessavar")) + QStringLiteral(" 2>&1"),
                                              QStringLiteral("/dev/null")},
                                             &out, nullptr, kWaitMs);
    EXPECT_EQ(code, 1);
    out.replace("\r\n", "\n");
    const QString dbPath = dataFolder() + QStringLiteral("/Tessavar.db");
    EXPECT_EQ(out.toStdString(),
              ("Tessavar: Preferences: SMTPPort holds a string (\"twenty-five\") where an integer belongs; using 2525 "
               "instead\n"
               "Tessavar: Problems opening database\n"
               "Tessavar: " +
               dbPath + ": file is not a database\n")
                  .toStdString());
    EXPECT_EQ(logTexts(logPath()).mid(1).join(u'|').toStdString(),
              ("Tessavar Started|Preferences: SMTPPort holds a string (\"twenty-five\") where an integer belongs; "
               "using 2525 instead|Problems opening database " +
               dbPath + ": file is not a database|Tessavar Stopped")
                  .toStdString());
}

// Whatever stands at the preferences' path, the program starts at once with the default settings,
// says why it did not read the file, stops on SIGTERM and leaves the thing as it was.
TEST_F(ProgramTest, PreferencesThatAreNoRegularFileOfAtMostOneMebibyteGiveTheDefaults)
{
    const QString path = home.configHome() + QStringLiteral("/Tessavar.plist");
    const std::string p = QFile::encodeName(path).toStdString();
    struct Case
    {
        const char *name;
        std::function<void()> make;
        QString reason;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, QStringLiteral("is a FIFO, not a regular file")},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
         QStringLiteral("is a link to a character device, not a regular file")},
        {"directory", [&] { ASSERT_TRUE(QDir().mkpath(path)); }, QStringLiteral("is a directory, not a regular file")},
        {"2 MiB file",
         [&] {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(2 * 1024 * 1024, '\n'));
         },
         QStringLiteral("is larger than 1 MiB (2097152 bytes)")},
    };
    QDir().mkpath(home.configHome());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.make());
        struct stat before = {};
        ASSERT_EQ(::lstat(p.c_str(), &before), 0);

        ProgramRun tessavar(logPath());
        tessavar.start();
        ASSERT_TRUE(tessavar.waitForLog(QStringLiteral(": Tessavar Started"))) << tessavar.errors().toStdString();
        tessavar.signal(SIGTERM);
        EXPECT_EQ(tessavar.finish(), 0) << tessavar.errors().toStdString();
        const QStringList log = logTexts(logPath());
        EXPECT_TRUE(log.contains(QStringLiteral("Preferences: %1 %2; using the default settings").arg(path, c.reason)))
            << log.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(log.last(), QStringLiteral("Tessavar Stopped"));

        struct stat after = {};
        ASSERT_EQ(::lstat(p.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        QDir(path).removeRecursively();
        QFile::remove(path);
    }
}

// One copy runs per data folder: a second start hands over to the first and ends, so a due
// message goes out once; a copy killed outright does not block the next start.
TEST_F(ProgramTest, ASecondStartHandsOverToTheRunningCopyAndAKilledCopyDoesNotBlock)
{
    const QString record = home.path() + QStringLiteral("/received.jsonl");
    testsupport::Peer remote;
    ASSERT_NO_FATAL_FAILURE(startRemoteServer(remote, record));
    writePreferences([&](Prefs &p) { useRemoteServer(p, remote.port()); });
    {
        // "Once" is due at once (every hour, never sent); "Later" only from five seconds on, so
        // that it reaches the server some ticks after "Once".
        QDir().mkpath(dataFolder());
        MainModule::setDataFolder(dataFolder());
        ASSERT_TRUE(MainModule::OpenDatabase());
        for (const char *subject : {"Once", "Later"}) {
            Msg m;
            m.MsgFrom = QStringLiteral("alice@example.org");
            m.MsgTo = QStringLiteral("bob@example.net");
            m.MsgSubject = QString::fromLatin1(subject);
            m.MsgText = QStringLiteral("Only once, please");
            m.ScheduleType = ScheduleEveryNHours;
            m.ScheduleInterval = 1;
            m.Active = true;
            if (m.MsgSubject == QLatin1String("Later")) {
                m.HasStartDate = true;
                m.StartDate = FwDate(Clock::current().now().totalSeconds() + 5);
            }
            ASSERT_NE(MainModule::SaveRecord(m), 0);
        }
        MainModule::reset();
    }
    const auto subjects = [&] {
        QStringList seen;
        for (const QString &line : readLines(record)) {
            const QByteArray data = QByteArray::fromBase64(QJsonDocument::fromJson(line.toUtf8())
                                                               .object()
                                                               .value(QStringLiteral("data_b64"))
                                                               .toString()
                                                               .toLatin1());
            for (const QByteArray &header : data.split('\n'))
                if (header.startsWith("Subject: "))
                    seen << QString::fromUtf8(header.mid(9).trimmed());
        }
        return seen;
    };

    // The first copy's first tick comes a second and a half after its start: the second start
    // is made before it, so that a second copy that ran would load "Once" unsent too. Both run
    // without a display, so there is no window to show.
    ProgramRun first(logPath());
    first.start({QStringLiteral("TESSAVAR_TICK_MS=1500")});
    ASSERT_TRUE(first.waitForLog(QStringLiteral(": Tessavar Started"))) << first.errors().toStdString();
    testsupport::expectSecondStartHandsOver(logPath(), dataFolder());

    ASSERT_TRUE(waitUntil([&] { return subjects().contains(QStringLiteral("Later")); }, kWaitMs))
        << logTexts(logPath()).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(subjects(), (QStringList{QStringLiteral("Once"), QStringLiteral("Later")}));
    EXPECT_EQ(logTexts(logPath()).count(QStringLiteral("Tessavar Started")), 1);

    ::kill(static_cast<pid_t>(first.pid()), SIGKILL);
    EXPECT_EQ(first.finish(), -1);
    ProgramRun third(logPath());
    third.start();
    ASSERT_TRUE(third.waitForLog(QStringLiteral(": Tessavar Started"))) << third.errors().toStdString();
    third.signal(SIGTERM);
    EXPECT_EQ(third.finish(), 0);
    EXPECT_EQ(logTexts(logPath()).last(), QStringLiteral("Tessavar Stopped"));
}

// Started where there is no display at all (no DISPLAY, no WAYLAND_DISPLAY, no platform named),
// the program runs on the offscreen platform by itself, says so once, and stops cleanly.
TEST_F(ProgramTest, WithoutADisplayItRunsOffscreenBySelf)
{
    ProgramRun tessavar(logPath());
    tessavar.start(
        {QStringLiteral("-QT_QPA_PLATFORM"), QStringLiteral("-DISPLAY"), QStringLiteral("-WAYLAND_DISPLAY")});
    ASSERT_TRUE(tessavar.waitForLog(QStringLiteral(": Tessavar Started"))) << tessavar.errors().toStdString();
    EXPECT_EQ(tessavar.outputLine().toStdString(),
              "No display found: running on Qt's offscreen platform (no window; the scheduler and the servers still "
              "work).\n");
    EXPECT_TRUE(tessavar.outputLine().startsWith("Tessavar 0.1.0.0: log "));
    tessavar.signal(SIGTERM);
    EXPECT_EQ(tessavar.finish(), 0) << tessavar.errors().toStdString();
    EXPECT_EQ(startStopLines(logPath()), "Log File Created|Tessavar Started|Tessavar Stopped");
}

// The signal masks of a running process, from /proc: which signals it catches and ignores.
struct SignalMasks
{
    quint64 caught = 0;
    quint64 ignored = 0;
};

SignalMasks signalMasks(qint64 pid)
{
    SignalMasks masks;
    for (const QString &line : readLines(QStringLiteral("/proc/%1/status").arg(pid))) {
        if (line.startsWith(QLatin1String("SigCgt:")))
            masks.caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
        else if (line.startsWith(QLatin1String("SigIgn:")))
            masks.ignored = line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return masks;
}

constexpr quint64 bit(int signalNumber)
{
    return quint64(1) << (signalNumber - 1);
}

// A stop asked for while the program is still starting (its handlers in place, start-up not over
// yet) is honoured: the program ends by itself with status 0, and what it wrote to the log is
// whole (a start line is followed by a stop line). To land the signal inside start-up, the program
// is frozen (SIGSTOP) the moment it catches the signal, sent it, and let go (SIGCONT); a run where
// start-up was already over by then is tried again.
TEST_F(ProgramTest, ASignalDuringStartUpStopsItCleanly)
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        bool duringStartUp = false;
        for (int attempt = 0; attempt < 10 && !duringStartUp; ++attempt) {
            const qsizetype startedBefore = logTexts(logPath()).count(QStringLiteral("Tessavar Started"));
            ProgramRun tessavar(logPath());
            tessavar.start();
            QDeadlineTimer deadline(kWaitMs);
            while (!(signalMasks(tessavar.pid()).caught & bit(signalNumber)) && !tessavar.finished() &&
                   !deadline.hasExpired()) {
            }
            tessavar.signal(SIGSTOP);
            duringStartUp = logTexts(logPath()).count(QStringLiteral("Tessavar Started")) == startedBefore;
            tessavar.signal(signalNumber);
            tessavar.signal(SIGCONT);
            EXPECT_EQ(tessavar.finish(), 0) << tessavar.errors().toStdString();
            const QStringList lines = logTexts(logPath()).filter(QRegularExpression(QStringLiteral("^Tessavar S")));
            EXPECT_EQ(lines.count(QStringLiteral("Tessavar Started")), lines.count(QStringLiteral("Tessavar Stopped")));
            if (!lines.isEmpty()) {
                EXPECT_EQ(lines.last(), QStringLiteral("Tessavar Stopped"));
            }
        }
        EXPECT_TRUE(duringStartUp) << "no signal landed inside start-up";
    }
    ProgramRun after(logPath());
    after.start();
    ASSERT_TRUE(after.waitForLog(QStringLiteral(": Tessavar Started"))) << after.errors().toStdString();
    after.signal(SIGTERM);
    EXPECT_EQ(after.finish(), 0);
}

// Started under nohup (SIGHUP ignored), the program leaves SIGHUP ignored: the terminal's end does
// not stop it, while SIGTERM and SIGINT still do.
TEST_F(ProgramTest, StartedWithHangUpIgnoredItOutlivesTheTerminal)
{
    ProgramRun tessavar(logPath());
    tessavar.setChildSetup([] { ::signal(SIGHUP, SIG_IGN); });
    tessavar.start();
    ASSERT_TRUE(tessavar.waitForLog(QStringLiteral(": Tessavar Started"))) << tessavar.errors().toStdString();
    const SignalMasks masks = signalMasks(tessavar.pid());
    EXPECT_TRUE(masks.ignored & bit(SIGHUP));
    EXPECT_FALSE(masks.caught & bit(SIGHUP));
    EXPECT_TRUE(masks.caught & bit(SIGTERM));
    EXPECT_TRUE(masks.caught & bit(SIGINT));

    // The hang-up is dropped; the running copy still answers a second start afterwards.
    tessavar.signal(SIGHUP);
    ProgramRun second(logPath());
    second.start();
    EXPECT_EQ(second.finish(), 0) << second.errors().toStdString();
    EXPECT_FALSE(tessavar.finished());
    tessavar.signal(SIGTERM);
    EXPECT_EQ(tessavar.finish(), 0);
    EXPECT_EQ(startStopLines(logPath()), "Log File Created|Tessavar Started|Tessavar Stopped");
}

} // namespace
