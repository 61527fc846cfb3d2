#pragma once

#include <QObject>

#include <memory>

class MainWindow;
class WindowStartup;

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

    // The main window's start-up part; nullptr until start-up has reached it.
    WindowStartup *MainWindow() const { return m_mainWindow.get(); }
    // The window itself; nullptr until start-up has built it.
    ::MainWindow *window() const { return m_window.get(); }

private:
    bool InitMenu();

    std::unique_ptr<WindowStartup> m_mainWindow;
    // Destroyed before m_mainWindow: it shows the scheduler's list.
    std::unique_ptr<::MainWindow> m_window;
    bool m_shutDown = false;
};
