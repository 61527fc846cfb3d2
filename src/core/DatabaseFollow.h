#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include <sys/types.h>

// What the program's database follow (MainModule::FollowDatabaseFile) remembers of the file at the
// database's path, to tell whether opening it again is worth a try.
namespace DatabaseFollow {

// Which file is at a path: its device, inode, type and change time. The change time tells a new
// file from a removed one whose inode number the system has given out again, and it moves with a
// change of the file's mode or owner as well.
struct FileKey
{
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0; // the file type bits of st_mode
    std::int64_t changedSeconds = 0;
    long changedNanoseconds = 0;
    bool operator==(const FileKey &) const = default;

    // The file at path; none when nothing is there (or the folder is not).
    static std::optional<FileKey> at(const QString &path);
};

// The outcome of the last attempt to open the database at its path.
class LastOpen
{
public:
    enum class State {
        Opened,           // opened, or not tried yet: nothing holds a new attempt back
        FailedWithNoFile, // failed where no file was (the folder or the file could not be made)
        FailedAtFile,     // failed at the file file()
    };
    // At most one attempt a second at the same file: a failure for a passing reason (a folder
    // made read-only for a while) ends without a restart, and a failure that lasts costs little.
    static constexpr std::int64_t kRetryMs = 1000;

    State state() const { return m_state; }
    const FileKey &file() const { return m_file; }

    void opened() { m_state = State::Opened; }
    // An attempt failed at monotonic time nowMs, with this at the path (none: no file).
    void failed(const std::optional<FileKey> &at, std::int64_t nowMs);
    // Whether to try to open it now, with this at the path: at once when the attempt before did
    // not fail, when another file (or none) is there now, or when there was no file (making
    // one costs little and the folder may be writable again); the same file is tried again once
    // a second has passed since the last failure.
    bool worthTrying(const std::optional<FileKey> &at, std::int64_t nowMs) const;

private:
    State m_state = State::Opened;
    FileKey m_file;
    std::int64_t m_failedMs = 0;
};

} // namespace DatabaseFollow
