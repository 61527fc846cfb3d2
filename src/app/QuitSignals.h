#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (a logout, a kill, Ctrl+C) into a signal on the event loop, so the
// program quits its ordinary clean way. The handler only writes the signal number into a pipe;
// everything else happens on the event-loop thread. One instance at a time; the previous
// handlers come back when it goes.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // False when the pipe or the handlers could not be set up (the signals then act as usual).
    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    void readSignals();

    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};
