#include "core/MessageFiles.h"

#include "core/AddressList.h"
#include "core/Database.h"
#include "core/EmailMessage.h"
#include "core/MainModule.h"
#include "platform/Clock.h"
#include "platform/PosixFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MessageFiles {

namespace {

constexpr int kMaxSuffix = 1000;

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The numbers handed out for the names of the last few moments, per folder: a burst of messages
// within one second goes on from the last number given instead of trying every taken name again
// (one failed open each, and at most kMaxSuffix of them). Messages of an earlier second can still
// come after those of a later one (files are made on several threads), so a moment's number is
// kept while later moments come.
class NameNumbers
{
public:
    // The next number for folder and base (1 for a moment not seen lately); never the same twice.
    int take(const QString &folder, const QString &base)
    {
        const QString key = folder + QLatin1Char('/') + base;
        const std::lock_guard<std::mutex> guard(m_lock);
        for (auto &[moment, number] : m_recent) {
            if (moment == key)
                return ++number;
        }
        if (m_recent.size() >= kKept)
            m_recent.erase(m_recent.begin());
        m_recent.emplace_back(key, 1);
        return 1;
    }

private:
    static constexpr std::size_t kKept = 16;
    std::mutex m_lock; // files are created on the event loop and on the intake's helper threads
    std::vector<std::pair<QString, int>> m_recent; // folder/moment and its last number, oldest first
};

NameNumbers &nameNumbers()
{
    static NameNumbers numbers;
    return numbers;
}

} // namespace

bool isOwnMessageFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^Msg[0-9]+(-[0-9]+)?\\.eml$"));
    return pattern.match(name).hasMatch();
}

namespace {

bool isStagedName(const QString &name)
{
    return name.endsWith(kStagedSuffix) && isOwnMessageFileName(name.chopped(kStagedSuffix.size()));
}

// A regular file in its own right: no symbolic link, no folder, no device.
bool isPlainFile(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

// Renames from to to, failing when to exists.
bool renameNoReplace(const QString &from, const QString &to, QString *error)
{
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a second link fails just as well on a taken name.
        if (::link(a.constData(), b.constData()) == 0) {
            ::unlink(a.constData());
            return true;
        }
    }
    if (error)
        *error = errnoText(errno);
    return false;
}

bool sameFile(int fd, const QByteArray &path)
{
    struct stat open, atPath;
    return ::fstat(fd, &open) == 0 && ::lstat(path.constData(), &atPath) == 0 && open.st_dev == atPath.st_dev &&
           open.st_ino == atPath.st_ino;
}

// A staged file that no process is writing, held so that none begins to while the start-up check
// finishes or removes it: the descriptor that holds it (-1 when it cannot be opened; the check
// then goes on without), or nullopt when a writer holds it (another copy of the program that
// still receives the message; its name is its own).
std::optional<int> holdIdleStaged(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !sameFile(fd, native)) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

// Opened without blocking and not through a link: whatever took the file's place since it was
// looked at cannot hang the start.
QByteArray readHead(const QString &path)
{
    const PosixFile::ReadableFile source =
        PosixFile::openRegular(QFile::encodeName(path).constData(), PosixFile::Links::Refuse);
    if (source.fd < 0)
        return QByteArray();
    QFile f;
    if (!f.open(source.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(source.fd);
        return QByteArray();
    }
    return f.read(kHeadBytes);
}

} // namespace

const QLatin1StringView kStagedSuffix(".staged");

Msg rawFileMessage(const QString &name, const QByteArray &head)
{
    const EmailMessage mail = EmailMessage::parse(head);
    Msg m;
    m.RecNum = 0;
    m.MsgFile = name;
    m.MsgSubject = mail.subject();
    m.MsgFrom = MainModule::GetAddress(EmailMessage::textFromBytes(mail.fromAddress()));
    m.MsgTo = MainModule::GetAddress(EmailMessage::textFromBytes(mail.toAddress()));
    m.MsgType = MsgTypeRawFile;
    m.ScheduleType = ScheduleIdle;
    m.Active = false;
    return m;
}

RecordRecipients recordRecipients(const EmailMessage &head, const QStringList &envelope)
{
    AddressList::KeySet named;
    for (const QByteArray &header : {head.toAddress(), head.ccAddress()}) {
        for (const QString &mailbox : AddressList::mailboxes(EmailMessage::textFromBytes(header)))
            named.insert(mailbox);
    }
    AddressList::KeySet seen;
    QStringList to;
    QStringList blind;
    for (const QString &address : envelope) {
        const QString k = AddressList::key(address);
        if (seen.insertKey(k))
            (named.contains(address) ? to : blind) << address;
    }
    // A message that names none of its recipients (no To header, or "undisclosed-recipients:;")
    // is listed with all of them, so that its row never looks as if it went to nobody.
    const QStringList &listed = to.isEmpty() ? blind : to;
    return {listed.join(QLatin1String(", ")), blind.join(QLatin1String(", "))};
}

QStringList blindRecipients(const Msg &m)
{
    if (m.MsgType != MsgTypeRawFile)
        return {};
    return AddressList::mailboxes(m.MsgCC, AddressList::Domain::Optional);
}

bool publishStaged(const QString &folder, const QString &finalName, QString *error)
{
    const QString target = folder + QLatin1Char('/') + finalName;
    return renameNoReplace(target + kStagedSuffix, target, error);
}

FolderCheck checkDataFolder(const QString &folder, Database &db, StagedFiles staged)
{
    bool ok = false;
    const std::vector<Msg> rows = db.loadMessages(&ok);
    if (!ok) {
        MainModule::LogIt(QStringLiteral("Data folder not checked: ") + db.errorMessage());
        return {};
    }
    QStringList names;
    names.reserve(qsizetype(rows.size()));
    for (const Msg &m : rows)
        names << m.MsgFile;
    return checkDataFolder(folder, names, db, staged);
}

FolderCheck checkDataFolder(const QString &folder, const QStringList &recordedFiles, Database &db,
                            StagedFiles stagedFiles)
{
    FolderCheck outcome;
    if (folder.isEmpty())
        return outcome;
    const std::set<QString> recorded(recordedFiles.cbegin(), recordedFiles.cend());
    const QDir dir(folder);

    // Staged files: finished when their row was committed, else removed.
    const QStringList staged =
        stagedFiles == StagedFiles::Leave
            ? QStringList()
            : dir.entryList({QStringLiteral("Msg*") + kStagedSuffix}, QDir::Files | QDir::System | QDir::CaseSensitive);
    for (const QString &name : staged) {
        if (!isStagedName(name) || !isPlainFile(dir.filePath(name)))
            continue;
        const std::optional<int> held = holdIdleStaged(dir.filePath(name));
        if (!held) {
            MainModule::LogIt(QStringLiteral("Message file left as it is, another process is writing it: ") + name);
            continue;
        }
        const auto release = qScopeGuard([fd = *held] {
            if (fd >= 0)
                ::close(fd);
        });
        const QString finalName = name.chopped(kStagedSuffix.size());
        QString error;
        if (recorded.count(finalName) && !exists(dir.filePath(finalName))) {
            if (publishStaged(folder, finalName, &error)) {
                outcome.completed << finalName;
                MainModule::LogIt(QStringLiteral("Message file completed: ") + finalName);
                continue;
            }
            MainModule::LogIt(QStringLiteral("Message file not completed (") + error + QStringLiteral("): ") + name);
            continue;
        }
        if (::unlink(QFile::encodeName(dir.filePath(name)).constData()) == 0) {
            outcome.removed << name;
            MainModule::LogIt(QStringLiteral("Unfinished message file removed: ") + name);
        }
    }
    if (!outcome.completed.isEmpty() || !outcome.removed.isEmpty())
        syncFolder(folder);

    // Message files without a row: listed again, all in one transaction.
    std::vector<Msg> found;
    const QStringList files = dir.entryList(
        {QStringLiteral("Msg*.eml")}, QDir::Files | QDir::System | QDir::Hidden | QDir::CaseSensitive, QDir::Name);
    for (const QString &name : files) {
        if (recorded.count(name) || !isPlainFile(dir.filePath(name)))
            continue;
        found.push_back(rawFileMessage(name, readHead(dir.filePath(name))));
    }
    if (found.empty())
        return outcome;
    const bool stored = db.insertMessages(found);
    for (const Msg &m : found) {
        if (m.RecNum != 0) {
            outcome.relisted << m.MsgFile;
            MainModule::LogIt(QStringLiteral("Message file listed again as an inactive message: ") + m.MsgFile);
        } else {
            MainModule::LogIt(QStringLiteral("Message file not listed again (") +
                              (stored ? QStringLiteral("refused") : db.errorMessage()) + QStringLiteral("): ") +
                              m.MsgFile);
        }
    }
    MainModule::RefreshList();
    return outcome;
}

QString nameFor(const FwDate &moment)
{
    return QStringLiteral("Msg%1%2%3%4%5%6.eml")
        .arg(moment.year())
        .arg(moment.month())
        .arg(moment.day())
        .arg(moment.hour())
        .arg(moment.minute())
        .arg(moment.second());
}

bool isSafeMessageFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString pathInDataFolder(const QString &name)
{
    const QString folder = MainModule::DataFolder();
    if (folder.isEmpty() || !isSafeMessageFileName(name))
        return QString();
    return folder + QLatin1Char('/') + name;
}

NewFile::NewFile(NewFile &&other) noexcept
    : m_fd(other.m_fd), m_hold(other.m_hold), m_staged(other.m_staged), m_name(std::move(other.m_name)),
      m_path(std::move(other.m_path)), m_error(std::move(other.m_error)), m_failed(other.m_failed),
      m_size(other.m_size), m_device(other.m_device), m_inode(other.m_inode)
{
    other.m_fd = -1;
    other.m_hold = -1;
    other.m_staged = false;
}

NewFile &NewFile::operator=(NewFile &&other) noexcept
{
    if (this != &other) {
        discard();
        m_fd = other.m_fd;
        m_hold = other.m_hold;
        m_staged = other.m_staged;
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
        m_failed = other.m_failed;
        m_size = other.m_size;
        m_device = other.m_device;
        m_inode = other.m_inode;
        other.m_fd = -1;
        other.m_hold = -1;
        other.m_staged = false;
    }
    return *this;
}

NewFile::~NewFile()
{
    discard();
}

NewFile NewFile::create(const QString &folder, const FwDate &moment, Naming naming)
{
    NewFile f;
    if (folder.isEmpty()) {
        f.m_error = QStringLiteral("no data folder");
        return f;
    }
    const QString base = nameFor(moment);
    const QString stem = base.left(base.size() - 4); // without ".eml"
    // Each try takes a number no other file being made has; the open itself runs outside the lock,
    // beside those of other threads.
    for (int tries = 0; tries < kMaxSuffix; ++tries) {
        const int n = nameNumbers().take(folder, base);
        const QString name = n == 1 ? base : stem + QLatin1Char('-') + QString::number(n) + QLatin1String(".eml");
        const QString path = folder + QLatin1Char('/') + name;
        const bool staged = naming == Naming::Staged;
        // A staged file's final name must be free as well, and a final name must not be that of
        // a staged file still waiting for it.
        if (exists(staged ? path : path + kStagedSuffix))
            continue;
        const QByteArray created = QFile::encodeName(staged ? path + kStagedSuffix : path);
        const int fd = ::open(created.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0 && staged && exists(path)) {
            // The writer renamed a staged file of this name to its final name between the look
            // and the open (renames do not wait for the names being made): the name is taken.
            ::close(fd);
            ::unlink(created.constData());
            continue;
        }
        int hold = -1;
        if (fd >= 0 && staged) {
            // Held until it has its final name or is gone, so that the start-up check of another
            // copy of the program never takes it for an unfinished file of a process that ended.
            // That check may have found it before it was held, and then removes it: another name.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !sameFile(fd, created)) {
                ::close(fd);
                continue;
            }
            hold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (hold < 0) {
                f.m_error = errnoText(errno);
                ::close(fd);
                ::unlink(created.constData());
                return f;
            }
        }
        if (fd >= 0) {
            struct stat st;
            if (::fstat(fd, &st) == 0) {
                f.m_device = st.st_dev;
                f.m_inode = st.st_ino;
            }
            f.m_fd = fd;
            f.m_hold = hold;
            f.m_staged = staged;
            f.m_name = name;
            f.m_path = path;
            return f;
        }
        if (errno != EEXIST) {
            f.m_error = errnoText(errno);
            return f;
        }
    }
    f.m_error = QStringLiteral("no free file name for ") + base;
    return f;
}

bool NewFile::write(const QByteArray &bytes)
{
    if (m_fd < 0 || m_failed)
        return false;
    if (!PosixFile::writeAll(m_fd, bytes.constData(), std::size_t(bytes.size()))) {
        m_error = errnoText(errno);
        m_failed = true;
        return false;
    }
    m_size += bytes.size();
    return true;
}

bool NewFile::copyFrom(const QString &sourcePath)
{
    if (m_fd < 0 || m_failed)
        return false;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_error = source.errorString();
        m_failed = true;
        return false;
    }
    const std::atomic<bool> never{false};
    return copyFrom(source.handle(), std::numeric_limits<qint64>::max(), never);
}

bool NewFile::copyFrom(int sourceFd, qint64 maxBytes, const std::atomic<bool> &cancel)
{
    if (m_fd < 0 || m_failed)
        return false;
    std::vector<char> buffer(256 * 1024);
    qint64 copied = 0;
    for (;;) {
        if (cancel) {
            m_error = QStringLiteral("the copy was cancelled");
            m_failed = true;
            return false;
        }
        const ssize_t n = ::read(sourceFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = errnoText(errno);
            m_failed = true;
            return false;
        }
        if (n == 0)
            return true;
        copied += n;
        if (copied > maxBytes) {
            m_error = QStringLiteral("it grew larger than %1 bytes while it was copied").arg(maxBytes);
            m_failed = true;
            return false;
        }
        if (!PosixFile::writeAll(m_fd, buffer.data(), std::size_t(n))) {
            m_error = errnoText(errno);
            m_failed = true;
            return false;
        }
    }
}

QByteArray NewFile::head(qint64 maxBytes) const
{
    QByteArray out;
    if (m_fd < 0 || m_failed)
        return out;
    out.resize(qsizetype(maxBytes));
    qsizetype got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(m_fd, out.data() + got, std::size_t(out.size() - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    out.truncate(got);
    return out;
}

void NewFile::startWriteBack()
{
    if (m_fd >= 0 && !m_failed)
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool NewFile::commit(FolderEntry entry)
{
    if (m_fd < 0)
        return false;
    if (!m_failed && ::fsync(m_fd) != 0) {
        m_error = errnoText(errno);
        m_failed = true;
    }
    if (::close(m_fd) != 0 && !m_failed) {
        m_error = errnoText(errno);
        m_failed = true;
    }
    m_fd = -1;
    // Written into a folder that was removed meanwhile: the file is not in the data folder.
    if (!m_failed && !atItsPath()) {
        m_error = QStringLiteral("the file is no longer in the data folder (removed meanwhile)");
        m_failed = true;
    }
    if (m_failed) {
        removeFromPath();
        m_staged = false;
        release();
        return false;
    }
    // Make the new directory entry durable as well.
    if (entry == FolderEntry::Flush && !syncFolder(QFileInfo(m_path).path(), &m_error)) {
        m_failed = true;
        removeFromPath();
        m_staged = false;
        release();
        return false;
    }
    return true;
}

void NewFile::release()
{
    if (m_hold >= 0)
        ::close(m_hold);
    m_hold = -1;
}

bool NewFile::atItsPath() const
{
    struct stat st;
    return ::lstat(QFile::encodeName(currentPath()).constData(), &st) == 0 && st.st_dev == m_device &&
           st.st_ino == m_inode;
}

void NewFile::removeFromPath()
{
    if (atItsPath())
        ::unlink(QFile::encodeName(currentPath()).constData());
}

bool syncFolder(const QString &folder, QString *error)
{
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    const bool synced = ::fsync(dirFd) == 0;
    if (!synced && error)
        *error = errnoText(errno);
    ::close(dirFd);
    return synced;
}

void NewFile::discard()
{
    if (m_fd < 0 && !m_staged) {
        release();
        return;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    removeFromPath();
    m_staged = false;
    release();
}

void NewFile::keepStaged()
{
    if (m_fd < 0) {
        m_staged = false;
        release();
    }
}

bool NewFile::publish()
{
    if (!m_staged || m_fd >= 0 || m_failed)
        return !m_staged && !m_failed && m_fd < 0;
    if (!atItsPath()) {
        m_error = QStringLiteral("its staged file is no longer in the data folder");
        return false;
    }
    if (!renameNoReplace(currentPath(), m_path, &m_error))
        return false;
    m_staged = false;
    release();
    return true;
}

QString writeNewMessageFile(const QByteArray &bytes, QString *error)
{
    NewFile f = NewFile::create(MainModule::DataFolder(), Clock::current().now());
    if (f.isOpen() && f.write(bytes) && f.commit())
        return f.name();
    if (error)
        *error = f.errorString();
    return QString();
}

} // namespace MessageFiles
