/*
 * Tells whether a StatusNotifierWatcher on the session bus has a host, and signals changes. The
 * constructor forwards the watcher's own arrival and departure, and its two host signals, to
 * changed(), which carries no state; a receiver can call present() to learn it.
 */
#include "platform/StatusBarHost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

StatusBarHost::StatusBarHost(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus m_watcher stays null and changed() is not emitted.
    if (!bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(
        kService, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusBarHost::changed);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &StatusBarHost::changed);
    // A watcher that is there before its host says when the host comes and goes.
    bus.connect(kService, kPath, kService, QStringLiteral("StatusNotifierHostRegistered"), this, SIGNAL(changed()));
    bus.connect(kService, kPath, kService, QStringLiteral("StatusNotifierHostUnregistered"), this, SIGNAL(changed()));
}

StatusBarHost::~StatusBarHost() = default;

bool StatusBarHost::busConnected()
{
    return QDBusConnection::sessionBus().isConnected();
}

bool StatusBarHost::present()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection is tested first because interface() is null without one.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kService))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    // Properties.Get wraps the value in a variant, hence the two steps of unwrapping. A timeout or
    // an error reply gives false.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toBool();
}
