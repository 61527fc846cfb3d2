/*
 * Sends desktop notifications over a real session bus to a recording service and compares what
 * arrives with what was asked for. The fixture puts that service under the well-known notification
 * name, and its slot runs only while the test's event loop turns, hence the waits before calls is
 * read. Without a bus, or when the name stays taken, the bus tests are skipped. The last two tests
 * need no bus.
 */
#include "platform/Notifier.h"
#include "support/Fakes.h"

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QObject>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// A stand-in for the desktop's notification service that records every Notify call.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Notify fills this by position with the four strings first, which is not the order of its own
    // parameters. Reordering the members means changing that initializer too.
    struct Call
    {
        QString app, icon, summary, body;
        uint replaces = 0;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    QList<Call> calls;

public Q_SLOTS:
    // Qt matches an incoming call to a slot by its argument types, so these must stay as the
    // notification interface defines them. The returned id is the number of calls so far, and
    // therefore never 0.
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        calls.append({app, icon, summary, body, replaces, actions, hints, timeout});
        return uint(calls.size());
    }
};

class NotifierOnBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (scripts/test runs the tests inside one)";
        m_conn = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-service")));
        // The object is registered before the name is requested, so a call sent as soon as the
        // name has an owner finds it.
        ASSERT_TRUE(m_conn->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                           QDBusConnection::ExportAllSlots));
        // Tests run in parallel on one bus: wait in the queue for the name while another test
        // holds it.
        const QString name = QStringLiteral("org.freedesktop.Notifications");
        QDBusConnectionInterface *bus = m_conn->interface();
        bus->registerService(name, QDBusConnectionInterface::QueueService,
                             QDBusConnectionInterface::DontAllowReplacement);
        // Queueing for the name does not wait for it. This test owns it once the name's owner
        // equals this connection's unique name.
        if (!testsupport::waitUntil([&] { return bus->serviceOwner(name).value() == m_conn->baseService(); }, 20000))
            GTEST_SKIP() << "another notification service keeps the name on this bus";
    }
    // This also runs after a skip in SetUp, when m_conn may still be null. Giving up the name lets
    // the next test in the queue have it.
    void TearDown() override
    {
        if (m_conn) {
            m_conn->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            m_conn->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
        }
    }

    NotificationService service;
    std::unique_ptr<QDBusConnection> m_conn;
};

} // namespace

TEST_F(NotifierOnBus, PostsOneNotifyCallWithMappedParameters)
{
    DBusNotifier notifier;
    notifier.notify({QStringLiteral("Tessavar"), QStringLiteral("Alerts"), QStringLiteral("Tessavar"),
                     QStringLiteral("Message 3 To <a&b@x.org> Has Been Sent"), false, 0});
    notifier.notify({QStringLiteral("Tessavar"), QStringLiteral("(General)"), QStringLiteral("Title"),
                     QStringLiteral("sticky and urgent"), true, 2});
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.calls.size() == 2; }, 5000));

    const auto &first = service.calls[0];
    EXPECT_EQ(first.app, "Tessavar");
    EXPECT_EQ(first.replaces, 0u);
    EXPECT_EQ(first.summary, "Tessavar");
    EXPECT_EQ(first.body, "Message 3 To &lt;a&amp;b@x.org&gt; Has Been Sent");
    EXPECT_TRUE(first.actions.isEmpty());
    EXPECT_EQ(first.hints.value(QStringLiteral("urgency")).toInt(), 1);
    // A time-out of -1 leaves the duration to the service; the sticky note below gets 0, which
    // means that it does not expire.
    EXPECT_EQ(first.timeout, -1);

    const auto &second = service.calls[1];
    EXPECT_EQ(second.summary, "Title");
    EXPECT_EQ(second.hints.value(QStringLiteral("urgency")).toInt(), 2);
    EXPECT_EQ(second.timeout, 0);
}

TEST_F(NotifierOnBus, WaitingForTheServiceIsBoundedToASecond)
{
    // The service answers on this thread's event loop, which does not run during the wait, so
    // the call can only end by its time-out.
    DBusNotifier notifier;
    QElapsedTimer timer;
    timer.start();
    notifier.notifyAndWait({QStringLiteral("Tessavar"), QStringLiteral("(General)"), QStringLiteral("Tessavar"),
                            QStringLiteral("Tessavar Stopped"), false, 0});
    // The limit is looser than the one second in the test's name, to leave room for a slow
    // machine.
    EXPECT_LT(timer.elapsed(), 3000);
    // The timed-out call is still waiting on the bus and is delivered once the event loop runs
    // again, exactly once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.calls.size() == 1; }, 5000));
    EXPECT_EQ(service.calls[0].body, "Tessavar Stopped");
}

TEST(Notifier, UrgencyFollowsPriority)
{
    // Values beyond the ends are clamped: everything below 0 is low (0), 0 and 1 are normal (1),
    // and 2 or more is critical (2).
    const std::pair<int, int> cases[] = {{-2, 0}, {-1, 0}, {0, 1}, {1, 1}, {2, 2}, {5, 2}};
    for (const auto &[priority, urgency] : cases)
        EXPECT_EQ(DBusNotifier::urgency(priority), urgency) << priority;
}

TEST(Notifier, CurrentIsReplaceableForTests)
{
    RecordingNotifier recorder;
    {
        ScopedNotifier scope(recorder);
        Notifier::current().notify({QStringLiteral("Tessavar"), QStringLiteral("Alerts"), QStringLiteral("T"),
                                    QStringLiteral("text"), false, 0});
    }
    ASSERT_EQ(recorder.notes.size(), 1);
    EXPECT_EQ(recorder.notes[0].text, "text");
    EXPECT_NE(&Notifier::current(), &recorder);
}

#include "NotifierTest.moc"
