/*
 * Turns a notification into one Notify call on the session bus. Both posting methods build the
 * message with notifyCall() and return silently when the bus is not connected. They differ in the
 * sending: notify() does not wait for a reply, while notifyAndWait() blocks until the reply or the
 * timeout.
 */
#include "platform/Notifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

namespace {

const char *const kService = "org.freedesktop.Notifications";
const char *const kPath = "/org/freedesktop/Notifications";
const char *const kInterface = "org.freedesktop.Notifications";

// The program's icon from its Resources folder, or none.
QString iconPath()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    // The first candidate that is a file wins; its canonical form drops the ".." before the path
    // goes to another process.
    for (const QString &candidate :
         {exeDir + QStringLiteral("/../Resources/Logo.png"), exeDir + QStringLiteral("/../share/tessavar/Logo.png")}) {
        const QFileInfo info(candidate);
        if (info.isFile())
            return info.canonicalFilePath();
    }
    return {};
}

QDBusMessage notifyCall(const Notifier::Notification &n)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    // The service expects this hint as a D-Bus byte, which is what unsigned char is sent as; an
    // int would have another type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(DBusNotifier::urgency(n.priority)));
    // Order and types must match the Notify signature. The 0 after the application name asks for a
    // new notification instead of replacing one; at the end, 0 means no expiry and -1 leaves the
    // time to the service.
    call << n.application << quint32(0) << iconPath() << n.title << DBusNotifier::escapeBody(n.text) << QStringList()
         << hints << qint32(n.sticky ? 0 : -1);
    return call;
}

} // namespace

template <> Notifier &Seam<Notifier>::real()
{
    static DBusNotifier desktop;
    return desktop;
}

QString DBusNotifier::escapeBody(const QString &text)
{
    QString out = text;
    // The ampersand goes first; otherwise the "&lt;" made for "<" would turn into "&amp;lt;".
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

unsigned char DBusNotifier::urgency(int priority)
{
    if (priority < 0)
        return 0;
    return priority >= 2 ? 2 : 1;
}

void DBusNotifier::notify(const Notification &n)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.send(notifyCall(n));
}

void DBusNotifier::notifyAndWait(const Notification &n)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // QDBus::Block waits without running the event loop.
    bus.call(notifyCall(n), QDBus::Block, WaitTimeoutMs);
}
