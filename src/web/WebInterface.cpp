#include "web/WebInterface.h"

#include "web/PageTemplates.h"

#include "core/Languages.h"
#include "core/MainModule.h"

#include <QFileInfo>

WebInterface::WebInterface(QObject *parent) : QObject(parent) {}

bool WebInterface::start(int port, const QString &htmlStuff)
{
    QString folder = htmlStuff;
    if (folder.isEmpty()) {
        const QString resources = webResourcesFolder();
        if (!resources.isEmpty())
            folder = resources + QStringLiteral("/HTML-Stuff");
    }
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        m_server.AddURL("/", std::filesystem::path(QFileInfo(folder).absoluteFilePath().toStdString()));

    indexer = std::make_shared<IndexHandler>();
    Scheduler = std::make_shared<ScheduleHandler>();
    forma = std::make_shared<FormHandler>();
    m_server.AddURL("/index.htm", indexer);
    m_server.AddURL("/schedule.html", Scheduler);
    m_server.AddURL("/submitform.html", forma);

    m_server.Port = port;
    if (!m_server.Listen()) {
        MainModule::LogIt(
            QStringLiteral("HTTP server could not listen on port %1: %2").arg(port).arg(m_server.errorString()));
        return false;
    }
    // The port asked for; the one the system chose when that was 0.
    MainModule::LogIt(QStringLiteral("HTTP ") + Languages::XServerStart() + QLatin1Char(' ') +
                      QString::number(m_server.boundPort()));
    return true;
}

void WebInterface::stop()
{
    if (m_server.IsListening())
        m_server.StopListening();
}
