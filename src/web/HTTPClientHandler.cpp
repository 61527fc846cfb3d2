#include "web/HTTPClientHandler.h"

#include "web/HTTPServerSocket.h"

#include <QRandomGenerator>
#include <QTcpSocket>

HTTPClientHandler::HTTPClientHandler(QTcpSocket *socket, HTTPServerSocket *parent)
    : QObject(parent), m_socket(socket), m_connection(parent->urls(), parent->boundPort(), parent->Limits),
      m_uid(static_cast<int>(QRandomGenerator::global()->bounded(100, 1000000)))
{
    m_socket->setParent(this);
    m_idle.setSingleShot(true);
    m_idle.setInterval(parent->IdleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, [this] { m_socket->abort(); });
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPClientHandler::Event_DataAvailable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { m_idle.start(); });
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
    if (m_ended)
        return;
    m_idle.start();
    const QByteArray data = m_socket->readAll();
    const std::string out = m_connection.feed(std::string_view(data.constData(), static_cast<size_t>(data.size())));
    if (!out.empty())
        m_socket->write(out.data(), static_cast<qint64>(out.size()));
    if (m_connection.closeRequested())
        m_socket->disconnectFromHost(); // after the answer has been sent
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
