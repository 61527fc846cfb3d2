/*
 * Takes a file's identity from one stat call and keeps the last open attempt's outcome, so that
 * worthTrying can compare a new look at the path with what failed() stored.
 */
#include "core/DatabaseFollow.h"

#include <QFile>

#include <sys/stat.h>

namespace DatabaseFollow {

std::optional<FileKey> FileKey::at(const QString &path)
{
    struct stat st;
    // stat follows symbolic links, so the key describes the target; any stat error gives none, not
    // only a missing file.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileKey{st.st_dev, st.st_ino, mode_t(st.st_mode & S_IFMT), std::int64_t(st.st_ctim.tv_sec),
                   st.st_ctim.tv_nsec};
}

void LastOpen::failed(const std::optional<FileKey> &at, std::int64_t nowMs)
{
    m_state = at ? State::FailedAtFile : State::FailedWithNoFile;
    m_file = at.value_or(FileKey());
    m_failedMs = nowMs;
}

bool LastOpen::worthTrying(const std::optional<FileKey> &at, std::int64_t nowMs) const
{
    switch (m_state) {
    case State::Opened:
    case State::FailedWithNoFile:
        return true;
    case State::FailedAtFile:
        // After a failure at 5000, the same file is refused at 5999 and tried at 6000.
        return !at || *at != m_file || nowMs - m_failedMs >= kRetryMs;
    }
    return true;
}

} // namespace DatabaseFollow
