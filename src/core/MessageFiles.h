#pragma once

#include "core/Msg.h"
#include "platform/FwDate.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class Database;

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

// A message file that was just created, exclusively, in a folder. Write to it, then commit();
// a file that is dropped without commit() is removed again, so a failed store leaves nothing.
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
    static NewFile create(const QString &folder, const FwDate &moment);

    bool isOpen() const { return m_fd >= 0; }
    QString name() const { return m_name; } // bare file name, as stored in MsgFile
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

    bool write(const QByteArray &bytes);
    // Appends the whole content of another file.
    bool copyFrom(const QString &sourcePath);
    // Starts writing the file's data to disk without waiting for it, so that the flushes of
    // several files written together find little left to do.
    void startWriteBack();
    // Flushes the file to disk and closes it; the file stays. False (and the file is removed) when
    // anything failed. The folder's entry for it is flushed too, unless the caller does that
    // once for several files (syncFolder).
    enum class FolderEntry { Flush, CallerFlushes };
    bool commit(FolderEntry entry = FolderEntry::Flush);
    // Closes and removes the file.
    void discard();

private:
    int m_fd = -1;
    QString m_name;
    QString m_path;
    QString m_error;
    bool m_failed = false;
};

// Flushes folder's entries (new and removed names) to disk.
void syncFolder(const QString &folder);

// True for a name that this program gives its message files: "Msg", digits, an optional "-N",
// ".eml".
bool isOwnMessageFileName(const QString &name);

// Removes the message files in folder that no row of table Messages names and whose names are the
// program's own: files of messages that were being received when the program last stopped, never
// acknowledged. Each removal is logged. rows are the table's rows as start-up read them. Returns
// the names removed.
QStringList removeLeftoverFiles(const QString &folder, const std::vector<Msg> &rows);

// Stores bytes as a new message file in the data folder, named for the current time. Returns the
// bare name, or an empty text on failure (*error tells why).
QString writeNewMessageFile(const QByteArray &bytes, QString *error = nullptr);

} // namespace MessageFiles
