#include "web/HTTPServerSocket.h"

#include "web/HTTPClientHandler.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

HTTPServerSocket::HTTPServerSocket(QObject *parent) : QObject(parent) {}

HTTPServerSocket::~HTTPServerSocket() = default;

bool HTTPServerSocket::Listen()
{
    StopListening();
    m_error.clear();
    if (Port < 0 || Port > 65535) {
        m_error = QStringLiteral("port %1 is out of range").arg(Port);
        return false;
    }
    // IPv4 first, so that port 0 picks a port that IPv6 then shares.
    auto v4 = std::make_unique<QTcpServer>();
    if (!v4->listen(QHostAddress::LocalHost, static_cast<quint16>(Port))) {
        m_error = v4->errorString();
        return false;
    }
    m_boundPort = v4->serverPort();
    m_listeners.push_back(std::move(v4));
    auto v6 = std::make_unique<QTcpServer>();
    if (v6->listen(QHostAddress::LocalHostIPv6, m_boundPort))
        m_listeners.push_back(std::move(v6)); // optional: not every system has ::1
    for (auto &l : m_listeners)
        connect(l.get(), &QTcpServer::newConnection, this, &HTTPServerSocket::takePending);
    return true;
}

void HTTPServerSocket::StopListening()
{
    for (auto &l : m_listeners)
        l->close();
    m_listeners.clear();
}

bool HTTPServerSocket::IsListening() const
{
    return !m_listeners.empty();
}

void HTTPServerSocket::takePending()
{
    for (auto &l : m_listeners) {
        while (m_active < MaximumSocketsConnected && l->hasPendingConnections()) {
            QTcpSocket *socket = l->nextPendingConnection();
            if (!socket)
                break;
            ++m_active;
            auto *handler = new HTTPClientHandler(socket, this);
            connect(handler, &HTTPClientHandler::finished, this, &HTTPServerSocket::handlerFinished);
        }
    }
    // At the cap, stop taking connections: the system keeps further ones waiting.
    const bool full = m_active >= MaximumSocketsConnected;
    for (auto &l : m_listeners) {
        if (full)
            l->pauseAccepting();
        else
            l->resumeAccepting();
    }
}

void HTTPServerSocket::handlerFinished()
{
    --m_active;
    takePending();
    Q_EMIT connectionClosed();
}
