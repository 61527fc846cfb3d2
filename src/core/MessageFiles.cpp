#include "core/MessageFiles.h"

#include "core/Database.h"
#include "core/MainModule.h"
#include "platform/Clock.h"
#include "platform/PosixFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <set>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace MessageFiles {

namespace {

constexpr int kMaxSuffix = 1000;

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The last name made, per folder and moment: a burst of messages within one second goes on from
// the last number used instead of trying every taken name again (one failed open each).
struct LastName
{
    QString folder;
    QString base;
    int number = 0;
};

LastName &lastName()
{
    static LastName last;
    return last;
}

} // namespace

bool isOwnMessageFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^Msg[0-9]+(-[0-9]+)?\\.eml$"));
    return pattern.match(name).hasMatch();
}

QStringList removeLeftoverFiles(const QString &folder, const std::vector<Msg> &rows)
{
    QStringList removed;
    if (folder.isEmpty())
        return removed;
    std::set<QString> named;
    for (const Msg &m : rows)
        named.insert(m.MsgFile);
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("Msg*.eml")}, QDir::Files | QDir::System, QDir::Name);
    for (const QString &name : names) {
        if (!isOwnMessageFileName(name) || named.count(name))
            continue;
        const QFileInfo info(dir.filePath(name));
        if (info.isSymLink() || !info.isFile())
            continue;
        if (QFile::remove(info.filePath())) {
            removed << name;
            MainModule::LogIt(QStringLiteral("Message file removed: no message names it: ") + name);
        }
    }
    return removed;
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
    : m_fd(other.m_fd), m_name(std::move(other.m_name)), m_path(std::move(other.m_path)),
      m_error(std::move(other.m_error)), m_failed(other.m_failed)
{
    other.m_fd = -1;
}

NewFile &NewFile::operator=(NewFile &&other) noexcept
{
    if (this != &other) {
        discard();
        m_fd = other.m_fd;
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
        m_failed = other.m_failed;
        other.m_fd = -1;
    }
    return *this;
}

NewFile::~NewFile()
{
    discard();
}

NewFile NewFile::create(const QString &folder, const FwDate &moment)
{
    NewFile f;
    if (folder.isEmpty()) {
        f.m_error = QStringLiteral("no data folder");
        return f;
    }
    const QString base = nameFor(moment);
    const QString stem = base.left(base.size() - 4); // without ".eml"
    LastName &last = lastName();
    const int first = last.folder == folder && last.base == base ? last.number + 1 : 1;
    for (int n = first; n < first + kMaxSuffix; ++n) {
        const QString name = n == 1 ? base : stem + QLatin1Char('-') + QString::number(n) + QLatin1String(".eml");
        const QString path = folder + QLatin1Char('/') + name;
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            last = {folder, base, n};
            f.m_fd = fd;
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
    return true;
}

bool NewFile::copyFrom(const QString &sourcePath)
{
    if (m_fd < 0 || m_failed)
        return false;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        m_error = source.errorString();
        m_failed = true;
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = source.read(buffer, sizeof buffer);
        if (n < 0) {
            m_error = source.errorString();
            m_failed = true;
            return false;
        }
        if (n == 0)
            return true;
        if (!PosixFile::writeAll(m_fd, buffer, std::size_t(n))) {
            m_error = errnoText(errno);
            m_failed = true;
            return false;
        }
    }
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
    if (m_failed) {
        ::unlink(QFile::encodeName(m_path).constData());
        return false;
    }
    // Make the new directory entry durable as well.
    if (entry == FolderEntry::Flush)
        syncFolder(QFileInfo(m_path).path());
    return true;
}

void syncFolder(const QString &folder)
{
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void NewFile::discard()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(QFile::encodeName(m_path).constData());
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
