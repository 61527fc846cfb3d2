#include "app/App.h"

#include "app/WindowStartup.h"
#include "core/Database.h"
#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "core/Notifications.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/PosixFile.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

App *g_app = nullptr;

// True when boxes can really be seen: a widget application on a display, not Qt's offscreen or
// minimal platform.
bool realDisplay()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// A failure during start-up ends the program right after its message, so a box that does not
// wait would vanish unseen. On a real display it waits for the user's OK; without one the text
// on standard error (written by Alerts for every message) is all there is.
class StartupAlerts : public Alerts
{
protected:
    void present(const QString &text) override
    {
        if (!realDisplay())
            return;
        QMessageBox box(QMessageBox::Critical, MainModule::displayName(), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

// Installs StartupAlerts for the start-up, unless something else (a test) has installed its own.
class StartupAlertScope
{
public:
    StartupAlertScope()
    {
        if (!Alerts::isOverridden()) {
            Alerts::setCurrent(&m_alerts);
            m_installed = true;
        }
    }
    ~StartupAlertScope()
    {
        if (m_installed)
            Alerts::setCurrent(nullptr);
    }
    StartupAlertScope(const StartupAlertScope &) = delete;
    StartupAlertScope &operator=(const StartupAlertScope &) = delete;

private:
    StartupAlerts m_alerts;
    bool m_installed = false;
};

// Creates a folder that is private to the user when it does not exist; the outcome is not
// looked at (a folder that cannot be made shows later, when the database cannot be created).
void makePrivateFolder(const QString &path)
{
    if (path.isEmpty() || QFileInfo(path).isDir())
        return;
    ::mkdir(QFile::encodeName(path).constData(), 0700);
}

// The same for a folder and every missing folder above it (the user's data folder on a new
// account may lack ~/.local as well).
void makePrivatePath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty() || QFileInfo(clean).isDir())
        return;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean)
        makePrivatePath(parent);
    makePrivateFolder(clean);
}

// Creates the log file when it is missing, with its first line. Never opens an existing file or
// follows a symbolic link in its place.
void createLogFile(const QString &path, const FwDate &startTime)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return; // there already, or it cannot be made: start-up goes on either way
    const QByteArray line =
        (startTime.sqlDateTime() + QStringLiteral(": Log File ") + Languages::XCreated() + QLatin1Char('\n')).toUtf8();
    PosixFile::writeAll(fd, line.constData(), static_cast<std::size_t>(line.size()));
    ::close(fd);
}

} // namespace

App::App(QObject *parent) : QObject(parent)
{
    g_app = this;
}

App::~App()
{
    // The window's parts (servers, scheduler, client) go before the application state does.
    m_window.reset();
    m_mainWindow.reset();
    if (g_app == this)
        g_app = nullptr;
}

App *App::instance()
{
    return g_app;
}

bool App::Event_Open()
{
    const StartupAlertScope alerts;

    // 1. The start time, for the first line of a new log file.
    const FwDate startTime = Clock::current().now();

    // 2. The preferences.
    MainModule::Preferences() = Prefs();
    MainModule::ReadPreferences();

    // 3.-4. The maker's folder in the user's data folder, and the data folder inside it, both
    // private to the user. The user's data folder itself is made when missing (a new account).
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty()) {
        makePrivatePath(dataHome);
        makePrivateFolder(QFileInfo(MainModule::dataFolderPath()).path());
        MainModule::setDataFolder(MainModule::dataFolderPath());
        makePrivateFolder(MainModule::DataFolder());
    }

    // 5. The log file, with its first line when it is new (whatever DoLog says).
    if (!MainModule::DataFolder().isEmpty()) {
        MainModule::setLogFile(MainModule::DataFolder() + QLatin1Char('/') + MainModule::applicationName() +
                               QStringLiteral(".log"));
        createLogFile(MainModule::LogFile(), startTime);
    }

    // 6. The start line (written only while logging is on).
    MainModule::LogIt(MainModule::applicationName() + QLatin1Char(' ') + Languages::XStarted());

    // 7. The message database; without it the program cannot work.
    if (!MainModule::OpenDatabase())
        return false;
    MessageFiles::removeLeftoverFiles(MainModule::DataFolder(), *MainModule::RealDB());

    // 8. The status-bar menu.
    if (!InitMenu())
        return false;

    // 9. The main window: built, then opened (captions, placing, title, Preferences page); its
    // opening starts the servers that the preferences enable and loads the message list.
    m_mainWindow = std::make_unique<WindowStartup>();
    m_window = std::make_unique<::MainWindow>(&m_mainWindow->scheduler());
    m_window->open();
    m_mainWindow->Event_Open();
    m_window->showWindow();

    // 10. The Mail List page. The window hides only where a status-bar menu can show it again;
    // without one it stays on the screen, and hiding it later minimises it.
    m_window->setPage(WindowLayout::PageMailList);
    if (!m_window->hideMinimises())
        m_window->hideWindow();

    // 11. Notifications.
    MainModule::StartGrowl();

    // 12. The window leaves its initialising state: page changes animate from here on.
    m_window->setInitializing(false);
    return true;
}

bool App::InitMenu()
{
    // Comes with the status-bar menu: builds the status-bar item and its menu. A desktop without
    // a status bar is logged and does not end the start-up.
    return true;
}

void App::Event_Close()
{
    if (MainModule::Preferences().UseGrowl) {
        const QString name = MainModule::displayName();
        // Waits (at most a second) so the notice leaves before the program ends.
        Growl::NotifyAndWait(Languages::XGeneral(), name, name + QLatin1Char(' ') + Languages::XStopped(), false, 0);
    }
    if (MainModule::RealDB())
        MainModule::setRealDB(nullptr);
    MainModule::LogIt(MainModule::applicationName() + QLatin1Char(' ') + Languages::XStopped());
}

void App::quit(int code)
{
    QCoreApplication::exit(code);
}

void App::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // The window closes first: both servers stop listening. Open sessions, connections and the
    // client's queue are dropped with it, before the stop line, so that the stop line stays the
    // last line of the log.
    if (m_window) {
        m_window->setQuitting(true);
        m_window->close();
    }
    if (m_mainWindow)
        m_mainWindow->Event_Close();
    m_window.reset();
    m_mainWindow.reset();
    Event_Close();
}
