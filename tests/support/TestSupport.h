#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <QAbstractSocket>

#include <functional>
#include <memory>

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

} // namespace testsupport
