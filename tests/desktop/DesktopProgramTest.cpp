// The whole program on a desktop: an X server, and a session bus on which this test serves the
// status-bar host's watcher and a notification service that records every notice. The program
// runs on Qt's X11 platform, as a user's desktop would run it.
#include "support/FakeDesktop.h"
#include "support/ProgramRun.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using testsupport::logTexts;
using testsupport::ProgramRun;
using testsupport::TempHome;
using testsupport::waitUntil;
using testsupport::writePreferences;

constexpr int kWaitMs = testsupport::kProgramWaitMs;

// One entry of a menu exported over D-Bus (com.canonical.dbusmenu).
struct MenuEntry
{
    int id = 0;
    QVariantMap properties;
    QString shown() const
    {
        return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                   ? QStringLiteral("-")
                   : properties.value(QStringLiteral("label")).toString();
    }
};

class Desktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs under xvfb-run";
        ASSERT_TRUE(bus().isConnected()) << "runs under dbus-run-session";
        clock.start();
        watcher.clock = &clock;
        notices.clock = &clock;
        ASSERT_TRUE(bus().registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notices,
                                         QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus().registerService(QStringLiteral("org.freedesktop.Notifications")));

        // The desktop's opener, as far as Show Log needs one: it notes what it was asked to open.
        const QString bin = home.path() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        QFile opener(bin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >>'" + QFile::encodeName(openedPath()) + "'\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        path = bin + QLatin1Char(':') + qEnvironmentVariable("PATH");
    }

    static QDBusConnection bus() { return QDBusConnection::sessionBus(); }

    // Makes the status bar available: the host's watcher on the bus.
    void offerStatusBar()
    {
        ASSERT_TRUE(bus().registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(bus().registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    }

    QString dataFolder() const { return home.dataFolder(); }
    QString logPath() const { return dataFolder() + QStringLiteral("/Tessavar.log"); }
    QString openedPath() const { return home.path() + QStringLiteral("/opened.txt"); }

    void start(ProgramRun &run)
    {
        QStringList environment{QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("PATH=") + path};
        // In the sanitizer build: Qt's X11 keyboard set-up (libxkbcommon-x11) gives strndup a
        // buffer that does not end in a NUL, which strict string checks report although strndup
        // reads no further than its length.
        if (!qEnvironmentVariableIsEmpty("ASAN_OPTIONS"))
            environment << QStringLiteral("ASAN_OPTIONS=") + qEnvironmentVariable("ASAN_OPTIONS") +
                               QStringLiteral(":strict_string_checks=0");
        run.start(environment);
    }

    // The main window's state on the X server: "IsViewable", "IsUnMapped", or empty while there
    // is no such window. The window is the one of class "tessavar" (Qt also names a small helper
    // window after the program).
    static QString windowState()
    {
        QByteArray tree;
        if (testsupport::runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")},
                                    &tree, nullptr, 10000) != 0)
            return {};
        QByteArray id;
        for (const QByteArray &line : tree.split('\n'))
            if (line.contains("(\"tessavar\" \"Tessavar\")"))
                id = line.trimmed().split(' ').value(0);
        QByteArray out;
        if (id.isEmpty() ||
            testsupport::runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromLatin1(id)}, &out,
                                    nullptr, 10000) != 0)
            return {};
        for (const QByteArray &line : out.split('\n'))
            if (line.trimmed().startsWith("Map State:"))
                return QString::fromLatin1(line.trimmed().mid(10).trimmed());
        return {};
    }

    // The status-bar menu's entries, as the desktop's panel reads them.
    QList<MenuEntry> trayMenu()
    {
        if (watcher.items.isEmpty())
            return {};
        item = watcher.items.first();
        QDBusMessage get =
            QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
        const QDBusMessage menuPath = bus().call(get, QDBus::Block, 5000);
        if (menuPath.type() != QDBusMessage::ReplyMessage)
            return {};
        menu = qvariant_cast<QDBusObjectPath>(menuPath.arguments().value(0).value<QDBusVariant>().variant()).path();

        QDBusMessage layoutCall = QDBusMessage::createMethodCall(item, menu, QStringLiteral("com.canonical.dbusmenu"),
                                                                 QStringLiteral("GetLayout"));
        layoutCall << 0 << -1 << QStringList();
        const QDBusMessage reply = bus().call(layoutCall, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return {};
        // (ia{sv}av): the root, whose children are the entries.
        const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
        QList<MenuEntry> entries;
        int rootId = 0;
        QVariantMap rootProperties;
        root.beginStructure();
        root >> rootId >> rootProperties;
        root.beginArray();
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            const QDBusArgument node = child.variant().value<QDBusArgument>();
            MenuEntry e;
            node.beginStructure();
            node >> e.id >> e.properties;
            node.beginArray();
            while (!node.atEnd()) {
                QDBusVariant grandChild;
                node >> grandChild;
            }
            node.endArray();
            node.endStructure();
            entries << e;
        }
        root.endArray();
        root.endStructure();
        return entries;
    }

    // Chooses an entry, as a click in the panel's menu does.
    bool click(const MenuEntry &entry)
    {
        QDBusMessage event = QDBusMessage::createMethodCall(item, menu, QStringLiteral("com.canonical.dbusmenu"),
                                                            QStringLiteral("Event"));
        event << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
        return bus().call(event, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    TempHome home;
    QString path;
    QElapsedTimer clock;
    NotificationService notices;
    StatusNotifierWatcher watcher;
    QString item, menu;
};

TEST_F(Desktop, WithAStatusBarTheProgramStartsHiddenAndItsTrayMenuRunsEachCommand)
{
    offerStatusBar();
    writePreferences([](Prefs &p) { p.UseGrowl = true; });
    ProgramRun tessavar(logPath());
    start(tessavar);
    ASSERT_TRUE(tessavar.waitForLog(QStringLiteral(": Tessavar Started"))) << tessavar.errors().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !watcher.items.isEmpty() && !notices.calls.isEmpty(); }, kWaitMs))
        << tessavar.errors().toStdString();

    // Start-up in its order: the log, the status-bar item, the window (hidden at the end), then
    // the start notice.
    const QStringList log = logTexts(logPath());
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.mid(0, 2), (QStringList{"Log File Created", "Tessavar Started"}));
    EXPECT_FALSE(log.contains(QStringLiteral("NSStatusItem not available.")));
    EXPECT_LT(watcher.registeredAt.first(), notices.calls.first().at);
    EXPECT_TRUE(waitUntil([] { return windowState() == QLatin1String("IsUnMapped"); }, kWaitMs))
        << windowState().toStdString();
    const NotificationService::Call started = notices.calls.first();
    EXPECT_EQ(started.app, QStringLiteral("Tessavar"));
    EXPECT_EQ(started.summary, QStringLiteral("Tessavar"));
    EXPECT_EQ(started.body, QStringLiteral("Tessavar Started"));
    EXPECT_EQ(started.timeout, -1) << "not sticky";

    // The menu as the panel shows it: nine entries, no keyboard shortcuts, all enabled.
    QList<MenuEntry> entries;
    ASSERT_TRUE(waitUntil([&] { return (entries = trayMenu()).size() == 9; }, kWaitMs)) << entries.size();
    QStringList shown;
    for (const MenuEntry &e : entries) {
        shown << e.shown();
        EXPECT_FALSE(e.properties.contains(QStringLiteral("shortcut"))) << e.shown().toStdString();
        EXPECT_TRUE(e.properties.value(QStringLiteral("enabled"), true).toBool()) << e.shown().toStdString();
    }
    EXPECT_EQ(shown, (QStringList{"About Tessavar", "-", "Message List", "-", "Preferences", "-", "Show Log", "-",
                                  "Quit Tessavar"}));

    // About brings the hidden window up; the other pages keep it up.
    ASSERT_TRUE(click(entries[0]));
    EXPECT_TRUE(waitUntil([] { return windowState() == QLatin1String("IsViewable"); }, kWaitMs));
    ASSERT_TRUE(click(entries[2]));
    ASSERT_TRUE(click(entries[4]));
    EXPECT_EQ(windowState(), QStringLiteral("IsViewable"));

    // Show Log hands the log file to the desktop's opener.
    ASSERT_TRUE(click(entries[6]));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(openedPath()).size() > 0; }, kWaitMs));
    QFile opened(openedPath());
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    const QString target = QString::fromLocal8Bit(opened.readAll()).trimmed();
    EXPECT_TRUE(target == logPath() || target == QUrl::fromLocalFile(logPath()).toString()) << target.toStdString();

    // Quit: the stop notice, then "Tessavar Stopped" as the last line.
    ASSERT_TRUE(click(entries[8]));
    EXPECT_TRUE(waitUntil([&] { return tessavar.finished(); }, kWaitMs));
    EXPECT_EQ(tessavar.finish(), 0) << tessavar.errors().toStdString();
    EXPECT_EQ(logTexts(logPath()).last(), QStringLiteral("Tessavar Stopped"));
    ASSERT_EQ(notices.calls.size(), 2);
    EXPECT_EQ(notices.calls[1].summary, QStringLiteral("Tessavar"));
    EXPECT_EQ(notices.calls[1].body, QStringLiteral("Tessavar Stopped"));
}

TEST_F(Desktop, ASecondStartShowsTheRunningCopysWindowAndEnds)
{
    offerStatusBar();
    ProgramRun first(logPath());
    start(first);
    ASSERT_TRUE(first.waitForLog(QStringLiteral(": Tessavar Started"))) << first.errors().toStdString();
    ASSERT_TRUE(waitUntil([] { return windowState() == QLatin1String("IsUnMapped"); }, kWaitMs));

    ProgramRun second(logPath());
    start(second);
    EXPECT_EQ(second.finish(), 0);
    EXPECT_TRUE(second.output().startsWith("Tessavar is already running with the data folder "));
    EXPECT_TRUE(waitUntil([] { return windowState() == QLatin1String("IsViewable"); }, kWaitMs));

    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(), 0);
    EXPECT_TRUE(notices.calls.isEmpty()) << "notifications are off by default";
}

TEST_F(Desktop, WithoutAStatusBarTheWindowStaysOnTheScreenAndTheProgramSaysWhy)
{
    ProgramRun tessavar(logPath());
    start(tessavar);
    ASSERT_TRUE(tessavar.waitForLog(QStringLiteral(": NSStatusItem not available.")))
        << tessavar.errors().toStdString();
    QByteArray errors;
    EXPECT_TRUE(waitUntil(
        [&] { return (errors += tessavar.errors()).contains("Tessavar: NSStatusItem not available.\n"); }, kWaitMs))
        << errors.toStdString();
    EXPECT_TRUE(waitUntil([] { return windowState() == QLatin1String("IsViewable"); }, kWaitMs));
    EXPECT_EQ(logTexts(logPath()).mid(0, 3),
              (QStringList{"Log File Created", "Tessavar Started", "NSStatusItem not available."}));

    tessavar.signal(SIGTERM);
    EXPECT_EQ(tessavar.finish(), 0);
    EXPECT_EQ(logTexts(logPath()).last(), QStringLiteral("Tessavar Stopped"));
    EXPECT_TRUE(notices.calls.isEmpty()) << "notifications are off by default";
}

// A panel that comes up after the program (late at login) gets the item, one that goes takes it
// away (and the window's own menu carries the entries again), and one that comes back gets it
// again, with every command working.
TEST_F(Desktop, AStatusBarHostThatComesLaterGetsTheItemAndOneThatGoesTakesItAway)
{
    ProgramRun tessavar(logPath());
    start(tessavar);
    ASSERT_TRUE(tessavar.waitForLog(QStringLiteral(": NSStatusItem not available.")))
        << tessavar.errors().toStdString();
    EXPECT_TRUE(waitUntil([] { return windowState() == QLatin1String("IsViewable"); }, kWaitMs));
    const auto noStatusBarLines = [&] {
        return logTexts(logPath()).count(QStringLiteral("NSStatusItem not available."));
    };

    offerStatusBar();
    ASSERT_TRUE(waitUntil([&] { return trayMenu().size() == 9; }, kWaitMs)) << tessavar.errors().toStdString();
    EXPECT_EQ(trayMenu().first().shown(), QStringLiteral("About Tessavar"));

    // The panel goes.
    bus().unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    bus().unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    EXPECT_TRUE(waitUntil([&] { return noStatusBarLines() == 2; }, kWaitMs));
    EXPECT_EQ(windowState(), QStringLiteral("IsViewable"));

    // It comes back; its menu's Quit stops the program the ordinary way.
    watcher.items.clear();
    offerStatusBar();
    QList<MenuEntry> entries;
    ASSERT_TRUE(waitUntil([&] { return (entries = trayMenu()).size() == 9; }, kWaitMs));
    ASSERT_TRUE(click(entries.last()));
    EXPECT_EQ(tessavar.finish(), 0);
    EXPECT_EQ(logTexts(logPath()).last(), QStringLiteral("Tessavar Stopped"));
    EXPECT_EQ(noStatusBarLines(), 2);
}

} // namespace
