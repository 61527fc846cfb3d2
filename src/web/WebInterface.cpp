/*
 * Fills the server's URL table with the static folder and the three page handlers before listening
 * begins, so the first request already finds them.
 */
#include "web/WebInterface.h"

#include "web/PageTemplates.h"

#include "core/ServerLog.h"

#include <QFileInfo>

WebInterface::WebInterface(QObject *parent) : QObject(parent) {}

bool WebInterface::start(int port, const QString &htmlStuff)
{
    QString folder = htmlStuff;
    if (folder.isEmpty()) {
        const QString resources = webResourcesFolder();
        // Without this check an empty resources path would turn into "/HTML-Stuff" at the file
        // system root.
        if (!resources.isEmpty())
            folder = resources + QStringLiteral("/HTML-Stuff");
    }
    // If the folder is missing, "/" gets no entry and the three pages are still served.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        m_server.AddURL("/", std::filesystem::path(QFileInfo(folder).absoluteFilePath().toStdString()));

    indexer = std::make_shared<IndexHandler>();
    Scheduler = std::make_shared<ScheduleHandler>();
    forma = std::make_shared<FormHandler>();
    m_server.AddURL("/index.htm", indexer);
    m_server.AddURL("/schedule.html", Scheduler);
    m_server.AddURL("/submitform.html", forma);

    // Logs the port asked for, or the one the system chose when that was 0.
    return m_server.start(port, serverLog());
}

void WebInterface::stop()
{
    if (m_server.IsListening())
        m_server.StopListening();
}
