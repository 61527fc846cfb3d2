#include "app/App.h"

#include "app/DropHandlers.h"
#include "app/MenuBar1.h"
#include "app/StatusMenu.h"
#include "app/WindowStartup.h"
#include "core/Database.h"
#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "core/Notifications.h"
#include "mail/SmtpListener.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/PosixFile.h"
#include "platform/SecretStoreRunner.h"
#include "platform/StatusBarHost.h"
#include "ui/MainWindow.h"
#include "web/WebInterface.h"
#include "web/WebPages.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QUrl>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long an orderly stop waits for a secret-store call that was cancelled.
constexpr int kSecretStoreStopMs = 1000;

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

// Makes the user's data folder, the maker's folder and the data folder, each private to the user,
// when they are missing; whether that worked shows when the database is opened.
void makeDataFolders()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        return;
    MainModule::makePrivateFolders(MainModule::dataFolderPath());
}

// Where the status bar is missing (or has gone), the log and standard error say so.
void sayNoStatusBar()
{
    const QString line = QStringLiteral("NSStatusItem not available.");
    fprintf(stderr, "%s: %s\n", qPrintable(MainModule::applicationName()), qPrintable(line));
    MainModule::LogIt(line);
}

// The status-bar menu's nine entries, from top to bottom: commands with their tags, and
// separators between them.
QList<MyNSMenuItemMBS *> menuEntries(QObject *parent)
{
    const QString name = MainModule::applicationName();
    return {
        new MyNSMenuItemMBS(Languages::MnuAbout() + QLatin1Char(' ') + name, MenuCommand::About, parent),
        new MyNSMenuItemMBS(parent),
        new MyNSMenuItemMBS(Languages::MnuList(), MenuCommand::MessageList, parent),
        new MyNSMenuItemMBS(parent),
        new MyNSMenuItemMBS(Languages::MnuPreferences(), MenuCommand::Preferences, parent),
        new MyNSMenuItemMBS(parent),
        new MyNSMenuItemMBS(Languages::MnuShowlog(), MenuCommand::ShowLog, parent),
        new MyNSMenuItemMBS(parent),
        new MyNSMenuItemMBS(Languages::MnuQuit() + name, MenuCommand::Quit, parent),
    };
}

} // namespace

App::App(QObject *parent) : QObject(parent)
{
    g_app = this;
}

App::~App()
{
    MainModule::setDataFolderGuard({});
    m_host.reset();
    RemoveMenu();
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

SingleInstance::Outcome App::claimDataFolder()
{
    makeDataFolders();
    m_instance = std::make_unique<SingleInstance>(MainModule::dataFolderPath());
    connect(m_instance.get(), &SingleInstance::showRequested, this, &App::showFromOutside);
    m_instance->setWindowless(!realDisplay());
    const SingleInstance::Outcome outcome = m_instance->claim();
    if (outcome != SingleInstance::Outcome::First)
        return outcome;
    MainModule::DataFolderGuard guard;
    guard.claim = [this](QString *why) {
        using Claim = MainModule::DataFolderGuard::Claim;
        switch (m_instance->renew()) {
        case SingleInstance::Hold::Held:
            return Claim::Held;
        case SingleInstance::Hold::TakenAgain:
            return Claim::TakenAgain;
        case SingleInstance::Hold::HeldByAnother:
            return Claim::HeldByAnother;
        case SingleInstance::Hold::NotHeld:
            break;
        }
        *why = m_instance->problem();
        return Claim::NotHeld;
    };
    guard.giveWay = [this] {
        // The event loop ends after the handler that found it; the stop follows (shutdown).
        m_gaveWay = true;
        quit(0);
    };
    MainModule::setDataFolderGuard(std::move(guard));
    return outcome;
}

void App::refuseStart()
{
    const StartupAlertScope alerts;
    const QString problem = m_instance ? m_instance->problem() : QString();
    MainModule::Preferences() = Prefs();
    MainModule::ReadPreferences();
    // Its log is written only in a folder of the user's own.
    if (QFileInfo(MainModule::dataFolderPath()).isDir() &&
        QFileInfo(MainModule::dataFolderPath()).ownerId() == ::geteuid()) {
        MainModule::setDataFolder(MainModule::dataFolderPath());
        MainModule::setLogFile(MainModule::DataFolder() + QLatin1Char('/') + MainModule::applicationName() +
                               QStringLiteral(".log"));
        MainModule::LogWaitingLines();
        MainModule::LogIt(problem);
    }
    Alerts::alert(problem);
    // A secret-store call that reading the preferences began ends here, while the application
    // still runs its event loop, and not in a static destructor after it is gone.
    SecretStoreRunner::instance().stop(kSecretStoreStopMs);
}

void App::showFromOutside()
{
    if (m_window)
        m_window->showWindow();
}

QString App::startSummary() const
{
    QString line = QStringLiteral("Tessavar %1: log %2, data %3")
                       .arg(QString::fromLatin1(webVersionText()), MainModule::LogFile(), MainModule::DataFolder());
    const Prefs &p = MainModule::Preferences();
    const auto server = [](const QString &name, bool enabled, bool listening, int port, const QString &reason) {
        if (!enabled)
            return name + QStringLiteral(" off");
        if (listening)
            return name + QStringLiteral(" on port %1").arg(port);
        return name + QStringLiteral(" not listening on port %1 (%2)").arg(port).arg(reason);
    };
    if (m_mainWindow) {
        line += QStringLiteral("; ") +
                server(QStringLiteral("SMTP server"), p.EnableSMTP, m_mainWindow->SMTPServer().isListening(),
                       p.SMTPPort, m_mainWindow->SMTPServer().errorString()) +
                QStringLiteral(", ") +
                server(QStringLiteral("web interface"), p.EnableHTTP, m_mainWindow->web().server().IsListening(),
                       p.HTTPPort, m_mainWindow->web().server().errorString());
    }
    return line;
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
    if (!QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).isEmpty()) {
        makeDataFolders();
        MainModule::setDataFolder(MainModule::dataFolderPath());
    }

    // 5. The log file, with its first line when it is new (whatever DoLog says).
    if (!MainModule::DataFolder().isEmpty()) {
        MainModule::setLogFile(MainModule::DataFolder() + QLatin1Char('/') + MainModule::applicationName() +
                               QStringLiteral(".log"));
        MainModule::createLogFile(MainModule::LogFile(), startTime);
    }

    // 6. The start line (written only while logging is on).
    MainModule::LogIt(MainModule::applicationName() + QLatin1Char(' ') + Languages::XStarted());
    // What reading the preferences had to say, now that the log is there.
    MainModule::LogWaitingLines();

    // 7. The message database; without it the program cannot work.
    if (!MainModule::OpenDatabase())
        return false;
    // Before the first tick: messages that a crash stopped between their stamp and their sending
    // get their earlier Last Send again, and the data folder is brought in line with the list.
    // The table is read once: the folder check and the message list both use what was read. The
    // check does nothing when it cannot be read; the list reads it again when the check wrote to it.
    MainModule::RestoreUnsent();
    Database &db = *MainModule::RealDB();
    bool read = false;
    Scheduler::MessageList rows = db.loadMessageList(&read, Database::Text::Later);
    const std::optional<Database::ChangeStamp> readAt = db.changeStamp();
    if (read) {
        QStringList recordedFiles;
        recordedFiles.reserve(qsizetype(rows.size()));
        for (const std::shared_ptr<Msg> &m : rows)
            recordedFiles.append(m->MsgFile);
        MessageFiles::checkDataFolder(MainModule::DataFolder(), recordedFiles, db);
    } else {
        MainModule::LogIt(QStringLiteral("Data folder not checked: ") + db.errorMessage());
    }
    const bool listCurrent = read && readAt && readAt == db.changeStamp();

    // 8. The status-bar menu. A desktop without a status bar does not end the start-up: the
    // window stays reachable instead, and the item comes when a status-bar host does.
    m_host = std::make_unique<StatusBarHost>();
    connect(m_host.get(), &StatusBarHost::changed, this, &App::statusBarHostChanged);
    InitMenu();

    // 9. The main window: built, then opened (captions, placing, title, Preferences page); its
    // opening starts the servers that the preferences enable and loads the message list.
    m_mainWindow = std::make_unique<WindowStartup>();
    if (listCurrent)
        m_mainWindow->setFirstList(std::move(rows));
    m_window = std::make_unique<::MainWindow>(&m_mainWindow->scheduler());
    m_window->open();
    attachWindowParts();
    m_mainWindow->Event_Open();
    m_window->showWindow();

    // 10. The Mail List page. The window hides only where a status-bar menu can show it again;
    // without one it stays on the screen, and hiding it later minimises it.
    m_window->setPage(WindowLayout::PageMailList);
    applyStatusBarMode();
    if (m_statusBarAvailable)
        m_window->hideWindow();

    // 11. Notifications.
    MainModule::StartGrowl();

    // 12. The window leaves its initialising state: page changes animate from here on.
    m_window->setInitializing(false);
    return true;
}

bool App::InitMenu()
{
    // 1.-2. A new item, in place of any earlier one, where the desktop has a status bar.
    RemoveMenu();
    // Qt settles once per run whether its items go to a status-bar host on the session bus, the
    // first time it is asked; asked before a host is there, it would keep the item from a host
    // that comes later. So it is asked only once a host is there, or where there is no session
    // bus (then the X11 status bar is the only one there can be).
    m_statusBarAvailable =
        (StatusBarHost::present() || !StatusBarHost::busConnected()) && QSystemTrayIcon::isSystemTrayAvailable();
    if (!m_statusBarAvailable) {
        sayNoStatusBar();
        return false;
    }
    // 3.-6. The item with its picture (one picture serves both states).
    m_s = std::make_unique<QSystemTrayIcon>();
    m_s->setIcon(QIcon(QPixmap::fromImage(Pictures::statusPicture())));
    m_s->setToolTip(MainModule::displayName());

    // 7.-8. The menu and its nine entries.
    m_statusMenu = std::make_unique<QMenu>();
    MyNSMenuitem.clear();
    MyNSMenuitem.append(nullptr);
    for (MyNSMenuItemMBS *entry : menuEntries(m_statusMenu.get())) {
        MyNSMenuitem.append(entry);
        m_statusMenu->addAction(entry);
    }
    // 9. The item gets the menu.
    m_s->setContextMenu(m_statusMenu.get());
    m_s->show();
    return true;
}

void App::statusBarHostChanged()
{
    if (StatusBarHost::present() == m_statusBarAvailable)
        return;
    if (m_statusBarAvailable) {
        RemoveMenu();
        m_statusBarAvailable = false;
        sayNoStatusBar();
    } else {
        InitMenu();
    }
    applyStatusBarMode();
}

void App::applyStatusBarMode()
{
    if (!m_window)
        return;
    m_window->setHideMinimises(!m_statusBarAvailable);
    if (m_windowStatusMenu)
        m_windowStatusMenu->menuAction()->setVisible(!m_statusBarAvailable);
    // Without the item the window is the only way in: it must not stay hidden.
    if (!m_statusBarAvailable && m_window->isHidden())
        m_window->showWindow();
}

void App::RemoveMenu()
{
    if (m_s)
        m_s->hide();
    m_s.reset();
    MyNSMenuitem.clear();
    MyNSMenuitem.append(nullptr);
    m_statusMenu.reset();
}

void App::RefreshMenu()
{
    RemoveMenu();
    InitMenu();
}

void App::menuCommand(MenuCommand command)
{
    switch (command) {
    case MenuCommand::About:
    case MenuCommand::MessageList:
    case MenuCommand::Preferences:
        if (m_window) {
            m_window->showPage(command == MenuCommand::About         ? WindowLayout::PageAbout
                               : command == MenuCommand::MessageList ? WindowLayout::PageMailList
                                                                     : WindowLayout::PagePreferences);
        }
        break;
    case MenuCommand::ShowLog:
        openInDesktop(MainModule::LogFile());
        break;
    case MenuCommand::Quit:
        quit(0);
        break;
    case MenuCommand::None:
        break;
    }
}

void App::openInDesktop(const QString &path)
{
    // The desktop's opener, with the path as one argument: never a command line.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

MenuBar1 *App::menuBar() const
{
    return m_menuBar;
}

MyReceiver *App::receiver() const
{
    return m_receiver;
}

void App::attachWindowParts()
{
    // The menu bar: File and Edit, and where no status bar can reach the program, the status-bar
    // menu's entries as well.
    m_menuBar = new MenuBar1(m_window.get());
    // Alt+T opens it, as Alt+F and Alt+E open File and Edit.
    m_windowStatusMenu = m_menuBar->addMenu(QLatin1Char('&') + MainModule::applicationName());
    m_windowStatusMenu->setObjectName(QStringLiteral("StatusMenu"));
    for (MyNSMenuItemMBS *entry : menuEntries(m_windowStatusMenu))
        m_windowStatusMenu->addAction(entry);
    m_windowStatusMenu->menuAction()->setVisible(!m_statusBarAvailable);
    m_window->setMenuBar(m_menuBar);
    // Centred again now that the menu bar adds to its height.
    m_window->centreOnScreen();

    // The drop handlers: the tracker first, then the receiver.
    m_tracker = new MyTracking(m_window.get());
    if (!m_tracker->AttachWindow(m_window.get()))
        Alerts::alert(QStringLiteral("Failed to attach Tracker to the window."));
    m_receiver = new MyReceiver(m_window.get());
    if (!m_receiver->AttachWindow(m_window.get()))
        Alerts::alert(QStringLiteral("Failed to attach Receiver to the window."));
}

void App::Event_Close()
{
    if (MainModule::Preferences().UseGrowl && !m_gaveWay) {
        const QString name = MainModule::displayName();
        // Waits (at most a second) so the notice leaves before the program ends.
        Growl::NotifyAndWait(Languages::XGeneral(), name, name + QLatin1Char(' ') + Languages::XStopped(), false, 0);
    }
    // After giving way, RealDB() gives nothing, but the connection is still there to close.
    MainModule::setRealDB(nullptr);
    if (!m_gaveWay)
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
    // The window closes first, then what it started stops (WindowStartup::Event_Close): no more
    // ticks, the web interface stops listening, the local SMTP server takes no new transaction
    // and answers the messages being stored before their sessions close, and the scheduler stops
    // sending, after a bounded wait for a message going out (Scheduler::stopSending); what did
    // not go out is set back. Whatever that logs comes before the stop line, which stays the
    // last line of the log.
    if (m_window) {
        m_window->setQuitting(true);
        m_window->close();
    }
    if (m_mainWindow)
        m_mainWindow->Event_Close();
    m_window.reset();
    m_mainWindow.reset();
    // A secret-store call still waiting (an unlock prompt left open) is cancelled; its answer is
    // awaited a moment, so that what it has to log comes before the stop line.
    SecretStoreRunner::instance().stop(kSecretStoreStopMs);
    Event_Close();
}
