#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <QAbstractSocket>

#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

// Absolute path of a file in the source tree (tests/fixtures/..., tests/peers/...).
QString sourcePath(const QString &relative);
// Absolute path below the build tree (bin/tessavar, Resources/...).
QString binaryPath(const QString &relative);

// Points HOME and the XDG folders at a fresh temporary folder for the lifetime of the object,
// so nothing a test does reaches the real user's files. Restores the old values afterwards.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return m_dir.path(); }
    QString dataHome() const;   // $XDG_DATA_HOME
    QString configHome() const; // $XDG_CONFIG_HOME
    QString dataFolder() const; // the program's data folder under dataHome()

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

// Runs the event loop until pred() is true or timeoutMs passes; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 freeLoopbackPort();

// A careless client round against a server on 127.0.0.1:port: opens count connections, then
// closes them in an order shuffled by seed, a few milliseconds apart, some with a reset and some
// with an orderly close, whether or not the server has taken them yet. Bounded in time.
void openAndCloseShuffled(quint16 port, int count, unsigned seed);

// Shuts down the sending side of a connected socket: the peer reads the end of the stream, and
// this side can still read the replies.
void shutdownSending(QAbstractSocket &socket);

// A helper process (a real peer: a Python server, a mail program) that is killed when the
// object goes away. start() waits for a line "READY" on its standard output when asked to.
class Peer
{
public:
    Peer() = default;
    ~Peer();
    bool start(const QString &program, const QStringList &args, bool waitReady = true, int timeoutMs = 10000);
    // Standard output read so far (the READY line included).
    QByteArray output();
    // The port from a "READY <port>" line (a peer started with --port 0 reports the one it got);
    // 0 when there is none.
    quint16 port();
    QByteArray errors();
    QProcess &process() { return *m_proc; }
    void stop();

private:
    std::unique_ptr<QProcess> m_proc;
    QByteArray m_out;
};

// Debian's interpreter, which sees the python3-* packages (the first python3 on PATH may not).
QString systemPython();

// Runs a program to completion (bounded by timeoutMs); returns the exit code, -1 on time-out.
int runProgram(const QString &program, const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr,
               int timeoutMs = 30000, const QByteArray &input = {});

// The same while the event loop keeps turning, for a program that talks to a server living in
// this process. With MergedChannels, out gets standard output and error as the program wrote
// them.
int runProgramWhileServing(const QString &program, const QStringList &args, QByteArray *out = nullptr,
                           QByteArray *err = nullptr, int timeoutMs = 30000, const QByteArray &input = {},
                           QProcess::ProcessChannelMode channels = QProcess::SeparateChannels);

// Whether a connection to 127.0.0.1:port is refused: nothing listens there.
bool connectionRefused(quint16 port);

// A piece of a test that has to run in a process of its own (another locale, a session bus that
// leads nowhere): TESSAVAR_TEST_CHILD(Name) { ...; return exitCode; } defines it, and
// startChild(process, "Name") runs this test program again as that piece instead of the tests,
// so the piece is never listed or counted as a test. It reports through its output and exit code.
using ChildMain = int (*)();
struct ChildRegistration
{
    ChildRegistration(const char *name, ChildMain main);
};
#define TESSAVAR_TEST_CHILD(name)                                                                                      \
    int name##Child();                                                                                                 \
    const testsupport::ChildRegistration name##ChildRegistration(#name, &name##Child);                                 \
    int name##Child()

// Starts this test program as the child piece name, with the process's environment.
void startChild(QProcess &process, const QString &name);
// For main(): the exit code of the child piece that the arguments name ("--child NAME"), or
// nothing when they name none.
std::optional<int> runChildIfAsked(int argc, char **argv);

} // namespace testsupport
