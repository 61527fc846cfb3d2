#include "app/SingleInstance.h"

#include "core/MainModule.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";
const QByteArray kWindowless = "windowless\n";

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent) : QObject(parent), m_folder(dataFolder) {}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
        delete m_server;
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd); // drops the lock
}

bool SingleInstance::isPrivateFolder(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString SingleInstance::socketPath(const QString &dataFolder)
{
    const auto fits = [](const QString &path) {
        return static_cast<size_t>(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
    };
    const QString inFolder = dataFolder + QStringLiteral("/Tessavar.sock");
    if (fits(inFolder) && isPrivateFolder(dataFolder))
        return inFolder;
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
    if (fits(own + name) && isPrivateFolder(own))
        return own + name;
    return QString();
}

SingleInstance::Outcome SingleInstance::refuse(const QString &problem)
{
    m_problem = problem;
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
    return Outcome::Refused;
}

SingleInstance::Outcome SingleInstance::claim()
{
    // Without a data folder nothing can run; start-up says why.
    if (!QFileInfo(m_folder).isDir())
        return Outcome::Unguarded;
    const QString lockName = m_folder + QStringLiteral("/Tessavar.lock");
    const auto systemReason = [](int err) { return QString::fromLocal8Bit(std::strerror(err)); };
    // The folder holds the lock, the database and the message files that are sent: it must be
    // the user's own, and nobody else may write in it (or replace a message file by a link).
    struct stat folder;
    if (::stat(QFile::encodeName(m_folder).constData(), &folder) != 0)
        return refuse(QStringLiteral("The data folder %1 cannot be used: %2").arg(m_folder, systemReason(errno)));
    if (folder.st_uid != ::geteuid())
        return refuse(QStringLiteral("The data folder %1 cannot be used: it belongs to another user (%2)")
                          .arg(m_folder)
                          .arg(folder.st_uid));
    if ((folder.st_mode & 022) != 0) {
        if (::chmod(QFile::encodeName(m_folder).constData(), 0700) != 0)
            return refuse(
                QStringLiteral("The data folder %1 cannot be made private: %2").arg(m_folder, systemReason(errno)));
        MainModule::LogLater(
            QStringLiteral("The data folder %1 could be written by other users (mode %2); it is now 0700")
                .arg(m_folder)
                .arg(folder.st_mode & 07777, 4, 8, QLatin1Char('0')));
    }
    m_lockFd =
        ::open(QFile::encodeName(lockName).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (m_lockFd < 0)
        return refuse(QStringLiteral("The lock file %1 cannot be used: %2").arg(lockName, systemReason(errno)));
    struct stat st;
    if (::fstat(m_lockFd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(QStringLiteral("The lock file %1 cannot be used: it is not a plain file").arg(lockName));

    const QString socket = socketPath(m_folder);
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0) {
        // A copy that cannot write its data folder could store no message and no sending.
        QByteArray probe = QFile::encodeName(m_folder + QStringLiteral("/.Tessavar-write-XXXXXX"));
        const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
        if (fd < 0)
            return refuse(
                QStringLiteral("The data folder %1 cannot be written: %2").arg(m_folder, systemReason(errno)));
        ::close(fd);
        ::unlink(probe.constData());
        if (socket.isEmpty())
            return Outcome::First; // later starts cannot reach this copy, but they cannot run either
        // The lock is ours, so a socket file left there belongs to a copy that has ended.
        QLocalServer::removeServer(socket);
        m_server = new QLocalServer;
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
        m_server->listen(socket);
        return Outcome::First;
    }
    const int lockError = errno;
    ::close(m_lockFd);
    m_lockFd = -1;
    if (lockError != EWOULDBLOCK)
        return refuse(QStringLiteral("The lock file %1 cannot be locked: %2").arg(lockName, systemReason(lockError)));
    if (socket.isEmpty())
        return Outcome::NoSocket;

    // The running copy may be between taking the lock and listening: try again for a while.
    QElapsedTimer waited;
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
            return reply == kWindowless ? Outcome::HandedOverWithoutWindow : Outcome::NoAnswer;
        }
        QThread::msleep(100);
    }
    return Outcome::NoAnswer;
}

void SingleInstance::answer()
{
    while (QLocalSocket *peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        // A peer that says nothing is not kept waiting for ever.
        QTimer::singleShot(AnswerTimeoutMs, peer, [peer] { peer->abort(); });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine()) {
                if (peer->bytesAvailable() > 64)
                    peer->abort(); // not one of ours
                return;
            }
            if (peer->readLine() == kShow) {
                Q_EMIT showRequested();
                peer->write(m_windowless ? kWindowless : kShown);
            }
            peer->disconnectFromServer();
        });
    }
}
