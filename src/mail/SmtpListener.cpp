#include "mail/SmtpListener.h"

#include "core/Languages.h"
#include "core/MainModule.h"
#include "mail/SMTPServerSocket.h"

SmtpListener::SmtpListener(QObject *parent, std::function<SMTPServerSocket *()> makeSession) : QObject(parent)
{
    m_server.MaximumSocketsConnected = 10;
    if (makeSession)
        m_server.AddSocket = [make = std::move(makeSession)]() -> TcpConnection * { return make(); };
    else
        m_server.AddSocket = [] { return new SMTPServerSocket; };
    connect(&m_server, &TcpServer::connectionAdded, this,
            [this](TcpConnection *connection) { Q_EMIT sessionAdded(static_cast<SMTPServerSocket *>(connection)); });
}

bool SmtpListener::start(int port)
{
    QString reason;
    if (port < 1 || port > 65535) {
        reason = QStringLiteral("the port is not between 1 and 65535");
    } else {
        m_server.Port = static_cast<quint16>(port);
        if (!m_server.Listen())
            reason = m_server.errorString();
    }
    m_error = reason;
    // The start line only when the server really listens; otherwise why it does not.
    if (!reason.isEmpty()) {
        MainModule::LogIt(QStringLiteral("SMTP Server could not listen on port %1: %2").arg(port).arg(reason));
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
