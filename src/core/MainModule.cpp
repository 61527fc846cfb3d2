#include "core/MainModule.h"

#include "core/Database.h"
#include "core/DateFmt.h"
#include "core/Languages.h"
#include "core/MessageFiles.h"
#include "core/MessageIntake.h"
#include "core/RemotePassword.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/PosixFile.h"
#include "plist/plist.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QStandardPaths>

#include <QStringList>
#include <QTimer>
#include <tuple>
#include <utility>
#include <vector>

#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MainModule {

namespace {

constexpr auto kDefaultName = "Tessavar";
constexpr auto kMakerFolder = "Ordevane";

// A file's device, inode, type and change time; none for a path where no file is. The change time
// tells a new file from a removed one whose inode number the system has given out again.
using FileKey = std::optional<std::tuple<dev_t, ino_t, mode_t, time_t, long>>;

FileKey fileAt(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::make_tuple(st.st_dev, st.st_ino, st.st_mode, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

struct State
{
    Prefs preferences;
    std::unique_ptr<plist> prefList;
    QString dataFolder;
    QString logFile;
    std::unique_ptr<Database> realDB;
    std::unique_ptr<MessageIntake::Writer> intake; // serves realDB
    bool intakeClosing = false;                    // the writer is finishing its work
    // The connection closed when the file was followed, kept (closed) until the next time: a
    // caller may still hold it.
    std::unique_ptr<Database> closedDB;
    QString databasePath;            // where realDB's file is, or was when opening it again failed
    std::optional<FileKey> failedAt; // the file at that path when opening it again failed (none: not failed)
    bool following = false;
    DatabaseTrouble trouble; // why realDB is not set
    QString intakeProblem;   // why intake is not set, though realDB is
    std::unique_ptr<DateFmt> dateformat;
    ListRefreshHook refreshHook;
    // Others that keep what they show of the rows by the same notes; they stay through reset(),
    // since each leaves by itself.
    std::vector<std::pair<int, ListRefreshHook>> watchers;
    int lastWatcher = 0;
    QStringList waitingLines; // for the log, said before start-up had set it up

    // Released in the order of the application state table, at reset() and at program end.
    void release()
    {
        preferences = Prefs();
        prefList.reset();
        dataFolder.clear();
        logFile.clear();
        closeDatabase();
        closedDB.reset();
        databasePath.clear();
        failedAt.reset();
        trouble = DatabaseTrouble();
        intakeProblem.clear();
        dateformat.reset();
        refreshHook = nullptr;
        waitingLines.clear();
    }
    ~State() { release(); }

    // The writer finishes before the database it serves closes; while it does, it is no longer
    // given new work.
    void closeIntake()
    {
        std::unique_ptr<MessageIntake::Writer> finishing = std::move(intake);
        intakeClosing = finishing != nullptr;
        const auto closed = qScopeGuard([this] { intakeClosing = false; });
        finishing.reset();
    }
    // While the writer owes answers (or gives them), the database it serves stays open.
    bool intakeOwesAnswers() const { return intakeClosing || (intake && intake->busy()); }
    void closeDatabase()
    {
        closeIntake();
        realDB.reset();
    }
    // A writer for the open database and the data folder, in place of any earlier one.
    void openIntake();
};

State &state()
{
    static State s;
    return s;
}

void finishIntake()
{
    state().closeIntake();
}

void State::openIntake()
{
    closeIntake();
    const QString path = realDB ? realDB->fileName() : QString();
    // Its answers come back through the application's event loop.
    if (path.isEmpty() || dataFolder.isEmpty() || !QCoreApplication::instance())
        return;
    QString why;
    intake = MessageIntake::Writer::make(path, dataFolder, &why);
    if (!intake) {
        // Said once; intakeWriter() tries again for every message, which is refused meanwhile.
        if (intakeProblem != why)
            LogIt(QStringLiteral("Messages from mail programs cannot be stored: ") + why);
        intakeProblem = why;
        return;
    }
    intakeProblem.clear();
    // Finished with the application at the latest.
    qRemovePostRoutine(finishIntake);
    qAddPostRoutine(finishIntake);
}

} // namespace

QString applicationName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QString::fromLatin1(kDefaultName) : name;
}

QString displayName()
{
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? applicationName() : name;
}

Prefs &Preferences()
{
    return state().preferences;
}

plist *PrefList()
{
    return state().prefList.get();
}

void setPrefList(std::unique_ptr<plist> doc)
{
    state().prefList.reset(doc.release());
}

QString dataFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
           QLatin1String(kMakerFolder) + QLatin1Char('/') + applicationName();
}

QString DataFolder()
{
    return state().dataFolder;
}

void setDataFolder(const QString &path)
{
    State &s = state();
    if (s.dataFolder == path)
        return;
    s.dataFolder = path;
    // The writer stores into the folder it was made for: another folder gets another writer.
    if (s.intake)
        s.openIntake();
}

QString LogFile()
{
    return state().logFile;
}

void setLogFile(const QString &path)
{
    state().logFile = path;
}

bool makePrivateFolders(const QString &path, QString *error)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(clean);
    struct stat st;
    if (::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makePrivateFolders(parent, error))
        return false;
    if (::mkdir(native.constData(), 0700) == 0)
        return true;
    const int e = errno;
    if (e == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return true; // made meanwhile by someone else
    if (error)
        *error = clean + QStringLiteral(": ") +
                 (e == EEXIST ? QStringLiteral("something that is not a folder is in its place")
                              : QString::fromLocal8Bit(std::strerror(e)));
    return false;
}

void createLogFile(const QString &path, const FwDate &time)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return; // there already, or it cannot be made: whoever writes goes on either way
    const QByteArray line =
        (time.sqlDateTime() + QStringLiteral(": Log File ") + Languages::XCreated() + QLatin1Char('\n')).toUtf8();
    PosixFile::writeAll(fd, line.constData(), static_cast<std::size_t>(line.size()));
    ::close(fd);
}

bool RemakeDataFolder(QString *error)
{
    const QString folder = DataFolder();
    if (folder.isEmpty())
        return false;
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    if (!makePrivateFolders(folder, error))
        return false;
    if (!LogFile().isEmpty())
        createLogFile(LogFile(), Clock::current().now());
    LogIt(QStringLiteral("Data folder %1 was removed while the program ran: it is made anew, as at start").arg(folder));
    return true;
}

Database *RealDB()
{
    FollowDatabaseFile();
    return state().realDB.get();
}

void setRealDB(std::unique_ptr<Database> db)
{
    State &s = state();
    // The intake's writer finishes its work, and its connection to the same file closes, first.
    s.closeIntake();
    if (s.realDB) {
        s.realDB->close();
        if (s.following)
            s.closedDB = std::move(s.realDB);
        s.realDB.reset();
    }
    s.realDB = std::move(db);
    s.databasePath = s.realDB ? s.realDB->fileName() : QString();
    s.failedAt.reset();
    s.trouble = DatabaseTrouble();
    s.intakeProblem.clear();
    if (s.realDB)
        s.realDB->shareAsMainConnection();
    s.openIntake();
}

MessageIntake::Writer *intakeWriter()
{
    // A message goes into the data folder and the database at the path: a folder removed
    // meanwhile is made anew, and a file replaced or removed meanwhile is followed, first.
    RemakeDataFolder();
    FollowDatabaseFile();
    State &s = state();
    if (!s.intake && !s.intakeClosing && s.realDB)
        s.openIntake();
    return s.intake.get();
}

QString whyNoIntake()
{
    const State &s = state();
    if (s.intake)
        return QString();
    if (s.realDB && !s.intakeProblem.isEmpty())
        return s.intakeProblem;
    if (!s.realDB && !s.trouble.reason.isEmpty())
        return QStringLiteral("the message database cannot be opened (") + s.trouble.path + QStringLiteral(": ") +
               s.trouble.reason + QLatin1Char(')');
    return QStringLiteral("the message database is not open");
}

DatabaseTrouble WhyNoDatabase()
{
    return state().trouble;
}

void reportDatabaseTrouble(const QString &problem, const DatabaseTrouble &trouble)
{
    state().trouble = trouble;
    Alerts::alert(problem);
    const QString detail = trouble.path + QStringLiteral(": ") + trouble.reason;
    fprintf(stderr, "%s: %s\n", qPrintable(applicationName()), detail.toLocal8Bit().constData());
    LogIt(problem + QLatin1Char(' ') + detail);
}

bool FollowDatabaseFile()
{
    State &s = state();
    if (s.following || s.databasePath.isEmpty())
        return s.realDB != nullptr;
    if (s.realDB && !s.realDB->hasMoved())
        return true;
    const QString path = s.databasePath;
    const FileKey now = fileAt(path);
    // After a failed open, the same file at the path fails again: tried once another is there. With
    // no file there (or no folder), every write tries again.
    if (!s.realDB && s.failedAt && *s.failedAt && *s.failedAt == now)
        return false;
    // Its answers owed go out first: its connection closes with the database's.
    if (s.intakeOwesAnswers())
        return s.realDB != nullptr;
    s.following = true;
    const auto followed = qScopeGuard([&s] { s.following = false; });
    // A database removed with its folder: the folder and its log come back first, so that what
    // follows is logged where the user looks.
    QString folderError;
    const bool folderThere = RemakeDataFolder(&folderError);
    const DatabaseTrouble troubleBefore = s.trouble;
    if (s.realDB)
        LogIt((now ? QStringLiteral("Message database %1 was replaced while the program ran: the file now there is "
                                    "opened")
                   : QStringLiteral("Message database %1 was removed while the program ran: a new one is made, as at "
                                    "start"))
                  .arg(path));
    setRealDB(nullptr);
    if (!folderThere) {
        // Tried again at every write, since the folder may be made by then; reported once.
        s.databasePath = path;
        const DatabaseTrouble trouble{DatabaseTrouble::Kind::FolderNotMade, DataFolder(), folderError};
        if (trouble == troubleBefore)
            s.trouble = trouble;
        else
            reportDatabaseTrouble(QStringLiteral("Problems creating database"), trouble);
        return false;
    }
    if (!OpenDatabase()) { // reported, with its reason
        s.databasePath = path;
        s.failedAt = fileAt(path);
        return false;
    }
    // As at start: message files that no row names are listed again. Staged files are messages
    // that may be arriving now: they are left alone.
    MessageFiles::checkDataFolder(DataFolder(), *s.realDB, MessageFiles::StagedFiles::Leave);
    RefreshList();
    return true;
}

DateFmt *Dateformat()
{
    State &s = state();
    if (!s.dateformat)
        s.dateformat = std::make_unique<DateFmt>();
    return s.dateformat.get();
}

void reset()
{
    state().release();
    RemotePassword::instance().reset();
}

void LogIt(const QString &text)
{
    const FwDate now = Clock::current().now();
    const QString file = LogFile();
    if (!Preferences().DoLog || file.isEmpty())
        return;
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return;
    QString cleaned = text;
    cleaned.remove(QLatin1Char('\n'));
    cleaned.remove(QLatin1Char('\r'));
    // One write per line, so the line lands whole in the appended file. When the disk is full
    // only part of it may land: that part is cut off again, so that no broken line runs into the
    // next one.
    const QByteArray line = (now.sqlDateTime() + QLatin1String(": ") + cleaned + QLatin1Char('\n')).toUtf8();
    const off_t before = ::lseek(fd, 0, SEEK_END);
    if (!PosixFile::writeAll(fd, line.constData(), std::size_t(line.size())) && before >= 0) {
        struct stat st;
        // Only when nothing but this line's part follows (another process may append too).
        if (::fstat(fd, &st) == 0 && st.st_size > before && st.st_size - before < line.size())
            static_cast<void>(::ftruncate(fd, before));
    }
    ::close(fd);
}

void LogLater(const QString &text)
{
    if (!LogFile().isEmpty()) {
        LogIt(text);
        return;
    }
    state().waitingLines.append(text);
    if (QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), [] { LogWaitingLines(); });
}

void LogWaitingLines()
{
    if (LogFile().isEmpty())
        return;
    for (const QString &line : std::exchange(state().waitingLines, {}))
        LogIt(line);
}

void setListRefreshHook(ListRefreshHook hook)
{
    state().refreshHook = std::move(hook);
}

void RefreshList(std::optional<qint32> recNum)
{
    // Copies: a hook may install or remove hooks while it runs.
    const ListRefreshHook hook = state().refreshHook;
    if (hook)
        hook(recNum);
    const auto watchers = state().watchers;
    for (const auto &w : watchers)
        w.second(recNum);
}

int watchListWrites(ListRefreshHook hook)
{
    const int id = ++state().lastWatcher;
    state().watchers.emplace_back(id, std::move(hook));
    return id;
}

void unwatchListWrites(int id)
{
    std::erase_if(state().watchers, [id](const auto &w) { return w.first == id; });
}

} // namespace MainModule
