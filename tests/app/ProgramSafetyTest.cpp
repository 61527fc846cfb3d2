// The real program against what a careless user and a crash do: a stop in the middle of a large
// sending, a second start at the same moment, and a data folder it cannot guard or write.
#include "core/Database.h"
#include "core/MainModule.h"
#include "support/ProgramRun.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::logTexts;
using testsupport::ProgramRun;
using testsupport::TempHome;
using testsupport::waitUntil;

constexpr int kWaitMs = testsupport::kProgramWaitMs;

class ProgramSafety : public ::testing::Test
{
protected:
    void SetUp() override { MainModule::reset(); }
    void TearDown() override { MainModule::reset(); }

    QString dataFolder() const { return home.dataFolder(); }
    QString logPath() const { return dataFolder() + QStringLiteral("/Tessavar.log"); }
    QString dbPath() const { return dataFolder() + QStringLiteral("/Tessavar.db"); }
    QString log() const { return logTexts(logPath()).join(QLatin1Char('\n')); }

    // Permissions bind only an ordinary user: as root, the program runs as nobody where a test needs
    // them. That user may not reach the build (a checkout in a home of mode 0700): it runs a copy of
    // the program and its Resources inside the test's home, which becomes its own.
    static bool root() { return ::geteuid() == 0; }
    static uid_t user() { return root() ? 65534 : ::geteuid(); }
    void runAsUser(ProgramRun &run)
    {
        if (!root())
            return;
        const QString copy = home.path() + QStringLiteral("/program");
        if (!QFileInfo::exists(copy + QStringLiteral("/bin/tessavar"))) {
            ASSERT_TRUE(QDir().mkpath(copy + QStringLiteral("/bin")));
            ASSERT_TRUE(QFile::copy(testsupport::binaryPath(QStringLiteral("bin/tessavar")),
                                    copy + QStringLiteral("/bin/tessavar")));
            ASSERT_EQ(
                testsupport::runProgram(QStringLiteral("cp"),
                                        {QStringLiteral("-R"), testsupport::binaryPath(QStringLiteral("Resources")),
                                         copy + QStringLiteral("/Resources")}),
                0);
        }
        ASSERT_EQ(testsupport::runProgram(QStringLiteral("chown"),
                                          {QStringLiteral("-R"), QString::number(user()), home.path()}),
                  0);
        run.setProgram(copy + QStringLiteral("/bin/tessavar"));
        run.setChildSetup([uid = user()] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(99);
        });
    }

    // count composed messages "Message 1" .. "Message count", every hour, never sent: all due.
    void addDueMessages(int count)
    {
        QStringList subjects;
        for (int i = 1; i <= count; ++i)
            subjects << QStringLiteral("Message %1").arg(i);
        ASSERT_NO_FATAL_FAILURE(addMessages(subjects));
    }
    // Composed messages with these subjects ("Text 1", "Text 2" ... their texts), every hour,
    // never sent: all due. In a database made in the data folder as it stands (and the folder,
    // when it is missing).
    void addMessages(const QStringList &subjects)
    {
        QDir().mkpath(dataFolder());
        MainModule::setDataFolder(dataFolder());
        ASSERT_TRUE(MainModule::OpenDatabase());
        std::vector<Msg> messages;
        for (const QString &subject : subjects) {
            Msg m;
            m.MsgFrom = QStringLiteral("alice@example.org");
            m.MsgTo = QStringLiteral("bob@example.net");
            m.MsgSubject = subject;
            m.MsgText = QStringLiteral("Text %1").arg(messages.size() + 1);
            m.ScheduleType = ScheduleEveryNHours;
            m.ScheduleInterval = 1;
            m.Active = true;
            messages.push_back(m);
        }
        ASSERT_TRUE(MainModule::RealDB()->insertMessages(messages));
        MainModule::reset();
    }

    // One raw message, Msg1.eml with this text, every hour, never sent: due.
    void addDueMessageFile(const QByteArray &text)
    {
        QDir().mkpath(dataFolder());
        MainModule::setDataFolder(dataFolder());
        ASSERT_TRUE(MainModule::OpenDatabase());
        {
            QFile f(dataFolder() + QStringLiteral("/Msg1.eml"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(text), text.size());
        }
        std::vector<Msg> rows(1);
        rows[0].Active = true;
        rows[0].ScheduleType = ScheduleEveryNHours;
        rows[0].ScheduleInterval = 1;
        rows[0].MsgType = MsgTypeRawFile;
        rows[0].MsgFile = QStringLiteral("Msg1.eml");
        ASSERT_TRUE(MainModule::RealDB()->insertMessages(rows));
        MainModule::reset();
    }

    // How often the remote server received each subject.
    QHash<QString, int> received() const
    {
        QHash<QString, int> seen;
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly))
            return seen;
        static const QRegularExpression subject(QStringLiteral("^Subject: (.*)\r$"),
                                                QRegularExpression::MultilineOption);
        while (!f.atEnd()) {
            const QByteArray line = f.readLine();
            if (!line.endsWith('\n'))
                break; // still being written
            const QByteArray data = QByteArray::fromBase64(
                QJsonDocument::fromJson(line).object().value(QStringLiteral("data_b64")).toString().toLatin1());
            ++seen[subject.match(QString::fromUtf8(data)).captured(1)];
        }
        return seen;
    }
    int receivedCount() const
    {
        int n = 0;
        for (int c : received())
            n += c;
        return n;
    }

    void useSink(const QStringList &options = {})
    {
        remote.stop();
        ASSERT_NO_FATAL_FAILURE(testsupport::startRemoteServer(remote, record, options));
        testsupport::writePreferences([&](Prefs &p) { testsupport::useRemoteServer(p, remote.port()); });
    }
    // The recipients of every transaction the remote server took, in order, separated by blanks.
    std::string recipientsReceived() const
    {
        QStringList out;
        for (const QString &line : testsupport::readLines(record)) {
            const QJsonArray rcpts =
                QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("rcpt_tos")).toArray();
            for (const QJsonValue &v : rcpts)
                out << v.toString();
        }
        return out.join(QLatin1Char(' ')).toStdString();
    }

    // The local SMTP server and the web interface on, each on a free loopback port of its own.
    void useLocalServers()
    {
        smtpPort = testsupport::freeLoopbackPort();
        httpPort = testsupport::freeLoopbackPort();
        while (httpPort == smtpPort)
            httpPort = testsupport::freeLoopbackPort();
        testsupport::writePreferences([&](Prefs &p) {
            p.EnableSMTP = true;
            p.SMTPPort = smtpPort;
            p.EnableHTTP = true;
            p.HTTPPort = httpPort;
        });
    }
    // Hands a message from alice to bob with this subject and a body of bodySize octets to the
    // local SMTP server, as a mail program does: true when it was answered 250.
    bool handOver(const QString &subject, qsizetype bodySize = 10)
    {
        const QString file = home.path() + QStringLiteral("/message.eml");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write("From: alice@example.org\r\nTo: bob@example.net\r\nSubject: " + subject.toUtf8() + "\r\n\r\n" +
                QByteArray(bodySize, 'b') + "\r\n");
        f.close();
        QByteArray out;
        return testsupport::runProgram(testsupport::systemPython(),
                                       {testsupport::sourcePath(QStringLiteral("tests/peers/smtp_send.py")),
                                        QString::number(smtpPort), file, QStringLiteral("alice@example.org"),
                                        QStringLiteral("bob@example.net")},
                                       &out, nullptr, 30000) == 0;
    }
    // Posts the web interface's schedule form; the HTTP status ("200").
    QByteArray postForm(const QString &fields)
    {
        QByteArray code;
        testsupport::runProgram(QStringLiteral("curl"),
                                {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10"),
                                 QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                 QStringLiteral("%{http_code}"), QStringLiteral("--data"), fields,
                                 QStringLiteral("http://127.0.0.1:%1/submitform.html").arg(httpPort)},
                                &code, nullptr, 20000);
        return code;
    }
    TempHome home;
    QString record = home.path() + QStringLiteral("/received.jsonl");
    testsupport::Peer remote;
    quint16 smtpPort = 0;
    quint16 httpPort = 0;
};

// A large sending is cut short by a quit or by kill -9; the next start sends the rest. Every
// message reaches the remote server once; after a kill, the one message whose text was going out
// at that moment may be missing (it counts as sent), but none arrives twice.
TEST_F(ProgramSafety, AStopInTheMiddleOfALargeSendingLosesAndDoublesNothing)
{
    constexpr int kMessages = 300;
    struct Case
    {
        const char *name;
        int signalNumber;
        int mayMiss;
    };
    const Case cases[] = {{"quit", SIGTERM, 0}, {"kill -9", SIGKILL, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
        QFile::remove(record);
        remote.stop();
        ASSERT_NO_FATAL_FAILURE(useSink());
        ASSERT_NO_FATAL_FAILURE(addDueMessages(kMessages));

        {
            ProgramRun first(logPath());
            first.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
            ASSERT_TRUE(waitUntil([&] { return receivedCount() >= kMessages / 10; }, 60000)) << log().toStdString();
            first.signal(c.signalNumber);
            const int code = first.finish();
            EXPECT_EQ(code, c.signalNumber == SIGKILL ? -1 : 0) << first.errors().toStdString();
        }
        const int before = receivedCount();
        ASSERT_LT(before, kMessages) << "the sending was over before the stop";
        const QStringList stopLog = logTexts(logPath());
        const auto queuedSince = [&](qsizetype from) {
            return logTexts(logPath())
                .mid(from)
                .filter(QRegularExpression(QStringLiteral("^Message \\d+ added to Queu$")))
                .size();
        };
        const int setBackAtStop = int(stopLog.filter(QStringLiteral("was not sent: Last Send set back to")).size());
        if (c.signalNumber == SIGTERM)
            EXPECT_EQ(setBackAtStop, kMessages - before) << "one line per message set back";
        else
            EXPECT_EQ(setBackAtStop, 0);

        ProgramRun second(logPath());
        second.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
        ASSERT_TRUE(waitUntil([&] { return receivedCount() >= kMessages - c.mayMiss; }, 60000))
            << receivedCount() << "\n"
            << log().toStdString();
        // Two more ticks: nothing else is queued, and nothing else comes.
        ASSERT_TRUE(second.waitForTicks(2)) << log().toStdString();
        second.signal(SIGTERM);
        EXPECT_EQ(second.finish(), 0);

        const QHash<QString, int> seen = received();
        int missing = 0;
        for (int i = 1; i <= kMessages; ++i) {
            const int n = seen.value(QStringLiteral("Message %1").arg(i));
            EXPECT_LE(n, 1) << "Message " << i << " arrived " << n << " times";
            missing += n == 0;
        }
        EXPECT_LE(missing, c.mayMiss);
        // The second run queued each message it found unsent once, and nothing after that.
        const qsizetype queued = queuedSince(stopLog.size());
        EXPECT_LE(queued, kMessages - before);
        EXPECT_GE(queued, kMessages - before - c.mayMiss);
        if (c.signalNumber == SIGKILL) {
            // The start after the crash set back what the killed copy had stamped and not sent.
            const QStringList lines = logTexts(logPath()).mid(stopLog.size());
            EXPECT_GE(lines.filter(QStringLiteral("was not sent: Last Send set back to Not Yet")).size(),
                      kMessages - before - 1);
        }
        auto db = Database::open(dbPath(), false);
        ASSERT_TRUE(db);
        EXPECT_TRUE(db->handovers().empty());
    }
}

// Eight mail programs hand messages to the local SMTP server while due messages go out; the
// program is stopped by SIGTERM in the middle, several times. Every message answered 250 is
// stored (row and file), none is stored without its answer, no staged file is left, and the
// messages stamped and not yet sent are set back although the intake kept the database busy.
TEST_F(ProgramSafety, AStopDuringIntakeAnswersEveryStoredMessageAndSetsBackTheUnsent)
{
    constexpr int kMessages = 300;
    constexpr int kStops = 3;
    const quint16 smtpPort = testsupport::freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(useSink());
    testsupport::writePreferences([&](Prefs &p) {
        p.EnableSMTP = true;
        p.SMTPPort = smtpPort;
    });
    ASSERT_NO_FATAL_FAILURE(addDueMessages(kMessages));
    QStringList answered; // every name a mail program got in a 250
    for (int stop = 1; stop <= kStops; ++stop) {
        SCOPED_TRACE(stop);
        const int receivedBefore = receivedCount();
        const qsizetype logBefore = logTexts(logPath()).size();
        ProgramRun program(logPath());
        program.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
        ASSERT_TRUE(program.waitForLog(QStringLiteral("SMTP Server Started. Listening on port %1").arg(smtpPort)))
            << log().toStdString();
        testsupport::Peer clients;
        ASSERT_TRUE(clients.start(testsupport::systemPython(),
                                  {testsupport::sourcePath(QStringLiteral("tests/peers/smtp_intake_load.py")),
                                   QString::number(smtpPort), QStringLiteral("8"), QStringLiteral("60")}))
            << clients.errors().toStdString();
        ASSERT_TRUE(waitUntil(
            [&] { return clients.output().count("SAVED ") >= 40 && receivedCount() >= receivedBefore + 5; }, 60000))
            << log().toStdString();
        program.signal(SIGTERM);
        EXPECT_EQ(program.finish(), 0) << program.errors().toStdString();
        ASSERT_TRUE(waitUntil([&] { return clients.process().state() == QProcess::NotRunning; }, 60000));
        const QByteArray out = clients.output();
        EXPECT_TRUE(out.endsWith("DONE\n")) << out.toStdString();
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith("SAVED "))
                answered << QString::fromUtf8(line.mid(6));
        }

        const QStringList lines = logTexts(logPath()).mid(logBefore);
        EXPECT_TRUE(lines.filter(QStringLiteral("could not be set back")).isEmpty())
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(lines.filter(QStringLiteral("was not sent: Last Send set back to")).isEmpty())
            << "nothing was handed over at the stop";
        EXPECT_TRUE(QDir(dataFolder()).entryList({QStringLiteral("*.staged")}, QDir::Files).isEmpty());

        // Rows of received messages, their files and the 250s given: the same names.
        auto db = Database::open(dbPath(), false);
        ASSERT_TRUE(db);
        QStringList rows;
        int stamped = 0;
        for (const Msg &m : db->loadMessages()) {
            if (m.MsgType == MsgTypeRawFile)
                rows << m.MsgFile;
            else if (m.LastSend.totalSeconds() != 0)
                ++stamped;
        }
        QStringList files = QDir(dataFolder()).entryList({QStringLiteral("Msg*.eml")}, QDir::Files);
        QStringList given = answered;
        rows.sort();
        files.sort();
        given.sort();
        EXPECT_TRUE(rows == given) << rows.size() << " rows for " << given.size()
                                   << " 250s: a message stored without its answer, or answered and not stored";
        EXPECT_TRUE(files == given) << files.size() << " files for " << given.size() << " 250s";
        // The hand-overs were set back: only the messages that arrived keep their stamp.
        EXPECT_TRUE(db->handovers().empty());
        EXPECT_EQ(stamped, receivedCount());
    }
    for (const int n : received())
        EXPECT_EQ(n, 1);
}

// Two starts at the same moment with the same data folder: one runs, and a due message goes out
// once.
TEST_F(ProgramSafety, TwoStartsAtOnceNeverBothSend)
{
    ASSERT_NO_FATAL_FAILURE(useSink());
    ASSERT_NO_FATAL_FAILURE(addDueMessages(1));
    ProgramRun a(logPath()), b(logPath());
    a.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
    b.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
    ASSERT_TRUE(waitUntil([&] { return a.finished() || b.finished(); }, kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return receivedCount() > 0; }, kWaitMs)) << log().toStdString();
    ProgramRun &running = a.finished() ? b : a;
    ASSERT_TRUE(running.waitForTicks(3)) << log().toStdString();
    EXPECT_EQ(receivedCount(), 1);
    EXPECT_EQ(logTexts(logPath()).count(QStringLiteral("Tessavar Started")), 1);
    EXPECT_EQ(logTexts(logPath()).count(QStringLiteral("Message 1 added to Queu")), 1);
    running.signal(SIGTERM);
    EXPECT_EQ(running.finish(), 0);
}

// A start that cannot guard its data folder against a second copy, or cannot write it or its
// database, does not run: it says why (path and the system's reason) and ends with 1.
TEST_F(ProgramSafety, AnUnusableLockDataFolderOrDatabaseRefusesTheStart)
{
    const bool root = ProgramSafety::root();
    const QString lock = dataFolder() + QStringLiteral("/Tessavar.lock");
    struct Case
    {
        const char *name;
        std::function<void()> damage;
        QString says; // on standard error and in the log
        QString logPrefix;
        bool logged = true;
    };
    const QString db = QStringLiteral("Problems opening database ");
    const Case cases[] = {
        {"lock is a folder",
         [&] { ASSERT_TRUE(QFile::remove(lock) && QDir().mkpath(lock)); },
         QStringLiteral("The lock file %1 cannot be used: Is a directory").arg(lock),
         {}},
        {"lock is a link",
         [&] { ASSERT_TRUE(QFile::remove(lock) && QFile::link(home.path() + QStringLiteral("/elsewhere"), lock)); },
         QStringLiteral("The lock file %1 cannot be used: Too many levels of symbolic links").arg(lock),
         {}},
        {"read-only data folder",
         [&] { ASSERT_EQ(::chmod(QFile::encodeName(dataFolder()).constData(), 0500), 0); },
         QStringLiteral("The data folder %1 cannot be written: Permission denied").arg(dataFolder()),
         {}},
        {"read-only database", [&] { ASSERT_EQ(::chmod(QFile::encodeName(dbPath()).constData(), 0400), 0); },
         dbPath() + QStringLiteral(": Permission denied"), db},
        // Only root can give the folder away; the program then writes nothing into it.
        {"data folder of another user",
         [&] {
             if (root) {
                 ASSERT_EQ(::chown(QFile::encodeName(dataFolder()).constData(), 0, 0), 0);
             }
         },
         QStringLiteral("The data folder %1 cannot be used: it belongs to another user (0)").arg(dataFolder()),
         {},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && !c.logged)
            continue;
        ::chmod(QFile::encodeName(dataFolder()).constData(), 0700);
        ASSERT_TRUE(QDir(home.dataHome()).removeRecursively());
        {
            // A run before, so that the database, the lock and the log are there.
            ProgramRun before(logPath());
            before.start();
            ASSERT_TRUE(before.waitForLog(QStringLiteral(": Tessavar Started")));
            before.signal(SIGTERM);
            ASSERT_EQ(before.finish(), 0);
        }
        ProgramRun refused(logPath());
        ASSERT_NO_FATAL_FAILURE(runAsUser(refused));
        ASSERT_NO_FATAL_FAILURE(c.damage());
        const qsizetype linesBefore = logTexts(logPath()).size();

        refused.start({QStringLiteral("TESSAVAR_TICK_MS=300"),
                       QStringLiteral("XDG_RUNTIME_DIR=") + home.path() + QStringLiteral("/none")});
        EXPECT_EQ(refused.finish(), 1);
        const QByteArray errors = refused.errors();
        // The reason is the last word: no warning of the toolkit's follows it.
        EXPECT_TRUE(errors.endsWith(("Tessavar: " + c.says + "\n").toUtf8())) << errors.toStdString();
        const QStringList added = logTexts(logPath()).mid(linesBefore);
        if (!c.logged) {
            EXPECT_TRUE(added.isEmpty()) << added.join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_TRUE(added.contains(c.logPrefix + c.says)) << added.join(QLatin1Char('\n')).toStdString();
        }
    }
    ::chmod(QFile::encodeName(dataFolder()).constData(), 0700);
}

// Another program holds a write lock on the database for a few seconds in the middle of a large
// sending; then the program is stopped and started again. Every message arrives, none twice: a
// message whose hand-over could not be recorded was not sent, and goes out later.
TEST_F(ProgramSafety, AWriteLockDuringALargeSendingDoublesNothing)
{
    constexpr int kMessages = 120;
    ASSERT_NO_FATAL_FAILURE(useSink());
    ASSERT_NO_FATAL_FAILURE(addDueMessages(kMessages));
    {
        ProgramRun first(logPath());
        first.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
        ASSERT_TRUE(waitUntil([&] { return receivedCount() >= 5; }, 60000)) << log().toStdString();
        testsupport::Peer locker;
        ASSERT_TRUE(locker.start(testsupport::systemPython(),
                                 {QStringLiteral("-c"),
                                  QStringLiteral("import sqlite3, sys, time\n"
                                                 "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=20)\n"
                                                 "c.execute('BEGIN IMMEDIATE')\n"
                                                 "print('READY 0', flush=True)\n"
                                                 "time.sleep(3)\n"
                                                 "c.execute('ROLLBACK')\n"),
                                  dbPath()}))
            << locker.errors().toStdString();
        ASSERT_TRUE(waitUntil([&] { return locker.process().state() == QProcess::NotRunning; }, 30000));
        ASSERT_LT(receivedCount(), kMessages) << "the sending was over before the lock ended";
        EXPECT_TRUE(log().contains(
            QStringLiteral("its hand-over could not be recorded; the connection is closed before the end of its text")))
            << log().toStdString();
        first.signal(SIGTERM);
        EXPECT_EQ(first.finish(), 0) << first.errors().toStdString();
    }
    {
        ProgramRun second(logPath());
        second.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
        ASSERT_TRUE(waitUntil([&] { return receivedCount() >= kMessages; }, 60000)) << receivedCount() << "\n"
                                                                                    << log().toStdString();
        ASSERT_TRUE(second.waitForTicks(4)) << log().toStdString(); // nothing else may come
        second.signal(SIGTERM);
        EXPECT_EQ(second.finish(), 0);
    }
    const QHash<QString, int> seen = received();
    for (int i = 1; i <= kMessages; ++i)
        EXPECT_EQ(seen.value(QStringLiteral("Message %1").arg(i)), 1) << "Message " << i;
    auto db = Database::open(dbPath(), false);
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->handovers().empty());
}

// The program killed with -9 while the text of a large message goes out: the server never got the
// end of it, so it has nothing; the next start sets the message back and sends it, once.
TEST_F(ProgramSafety, AKillInTheMiddleOfALargeTextSendsThatMessageOnceAtTheNextStart)
{
    // The first connection stops reading after its DATA reply, so the text is still going out
    // when the kill comes; the second one takes the message.
    const QString script = home.path() + QStringLiteral("/script.json");
    const QString peerLog = home.path() + QStringLiteral("/peer.jsonl");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"([
          [{"send": "220 hi\r\n"}, {"recv": 1}, {"send": "250 hello\r\n"}, {"recv": 1}, {"send": "250 ok\r\n"},
           {"recv": 1}, {"send": "250 ok\r\n"}, {"recv": 1}, {"send": "354 go ahead\r\n"},
           {"send": "", "pause": 20}],
          [{"send": "220 hi\r\n"}, {"recv": 1}, {"send": "250 hello\r\n"}, {"recv": 1}, {"send": "250 ok\r\n"},
           {"recv": 1}, {"send": "250 ok\r\n"}, {"recv": 1}, {"send": "354 go ahead\r\n"}, {"recv_data": "size"},
           {"send": "250 queued\r\n"}, {"recv": 1}, {"send": "221 bye\r\n"}, {"close": true}]
        ])");
    }
    ASSERT_TRUE(remote.start(testsupport::systemPython(),
                             {testsupport::sourcePath(QStringLiteral("tests/peers/scripted_smtp_peer.py")),
                              QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--script"), script,
                              QStringLiteral("--log"), peerLog, QStringLiteral("--hold"), QStringLiteral("5"),
                              QStringLiteral("--lifetime"), QStringLiteral("120")}))
        << remote.errors().toStdString();
    testsupport::writePreferences([&](Prefs &p) {
        testsupport::useRemoteServer(p, remote.port());
        p.DebugMode = true; // the replies go to the log
    });
    const auto peerEvents = [&](const QString &event) {
        QList<QJsonObject> events;
        for (const QString &line : testsupport::readLines(peerLog)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.value(QStringLiteral("event")).toString() == event)
                events << o;
        }
        return events;
    };

    QByteArray text = "From: a@example.org\r\nTo: b@example.net\r\nSubject: large\r\n\r\n";
    while (text.size() < 24 * 1024 * 1024)
        text += QByteArray(990, 'x') + "\r\n";
    ASSERT_NO_FATAL_FAILURE(addDueMessageFile(text));

    {
        ProgramRun first(logPath());
        first.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
        ASSERT_TRUE(first.waitForLog(QStringLiteral(": 354 go ahead"))) << log().toStdString();
        first.signal(SIGKILL);
        EXPECT_EQ(first.finish(), -1);
    }
    {
        auto db = Database::open(dbPath(), false);
        ASSERT_TRUE(db);
        EXPECT_EQ(db->handovers(), std::vector<qint32>{1}); // still handed over, not released
    }
    const qsizetype linesBefore = logTexts(logPath()).size();
    ProgramRun second(logPath());
    second.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
    ASSERT_TRUE(second.waitForLog(QStringLiteral(": Message 1 To b@example.net Has Been Sent"))) << log().toStdString();
    ASSERT_TRUE(second.waitForTicks(3)) << log().toStdString();
    second.signal(SIGTERM);
    EXPECT_EQ(second.finish(), 0);

    const QList<QJsonObject> data = peerEvents(QStringLiteral("data"));
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(data[0].value(QStringLiteral("conn")).toInt(), 1);
    EXPECT_EQ(data[0].value(QStringLiteral("size")).toInteger(), text.size() + 2); // and the last, empty line
    EXPECT_EQ(peerEvents(QStringLiteral("connect")).size(), 2);
    const QStringList added = logTexts(logPath()).mid(linesBefore);
    EXPECT_EQ(added.count(QStringLiteral("Message 1 was not sent: Last Send set back to Not Yet")), 1)
        << added.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(added.count(QStringLiteral("Message 1 added to Queu")), 1);
    auto db = Database::open(dbPath(), false);
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->handovers().empty());
}

// The program stopped with SIGTERM between two transactions of a message (the server takes one
// recipient per transaction, and is slow to start each later one): the stop waits for the later
// transactions as long as it waits for any answer. The recipients reached get the message once;
// each one the wait does not reach is named in the log; after a restart nobody gets it again.
TEST_F(ProgramSafety, AStopBetweenTransactionsNamesEveryRecipientItMissesAndDoublesNone)
{
    const QStringList everybody{QStringLiteral("bob@example.net"), QStringLiteral("carol@example.net"),
                                QStringLiteral("dave@example.net")};
    struct Case
    {
        const char *name;
        const char *laterMailDelay; // seconds
        int reached;                // recipients that get it, in order
    };
    const Case cases[] = {{"the later transactions end within the wait", "1", 3},
                          {"the later transactions take longer than the wait", "30", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
        QFile::remove(record);
        ASSERT_NO_FATAL_FAILURE(useSink({QStringLiteral("--max-rcpts"), QStringLiteral("1"),
                                         QStringLiteral("--later-mail-delay"), QString::fromLatin1(c.laterMailDelay)}));
        ASSERT_NO_FATAL_FAILURE(
            addDueMessageFile("From: alice@example.org\r\nTo: " + everybody.join(QStringLiteral(", ")).toUtf8() +
                              "\r\nSubject: three\r\n\r\ntext\r\n"));
        const std::string reached = everybody.mid(0, c.reached).join(QLatin1Char(' ')).toStdString();

        {
            ProgramRun first(logPath());
            first.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
            ASSERT_TRUE(waitUntil([&] { return !recipientsReceived().empty(); }, kWaitMs)) << log().toStdString();
            first.signal(SIGTERM);
            EXPECT_NE(recipientsReceived(), everybody.join(QLatin1Char(' ')).toStdString())
                << "the message was over before the stop";
            EXPECT_EQ(first.finish(), 0) << first.errors().toStdString();
        }
        EXPECT_EQ(recipientsReceived(), reached);
        const QStringList stopLog = logTexts(logPath());
        EXPECT_EQ(stopLog.count(QStringLiteral("Message 1 To bob@example.net Has Been Sent")), 1)
            << log().toStdString();
        for (const QString &missed : everybody.mid(c.reached))
            EXPECT_EQ(stopLog.count(QStringLiteral("Message 1 did not reach %1: The program stopped before the message "
                                                   "reached this recipient")
                                        .arg(missed)),
                      1)
                << log().toStdString();
        EXPECT_EQ(stopLog.filter(QStringLiteral(" did not reach ")).size(), 3 - c.reached);
        EXPECT_TRUE(stopLog.filter(QStringLiteral("set back")).isEmpty()) << log().toStdString();

        ProgramRun second(logPath());
        second.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
        ASSERT_TRUE(second.waitForTicks(3)) << log().toStdString();
        second.signal(SIGTERM);
        EXPECT_EQ(second.finish(), 0);
        EXPECT_EQ(recipientsReceived(), reached);
        EXPECT_FALSE(logTexts(logPath()).mid(stopLog.size()).contains(QStringLiteral("Message 1 added to Queu")));
        auto db = Database::open(dbPath(), false);
        ASSERT_TRUE(db);
        EXPECT_TRUE(db->handovers().empty());
        EXPECT_TRUE(db->unreached().empty());
    }
}

// kill -9 between two transactions of a message (the server takes one recipient per transaction
// and holds back an answer of the second for a minute, so that the kill lands there): the next
// start names each recipient not reached once, as not reached or, for the one whose text had
// gone out unanswered, as perhaps not reached; it sends nothing, so nobody gets a second copy,
// and the message keeps its stamp.
TEST_F(ProgramSafety, AKillBetweenTransactionsNamesEachRecipientNotReachedAtTheNextStartAndDoublesNone)
{
    const QString bob = QStringLiteral("bob@example.net"), carol = QStringLiteral("carol@example.net"),
                  dave = QStringLiteral("dave@example.net");
    const auto notReached = [](const QString &address) {
        return QStringLiteral("Message 1 did not reach %1: the program ended before the message was sent to this "
                              "recipient")
            .arg(address);
    };
    struct Case
    {
        const char *name;
        const char *heldAnswer;     // the option of the server that holds it back
        Database::Unreached record; // what the database holds when the kill comes
        QStringList reached;        // the recipients the server has
        QStringList named;          // what the next start logs about the others
    };
    const Case cases[] = {
        {"to the second MAIL FROM",
         "--later-mail-delay",
         {1, {}, {carol, dave}},
         {bob},
         {notReached(carol), notReached(dave)}},
        {"to the end of the second text",
         "--later-data-delay",
         {1, {carol}, {dave}},
         {bob, carol},
         {QStringLiteral("Message 1 may not have reached carol@example.net: the program ended before the server "
                         "answered the end of the message text"),
          notReached(dave)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
        QFile::remove(record);
        ASSERT_NO_FATAL_FAILURE(useSink({QStringLiteral("--max-rcpts"), QStringLiteral("1"),
                                         QString::fromLatin1(c.heldAnswer), QStringLiteral("60")}));
        ASSERT_NO_FATAL_FAILURE(addDueMessageFile(
            "From: alice@example.org\r\nTo: " + QStringList{bob, carol, dave}.join(QStringLiteral(", ")).toUtf8() +
            "\r\nSubject: three\r\n\r\ntext\r\n"));
        const std::string reached = c.reached.join(QLatin1Char(' ')).toStdString();
        FwDate stamped;
        {
            ProgramRun first(logPath());
            first.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
            const bool waiting = waitUntil(
                [&] {
                    auto db = Database::open(dbPath(), false);
                    return db && db->unreached() == std::vector<Database::Unreached>{c.record} &&
                           recipientsReceived() == reached;
                },
                kWaitMs);
            ASSERT_TRUE(waiting) << log().toStdString() << "\nreceived: " << recipientsReceived();
            first.signal(SIGKILL);
            EXPECT_EQ(first.finish(), -1);
            auto db = Database::open(dbPath(), false);
            ASSERT_TRUE(db);
            stamped = db->loadMessage(1).value_or(Msg()).LastSend;
            EXPECT_NE(stamped, FwDate());
        }
        const qsizetype linesBefore = logTexts(logPath()).size();

        ProgramRun second(logPath());
        second.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
        ASSERT_TRUE(second.waitForTicks(3)) << log().toStdString();
        second.signal(SIGTERM);
        EXPECT_EQ(second.finish(), 0);
        const QStringList added = logTexts(logPath()).mid(linesBefore);
        for (const QString &line : c.named)
            EXPECT_EQ(added.count(line), 1) << added.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(added.filter(QStringLiteral(" reach")).size(), c.named.size())
            << added.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(added.contains(QStringLiteral("Message 1 added to Queu")));
        EXPECT_TRUE(added.filter(QStringLiteral("set back")).isEmpty());
        EXPECT_EQ(recipientsReceived(), reached);
        auto db = Database::open(dbPath(), false);
        ASSERT_TRUE(db);
        EXPECT_TRUE(db->unreached().empty());
        EXPECT_TRUE(db->handovers().empty());
        EXPECT_EQ(db->loadMessage(1).value_or(Msg()).LastSend, stamped);
    }
}

// A FIFO and a link to an endless device under the names of due messages: the program goes on
// serving and sending the rest, logs each of them once, and stops when asked.
TEST_F(ProgramSafety, AMessageFileThatIsAFifoOrALinkNeitherFreezesNorFeedsTheProgram)
{
    const quint16 httpPort = testsupport::freeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(useSink());
    testsupport::writePreferences([&](Prefs &p) {
        p.EnableHTTP = true;
        p.HTTPPort = httpPort;
    });
    QDir().mkpath(dataFolder());
    MainModule::setDataFolder(dataFolder());
    ASSERT_TRUE(MainModule::OpenDatabase());
    {
        QFile good(dataFolder() + QStringLiteral("/Msg3.eml"));
        ASSERT_TRUE(good.open(QIODevice::WriteOnly));
        good.write("From: a@example.org\r\nTo: b@example.net\r\nSubject: plain\r\n\r\nbody\r\n");
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(dataFolder() + QStringLiteral("/Msg1.eml")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dataFolder() + QStringLiteral("/Msg2.eml")));
    std::vector<Msg> rows;
    for (int n = 1; n <= 3; ++n) {
        Msg m;
        m.Active = true;
        m.ScheduleType = ScheduleEveryNHours;
        m.ScheduleInterval = 1;
        m.MsgType = MsgTypeRawFile;
        m.MsgFile = QStringLiteral("Msg%1.eml").arg(n);
        rows.push_back(m);
    }
    ASSERT_TRUE(MainModule::RealDB()->insertMessages(rows));
    MainModule::reset();

    for (int run = 0; run < 2; ++run) { // and again at the next start
        SCOPED_TRACE(run);
        ProgramRun program(logPath());
        program.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
        ASSERT_TRUE(
            program.waitForLog(QStringLiteral("Message 1 not sent: its file Msg1.eml is a FIFO, not a regular file")))
            << log().toStdString();
        ASSERT_TRUE(program.waitForLog(
            QStringLiteral("Message 2 not sent: its file Msg2.eml is a symbolic link, not a regular file")));
        ASSERT_TRUE(waitUntil([&] { return receivedCount() == 1; }, kWaitMs)) << log().toStdString();
        QByteArray code;
        EXPECT_EQ(testsupport::runProgram(QStringLiteral("curl"),
                                          {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("10"),
                                           QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                           QStringLiteral("%{http_code}"),
                                           QStringLiteral("http://127.0.0.1:%1/index.htm").arg(httpPort)},
                                          &code),
                  0);
        EXPECT_EQ(code, "200");
        program.signal(SIGTERM);
        EXPECT_EQ(program.finish(), 0);
    }
    EXPECT_EQ(receivedCount(), 1);
    EXPECT_EQ(log().count(QStringLiteral("Has Been Sent")), 1);
}

// A start refused for a read-only database leaves SQLite's log files behind; once the user makes
// the database writable again, the next start mends them and stores its stamps. A data folder
// that other users may write is made private.
TEST_F(ProgramSafety, ADatabaseWritableAgainIsWrittenAndAnOpenDataFolderIsClosed)
{
    ASSERT_NO_FATAL_FAILURE(useSink());
    ASSERT_NO_FATAL_FAILURE(addDueMessages(1));
    const QStringList environment{QStringLiteral("TESSAVAR_TICK_MS=300"),
                                  QStringLiteral("XDG_RUNTIME_DIR=") + home.path() + QStringLiteral("/none")};
    const QByteArray db = QFile::encodeName(dbPath());
    ASSERT_EQ(::chmod(db.constData(), 0400), 0);
    {
        ProgramRun refused(logPath());
        ASSERT_NO_FATAL_FAILURE(runAsUser(refused));
        refused.start(environment);
        EXPECT_EQ(refused.finish(), 1);
        const QByteArray errors = refused.errors();
        EXPECT_TRUE(errors.endsWith(("Tessavar: " + dbPath() + ": Permission denied\n").toUtf8()))
            << errors.toStdString();
    }
    ASSERT_EQ(::chmod(db.constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dataFolder()).constData(), 0777), 0);
    ProgramRun again(logPath());
    ASSERT_NO_FATAL_FAILURE(runAsUser(again));
    again.start(environment);
    ASSERT_TRUE(waitUntil([&] { return receivedCount() == 1; }, kWaitMs)) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("it is now 0700"))) << log().toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("Database Error")));
    for (const QString &path : {dataFolder(), dbPath() + QStringLiteral("-wal"), dbPath() + QStringLiteral("-shm")}) {
        struct stat st = {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 077, 0u) << path.toStdString();
        }
    }
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish(), 0);
}

// The data folder removed while the program runs (a clean-up gone wrong): the next write, a form
// save or a message received (also one large enough to go to its file while it arrives), makes
// it anew as at start, private to the user, with a new log that says so, and lands there.
TEST_F(ProgramSafety, ADataFolderRemovedWhileRunningIsMadeAnewAtTheNextWrite)
{
    useLocalServers();
    ProgramRun program(logPath());
    program.start();
    ASSERT_TRUE(program.waitForLog(QStringLiteral("HTTP Server Started. Listening on port %1").arg(httpPort)))
        << program.errors().toStdString() << log().toStdString();

    const auto receive = [&](const QString &subject, qsizetype bodySize) { return handOver(subject, bodySize); };
    const auto saveSchedule = [&](qint32 recNum) {
        return postForm(QStringLiteral("recnum=%1&schedtype=1&hour=2").arg(recNum));
    };
    const auto rows = [&] {
        QStringList out;
        if (std::unique_ptr<Database> db = Database::open(dbPath(), false))
            for (const Msg &m : db->loadMessages())
                out << QStringLiteral("%1 %2 %3").arg(m.RecNum).arg(m.MsgSubject).arg(m.ScheduleType);
        return out;
    };
    const auto modeOf = [](const QString &path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // What a data folder made anew is, and what its log says.
    const auto expectMadeAnew = [&] {
        EXPECT_EQ(modeOf(dataFolder()), 0700);
        EXPECT_EQ(modeOf(logPath()), 0600);
        EXPECT_EQ(modeOf(dbPath()), 0600);
        const QStringList lines = logTexts(logPath());
        EXPECT_EQ(lines.value(0), QStringLiteral("Log File Created"));
        EXPECT_EQ(lines.value(1),
                  QStringLiteral("Data folder %1 was removed while the program ran: it is made anew, as at start")
                      .arg(dataFolder()));
        EXPECT_EQ(lines.count(QStringLiteral("Message database %1 was removed while the program ran: a new one is "
                                             "made, as at start")
                                  .arg(dbPath())),
                  1)
            << lines.join(QLatin1Char('\n')).toStdString();
    };

    ASSERT_TRUE(receive(QStringLiteral("first"), 10));
    EXPECT_EQ(rows(), QStringList{QStringLiteral("1 first 0")});

    // A form save first: the folder comes back; the message went with the old one.
    ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
    EXPECT_EQ(saveSchedule(1), "404");
    expectMadeAnew();
    EXPECT_EQ(rows(), QStringList());

    // A message first, large enough to go to its file while it arrives; then its schedule.
    ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
    EXPECT_TRUE(receive(QStringLiteral("second"), 256 * 1024)) << log().toStdString();
    expectMadeAnew();
    EXPECT_EQ(rows(), QStringList{QStringLiteral("1 second 0")});
    EXPECT_EQ(QDir(dataFolder()).entryList({QStringLiteral("Msg*.eml")}, QDir::Files).size(), 1);
    EXPECT_EQ(saveSchedule(1), "200");
    EXPECT_EQ(rows(), QStringList{QStringLiteral("1 second 1")});

    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(), 0) << program.errors().toStdString();
    EXPECT_EQ(logTexts(logPath()).filter(QStringLiteral("Database Error")), QStringList()) << log().toStdString();
    EXPECT_EQ(logTexts(logPath()).filter(QStringLiteral("could not be saved")), QStringList());
    EXPECT_EQ(logTexts(logPath()).last(), QStringLiteral("Tessavar Stopped"));
}

// The data folder removed under the running program, then a message handed to it: the program
// makes the folder anew and takes its lock there at once. A second start then finds it and hands
// over, also while a message is still arriving into a staged file, which it leaves alone. A
// message scheduled meanwhile goes out once.
TEST_F(ProgramSafety, ADataFolderMadeAnewIsTheRunningCopysAndASecondStartHandsOverToIt)
{
    ASSERT_NO_FATAL_FAILURE(useSink());
    useLocalServers();
    // A tick a second and a half apart: the second start comes before the one that sends what
    // the form scheduled, so that a second copy that ran would find it unsent too.
    ProgramRun first(logPath());
    first.start({QStringLiteral("TESSAVAR_TICK_MS=1500")});
    ASSERT_TRUE(first.waitForLog(QStringLiteral("HTTP Server Started. Listening on port %1").arg(httpPort)))
        << first.errors().toStdString() << log().toStdString();

    ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
    ASSERT_TRUE(handOver(QStringLiteral("Once"))) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("This copy holds the data folder %1 again").arg(dataFolder())))
        << log().toStdString();

    // A message that is still arriving: its first part is in its staged file.
    QTcpSocket arriving;
    arriving.connectToHost(QHostAddress::LocalHost, smtpPort);
    ASSERT_TRUE(arriving.waitForConnected(kWaitMs));
    const auto say = [&](const QByteArray &line) {
        arriving.write(line);
        QByteArray reply;
        while (!reply.endsWith('\n') && arriving.waitForReadyRead(kWaitMs))
            reply += arriving.readAll();
        return reply;
    };
    EXPECT_TRUE(say({}).startsWith("220"));
    EXPECT_TRUE(say("HELO test\r\n").startsWith("250"));
    EXPECT_TRUE(say("MAIL FROM:<alice@example.org>\r\n").startsWith("250"));
    EXPECT_TRUE(say("RCPT TO:<bob@example.net>\r\n").startsWith("250"));
    EXPECT_TRUE(say("DATA\r\n").startsWith("354"));
    arriving.write("Subject: arriving\r\n\r\n" + QByteArray(256 * 1024, 'a') + "\r\n");
    ASSERT_TRUE(arriving.waitForBytesWritten(kWaitMs));
    const auto staged = [&] { return QDir(dataFolder()).entryList({QStringLiteral("*.staged")}, QDir::Files); };
    ASSERT_TRUE(waitUntil([&] { return !staged().isEmpty(); }, kWaitMs)) << log().toStdString();

    ASSERT_EQ(postForm(QStringLiteral("recnum=1&schedtype=1&hour=1&active=on")), "200");
    testsupport::expectSecondStartHandsOver(logPath(), dataFolder());
    EXPECT_EQ(staged().size(), 1) << "a staged file of the running copy was removed";

    EXPECT_TRUE(say("the rest\r\n.\r\n").startsWith("250 Message saved into ")) << log().toStdString();
    EXPECT_TRUE(staged().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return received().value(QStringLiteral("Once")) > 0; }, kWaitMs))
        << log().toStdString();
    ASSERT_TRUE(first.waitForTicks(3)) << log().toStdString();
    EXPECT_EQ(received().value(QStringLiteral("Once")), 1);
    EXPECT_EQ(log().count(QStringLiteral("Tessavar Started")), 0) << "a second copy ran";
    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(), 0) << first.errors().toStdString();
    EXPECT_EQ(QDir(dataFolder()).entryList({QStringLiteral("Msg*.eml")}, QDir::Files).size(), 2);
}

// The data folder removed under the running program, and a second start made before the running
// copy writes there: the second start takes the folder and runs. The first copy finds that at its
// next write (a message handed to it, which it refuses for the mail program to try again) or its
// next tick that would send: it logs why, sends nothing more, and ends as a second start ends.
// The other copy goes on; what is due in the folder goes out once.
TEST_F(ProgramSafety, ARunningCopyWhoseFolderAnotherCopyTookGivesWayAtItsNextWriteOrTick)
{
    const struct
    {
        const char *what;
        bool byWrite; // else by a tick
    } cases[] = {{"a message handed to it", true}, {"its next tick that sends", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
        QFile::remove(record);
        remote.stop();
        ASSERT_NO_FATAL_FAILURE(useSink());
        useLocalServers();
        // "Later" is due in the first copy's own database from the start; its first tick comes
        // eight seconds after its start, long after the second start.
        ASSERT_NO_FATAL_FAILURE(addMessages({QStringLiteral("Later")}));
        ProgramRun first(logPath());
        first.start({QStringLiteral("TESSAVAR_TICK_MS=8000")});
        ASSERT_TRUE(first.waitForLog(QStringLiteral("HTTP Server Started. Listening on port %1").arg(httpPort)))
            << first.errors().toStdString() << log().toStdString();

        ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
        ASSERT_NO_FATAL_FAILURE(addMessages({QStringLiteral("Once")}));
        ProgramRun second(logPath());
        second.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
        ASSERT_TRUE(second.waitForLog(QStringLiteral(": Tessavar Started")))
            << second.output().toStdString() << log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return received().value(QStringLiteral("Once")) > 0; }, kWaitMs))
            << log().toStdString();

        if (c.byWrite) {
            EXPECT_FALSE(handOver(QStringLiteral("refused"))) << "taken into the other copy's folder";
        }
        EXPECT_EQ(first.finish(), 0) << first.errors().toStdString() << log().toStdString();
        EXPECT_TRUE(first.output().endsWith(("Another copy of Tessavar was started with the data folder " +
                                             dataFolder() + " and holds it now: this copy ends.\n")
                                                .toUtf8()));
        EXPECT_EQ(log().count(QStringLiteral("Another copy of Tessavar was started with the data folder %1 and holds "
                                             "it now: this copy stops sending and taking mail, and ends")
                                  .arg(dataFolder())),
                  1)
            << log().toStdString();

        ASSERT_TRUE(second.waitForTicks(3)) << log().toStdString();
        EXPECT_EQ(received().value(QStringLiteral("Once")), 1);
        EXPECT_EQ(received().value(QStringLiteral("Later")), 0);
        EXPECT_EQ(received().value(QStringLiteral("refused")), 0);
        second.signal(SIGTERM);
        EXPECT_EQ(second.finish(), 0);
        EXPECT_EQ(logTexts(logPath()).count(QStringLiteral("Tessavar Stopped")), 1) << log().toStdString();
        EXPECT_EQ(logTexts(logPath()).last(), QStringLiteral("Tessavar Stopped"));
        auto db = Database::open(dbPath(), false);
        ASSERT_TRUE(db);
        EXPECT_TRUE(db->handovers().empty());
        EXPECT_EQ(db->loadMessages().size(), 1u);
    }
}

// The database replaced, then the data folder read-only for a while (here a read-only bind mount
// over it, which only root may make): the file at the path cannot be opened, so messages from mail
// programs are refused and form saves fail (the log cannot be written either). Once the folder
// can be written again, the next message and the next save work without a restart, though the
// file at the path is the same, and the log says the database opens again.
TEST_F(ProgramSafety, ADatabaseThatCouldNotBeOpenedWorksAgainWithoutARestart)
{
    useLocalServers();
    ProgramRun program(logPath());
    program.start();
    ASSERT_TRUE(program.waitForLog(QStringLiteral("HTTP Server Started. Listening on port %1").arg(httpPort)))
        << program.errors().toStdString() << log().toStdString();
    ASSERT_TRUE(handOver(QStringLiteral("first")));

    ASSERT_NO_FATAL_FAILURE(testsupport::putBackDatabase(dbPath(), QStringLiteral("restored")));
    const QByteArray folder = QFile::encodeName(dataFolder());
    if (::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "the data folder cannot be mounted read-only here (" << std::strerror(errno) << ")";
    auto mounted = qScopeGuard([&] { ::umount2(folder.constData(), MNT_DETACH); });
    ASSERT_EQ(::mount(nullptr, folder.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    EXPECT_FALSE(handOver(QStringLiteral("refused")));
    EXPECT_EQ(postForm(QStringLiteral("recnum=1&schedtype=1&hour=2")), "500");
    EXPECT_FALSE(handOver(QStringLiteral("refused again")));

    ASSERT_EQ(::umount2(folder.constData(), 0), 0) << std::strerror(errno);
    mounted.dismiss();
    // Within a second; tried a few times more in case the machine is slow.
    bool stored = false;
    for (int i = 0; i < 20 && !stored; ++i) {
        stored = handOver(QStringLiteral("second"));
        if (!stored)
            QThread::msleep(250);
    }
    EXPECT_TRUE(stored) << log().toStdString();
    EXPECT_EQ(postForm(QStringLiteral("recnum=1&schedtype=1&hour=2")), "200");
    const QString trouble =
        QStringLiteral("the message database %1 cannot be opened (Read-only file system)").arg(dbPath());
    EXPECT_EQ(log().count(QStringLiteral("Message database %1 opens again (it could not be opened before: %2)")
                              .arg(dbPath(), trouble)),
              1)
        << log().toStdString();
    // Each message refused meanwhile says the same, in the same words as the web page.
    const QStringList refused = logTexts(logPath()).filter(QStringLiteral("Message could not be saved: "));
    EXPECT_EQ(refused.filter(QStringLiteral("Message could not be saved: ") + trouble).size(), refused.size())
        << log().toStdString();

    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(), 0) << program.errors().toStdString();
    QStringList rows;
    auto db = Database::open(dbPath(), false);
    ASSERT_TRUE(db);
    for (const Msg &m : db->loadMessages())
        rows << QStringLiteral("%1 %2 %3").arg(m.RecNum).arg(m.MsgSubject).arg(m.ScheduleType);
    // The first message's file is listed again, as at start.
    EXPECT_EQ(rows,
              QStringList({QStringLiteral("1 restored 1"), QStringLiteral("2 first 0"), QStringLiteral("3 second 0")}));
}

} // namespace
