/*
 * Plugs SMTP sessions into a TcpServer: callbacks set in the constructor make, configure and
 * record each session. shutDown() walks that record to end the sessions, then turns a local event
 * loop until none is connected or time runs out.
 */
#include "mail/SmtpListener.h"

#include "core/ServerLog.h"
#include "mail/SMTPServerSocket.h"

#include <QEventLoop>
#include <QTimer>

SmtpListener::SmtpListener(QObject *parent, std::function<SMTPServerSocket *()> makeSession)
    : QObject(parent), m_makeSession(std::move(makeSession))
{
    m_server.MaximumSocketsConnected = 10;
    m_server.AddSocket = [this]() -> TcpConnection * {
        SMTPServerSocket *session = m_makeSession ? m_makeSession() : new SMTPServerSocket;
        if (session) {
            // Copied as the session is made, so a later change to these limits reaches new
            // sessions only.
            session->ProgressDeadlineMs = ProgressDeadlineMs;
            session->MinDataBytesPerSecond = MinDataBytesPerSecond;
        }
        return session;
    };
    connect(&m_server, &TcpServer::connectionAdded, this, [this](TcpConnection *connection) {
        auto *session = static_cast<SMTPServerSocket *>(connection);
        // Deleted sessions have left null entries; dropping them here keeps the list from growing
        // with each connection.
        m_sessions.removeAll(nullptr);
        m_sessions.append(session);
        Q_EMIT sessionAdded(session);
    });
    connect(&m_server, &TcpServer::connectionEnded, this, &SmtpListener::sessionEnded);
}

bool SmtpListener::start(int port)
{
    return listen(port, false);
}

bool SmtpListener::startOnAnyPort()
{
    return listen(0, true);
}

bool SmtpListener::listen(int port, bool anyPort)
{
    return m_server.start(port, QStringLiteral("SMTP"), QStringLiteral("SMTP Server"), serverLog(), anyPort);
}

void SmtpListener::stop()
{
    if (m_server.IsListening())
        m_server.StopListening();
}

bool SmtpListener::shutDown(int waitMs)
{
    stop();
    for (const QPointer<SMTPServerSocket> &session : std::as_const(m_sessions)) {
        if (session)
            session->Shutdown();
    }
    // With no session left, no sessionEnded would come to quit the loop below, which would then
    // last the full waitMs.
    if (connectedCount() == 0)
        return true;
    QEventLoop wait;
    const QMetaObject::Connection ended = connect(this, &SmtpListener::sessionEnded, &wait, [&] {
        if (connectedCount() == 0)
            wait.quit();
    });
    QTimer::singleShot(waitMs, &wait, &QEventLoop::quit);
    wait.exec();
    disconnect(ended);
    // Counted again, since the timer may have ended the loop with sessions still connected.
    return connectedCount() == 0;
}
