#pragma once

#include "core/Database.h"
#include "core/MainModule.h"
#include "platform/SecretStore.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

// Runs of the real program (bin/tessavar) from a test, on a throwaway home.
namespace testsupport {

constexpr int kProgramWaitMs = 15000;

inline QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The log lines without their date and time.
inline QStringList logTexts(const QString &path)
{
    QStringList texts = readLines(path);
    for (QString &t : texts)
        t = t.mid(21);
    return texts;
}

// Only the lines of start-up and shutdown (a session without a secret store adds its own line).
inline std::string startStopLines(const QString &path)
{
    QStringList texts = logTexts(path);
    texts.removeIf([](const QString &t) {
        return t != QLatin1String("Log File Created") && !t.startsWith(QLatin1String("Tessavar "));
    });
    return texts.join(QLatin1Char('|')).toStdString();
}

// One run of bin/tessavar on Qt's offscreen platform, in the current (temporary) home. Killed
// if a test leaves it running.
class ProgramRun
{
public:
    explicit ProgramRun(const QString &logPath) : m_log(logPath) {}
    ~ProgramRun()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }

    // Runs this copy of the program instead of the build's bin/tessavar.
    void setProgram(const QString &path) { m_program = path; }

    // Runs in the child between fork and exec (to start the program as another user, say).
    void setChildSetup(std::function<void()> setup) { m_proc.setChildProcessModifier(std::move(setup)); }

    // extraEnvironment: "NAME=value" sets a variable, "-NAME" removes it.
    void start(const QStringList &extraEnvironment = {}, const QStringList &args = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString &kv : extraEnvironment) {
            if (kv.startsWith(QLatin1Char('-')))
                env.remove(kv.mid(1));
            else
                env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        }
        m_proc.setProcessEnvironment(env);
        m_proc.setReadChannel(QProcess::StandardOutput);
        m_logLinesBefore = readLines(m_log).size();
        m_proc.start(m_program, args);
        ASSERT_TRUE(m_proc.waitForStarted(kProgramWaitMs)) << m_proc.errorString().toStdString();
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
                   kProgramWaitMs) &&
               m_proc.state() == QProcess::Running;
    }

    // Waits until the program has finished count more ticks from now (runs with TESSAVAR_TICK_MS
    // log a line at the end of each tick).
    bool waitForTicks(int count)
    {
        const auto ticks = [&] { return readLines(m_log).filter(QStringLiteral(": Test tick")).size(); };
        const qsizetype target = ticks() + count;
        return waitUntil([&] { return ticks() >= target || m_proc.state() == QProcess::NotRunning; }, kProgramWaitMs) &&
               m_proc.state() == QProcess::Running;
    }

    void signal(int signalNumber) { ::kill(static_cast<pid_t>(m_proc.processId()), signalNumber); }

    // Waits for the end; the exit code, or -1 when it did not end by itself in time or crashed.
    int finish()
    {
        if ((m_proc.state() != QProcess::NotRunning && !m_proc.waitForFinished(kProgramWaitMs)) ||
            m_proc.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_proc.exitCode();
    }

    QByteArray errors() { return m_proc.readAllStandardError(); }
    QByteArray output() { return m_proc.readAllStandardOutput(); }
    // Waits (bounded) until the program has printed a whole line on standard output.
    QByteArray outputLine()
    {
        waitUntil([&] { return m_proc.canReadLine() || m_proc.state() == QProcess::NotRunning; }, kProgramWaitMs);
        return m_proc.readLine();
    }
    qint64 pid() const { return m_proc.processId(); }
    bool finished() const { return m_proc.state() == QProcess::NotRunning; }

private:
    QString m_log;
    QString m_program = binaryPath(QStringLiteral("bin/tessavar"));
    qsizetype m_logLinesBefore = 0;
    QProcess m_proc;
};

// Starts the program again while a copy without a display runs with dataFolder: the start hands
// over to it and ends at once, with status 0 and its one line.
inline void expectSecondStartHandsOver(const QString &logPath, const QString &dataFolder)
{
    ProgramRun second(logPath);
    second.start({QStringLiteral("TESSAVAR_TICK_MS=300")});
    EXPECT_EQ(second.finish(), 0) << second.errors().toStdString();
    EXPECT_EQ(second.output().toStdString(), ("Tessavar is already running with the data folder " + dataFolder +
                                              ", without a display: it has no window to show, and this start ends.\n")
                                                 .toStdString());
}

// A backup put back while the program runs: a database holding one message with this subject,
// made beside dbPath and renamed over it.
inline void putBackDatabase(const QString &dbPath, const QString &subject)
{
    const QString copy = QFileInfo(dbPath).path() + QStringLiteral("/backup.db");
    {
        std::unique_ptr<Database> db = Database::open(copy, true);
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(db->createMessagesTable());
        Msg m;
        m.MsgSubject = subject;
        ASSERT_EQ(db->insertMessage(m), 1);
    }
    ASSERT_EQ(std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(dbPath).constData()), 0);
}

// A real SMTP server on loopback, on a port of its own choosing (remote.port()), that records
// each message it receives (one JSON line each); options are those of tests/peers/smtp_sink.py.
inline void startRemoteServer(Peer &remote, const QString &record, const QStringList &options = {})
{
    ASSERT_TRUE(remote.start(systemPython(),
                             QStringList{sourcePath(QStringLiteral("tests/peers/smtp_sink.py")),
                                         QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--record"),
                                         record, QStringLiteral("--lifetime"), QStringLiteral("120")} +
                                 options))
        << remote.errors().toStdString();
    ASSERT_NE(remote.port(), 0);
}

// Sends through that server, in plain text and without a login.
inline void useRemoteServer(Prefs &p, quint16 port)
{
    p.RemoteAddress = QStringLiteral("127.0.0.1");
    p.RemotePort = port;
    p.RemoteSSL = false;
    p.RemoteUser.clear();
}

// Writes the preferences file the program's own way, changed by edit.
inline void writePreferences(const std::function<void(Prefs &)> &edit)
{
    MemorySecretStore secrets;
    ScopedSecretStore useSecrets(secrets);
    MainModule::ReadPreferences();
    edit(MainModule::Preferences());
    MainModule::WritePreferences();
    MainModule::reset();
}

} // namespace testsupport
