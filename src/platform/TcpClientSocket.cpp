/*
 * Runs one outgoing connection at a time over a QSslSocket and reduces its signals to Connected,
 * DataAvailable, SendComplete and Error. Connect() builds a new socket and resets the state;
 * received bytes gather in m_buffer until Read() or ReadAll() takes them. Failures and the peer's
 * close meet in raiseError(), which queues a single Error and releases the socket before emitting
 * it. m_generation, raised by Connect() and Close(), lets a queued Error recognise that its
 * connection is no longer the current one.
 */
#include "platform/TcpClientSocket.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {

QList<QSslCertificate> &testCaCertificates()
{
    static QList<QSslCertificate> list;
    return list;
}

} // namespace

TcpClientSocket::TcpClientSocket(QObject *parent) : QObject(parent) {}

TcpClientSocket::~TcpClientSocket()
{
    detach();
}

void TcpClientSocket::addTestCaCertificates(const QList<QSslCertificate> &certificates)
{
    testCaCertificates().append(certificates);
}

void TcpClientSocket::clearTestCaCertificates()
{
    testCaCertificates().clear();
}

void TcpClientSocket::detach()
{
    if (!m_socket)
        return;
    // The member is cleared and the signals cut before abort(), whose disconnected signal would
    // otherwise reach onDisconnected(). The deletion is deferred because this can run inside a
    // slot called by that very socket.
    QSslSocket *old = m_socket;
    m_socket = nullptr;
    old->disconnect(this);
    old->abort();
    old->deleteLater();
}

bool TcpClientSocket::IsBusy() const
{
    // Until its Error has been delivered, an ended connection still counts as busy, so that a
    // Connect in between cannot swallow that Error.
    return m_socket != nullptr;
}

bool TcpClientSocket::IsConnected() const
{
    // False from the moment an error is raised, while IsBusy() stays true until it is delivered.
    return m_socket != nullptr && m_connected && !m_errorRaised;
}

void TcpClientSocket::Connect()
{
    if (IsBusy())
        return;
    detach();
    ++m_generation;
    m_buffer.clear();
    m_connected = false;
    m_writePending = false;
    m_errorRaised = false;
    m_lastError = NoError;
    m_errorTexts.clear();

    m_socket = new QSslSocket(this);
    connect(m_socket, &QSslSocket::readyRead, this, &TcpClientSocket::onReadyRead);
    // Under TLS, bytes leave in two stages, plain to encrypted and encrypted to the system, so
    // both signals lead to the check in onWritten().
    connect(m_socket, &QSslSocket::bytesWritten, this, &TcpClientSocket::onWritten);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &TcpClientSocket::onWritten);
    connect(m_socket, &QSslSocket::errorOccurred, this, &TcpClientSocket::onSocketError);
    connect(m_socket, &QSslSocket::disconnected, this, &TcpClientSocket::onDisconnected);

    if (!Secure) {
        connect(m_socket, &QSslSocket::connected, this, &TcpClientSocket::onConnected);
        m_socket->connectToHost(Address, static_cast<quint16>(Port));
        return;
    }
    // The socket already exists here, so IsBusy() holds until the queued TlsUnavailable arrives,
    // after Connect() has returned.
    if (!QSslSocket::supportsSsl()) {
        m_errorTexts << QStringLiteral("No TLS support available");
        raiseError(TlsUnavailable);
        return;
    }
    // Whatever protocol the preferences name (ConnectionType), only TLS 1.2 or later is spoken.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!testCaCertificates().isEmpty())
        conf.addCaCertificates(testCaCertificates());
    m_socket->setSslConfiguration(conf);
    // Connected waits for the finished handshake here, not for the bare TCP connection.
    connect(m_socket, &QSslSocket::encrypted, this, &TcpClientSocket::onConnected);
    m_socket->connectToHostEncrypted(Address, static_cast<quint16>(Port));
}

// Leaves m_buffer alone, so bytes received before the close can still be read.
void TcpClientSocket::Close()
{
    ++m_generation; // an error already queued for this connection is dropped
    detach();
    m_connected = false;
    m_writePending = false;
}

void TcpClientSocket::Write(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !m_socket || m_errorRaised)
        return;
    m_writePending = true;
    m_socket->write(bytes);
}

QByteArray TcpClientSocket::Read(qsizetype count)
{
    // With 10 bytes buffered, a count of 25 takes 10 and a count of -1 takes none.
    count = qBound<qsizetype>(0, count, m_buffer.size());
    QByteArray out = m_buffer.first(count);
    m_buffer.remove(0, count);
    return out;
}

QByteArray TcpClientSocket::ReadAll()
{
    QByteArray out;
    out.swap(m_buffer);
    return out;
}

namespace {

// An IPv4 address mapped into IPv6 comes back as plain IPv4; from other addresses the scope (the
// part after %) is dropped.
QHostAddress plainAddress(QHostAddress a)
{
    bool isV4 = false;
    const quint32 v4 = a.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4);
    a.setScopeId(QString());
    return a;
}

} // namespace

QString TcpClientSocket::LocalAddress() const
{
    return m_socket ? plainAddress(m_socket->localAddress()).toString() : QString();
}

bool TcpClientSocket::LocalAddressIsIPv6() const
{
    return m_socket && plainAddress(m_socket->localAddress()).protocol() == QAbstractSocket::IPv6Protocol;
}

QString TcpClientSocket::RemoteAddress() const
{
    return m_socket ? plainAddress(m_socket->peerAddress()).toString() : QString();
}

QString TcpClientSocket::SessionProtocol() const
{
    if (!m_socket || !m_socket->isEncrypted())
        return QString();
    switch (m_socket->sessionProtocol()) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    default:
        return QStringLiteral("TLS");
    }
}

void TcpClientSocket::onConnected()
{
    // Small writes go out at once: with Nagle's algorithm, the lines of the message text would
    // wait for the peer's delayed acknowledgements.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_connected = true;
    Q_EMIT Connected();
}

void TcpClientSocket::onReadyRead()
{
    if (!m_socket)
        return;
    m_buffer += m_socket->readAll();
    // Emitted last, since a handler may call Close() and drop the socket.
    Q_EMIT DataAvailable();
}

void TcpClientSocket::onWritten()
{
    if (!m_socket || !m_writePending)
        return;
    if (m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0)
        return;
    // Cleared before the signal: a handler that writes more sets it again, and clearing it
    // afterwards would lose that batch's SendComplete.
    m_writePending = false;
    Q_EMIT SendComplete(false);
}

void TcpClientSocket::onSocketError()
{
    if (!m_socket)
        return;
    const QAbstractSocket::SocketError e = m_socket->error();
    m_errorTexts << m_socket->errorString();
    for (const QSslError &sslError : m_socket->sslHandshakeErrors())
        m_errorTexts << sslError.errorString();
    int code = OtherError;
    // After Connected the failure is an ended connection, whatever the socket's code; before it,
    // the code tells why none was made.
    if (m_connected) {
        code = e == QAbstractSocket::RemoteHostClosedError ? ConnectionClosed : ConnectionLost;
    } else {
        switch (e) {
        case QAbstractSocket::ConnectionRefusedError:
            code = ConnectionRefused;
            break;
        case QAbstractSocket::HostNotFoundError:
            code = HostNotFound;
            break;
        case QAbstractSocket::SocketTimeoutError:
            code = TimedOut;
            break;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            code = TlsHandshakeFailed;
            break;
        case QAbstractSocket::RemoteHostClosedError:
            // Closed before the connection was usable (during the TLS handshake).
            code = Secure ? TlsHandshakeFailed : ConnectFailed;
            break;
        case QAbstractSocket::NetworkError:
        case QAbstractSocket::SocketAccessError:
        case QAbstractSocket::SocketResourceError:
        case QAbstractSocket::UnsupportedSocketOperationError:
            code = ConnectFailed;
            break;
        default:
            code = OtherError;
            break;
        }
    }
    raiseError(code);
}

// Usually follows onSocketError() for the same end, and m_errorRaised then keeps it from raising a
// second Error.
void TcpClientSocket::onDisconnected()
{
    // A close that came without an error signal still ends the connection.
    if (m_socket && !m_errorRaised)
        raiseError(m_connected ? ConnectionClosed : ConnectFailed);
}

void TcpClientSocket::raiseError(int code)
{
    if (m_errorRaised)
        return;
    m_errorRaised = true;
    // Takes over what the socket still holds, because detach() will abort it; these bytes stay
    // readable after Error.
    if (m_socket)
        m_buffer += m_socket->readAll();
    const quint64 generation = m_generation;
    // Raised from a queued call: the handler may start the next connection, which must not
    // happen inside the old socket's own signal.
    QMetaObject::invokeMethod(
        this,
        [this, code, generation]() {
            // Raised at generation 3 and followed by Close(), the error finds 4 here and is
            // dropped.
            if (generation != m_generation)
                return;
            m_lastError = code;
            m_connected = false;
            // Done before the signal, so that IsBusy() is false and the handler can call Connect()
            // at once.
            detach();
            Q_EMIT Error();
        },
        Qt::QueuedConnection);
}
