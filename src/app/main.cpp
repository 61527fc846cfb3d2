#include "app/App.h"
#include "app/CommandLine.h"
#include "app/MessageBoxAlerts.h"
#include "app/QuitSignals.h"
#include "core/MainModule.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    // A logout, a kill or the terminal's end is caught from the first moment: one that comes while
    // the program starts waits until the event loop runs and then stops it the clean way.
    QuitSignals::install();

    // The command line is read before anything starts (no display is needed for --help). Qt's own
    // options are passed over here and taken by QApplication below.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = CommandLine::parse(args);
    if (commandLine.action != CommandLine::Action::Run) {
        std::fputs(commandLine.output.toLocal8Bit().constData(),
                   commandLine.action == CommandLine::Action::Refuse ? stderr : stdout);
        return commandLine.exitCode;
    }

    // Without a display Qt would abort: the program runs on the offscreen platform instead, where
    // the scheduler and both servers work and no window is seen.
    const bool offscreenChosen = commandLine.noDisplay();
    if (offscreenChosen)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessavar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessavar"));
    // The same look on every desktop (and in the screenshots), unless -style asked for another.
    if (!commandLine.styleGiven)
        QApplication::setStyle(QStringLiteral("Fusion"));
    // The window is hidden most of the time: closing a message box must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // Messages for the user appear as message boxes from here on.
    MessageBoxAlerts boxes;
    Alerts::setDefault(&boxes);

    App app;
    switch (app.claimDataFolder()) {
    case SingleInstance::Outcome::First:
    case SingleInstance::Outcome::Unguarded:
        break;
    case SingleInstance::Outcome::HandedOver:
        std::printf("Tessavar is already running with the data folder %s: its window is shown.\n",
                    qPrintable(MainModule::dataFolderPath()));
        return 0;
    case SingleInstance::Outcome::HandedOverWithoutWindow:
        std::printf("Tessavar is already running with the data folder %s, without a display: it has no window to "
                    "show, and this start ends.\n",
                    qPrintable(MainModule::dataFolderPath()));
        return 0;
    case SingleInstance::Outcome::NoAnswer:
        std::fprintf(stderr, "Tessavar is already running with the data folder %s, but it does not answer.\n",
                     qPrintable(MainModule::dataFolderPath()));
        return 1;
    case SingleInstance::Outcome::NoSocket:
        std::fprintf(stderr,
                     "Tessavar is already running with the data folder %s, but it cannot be reached: no folder of "
                     "your own can hold its socket.\n",
                     qPrintable(MainModule::dataFolderPath()));
        return 1;
    case SingleInstance::Outcome::Refused:
        app.refuseStart();
        return 1;
    }

    if (offscreenChosen) {
        std::printf("No display found: running on Qt's offscreen platform (no window; the scheduler and the servers "
                    "still work).\n");
        std::fflush(stdout);
    }

    // A logout, a kill or the terminal's end quits the same way as the Quit menu entries.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, [&app] { app.quit(0); });

    // Start-up runs on the event loop, so that a failure can quit from inside it.
    QTimer::singleShot(0, &app, [&app] {
        if (QuitSignals::pending())
            return; // asked to stop before it started: the signal ends the event loop next
        if (!app.Event_Open()) {
            app.quit(1);
            return;
        }
        std::printf("%s\n", qPrintable(app.startSummary()));
        std::fflush(stdout);
    });
    const int code = QApplication::exec();
    app.shutdown();
    Alerts::setDefault(nullptr);
    if (app.gaveWay()) {
        std::printf("Another copy of Tessavar was started with the data folder %s and holds it now: this copy ends.\n",
                    qPrintable(MainModule::dataFolderPath()));
        return 0;
    }
    return code;
}
