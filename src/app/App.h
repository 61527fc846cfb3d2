#pragma once

#include "app/SingleInstance.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class MainWindow;
class MenuBar1;
class MyNSMenuItemMBS;
class MyReceiver;
class MyTracking;
class QMenu;
class QSystemTrayIcon;
class StatusBarHost;
class WindowStartup;
enum class MenuCommand : int;

// The application object: brings the program up in a fixed order when the event loop starts
// (Event_Open) and takes it down once when the program quits (the main window's close, then
// Event_Close). One instance per run, reachable through App::instance().
class App : public QObject
{
    Q_OBJECT
public:
    explicit App(QObject *parent = nullptr);
    ~App() override;

    static App *instance();

    // Before start-up: makes the data folder when it is missing and claims it for this copy. Any
    // outcome but First or Unguarded ends this copy: another copy runs with this data folder, or
    // the claim cannot be made safely (Refused: refuseStart says why). After First, the claim is
    // looked at again before every write and every sending (MainModule::HoldDataFolder): a folder
    // made anew gets its lock from this copy at once, and when another copy has taken it first,
    // this copy gives way (gaveWay()).
    SingleInstance::Outcome claimDataFolder();
    // Another copy was started with the data folder while this one ran (the folder or its lock was
    // made anew in between) and holds it: this copy has stopped sending and taking mail and ends,
    // with status 0, as a second start ends. Its shutdown posts no stop notice and logs no stop
    // line: the program, the other copy, still runs.
    bool gaveWay() const { return m_gaveWay; }
    // Says why the data folder could not be claimed: on standard error, in the log where it can be
    // written, and in a box on a display.
    void refuseStart();

    // Start-up: preferences, folders and log, database, status-bar menu, main window with its
    // servers and message list, notifications. Returns false when start-up had to end early (the
    // user has been told why); the caller then quits with a non-zero code.
    bool Event_Open();
    // Shutdown: the stop notification (when notifications are on), the database closed, and the
    // stop line, which is the last line the program writes to the log.
    void Event_Close();

    // Ends the event loop with code; the running handler returns, and shutdown() follows.
    void quit(int code = 0);
    // After the event loop: the main window closes (both servers stop listening) and goes, then
    // Event_Close. Runs once; later calls do nothing.
    void shutdown();

    // One line for the terminal after start-up: the version, where the log and data are, and
    // which local servers listen on which ports (or why not).
    QString startSummary() const;

    // Another start of the program asked this copy to show itself.
    void showFromOutside();

    // ---- Status-bar menu ------------------------------------------------------------------------
    // Builds the status-bar item and its menu of nine entries. Where the desktop has no status
    // bar, says so in the log and on standard error and returns false: the window then stays
    // reachable (shown at start, minimised instead of hidden) and its menu bar carries the
    // entries instead.
    bool InitMenu();
    // Takes the item out of the status bar and drops the menu's entries.
    void RemoveMenu();
    // RemoveMenu, then InitMenu.
    void RefreshMenu();
    // Whether the status-bar item is shown (InitMenu found a status bar). It follows the
    // desktop's status-bar host, which may come up after the program or go away: the window then
    // hides or minimises, and its menu bar carries the entries, as each case needs.
    bool statusBarAvailable() const { return m_statusBarAvailable; }
    // Runs the command of a menu entry: About, Message List and Preferences each show the window
    // on that page, in front, with the focus; Show Log, Quit; None does nothing.
    void menuCommand(MenuCommand command);

    // The status-bar item, and the menu's entries: element 0 stays empty, 1 to 9 are the
    // entries from top to bottom (separators included).
    QSystemTrayIcon *s() const { return m_s.get(); }
    QList<QPointer<MyNSMenuItemMBS>> MyNSMenuitem;

    // The window's menu bar (File, Edit, and without a status bar the status-bar menu's entries).
    MenuBar1 *menuBar() const;
    MyReceiver *receiver() const;

    // Opens a file in the application that the desktop assigns to it (Show Log).
    static void openInDesktop(const QString &path);

    // The main window's start-up part; nullptr until start-up has reached it.
    WindowStartup *MainWindow() const { return m_mainWindow.get(); }
    // The window itself; nullptr until start-up has built it.
    ::MainWindow *window() const { return m_window.get(); }

private:
    void attachWindowParts();
    // The status-bar host came or went.
    void statusBarHostChanged();
    // The window's behaviour and menus for the present state of the status bar.
    void applyStatusBarMode();

    // The menu outlives the item that shows it.
    std::unique_ptr<QMenu> m_statusMenu;
    std::unique_ptr<QSystemTrayIcon> m_s;
    bool m_statusBarAvailable = false;
    std::unique_ptr<StatusBarHost> m_host;
    QPointer<QMenu> m_windowStatusMenu; // the entries in the window's menu bar
    QPointer<MenuBar1> m_menuBar;
    QPointer<MyTracking> m_tracker;
    QPointer<MyReceiver> m_receiver;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<WindowStartup> m_mainWindow;
    // Destroyed before m_mainWindow: it shows the scheduler's list.
    std::unique_ptr<::MainWindow> m_window;
    bool m_shutDown = false;
    bool m_gaveWay = false;
};
