#pragma once

#include "platform/FwDate.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/Msg.h"

#include <atomic>
#include <vector>

#include <sys/types.h>

class Database;
class EmailMessage;

// Raw message files (.eml) in the data folder: one naming rule and one safe way to create them,
// shared by every path that stores a received or dropped message.
namespace MessageFiles {

// "Msg" + year, month, day, hour, minute and second without leading zeros + ".eml"
// (5 March 2009 08:07:06 gives "Msg200935876.eml").
QString nameFor(const FwDate &moment);

// True for a bare file name: not empty, no "/", not "." or "..", no NUL character.
bool isSafeMessageFileName(const QString &name);

// The absolute path of a stored message file name inside the data folder; empty when the name
// is not safe or the data folder is not set.
QString pathInDataFolder(const QString &name);

// How much of a message file is read for its headers.
constexpr qint64 kHeadBytes = 1024 * 1024;

// The new, inactive list entry of a raw message file: sender, recipient and subject from the
// headers at the head of the file.
Msg rawFileMessage(const QString &name, const QByteArray &head);

// How the record of a received message shows the recipients its mail program gave in the
// envelope (each mailbox once, as AddressList::key compares them): to, those whose mailboxes the
// message's To or Cc header names, or all of them when it names none; blind, those it does not name, which get the
// message as blind copies (in the envelope only). Each in envelope order, joined by ", ". A raw message file's record
// keeps blind in MsgCC, which it uses for nothing else.
struct RecordRecipients
{
    QString to;
    QString blind;
};
RecordRecipients recordRecipients(const EmailMessage &head, const QStringList &envelope);
// The blind copies of a raw message file's record: the mailboxes of its MsgCC, which go to the
// envelope beside the recipients that the file's own headers give.
QStringList blindRecipients(const Msg &m);

// What a file carries while it is being written for a message whose record is not committed yet:
// "<final name>.staged". Only such files are ever removed by a tidy-up.
extern const QLatin1StringView kStagedSuffix;

// A message file that was just created, exclusively, in a folder. Write to it, then commit();
// a file that is dropped without commit() is removed again, so a failed store leaves nothing.
// A staged file is written under its staging name and keeps it after commit(); publish() gives it
// its final name, and until then dropping it removes it too. Until then it is also held locked,
// so that the start-up check of the data folder (checkDataFolder) leaves it alone.
class NewFile
{
public:
    NewFile() = default;
    NewFile(NewFile &&other) noexcept;
    NewFile &operator=(NewFile &&other) noexcept;
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile();

    // Creates the file for `moment` in `folder` (0600, never through a symbolic link). When that
    // name is taken, "-2", "-3", ... goes before ".eml". Check isOpen(); errorString() says why not.
    enum class Naming { Final, Staged };
    static NewFile create(const QString &folder, const FwDate &moment, Naming naming = Naming::Final);

    bool isOpen() const { return m_fd >= 0; }
    QString name() const { return m_name; } // bare file name, as stored in MsgFile
    QString path() const { return m_path; } // where the file is under its final name
    QString errorString() const { return m_error; }

    bool write(const QByteArray &bytes);
    qint64 size() const { return m_size; } // bytes written so far
    // Appends the whole content of another file.
    bool copyFrom(const QString &sourcePath);
    // Appends what is left to read of an open file (the caller keeps and closes sourceFd). Fails
    // when more than maxBytes come, or as soon as cancel is set. Safe to run on another thread
    // while nothing else uses this object.
    bool copyFrom(int sourceFd, qint64 maxBytes, const std::atomic<bool> &cancel);
    // The first maxBytes (or fewer) of what has been written, read back from the open file.
    QByteArray head(qint64 maxBytes) const;
    // Starts writing the file's data to disk without waiting for it, so that the flushes of
    // several files written together find little left to do.
    void startWriteBack();
    // Flushes the file to disk and closes it; the file stays. False (and the file is removed) when
    // anything failed. The folder's entry for it is flushed too, unless the caller does that
    // once for several files (syncFolder).
    enum class FolderEntry { Flush, CallerFlushes };
    bool commit(FolderEntry entry = FolderEntry::Flush);
    // Closes and removes the file (a staged file that is not published yet as well).
    void discard();
    // A committed staged file takes its final name; never replaces a file of that name. False
    // (and the staged file stays to be discarded) on a failure.
    bool publish();
    // Leaves a committed staged file on disk under its staging name, for the start-up check of the
    // data folder to finish (its row names it); the object lets go of it.
    void keepStaged();

private:
    QString currentPath() const { return m_staged ? m_path + kStagedSuffix : m_path; }
    // Lets go of a staged file's lock.
    void release();
    // Whether the file at its path (under its present name) is still the one this object made:
    // a folder removed and made anew may hold another process's file of the same name.
    bool atItsPath() const;
    // Removes the file, unless another one has taken its name.
    void removeFromPath();

    int m_fd = -1;
    // A staged file is locked (flock) from its creation until it is published or gone: the
    // start-up check of the data folder leaves a staged file alone that a living process holds.
    int m_hold = -1;
    bool m_staged = false; // still under its staging name
    QString m_name;
    QString m_path;
    QString m_error;
    bool m_failed = false;
    qint64 m_size = 0;
    dev_t m_device = 0; // of the file made
    ino_t m_inode = 0;
};

// Flushes folder's entries (new and removed names) to disk. False (*error tells why) when the
// folder could not be opened or flushed.
bool syncFolder(const QString &folder, QString *error = nullptr);

// True for a name that this program gives its message files: "Msg", digits, an optional "-N",
// ".eml".
bool isOwnMessageFileName(const QString &name);

// Gives a staged file in folder its final name, never in place of an existing file; *error tells
// why not.
bool publishStaged(const QString &folder, const QString &finalName, QString *error = nullptr);

// The start-up check of the data folder, given the MsgFile of every row of table Messages:
// - a staged file whose final name a row holds and which is not there yet gets that name (the
//   program stopped between committing the row and renaming the file); every other staged file
//   is removed (its message was never acknowledged). A staged file that a living process holds
//   (NewFile) is left as it is: another copy of the program is still receiving that message;
// - a "Msg*.eml" file that no row names (a lost, emptied or older database, an old crash) is
//   listed again as a new, inactive raw message, like a dropped file.
// Each step is logged. Symbolic links are left alone. Nothing the user stored is removed.
struct FolderCheck
{
    QStringList completed; // staged files that got their final names
    QStringList removed;   // staged files removed
    QStringList relisted;  // message files listed again
};
// Staged files are left alone where messages may be arriving meanwhile (a database opened again
// while the program runs): only the message files without a row are listed again then.
enum class StagedFiles { FinishOrRemove, Leave };
FolderCheck checkDataFolder(const QString &folder, const QStringList &recordedFiles, Database &db,
                            StagedFiles staged = StagedFiles::FinishOrRemove);
// The same, reading the rows first; nothing is done when they cannot be read.
FolderCheck checkDataFolder(const QString &folder, Database &db, StagedFiles staged = StagedFiles::FinishOrRemove);

// Stores bytes as a new message file in the data folder, named for the current time. Returns the
// bare name, or an empty text on failure (*error tells why).
QString writeNewMessageFile(const QByteArray &bytes, QString *error = nullptr);

} // namespace MessageFiles
