#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// One accepted TCP connection, driven by events on the event-loop thread. A subclass implements
// the Event_ methods; the server gives it its socket with attach().
class TcpConnection : public QObject
{
    Q_OBJECT
public:
    explicit TcpConnection(QObject *parent = nullptr);
    ~TcpConnection() override;

    // Takes over an accepted socket (ownership included) and raises Event_Connected.
    void attach(QTcpSocket *socket);

    bool IsConnected() const;
    // Ends the connection at once; unsent bytes are dropped.
    void Close();
    // Ends the connection once everything written has gone out.
    void Disconnect();
    // Queues bytes in order; an empty text sends nothing.
    void Write(const QByteArray &bytes);
    QByteArray ReadAll();
    qint64 BytesAvailable() const;
    // Addresses as text; an IPv4 address mapped into IPv6 is given in dotted form.
    QString LocalAddress() const;
    QString RemoteAddress() const;

Q_SIGNALS:
    // The connection has ended, whichever side ended it. Raised once.
    void closed();

protected:
    virtual void Event_Connected() {}
    virtual void Event_DataAvailable() {}
    // Everything written so far has gone out. The argument (sending cut short) is always false.
    virtual void Event_SendComplete(bool cutShort) { Q_UNUSED(cutShort); }

private:
    void onBytesWritten();
    void onDisconnected();

    QTcpSocket *m_socket = nullptr;
    bool m_closedRaised = false;
};

// A listening socket on the loopback interface (127.0.0.1, and ::1 where the machine has it)
// that serves at most MaximumSocketsConnected connections at a time. Beyond that it stops
// accepting: further clients wait, connected but unanswered, until a connection ends.
// Every accepted connection gets a new object from AddSocket; the server owns it, and deletes it
// (deleteLater) once its connection has ended.
class TcpServer : public QObject
{
    Q_OBJECT
public:
    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

    // Makes the object that serves the next connection. Must be set before Listen().
    std::function<TcpConnection *()> AddSocket;
    quint16 Port = 0; // 0 picks a free port; serverPort() tells which
    int MaximumSocketsConnected = 10;

    // Listens on 127.0.0.1 (required) and ::1 (when available) on Port. Returns false, with
    // errorString() set, when 127.0.0.1 cannot be bound.
    bool Listen();
    void StopListening();
    bool IsListening() const;
    QString errorString() const { return m_error; }
    quint16 serverPort() const;
    int connectedCount() const { return m_connected; }

Q_SIGNALS:
    // A new connection object has been given its connection.
    void connectionAdded(TcpConnection *connection);

private:
    QTcpServer *makeServer();
    void serveWaiting();
    void onConnectionClosed();

    QList<QTcpServer *> m_servers;
    int m_connected = 0;
    QString m_error;
};
