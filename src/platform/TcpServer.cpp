#include "platform/TcpServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

QString addressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return address.toString();
}

} // namespace

// ---- TcpConnection -------------------------------------------------------------------------------

TcpConnection::TcpConnection(QObject *parent) : QObject(parent) {}

TcpConnection::~TcpConnection()
{
    // The subclass is gone by now: no event may reach it while the socket is torn down.
    if (m_socket)
        m_socket->disconnect(this);
}

void TcpConnection::attach(QTcpSocket *socket)
{
    m_socket = socket;
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, [this] { Event_DataAvailable(); });
    connect(socket, &QTcpSocket::bytesWritten, this, &TcpConnection::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &TcpConnection::onDisconnected);
    Event_Connected();
    if (m_socket && m_socket->bytesAvailable() > 0)
        Event_DataAvailable();
}

bool TcpConnection::IsConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TcpConnection::Close()
{
    if (m_socket)
        m_socket->abort();
    onDisconnected();
}

void TcpConnection::Disconnect()
{
    if (m_socket)
        m_socket->disconnectFromHost();
}

void TcpConnection::Write(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !IsConnected())
        return;
    m_socket->write(bytes);
}

QByteArray TcpConnection::ReadAll()
{
    return m_socket ? m_socket->readAll() : QByteArray();
}

qint64 TcpConnection::BytesAvailable() const
{
    return m_socket ? m_socket->bytesAvailable() : 0;
}

QString TcpConnection::LocalAddress() const
{
    return m_socket ? addressText(m_socket->localAddress()) : QString();
}

QString TcpConnection::RemoteAddress() const
{
    return m_socket ? addressText(m_socket->peerAddress()) : QString();
}

void TcpConnection::onBytesWritten()
{
    if (m_socket && m_socket->bytesToWrite() == 0)
        Event_SendComplete(false);
}

void TcpConnection::onDisconnected()
{
    if (m_closedRaised)
        return;
    m_closedRaised = true;
    Q_EMIT closed();
}

// ---- TcpServer -----------------------------------------------------------------------------------

TcpServer::TcpServer(QObject *parent) : QObject(parent) {}

TcpServer::~TcpServer() = default;

QTcpServer *TcpServer::makeServer()
{
    auto *server = new QTcpServer(this);
    // Qt takes a connection off the kernel's queue only while none is waiting with it, so a
    // client beyond the limit stays in the kernel's backlog instead of being accepted unanswered.
    server->setMaxPendingConnections(1);
    connect(server, &QTcpServer::newConnection, this, &TcpServer::serveWaiting);
    return server;
}

bool TcpServer::Listen()
{
    if (IsListening())
        return true;
    m_error.clear();
    QTcpServer *v4 = makeServer();
    if (!v4->listen(QHostAddress::LocalHost, Port)) {
        m_error = v4->errorString();
        delete v4;
        return false;
    }
    m_servers.append(v4);
    QTcpServer *v6 = makeServer();
    if (v6->listen(QHostAddress::LocalHostIPv6, v4->serverPort()))
        m_servers.append(v6);
    else
        delete v6; // no IPv6 loopback here, or the port is taken there: 127.0.0.1 serves alone
    return true;
}

void TcpServer::StopListening()
{
    for (QTcpServer *server : std::as_const(m_servers)) {
        server->close();
        server->deleteLater();
    }
    m_servers.clear();
}

bool TcpServer::IsListening() const
{
    return !m_servers.isEmpty();
}

quint16 TcpServer::serverPort() const
{
    return m_servers.isEmpty() ? 0 : m_servers.first()->serverPort();
}

void TcpServer::serveWaiting()
{
    bool served = true;
    while (served && m_connected < MaximumSocketsConnected) {
        served = false;
        for (QTcpServer *server : std::as_const(m_servers)) {
            if (m_connected >= MaximumSocketsConnected || !server->hasPendingConnections())
                continue;
            QTcpSocket *socket = server->nextPendingConnection();
            if (!socket)
                continue;
            served = true;
            TcpConnection *connection = AddSocket ? AddSocket() : nullptr;
            if (!connection) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connection->setParent(this);
            ++m_connected;
            connect(connection, &TcpConnection::closed, this, &TcpServer::onConnectionClosed);
            connection->attach(socket);
            Q_EMIT connectionAdded(connection);
        }
    }
}

void TcpServer::onConnectionClosed()
{
    auto *connection = qobject_cast<TcpConnection *>(sender());
    if (!connection)
        return;
    disconnect(connection, &TcpConnection::closed, this, &TcpServer::onConnectionClosed);
    --m_connected;
    connection->deleteLater();
    serveWaiting();
}
