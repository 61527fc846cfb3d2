/*
 * Gives tests a throwaway home, bounded waits, loopback sockets and helper processes. Waits made
 * through waitUntil keep handling the calling thread's Qt events, so a server living in that
 * thread goes on answering, while Peer and runProgram block on their process. Peer gathers its
 * process's standard output in one buffer, where start looks for READY and port for the number
 * after it. A test binary can also start itself again as a named child, found in a map that
 * ChildRegistration fills.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

QString sourcePath(const QString &relative)
{
    return QStringLiteral(TESSAVAR_SOURCE_DIR "/") + relative;
}

QString binaryPath(const QString &relative)
{
    return QStringLiteral(TESSAVAR_BINARY_DIR "/") + relative;
}

namespace {
const char *const kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
}

TempHome::TempHome()
{
    // The old values must be read before the first qputenv below, because the destructor puts them
    // back.
    for (const char *name : kVars)
        m_saved.append({name, qgetenv(name)});
    const QString home = m_dir.path();
    QDir(home).mkpath(QStringLiteral(".local/share"));
    QDir(home).mkpath(QStringLiteral(".config"));
    QDir(home).mkpath(QStringLiteral(".cache"));
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toLocal8Bit());
}

TempHome::~TempHome()
{
    for (const auto &[name, value] : m_saved) {
        // A null value means the variable was not set at all, which differs from one set to an
        // empty string, so it is removed again.
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

QString TempHome::dataHome() const
{
    return m_dir.path() + QStringLiteral("/.local/share");
}

QString TempHome::dataFolder() const
{
    return dataHome() + QStringLiteral("/Ordevane/Tessavar");
}

QString TempHome::configHome() const
{
    return m_dir.path() + QStringLiteral("/.config");
}

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // The condition is asked once more after the deadline, so a change made meanwhile by
        // another thread or process still counts.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the short sleep keeps the loop
        // from spinning.
        QThread::msleep(1);
    }
    return true;
}

// Port 0 lets the system choose. The probe stops listening on return, so the number is free but
// not reserved; 0 means that listening failed.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

void openAndCloseShuffled(quint16 port, int count, unsigned seed)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    // The system completes every connection, served or queued (and a server at its cap may
    // already have closed one that it served, for another that waited).
    waitUntil(
        [&] {
            // A socket that failed or was already closed counts as settled too; only lookups and
            // connects under way are waited for.
            return std::none_of(sockets.begin(), sockets.end(), [](const auto &s) {
                return s->state() == QAbstractSocket::HostLookupState || s->state() == QAbstractSocket::ConnectingState;
            });
        },
        5000);
    std::vector<size_t> order(sockets.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    // The seed fixes the shuffled order. Even positions close in the orderly way and odd ones
    // abort, so 30 sockets give 15 of each, and the pause after each spreads the closes out.
    for (size_t k = 0; k < order.size(); ++k) {
        QTcpSocket &s = *sockets[order[k]];
        if (k % 2)
            s.abort();
        else
            s.disconnectFromHost();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(3);
    }
}

// Empties Qt's own write buffer first, since nothing can be sent after SHUT_WR. The receiving side
// stays open for the answers.
void shutdownSending(QAbstractSocket &socket)
{
    waitUntil([&] {
        socket.flush();
        return socket.bytesToWrite() == 0;
    });
    ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR);
}

Peer::~Peer()
{
    stop();
}

bool Peer::start(const QString &program, const QStringList &args, bool waitReady, int timeoutMs)
{
    m_out.clear();
    m_proc = std::make_unique<QProcess>();
    m_proc->setProgram(program);
    m_proc->setArguments(args);
    m_proc->start();
    if (!m_proc->waitForStarted(timeoutMs))
        return false;
    if (!waitReady)
        return true;
    QDeadlineTimer deadline(timeoutMs);
    // Waits in steps of at most 50 ms, so that an early exit of the process is noticed well before
    // the deadline.
    while (!deadline.hasExpired()) {
        if (m_proc->state() != QProcess::Running)
            return false;
        m_proc->waitForReadyRead(50);
        m_out += m_proc->readAllStandardOutput();
        if (m_out.contains("READY"))
            return true;
    }
    return false;
}

QByteArray Peer::output()
{
    if (m_proc)
        m_out += m_proc->readAllStandardOutput();
    return m_out;
}

quint16 Peer::port()
{
    // The READY line may have arrived in pieces: wait (briefly) for its end.
    QDeadlineTimer deadline(5000);
    for (;;) {
        const QByteArray out = output();
        const qsizetype at = out.indexOf("READY ");
        const qsizetype end = at < 0 ? -1 : out.indexOf('\n', at);
        // With "READY 40123" and its newline, at is 0 and end is 11, so five characters from index
        // 6 give 40123. Text that is no valid port gives 0.
        if (end >= 0)
            return out.mid(at + 6, end - at - 6).trimmed().toUShort();
        if (!m_proc || m_proc->state() != QProcess::Running || deadline.hasExpired())
            return 0;
        m_proc->waitForReadyRead(50);
    }
}

QByteArray Peer::errors()
{
    return m_proc ? m_proc->readAllStandardError() : QByteArray();
}

// Asks the process to terminate, and kills it after 3 s. The object is kept and its last output
// collected, so output() and errors() still work afterwards.
void Peer::stop()
{
    if (!m_proc)
        return;
    if (m_proc->state() != QProcess::NotRunning) {
        m_proc->terminate();
        if (!m_proc->waitForFinished(3000)) {
            m_proc->kill();
            m_proc->waitForFinished(3000);
        }
    }
    m_out += m_proc->readAllStandardOutput();
}

QString systemPython()
{
    return QStringLiteral("/usr/bin/python3");
}

namespace {

int run(const QString &program, const QStringList &args, QByteArray *out, QByteArray *err, int timeoutMs,
        const QByteArray &input, bool serving, QProcess::ProcessChannelMode channels = QProcess::SeparateChannels)
{
    QProcess proc;
    proc.setProcessChannelMode(channels);
    proc.start(program, args);
    if (!proc.waitForStarted(timeoutMs))
        return -1;
    if (!input.isEmpty())
        proc.write(input);
    // Without this a child that reads its input to the end would never finish.
    proc.closeWriteChannel();
    // With serving set, events are handled during the wait, which a child talking to a server in
    // this thread needs.
    const bool finished = serving ? waitUntil([&] { return proc.state() == QProcess::NotRunning; }, timeoutMs)
                                  : proc.waitForFinished(timeoutMs);
    if (!finished) {
        proc.kill();
        proc.waitForFinished(3000);
    }
    if (out)
        *out = proc.readAllStandardOutput();
    if (err)
        *err = proc.readAllStandardError();
    // An exit code is passed on only from a child that ended by itself in time; a crash or a
    // timeout gives -1.
    return finished && proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
}

} // namespace

int runProgram(const QString &program, const QStringList &args, QByteArray *out, QByteArray *err, int timeoutMs,
               const QByteArray &input)
{
    return run(program, args, out, err, timeoutMs, input, false);
}

int runProgramWhileServing(const QString &program, const QStringList &args, QByteArray *out, QByteArray *err,
                           int timeoutMs, const QByteArray &input, QProcess::ProcessChannelMode channels)
{
    return run(program, args, out, err, timeoutMs, input, true, channels);
}

bool connectionRefused(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    // An error of -1 is Qt's value for a socket that has had no error yet.
    waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState || s.error() != -1; }, 3000);
    return s.error() == QAbstractSocket::ConnectionRefusedError;
}

namespace {

// The map is built on first use, so registrations made during static initialization work in
// whatever order the source files are initialized.
std::map<std::string, ChildMain> &children()
{
    static std::map<std::string, ChildMain> registered;
    return registered;
}

constexpr char kChildOption[] = "--child";

} // namespace

ChildRegistration::ChildRegistration(const char *name, ChildMain main)
{
    children()[name] = main;
}

void startChild(QProcess &process, const QString &name)
{
    process.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildOption), name});
}

// Returns nothing for an ordinary run, so the caller can go on to the tests. Otherwise it gives
// the child's exit status, or 2 for an unknown name.
std::optional<int> runChildIfAsked(int argc, char **argv)
{
    if (argc != 3 || std::string(argv[1]) != kChildOption)
        return std::nullopt;
    const auto it = children().find(argv[2]);
    if (it == children().end()) {
        std::fprintf(stderr, "no test child named %s\n", argv[2]);
        return 2;
    }
    return it->second();
}

} // namespace testsupport
