#pragma once

#include "web/http/HTTPConnection.h"
#include "web/http/HTTPURLTable.h"

#include "platform/TcpServer.h"

#include <QObject>
#include <QString>

#include <memory>

// The listening side of the web server: accepts connections on this computer's loopback
// addresses only (127.0.0.1, and ::1 where the system has it), keeps at most
// MaximumSocketsConnected of them at once (a further one waits until one ends, or until the idle
// keep-alive connection silent the longest is closed for it), and hands every request to its URL
// table.
class HTTPServerSocket : public QObject
{
    Q_OBJECT

public:
    explicit HTTPServerSocket(QObject *parent = nullptr);
    ~HTTPServerSocket() override;

    int Port = 80;
    int MaximumSocketsConnected = 10;
    // A connection that receives nothing for this long is closed.
    int IdleTimeoutMs = 60000;
    // A connection whose request head is not complete this long after it began is closed.
    int ProgressDeadlineMs = 30000;
    HTTPLimits Limits;

    HTTPURLTable &urls() { return m_urls; }
    void AddURL(const std::string &path, const std::filesystem::path &item) { m_urls.AddURL(path, item); }
    void AddURL(const std::string &path, std::shared_ptr<HTTPRequestHandler> handler)
    {
        m_urls.AddURL(path, std::move(handler));
    }
    void RemoveURL(const std::string &path) { m_urls.RemoveURL(path); }

    // Starts listening on Port; false when no loopback address could be bound (see errorString).
    bool Listen();
    // Listens on port and logs the outcome (see TcpServer::start).
    bool start(int port, const TcpServer::Log &log);
    void StopListening();
    bool IsListening() const;
    QString errorString() const { return m_listener.errorString(); }
    // The port actually bound (Port, or the one the system chose for Port 0).
    quint16 boundPort() const { return m_listener.serverPort(); }

    // Connections open now.
    int ActiveConnections() const { return m_listener.connectedCount(); }
    // Clients accepted and waiting for a slot.
    int waitingCount() const { return m_listener.waitingCount(); }

Q_SIGNALS:
    // A connection has ended and its handler is gone.
    void connectionClosed();

private:
    TcpConnection *makeHandler();

    HTTPURLTable m_urls;
    TcpServer m_listener;
};
