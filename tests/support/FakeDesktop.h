#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// Stand-ins for the desktop's D-Bus services, served from a test process on its session bus.

// The notification service: records every Notify call.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call
    {
        QString app, icon, summary, body;
        uint replaces = 0;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        qint64 at = 0; // when it came, on the clock shared with StatusNotifierWatcher
    };
    QList<Call> calls;
    QElapsedTimer *clock = nullptr;

public Q_SLOTS:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        calls.append({app, icon, summary, body, replaces, actions, hints, timeout, clock ? clock->nsecsElapsed() : 0});
        return uint(calls.size());
    }
};

// The status-bar host's watcher (what KDE's or an AppIndicator extension's panel runs): with it
// on the bus, Qt shows a tray icon as a StatusNotifierItem and exports its menu over D-Bus.
class StatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
public:
    QStringList items;          // the registered items' service names (or paths)
    QList<qint64> registeredAt; // when each came, on clock
    QElapsedTimer *clock = nullptr;

    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        items.append(service);
        registeredAt.append(clock ? clock->nsecsElapsed() : 0);
    }
    void RegisterStatusNotifierHost(const QString &) {}
};
