#pragma once

#include "core/Msg.h"
#include "core/Prefs.h"
#include "platform/FwDate.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Database;
class DateFmt;
class plist;
namespace MessageIntake {
class Writer;
}

// The application core's global state and services. Everything runs on the event-loop thread.
namespace MainModule {

// ---- Application state -------------------------------------------------------------------------
QString applicationName(); // "Tessavar": names the data folder, the log, the database, the prefs file
QString displayName();     // title of notifications

Prefs &Preferences();
plist *PrefList(); // the preferences document; nullptr before ReadPreferences
void setPrefList(std::unique_ptr<plist> doc);

// The data folder: $XDG_DATA_HOME/Ordevane/<application name>. DataFolder() is empty until
// start-up sets it; dataFolderPath() computes where it is (or will be).
QString dataFolderPath();
QString DataFolder();
void setDataFolder(const QString &path);

// The log file (<data folder>/<application name>.log); empty until start-up sets it.
QString LogFile();
void setLogFile(const QString &path);

// A folder that cannot be made: which one (the folder asked for, or one above it) and why.
struct FolderProblem
{
    QString path;
    QString reason;
};
// Makes the folder, and every missing folder above it, private to the user (0700); a folder that
// is there is left as it is. False (*problem says which folder and why) when one cannot be made or
// something else is in its place.
bool makePrivateFolders(const QString &path, FolderProblem *problem = nullptr);
// Creates the log file when it is missing (0600), with its first line "<time>: Log File Created"
// (whatever DoLog says). Never opens an existing file or follows a symbolic link in its place.
void createLogFile(const QString &path, const FwDate &time);
// The data folder removed while the program runs: made anew as at start, with its log, and the new
// log says so; this copy takes its lock there at once (DataFolderGuard), so that a later start
// hands over to it as at start. True when the folder is there and this copy holds it (nothing to
// do, most of the time); false (*problem says why) when it cannot be made, or when another copy
// holds it (this copy then gives way, see HoldDataFolder).
bool RemakeDataFolder(FolderProblem *problem = nullptr);

// ---- One copy per data folder --------------------------------------------------------------------
// The program holds a lock on its data folder so that one copy runs per folder (two would both
// send every due message). The lock goes with the folder: a folder removed and made anew has a
// new lock that nobody holds, which a second start could take. Core does not know how the lock is
// held; it asks the guard that the program installs at start.
struct DataFolderGuard
{
    enum class Claim {
        Held,          // this copy holds the folder's lock
        TakenAgain,    // the lock there was new (the folder or its lock file made anew): this copy took it
        HeldByAnother, // another copy holds it: it was started after the lock was new
        NotHeld,       // the lock cannot be taken (*why says why); no other copy can take it then either
    };
    // Looks whether this copy still holds the lock at the folder's path, and takes it when it is new.
    std::function<Claim(QString *why)> claim;
    // Ends this copy the way a second start ends; called once, after the log has said why.
    std::function<void()> giveWay;
};
void setDataFolderGuard(DataFolderGuard guard);
// Whether this copy may still write to its data folder and send from it; looked at before every
// write and every sending. False once another copy holds the folder: this copy then gives way. It
// logs why (in the folder's log), no longer opens or writes any database (RealDB() gives nullptr:
// the database at the path is the other copy's, whose hand-overs it must not set back) and calls
// the guard's giveWay. Without a guard (tests of the core), or when the folder is gone (nobody
// holds it; the next write makes it anew and takes it), true.
bool HoldDataFolder();
// Whether this copy has given way to another one.
bool GaveWay();

// The message database connection; nullptr until OpenDatabase. It follows the file at the
// database's path first (FollowDatabaseFile), so that what is read and written through it is the
// database on disk.
Database *RealDB();
// Replaces the connection (nullptr closes it). The local SMTP server's intake writer serves the
// database it names: the writer of the connection before finishes its work (every message it was
// given is stored and answered) and goes first, and a connection to a file, with the data folder
// set and an application object there, gets a new one (so does a change of the data folder).
void setRealDB(std::unique_ptr<Database> db);
// The intake writer of the open database, after following its file (FollowDatabaseFile); nullptr
// while there is none. A writer that could not be made with the database is tried again here.
MessageIntake::Writer *intakeWriter();
// Why intakeWriter() gives nullptr, for the log line of a message that cannot be stored.
QString whyNoIntake();

// Why no database is open (RealDB() gives nullptr): what the last attempt to open it found.
struct DatabaseTrouble
{
    enum class Kind {
        NotOpen,       // never opened, or closed
        FolderNotMade, // the data folder is gone and cannot be made again (path: the folder that failed)
        NotAFile,      // a folder (or another thing that is no file) at the database's path
        NotADatabase,  // a file at the path that is no database (left as it is)
        AnotherCopy,   // another copy holds the data folder (path) now: this one gave way
        Other,         // reason says
    };
    Kind kind = Kind::NotOpen;
    QString path;
    QString reason;
    bool operator==(const DatabaseTrouble &) const = default;
    // What is wrong, in words a person can act on, for every place that says it (the log, the
    // answers of the local servers); the web page adds what to do.
    QString description() const;
};
DatabaseTrouble WhyNoDatabase();
// Reports a database that cannot be opened: the box shows problem; the path and the reason follow
// on standard error and in the log, and WhyNoDatabase() gives them until a database is open. The
// same trouble found again before a database opened is not reported again.
void reportDatabaseTrouble(const QString &problem, const DatabaseTrouble &trouble);

// Clears every property (tests, and the end of the program).
void reset();

// ---- Log -----------------------------------------------------------------------------------------
// Appends "YYYY-MM-DD HH:MM:SS: text" (CR and LF removed) when logging is on and a log file is set.
void LogIt(const QString &text);
// LogIt, or, while start-up has not set up the log yet, kept until LogWaitingLines (which
// start-up calls once the log is there; the event loop's next turn tries too).
void LogLater(const QString &text);
void LogWaitingLines();

// ---- Dates and locale names --------------------------------------------------------------------
// The locale's month and weekday names, made on first use and kept until reset().
DateFmt *Dateformat();
// The name functions throw std::out_of_range for a number outside their range.
QString DayShortName(int n);                    // 1 = Sunday .. 7 = Saturday
QString DayLongName(int n);                     // 1 = Monday .. 7 = Sunday, capitalised
QString MonthLongName(int n);                   // 1 = January .. 12
int TimeDiff(const FwDate &a, const FwDate &b); // whole minutes a - b, truncated toward zero

// ---- Mail-header functions ---------------------------------------------------------------------
// The address of a name-and-address text as the message list shows it: the text after its one
// "<" (cut at a single ">"), double quotes removed; any other text unchanged. A text that is one
// mailbox whose quotes the mailbox needs ("Smith, John"@y.org, "x<y"@y.org) gives that mailbox.
QString GetAddress(const QString &text);
QString GetUTCDate();
QString GetReference(const QString &address);
QString GetMessageID(const QString &address);

// ---- Preferences (implemented in PrefsFile.cpp) -------------------------------------------------
void ReadPreferences();
void WritePreferences();

// ---- Message database (implemented in MessageStore.cpp) ------------------------------------------
// Opens <data folder>/<application name>.db, creating the file and table Messages when missing.
// Returns false (after reporting) on failure; start-up then quits.
bool OpenDatabase();
// When the file at the database's path is no longer the one the connection has open (a copy
// renamed over it, a sync tool, or removed while the program runs): closes the connection and
// opens the file at the path, making it anew as at start when it is gone, lists again the message
// files that no row names, and reloads the lists; once it is open, one log line says which. Put
// off while the intake still owes answers (the writes meanwhile fail, reported). After a failed
// open it tries again at once when another file is at the path, and at most once a second while
// the same file is (what failed may have passed: a folder that was read-only for a while); the
// log says when it opens again. False while no database is open, and once this copy has given
// way to another (HoldDataFolder), whose database it never opens.
bool FollowDatabaseFile();
// Stores m: RecNum 0 inserts, any other RecNum updates that row. Returns the row's RecNum, or 0
// when the write failed (reported). Always ends by refreshing the list (RefreshList).
qint32 SaveRecord(const Msg &m);
// Deletes m's row and, for a raw message, its file (only after the row is gone).
bool DeleteRecord(const Msg &m);
// Reads the stored text into a copy from the working list, which holds messages without their
// texts; false when it cannot be read (m stays as it was). Nothing to do for a copy with its text.
bool LoadMessageText(Msg &m);
// Takes back the stamps of messages that were handed to the SMTP client but did not go out (an
// orderly stop, or the start after a crash): each gets its earlier LastSend again, with one log
// line. A message that went out in part keeps its stamp, and each recipient it had yet to reach is
// named in the log. Returns how many were set back.
int RestoreUnsent();
// The list refresh that every writer of table Messages calls last, naming the row it wrote, or
// nothing when any row may have changed (a transaction rolled back). The scheduler installs the
// hook; it only notes what changed and reloads later, once for many writes, so calling it is cheap.
using ListRefreshHook = std::function<void(std::optional<qint32> recNum)>;
void setListRefreshHook(ListRefreshHook hook);
void RefreshList(std::optional<qint32> recNum = std::nullopt);
// Further receivers of the same notes, after the hook (the web list page keeps its rows by them):
// every write that changes what a row shows in a list names that row, or names none. Returns the
// id that unwatchListWrites takes.
int watchListWrites(ListRefreshHook hook);
void unwatchListWrites(int id);

} // namespace MainModule
