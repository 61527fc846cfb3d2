#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

class QSslSocket;

// An outgoing TCP connection, plain or TLS from the first byte, driven by events on the
// event-loop thread. Every connection uses a fresh socket object, so nothing of an earlier
// connection (its state, its late signals) can reach the next one.
//
// TLS is always TLS 1.2 or later, with the peer's chain and host name verified against the
// system's certificate store; certificate errors are never ignored.
class TcpClientSocket : public QObject
{
    Q_OBJECT
public:
    // Codes of LastErrorCode. The two "ended" codes mean an established connection has ended;
    // every other code means the connection was never made.
    enum ErrorCode {
        NoError = 0,
        ConnectionRefused = 100,
        ConnectFailed = 101,
        ConnectionClosed = 102, // the peer closed an established connection
        HostNotFound = 103,
        ConnectionLost = 104, // an established connection failed
        TimedOut = 105,
        TlsHandshakeFailed = 110,
        TlsUnavailable = 111,
        OtherError = 199,
    };

    explicit TcpClientSocket(QObject *parent = nullptr);
    ~TcpClientSocket() override;

    // Read when Connect is called.
    QString Address;
    int Port = 0;
    bool Secure = false;
    int ConnectionType = 0; // 0 to 3: every value means TLS 1.2 or later

    // Starts a connection and returns at once; Connected or Error follows. Calls made while a
    // connection is being made or stands do nothing.
    void Connect();
    bool IsConnected() const;
    // True from Connect until the connection has been closed or its Error delivered.
    bool IsBusy() const;
    // Ends the connection at once; unsent bytes are dropped and no Error is raised.
    void Close();
    // Queues bytes in order; an empty text sends nothing.
    void Write(const QByteArray &bytes);

    // Received bytes not yet taken. They stay readable after the connection has ended, until
    // the next Connect.
    const QByteArray &Lookahead() const { return m_buffer; }
    QByteArray Read(qsizetype count);
    QByteArray ReadAll();
    qsizetype BytesAvailable() const { return m_buffer.size(); }

    // This side's address, with an IPv4 address mapped into IPv6 given in dotted form.
    QString LocalAddress() const;
    QString RemoteAddress() const;
    // Whether LocalAddress is an IPv6 address.
    bool LocalAddressIsIPv6() const;

    int LastErrorCode() const { return m_lastError; }
    // Readable reasons behind the last Error (socket and certificate errors); they hold no secret.
    QStringList LastErrorTexts() const { return m_errorTexts; }
    // The negotiated TLS protocol, for the debug trace ("" on a plain connection).
    QString SessionProtocol() const;

    // For tests only: certificates trusted in addition to the system store.
    static void addTestCaCertificates(const QList<QSslCertificate> &certificates);
    static void clearTestCaCertificates();

Q_SIGNALS:
    void Connected();
    // New bytes arrived; unread bytes stay buffered.
    void DataAvailable();
    // Everything written so far has gone out. The argument (sending cut short) is always false.
    void SendComplete(bool cutShort);
    // A failure, or the end of an established connection; the reason is LastErrorCode. Raised
    // from a queued call, never inside the socket's own signal, and never after Close.
    void Error();

private:
    void detach();
    void onConnected();
    void onReadyRead();
    void onWritten();
    void onSocketError();
    void onDisconnected();
    void raiseError(int code);

    QSslSocket *m_socket = nullptr;
    QByteArray m_buffer;
    bool m_connected = false;
    bool m_writePending = false;
    bool m_errorRaised = false;
    int m_lastError = NoError;
    QStringList m_errorTexts;
    quint64 m_generation = 0;
};
