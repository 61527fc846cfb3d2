#pragma once

#include "platform/TcpServer.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class SMTPServerSocket;

// The local SMTP server's listening side. It listens on the loopback interface only, serves at
// most 10 mail programs at a time, and gives every accepted connection a new SMTPServerSocket.
// While a mail program waits for a slot, the session that has been silent longest between
// transactions says 421 and closes, so that it gets one.
// A session is deleted (deleteLater) once its connection has ended, so its owner keeps it in a
// QPointer (or drops it on QObject::destroyed).
class SmtpListener : public QObject
{
    Q_OBJECT
public:
    // makeSession gives the session for each accepted connection (the main window makes it, so
    // that it lands in its session list); by default a plain new SMTPServerSocket.
    explicit SmtpListener(QObject *parent = nullptr, std::function<SMTPServerSocket *()> makeSession = {});

    // Starts listening on port and logs "SMTP Server Started. Listening on port <port>"; when the
    // port is out of range or cannot be bound, logs the failure with the port and reason instead
    // and returns false.
    bool start(int port);
    // The same on a free port that the system picks (see port()).
    bool startOnAnyPort();
    void stop();
    // Stops in order: listens no more, and every session takes no new transaction (421); the
    // messages being stored are stored and answered, then their sessions close. Waits (at most
    // waitMs, turning the event loop) until every session has closed; false when some had not.
    static constexpr int kShutDownWaitMs = 10000;
    bool shutDown(int waitMs = kShutDownWaitMs);
    bool isListening() const { return m_server.IsListening(); }
    // The port listened on.
    quint16 port() const { return m_server.serverPort(); }
    int connectedCount() const { return m_server.connectedCount(); }
    // Mail programs accepted and waiting for a slot.
    int waitingCount() const { return m_server.waitingCount(); }
    // Why the last start() could not bind its port.
    QString errorString() const { return m_server.errorString(); }

    // A session whose command line is not complete this long after it began is closed.
    int ProgressDeadlineMs = 30000;
    // Mail data slower than this, judged over every ProgressDeadlineMs, closes the session.
    int MinDataBytesPerSecond = 256;

Q_SIGNALS:
    // A new session serves a new connection; the owner appends it to its session list.
    void sessionAdded(SMTPServerSocket *session);
    // A session's connection has ended and its slot is free again.
    void sessionEnded();

private:
    bool listen(int port, bool anyPort);

    std::function<SMTPServerSocket *()> m_makeSession;
    QList<QPointer<SMTPServerSocket>> m_sessions; // those given a connection; gone ones are null
    TcpServer m_server;
};
