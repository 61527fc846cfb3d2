// Start-up and shutdown of the application object, in this process, on a throwaway home.
#include "app/App.h"
#include "app/WindowStartup.h"
#include "core/Database.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/SecretStore.h"
#include "scheduler/Scheduler.h"
#include "support/DatabaseAccess.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"
#include "ui/AlternatingList.h"
#include "ui/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>

namespace {

QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QFile::Permissions mode(const QString &path)
{
    return QFileInfo(path).permissions() &
           (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
            QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

const QFile::Permissions kFolderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions kFileMode = QFile::ReadOwner | QFile::WriteOwner;

// Records each notice together with whether the database was still open when it was posted.
class DbAwareNotifier : public Notifier
{
public:
    void notify(const Notification &n) override { notes.append({n.text, MainModule::RealDB() != nullptr}); }
    void notifyAndWait(const Notification &n) override
    {
        notes.append({n.text + QStringLiteral(" (waited)"), MainModule::RealDB() != nullptr});
    }
    QList<QPair<QString, bool>> notes;
};

class AppStartup : public ::testing::Test
{
protected:
    void SetUp() override { MainModule::reset(); }
    void TearDown() override { MainModule::reset(); }

    QString dataFolder() const { return home.dataFolder(); }
    QString logPath() const { return dataFolder() + QStringLiteral("/Tessavar.log"); }
    QString dbPath() const { return dataFolder() + QStringLiteral("/Tessavar.db"); }

    // A preferences file with these settings (the rest at their defaults).
    void writePrefs(const std::function<void(Prefs &)> &edit)
    {
        MainModule::ReadPreferences();
        edit(MainModule::Preferences());
        MainModule::WritePreferences();
        MainModule::reset();
    }

    // One whole run of the application object: start-up, then quit.
    bool run()
    {
        App app;
        const bool started = app.Event_Open();
        app.shutdown();
        return started;
    }

    testsupport::TempHome home;
    MemorySecretStore secrets;
    ScopedSecretStore useSecrets{secrets};
    RecordingAlerts alerts;
    ScopedAlerts useAlerts{alerts};
    DbAwareNotifier notes;
    ScopedNotifier useNotes{notes};
};

TEST_F(AppStartup, FirstStartCreatesPrivateFoldersLogAndDatabaseAndLaterStartsAddOneLine)
{
    FakeClock clock(FwDate::fromFields(2026, 12, 17, 8, 5, 9));
    ScopedClock useClock(clock);
    // A new account: not even the user's data folder is there yet.
    ASSERT_TRUE(QDir(home.path() + QStringLiteral("/.local")).removeRecursively());

    {
        App app;
        ASSERT_TRUE(app.Event_Open());
        EXPECT_EQ(mode(home.dataHome()), kFolderMode);
        EXPECT_EQ(mode(home.dataHome() + QStringLiteral("/Ordevane")), kFolderMode);
        EXPECT_EQ(mode(dataFolder()), kFolderMode);
        EXPECT_EQ(MainModule::DataFolder(), dataFolder());
        EXPECT_EQ(MainModule::LogFile(), logPath());
        ASSERT_NE(MainModule::RealDB(), nullptr);
        EXPECT_TRUE(MainModule::RealDB()->hasTable(QStringLiteral("Messages")));
        // The offscreen platform has no status bar, which the status-bar menu says.
        EXPECT_EQ(readLines(logPath()),
                  (QStringList{QStringLiteral("2026-12-17 08:05:09: Log File Created"),
                               QStringLiteral("2026-12-17 08:05:09: Tessavar Started"),
                               QStringLiteral("2026-12-17 08:05:09: NSStatusItem not available.")}));
        clock.set(FwDate::fromFields(2026, 12, 17, 8, 6, 0));
        app.shutdown();
        EXPECT_EQ(MainModule::RealDB(), nullptr);
    }
    EXPECT_EQ(mode(logPath()), kFileMode);
    EXPECT_EQ(mode(dbPath()), kFileMode);
    EXPECT_TRUE(alerts.shown.isEmpty()) << alerts.shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(readLines(logPath()).last(), QStringLiteral("2026-12-17 08:06:00: Tessavar Stopped"));

    // The next start creates nothing and adds just its start line.
    MainModule::reset();
    clock.set(FwDate::fromFields(2026, 12, 18, 7, 0, 0));
    {
        App app;
        ASSERT_TRUE(app.Event_Open());
        const QStringList lines = readLines(logPath());
        ASSERT_EQ(lines.size(), 6);
        EXPECT_EQ(lines.first(), QStringLiteral("2026-12-17 08:05:09: Log File Created"));
        EXPECT_EQ(lines[4], QStringLiteral("2026-12-18 07:00:00: Tessavar Started"));
        app.shutdown();
    }
}

TEST_F(AppStartup, WithLoggingOffOnlyTheCreationLineIsWritten)
{
    writePrefs([](Prefs &p) { p.DoLog = false; });
    ASSERT_TRUE(run());
    const QStringList lines = readLines(logPath());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(": Log File Created")));
}

TEST_F(AppStartup, DatabaseFailuresEndStartUpBeforeTheWindowWithTheirMessage)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &dataFolder)> arrange;
        QString message;
        bool logged; // whether the data folder (and so the log) exists
    };
    const Case cases[] = {
        {"data folder cannot be made",
         [](const QString &folder) {
             // A plain file where the maker's folder belongs: nothing can be made below it.
             QFile f(QFileInfo(folder).path());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         QStringLiteral("Problems creating database"), false},
        {"database file is not a database",
         [](const QString &folder) {
             ASSERT_TRUE(QDir().mkpath(folder));
             QFile f(folder + QStringLiteral("/Tessavar.db"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(4096, 'x'));
         },
         QStringLiteral("Problems opening database"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::TempHome caseHome;
        const QString folder = caseHome.dataFolder();
        const QString log = folder + QStringLiteral("/Tessavar.log");
        alerts.shown.clear();
        c.arrange(folder);
        MainModule::reset();
        App app;
        EXPECT_FALSE(app.Event_Open());
        EXPECT_EQ(app.MainWindow(), nullptr);
        EXPECT_EQ(alerts.shown, QStringList{c.message});
        app.shutdown(); // finds no database to close
        EXPECT_EQ(MainModule::RealDB(), nullptr);
        if (c.logged)
            EXPECT_TRUE(readLines(log).last().endsWith(QStringLiteral(": Tessavar Stopped")));
        else
            EXPECT_FALSE(QFileInfo::exists(log));
    }
}

TEST_F(AppStartup, StopNoticeGoesOutBeforeTheDatabaseClosesOnlyWithNotificationsOn)
{
    for (const bool useGrowl : {true, false}) {
        SCOPED_TRACE(useGrowl);
        notes.notes.clear();
        writePrefs([useGrowl](Prefs &p) { p.UseGrowl = useGrowl; });
        ASSERT_TRUE(run());
        if (useGrowl) {
            const QList<QPair<QString, bool>> expected{{QStringLiteral("Tessavar Started"), true},
                                                       {QStringLiteral("Tessavar Stopped (waited)"), true}};
            EXPECT_EQ(notes.notes, expected);
        } else {
            EXPECT_TRUE(notes.notes.isEmpty());
        }
        EXPECT_TRUE(readLines(logPath()).last().endsWith(QStringLiteral(": Tessavar Stopped")));
        MainModule::reset();
    }
}

TEST_F(AppStartup, TheWindowLoadsTheStoredMessagesAndShutdownRunsOnce)
{
    ASSERT_TRUE(run()); // creates the database
    {
        auto db = Database::open(dbPath(), false);
        ASSERT_TRUE(db);
        Msg m;
        m.MsgSubject = QStringLiteral("kept");
        ASSERT_NE(db->insertMessage(m), 0);
    }
    MainModule::reset();
    App app;
    ASSERT_TRUE(app.Event_Open());
    ASSERT_NE(app.MainWindow(), nullptr);
    ASSERT_EQ(app.MainWindow()->scheduler().MsgS().size(), 1u);
    EXPECT_EQ(app.MainWindow()->scheduler().MsgS().front()->MsgSubject, QStringLiteral("kept"));
    EXPECT_TRUE(app.MainWindow()->scheduler().Timer1().isActive());
    // The window: on the message list, out of its initialising state, and, with no status bar to
    // bring it back, kept on the screen; its close box minimises it until the program quits.
    ::MainWindow *window = app.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->page(), WindowLayout::PageMailList);
    EXPECT_FALSE(window->Initializing());
    EXPECT_EQ(window->Listbox1()->rowCount(), 1);
    // Centred on the main screen with its menu bar: content and menu bar together.
    ASSERT_NE(window->menuBar(), nullptr);
    const int height = 400 + window->menuBar()->sizeHint().height();
    EXPECT_EQ(window->height(), height);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window->y(), screen.y() + (screen.height() - height) / 2);
    EXPECT_EQ(window->x(), screen.x() + (screen.width() - 600) / 2);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isMinimized());
    app.shutdown();
    app.shutdown();
    const QStringList lines = readLines(logPath());
    EXPECT_EQ(lines.filter(QStringLiteral("Tessavar Stopped")).size(), 2); // one per run
}

// The database is lost, emptied, loses its table or is replaced by an older copy: at the next start
// no message file is gone, and each file that no row names is listed again, inactive, with its
// headers. Only staged files (of messages never acknowledged) are removed; a staged file whose row
// was committed gets its final name.
TEST_F(AppStartup, MessageFilesOutliveTheirDatabaseAndAreListedAgain)
{
    struct Mail
    {
        QString name;
        QByteArray text;
    };
    const QList<Mail> mails{
        {QStringLiteral("Msg2026121780510.eml"), "From: a@x.example\r\nTo: Bea <b@y.example>\r\nSubject: one\r\n\r\n1"},
        {QStringLiteral("Msg2026121780511.eml"), "From: a@x.example\r\nTo: c@y.example\r\nSubject: two\r\n\r\n2"},
        {QStringLiteral("Msg2026121780511-2.eml"), "From: a@x.example\r\nTo: d@y.example\r\nSubject: three\r\n\r\n3"},
    };
    // Files of the user's own, not of this program (the name's case matters too).
    const QStringList userFiles{QStringLiteral("Msg2026121780512.eml.bak"), QStringLiteral("notes.eml"),
                                QStringLiteral("msg2026121780513.eml")};
    const auto dropTable = [](Database &db) {
        ASSERT_TRUE(DatabaseTestAccess::exec(db, QStringLiteral("DROP TABLE Messages")));
    };
    struct Case
    {
        const char *name;
        std::function<void()> damage;
        QStringList relisted;
    };
    const QStringList all{mails[0].name, mails[1].name, mails[2].name};
    const Case cases[] = {
        {"deleted", [&] { ASSERT_TRUE(QFile::remove(dbPath())); }, all},
        {"emptied",
         [&] {
             auto db = Database::open(dbPath(), false);
             ASSERT_TRUE(db);
             for (const Msg &m : db->loadMessages())
                 ASSERT_EQ(db->deleteMessage(m.RecNum), 1);
         },
         all},
        {"without its table",
         [&] {
             auto db = Database::open(dbPath(), false);
             ASSERT_TRUE(db);
             dropTable(*db);
         },
         all},
        {"an older copy",
         [&] {
             ASSERT_TRUE(QFile::remove(dbPath()));
             ASSERT_TRUE(QFile::copy(dbPath() + QStringLiteral(".old"), dbPath()));
         },
         {mails[1].name, mails[2].name}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
        MainModule::reset();
        ASSERT_TRUE(run()); // creates the database
        {
            // The first message's row, then a copy of the database, then the other rows.
            auto db = Database::open(dbPath(), false);
            ASSERT_TRUE(db);
            for (const Mail &mail : mails) {
                QFile f(dataFolder() + QLatin1Char('/') + mail.name);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(mail.text);
                f.close();
                Msg m = MessageFiles::rawFileMessage(mail.name, mail.text);
                m.Active = true;
                ASSERT_NE(db->insertMessage(m), 0);
                if (&mail == &mails.first()) {
                    ASSERT_TRUE(DatabaseTestAccess::exec(*db, "VACUUM INTO '" + dbPath() + QStringLiteral(".old'")));
                }
            }
        }
        for (const QString &name : userFiles + QStringList{QStringLiteral("Msg2026121780519.eml.staged")}) {
            QFile f(dataFolder() + QLatin1Char('/') + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        ASSERT_NO_FATAL_FAILURE(c.damage());
        MainModule::reset();

        ASSERT_TRUE(run());
        QStringList expected = all + userFiles;
        expected.sort();
        EXPECT_EQ(QDir(dataFolder()).entryList({QStringLiteral("*.eml*")}, QDir::Files, QDir::Name), expected);
        auto db = Database::open(dbPath(), false);
        ASSERT_TRUE(db);
        const std::vector<Msg> rows = db->loadMessages();
        QStringList listed;
        for (const Msg &m : rows) {
            listed << m.MsgFile;
            // A file listed again is inactive (it is not sent until the user says so); the rows
            // that were kept keep their state.
            EXPECT_EQ(m.Active, !c.relisted.contains(m.MsgFile)) << m.MsgFile.toStdString();
            EXPECT_EQ(m.MsgType, MsgTypeRawFile);
            const qsizetype k = all.indexOf(m.MsgFile);
            ASSERT_GE(k, 0);
            EXPECT_EQ(m.MsgTo, QStringList({QStringLiteral("b@y.example"), QStringLiteral("c@y.example"),
                                            QStringLiteral("d@y.example")})[k]);
            EXPECT_EQ(m.MsgSubject,
                      QStringList({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")})[k]);
        }
        listed.sort();
        QStringList allSorted = all;
        allSorted.sort();
        EXPECT_EQ(listed, allSorted) << "each file listed once";
        const QStringList lines = readLines(logPath());
        EXPECT_EQ(lines.filter(QStringLiteral("Message file listed again")).size(), c.relisted.size());
        EXPECT_EQ(lines.filter(QStringLiteral("Unfinished message file removed: Msg2026121780519.eml.staged")).size(),
                  1);
    }
}

} // namespace
