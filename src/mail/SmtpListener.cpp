#include "mail/SmtpListener.h"

#include "core/Languages.h"
#include "core/MainModule.h"
#include "mail/SMTPServerSocket.h"

SmtpListener::SmtpListener(QObject *parent) : QObject(parent)
{
    m_server.MaximumSocketsConnected = 10;
    m_server.AddSocket = [] { return new SMTPServerSocket; };
    connect(&m_server, &TcpServer::connectionAdded, this,
            [this](TcpConnection *connection) { Q_EMIT sessionAdded(static_cast<SMTPServerSocket *>(connection)); });
}

bool SmtpListener::start(quint16 port)
{
    m_server.Port = port;
    if (!m_server.Listen()) {
        MainModule::LogIt(
            QStringLiteral("SMTP Server could not listen on port %1: %2").arg(port).arg(m_server.errorString()));
        return false;
    }
    MainModule::LogIt(QStringLiteral("SMTP ") + Languages::XServerStart() + QLatin1Char(' ') + QString::number(port));
    return true;
}

void SmtpListener::stop()
{
    if (m_server.IsListening())
        m_server.StopListening();
}
