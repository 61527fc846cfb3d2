#include "core/Database.h"
#include "core/DatabaseFollow.h"
#include "core/MainModule.h"
#include "core/ScheduleForm.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "support/CoreState.h"
#include "support/DatabaseAccess.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

const char kCreateText[] =
    "CREATE TABLE Messages(RecNum INTEGER PRIMARY KEY, Active Boolean,  MsgFrom VarChar, MsgTo VarChar, MsgBCC "
    "VarChar, MsgSubject VarChar, MsgText VarChar, MsgFile VarChar, MsgType Integer, ScheduleType Integer, "
    "ScheduleInterval Integer, SchedulePercent Integer, ScheduleTimeDate TimeStamp, LastSend TimeStamp, HasStartDate "
    "Boolean, StartDate TimeStamp, HasEndDate Boolean, EndDate TimeStamp )";

// A second, independent connection: what another program (or the next start) sees in the file.
class Peek
{
public:
    explicit Peek(const QString &path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~Peek() { sqlite3_close(m_db); }
    // The first column of every row, as text ("NULL" for NULL), joined by "|".
    QString column(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        QStringList out;
        if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK)
            return QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(m_db));
        while (sqlite3_step(s) == SQLITE_ROW) {
            const auto *t = sqlite3_column_text(s, 0);
            out << (t ? QString::fromUtf8(reinterpret_cast<const char *>(t)) : QStringLiteral("NULL"));
        }
        sqlite3_finalize(s);
        return out.join(QLatin1Char('|'));
    }
    bool exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

private:
    sqlite3 *m_db = nullptr;
};

class MessageStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::freshDataFolder(home);
        ASSERT_FALSE(folder.isEmpty());
        MainModule::Preferences().DoLog = true;
        dbPath = folder + QStringLiteral("/Tessavar.db");
        MainModule::setListRefreshHook([this](std::optional<qint32> recNum) {
            // The refresh runs after the write: it already sees the new state of the table.
            ++refreshes;
            refreshed.push_back(recNum);
            rowsAtRefresh = MainModule::RealDB() ? int(MainModule::RealDB()->loadMessages().size()) : -1;
        });
    }
    void TearDown() override { MainModule::reset(); }

    Msg sample() const
    {
        Msg m;
        m.Active = true;
        m.MsgFrom = QStringLiteral("Ann <ann@example.com>");
        m.MsgTo = QStringLiteral("bob@example.com");
        m.MsgCC = QStringLiteral("a@example.com,b@example.com");
        m.MsgSubject = QStringLiteral("Caf\u00e9 'quoted'; DROP TABLE Messages; --");
        m.MsgText = QStringLiteral("line 1\r\nline 2\n\u20ac");
        m.MsgFile = QStringLiteral("Msg200935876.eml");
        m.MsgType = MsgTypeRawFile;
        m.ScheduleType = ScheduleProgressive;
        m.ScheduleInterval = 72;
        m.SchedulePercent = 10;
        m.ScheduleTimeDate = FwDate::fromFields(2024, 3, 5, 9, 7, 3);
        m.LastSend = FwDate(0);
        m.HasStartDate = true;
        m.StartDate = FwDate::fromFields(2024, 1, 2, 3, 4, 5);
        m.HasEndDate = false;
        m.EndDate = FwDate::fromFields(2025, 12, 31, 23, 59, 59);
        return m;
    }

    static void expectSameFields(const Msg &a, const Msg &b)
    {
        EXPECT_EQ(a.Active, b.Active);
        EXPECT_EQ(a.MsgFrom, b.MsgFrom);
        EXPECT_EQ(a.MsgTo, b.MsgTo);
        EXPECT_EQ(a.MsgCC, b.MsgCC);
        EXPECT_EQ(a.MsgSubject, b.MsgSubject);
        EXPECT_EQ(a.MsgText, b.MsgText);
        EXPECT_EQ(a.MsgFile, b.MsgFile);
        EXPECT_EQ(a.MsgType, b.MsgType);
        EXPECT_EQ(a.ScheduleType, b.ScheduleType);
        EXPECT_EQ(a.ScheduleInterval, b.ScheduleInterval);
        EXPECT_EQ(a.SchedulePercent, b.SchedulePercent);
        EXPECT_EQ(a.ScheduleTimeDate, b.ScheduleTimeDate);
        EXPECT_EQ(a.LastSend, b.LastSend);
        EXPECT_EQ(a.HasStartDate, b.HasStartDate);
        EXPECT_EQ(a.StartDate, b.StartDate);
        EXPECT_EQ(a.HasEndDate, b.HasEndDate);
        EXPECT_EQ(a.EndDate, b.EndDate);
    }

    void writeFile(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    testsupport::TempHome home;
    RecordingAlerts alerts;
    ScopedAlerts scopedAlerts{alerts};
    FakeClock clock{FwDate::fromFields(2024, 2, 29, 10, 0, 0)};
    ScopedClock scopedClock{clock};
    QString folder;
    QString dbPath;
    int refreshes = 0;
    int rowsAtRefresh = -1;
    // The row each refresh named; nullopt: any row.
    std::vector<std::optional<qint32>> refreshed;
};

TEST_F(MessageStore, NewRecordDefaultsComeFromTheClock)
{
    const Msg m;
    EXPECT_EQ(m.RecNum, 0);
    EXPECT_FALSE(m.Active);
    EXPECT_FALSE(m.HasStartDate);
    EXPECT_FALSE(m.HasEndDate);
    EXPECT_EQ(m.StartDate.sqlDateTime(), QStringLiteral("2024-02-29 10:00:00"));
    EXPECT_EQ(m.ScheduleTimeDate.sqlDateTime(), QStringLiteral("2024-02-29 10:00:00"));
    EXPECT_EQ(m.EndDate.sqlDateTime(), QStringLiteral("2025-03-01 10:00:00")); // no 29 February in 2025
    EXPECT_EQ(m.LastSend.totalSeconds(), 0);
    EXPECT_TRUE(m.MsgFrom.isEmpty() && m.MsgCC.isEmpty() && m.MsgFile.isEmpty());
    EXPECT_EQ(m.MsgType, MsgTypeComposed);
    EXPECT_EQ(m.ScheduleType, ScheduleIdle);
}

TEST_F(MessageStore, FirstOpenCreatesTheExactTableAndLaterOpensKeepRows)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    ASSERT_NE(MainModule::RealDB(), nullptr);
    EXPECT_EQ(Peek(dbPath).column("SELECT sql FROM sqlite_master WHERE name='Messages'"), QLatin1String(kCreateText));
    struct stat st
    {};
    ASSERT_EQ(::stat(QFile::encodeName(dbPath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    EXPECT_EQ(MainModule::SaveRecord(sample()), 1);
    // The write-ahead log beside it is just as private.
    const QByteArray wal = QFile::encodeName(dbPath + QStringLiteral("-wal"));
    ASSERT_EQ(::stat(wal.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    MainModule::setRealDB(nullptr);
    ASSERT_TRUE(MainModule::OpenDatabase());
    EXPECT_EQ(MainModule::RealDB()->loadMessages().size(), 1u);
    // Beside the table of messages, only the tables of messages handed over for sending.
    EXPECT_EQ(Peek(dbPath).column("SELECT name FROM sqlite_master ORDER BY name"),
              QStringLiteral("Handovers|Messages|Unreached"));
    EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(MessageStore, ExistingFileWithoutTheTableGetsIt)
{
    {
        sqlite3 *db = nullptr;
        sqlite3_open(dbPath.toUtf8().constData(), &db);
        sqlite3_exec(db, "CREATE TABLE Other(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ASSERT_TRUE(MainModule::OpenDatabase());
    EXPECT_EQ(Peek(dbPath).column("SELECT name FROM sqlite_master ORDER BY name"),
              QStringLiteral("Handovers|Messages|Other|Unreached"));
}

TEST_F(MessageStore, OpenFailuresAreReportedAndDamageNothing)
{
    // The boxes keep their short texts; the log also gets the file and SQLite's reason.
    const QString log = home.path() + QStringLiteral("/test.log");
    MainModule::setLogFile(log);
    MainModule::Preferences().DoLog = true;
    const auto lastLogText = [&] {
        QFile f(log);
        const QList<QByteArray> lines = f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QList<QByteArray>();
        return lines.size() < 2 ? QString() : QString::fromUtf8(lines[lines.size() - 2].mid(21));
    };

    writeFile(dbPath, "this is not a database, but the user's data\n");
    EXPECT_FALSE(MainModule::OpenDatabase());
    EXPECT_EQ(MainModule::RealDB(), nullptr);
    EXPECT_EQ(alerts.shown, QStringList{QStringLiteral("Problems opening database")});
    EXPECT_EQ(lastLogText(),
              QStringLiteral("Problems opening database ") + dbPath + QStringLiteral(": file is not a database"));
    QFile f(dbPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "this is not a database, but the user's data\n");

    alerts.shown.clear();
    MainModule::setDataFolder(home.path() + QStringLiteral("/never-made"));
    EXPECT_FALSE(MainModule::OpenDatabase());
    EXPECT_EQ(alerts.shown, QStringList{QStringLiteral("Problems creating database")});
    EXPECT_EQ(lastLogText(), QStringLiteral("Problems creating database ") + home.path() +
                                 QStringLiteral("/never-made/Tessavar.db: No such file or directory"));

    alerts.shown.clear();
    MainModule::setDataFolder(QString());
    EXPECT_FALSE(MainModule::OpenDatabase());
    EXPECT_EQ(alerts.shown, QStringList{QStringLiteral("Problems opening database")});
}

TEST_F(MessageStore, EveryFieldRoundTripsThroughInsertAndUpdate)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    const Msg m = sample();
    EXPECT_EQ(MainModule::SaveRecord(m), 1);
    EXPECT_EQ(m.RecNum, 0);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(rowsAtRefresh, 1);
    EXPECT_EQ(refreshed, (std::vector<std::optional<qint32>>{1}));

    // The stored forms every subsystem shares: CC in column MsgBCC, dates as text, never sent as
    // the 1904 date, Booleans as 1/0.
    Peek peek(dbPath);
    EXPECT_EQ(peek.column("SELECT MsgBCC FROM Messages"), QStringLiteral("a@example.com,b@example.com"));
    EXPECT_EQ(peek.column("SELECT LastSend FROM Messages"), QStringLiteral("1904-01-01 00:00:00"));
    EXPECT_EQ(peek.column("SELECT ScheduleTimeDate FROM Messages"), QStringLiteral("2024-03-05 09:07:03"));
    EXPECT_EQ(peek.column("SELECT Active || HasStartDate || HasEndDate FROM Messages"), QStringLiteral("110"));

    std::vector<Msg> rows = MainModule::RealDB()->loadMessages();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].RecNum, 1);
    expectSameFields(rows[0], m);

    Msg changed = rows[0];
    changed.Active = false;
    changed.MsgFrom = QStringLiteral("c@example.com");
    changed.MsgTo = QStringLiteral("d@example.com, e@example.com");
    changed.MsgCC = QString();
    changed.MsgSubject = QStringLiteral("new");
    changed.MsgText = QString();
    changed.MsgFile = QString();
    changed.MsgType = MsgTypeComposed;
    changed.ScheduleType = ScheduleDayKind;
    changed.ScheduleInterval = -3;
    changed.SchedulePercent = 99;
    changed.ScheduleTimeDate = FwDate::fromFields(1999, 12, 31, 23, 59, 59);
    changed.LastSend = FwDate::fromFields(2024, 3, 5, 14, 3, 9);
    changed.HasStartDate = false;
    changed.StartDate = FwDate(1);
    changed.HasEndDate = true;
    changed.EndDate = FwDate::fromFields(2030, 2, 28, 0, 0, 0);
    EXPECT_EQ(MainModule::SaveRecord(changed), 1);
    EXPECT_EQ(refreshes, 2);
    const std::optional<Msg> back = MainModule::RealDB()->loadMessage(1);
    ASSERT_TRUE(back.has_value());
    expectSameFields(*back, changed);
    EXPECT_FALSE(MainModule::RealDB()->loadMessage(2).has_value());
    EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(MessageStore, SavingANewRecordTwiceInsertsTwoRowsAndAMissingRowIsNotWritten)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    const Msg m = sample();
    EXPECT_EQ(MainModule::SaveRecord(m), 1);
    EXPECT_EQ(MainModule::SaveRecord(m), 2);

    Msg ghost = sample();
    ghost.RecNum = 77;
    EXPECT_EQ(MainModule::SaveRecord(ghost), 0);
    EXPECT_EQ(Peek(dbPath).column("SELECT RecNum FROM Messages ORDER BY RecNum"), QStringLiteral("1|2"));
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_EQ(refreshes, 3);
    // The missing row is named too: a listed copy of it must go.
    EXPECT_EQ(refreshed, (std::vector<std::optional<qint32>>{1, 2, 77}));
}

TEST_F(MessageStore, RefusedWritesAreReportedStillRefreshAndLoseNothing)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    Msg m = sample();
    m.RecNum = MainModule::SaveRecord(m);
    writeFile(folder + QStringLiteral("/Msg200935876.eml"), "raw");
    ASSERT_TRUE(DatabaseTestAccess::exec(*MainModule::RealDB(), QStringLiteral("PRAGMA query_only=1")));
    refreshes = 0;
    refreshed.clear();

    Msg changed = m;
    changed.MsgSubject = QStringLiteral("lost?");
    EXPECT_EQ(MainModule::SaveRecord(changed), 0);
    EXPECT_EQ(MainModule::SaveRecord(sample()), 0);
    EXPECT_FALSE(MainModule::DeleteRecord(m));
    EXPECT_EQ(refreshes, 3);
    // A failed insert may have ended a transaction with earlier writes: every row is read again.
    EXPECT_EQ(refreshed, (std::vector<std::optional<qint32>>{1, std::nullopt, 1}));
    ASSERT_EQ(alerts.shown.size(), 3);
    for (const QString &text : alerts.shown)
        EXPECT_EQ(text, QStringLiteral("Database Error: attempt to write a readonly database"));

    // The row and its raw file are both still there.
    EXPECT_EQ(Peek(dbPath).column("SELECT MsgSubject FROM Messages"), sample().MsgSubject);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Msg200935876.eml")));

    alerts.shown.clear();
    MainModule::setRealDB(nullptr);
    EXPECT_EQ(MainModule::SaveRecord(m), 0);
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(alerts.shown.value(0).startsWith(QStringLiteral("Database Error: ")));
}

TEST_F(MessageStore, DeletingARawMessageRemovesItsFileAfterTheRow)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    Msg raw = sample();
    raw.RecNum = MainModule::SaveRecord(raw);
    Msg composed = sample();
    composed.MsgType = MsgTypeComposed;
    composed.MsgFile = QStringLiteral("kept.eml");
    composed.RecNum = MainModule::SaveRecord(composed);
    writeFile(folder + QStringLiteral("/Msg200935876.eml"), "raw");
    writeFile(folder + QStringLiteral("/kept.eml"), "composed messages own no file");

    bool fileGoneAtRefresh = false;
    MainModule::setListRefreshHook([&](std::optional<qint32>) {
        fileGoneAtRefresh = !QFile::exists(folder + QStringLiteral("/Msg200935876.eml"));
    });
    EXPECT_TRUE(MainModule::DeleteRecord(raw));
    EXPECT_TRUE(fileGoneAtRefresh);
    EXPECT_TRUE(MainModule::DeleteRecord(composed));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/kept.eml")));
    EXPECT_EQ(Peek(dbPath).column("SELECT count(*) FROM Messages"), QStringLiteral("0"));
    EXPECT_TRUE(alerts.shown.isEmpty());
}

// A second delete of the same record (a stale copy, or a row another program removed) finds no
// row: the file, which a newer record may have taken over, stays.
TEST_F(MessageStore, DeletingAMissingRowLeavesTheFileAlone)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    Msg raw = sample();
    raw.RecNum = MainModule::SaveRecord(raw);
    Msg other = sample();
    other.RecNum = MainModule::SaveRecord(other);
    ASSERT_NE(other.RecNum, raw.RecNum);
    const QByteArray gone = "DELETE FROM Messages WHERE RecNum=" + QByteArray::number(raw.RecNum);
    ASSERT_TRUE(Peek(dbPath).exec(gone.constData()));
    writeFile(folder + QStringLiteral("/Msg200935876.eml"), "still owned by the other row");

    EXPECT_TRUE(MainModule::DeleteRecord(raw));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Msg200935876.eml")));
    EXPECT_EQ(Peek(dbPath).column("SELECT count(*) FROM Messages"), QStringLiteral("1"));
    EXPECT_TRUE(alerts.shown.isEmpty());

    EXPECT_TRUE(MainModule::DeleteRecord(other));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/Msg200935876.eml")));
}

TEST_F(MessageStore, UnsafeFileNamesAreNeverDeleted)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    const QString outside = home.path() + QStringLiteral("/precious.txt");
    writeFile(outside, "keep me");
    const QString names[] = {QStringLiteral("../../../../precious.txt"), outside, QStringLiteral("."),
                             QStringLiteral(".."), QString()};
    for (const QString &name : names) {
        Msg m = sample();
        m.MsgFile = name;
        m.RecNum = MainModule::SaveRecord(m);
        EXPECT_TRUE(MainModule::DeleteRecord(m)) << name.toStdString();
    }
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QDir(folder).exists());
    QFile log(folder + QStringLiteral("/Tessavar.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("Message file not deleted, not a plain file name: "), 5);
    EXPECT_EQ(Peek(dbPath).column("SELECT count(*) FROM Messages"), QStringLiteral("0"));
}

TEST_F(MessageStore, RowsWrittenByOthersAreReadTolerantly)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    ASSERT_TRUE(
        Peek(dbPath).exec("INSERT INTO Messages (RecNum, Active, HasStartDate, HasEndDate, MsgType, ScheduleTimeDate, "
                          "LastSend, StartDate, "
                          "EndDate) VALUES (5, 'yes', 'TRUE', 'no', '12abc', 'junk', NULL, '2024-03-05', 20240305)"));
    ASSERT_TRUE(
        Peek(dbPath).exec("INSERT INTO Messages (RecNum, Active, HasEndDate, MsgType) VALUES (6, 0, 2, 9999999999)"));
    bool ok = false;
    const std::vector<Msg> rows = MainModule::RealDB()->loadMessages(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 2u);
    const Msg &a = rows[0];
    EXPECT_EQ(a.RecNum, 5);
    EXPECT_TRUE(a.Active);
    EXPECT_TRUE(a.HasStartDate);
    EXPECT_FALSE(a.HasEndDate);
    EXPECT_EQ(a.ScheduleTimeDate.totalSeconds(), 0);
    EXPECT_EQ(a.LastSend.totalSeconds(), 0);
    EXPECT_EQ(a.StartDate.sqlDateTime(), QStringLiteral("2024-03-05 00:00:00"));
    EXPECT_EQ(a.EndDate.totalSeconds(), 0);
    EXPECT_TRUE(a.MsgFrom.isEmpty() && a.MsgCC.isEmpty());
    EXPECT_FALSE(rows[1].Active);
    EXPECT_TRUE(rows[1].HasEndDate);
    EXPECT_EQ(rows[1].MsgType, 2147483647);
}

TEST(DatabaseWrapper, BoundValuesAndErrorMessages)
{
    testsupport::TempHome home;
    QString error;
    EXPECT_EQ(Database::open(home.path() + QStringLiteral("/missing.db"), false, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());

    std::unique_ptr<Database> db = Database::open(home.path() + QStringLiteral("/t.db"), true);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(DatabaseTestAccess::exec(*db, QStringLiteral("CREATE TABLE t(a, b)")));
    Statement ins = DatabaseTestAccess::prepare(*db, QStringLiteral("INSERT INTO t VALUES (?1, ?2)"));
    ASSERT_TRUE(ins.isValid());
    ins.bindText(1, QStringLiteral("x'); DROP TABLE t; --"));
    ins.bindNull(2);
    ASSERT_TRUE(ins.exec());
    EXPECT_EQ(db->lastInsertRowId(), 1);
    EXPECT_EQ(db->changes(), 1);

    Statement sel = DatabaseTestAccess::prepare(*db, QStringLiteral("SELECT a, b FROM t"));
    ASSERT_EQ(sel.step(), Statement::Step::Row);
    EXPECT_EQ(sel.textByName("A"), QStringLiteral("x'); DROP TABLE t; --"));
    EXPECT_TRUE(sel.isNull(1));
    EXPECT_EQ(sel.columnInt(1), 0);
    EXPECT_EQ(sel.textByName("nope"), QString());
    EXPECT_EQ(sel.step(), Statement::Step::Done);

    EXPECT_FALSE(DatabaseTestAccess::prepare(*db, QStringLiteral("SELECT * FROM nowhere")).isValid());
    EXPECT_EQ(db->errorMessage(), QStringLiteral("no such table: nowhere"));
    EXPECT_FALSE(DatabaseTestAccess::exec(*db, QStringLiteral("INSERT INTO nowhere VALUES (1)")));
    EXPECT_EQ(db->errorMessage(), QStringLiteral("no such table: nowhere"));
}

// Stamps of messages handed over for sending are kept in the file until each message goes out; a
// later start (here: a new connection, as after a crash) takes back the ones still there, oldest
// value first, and leaves alone a row that was changed since its stamp.
TEST_F(MessageStore, StampsOfMessagesNotSentAreTakenBackFromTheFile)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    Database *db = MainModule::RealDB();
    const FwDate t0 = FwDate::fromFields(2024, 3, 1, 8, 0, 0);
    const FwDate t1 = FwDate::fromFields(2024, 3, 5, 9, 0, 0);
    const FwDate t2 = FwDate::fromFields(2024, 3, 5, 10, 0, 0);
    Msg never = sample(), sentBefore = sample(), edited = sample();
    sentBefore.LastSend = t0;
    const qint32 a = MainModule::SaveRecord(never), b = MainModule::SaveRecord(sentBefore),
                 c = MainModule::SaveRecord(edited);

    std::vector<Database::Stamp> first{{a, 72, false}, {b, 64, false}, {c, 72, false}};
    ASSERT_TRUE(db->stampMessages(first, t1));
    std::vector<Database::Stamp> again{{a, 50, false}};
    ASSERT_TRUE(db->stampMessages(again, t2));
    EXPECT_EQ(db->handovers(), (std::vector<qint32>{a, b, c, a}));
    // b went out: its stamp stays. c was edited by the user meanwhile.
    ASSERT_TRUE(db->releaseHandover(b));
    Msg changed = *db->loadMessage(c);
    changed.LastSend = t2;
    ASSERT_EQ(db->updateMessage(changed), 1);

    MainModule::setRealDB(nullptr);
    ASSERT_TRUE(MainModule::OpenDatabase());
    db = MainModule::RealDB();
    EXPECT_EQ(MainModule::RestoreUnsent(), 1);
    const Msg ra = *db->loadMessage(a), rb = *db->loadMessage(b), rc = *db->loadMessage(c);
    EXPECT_EQ(ra.LastSend.totalSeconds(), 0);
    EXPECT_EQ(ra.ScheduleInterval, 72);
    EXPECT_EQ(rb.LastSend, t1);
    EXPECT_EQ(rb.ScheduleInterval, 64);
    EXPECT_EQ(rc.LastSend, t2);
    EXPECT_TRUE(db->handovers().empty());
    QFile log(MainModule::LogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().endsWith(
        QStringLiteral(": Message %1 was not sent: Last Send set back to Not Yet\n").arg(a).toUtf8()));
}

// A message going out in several transactions is recorded in the file with whom it has yet to
// reach, also in a database of an earlier version (hand-overs without that table): each record
// replaces the one before it, the record of a message that ended goes, and the rest survives a
// reopen. A start takes it out with the stamps of unsent messages and names each recipient it
// holds; that message keeps its stamp.
TEST_F(MessageStore, WhomAMessageHasYetToReachIsKeptInTheFileAndNamedAtTheNextStart)
{
    {
        sqlite3 *old = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &old), SQLITE_OK);
        for (const char *sql : {Database::kCreateMessages,
                                "CREATE TABLE Handovers(Id INTEGER PRIMARY KEY, RecNum Integer, EarlierLastSend "
                                "TimeStamp, EarlierInterval Integer, StampedAt TimeStamp)"})
            ASSERT_EQ(sqlite3_exec(old, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(old);
        sqlite3_close(old);
    }
    ASSERT_TRUE(MainModule::OpenDatabase());
    Database *db = MainModule::RealDB();
    const qint32 a = MainModule::SaveRecord(sample()), b = MainModule::SaveRecord(sample()),
                 c = MainModule::SaveRecord(sample());
    const FwDate t1 = FwDate::fromFields(2024, 3, 5, 9, 0, 0);
    std::vector<Database::Stamp> stamps{{a, 24, false}, {b, 24, false}, {c, 24, false}};
    ASSERT_TRUE(db->stampMessages(stamps, t1));

    // a and c went out to some recipients; b's text has not ended.
    const Database::Unreached first{
        a, {QStringLiteral("one@x.org")}, {QStringLiteral("two@x.org"), QStringLiteral("three@x.org")}};
    ASSERT_TRUE(db->releaseHandover(first));
    ASSERT_TRUE(db->releaseHandover(Database::Unreached{c, {}, {QStringLiteral("four@x.org")}}));
    EXPECT_EQ(db->handovers(), std::vector<qint32>{b});
    const Database::Unreached later{a, {QStringLiteral("two@x.org")}, {QStringLiteral("three@x.org")}};
    ASSERT_TRUE(db->recordUnreached(later));
    ASSERT_TRUE(db->dropUnreached(c));
    // A message no longer handed over (taken back meanwhile) is not released, and its record stays.
    EXPECT_FALSE(db->releaseHandover(Database::Unreached{c, {}, {}}));
    EXPECT_FALSE(db->releaseHandover(Database::Unreached{a, {}, {QStringLiteral("three@x.org")}}));
    EXPECT_EQ(db->unreached(), std::vector<Database::Unreached>{later});

    MainModule::setRealDB(nullptr);
    ASSERT_TRUE(MainModule::OpenDatabase());
    db = MainModule::RealDB();
    EXPECT_EQ(db->unreached(), std::vector<Database::Unreached>{later});
    EXPECT_EQ(MainModule::RestoreUnsent(), 1);
    EXPECT_TRUE(db->unreached().empty());
    EXPECT_TRUE(db->handovers().empty());
    EXPECT_EQ(db->loadMessage(a)->LastSend, t1);
    EXPECT_EQ(db->loadMessage(b)->LastSend.totalSeconds(), 0);
    EXPECT_EQ(db->loadMessage(c)->LastSend, t1);
    QFile log(MainModule::LogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.mid(21);
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{QStringLiteral("Message %1 may not have reached two@x.org: the program ended before the "
                                          "server answered the end of the message text")
                               .arg(a),
                           QStringLiteral("Message %1 did not reach three@x.org: the program ended before the message "
                                          "was sent to this recipient")
                               .arg(a),
                           QStringLiteral("Message %1 was not sent: Last Send set back to Not Yet").arg(b)}));
}

} // namespace

// The opened message store commits a large transaction into the log only; the log is copied
// into the database file shortly after, in a turn of its own, and nothing is lost by a reopen.
TEST_F(MessageStore, ALargeCommitIsCopiedBackWhenTheEventLoopIsFree)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    Database *db = MainModule::RealDB();
    const auto fileSize = [&] { return QFileInfo(dbPath).size(); };
    const qint64 before = fileSize();
    const int rows = 2 * Database::kCheckpointPages;
    std::vector<Msg> messages(rows);
    for (int i = 0; i < rows; ++i) {
        messages[size_t(i)].MsgSubject = QStringLiteral("Row %1").arg(i);
        messages[size_t(i)].MsgText = QString(4000, QLatin1Char('x'));
    }
    ASSERT_TRUE(db->insertMessages(messages)); // one transaction
    EXPECT_EQ(fileSize(), before);

    EXPECT_TRUE(testsupport::waitUntil([&] { return fileSize() > qint64(rows) * 4000; }));

    MainModule::setRealDB(nullptr);
    ASSERT_TRUE(MainModule::OpenDatabase());
    bool ok = false;
    EXPECT_EQ(MainModule::RealDB()->loadMessages(&ok).size(), size_t(rows));
    EXPECT_TRUE(ok);
}

// Another program cuts the database file short while the program reads it: the read reports a
// failure and the process goes on (through a memory map of the file it would end with SIGBUS).
TEST_F(MessageStore, AFileCutShortDuringAReadIsAReadErrorNotTheEndOfTheProcess)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    std::vector<Msg> messages(1500);
    for (Msg &m : messages)
        m.MsgText = QString(4000, QLatin1Char('x')); // a page or more per row
    ASSERT_TRUE(MainModule::RealDB()->insertMessages(messages));
    MainModule::setRealDB(nullptr); // closed: everything is in the file itself
    ASSERT_GT(QFileInfo(dbPath).size(), 5 * 1024 * 1024);

    ASSERT_TRUE(MainModule::OpenDatabase());
    Database *db = MainModule::RealDB();
    std::size_t visited = 0;
    const bool read = db->visitMessageList([&](const Database::MessageListRow &) {
        if (++visited == 1) {
            ASSERT_EQ(::truncate(QFile::encodeName(dbPath).constData(), 64 * 1024), 0);
        }
    });
    EXPECT_FALSE(read && visited == messages.size()) << "the rows past the cut cannot have been read";
    EXPECT_LT(visited, messages.size());
    EXPECT_FALSE(db->errorMessage().isEmpty());
}

namespace {

// A database file of its own at path (as a backup or another machine's copy is): table Messages
// with one row of that subject.
void makeCopy(const QString &path, const QString &subject)
{
    std::unique_ptr<Database> copy = Database::open(path, true);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->createMessagesTable());
    Msg m;
    m.MsgSubject = subject;
    ASSERT_NE(copy->insertMessage(m), 0);
}

bool renameOver(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QString logText()
{
    QFile log(MainModule::LogFile());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace

// A write is never taken as done when the file it went into is no longer at its path: into one
// renamed over by a copy, or removed, nothing is written; one moved while its commit is under way
// is reported as failed. The file at the path is left as it is.
TEST_F(MessageStore, AWriteIntoAFileNoLongerAtItsPathIsNeverReportedDone)
{
    enum class Move { ReplacedBefore, RemovedBefore, ReplacedDuringCommit };
    const QString copy = folder + QStringLiteral("/copy.db");
    for (const Move move : {Move::ReplacedBefore, Move::RemovedBefore, Move::ReplacedDuringCommit}) {
        SCOPED_TRACE(int(move));
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(dbPath + QLatin1String(suffix));
        QFile::remove(copy);
        std::unique_ptr<Database> db = Database::open(dbPath, true);
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(db->createMessagesTable());
        ASSERT_NE(db->insertMessage(sample()), 0);
        ASSERT_NO_FATAL_FAILURE(makeCopy(copy, QStringLiteral("in the copy")));

        std::pair<QString, QString> paths{copy, dbPath};
        if (move == Move::ReplacedDuringCommit) {
            // In place of the connection's own check before the commit.
            sqlite3_commit_hook(
                DatabaseTestAccess::handle(*db),
                [](void *arg) {
                    const auto *p = static_cast<std::pair<QString, QString> *>(arg);
                    renameOver(p->first, p->second);
                    return 0;
                },
                &paths);
        } else if (move == Move::ReplacedBefore) {
            ASSERT_TRUE(renameOver(copy, dbPath));
        } else {
            ASSERT_TRUE(QFile::remove(dbPath));
        }

        EXPECT_EQ(db->insertMessage(sample()), 0);
        EXPECT_EQ(db->errorMessage(), QString::fromLatin1(Database::kMovedError));
        std::vector<Msg> batch(2, sample());
        EXPECT_FALSE(db->insertMessages(batch));
        EXPECT_EQ(batch[0].RecNum, 0);
        EXPECT_EQ(db->errorMessage(), QString::fromLatin1(Database::kMovedError));
        EXPECT_EQ(db->updateSchedule(1, ScheduleUpdate{}), -1);

        db.reset();
        if (move == Move::RemovedBefore)
            EXPECT_FALSE(QFileInfo::exists(dbPath));
        else
            EXPECT_EQ(Peek(dbPath).column("SELECT MsgSubject FROM Messages"), QStringLiteral("in the copy"));
    }
}

// The database file replaced by a copy (a backup put back, a sync tool) or removed while the
// program runs: the next write goes into the file at the path, opened as at start (message files
// that no row names are listed again; staged files, messages arriving now, are left alone), the
// lists are read again, and the log says which.
TEST_F(MessageStore, TheDatabaseFollowsTheFileAtItsPath)
{
    const QString received = QStringLiteral("Msg2024229100000.eml");
    const QString arriving = folder + QStringLiteral("/Msg2024229100001.eml.staged");
    const struct
    {
        bool replaced;
        QString logged;
        QString rowsAfter;
    } cases[] = {
        {true,
         QStringLiteral(": Message database %1 was replaced while the program ran: the file now there is opened\n"),
         QStringLiteral("in the copy|received|after")},
        {false,
         QStringLiteral(": Message database %1 was removed while the program ran: a new one is made, as at start\n"),
         QStringLiteral("received|after")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logged.toStdString());
        MainModule::setRealDB(nullptr);
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(dbPath + QLatin1String(suffix));
        ASSERT_TRUE(MainModule::OpenDatabase());
        ASSERT_NO_FATAL_FAILURE(writeFile(folder + QLatin1Char('/') + received, "Subject: received\r\n\r\nbody\r\n"));
        Msg m = sample();
        m.MsgFile = received;
        m.MsgSubject = QStringLiteral("received");
        ASSERT_NE(MainModule::SaveRecord(m), 0);
        ASSERT_NO_FATAL_FAILURE(writeFile(arriving, "Subject: arriving\r\n"));

        if (c.replaced) {
            ASSERT_NO_FATAL_FAILURE(makeCopy(folder + QStringLiteral("/copy.db"), QStringLiteral("in the copy")));
            ASSERT_TRUE(renameOver(folder + QStringLiteral("/copy.db"), dbPath));
        } else {
            ASSERT_TRUE(QFile::remove(dbPath));
        }
        refreshed.clear();
        m = sample();
        m.MsgType = MsgTypeComposed;
        m.MsgFile.clear();
        m.MsgSubject = QStringLiteral("after");
        EXPECT_NE(MainModule::SaveRecord(m), 0);

        EXPECT_EQ(Peek(dbPath).column("SELECT MsgSubject FROM Messages ORDER BY RecNum"), c.rowsAfter);
        EXPECT_TRUE(QFileInfo::exists(arriving));
        EXPECT_NE(std::find(refreshed.begin(), refreshed.end(), std::nullopt), refreshed.end())
            << "the lists were not read again";
        EXPECT_TRUE(alerts.shown.isEmpty()) << alerts.shown.join(QLatin1Char('|')).toStdString();
        const QString log = logText();
        EXPECT_EQ(log.count(c.logged.arg(dbPath)), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral(": Message file listed again as an inactive message: ") + received));
        QFile::remove(arriving);
    }
}

// A file that cannot be opened in its place (not a database) leaves the program without a
// database, reported, and writes fail; the next file put at the path is opened.
TEST_F(MessageStore, AFileInThePathsPlaceThatCannotBeOpenedIsReportedAndTheNextOneFollowed)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    ASSERT_NO_FATAL_FAILURE(writeFile(folder + QStringLiteral("/junk"), QByteArray(8192, 'j')));
    ASSERT_TRUE(renameOver(folder + QStringLiteral("/junk"), dbPath));
    EXPECT_EQ(MainModule::SaveRecord(sample()), 0);
    EXPECT_EQ(MainModule::RealDB(), nullptr);
    EXPECT_EQ(alerts.shown,
              QStringList({QStringLiteral("Problems opening database"),
                           QStringLiteral("Database Error: the file %1 is not a message database (file is not a "
                                          "database); it is left as it is")
                               .arg(dbPath)}));

    ASSERT_NO_FATAL_FAILURE(makeCopy(folder + QStringLiteral("/copy.db"), QStringLiteral("in the copy")));
    ASSERT_TRUE(renameOver(folder + QStringLiteral("/copy.db"), dbPath));
    EXPECT_NE(MainModule::SaveRecord(sample()), 0);
    EXPECT_EQ(Peek(dbPath).column("SELECT count(*) FROM Messages"), QStringLiteral("2"));
}

// An open that failed for a reason that passes without a change to the file (here a folder where
// SQLite's write-ahead log belongs, which the user then removes) is tried again at a write once a
// second has passed, not before; the same trouble found again is not reported again, and once the
// database opens the log says so.
TEST_F(MessageStore, AFailedOpenIsTriedAgainOnceASecondAndTheLogSaysWhenItOpens)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    ASSERT_NO_FATAL_FAILURE(writeFile(folder + QStringLiteral("/junk"), QByteArray(8192, 'j')));
    ASSERT_TRUE(renameOver(folder + QStringLiteral("/junk"), dbPath));
    EXPECT_EQ(MainModule::SaveRecord(sample()), 0); // not a database: the connection before is closed

    const QString wal = dbPath + QStringLiteral("-wal");
    ASSERT_NO_FATAL_FAILURE(makeCopy(folder + QStringLiteral("/copy.db"), QStringLiteral("in the copy")));
    for (const char *suffix : {"-wal", "-shm"}) // the closed connection's, which belong to no file now
        QFile::remove(dbPath + QLatin1String(suffix));
    ASSERT_TRUE(QDir().mkdir(wal));
    ASSERT_TRUE(renameOver(folder + QStringLiteral("/copy.db"), dbPath));
    alerts.shown.clear();
    EXPECT_EQ(MainModule::SaveRecord(sample()), 0); // another file: tried at once, and refused
    const QString refused = QStringLiteral("Problems opening database %1: not a regular file").arg(wal);
    EXPECT_EQ(logText().count(refused), 1) << logText().toStdString();

    ASSERT_TRUE(QDir().rmdir(wal));
    clock.advanceMonotonicMs(DatabaseFollow::LastOpen::kRetryMs - 1);
    EXPECT_EQ(MainModule::SaveRecord(sample()), 0) << "the same file tried again within a second";
    clock.advanceMonotonicMs(1);
    EXPECT_NE(MainModule::SaveRecord(sample()), 0);
    EXPECT_EQ(Peek(dbPath).column("SELECT count(*) FROM Messages"), QStringLiteral("2"));

    const QString log = logText();
    EXPECT_EQ(log.count(refused), 1) << "reported again: " << log.toStdString();
    EXPECT_EQ(alerts.shown.count(QStringLiteral("Problems opening database")), 1);
    EXPECT_EQ(log.count(QStringLiteral(": Message database %1 opens again (it could not be opened before: the message "
                                       "database %2 cannot be opened (not a regular file))\n")
                            .arg(dbPath, wal)),
              1)
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("the file now there is opened")))
        << "said before the file there was opened";
}

// Another copy of the program holds the data folder now (it was started while the folder or its
// lock was new): this copy gives way once, says why in the folder's log, and from then on reads
// and writes no database at all, so that the hand-overs in that copy's database stay as they are.
TEST_F(MessageStore, AnotherCopyHoldingTheFolderEndsThisOneWithoutTouchingItsDatabase)
{
    using Claim = MainModule::DataFolderGuard::Claim;
    ASSERT_TRUE(MainModule::OpenDatabase());
    std::vector<Database::Stamp> stamps(1);
    stamps[0].recNum = MainModule::SaveRecord(sample());
    ASSERT_TRUE(MainModule::RealDB()->stampMessages(stamps, FwDate::fromFields(2024, 2, 29, 10, 0, 0)));

    Claim claim = Claim::Held;
    int asked = 0, gaveWay = 0;
    MainModule::DataFolderGuard guard;
    guard.claim = [&](QString *) {
        ++asked;
        return claim;
    };
    guard.giveWay = [&] { ++gaveWay; };
    MainModule::setDataFolderGuard(guard);
    EXPECT_NE(MainModule::SaveRecord(sample()), 0);
    EXPECT_GT(asked, 0) << "written without a look at the folder's lock";

    claim = Claim::HeldByAnother;
    EXPECT_EQ(MainModule::SaveRecord(sample()), 0);
    EXPECT_EQ(gaveWay, 1);
    EXPECT_TRUE(MainModule::GaveWay());
    EXPECT_EQ(MainModule::RealDB(), nullptr);
    EXPECT_EQ(MainModule::intakeWriter(), nullptr);
    EXPECT_EQ(MainModule::RestoreUnsent(), 0);
    const QString why = QStringLiteral("another copy of Tessavar holds the data folder %1 now").arg(folder);
    EXPECT_EQ(MainModule::whyNoIntake(), why);
    EXPECT_EQ(alerts.shown.last(), QStringLiteral("Database Error: ") + why);

    // Nothing more is asked, said or written.
    asked = 0;
    EXPECT_FALSE(MainModule::HoldDataFolder());
    EXPECT_FALSE(MainModule::RemakeDataFolder());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(gaveWay, 1);
    EXPECT_EQ(logText().count(QStringLiteral(": Another copy of Tessavar was started with the data folder %1 and "
                                             "holds it now: this copy stops sending and taking mail, and ends\n")
                                  .arg(folder)),
              1)
        << logText().toStdString();
    Peek other(dbPath);
    EXPECT_EQ(other.column("SELECT RecNum FROM Handovers"), QString::number(stamps[0].recNum));
    EXPECT_EQ(other.column("SELECT count(*) FROM Messages"), QStringLiteral("2"));
}

// The data folder removed while the program runs is made anew at the next write, and its lock is
// taken there before anything is written into it: when a second start has taken it first, this
// copy writes nothing there (no log of its own, no database) and gives way.
TEST_F(MessageStore, ADataFolderMadeAnewIsTakenBeforeItIsWritten)
{
    using Claim = MainModule::DataFolderGuard::Claim;
    const struct
    {
        Claim claim;
        bool written;
        QStringList log; // the lines after the first, without their times
    } cases[] = {
        {Claim::TakenAgain,
         true,
         {QStringLiteral("Data folder %1 was removed while the program ran: it is made anew, as at start"),
          QStringLiteral("This copy holds the data folder %1 again (its lock was made anew): a later start hands over "
                         "to it"),
          QStringLiteral("Message database %2 was removed while the program ran: a new one is made, as at start")}},
        {Claim::HeldByAnother,
         false,
         {QStringLiteral("Another copy of Tessavar was started with the data folder %1 and holds it now: this copy "
                         "stops sending and taking mail, and ends")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.claim));
        folder = testsupport::freshDataFolder(home);
        MainModule::Preferences().DoLog = true;
        ASSERT_TRUE(MainModule::OpenDatabase());
        MainModule::DataFolderGuard guard;
        guard.claim = [&](QString *why) {
            // No lock without the folder; the one in the new folder is what the case says until
            // the folder has its log (this copy took it and wrote there).
            if (!QFileInfo(folder).isDir()) {
                *why = QStringLiteral("no folder");
                return Claim::NotHeld;
            }
            return QFileInfo::exists(folder + QStringLiteral("/Tessavar.log")) ? Claim::Held : c.claim;
        };
        MainModule::setDataFolderGuard(guard);
        ASSERT_TRUE(QDir(folder).removeRecursively());

        EXPECT_EQ(MainModule::SaveRecord(sample()) != 0, c.written);
        QStringList expected;
        for (const QString &line : c.log)
            expected << QString(line).replace(QLatin1String("%1"), folder).replace(QLatin1String("%2"), dbPath);
        QStringList lines = logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString &line : lines)
            line = line.mid(21);
        if (c.written) {
            EXPECT_EQ(lines.takeFirst(), QStringLiteral("Log File Created"));
        }
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(QFileInfo::exists(dbPath), c.written);
    }
}

// The intake commits with a connection of its own: the main connection's change stamps take its
// commits for this program's own, and still tell another program's write, also one beside them.
TEST_F(MessageStore, ChangeStampsTellTheIntakesCommitsFromAnotherProgramsWrites)
{
    ASSERT_TRUE(MainModule::OpenDatabase());
    Database &db = *MainModule::RealDB();
    std::unique_ptr<Database> intake = Database::openIntakeConnection(dbPath);
    ASSERT_NE(intake, nullptr);
    Peek other(dbPath);
    const auto byIntake = [&] {
        const auto use = Database::intakeConnectionLock();
        EXPECT_NE(intake->insertMessage(sample()), 0);
    };
    const auto byOther = [&] { EXPECT_TRUE(other.exec("UPDATE Messages SET MsgSubject=MsgSubject || '+'")); };
    const struct
    {
        const char *what;
        std::function<void()> write;
        bool ownOnly;
    } steps[] = {
        {"nothing", [] {}, true},
        {"this connection", [&] { EXPECT_NE(MainModule::SaveRecord(sample()), 0); }, true},
        {"the intake", byIntake, true},
        {"the intake twice", [&] { byIntake(), byIntake(); }, true},
        {"another program", byOther, false},
        {"the intake, then another program", [&] { byIntake(), byOther(); }, false},
        {"another program, then the intake", [&] { byOther(), byIntake(); }, false},
    };
    for (const auto &step : steps) {
        const std::optional<Database::ChangeStamp> before = db.changeStamp();
        step.write();
        const std::optional<Database::ChangeStamp> after = db.changeStamp();
        ASSERT_TRUE(before && after) << step.what;
        EXPECT_EQ(after->onlyOwnWritesSince(*before), step.ownOnly) << step.what;
    }

    // No intake connection is opened on a file that the main connection does not have open.
    intake.reset();
    ASSERT_NO_FATAL_FAILURE(makeCopy(folder + QStringLiteral("/copy.db"), QStringLiteral("in the copy")));
    ASSERT_TRUE(renameOver(folder + QStringLiteral("/copy.db"), dbPath));
    QString error;
    EXPECT_EQ(Database::openIntakeConnection(dbPath, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}
