#pragma once

#include "web/HTTPConnection.h"
#include "web/HTTPURLTable.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QTcpServer;
class HTTPClientHandler;

// The listening side of the web server: accepts connections on this computer's loopback
// addresses only (127.0.0.1, and ::1 where the system has it), keeps at most
// MaximumSocketsConnected of them at once (a further one waits until one ends), and hands every
// request to its URL table.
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
    void StopListening();
    bool IsListening() const;
    QString errorString() const { return m_error; }
    // The port actually bound (Port, or the one the system chose for Port 0).
    quint16 boundPort() const { return m_boundPort; }

    // Connections open now.
    int ActiveConnections() const { return m_active; }

Q_SIGNALS:
    // A connection has ended and its handler is gone.
    void connectionClosed();

private:
    void takePending();
    void handlerFinished();

    HTTPURLTable m_urls;
    std::vector<std::unique_ptr<QTcpServer>> m_listeners;
    QString m_error;
    quint16 m_boundPort = 0;
    int m_active = 0;
};
