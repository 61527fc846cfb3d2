#pragma once

#include "web/HTTPConnection.h"

#include <QObject>
#include <QTimer>

#include <string>

class QTcpSocket;
class HTTPServerSocket;

// One accepted connection of the web server: feeds the bytes that arrive to the request loop,
// writes the answers back on the same connection, which stays open, and closes it when the peer
// has been idle too long or a request was refused for good. It deletes itself when the
// connection has ended.
class HTTPClientHandler : public QObject
{
    Q_OBJECT

public:
    HTTPClientHandler(QTcpSocket *socket, HTTPServerSocket *parent);

    // An identifier for this connection object (100 .. 999999; not unique).
    int Identifier() const { return m_uid; }

Q_SIGNALS:
    void finished();

private:
    void Event_DataAvailable();
    void send(const std::string &piece);
    void ended();

    QTcpSocket *m_socket;
    HTTPConnection m_connection;
    QTimer m_idle;
    int m_uid;
    bool m_ended = false;
};
