#pragma once

#include "platform/Seam.h"

#include <QList>
#include <QString>

// Desktop notifications. The program posts every notice through Notifier::current(); the real
// one talks to the desktop's notification service, tests install a RecordingNotifier.
class Notifier : public Seam<Notifier>
{
public:
    struct Notification
    {
        QString application; // the posting application's name
        QString name;        // the kind of notice: "(General)", "Alerts", "(Errors)"
        QString title;
        QString text;
        bool sticky = false; // stays until the user dismisses it
        int priority = 0;    // -2 .. 2
    };

    virtual ~Notifier() = default;

    // Posts one notification and returns at once; failures are ignored.
    virtual void notify(const Notification &n) = 0;
    // Posts one notification and waits (at most a second) until the service has taken it; for
    // the last notice before the program ends.
    virtual void notifyAndWait(const Notification &n) { notify(n); }
};
// current() while nothing else is installed: the desktop notifier (DBusNotifier).
template <> Notifier &Seam<Notifier>::real();

// The freedesktop notification service (org.freedesktop.Notifications) on the session bus.
class DBusNotifier : public Notifier
{
public:
    static constexpr int WaitTimeoutMs = 1000;

    void notify(const Notification &n) override;
    void notifyAndWait(const Notification &n) override;

    // The text as the service's body markup shows it literally: &, < and > escaped.
    static QString escapeBody(const QString &text);
    // The "urgency" hint for a priority: 0 low, 1 normal, 2 critical.
    static unsigned char urgency(int priority);
};
