#pragma once

// A running local SMTP server on a free loopback port, over a real data folder and a real SQLite
// database in a temporary home, and a raw TCP client that talks to it byte for byte.

#include "core/Database.h"
#include "core/MainModule.h"
#include "mail/SMTPServerSocket.h"
#include "mail/SmtpListener.h"
#include "support/CoreState.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace smtptest {

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class ServerEnv
{
public:
    ServerEnv()
    {
        folder = testsupport::freshDataFolder(home);
        MainModule::Preferences().DoLog = true;
        opened = MainModule::OpenDatabase();
        QObject::connect(&listener, &SmtpListener::sessionAdded,
                         [this](SMTPServerSocket *s) { sessions.append(QPointer<SMTPServerSocket>(s)); });
    }
    ~ServerEnv()
    {
        listener.stop();
        MainModule::reset();
    }

    // Starts the listener on a port that the system picks; false when it did not listen.
    bool start()
    {
        if (!opened || !listener.startOnAnyPort())
            return false;
        port = listener.port();
        return true;
    }

    QStringList messageFiles() const
    {
        return QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }
    std::vector<Msg> records() const
    {
        bool ok = false;
        std::vector<Msg> all = MainModule::RealDB()->loadMessages(&ok);
        EXPECT_TRUE(ok);
        return all;
    }
    QByteArray log() const { return readFile(folder + QStringLiteral("/Tessavar.log")); }
    QByteArray file(const QString &name) const { return readFile(folder + QLatin1Char('/') + name); }

    testsupport::TempHome home;
    QString folder;
    bool opened = false;
    SmtpListener listener;
    QList<QPointer<SMTPServerSocket>> sessions;
    quint16 port = 0;
};

// A mail program's side of one connection, on a plain socket.
class RawClient
{
public:
    // Connects and waits for the greeting line, which greeting() then holds.
    bool open(quint16 port, const QHostAddress &host = QHostAddress::LocalHost)
    {
        socket.connectToHost(host, port);
        if (!testsupport::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
            return false;
        m_greeting = readUntil("\r\n");
        return m_greeting.endsWith("\r\n");
    }
    const QByteArray &greeting() const { return m_greeting; }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Everything received until it ends with ending (or timeoutMs passes).
    QByteArray readUntil(const QByteArray &ending, int timeoutMs = 5000)
    {
        testsupport::waitUntil(
            [&] {
                m_buffer += socket.readAll();
                return m_buffer.endsWith(ending);
            },
            timeoutMs);
        m_buffer += socket.readAll();
        QByteArray out;
        out.swap(m_buffer);
        return out;
    }
    // Sends lines followed by NOOP and returns what came back before the NOOP's reply, so that a
    // line without any reply shows as nothing at all.
    QByteArray exchange(const QByteArray &bytes)
    {
        send(bytes + "NOOP\r\n");
        QByteArray all = readUntil("250 NOOP OK\r\n");
        if (!all.endsWith("250 NOOP OK\r\n"))
            return "<no NOOP reply> " + all;
        all.chop(13);
        return all;
    }
    // One transaction up to the 354 reply.
    bool startData(const QByteArray &from = "a@x.example", const QByteArray &to = "b@y.example")
    {
        send("MAIL FROM:<" + from + ">\r\nRCPT TO:<" + to + ">\r\nDATA\r\n");
        return readUntil("354 Start mail input; end with <CRLF>.<CRLF>\r\n").endsWith("<CRLF>.<CRLF>\r\n");
    }
    bool waitClosed(int timeoutMs = 5000)
    {
        return testsupport::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }

    QTcpSocket socket;

private:
    QByteArray m_greeting;
    QByteArray m_buffer;
};

// A started server and one client that has read the greeting.
class ConnectedServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.start());
        ASSERT_TRUE(c.open(env.port));
    }

    ServerEnv env;
    RawClient c;
};

// "250 Message saved into <name>\r\n" -> name; empty when the reply is another.
inline QString savedName(const QByteArray &reply)
{
    static const QByteArray prefix("250 Message saved into ");
    if (!reply.startsWith(prefix) || !reply.endsWith("\r\n"))
        return {};
    return QString::fromUtf8(reply.mid(prefix.size(), reply.size() - prefix.size() - 2));
}

} // namespace smtptest
