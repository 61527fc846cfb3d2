#include "web/HTTPClientHandler.h"

#include "web/HTTPServerSocket.h"

#include <QRandomGenerator>
#include <QTcpSocket>

#include <sys/socket.h>

#include <cerrno>

namespace {

// While more than this waits to be sent to a peer that does not read its answers, no further
// request of that connection is read (and so none answered): the answers of a flood of
// pipelined requests cannot pile up in memory. The socket's own read buffer is bounded too, so
// the peer's sending stalls until it reads.
constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
constexpr qint64 kReadBufferBytes = 64 * 1024;

} // namespace

HTTPClientHandler::HTTPClientHandler(QTcpSocket *socket, HTTPServerSocket *parent)
    : QObject(parent), m_socket(socket), m_connection(parent->urls(), parent->boundPort(), parent->Limits),
      m_uid(static_cast<int>(QRandomGenerator::global()->bounded(100, 1000000)))
{
    m_socket->setParent(this);
    // Answers go out whole as soon as they are written; no waiting to coalesce small segments.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setReadBufferSize(kReadBufferBytes);
    m_idle.setSingleShot(true);
    m_idle.setInterval(parent->IdleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, [this] { m_socket->abort(); });
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPClientHandler::Event_DataAvailable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        m_idle.start();
        // Requests held back while the answers waited go on once they have drained.
        if ((m_socket->bytesAvailable() > 0 || m_connection.heldBack()) && m_socket->bytesToWrite() < kMaxUnsentBytes)
            QMetaObject::invokeMethod(this, &HTTPClientHandler::Event_DataAvailable, Qt::QueuedConnection);
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &HTTPClientHandler::ended);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            ended();
    });
    m_idle.start();
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HTTPClientHandler::Event_DataAvailable, Qt::QueuedConnection);
}

void HTTPClientHandler::Event_DataAvailable()
{
    const qint64 unsent = m_socket->bytesToWrite();
    if (m_ended || unsent >= kMaxUnsentBytes)
        return; // bytesWritten brings us back
    m_idle.start();
    const QByteArray data = m_socket->readAll();
    std::vector<std::string> answers;
    m_connection.feed(std::string_view(data.constData(), static_cast<size_t>(data.size())), answers,
                      static_cast<size_t>(kMaxUnsentBytes - unsent));
    for (const std::string &piece : answers)
        send(piece);
    // Held-back requests whose answers the system took at once get no bytesWritten: go on here.
    if (m_connection.heldBack() && m_socket->bytesToWrite() < kMaxUnsentBytes)
        QMetaObject::invokeMethod(this, &HTTPClientHandler::Event_DataAvailable, Qt::QueuedConnection);
    if (m_connection.closeRequested())
        m_socket->disconnectFromHost(); // after the answer has been sent
}

void HTTPClientHandler::send(const std::string &piece)
{
    const char *p = piece.data();
    size_t left = piece.size();
    // While nothing waits in the socket's own buffer, the bytes go straight to the system, which
    // spares a copy of every page; what the system does not take now is queued behind, in order.
    if (m_socket->bytesToWrite() == 0) {
        const auto fd = static_cast<int>(m_socket->socketDescriptor());
        while (fd >= 0 && left > 0) {
            const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                p += n;
                left -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break; // full for now, or an error that the socket reports itself
            }
        }
    }
    if (left > 0)
        m_socket->write(p, static_cast<qint64>(left));
}

void HTTPClientHandler::ended()
{
    if (m_ended)
        return;
    m_ended = true;
    m_idle.stop();
    Q_EMIT finished();
    deleteLater();
}
