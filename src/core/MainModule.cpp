#include "core/MainModule.h"

#include "core/Database.h"
#include "core/DatabaseFollow.h"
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
#include <utility>
#include <vector>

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

bool isFolder(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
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
    QString databasePath;              // where realDB's file is, or was when opening it again failed
    DatabaseFollow::LastOpen lastOpen; // how the last attempt to open it again went
    bool following = false;
    DatabaseTrouble trouble;  // why realDB is not set
    DatabaseTrouble reported; // the trouble last reported, until a database opens
    QString intakeProblem;    // why intake is not set, though realDB is
    DataFolderGuard guard;
    QString guardProblem; // why the folder's lock cannot be taken, as last logged
    bool gaveWay = false; // another copy holds the data folder: this one ends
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
        lastOpen = DatabaseFollow::LastOpen();
        trouble = DatabaseTrouble();
        reported = DatabaseTrouble();
        intakeProblem.clear();
        guard = DataFolderGuard();
        guardProblem.clear();
        gaveWay = false;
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

bool makePrivateFolders(const QString &path, FolderProblem *problem)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(clean);
    struct stat st;
    if (::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makePrivateFolders(parent, problem))
        return false;
    if (::mkdir(native.constData(), 0700) == 0)
        return true;
    const int e = errno;
    if (e == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return true; // made meanwhile by someone else
    if (problem)
        *problem = {clean, e == EEXIST ? QStringLiteral("something that is not a folder is in its place")
                                       : QString::fromLocal8Bit(std::strerror(e))};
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

namespace {

DataFolderGuard::Claim askGuard(QString *why)
{
    const State &s = state();
    return s.guard.claim ? s.guard.claim(why) : DataFolderGuard::Claim::Held;
}

void giveWay()
{
    State &s = state();
    if (s.gaveWay)
        return;
    s.gaveWay = true;
    // In the folder's log, which is the other copy's now.
    LogIt(QStringLiteral("Another copy of %1 was started with the data folder %2 and holds it now: this copy stops "
                         "sending and taking mail, and ends")
              .arg(applicationName(), s.dataFolder));
    // Its database, if any, is the other copy's: nothing more is written to it, and nothing set
    // back. The connection itself closes at the end, after the intake has answered its messages.
    s.trouble = {DatabaseTrouble::Kind::AnotherCopy, s.dataFolder, QString()};
    if (s.guard.giveWay)
        s.guard.giveWay();
}

// What the guard found, said where it matters: false when this copy gave way.
bool settleClaim(DataFolderGuard::Claim claim, const QString &why)
{
    State &s = state();
    switch (claim) {
    case DataFolderGuard::Claim::Held:
        s.guardProblem.clear();
        return true;
    case DataFolderGuard::Claim::TakenAgain:
        s.guardProblem.clear();
        LogIt(QStringLiteral("This copy holds the data folder %1 again (its lock was made anew): a later start hands "
                             "over to it")
                  .arg(s.dataFolder));
        return true;
    case DataFolderGuard::Claim::NotHeld:
        // Said once. No other copy can take the lock either; this copy tries again at every write.
        if (s.guardProblem != why)
            LogIt(why);
        s.guardProblem = why;
        return true;
    case DataFolderGuard::Claim::HeldByAnother:
        giveWay();
        return false;
    }
    return true;
}

} // namespace

bool RemakeDataFolder(FolderProblem *problem)
{
    const QString folder = DataFolder();
    if (folder.isEmpty())
        return false;
    const auto anotherCopy = [&] {
        if (problem)
            *problem = {folder, QStringLiteral("another copy of %1 holds it").arg(applicationName())};
        return false;
    };
    if (isFolder(folder))
        return HoldDataFolder() || anotherCopy();
    if (state().gaveWay)
        return anotherCopy();
    if (!makePrivateFolders(folder, problem))
        return false;
    // Its lock is taken before anything is written there: a second start made in between has it,
    // and this copy gives way.
    QString why;
    const DataFolderGuard::Claim claim = askGuard(&why);
    if (claim != DataFolderGuard::Claim::HeldByAnother) {
        if (!LogFile().isEmpty())
            createLogFile(LogFile(), Clock::current().now());
        LogIt(QStringLiteral("Data folder %1 was removed while the program ran: it is made anew, as at start")
                  .arg(folder));
    }
    return settleClaim(claim, why) || anotherCopy();
}

void setDataFolderGuard(DataFolderGuard guard)
{
    state().guard = std::move(guard);
}

bool HoldDataFolder()
{
    State &s = state();
    if (s.gaveWay)
        return false;
    if (!s.guard.claim || s.dataFolder.isEmpty())
        return true;
    QString why;
    const DataFolderGuard::Claim claim = askGuard(&why);
    // A folder that is gone has no lock that another copy could hold: the next write makes it
    // anew and takes its lock.
    if (claim == DataFolderGuard::Claim::NotHeld && !isFolder(s.dataFolder))
        return true;
    return settleClaim(claim, why);
}

bool GaveWay()
{
    return state().gaveWay;
}

Database *RealDB()
{
    FollowDatabaseFile();
    const State &s = state();
    return s.gaveWay ? nullptr : s.realDB.get();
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
    s.lastOpen.opened();
    s.trouble = DatabaseTrouble();
    s.intakeProblem.clear();
    if (s.realDB) {
        s.reported = DatabaseTrouble();
        s.realDB->shareAsMainConnection();
    }
    s.openIntake();
}

MessageIntake::Writer *intakeWriter()
{
    // A message goes into the data folder and the database at the path: a folder removed
    // meanwhile is made anew, and a file replaced or removed meanwhile is followed, first.
    RemakeDataFolder();
    FollowDatabaseFile();
    State &s = state();
    if (s.gaveWay)
        return nullptr;
    if (!s.intake && !s.intakeClosing && s.realDB)
        s.openIntake();
    return s.intake.get();
}

QString whyNoIntake()
{
    const State &s = state();
    if (s.gaveWay)
        return s.trouble.description();
    if (s.intake)
        return QString();
    if (s.realDB && !s.intakeProblem.isEmpty())
        return s.intakeProblem;
    return s.realDB ? DatabaseTrouble().description() : s.trouble.description();
}

QString DatabaseTrouble::description() const
{
    switch (kind) {
    case Kind::FolderNotMade:
        return QStringLiteral("the data folder is gone and cannot be made again (%1: %2)").arg(path, reason);
    case Kind::NotAFile:
        return QStringLiteral("the message database %1 is %2").arg(path, reason);
    case Kind::NotADatabase:
        return QStringLiteral("the file %1 is not a message database (%2); it is left as it is").arg(path, reason);
    case Kind::AnotherCopy:
        return QStringLiteral("another copy of %1 holds the data folder %2 now").arg(applicationName(), path);
    case Kind::Other:
        return QStringLiteral("the message database %1 cannot be opened (%2)").arg(path, reason);
    case Kind::NotOpen:
        break;
    }
    return QStringLiteral("the message database is not open");
}

DatabaseTrouble WhyNoDatabase()
{
    return state().trouble;
}

void reportDatabaseTrouble(const QString &problem, const DatabaseTrouble &trouble)
{
    State &s = state();
    s.trouble = trouble;
    // Tried again at later writes, the same trouble is said once.
    if (trouble == s.reported)
        return;
    s.reported = trouble;
    Alerts::alert(problem);
    const QString detail = trouble.path + QStringLiteral(": ") + trouble.reason;
    fprintf(stderr, "%s: %s\n", qPrintable(applicationName()), detail.toLocal8Bit().constData());
    LogIt(problem + QLatin1Char(' ') + detail);
}

bool FollowDatabaseFile()
{
    State &s = state();
    if (s.gaveWay)
        return false;
    if (s.following || s.databasePath.isEmpty())
        return s.realDB != nullptr;
    // Never a database of another copy's: the folder is looked at first.
    if (!HoldDataFolder())
        return false;
    if (s.realDB && !s.realDB->hasMoved())
        return true;
    const QString path = s.databasePath;
    const std::optional<DatabaseFollow::FileKey> now = DatabaseFollow::FileKey::at(path);
    const std::int64_t nowMs = Clock::current().monotonicMs();
    if (!s.realDB && !s.lastOpen.worthTrying(now, nowMs))
        return false;
    // Its answers owed go out first: its connection closes with the database's.
    if (s.intakeOwesAnswers())
        return s.realDB != nullptr;
    s.following = true;
    const auto followed = qScopeGuard([&s] { s.following = false; });
    // A database removed with its folder: the folder and its log come back first, so that what
    // follows is logged where the user looks.
    FolderProblem folderProblem;
    const bool folderThere = RemakeDataFolder(&folderProblem);
    if (s.gaveWay)
        return false;
    const bool wasOpen = s.realDB != nullptr;
    const DatabaseTrouble troubleBefore = s.trouble;
    setRealDB(nullptr);
    if (!folderThere) {
        // Tried again at every write, since the folder may be made by then; reported once.
        s.databasePath = path;
        s.lastOpen.failed(std::nullopt, nowMs);
        reportDatabaseTrouble(QStringLiteral("Problems creating database"),
                              {DatabaseTrouble::Kind::FolderNotMade, folderProblem.path, folderProblem.reason});
        return false;
    }
    if (!OpenDatabase()) { // reported, with its reason
        s.databasePath = path;
        s.lastOpen.failed(DatabaseFollow::FileKey::at(path), nowMs);
        return false;
    }
    if (wasOpen)
        LogIt((now ? QStringLiteral("Message database %1 was replaced while the program ran: the file now there is "
                                    "opened")
                   : QStringLiteral("Message database %1 was removed while the program ran: a new one is made, as at "
                                    "start"))
                  .arg(path));
    else
        LogIt(QStringLiteral("Message database %1 opens again (it could not be opened before: %2)")
                  .arg(path, troubleBefore.description()));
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
