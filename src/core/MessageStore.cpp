#include "core/Database.h"
#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "platform/Alerts.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace MainModule {

namespace {

void databaseError(const Database *db)
{
    Alerts::alert(QStringLiteral("Database Error: ") + (db ? db->errorMessage() : WhyNoDatabase().description()));
}

// The box keeps its short text; the file and SQLite's reason follow on standard error and in
// the log, so that the user can see what to mend.
void databaseProblem(const QString &problem, const QString &path, const QString &reason,
                     DatabaseTrouble::Kind kind = DatabaseTrouble::Kind::Other)
{
    reportDatabaseTrouble(problem, {kind, path, reason});
}

// SQLite's write-ahead log and shared-memory index beside the database: a start that opened the
// database read-only (refused for it), or a copy run by another user, may have left them
// read-only or owned by someone else, and then every write fails although the database itself
// can be written. When the database is the user's own and writable, each of them is made the
// user's own and 0600; a link or anything but a regular file in their place is refused. Returns
// nothing, or the path and the reason for a refusal.
struct Refusal
{
    QString path;
    QString reason;
};
std::optional<Refusal> mendCompanionFiles(const QString &dbPath)
{
    const QByteArray db = QFile::encodeName(dbPath);
    struct stat dbStat;
    if (::lstat(db.constData(), &dbStat) != 0 || !S_ISREG(dbStat.st_mode) || dbStat.st_uid != ::geteuid() ||
        ::access(db.constData(), W_OK) != 0)
        return std::nullopt; // the database itself is refused, with its own reason, when it is opened
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString path = dbPath + QLatin1String(suffix);
        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        if (::lstat(native.constData(), &st) != 0) {
            if (errno == ENOENT)
                continue;
            return Refusal{path, QString::fromLocal8Bit(std::strerror(errno))};
        }
        if (!S_ISREG(st.st_mode))
            return Refusal{path, S_ISLNK(st.st_mode) ? QStringLiteral("a symbolic link, not a regular file")
                                                     : QStringLiteral("not a regular file")};
        const bool foreign = st.st_uid != ::geteuid();
        if (foreign && ::lchown(native.constData(), ::geteuid(), ::getegid()) != 0)
            return Refusal{path, QStringLiteral("owned by another user (%1): %2")
                                     .arg(st.st_uid)
                                     .arg(QString::fromLocal8Bit(std::strerror(errno)))};
        if ((st.st_mode & 07777) == 0600 && !foreign)
            continue;
        if (::chmod(native.constData(), 0600) != 0)
            return Refusal{path, QString::fromLocal8Bit(std::strerror(errno))};
        LogIt(QStringLiteral("Made %1 private to this user (0600)").arg(path));
    }
    return std::nullopt;
}

} // namespace

bool OpenDatabase()
{
    const QString folder = DataFolder();
    if (folder.isEmpty()) {
        databaseProblem(QStringLiteral("Problems opening database"), dataFolderPath(),
                        QStringLiteral("the data folder cannot be found"));
        return false;
    }
    const QString path = folder + QLatin1Char('/') + applicationName() + QLatin1String(".db");
    const QFileInfo at(path);
    const bool exists = at.exists();
    if (exists && !at.isFile()) {
        databaseProblem(QStringLiteral("Problems opening database"), path,
                        at.isDir() ? QStringLiteral("a folder, not a database file")
                                   : QStringLiteral("not a regular file"),
                        DatabaseTrouble::Kind::NotAFile);
        return false;
    }
    if (const std::optional<Refusal> refused = mendCompanionFiles(path)) {
        databaseProblem(QStringLiteral("Problems opening database"), refused->path, refused->reason);
        return false;
    }
    QString reason;
    std::unique_ptr<Database> db = Database::open(path, !exists, &reason);
    if (!db) {
        databaseProblem(exists ? QStringLiteral("Problems opening database")
                               : QStringLiteral("Problems creating database"),
                        path, reason);
        return false;
    }
    // The table is made whenever the file lacks it, not only for a new file: a start that was cut
    // short after creating the file must not leave a database without its table for good.
    bool queryOk = false;
    if (!db->hasTable(QStringLiteral("Messages"), &queryOk)) {
        if (!queryOk) { // not a database file: left as it is
            databaseProblem(QStringLiteral("Problems opening database"), path, db->errorMessage(),
                            (db->errorCode() & 0xff) == SQLITE_NOTADB ? DatabaseTrouble::Kind::NotADatabase
                                                                      : DatabaseTrouble::Kind::Other);
            return false;
        }
        if (!db->createMessagesTable()) {
            Alerts::alert(db->errorMessage());
            return false;
        }
    }
    // A database that this program cannot write would let every intake fail and no stamp be
    // stored; the program does not start on it.
    QString readOnly;
    if (!db->isWritable(&readOnly) || !db->proveWritable()) {
        databaseProblem(QStringLiteral("Problems opening database"), path,
                        readOnly.isEmpty() ? db->errorMessage() : readOnly);
        return false;
    }
    // A tick that stamps a thousand rows commits at once; the log is copied back later.
    db->checkpointWhenIdle();
    setRealDB(std::move(db));
    return true;
}

qint32 SaveRecord(const Msg &m)
{
    Database *db = RealDB();
    qint32 recNum = 0;
    if (!db) {
        databaseError(db);
    } else if (m.RecNum == 0) {
        recNum = db->insertMessage(m);
        if (recNum == 0)
            databaseError(db);
    } else {
        // No row with that key: nothing is written, and that is not an error.
        const int changed = db->updateMessage(m);
        if (changed < 0)
            databaseError(db);
        else if (changed > 0)
            recNum = m.RecNum;
    }
    // A failed insert may have ended a transaction that held earlier writes: everything is read
    // again then.
    if (recNum != 0 || m.RecNum != 0)
        RefreshList(recNum != 0 ? recNum : m.RecNum);
    else
        RefreshList();
    return recNum;
}

bool LoadMessageText(Msg &m)
{
    Database *db = RealDB();
    return m.TextLoaded || (db && db->loadMessageText(m));
}

bool DeleteRecord(const Msg &m)
{
    Database *db = RealDB();
    const int removed = db ? db->deleteMessage(m.RecNum) : -1;
    const bool deleted = removed >= 0;
    if (!deleted)
        databaseError(db);
    // The raw message file goes only once its own row is gone, so a record is never left without
    // its file: when no row had that number (deleted elsewhere, or a stale copy), the file may
    // belong to a row that still exists. Only a bare name inside the data folder is ever deleted.
    if (removed > 0 && m.MsgType == MsgTypeRawFile && !DataFolder().isEmpty()) {
        const QString path = MessageFiles::pathInDataFolder(m.MsgFile);
        if (path.isEmpty())
            LogIt(QStringLiteral("Message file not deleted, not a plain file name: ") + m.MsgFile);
        else
            ::unlink(QFile::encodeName(path).constData());
    }
    RefreshList(m.RecNum);
    return deleted;
}

int RestoreUnsent()
{
    Database *db = RealDB();
    if (!db)
        return 0;
    std::vector<Database::Restored> restored;
    std::vector<Database::Unreached> unreached;
    if (!db->restoreHandovers(restored, unreached)) {
        LogIt(QStringLiteral("Messages handed over for sending could not be set back: ") + db->errorMessage());
        return 0;
    }
    // Messages that went out in part when the program ended: they keep their stamps, and the
    // recipients they had yet to reach are named (for this due time they get nothing).
    for (const Database::Unreached &u : unreached) {
        for (const QString &address : u.underWay)
            LogIt(QStringLiteral("Message %1 may not have reached %2: the program ended before the server answered "
                                 "the end of the message text")
                      .arg(u.recNum)
                      .arg(address.trimmed()));
        for (const QString &address : u.waiting)
            LogIt(QStringLiteral("Message %1 did not reach %2: the program ended before the message was sent to "
                                 "this recipient")
                      .arg(u.recNum)
                      .arg(address.trimmed()));
    }
    for (const Database::Restored &r : restored) {
        LogIt(QStringLiteral("Message %1 was not sent: Last Send set back to %2")
                  .arg(r.recNum)
                  .arg(r.lastSend.totalSeconds() == 0 ? Languages::XNotYet() : r.lastSend.sqlDateTime()));
        RefreshList(r.recNum);
    }
    return int(restored.size());
}

} // namespace MainModule
