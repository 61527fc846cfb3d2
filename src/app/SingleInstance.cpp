#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";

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

QString SingleInstance::socketPath(const QString &dataFolder)
{
    const QString inFolder = dataFolder + QStringLiteral("/Tessavar.sock");
    if (static_cast<size_t>(QFile::encodeName(inFolder).size()) < sizeof(sockaddr_un::sun_path))
        return inFolder;
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QStringLiteral("/tmp");
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(dataFolder), QCryptographicHash::Sha256);
    return runtime + QStringLiteral("/tessavar-") + QString::fromLatin1(hash.toHex().left(16)) +
           QStringLiteral(".sock");
}

SingleInstance::Outcome SingleInstance::claim()
{
    const QByteArray lockPath = QFile::encodeName(m_folder + QStringLiteral("/Tessavar.lock"));
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (m_lockFd < 0)
        return Outcome::Unguarded;

    const QString socket = socketPath(m_folder);
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0) {
        // The lock is ours, so a socket file left there belongs to a copy that has ended.
        QLocalServer::removeServer(socket);
        m_server = new QLocalServer;
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
        m_server->listen(socket);
        return Outcome::First;
    }
    ::close(m_lockFd);
    m_lockFd = -1;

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
            return reply == kShown ? Outcome::HandedOver : Outcome::NoAnswer;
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
                peer->write(kShown);
            }
            peer->disconnectFromServer();
        });
    }
}
