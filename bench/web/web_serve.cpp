// Serves the web interface over a data folder of its own, for benchmarks:
//   tessavar_web_serve DATA_FOLDER PORT [MESSAGES]
// opens (or creates) the message database in DATA_FOLDER, adds MESSAGES messages when the table
// is empty, listens on 127.0.0.1:PORT and prints "READY <port>" once it answers.
#include "web/WebInterface.h"

#include "core/Database.h"
#include "core/MainModule.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessavar"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s DATA_FOLDER PORT [MESSAGES]\n", argv[0]);
        return 2;
    }
    QDir().mkpath(args[1]);
    MainModule::setDataFolder(QDir(args[1]).absolutePath());
    if (!MainModule::OpenDatabase())
        return 1;
    const int wanted = args.size() > 3 ? args[3].toInt() : 0;
    if (MainModule::RealDB()->loadMessages().empty()) {
        for (int i = 1; i <= wanted; ++i) {
            Msg m;
            m.MsgSubject = QStringLiteral("Scheduled message number %1 with a subject of some length").arg(i);
            m.MsgTo = QStringLiteral("Recipient %1 <recipient%1@example.org>").arg(i);
            m.MsgFrom = QStringLiteral("sender@example.org");
            m.MsgText = QStringLiteral("Body text of message %1.\n").arg(i).repeated(20);
            m.ScheduleType = 1 + i % 5;
            m.ScheduleInterval = 24;
            m.Active = i % 3 != 0;
            MainModule::SaveRecord(m);
        }
    }
    WebInterface web;
    if (!web.start(args[2].toInt()))
        return 1;
    std::printf("READY %u\n", web.server().boundPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}
