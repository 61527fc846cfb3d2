#pragma once

#include <QObject>

class QDBusServiceWatcher;

// The desktop's status-bar host as it shows on the session bus: a StatusNotifierWatcher with a
// host registered at it. Panels start and restart at any time (a panel that comes up after the
// program at login), so the host is watched: changed() follows every coming and going.
class StatusBarHost : public QObject
{
    Q_OBJECT
public:
    explicit StatusBarHost(QObject *parent = nullptr);
    ~StatusBarHost() override;

    // Whether a host is there now.
    static bool present();
    // Whether the program reaches a session bus at all (without one no host can ever come).
    static bool busConnected();

Q_SIGNALS:
    void changed();

private:
    QDBusServiceWatcher *m_watcher = nullptr;
};
