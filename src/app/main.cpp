#include "app/App.h"
#include "app/MessageBoxAlerts.h"
#include "app/QuitSignals.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessavar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessavar"));
    // The same look on every desktop (and in the screenshots).
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The window is hidden most of the time: closing a message box must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // Messages for the user appear as message boxes from here on.
    MessageBoxAlerts boxes;
    Alerts::setDefault(&boxes);

    App app;
    // A logout or a kill quits the same way as the Quit menu entries.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, [&app] { app.quit(0); });

    // Start-up runs on the event loop, so that a failure can quit from inside it.
    QTimer::singleShot(0, &app, [&app] {
        if (!app.Event_Open())
            app.quit(1);
    });
    const int code = QApplication::exec();
    app.shutdown();
    Alerts::setDefault(nullptr);
    return code;
}
