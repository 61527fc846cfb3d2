#pragma once

#include "core/Msg.h"
#include "platform/FwDate.h"
#include "platform/PostedCall.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class Database;
class DatabaseTestAccess;
class QObject;
struct ScheduleUpdate;

// One prepared SQL statement. Values are always bound, never spliced into the SQL text.
// Parameters are numbered from 1 (?1, ?2 ...); columns from 0, or found by name.
class Statement
{
public:
    enum class Step { Row, Done, Error };

    Statement() = default;
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    // False when preparing failed (the database's error message tells why).
    bool isValid() const { return m_stmt != nullptr; }

    void bindInt(int index, qint64 value);
    void bindText(int index, const QString &text);
    void bindBool(int index, bool value);
    void bindDate(int index, const FwDate &date); // the shared date form, see Database::encodeDate
    void bindNull(int index);

    // Runs one step; on Error the database's error message is kept (Database::errorMessage).
    Step step();
    // Runs the statement to its end; true when no error was reported.
    bool exec();
    // Makes the statement ready to run again with new bindings.
    void reset();

    // Reading the current row. A column that is missing or NULL gives "", 0, false or the zero date.
    int columnCount() const;
    int columnIndex(const char *name) const; // -1 when no column has that name (case-insensitive)
    bool isNull(int column) const;
    qint64 columnInt64(int column) const;
    qint32 columnInt(int column) const; // clamped to the Int32 range
    QString columnText(int column) const;
    // The column's text as SQLite holds it (UTF-8, not checked), valid until the next step.
    QByteArrayView columnUtf8(int column) const;
    bool columnBool(int column) const;
    FwDate columnDate(int column) const;

    qint32 intByName(const char *name) const { return columnInt(columnIndex(name)); }
    QString textByName(const char *name) const { return columnText(columnIndex(name)); }
    bool boolByName(const char *name) const { return columnBool(columnIndex(name)); }
    FwDate dateByName(const char *name) const { return columnDate(columnIndex(name)); }

private:
    friend class Database;
    Statement(Database *db, sqlite3_stmt *stmt) : m_db(db), m_stmt(stmt) {}
    bool validColumn(int column) const;

    Database *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};

// One connection to an SQLite database file, in autocommit mode: every write is durable when
// the call returns, and there is no transaction left open for a later writer to commit. A write
// of several statements takes the write lock at its BEGIN IMMEDIATE, waiting for another
// connection's write as long as the busy timeout allows: a transaction that read first and wrote
// later would fail at once when another connection had committed in between.
// A connection is used on the thread that opened it only: the event loop's, or the message intake's
// writer thread with a connection of its own (whose data_version the event loop reads under a
// lock, see intakeConnectionLock).
class Database
{
public:
    // The exact statement that creates table Messages.
    static const char *const kCreateMessages;

    // Opens an existing database file (create false) or makes a new one (create true).
    // Returns nullptr on failure and puts SQLite's message into *error.
    static std::unique_ptr<Database> open(const QString &path, bool create, QString *error = nullptr);

    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void close();
    bool isOpen() const { return m_db != nullptr; }

    // The message of the last failure reported by this connection.
    QString errorMessage() const { return m_lastError; }
    // What that failure was, as SQLite's (extended) result code: SQLITE_FULL for a full disk,
    // SQLITE_BUSY for a database another connection holds locked ...; SQLITE_MISUSE without a
    // connection.
    int errorCode() const { return m_lastErrorCode; }

    // Makes table Messages (kCreateMessages); false when that failed (errorMessage tells why).
    bool createMessagesTable();

    qint64 lastInsertRowId() const;
    int changes() const; // rows changed by the last INSERT, UPDATE or DELETE

    // False also when the query itself fails (a file that is not a database); see errorMessage().
    bool hasTable(const QString &name, bool *queryOk = nullptr);

    // ---- Table Messages: the one mapping between Msg and its row ------------------------------
    // Column MsgBCC holds the field MsgCC. Every reader and writer of the table goes through here
    // or through the codec below.
    // Whether a read fills MsgText or leaves it to a later loadMessageText (Msg::TextLoaded false).
    enum class Text { Read, Later };
    std::vector<Msg> loadMessages(bool *ok = nullptr, Text text = Text::Read); // SELECT * ... ORDER BY RecNum ASC
    // The same rows, each built once in its own shared block (the working list's form).
    std::vector<std::shared_ptr<Msg>> loadMessageList(bool *ok = nullptr, Text text = Text::Read);
    // nullopt when there is no such row or on an error; *ok tells the two apart.
    std::optional<Msg> loadMessage(qint32 recNum, bool *ok = nullptr);
    // The rows with these record numbers, in the same order (nullopt: no such row), through one
    // prepared statement; *ok is false when a read failed.
    std::vector<std::optional<Msg>> loadMessagesByRecNum(const std::vector<qint32> &recNums, bool *ok = nullptr,
                                                         Text text = Text::Read);
    // Fills in MsgText of a copy read with Text::Later (nothing to do for one that has it). False
    // when the row is gone or cannot be read; m is then left as it was.
    bool loadMessageText(Msg &m);
    // Inserts the 17 columns other than RecNum; returns the new RecNum, 0 on failure.
    qint32 insertMessage(const Msg &m);
    // Updates all columns of row m.RecNum (MsgText only when m.TextLoaded); returns the number of
    // rows changed (0 or 1), -1 on failure.
    int updateMessage(const Msg &m);
    // Deletes row recNum; returns the number of rows deleted, -1 on failure.
    int deleteMessage(qint32 recNum);
    // The sending of one row to record: its new ScheduleInterval; written tells afterwards
    // whether the row was there to be written.
    struct Stamp
    {
        qint32 recNum = 0;
        qint32 interval = 0;
        bool written = false;
    };
    // Records sendings at lastSend (LastSend and ScheduleInterval of each row), all in one
    // transaction: true when it was committed (a row that is gone is simply not written), false
    // when none was stored (errorMessage tells why). The same transaction notes each written row
    // in table Handovers with the LastSend and ScheduleInterval it had before, until the remote
    // server has the message (releaseHandover) or the stamp is taken back (restoreHandovers).
    bool stampMessages(std::vector<Stamp> &stamps, const FwDate &lastSend);

    // ---- Messages stamped and handed to the SMTP client, not yet sent -------------------------
    // The table that holds them; made by createHandovers when it is missing.
    static const char *const kCreateHandovers;
    // Makes the tables Handovers and Unreached when they are missing.
    bool createHandovers();
    // The message recNum can no longer be sent again (the end of its text is going out, or its
    // sending ended): its oldest hand-over leaves the table. False on a failure.
    bool releaseHandover(qint32 recNum);
    // The record numbers still handed over, oldest first.
    std::vector<qint32> handovers(bool *ok = nullptr);
    // Takes back the stamps of every message still handed over: each row gets its earlier
    // LastSend and ScheduleInterval again, unless it was changed since the stamp (then it is left
    // as it is). The table is emptied in the same transaction. restored gets, per row set back,
    // its record number and the LastSend it has now. False (nothing changed) on a failure.
    struct Restored
    {
        qint32 recNum = 0;
        FwDate lastSend;
    };
    // The records of table Unreached (below) are taken out in the same transaction: unreached
    // gets them, for their recipients to be named.
    struct Unreached;
    bool restoreHandovers(std::vector<Restored> &restored, std::vector<Unreached> &unreached);
    // The same for the oldest hand-over of one message: restored gets the row set back (nothing
    // when the row was changed since its stamp, or there was no hand-over). False (nothing
    // changed) on a failure.
    bool restoreHandover(qint32 recNum, std::optional<Restored> &restored);

    // ---- Whom a message going out in several transactions has yet to reach --------------------
    // A message whose recipients go out in several transactions (beyond the remote server's limit
    // per transaction) is recorded, from the end of its first text until it ends, with the
    // recipients it has yet to reach, so that a start after a crash can name them: they never
    // get it for this due time, since the message keeps its stamp. One row per recipient.
    static const char *const kCreateUnreached;
    struct Unreached
    {
        qint32 recNum = 0;
        QStringList underWay; // the end of their transaction's text went out, unanswered
        QStringList waiting;  // left for a later transaction
        bool operator==(const Unreached &) const = default;
    };
    // The end of the text of message left.recNum is about to go out: its oldest hand-over leaves
    // the table and, when recipients wait for later transactions, left is recorded, in one
    // transaction. False (nothing changed) on a failure, and also when the message has no
    // hand-over here: it was taken back meanwhile (another copy that took the data folder set it
    // back, or the file at the database's path is another one now), so whoever has it now may
    // send it, and this copy must not.
    bool releaseHandover(const Unreached &left);
    // Records left in place of its message's earlier record. False (nothing changed) on a failure.
    bool recordUnreached(const Unreached &left);
    // The message recNum has ended: its record goes. False on a failure.
    bool dropUnreached(qint32 recNum);
    // Every record, oldest first; *ok false when they cannot be read.
    std::vector<Unreached> unreached(bool *ok = nullptr);

    // ---- Several new rows at once -------------------------------------------------------------
    // Inserts the messages in one transaction and puts each new RecNum into its RecNum (0 for a
    // row that was refused; the others are kept). False when the transaction as a whole failed:
    // then every RecNum is 0 and nothing is stored (errorMessage tells why).
    bool insertMessages(std::vector<Msg> &messages);

    // The database file this connection has open (empty for one in memory).
    QString fileName() const;

    // Whether this connection can write the file; *reason says why not.
    bool isWritable(QString *reason = nullptr) const;
    // Proves that a write can be committed (to the file and its write-ahead log) with a write
    // transaction that leaves no trace; false (errorMessage tells why) when it cannot.
    bool proveWritable();

    // Where table Messages' columns are in a statement's rows (-1: not selected, read as empty).
    // Found once per statement, then used for every row.
    struct MessageColumns
    {
        int RecNum = -1, Active = -1, MsgFrom = -1, MsgTo = -1, MsgBCC = -1, MsgSubject = -1, MsgText = -1,
            MsgFile = -1, MsgType = -1, ScheduleType = -1, ScheduleInterval = -1, SchedulePercent = -1,
            ScheduleTimeDate = -1, LastSend = -1, HasStartDate = -1, StartDate = -1, HasEndDate = -1, EndDate = -1;
        bool textLater = false; // MsgText not read: Msg::TextLoaded false
        static MessageColumns of(const Statement &statement);
    };
    // Builds a Msg from the current row of a statement that selected table Messages' columns.
    static Msg messageFromRow(const Statement &row, const MessageColumns &columns);
    static void readRow(Msg &m, const Statement &row, const MessageColumns &columns);

    // ---- For the web pages and the local SMTP server ------------------------------------------
    // Writes the schedule columns of row recNum that the update sets (the message itself is left
    // as it is) and LastSend as never; returns the number of rows changed (0 when the row is
    // gone), -1 on failure.
    int updateSchedule(qint32 recNum, const ScheduleUpdate &update);
    // What the message list shows of one row; the texts are as stored (UTF-8, not checked) and
    // valid during the call that is given the row only.
    struct MessageListRow
    {
        qint32 recNum = 0;
        bool active = false;
        QByteArrayView subject;
        QByteArrayView to;
    };
    // Gives every row to visit in RecNum order (none when there is no table). False when the
    // table lacks a column of the list.
    bool visitMessageList(const std::function<void(const MessageListRow &)> &visit);
    // The same for the rows with these record numbers, in the given order: row is nullptr when
    // there is no such row. False when a read failed or the table lacks a column of the list.
    bool visitMessageListRows(const std::vector<qint32> &recNums,
                              const std::function<void(qint32 recNum, const MessageListRow *row)> &visit);
    // Tells whether the database may have changed: equal stamps mean that no connection (this
    // one or another) has written in between. nullopt when that cannot be told.
    // dataVersion changes with every commit of another connection, the intake connection's
    // (below) as much as another program's. intakeVersion, the intake connection's own
    // data_version, changes with every commit but the intake's (this connection's and another
    // program's): between two stamps whose intakeVersion is the same, nobody but the intake wrote.
    // It is read on both sides of dataVersion and left out (-1) when it changed meanwhile, so that
    // a write falls after both values or before both.
    struct ChangeStamp
    {
        quint64 connection = 0; // this connection's serial number
        QString file;
        qint64 ownChanges = -1;
        qint64 dataVersion = -1;
        quint64 intakeConnection = 0; // 0: none open on the same file
        qint64 intakeVersion = -1;
        bool operator==(const ChangeStamp &) const = default;
        // Nobody but this program's own connections (this one and the intake's) wrote from the
        // earlier stamp to this one; the writes of this connection are not told apart.
        bool onlyOwnWritesSince(const ChangeStamp &earlier) const;
    };
    std::optional<ChangeStamp> changeStamp();

    // ---- The intake's connection ----------------------------------------------------------------
    // The message intake commits with a connection of its own on a thread of its own, to the
    // file that the main connection has open. Its data_version goes into the main connection's
    // change stamps (above): its thread uses it only while it holds intakeConnectionLock(), which
    // changeStamp takes to read it (closing it takes the lock too).
    static std::unique_lock<std::recursive_mutex> intakeConnectionLock();
    // Makes this the main connection, whose file the intake's connection opens.
    void shareAsMainConnection();
    // Opens the intake's connection. nullptr (error tells why) when no main connection is open or
    // the file at path is not the one it has open (replaced or removed meanwhile): then nothing
    // of that file was read, so the two connections never work on two files beside the same
    // write-ahead log.
    static std::unique_ptr<Database> openIntakeConnection(const QString &path, QString *error = nullptr);

    // ---- The file at the database's path --------------------------------------------------------
    // Whether the file at the path this connection opened is no longer the one it has open:
    // replaced (renamed over by a copy) or removed. Every write transaction is refused when the
    // file has moved before its commit, and reported as failed when it moved during it, so that
    // no write is taken as done that went into a file no longer at that path; errorMessage says
    // so. False for a database in memory.
    bool hasMoved() const;
    // The text errorMessage gives for such a write.
    static const char *const kMovedError;
    // False while a transaction begun with BEGIN is open (SQLite ends one by itself after some
    // errors, which takes back every row written in it).
    bool inAutocommit() const;

    // ---- The shared value codec ---------------------------------------------------------------
    // Dates: TEXT "YYYY-MM-DD HH:MM:SS" (never = "1904-01-01 00:00:00"); reading accepts that form
    // or the date alone, anything else (NULL, junk) is the zero date.
    static QString encodeDate(const FwDate &date) { return date.sqlDateTime(); }
    static FwDate decodeDate(const QString &text) { return FwDate::fromSqlText(text); }
    // Booleans: written 1/0; read as true for a non-zero number or the text 1, true, t, yes.
    static bool decodeBoolText(const QString &text);

    // Takes the checkpoints of the write-ahead log out of the commits: a commit that leaves the
    // log at kCheckpointPages or more asks for a passive checkpoint kCheckpointDelayMs later, in a
    // turn of the event loop of its own, so that a large transaction does not also copy the log
    // back into the database file before it returns. Durability is the same: a commit is on disk
    // in the log either way. Without an application object the checkpoint runs at the commit, as
    // SQLite's own does.
    static constexpr int kCheckpointPages = 1000;
    static constexpr int kCheckpointDelayMs = 200;
    void checkpointWhenIdle();

private:
    friend class Statement;
    // Tests reach the connection's SQL to set up faults (triggers, a read-only connection).
    friend class DatabaseTestAccess;
    explicit Database(sqlite3 *db);
    // The connection's settings, set once when it is opened.
    void configure();
    Statement prepare(const QString &sql);
    // Gives every row of table Messages to visit in RecNum order; false when a read failed.
    bool visitMessages(Text text, const std::function<void(const Statement &, const MessageColumns &)> &visit);
    // Runs SQL text without parameters (one or more statements); true when no error was reported.
    bool exec(const QString &sql);
    void noteError();
    // Ends an open transaction without its writes; the error message of the failure stays.
    void rollBack();
    // Runs work inside a transaction begun IMMEDIATE and commits it when work returns true;
    // otherwise (or when the commit fails) nothing of it stays.
    bool inTransaction(const std::function<bool()> &work);
    // Inside a transaction: left in place of the record of its message.
    bool replaceUnreached(const Unreached &left);
    static int walCommitted(void *self, sqlite3 *db, const char *name, int pages);
    static int beforeCommit(void *self);
    // The device and inode of the file opened (zero for one in memory).
    struct FileId
    {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const FileId &) const = default;
    };
    // open, refused when the file opened is not expected (nothing of it read).
    static std::unique_ptr<Database> open(const QString &path, bool create, QString *error, const FileId *expected);
    // The data_version of the shared intake connection on the same file, with its serial number.
    std::optional<std::pair<quint64, qint64>> intakeVersion() const;
    // The error text of a failure: kMovedError when the file had moved.
    QString failureText(const QString &sqliteText);

    sqlite3 *m_db = nullptr;
    quint64 m_serial = 0;
    FileId m_file;
    bool m_moved = false;           // a write found the file moved, until its failure is noted
    bool m_checkpointLater = false; // checkpointWhenIdle
    QString m_lastError;
    int m_lastErrorCode = 0;
    std::unique_ptr<QObject> m_idle; // the receiver of the posted checkpoint, gone with this
    PostedCall m_checkpoint;
};
