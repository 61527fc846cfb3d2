/*
 * Keeps the mail messages, their schedules and the record of messages handed over for sending in
 * one SQLite file. A Database owns the connection and hands out Statements, which bind, step and
 * read columns; a Statement reports its failures to the Database that prepared it, so it must not
 * be stepped after that Database is gone. Message rows pass through one set of column positions on
 * reading and one parameter order on writing. Work that touches several rows runs between BEGIN
 * IMMEDIATE and COMMIT, and rollBack undoes it. A small process-wide record, under one lock, links
 * the main connection with the intake's.
 */
#include "core/Database.h"

#include "core/ScheduleForm.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

// There is no IF NOT EXISTS here, so creating the table in a file that already has it is an error.
// The column MsgBCC holds the value of Msg::MsgCC: bindMessageColumns and readRow must keep that
// pairing alike.
const char *const Database::kCreateMessages =
    "create table Messages(RecNum INTEGER PRIMARY KEY, Active Boolean,  MsgFrom VarChar, MsgTo VarChar, MsgBCC "
    "VarChar, MsgSubject VarChar, MsgText VarChar, MsgFile VarChar, MsgType Integer, ScheduleType Integer, "
    "ScheduleInterval Integer, SchedulePercent Integer, ScheduleTimeDate TimeStamp, LastSend TimeStamp, HasStartDate "
    "Boolean, StartDate TimeStamp, HasEndDate Boolean, EndDate TimeStamp )";

// failureText puts this in place of SQLite's own text when one of the two commit hooks found the
// file moved.
const char *const Database::kMovedError =
    "the database file was replaced or removed while it was open: the write went into a file no longer at its path";

// One row for each stamp of a message. Id is the rowid, which SQLite sets to one more than the
// largest in the table, so the order of Id is the order of stamping: the lowest Id of a message is
// its oldest hand-over.
const char *const Database::kCreateHandovers =
    "CREATE TABLE IF NOT EXISTS Handovers(Id INTEGER PRIMARY KEY, RecNum Integer, EarlierLastSend TimeStamp, "
    "EarlierInterval Integer, StampedAt TimeStamp)";

// One row for each address still open for a message. UnderWay tells which of the two lists of an
// Unreached record the address belongs to.
const char *const Database::kCreateUnreached =
    "CREATE TABLE IF NOT EXISTS Unreached(Id INTEGER PRIMARY KEY, RecNum Integer, Address VarChar, UnderWay Boolean)";

namespace {

// The 17 columns after RecNum, in table order; insert and update bind them as ?1 .. ?17.
const char *const kInsertMessage =
    "INSERT INTO Messages (Active, MsgFrom, MsgTo, MsgBCC, MsgSubject, MsgText, MsgFile, MsgType, ScheduleType, "
    "ScheduleInterval, SchedulePercent, ScheduleTimeDate, LastSend, HasStartDate, StartDate, HasEndDate, EndDate) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

// The numbers ?1 to ?17 are those of the insert, so that bindMessageColumns serves both; ?18 is
// the row to change and is bound by updateMessage.
const char *const kUpdateMessage =
    "UPDATE Messages SET Active=?1, MsgFrom=?2, MsgTo=?3, MsgBCC=?4, MsgSubject=?5, MsgText=?6, MsgFile=?7, "
    "MsgType=?8, ScheduleType=?9, ScheduleInterval=?10, SchedulePercent=?11, ScheduleTimeDate=?12, LastSend=?13, "
    "HasStartDate=?14, StartDate=?15, HasEndDate=?16, EndDate=?17 WHERE RecNum=?18";

// The same without MsgText, for a copy read without its text; ?6 is bound but not used.
const char *const kUpdateMessageKeepText =
    "UPDATE Messages SET Active=?1, MsgFrom=?2, MsgTo=?3, MsgBCC=?4, MsgSubject=?5, MsgFile=?7, "
    "MsgType=?8, ScheduleType=?9, ScheduleInterval=?10, SchedulePercent=?11, ScheduleTimeDate=?12, LastSend=?13, "
    "HasStartDate=?14, StartDate=?15, HasEndDate=?16, EndDate=?17 WHERE RecNum=?18";

// Binds the 17 values by the numbers that the insert and both updates share. A column added or
// moved in one of these statements has to change here and in the other two as well, or values land
// in the wrong columns without an error.
void bindMessageColumns(Statement &s, const Msg &m)
{
    s.bindBool(1, m.Active);
    s.bindText(2, m.MsgFrom);
    s.bindText(3, m.MsgTo);
    s.bindText(4, m.MsgCC);
    s.bindText(5, m.MsgSubject);
    s.bindText(6, m.MsgText);
    s.bindText(7, m.MsgFile);
    s.bindInt(8, m.MsgType);
    s.bindInt(9, m.ScheduleType);
    s.bindInt(10, m.ScheduleInterval);
    s.bindInt(11, m.SchedulePercent);
    s.bindDate(12, m.ScheduleTimeDate);
    s.bindDate(13, m.LastSend);
    s.bindBool(14, m.HasStartDate);
    s.bindDate(15, m.StartDate);
    s.bindBool(16, m.HasEndDate);
    s.bindDate(17, m.EndDate);
}

// Each connection opened gets a number of its own, never used again in the run: a change stamp
// names the connection by it (an address may come back for a later connection).
std::atomic<quint64> g_lastSerial{0};

// The main connection and the intake's (see Database::openIntakeConnection), and the lock of the
// intake connection's use.
struct SharedIntake
{
    // Recursive, because a thread that holds it through intakeConnectionLock may go on to call
    // changeStamp or close, which take it again.
    std::recursive_mutex lock;
    // Both pointers are borrowed, not owned. Database::close clears them before the connection
    // goes, so under the lock a pointer that is set names an open connection.
    Database *main = nullptr;
    Database *db = nullptr;
};
// A local static is built on first use, and the language makes that safe when several threads come
// first at once.
SharedIntake &sharedIntake()
{
    static SharedIntake shared;
    return shared;
}

// Brings a 64-bit value to the nearest 32-bit one instead of letting it wrap: 3000000000 becomes
// 2147483647, where a plain cast would give a negative number.
qint32 clampInt32(qint64 v)
{
    if (v > std::numeric_limits<qint32>::max())
        return std::numeric_limits<qint32>::max();
    if (v < std::numeric_limits<qint32>::min())
        return std::numeric_limits<qint32>::min();
    return qint32(v);
}

} // namespace

// ---- Statement -----------------------------------------------------------------------------------

Statement::Statement(Statement &&other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt)
{
    // The source must not finalize the statement that now belongs to this object; finalizing null
    // does nothing.
    other.m_stmt = nullptr;
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

// Parameter numbers count from 1, while the column numbers of the reading methods count from 0.
void Statement::bindInt(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call; the UTF-8 array is gone when this
// method returns, long before the statement is stepped. A null QString is stored as an empty text
// and not as NULL.
void Statement::bindText(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void Statement::bindBool(int index, bool value)
{
    sqlite3_bind_int(m_stmt, index, value ? 1 : 0);
}

// Dates go into the table as text. The comparison of LastSend with StampedAt in the hand-over
// statements works because both are written through this same encoding.
void Statement::bindDate(int index, const FwDate &date)
{
    bindText(index, Database::encodeDate(date));
}

void Statement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
}

// An invalid statement, as prepare returns on failure, gives Error without touching m_db, which
// leaves the error that prepare noted in place. A failing step notes its own error at once, before
// another call on the connection can replace SQLite's message.
Statement::Step Statement::step()
{
    if (!m_stmt)
        return Step::Error;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return Step::Row;
    if (rc == SQLITE_DONE)
        return Step::Done;
    m_db->noteError();
    return Step::Error;
}

// Runs the statement to its end; rows it returns are passed over. After true the statement is
// finished, but it needs reset() before it can be bound again.
bool Statement::exec()
{
    for (;;) {
        switch (step()) {
        case Step::Row:
            continue;
        case Step::Done:
            return true;
        case Step::Error:
            return false;
        }
    }
}

// Clearing the bindings as well means that a parameter not bound again is NULL in the next run,
// rather than the value left from the last one.
void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

// Names are compared without regard to ASCII letter case, and the first match wins. The -1 for an
// absent column can be passed on as it is: the reading methods take it as a column without a
// value.
int Statement::columnIndex(const char *name) const
{
    const int n = columnCount();
    for (int i = 0; i < n; ++i) {
        const char *col = sqlite3_column_name(m_stmt, i);
        if (col && sqlite3_stricmp(col, name) == 0)
            return i;
    }
    return -1;
}

// The guard in front of the column readers. It lets a table that lacks a column still be read,
// each missing value becoming false, 0, an empty text or a default date.
bool Statement::validColumn(int column) const
{
    return m_stmt && column >= 0 && column < sqlite3_column_count(m_stmt);
}

bool Statement::isNull(int column) const
{
    return !validColumn(column) || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

// A missing column and an SQL NULL both read as 0; isNull tells NULL from a stored 0, though it
// too counts a missing column as null.
qint64 Statement::columnInt64(int column) const
{
    return validColumn(column) ? sqlite3_column_int64(m_stmt, column) : 0;
}

qint32 Statement::columnInt(int column) const
{
    return clampInt32(columnInt64(column));
}

// The order of the two SQLite calls matters: asking for the text may convert the value to UTF-8,
// and the byte count asked for afterwards is that of the converted text. With the count given, a
// text with a zero byte inside is read whole.
QString Statement::columnText(int column) const
{
    if (isNull(column))
        return QString();
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column));
}

// Gives SQLite's own bytes without a copy. The view ends with the next step, reset or finalize of
// the statement, so a caller that keeps the text must copy it first.
QByteArrayView Statement::columnUtf8(int column) const
{
    if (isNull(column))
        return {};
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return QByteArrayView(text, sqlite3_column_bytes(m_stmt, column));
}

// Goes by the type stored in the row and not the declared one, since SQLite keeps what was
// written: 1, 2 and 0.5 are true as numbers, text goes through decodeBoolText, and NULL or a blob
// is false.
bool Statement::columnBool(int column) const
{
    if (!validColumn(column))
        return false;
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(m_stmt, column) != 0;
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, column) != 0.0;
    case SQLITE_TEXT:
        return Database::decodeBoolText(columnText(column));
    default:
        return false;
    }
}

// A date counts only when stored as text, the form bindDate writes; a number or NULL in the column
// gives a default FwDate.
FwDate Statement::columnDate(int column) const
{
    if (!validColumn(column) || sqlite3_column_type(m_stmt, column) != SQLITE_TEXT)
        return FwDate();
    return Database::decodeDate(columnText(column));
}

// ---- Database ------------------------------------------------------------------------------------

std::unique_ptr<Database> Database::open(const QString &path, bool create, QString *error)
{
    return open(path, create, error, nullptr);
}

// With expected set, the connection is handed out only if the file opened is that very one by
// device and inode. On failure the result is null, nothing stays open, and error, when given,
// holds the reason.
std::unique_ptr<Database> Database::open(const QString &path, bool create, QString *error, const FileId *expected)
{
    const QByteArray native = QFile::encodeName(path);
    // The open has neither O_TRUNC nor O_EXCL, so a file that is already there keeps its contents
    // and permissions. O_NOFOLLOW makes it fail when the last part of the path is a symbolic link.
    if (create) {
        // A new database file is private to the user; SQLite keeps these permissions for its
        // journal files too.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (error)
                *error = QString::fromLocal8Bit(strerror(errno));
            return nullptr;
        }
        ::close(fd);
    }
    sqlite3 *db = nullptr;
    // A connection is used by one thread only (the one that opened it): SQLite need not lock
    // around each call, which is most of the cost of reading a large table column by column.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(native.constData(), &db, flags, nullptr);
    // SQLite mostly gives a handle even when opening fails. It carries the message, and it has to
    // be closed all the same; closing null does nothing.
    if (rc != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    // Which file was opened, before anything of it is read: the one at the path now, unless
    // SQLite finds it moved already.
    FileId file;
    struct stat st;
    // stat() looks at the path and the file control at the file SQLite holds. Only when both
    // succeed and SQLite reports no move do the two mean the same file; otherwise the inode stays
    // 0, which the code below and the intake functions read as not known.
    int moved = 0;
    if (::stat(native.constData(), &st) == 0 &&
        sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved == 0)
        file = FileId{quint64(st.st_dev), quint64(st.st_ino)};
    // A file whose identity is not known is refused like a wrong one: a caller that asks for a
    // given file must not get a connection on a guess.
    if (expected && (file.inode == 0 || file != *expected)) {
        if (error)
            *error = QStringLiteral("the file at %1 is not the database this program has open").arg(path);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    // A call that finds the file locked by another connection waits up to 1000 ms before it fails
    // as busy.
    sqlite3_busy_timeout(db, 1000);
    std::unique_ptr<Database> database(new Database(db));
    // Counting up before use makes the first number 1, which leaves 0 free to mean no connection
    // in a ChangeStamp.
    database->m_serial = ++g_lastSerial;
    database->m_file = file;
    database->configure();
    return database;
}

// Names this connection as the one whose file openIntakeConnection must open. Called on a closed
// database, it withdraws the entry instead.
void Database::shareAsMainConnection()
{
    const std::lock_guard<std::recursive_mutex> guard(sharedIntake().lock);
    sharedIntake().main = m_db ? this : nullptr;
}

// Opens a second connection to the file that the main one has open, never creating it. The lock is
// held throughout, so the main connection cannot be closed while its file identity is in use. The
// caller owns the result; the shared record merely points to it until close().
std::unique_ptr<Database> Database::openIntakeConnection(const QString &path, QString *error)
{
    const std::lock_guard<std::recursive_mutex> guard(sharedIntake().lock);
    const Database *main = sharedIntake().main;
    if (!main || main->m_file.inode == 0) {
        if (error)
            *error = QStringLiteral("the message database is not open");
        return nullptr;
    }
    std::unique_ptr<Database> db = open(path, false, error, &main->m_file);
    if (db)
        sharedIntake().db = db.get();
    return db;
}

void Database::configure()
{
    // Write-ahead logging with a full sync: every write is on disk when it returns (each one is
    // its own transaction), at one flush per write instead of the rollback journal's several. On a
    // file that is not a database these fail, and the first query says so.
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(QStringLiteral("PRAGMA synchronous=FULL"));
    // The page cache is sized to the store (and a quarter more to grow), so that reading the whole
    // table again (a full reload, the web page after another program's write) comes from memory;
    // it is bounded, so that a very large store does not hold all of its pages in memory.
    constexpr qint64 kMinCacheKiB = 8 * 1024;
    constexpr qint64 kMaxCacheKiB = 64 * 1024;
    qint64 bytes = 0;
    Statement pages = prepare(QStringLiteral("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size"));
    if (pages.isValid() && pages.step() == Statement::Step::Row)
        bytes = pages.columnInt64(0);
    pages = Statement();
    // A negative cache_size is in KiB, a positive one in pages. A store of 20 MiB gives 20480 * 5
    // / 4 = 25600 KiB; one of 1 MiB gives 1280 and is raised to 8192; one of 100 MiB gives 128000
    // and is cut to 65536. If the size could not be read, bytes is 0 and the lower bound applies.
    exec(QStringLiteral("PRAGMA cache_size=-%1").arg(std::clamp(bytes / 1024 * 5 / 4, kMinCacheKiB, kMaxCacheKiB)));
    // The file is read, never mapped: with a map, a read error of the disk or a file cut short by
    // another program during a read would end the process instead of failing the query.

    // Every write transaction makes sure that the file it goes into is still the one at the
    // path, before its commit and after it (a copy renamed over it, or its removal, while the
    // program runs). One stat() each.
    sqlite3_commit_hook(m_db, &Database::beforeCommit, this);
    // SQLite passes this pointer back on later commits, so the object has to stay at its address
    // while the connection is open. Setting a hook here also replaces SQLite's automatic
    // checkpoint, which walCommitted therefore has to do itself.
    sqlite3_wal_hook(m_db, &Database::walCommitted, this);
}

// False also when the database is closed or SQLite cannot tell, so true means a move that SQLite
// did detect.
bool Database::hasMoved() const
{
    int moved = 0;
    return m_db && sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

// SQLite calls this just before a commit. The flag it leaves lets failureText explain the failure,
// as SQLite itself would report only a constraint error.
int Database::beforeCommit(void *self)
{
    auto *d = static_cast<Database *>(self);
    if (!d->hasMoved())
        return 0;
    d->m_moved = true;
    return 1; // the commit becomes a rollback
}

// Reading the flag also clears it: the first failure noted after a detected move gets the message
// about the file, and later ones get SQLite's text unless a hook sets the flag again.
QString Database::failureText(const QString &sqliteText)
{
    if (!std::exchange(m_moved, false))
        return sqliteText;
    return QString::fromLatin1(kMovedError);
}

bool Database::createMessagesTable()
{
    return exec(QString::fromLatin1(kCreateMessages));
}

// The checkpoint comes a little later rather than at the next free turn: work that the commit's
// caller posted for that turn (a list refresh, the next messages to queue) goes first, on its own.
Database::Database(sqlite3 *db)
    : m_db(db), m_idle(std::make_unique<QObject>()),
      m_checkpoint(
          m_idle.get(),
          [this] {
              // Passive: pages a reader still needs stay in the log until a later checkpoint.
              if (m_db)
                  sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
          },
          kCheckpointDelayMs)
{}

Database::~Database()
{
    close();
}

// Only sets the choice; walCommitted acts on it at a commit that leaves at least kCheckpointPages
// pages in the log.
void Database::checkpointWhenIdle()
{
    m_checkpointLater = true;
}

// SQLite calls this after a commit, with the number of pages now in the write-ahead log. Below the
// limit nothing is done, and while a checkpoint is already posted the commits that follow leave
// the work to that one.
int Database::walCommitted(void *self, sqlite3 *db, const char *name, int pages)
{
    auto *d = static_cast<Database *>(self);
    // The commit went into the file this connection has open: when that is no longer the one at
    // the path, the statement fails (the commit stays where it went).
    if (d->hasMoved()) {
        d->m_moved = true;
        return SQLITE_IOERR;
    }
    // Without checkpointWhenIdle, as SQLite's own hook does (which this one replaces).
    if (pages < kCheckpointPages || d->m_checkpoint.isPosted())
        return SQLITE_OK;
    // A posted checkpoint needs an application object with an event loop to run it. Without one
    // the log would keep growing, so the checkpoint is made here and now.
    if (!d->m_checkpointLater || !QCoreApplication::instance()) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    d->m_checkpoint.post();
    return SQLITE_OK;
}

// May be called more than once; the destructor calls it too. The shared pointers are cleared under
// the lock before the handle is closed, so that intakeVersion, which works under the same lock,
// cannot query a connection that is going away.
void Database::close()
{
    if (m_db) {
        {
            const std::lock_guard<std::recursive_mutex> guard(sharedIntake().lock);
            if (sharedIntake().db == this)
                sharedIntake().db = nullptr;
            if (sharedIntake().main == this)
                sharedIntake().main = nullptr;
        }
        // SQLite leaves the write-ahead log of a file that was renamed or removed at the path: a
        // connection to the file now there would read this one's pages from it. Emptied first.
        if (hasMoved())
            sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        // The v2 form accepts statements that are still open: SQLite frees the connection when the
        // last of them is finalized.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

// Has to follow the failing call directly, since SQLite keeps the message of the latest call on
// the connection. A closed database has no such message and gets a text and code of its own.
void Database::noteError()
{
    m_lastError = m_db ? failureText(QString::fromUtf8(sqlite3_errmsg(m_db))) : QStringLiteral("database is closed");
    m_lastErrorCode = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_MISUSE;
}

// On failure the error is noted and an invalid Statement returned, so callers test isValid()
// before they rely on it. The Statement keeps a pointer to this object for noting errors.
Statement Database::prepare(const QString &sql)
{
    if (!m_db) {
        noteError();
        return Statement();
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &stmt, nullptr) != SQLITE_OK) {
        noteError();
        sqlite3_finalize(stmt);
        return Statement();
    }
    return Statement(this, stmt);
}

// For SQL without parameters; result rows are dropped. SQLite allocates the message, which must go
// back through sqlite3_free, and may leave it null, in which case the general text for the code is
// used.
bool Database::exec(const QString &sql)
{
    if (!m_db) {
        noteError();
        return false;
    }
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        m_lastError = failureText(message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc)));
        m_lastErrorCode = rc;
        sqlite3_free(message);
        return false;
    }
    return true;
}

// Belongs to the connection and not to a statement, so it has to be read before the next insert.
qint64 Database::lastInsertRowId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

// The row count of the latest finished INSERT, UPDATE or DELETE on this connection. Other
// statements leave it as it was, so it tells something only right after one of those three.
int Database::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

// False means either no such table or a failed query; queryOk separates the two. The name is
// compared with its letter case.
bool Database::hasTable(const QString &name, bool *queryOk)
{
    Statement s = prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1"));
    if (!s.isValid()) {
        if (queryOk)
            *queryOk = false;
        return false;
    }
    s.bindText(1, name);
    const Statement::Step r = s.step();
    if (queryOk)
        *queryOk = r != Statement::Step::Error;
    return r == Statement::Step::Row;
}

namespace {

// With Text::Later the text column is given as absent, so readRow leaves MsgText empty and marks
// it as not loaded. That mark makes updateMessage keep the stored text and loadMessageText fetch
// it.
Database::MessageColumns columnsToRead(const Statement &s, Database::Text text)
{
    Database::MessageColumns columns = Database::MessageColumns::of(s);
    if (text == Database::Text::Later) {
        columns.MsgText = -1;
        columns.textLater = true;
    }
    return columns;
}

} // namespace

// The visitor sees the statement standing on the current row and must not step it. The column
// positions are looked up once for the whole query. False can come after some rows were visited,
// when a later step fails.
bool Database::visitMessages(Text text, const std::function<void(const Statement &, const MessageColumns &)> &visit)
{
    Statement s = prepare(QStringLiteral("SELECT * FROM Messages ORDER BY RecNum ASC"));
    const MessageColumns columns = columnsToRead(s, text);
    Statement::Step r = s.isValid() ? s.step() : Statement::Step::Error;
    while (r == Statement::Step::Row) {
        visit(s, columns);
        r = s.step();
    }
    return r == Statement::Step::Done;
}

// After an error the list may still hold the rows read before it; ok tells whether it is complete.
std::vector<Msg> Database::loadMessages(bool *ok, Text text)
{
    std::vector<Msg> list;
    const bool read =
        visitMessages(text, [&](const Statement &s, const MessageColumns &c) { list.push_back(messageFromRow(s, c)); });
    if (ok)
        *ok = read;
    return list;
}

namespace {
constexpr qint64 kOnePassCacheKiB = 2 * 1024;
} // namespace

std::vector<std::shared_ptr<Msg>> Database::loadMessageList(bool *ok, Text text)
{
    // One pass over the whole table whose rows are kept as messages: through a small page cache,
    // so that it does not allocate the whole cache for pages read once (at start-up, most of its
    // time). The cache takes its size again afterwards and fills as later reads need it.
    std::optional<qint64> cacheSize;
    // The value is kept with its sign, so that putting it back restores the same unit: -25600 KiB
    // returns as -25600. If it cannot be read, the cache is left alone.
    if (Statement size = prepare(QStringLiteral("PRAGMA cache_size"));
        size.isValid() && size.step() == Statement::Step::Row)
        cacheSize = size.columnInt64(0);
    if (cacheSize)
        exec(QStringLiteral("PRAGMA cache_size=-%1").arg(kOnePassCacheKiB));
    const auto restore = qScopeGuard([&] {
        if (cacheSize)
            exec(QStringLiteral("PRAGMA cache_size=%1").arg(*cacheSize));
    });
    std::vector<std::shared_ptr<Msg>> list;
    const bool read = visitMessages(text, [&](const Statement &s, const MessageColumns &c) {
        auto m = std::make_shared<Msg>(Msg::Blank{});
        readRow(*m, s, c);
        list.push_back(std::move(m));
    });
    if (ok)
        *ok = read;
    return list;
}

// Without a value and with ok true there is no such row; with ok false the reading failed.
std::optional<Msg> Database::loadMessage(qint32 recNum, bool *ok)
{
    std::vector<std::optional<Msg>> rows = loadMessagesByRecNum({recNum}, ok);
    return rows.empty() ? std::nullopt : std::move(rows.front());
}

// While ok is true, entry i answers recNums[i], and a number without a row gives an empty entry.
// An error ends the loop: asked for 4, 7 and 9 with a failure at 7, the result has two entries,
// the second empty.
std::vector<std::optional<Msg>> Database::loadMessagesByRecNum(const std::vector<qint32> &recNums, bool *ok, Text text)
{
    std::vector<std::optional<Msg>> rows;
    rows.reserve(recNums.size());
    Statement s = prepare(QStringLiteral("SELECT * FROM Messages WHERE RecNum=?1"));
    bool good = s.isValid();
    const MessageColumns columns = columnsToRead(s, text);
    for (auto n = recNums.begin(); good && n != recNums.end(); ++n) {
        s.bindInt(1, *n);
        const Statement::Step r = s.step();
        good = r != Statement::Step::Error;
        rows.push_back(r == Statement::Step::Row ? std::optional<Msg>(messageFromRow(s, columns)) : std::nullopt);
        s.reset();
    }
    if (ok)
        *ok = good;
    return rows;
}

// Does nothing for a message that has its text. When the row is gone or the read fails, TextLoaded
// stays false, so a later updateMessage still will not overwrite the stored text with an empty
// one.
bool Database::loadMessageText(Msg &m)
{
    if (m.TextLoaded)
        return true;
    Statement s = prepare(QStringLiteral("SELECT MsgText FROM Messages WHERE RecNum=?1"));
    if (!s.isValid())
        return false;
    s.bindInt(1, m.RecNum);
    if (s.step() != Statement::Step::Row)
        return false;
    m.MsgText = s.columnText(0);
    m.TextLoaded = true;
    return true;
}

// SQLite chooses the number; m.RecNum is not used. The return value 0 stands for failure.
qint32 Database::insertMessage(const Msg &m)
{
    Statement s = prepare(QString::fromLatin1(kInsertMessage));
    if (!s.isValid())
        return 0;
    bindMessageColumns(s, m);
    if (!s.exec())
        return 0;
    return clampInt32(lastInsertRowId());
}

// Returns -1 on failure, 0 when no row has this RecNum and 1 when the row was written. The form of
// the statement depends on TextLoaded, as otherwise a copy read without its text would erase the
// stored one.
int Database::updateMessage(const Msg &m)
{
    Statement s = prepare(QString::fromLatin1(m.TextLoaded ? kUpdateMessage : kUpdateMessageKeepText));
    if (!s.isValid())
        return -1;
    bindMessageColumns(s, m);
    s.bindInt(18, m.RecNum);
    if (!s.exec())
        return -1;
    return changes();
}

int Database::deleteMessage(qint32 recNum)
{
    Statement s = prepare(QStringLiteral("DELETE FROM Messages WHERE RecNum=?1"));
    if (!s.isValid())
        return -1;
    s.bindInt(1, recNum);
    if (!s.exec())
        return -1;
    return changes();
}

// Sets LastSend and the interval of several messages and notes a hand-over for each, all in one
// transaction. A message whose row is gone does not fail the rest: its written flag just stays
// false. When the whole fails, every flag is false.
bool Database::stampMessages(std::vector<Stamp> &stamps, const FwDate &lastSend)
{
    for (Stamp &s : stamps)
        s.written = false;
    // IMMEDIATE takes the write lock at the start, so no other connection can change a row between
    // the copying of its old values and the update.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    bool ok = createHandovers();
    // The hand-over keeps the values the row had before this stamp, so that a stamp whose message
    // never went out can be taken back.
    Statement note =
        prepare(QStringLiteral("INSERT INTO Handovers (RecNum, EarlierLastSend, EarlierInterval, StampedAt) "
                               "SELECT RecNum, LastSend, ScheduleInterval, ?2 FROM Messages WHERE RecNum=?1"));
    Statement update = prepare(QStringLiteral("UPDATE Messages SET LastSend=?1, ScheduleInterval=?2 WHERE RecNum=?3"));
    ok = ok && note.isValid() && update.isValid();
    for (auto s = stamps.begin(); ok && s != stamps.end(); ++s) {
        // The note has to run before the update, because it copies the values still in the row.
        // With LastSend at 10:00 and a stamp of 12:00, it keeps 10:00 as EarlierLastSend and 12:00
        // as StampedAt.
        note.bindInt(1, s->recNum);
        note.bindDate(2, lastSend);
        ok = note.exec();
        note.reset();
        update.bindDate(1, lastSend);
        update.bindInt(2, s->interval);
        update.bindInt(3, s->recNum);
        ok = ok && update.exec();
        // The update is the latest write here, so changes() counts its rows and not those of the
        // note.
        s->written = ok && changes() == 1;
        update.reset();
    }
    // Finalized before the end of the transaction.
    note = Statement();
    update = Statement();
    if (ok && exec(QStringLiteral("COMMIT")))
        return true;
    rollBack();
    for (Stamp &s : stamps)
        s.written = false;
    return false;
}

// Running ROLLBACK can replace the noted error, so the one that caused the rollback is saved and
// put back. SQLite may have ended the transaction already, as after a refused commit, and a
// ROLLBACK would then fail; hence the test.
void Database::rollBack()
{
    const QString error = m_lastError;
    const int code = m_lastErrorCode;
    if (!inAutocommit())
        exec(QStringLiteral("ROLLBACK"));
    m_lastError = error;
    m_lastErrorCode = code;
}

// The work must not begin a transaction itself, since SQLite does not nest them, and must have
// finished its statements when it returns. If it returns false or the commit fails, everything it
// wrote is undone.
bool Database::inTransaction(const std::function<bool()> &work)
{
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    if (work() && exec(QStringLiteral("COMMIT")))
        return true;
    rollBack();
    return false;
}

// Can be run at the start of any transaction that needs the tables; if that transaction is rolled
// back, tables it created go with it.
bool Database::createHandovers()
{
    return exec(QString::fromLatin1(kCreateHandovers)) && exec(QString::fromLatin1(kCreateUnreached));
}

// Drops the oldest hand-over of the message and leaves later ones. True means that the statement
// ran, also when there was none to drop: min(Id) is then NULL and matches no row. changes() tells
// the two cases apart.
bool Database::releaseHandover(qint32 recNum)
{
    Statement s =
        prepare(QStringLiteral("DELETE FROM Handovers WHERE Id=(SELECT min(Id) FROM Handovers WHERE RecNum=?1)"));
    if (!s.isValid())
        return false;
    s.bindInt(1, recNum);
    return s.exec();
}

// In the order of stamping; a message stamped twice and not yet released appears twice.
std::vector<qint32> Database::handovers(bool *ok)
{
    std::vector<qint32> recNums;
    Statement s = prepare(QStringLiteral("SELECT RecNum FROM Handovers ORDER BY Id ASC"));
    Statement::Step r = s.isValid() ? s.step() : Statement::Step::Error;
    for (; r == Statement::Step::Row; r = s.step())
        recNums.push_back(s.columnInt(0));
    if (ok)
        *ok = r == Statement::Step::Done;
    return recNums;
}

// Releasing the hand-over and recording the addresses left open happen together or not at all, so
// a message cannot lose its hand-over without the record taking its place.
bool Database::releaseHandover(const Unreached &left)
{
    return inTransaction([&] {
        if (!createHandovers() || !releaseHandover(left.recNum))
            return false;
        // Has to be read before replaceUnreached runs its own statements. No SQLite call failed
        // here, so the error is set by hand; rollBack keeps it.
        if (changes() == 0) {
            m_lastError = QStringLiteral("message %1 is no longer handed over in this database").arg(left.recNum);
            m_lastErrorCode = SQLITE_NOTFOUND;
            return false;
        }
        return replaceUnreached(left);
    });
}

// Writes the record alone; the message's hand-over stays as it is.
bool Database::recordUnreached(const Unreached &left)
{
    return inTransaction([&] { return createHandovers() && replaceUnreached(left); });
}

// The old rows go first and the new ones follow, so it belongs inside a transaction, as both
// callers have it: a failure halfway would otherwise leave a shortened list. With both lists empty
// it just removes the record.
bool Database::replaceUnreached(const Unreached &left)
{
    if (!dropUnreached(left.recNum))
        return false;
    Statement add = prepare(QStringLiteral("INSERT INTO Unreached (RecNum, Address, UnderWay) VALUES (?1, ?2, ?3)"));
    bool ok = add.isValid();
    // Addresses are added in list order, so reading them back by Id gives each list in the order
    // it had.
    for (const bool underWay : {true, false}) {
        for (const QString &address : underWay ? left.underWay : left.waiting) {
            if (!ok)
                break;
            add.bindInt(1, left.recNum);
            add.bindText(2, address);
            add.bindBool(3, underWay);
            ok = add.exec();
            add.reset();
        }
    }
    return ok;
}

// The table is created if needed, since preparing the DELETE fails on a database without it.
bool Database::dropUnreached(qint32 recNum)
{
    if (!exec(QString::fromLatin1(kCreateUnreached)))
        return false;
    Statement drop = prepare(QStringLiteral("DELETE FROM Unreached WHERE RecNum=?1"));
    if (!drop.isValid())
        return false;
    drop.bindInt(1, recNum);
    return drop.exec();
}

// Gathers the rows into one record for each message, in the order in which the messages first
// appear.
std::vector<Database::Unreached> Database::unreached(bool *ok)
{
    std::vector<Unreached> records;
    Statement s = prepare(QStringLiteral("SELECT RecNum, Address, UnderWay FROM Unreached ORDER BY Id ASC"));
    Statement::Step r = s.isValid() ? s.step() : Statement::Step::Error;
    std::map<qint32, std::size_t> at; // where each message's record is in records
    for (; r == Statement::Step::Row; r = s.step()) {
        const qint32 recNum = s.columnInt(0);
        // The position is stored only for a number not seen before. Rows for the messages 5, 8 and
        // 5 give two records, and the third row finds position 0 again.
        const auto [known, added] = at.try_emplace(recNum, records.size());
        if (added)
            records.push_back(Unreached{recNum, {}, {}});
        // Taken after the push_back, which may move the records in memory and would leave an
        // earlier reference dangling.
        Unreached &record = records[known->second];
        (s.columnBool(2) ? record.underWay : record.waiting) << s.columnText(1);
    }
    if (ok)
        *ok = r == Statement::Step::Done;
    return records;
}

// Gives every stamp that is still handed over its earlier values back, then empties both tables
// and returns what was in Unreached. The two output lists stay empty unless the commit succeeds,
// so they describe what the file holds.
bool Database::restoreHandovers(std::vector<Restored> &restored, std::vector<Unreached> &unreached)
{
    restored.clear();
    unreached.clear();
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    bool ok = createHandovers();
    std::vector<qint64> ids;
    {
        Statement list = prepare(QStringLiteral("SELECT Id FROM Handovers ORDER BY Id DESC"));
        Statement::Step r = list.isValid() ? list.step() : Statement::Step::Error;
        for (; r == Statement::Step::Row; r = list.step())
            ids.push_back(list.columnInt64(0));
        ok = ok && r == Statement::Step::Done;
    }
    // Newest first: a message stamped twice gets back the value from before its first stamp. A row
    // that no longer carries the stamp (edited meanwhile) is left as it is.
    Statement back = prepare(
        QStringLiteral("UPDATE Messages SET LastSend=h.EarlierLastSend, ScheduleInterval=h.EarlierInterval FROM "
                       "(SELECT RecNum, EarlierLastSend, EarlierInterval, StampedAt FROM Handovers WHERE Id=?1) AS h "
                       "WHERE Messages.RecNum=h.RecNum AND Messages.LastSend IS h.StampedAt RETURNING Messages.RecNum, "
                       "Messages.LastSend"));
    // Keeps one value for each message. A second restore of the same message overwrites the first,
    // so what remains is the LastSend that the row ends with.
    std::map<qint32, FwDate> now;
    ok = ok && back.isValid();
    // Say LastSend was 10:00 and the message was stamped at 11:00 and 12:00. The newer hand-over
    // matches 12:00 and sets 11:00, then the older one matches 11:00 and sets 10:00. In the other
    // order the older one would not match, and the row would end at 11:00.
    for (auto id = ids.begin(); ok && id != ids.end(); ++id) {
        back.bindInt(1, *id);
        Statement::Step r = back.step();
        for (; r == Statement::Step::Row; r = back.step())
            now[back.columnInt(0)] = back.columnDate(1);
        ok = r == Statement::Step::Done;
        back.reset();
    }
    back = Statement();
    // Hand-overs that matched no row go as well: their messages were edited or deleted meanwhile,
    // and nothing of them is to be restored.
    ok = ok && exec(QStringLiteral("DELETE FROM Handovers"));
    // The records of messages that went out in part: they keep their stamps.
    std::vector<Unreached> records;
    if (ok)
        records = this->unreached(&ok);
    ok = ok && exec(QStringLiteral("DELETE FROM Unreached"));
    if (ok && exec(QStringLiteral("COMMIT"))) {
        for (const auto &[recNum, lastSend] : now)
            restored.push_back({recNum, lastSend});
        unreached = std::move(records);
        return true;
    }
    rollBack();
    return false;
}

// Takes back the oldest hand-over of one message. True with restored empty means that no row was
// changed, because there was no hand-over or the row no longer carries its stamp. A hand-over that
// was found is dropped either way.
bool Database::restoreHandover(qint32 recNum, std::optional<Restored> &restored)
{
    restored.reset();
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    std::optional<Restored> back;
    // The subquery picks the row by the same min(Id) that releaseHandover deletes by, so within
    // this transaction both mean the same hand-over. IS, unlike =, also matches NULL with NULL.
    Statement set = prepare(QStringLiteral(
        "UPDATE Messages SET LastSend=h.EarlierLastSend, ScheduleInterval=h.EarlierInterval FROM "
        "(SELECT RecNum, EarlierLastSend, EarlierInterval, StampedAt FROM Handovers WHERE Id=(SELECT min(Id) FROM "
        "Handovers WHERE RecNum=?1)) AS h WHERE Messages.RecNum=h.RecNum AND Messages.LastSend IS h.StampedAt "
        "RETURNING Messages.RecNum, Messages.LastSend"));
    if (set.isValid())
        set.bindInt(1, recNum);
    Statement::Step r = set.isValid() ? set.step() : Statement::Step::Error;
    for (; r == Statement::Step::Row; r = set.step())
        back = Restored{set.columnInt(0), set.columnDate(1)};
    bool ok = r == Statement::Step::Done;
    set = Statement();
    ok = ok && releaseHandover(recNum);
    if (ok && exec(QStringLiteral("COMMIT"))) {
        restored = back;
        return true;
    }
    rollBack();
    return false;
}

// True does not mean that every message was stored: one that SQLite refused keeps RecNum 0 while
// the others are committed. An empty list succeeds without a transaction.
bool Database::insertMessages(std::vector<Msg> &messages)
{
    for (Msg &m : messages)
        m.RecNum = 0;
    if (messages.empty())
        return true;
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    Statement insert = prepare(QString::fromLatin1(kInsertMessage));
    bool ok = insert.isValid();
    for (auto m = messages.begin(); ok && m != messages.end(); ++m) {
        bindMessageColumns(insert, *m);
        // A row that is refused costs only itself, unless SQLite gave up the whole transaction.
        if (insert.exec())
            m->RecNum = clampInt32(lastInsertRowId());
        else
            ok = !inAutocommit();
        insert.reset();
    }
    insert = Statement();
    if (ok && exec(QStringLiteral("COMMIT")))
        return true;
    rollBack();
    // The numbers given out belong to rows that were just rolled back and could later go to other
    // messages.
    for (Msg &m : messages)
        m.RecNum = 0;
    return false;
}

QString Database::fileName() const
{
    const char *file = m_db ? sqlite3_db_filename(m_db, "main") : nullptr;
    return file ? QFile::decodeName(file) : QString();
}

// Asks SQLite how the connection was opened and writes nothing, so it does not notice a full disk
// or a lock; proveWritable makes a real write. When access() refuses the file, its error is the
// more exact reason.
bool Database::isWritable(QString *reason) const
{
    if (!m_db) {
        if (reason)
            *reason = QStringLiteral("database is closed");
        return false;
    }
    if (sqlite3_db_readonly(m_db, "main") != 1)
        return true;
    if (reason) {
        const char *file = sqlite3_db_filename(m_db, "main");
        *reason = file && *file && ::access(file, W_OK) != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                                             : QStringLiteral("attempt to write a readonly database");
    }
    return false;
}

// Commits a real write, so that locks, disk errors and a moved file show up. The row is inserted
// and deleted in the same transaction, so no hand-over is left behind, though the two tables may
// be new.
bool Database::proveWritable()
{
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    bool ok = createHandovers();
    ok = ok && exec(QStringLiteral("INSERT INTO Handovers (RecNum) VALUES (NULL)"));
    // last_insert_rowid() is the row of the line above, so the hand-overs of real messages are not
    // touched.
    ok = ok && exec(QStringLiteral("DELETE FROM Handovers WHERE Id=last_insert_rowid()"));
    if (ok && exec(QStringLiteral("COMMIT")))
        return true;
    rollBack();
    return false;
}

// Changes the schedule columns of one message and returns as updateMessage does. Optional values
// that are not set leave their columns alone, while LastSend is put to FwDate(0) each time.
int Database::updateSchedule(qint32 recNum, const ScheduleUpdate &u)
{
    QStringList columns;
    std::vector<std::function<void(Statement &, int)>> binders;
    // Adds a column and its binder together, so that both lists have the same order and entry k
    // belongs to parameter k + 1.
    const auto set = [&](const char *column, std::function<void(Statement &, int)> bind) {
        columns << QString::fromLatin1(column);
        binders.push_back(std::move(bind));
    };
    // The inner functions hold their value by copy, as they run only after the SQL has been put
    // together and prepared.
    const auto date = [](FwDate d) { return [d](Statement &s, int i) { s.bindDate(i, d); }; };
    const auto number = [](qint64 n) { return [n](Statement &s, int i) { s.bindInt(i, n); }; };
    const auto flag = [](bool b) { return [b](Statement &s, int i) { s.bindBool(i, b); }; };
    set("Active", flag(u.active));
    set("ScheduleType", number(u.scheduleType));
    set("StartDate", date(u.startDate));
    set("EndDate", date(u.endDate));
    set("HasStartDate", flag(u.hasStartDate));
    set("HasEndDate", flag(u.hasEndDate));
    if (u.scheduleInterval)
        set("ScheduleInterval", number(*u.scheduleInterval));
    if (u.scheduleTimeDate)
        set("ScheduleTimeDate", date(*u.scheduleTimeDate));
    if (u.schedulePercent)
        set("SchedulePercent", number(*u.schedulePercent));
    set("LastSend", date(FwDate(0)));

    QString sql = QStringLiteral("UPDATE Messages SET ");
    // Without an optional value there are seven columns, so the SQL runs from Active=?1 to
    // LastSend=?7 and ends in WHERE RecNum=?8. Each optional value that is set moves the later
    // numbers up by one.
    for (int k = 0; k < columns.size(); ++k)
        sql += (k ? QStringLiteral(", ") : QString()) + columns[k] + QStringLiteral("=?") + QString::number(k + 1);
    sql += QStringLiteral(" WHERE RecNum=?") + QString::number(columns.size() + 1);
    Statement s = prepare(sql);
    if (!s.isValid())
        return -1;
    for (size_t k = 0; k < binders.size(); ++k)
        binders[k](s, static_cast<int>(k) + 1);
    s.bindInt(static_cast<int>(binders.size()) + 1, recNum);
    if (!s.exec())
        return -1;
    return changes();
}

// The subject and address list handed to the visitor are views into SQLite's memory and last only
// for that call.
bool Database::visitMessageList(const std::function<void(const MessageListRow &)> &visit)
{
    // Only the columns the list shows: the message texts are never read for it.
    Statement s = prepare(QStringLiteral("SELECT RecNum, Active, MsgSubject, MsgTo FROM Messages ORDER BY RecNum ASC"));
    if (!s.isValid()) // no table: no rows; a table without a column of the list: an error
        return !hasTable(QStringLiteral("Messages"));
    while (s.step() == Statement::Step::Row) {
        MessageListRow r;
        r.recNum = s.columnInt(0);
        r.active = s.columnBool(1);
        r.subject = s.columnUtf8(2);
        r.to = s.columnUtf8(3);
        visit(r);
    }
    return true;
}

// Calls visit once for each number asked for, in that order, with null where there is no row. An
// error stops it with false; the visits made until then stand.
bool Database::visitMessageListRows(const std::vector<qint32> &recNums,
                                    const std::function<void(qint32, const MessageListRow *)> &visit)
{
    Statement s = prepare(QStringLiteral("SELECT RecNum, Active, MsgSubject, MsgTo FROM Messages WHERE RecNum=?1"));
    if (!s.isValid())
        return false;
    for (const qint32 n : recNums) {
        s.bindInt(1, n);
        const Statement::Step step = s.step();
        if (step == Statement::Step::Error)
            return false;
        if (step == Statement::Step::Row) {
            MessageListRow r;
            r.recNum = s.columnInt(0);
            r.active = s.columnBool(1);
            r.subject = s.columnUtf8(2);
            r.to = s.columnUtf8(3);
            visit(n, &r);
        } else {
            visit(n, nullptr);
        }
        // Comes after the visit, since it ends the views in the row.
        s.reset();
    }
    return true;
}

// Takes the state of the database as counters: rows changed by this connection, and the data
// version, which SQLite changes when another connection commits. Comparing two stamps tells
// whether something was written between them without reading the table.
std::optional<Database::ChangeStamp> Database::changeStamp()
{
    if (!m_db)
        return std::nullopt;
    ChangeStamp stamp;
    stamp.connection = m_serial;
    stamp.file = QString::fromUtf8(sqlite3_db_filename(m_db, "main"));
    stamp.ownChanges = sqlite3_total_changes64(m_db);
    // The intake's version is read before and after this connection's own. If both readings agree,
    // nobody but the intake committed in between, so the values belong together; otherwise the
    // intake fields keep their defaults and the stamp makes no statement about it.
    const std::optional<std::pair<quint64, qint64>> intakeBefore = intakeVersion();
    // Changes that other connections committed.
    Statement s = prepare(QStringLiteral("PRAGMA data_version"));
    if (!s.isValid() || s.step() != Statement::Step::Row)
        return std::nullopt;
    stamp.dataVersion = s.columnInt64(0);
    if (intakeBefore && intakeBefore == intakeVersion()) {
        stamp.intakeConnection = intakeBefore->first;
        stamp.intakeVersion = intakeBefore->second;
    }
    return stamp;
}

// If the intake commits, this connection's data version moves but the intake's own does not, and
// the answer is true. If another program commits, both move and it is false. It is also false when
// this connection and the intake both wrote, as each one's write moves the other's version.
bool Database::ChangeStamp::onlyOwnWritesSince(const ChangeStamp &earlier) const
{
    if (connection != earlier.connection || file != earlier.file)
        return false;
    // No other connection wrote, or nobody but the intake connection did.
    return dataVersion == earlier.dataVersion ||
           (intakeConnection != 0 && intakeConnection == earlier.intakeConnection &&
            intakeVersion == earlier.intakeVersion);
}

// To be held while the intake connection is used. Connections are opened without SQLite's own
// locking, and intakeVersion may run a query on the intake's from another thread.
std::unique_lock<std::recursive_mutex> Database::intakeConnectionLock()
{
    return std::unique_lock<std::recursive_mutex>(sharedIntake().lock);
}

// The data version as the intake connection sees it, with that connection's serial, so that a
// version from an earlier intake connection is not compared with one from a later. No value when
// there is no intake connection, when it is this one, or when the file identities are unknown or
// differ.
std::optional<std::pair<quint64, qint64>> Database::intakeVersion() const
{
    const std::lock_guard<std::recursive_mutex> guard(sharedIntake().lock);
    Database *intake = sharedIntake().db;
    // Only a connection to the very file this one has open tells of its writes.
    if (!intake || intake == this || !intake->m_db || m_file.inode == 0 || intake->m_file != m_file)
        return std::nullopt;
    Statement s = intake->prepare(QStringLiteral("PRAGMA data_version"));
    if (!s.isValid() || s.step() != Statement::Step::Row)
        return std::nullopt;
    return std::make_pair(intake->m_serial, s.columnInt64(0));
}

// A closed database counts as being outside a transaction, so rollBack does not attempt a ROLLBACK
// on it.
bool Database::inAutocommit() const
{
    return !m_db || sqlite3_get_autocommit(m_db) != 0;
}

// Finds the positions by name, so the order of columns in the file does not matter and a missing
// one becomes -1. Doing it once for each query spares the name lookups for every row.
Database::MessageColumns Database::MessageColumns::of(const Statement &statement)
{
    MessageColumns c;
    c.RecNum = statement.columnIndex("RecNum");
    c.Active = statement.columnIndex("Active");
    c.MsgFrom = statement.columnIndex("MsgFrom");
    c.MsgTo = statement.columnIndex("MsgTo");
    c.MsgBCC = statement.columnIndex("MsgBCC");
    c.MsgSubject = statement.columnIndex("MsgSubject");
    c.MsgText = statement.columnIndex("MsgText");
    c.MsgFile = statement.columnIndex("MsgFile");
    c.MsgType = statement.columnIndex("MsgType");
    c.ScheduleType = statement.columnIndex("ScheduleType");
    c.ScheduleInterval = statement.columnIndex("ScheduleInterval");
    c.SchedulePercent = statement.columnIndex("SchedulePercent");
    c.ScheduleTimeDate = statement.columnIndex("ScheduleTimeDate");
    c.LastSend = statement.columnIndex("LastSend");
    c.HasStartDate = statement.columnIndex("HasStartDate");
    c.StartDate = statement.columnIndex("StartDate");
    c.HasEndDate = statement.columnIndex("HasEndDate");
    c.EndDate = statement.columnIndex("EndDate");
    return c;
}

Msg Database::messageFromRow(const Statement &row, const MessageColumns &c)
{
    Msg m{Msg::Blank{}};
    readRow(m, row, c);
    return m;
}

// Overwrites every field listed here from the row the statement stands on. Numbers beyond 32 bits
// are clamped, and absent columns give the default of their type.
void Database::readRow(Msg &m, const Statement &row, const MessageColumns &c)
{
    m.RecNum = row.columnInt(c.RecNum);
    m.Active = row.columnBool(c.Active);
    m.MsgFrom = row.columnText(c.MsgFrom);
    m.MsgTo = row.columnText(c.MsgTo);
    // The counterpart of parameter 4 in bindMessageColumns.
    m.MsgCC = row.columnText(c.MsgBCC);
    m.MsgSubject = row.columnText(c.MsgSubject);
    m.MsgText = row.columnText(c.MsgText);
    // Also true when the table has no text column at all: what counts is whether the text was left
    // out on purpose.
    m.TextLoaded = !c.textLater;
    m.MsgFile = row.columnText(c.MsgFile);
    m.MsgType = row.columnInt(c.MsgType);
    m.ScheduleType = row.columnInt(c.ScheduleType);
    m.ScheduleInterval = row.columnInt(c.ScheduleInterval);
    m.SchedulePercent = row.columnInt(c.SchedulePercent);
    m.ScheduleTimeDate = row.columnDate(c.ScheduleTimeDate);
    m.LastSend = row.columnDate(c.LastSend);
    m.HasStartDate = row.columnBool(c.HasStartDate);
    m.StartDate = row.columnDate(c.StartDate);
    m.HasEndDate = row.columnBool(c.HasEndDate);
    m.EndDate = row.columnDate(c.EndDate);
}

// Blanks around the text and letter case are ignored: " TRUE ", "T" and "yes" are true. Otherwise
// the text must be a number other than zero, so "1" and "0.5" are true, while "0", "false", "no"
// and other words are false.
bool Database::decodeBoolText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
        t.compare(QLatin1String("t"), Qt::CaseInsensitive) == 0 ||
        t.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok && v != 0.0;
}
