/*
 * Gives each accepted connection an HTTPClientHandler that answers from the shared URL table,
 * while m_listener does the listening. Limits and timeouts are read anew for each connection, but
 * MaximumSocketsConnected only in start.
 */
#include "web/HTTPServerSocket.h"

#include "web/HTTPClientHandler.h"

HTTPServerSocket::HTTPServerSocket(QObject *parent) : QObject(parent)
{
    m_listener.AddSocket = [this] { return makeHandler(); };
    connect(&m_listener, &TcpServer::connectionEnded, this, &HTTPServerSocket::connectionClosed);
}

HTTPServerSocket::~HTTPServerSocket() = default;

TcpConnection *HTTPServerSocket::makeHandler()
{
    HTTPClientHandler::Settings settings;
    // Not Port: with Port 0 the system chooses the number, and the Host check needs the real one.
    settings.port = boundPort();
    settings.limits = Limits;
    settings.idleTimeoutMs = IdleTimeoutMs;
    settings.progressDeadlineMs = ProgressDeadlineMs;
    return new HTTPClientHandler(m_urls, settings);
}

bool HTTPServerSocket::Listen()
{
    return start(Port, {});
}

bool HTTPServerSocket::start(int port, const TcpServer::Log &log)
{
    StopListening();
    Port = port;
    m_listener.MaximumSocketsConnected = MaximumSocketsConnected;
    return m_listener.start(port, QStringLiteral("HTTP"), QStringLiteral("HTTP server"), log, true);
}

void HTTPServerSocket::StopListening()
{
    m_listener.StopListening();
}

bool HTTPServerSocket::IsListening() const
{
    return m_listener.IsListening();
}
