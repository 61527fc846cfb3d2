#include "mail/SmtpListener.h"

#include "core/ServerLog.h"
#include "mail/SMTPServerSocket.h"

SmtpListener::SmtpListener(QObject *parent, std::function<SMTPServerSocket *()> makeSession)
    : QObject(parent), m_makeSession(std::move(makeSession))
{
    m_server.MaximumSocketsConnected = 10;
    m_server.AddSocket = [this]() -> TcpConnection * {
        SMTPServerSocket *session = m_makeSession ? m_makeSession() : new SMTPServerSocket;
        if (session) {
            session->ProgressDeadlineMs = ProgressDeadlineMs;
            session->MinDataBytesPerSecond = MinDataBytesPerSecond;
        }
        return session;
    };
    connect(&m_server, &TcpServer::connectionAdded, this,
            [this](TcpConnection *connection) { Q_EMIT sessionAdded(static_cast<SMTPServerSocket *>(connection)); });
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
