/*
 * Guards a data folder with a file lock and lets later starts reach the copy that holds it.
 * claim() checks the folder, then tries the lock: the winner keeps the descriptor open and listens
 * on a local socket, the loser connects to that socket, sends one line and turns the reply into
 * its outcome. renew() compares the file at the lock path with the one held open and takes the
 * lock again if they differ. Incoming peers pass from the notifier through acceptPeers to answer.
 * Both sides must compute the same socket path from the same folder string.
 */
#include "app/SingleInstance.h"

#include "core/MainModule.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Each message is one line, and the newline tells the reader that it is whole; the comparisons
// include it.
const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";
const QByteArray kWindowless = "windowless\n";

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent) : QObject(parent), m_folder(dataFolder) {}

SingleInstance::~SingleInstance()
{
    // The socket goes first, while the lock still keeps a new copy from putting its own there.
    stopListening();
    if (m_lockFd >= 0)
        ::close(m_lockFd); // drops the lock
}

bool SingleInstance::isPrivateFolder(const QString &path)
{
    struct stat st;
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test. Mode 0755
    // passes; 0775 has the group's write bit and fails.
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString SingleInstance::socketPath(const QString &dataFolder)
{
    const auto fits = [](const QString &path) {
        // Strictly less, which leaves room for the terminating zero.
        return static_cast<size_t>(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
    };
    const QString inFolder = dataFolder + QStringLiteral("/Tessavar.sock");
    if (fits(inFolder) && isPrivateFolder(dataFolder))
        return inFolder;
    // The hash gives a short name of fixed length however long the folder's path is, and a
    // different one for each folder in practice, so copies with different folders can share the
    // runtime folder.
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(dataFolder), QCryptographicHash::Sha256);
    const QString name =
        QStringLiteral("/tessavar-") + QString::fromLatin1(hash.toHex().left(16)) + QStringLiteral(".sock");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (fits(runtime + name) && isPrivateFolder(runtime))
        return runtime + name;
    // A folder of the user's own in the temporary folder, made private when it is new; one that
    // someone else made or opened up is not used.
    const QString own = QStringLiteral("/tmp/tessavar-%1").arg(::geteuid());
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    // The result of mkdir is not needed: whether the folder is new or was there before,
    // isPrivateFolder decides if it will do.
    if (fits(own + name) && isPrivateFolder(own))
        return own + name;
    return QString();
}

SingleInstance::Outcome SingleInstance::refuse(const QString &problem)
{
    m_problem = problem;
    // A refused start gives the lock back at once instead of holding it until the object goes.
    // Callers build the text first, so close() cannot alter the errno it reports.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
    return Outcome::Refused;
}

QString SingleInstance::lockPath() const
{
    return m_folder + QStringLiteral("/Tessavar.lock");
}

// On success the descriptor belongs to the caller, which must pass it to keepLock; m_lockFd is not
// touched here.
int SingleInstance::takeLock(int *error)
{
    const QString lockName = lockPath();
    const int fd =
        ::open(QFile::encodeName(lockName).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        *error = errno;
        m_problem = QStringLiteral("The lock file %1 cannot be used: %2").arg(lockName, systemReason(*error));
        return -1;
    }
    struct stat st;
    // Checks the opened descriptor, not the path, so the answer is about the very file that gets
    // locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = EINVAL;
        m_problem = QStringLiteral("The lock file %1 cannot be used: it is not a plain file").arg(lockName);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno;
        ::close(fd);
        m_problem = QStringLiteral("The lock file %1 cannot be locked: %2").arg(lockName, systemReason(*error));
        return -1;
    }
    return fd;
}

void SingleInstance::keepLock(int fd)
{
    // The old descriptor is closed only now that the new one is locked. Device and inode are noted
    // below for renew() to compare.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = fd;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        m_lockDevice = st.st_dev;
        m_lockInode = st.st_ino;
    }
}

SingleInstance::Outcome SingleInstance::claim()
{
    // Without a data folder nothing can run; start-up says why.
    if (!QFileInfo(m_folder).isDir())
        return Outcome::Unguarded;
    // The folder holds the lock, the database and the message files that are sent: it must be
    // the user's own, and nobody else may write in it (or replace a message file by a link).
    struct stat folder;
    // stat follows a link, so the data folder may be one. isPrivateFolder then turns it down, and
    // the socket goes to one of the other places.
    if (::stat(QFile::encodeName(m_folder).constData(), &folder) != 0)
        return refuse(QStringLiteral("The data folder %1 cannot be used: %2").arg(m_folder, systemReason(errno)));
    if (folder.st_uid != ::geteuid())
        return refuse(QStringLiteral("The data folder %1 cannot be used: it belongs to another user (%2)")
                          .arg(m_folder)
                          .arg(folder.st_uid));
    // 022 covers the write bits of group and others: 0775 leaves 020 and is changed to 0700, while
    // 0755 leaves 0 and stays as it is.
    if ((folder.st_mode & 022) != 0) {
        if (::chmod(QFile::encodeName(m_folder).constData(), 0700) != 0)
            return refuse(
                QStringLiteral("The data folder %1 cannot be made private: %2").arg(m_folder, systemReason(errno)));
        MainModule::LogLater(
            QStringLiteral("The data folder %1 could be written by other users (mode %2); it is now 0700")
                .arg(m_folder)
                .arg(folder.st_mode & 07777, 4, 8, QLatin1Char('0')));
    }
    int lockError = 0;
    const int fd = takeLock(&lockError);
    // Worked out after the mode was corrected above, since socketPath passes over a folder that
    // others can write.
    const QString socket = socketPath(m_folder);
    if (fd >= 0) {
        // Kept before the write test, so that refuse() finds the descriptor and closes it.
        keepLock(fd);
        // A copy that cannot write its data folder could store no message and no sending.
        QByteArray probe = QFile::encodeName(m_folder + QStringLiteral("/.Tessavar-write-XXXXXX"));
        // mkostemp writes the name it chose into probe, which the unlink below then uses.
        const int probeFd = ::mkostemp(probe.data(), O_CLOEXEC);
        if (probeFd < 0)
            return refuse(
                QStringLiteral("The data folder %1 cannot be written: %2").arg(m_folder, systemReason(errno)));
        ::close(probeFd);
        ::unlink(probe.constData());
        // Without a socket, later starts cannot reach this copy, but they cannot run either.
        if (!socket.isEmpty())
            listen(socket);
        return Outcome::First;
    }
    if (lockError != EWOULDBLOCK)
        return refuse(m_problem);
    // takeLock described the busy lock as a failure, but here it only means that another copy
    // runs.
    m_problem.clear();
    if (socket.isEmpty())
        return Outcome::NoSocket;

    // The running copy may be between taking the lock and listening: try again for a while.
    QElapsedTimer waited;
    // One clock covers retries, connecting and reading: a connection made after 1200 ms leaves
    // 3800 ms for the reply.
    waited.start();
    while (waited.elapsed() < AnswerTimeoutMs) {
        QLocalSocket peer;
        peer.connectToServer(socket);
        if (peer.waitForConnected(AnswerTimeoutMs - static_cast<int>(waited.elapsed()))) {
            peer.write(kShow);
            peer.waitForBytesWritten(1000);
            QByteArray reply;
            while (!reply.contains('\n') && waited.elapsed() < AnswerTimeoutMs &&
                   peer.waitForReadyRead(AnswerTimeoutMs - static_cast<int>(waited.elapsed())))
                reply += peer.readAll();
            if (reply == kShown)
                return Outcome::HandedOver;
            // An empty, partial or unknown reply counts as no answer; once connected, there is no
            // second try.
            return reply == kWindowless ? Outcome::HandedOverWithoutWindow : Outcome::NoAnswer;
        }
        // Connecting fails at once while there is no socket file, so without this pause the loop
        // would spin.
        QThread::msleep(100);
    }
    return Outcome::NoAnswer;
}

SingleInstance::Hold SingleInstance::renew()
{
    m_problem.clear();
    struct stat st;
    // While m_lockFd is open, the inode of a removed lock file cannot be reused, so equal device
    // and inode mean it is still the same file.
    if (m_lockFd >= 0 && ::lstat(QFile::encodeName(lockPath()).constData(), &st) == 0 && st.st_dev == m_lockDevice &&
        st.st_ino == m_lockInode) {
        // A socket file removed by hand is made again, so that later starts still reach this copy.
        if (m_listenFd >= 0 && !socketInPlace()) {
            MainModule::LogIt(
                QStringLiteral("The socket %1 was removed while the program ran: it is made anew").arg(m_socketPath));
            listen(m_socketPath);
        }
        return Hold::Held;
    }
    if (!QFileInfo(m_folder).isDir()) {
        m_problem = QStringLiteral("The data folder %1 is not there").arg(m_folder);
        return Hold::NotHeld;
    }
    int lockError = 0;
    const int fd = takeLock(&lockError);
    if (fd < 0 && lockError == EWOULDBLOCK) {
        m_problem.clear();
        return Hold::HeldByAnother;
    }
    if (fd < 0)
        return Hold::NotHeld;
    keepLock(fd);
    const QString socket = socketPath(m_folder);
    if (!socket.isEmpty())
        listen(socket);
    return Hold::TakenAgain;
}

void SingleInstance::listen(const QString &path)
{
    // Ends any earlier listening first, so renew() can call this again, even with m_socketPath
    // itself, which stopListening leaves unchanged.
    stopListening();
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(native.size()) >= sizeof(address.sun_path))
        return;
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    // The lock is this copy's, so a socket file left there belongs to a copy that has ended.
    struct stat st;
    if (::lstat(native.constData(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(native.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0 ||
        ::lstat(native.constData(), &st) != 0) {
        ::close(fd);
        return;
    }
    ::chmod(native.constData(), 0600);
    m_listenFd = fd;
    m_socketPath = path;
    // Remembered so that socketInPlace can later tell this socket file from another one made under
    // the same name.
    m_socketDevice = st.st_dev;
    m_socketInode = st.st_ino;
    m_listening = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_listening, &QSocketNotifier::activated, this, &SingleInstance::acceptPeers);
}

bool SingleInstance::socketInPlace() const
{
    struct stat st;
    return ::lstat(QFile::encodeName(m_socketPath).constData(), &st) == 0 && st.st_dev == m_socketDevice &&
           st.st_ino == m_socketInode;
}

void SingleInstance::stopListening()
{
    if (m_listenFd < 0)
        return;
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number.
    delete m_listening;
    m_listening = nullptr;
    // Another copy may listen under the same name now (the folder was made anew and it holds the
    // lock there): its socket file stays.
    if (socketInPlace())
        ::unlink(QFile::encodeName(m_socketPath).constData());
    ::close(m_listenFd);
    m_listenFd = -1;
}

void SingleInstance::acceptPeers()
{
    for (;;) {
        // The listening socket is non-blocking, so the loop takes all waiting peers and ends when
        // accept4 finds no more.
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        auto *peer = new QLocalSocket(this);
        if (!peer->setSocketDescriptor(fd)) {
            ::close(fd);
            delete peer;
            continue;
        }
        answer(peer);
    }
}

void SingleInstance::answer(QLocalSocket *peer)
{
    // Every way a connection ends, including abort(), comes through disconnected, which frees the
    // peer.
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    // A peer that says nothing is not kept waiting for ever.
    QTimer::singleShot(AnswerTimeoutMs, peer, [peer] { peer->abort(); });
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (!peer->canReadLine()) {
            // A request is 5 bytes long, so more than 64 without a newline is cut off instead of
            // being buffered further.
            if (peer->bytesAvailable() > 64)
                peer->abort(); // not one of ours
            return;
        }
        if (peer->readLine() == kShow) {
            Q_EMIT showRequested();
            peer->write(m_windowless ? kWindowless : kShown);
        }
        // Bytes still to be written go out before the socket closes, so the reply is not lost. Any
        // other line is closed without one.
        peer->disconnectFromServer();
    });
}
