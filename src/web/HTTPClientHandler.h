#pragma once

#include "web/http/HTTPConnection.h"

#include "platform/PostedCall.h"
#include "platform/TcpServer.h"

#include <QTimer>

#include <cstdint>
#include <string>

class HTTPURLTable;

// One accepted connection of the web server: feeds the bytes that arrive to the request loop,
// writes the answers back on the same connection, which stays open, and closes it when the peer
// has been idle too long (neither sending nor taking answers), has not completed a request (head
// and body) in time, a request was refused for good, or its slot goes to a waiting client. It is
// given everything it needs when it is made.
class HTTPClientHandler : public TcpConnection
{
    Q_OBJECT

public:
    struct Settings
    {
        std::uint16_t port = 0; // the port the server listens on, for the Host check
        HTTPLimits limits;
        int idleTimeoutMs = 60000;      // nothing received for this long closes the connection
        int progressDeadlineMs = 30000; // a request (head and body) not complete within this closes it
    };
    HTTPClientHandler(const HTTPURLTable &urls, const Settings &settings, QObject *parent = nullptr);

    // An identifier for this connection object (100 .. 999999; not unique).
    int Identifier() const { return m_uid; }
    // An idle keep-alive connection: every request answered and its answer taken by the peer,
    // nothing of a next one received. It may give its slot to a waiting client.
    bool CanYield() const override;

protected:
    void Event_Connected() override;
    void Event_DataAvailable() override;
    void Event_SendRoom() override;
    void Event_PeerClosed() override;

private:
    void serve();
    void scheduleServe();
    void send(HTTPPiece &piece);
    void closeIfDone();
    void restartIdle();
    void idleTimeout();

    HTTPConnection m_connection;
    QTimer m_idle;
    qint64 m_untakenAtIdleStart = 0; // UntakenBytes() when the idle time began
    QTimer m_progress;
    int m_uid;
    PostedCall m_serve;
};
