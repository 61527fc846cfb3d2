#pragma once

#include "web/HTTPServerSocket.h"
#include "web/WebPages.h"

#include <QObject>
#include <QString>

#include <memory>

// The web interface as the main window starts it: the server socket with its URL table ("/" for
// the HTML-Stuff folder, then the three pages) and the three page handlers.
class WebInterface : public QObject
{
    Q_OBJECT

public:
    explicit WebInterface(QObject *parent = nullptr);

    // Fills the URL table, listens on port (loopback only) and logs the outcome: "HTTP " + the
    // server-started text + " " + port when listening works, otherwise the port and the reason.
    // htmlStuff empty: the HTML-Stuff folder of the resources folder, when there is one.
    bool start(int port, const QString &htmlStuff = QString());
    // Stops listening (when the server listens).
    void stop();

    HTTPServerSocket &server() { return m_server; }

    std::shared_ptr<IndexHandler> indexer;
    std::shared_ptr<ScheduleHandler> Scheduler;
    std::shared_ptr<FormHandler> forma;

private:
    HTTPServerSocket m_server;
};
