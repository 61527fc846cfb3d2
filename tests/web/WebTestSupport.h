#pragma once

#include "core/MainModule.h"
#include "support/CoreState.h"
#include "support/TestSupport.h"
#include "web/PageTemplates.h"

#include <QByteArray>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

// Readable failure messages for Qt's texts.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << '"' << b.toStdString() << '"';
}

namespace webtest {

// curl with the given arguments; the answer's bytes (head and body when -i is given).
inline QByteArray curl(const QStringList &args, int *exitCode = nullptr)
{
    QByteArray out;
    const int rc = testsupport::runProgramWhileServing(
        QStringLiteral("curl"),
        QStringList{QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("10")} + args, &out);
    if (exitCode)
        *exitCode = rc;
    return out;
}

// A raw TCP client on loopback, for what curl cannot send (split and pipelined requests).
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        testsupport::waitUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
    }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Waits until at least n bytes have arrived (or timeoutMs passed); returns what arrived.
    QByteArray waitFor(qsizetype n, int timeoutMs = 5000)
    {
        testsupport::waitUntil([&] { return m_received.size() >= n; }, timeoutMs);
        return m_received;
    }
    // Waits for the next bytes to arrive, at most timeoutMs: returns as soon as any come, so that
    // a test that expects silence fails at once when the server answers after all.
    void waitForMore(int timeoutMs)
    {
        QSignalSpy arrived(&m_socket, &QTcpSocket::readyRead);
        arrived.wait(timeoutMs);
    }
    // Waits until the server has closed the connection.
    bool waitClosed(int timeoutMs = 5000)
    {
        return testsupport::waitUntil([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
    QByteArray received() const { return m_received; }
    void close() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// A fresh data folder in a temporary home with its database open, list refreshes counted, and
// the page templates read from templatesFolder() (the program's own unless a test overrides it).
class DataFolderTest : public ::testing::Test
{
protected:
    // logging: the program's log is on and written to the data folder's log file.
    explicit DataFolderTest(bool logging = false) : m_logging(logging) {}

    void SetUp() override
    {
        folder = testsupport::freshDataFolder(home, m_logging);
        ASSERT_FALSE(folder.isEmpty());
        if (m_logging)
            MainModule::Preferences().DoLog = true;
        ASSERT_TRUE(MainModule::OpenDatabase());
        dbPath = folder + QStringLiteral("/Tessavar.db");
        MainModule::setListRefreshHook([this](std::optional<qint32>) { ++refreshes; });
        PageTemplates::resetForTesting(templatesFolder());
    }
    void TearDown() override
    {
        PageTemplates::resetForTesting();
        MainModule::reset();
    }
    virtual QString templatesFolder() const { return testsupport::sourcePath(QStringLiteral("Resources")); }

    // Saves m as a new message; its record number.
    qint32 add(Msg m)
    {
        m.RecNum = 0;
        return MainModule::SaveRecord(m);
    }

    testsupport::TempHome home;
    QString folder, dbPath;
    int refreshes = 0;

private:
    bool m_logging;
};

inline QByteArray httpResponse(int code, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(code) + " N/A\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

} // namespace webtest
