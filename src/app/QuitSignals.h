#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a logout, a kill, Ctrl+C, the terminal closing) into a signal
// on the event loop, so the program quits its ordinary clean way. The handler only writes the
// signal number into a pipe; everything else happens on the event-loop thread.
//
// install() sets the handlers up first thing in main(), before anything that could take time: a
// quit signal that arrives while the program starts waits in the pipe and is served as soon as
// the event loop runs. A quit signal that is still waiting after kStuckMs (start-up is stuck
// somewhere) lets the next one end the program at once, the way the signal does by default.
// SIGHUP stays ignored when the program was started with it ignored (nohup).
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    static constexpr int kStuckMs = 5000;

    // Installs the handlers (once; later calls do nothing). False when the pipe could not be
    // made: the signals then act as usual.
    static bool install();
    // Whether a quit signal has arrived that the event loop has not served yet.
    static bool pending();

    // Serves the signals on the event loop, installing the handlers first when install() has not
    // run. One instance at a time; the previous handlers come back when it goes.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // False when the pipe or the handlers could not be set up (the signals then act as usual).
    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    static void uninstall();
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
};
