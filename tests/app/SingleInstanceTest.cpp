// Where the hand-over socket may live: only in a folder of the user's own that nobody else can
// write, so that no other user can take its name first; and how a running copy follows the lock at
// its folder's path when the folder or its lock is made anew.
#include "app/SingleInstance.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

TEST(SingleInstanceSocket, OnlyAPrivateFolderHoldsTheSocket)
{
    testsupport::TempHome home;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const auto folder = [&](const QString &name, mode_t mode) {
        const QString path = home.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const QString shortPrivate = folder(QStringLiteral("data"), 0700);
    const QString shortShared = folder(QStringLiteral("shared"), 0777);
    const QString longPrivate = folder(QStringLiteral("long/") + QString(110, QLatin1Char('d')), 0700);
    const QString runtimePrivate = folder(QStringLiteral("run"), 0700);
    const QString runtimeShared = folder(QStringLiteral("runshared"), 0777);

    struct Case
    {
        const char *name;
        QString dataFolder;
        QString runtime;
        QString expectedFolder; // empty: any private folder of the user's own
    };
    const Case cases[] = {
        {"private data folder", shortPrivate, runtimeShared, shortPrivate},
        {"data folder others can write", shortShared, runtimePrivate, runtimePrivate},
        {"data folder path too long", longPrivate, runtimePrivate, runtimePrivate},
        {"runtime folder others can write", longPrivate, runtimeShared, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtime));
        const QString socket = SingleInstance::socketPath(c.dataFolder);
        if (socket.isEmpty())
            continue; // none at all: the program then says so at a second start
        const QString in = QFileInfo(socket).path();
        if (!c.expectedFolder.isEmpty()) {
            EXPECT_EQ(in, c.expectedFolder);
        }
        EXPECT_TRUE(SingleInstance::isPrivateFolder(in)) << socket.toStdString();
        EXPECT_NE(in, shortShared);
        EXPECT_NE(in, runtimeShared);
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

// What another copy started with the same folder holds there: the lock, and its socket under the
// same name as this copy's.
class OtherCopy
{
public:
    explicit OtherCopy(const QString &folder)
    {
        m_lock = ::open(QFile::encodeName(folder + QStringLiteral("/Tessavar.lock")).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        m_locked = m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) == 0;
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/Tessavar.sock"));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_listening = ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~OtherCopy()
    {
        ::close(m_socket);
        ::close(m_lock);
    }
    OtherCopy(const OtherCopy &) = delete;
    OtherCopy &operator=(const OtherCopy &) = delete;
    bool holds() const { return m_locked && m_listening; }

private:
    int m_lock = -1;
    int m_socket = -1;
    bool m_locked = false;
    bool m_listening = false;
};

bool isSocket(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether some other open file holds the lock file at the folder's path locked.
bool lockIsHeld(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/Tessavar.lock")).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// A running copy looks again before each write: its own lock and socket stay; a lock file or a
// whole folder made anew is taken at once, with the socket there, so that a later start finds
// this copy; one that another copy took first is that copy's, and this copy lets go of nothing of
// it, not even when it ends; a lock that cannot be taken at all is said.
TEST(SingleInstanceRenew, FollowsTheLockAtTheFoldersPath)
{
    testsupport::TempHome home;
    const QString folder = home.path() + QStringLiteral("/data");
    const QString lock = folder + QStringLiteral("/Tessavar.lock");
    const QString socket = folder + QStringLiteral("/Tessavar.sock");
    const auto remakeFolder = [&] {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    };
    std::unique_ptr<OtherCopy> other;
    const struct
    {
        const char *what;
        std::function<void()> change;
        SingleInstance::Hold hold;
        bool socketThere; // this copy's or the other's
        QString problem = {};
    } cases[] = {
        {"nothing changed", [] {}, SingleInstance::Hold::Held, true},
        {"the socket file removed", [&] { ASSERT_TRUE(QFile::remove(socket)); }, SingleInstance::Hold::Held, true},
        {"the lock file removed", [&] { ASSERT_TRUE(QFile::remove(lock)); }, SingleInstance::Hold::TakenAgain, true},
        {"the folder made anew", remakeFolder, SingleInstance::Hold::TakenAgain, true},
        {"the folder made anew and taken by another copy",
         [&] {
             ASSERT_NO_FATAL_FAILURE(remakeFolder());
             other = std::make_unique<OtherCopy>(folder);
             ASSERT_TRUE(other->holds());
         },
         SingleInstance::Hold::HeldByAnother, true},
        {"a folder in the lock file's place",
         [&] {
             ASSERT_TRUE(QFile::remove(lock));
             ASSERT_TRUE(QDir().mkdir(lock));
         },
         SingleInstance::Hold::NotHeld, true,
         QStringLiteral("The lock file %1 cannot be used: Is a directory").arg(lock)},
        {"no folder", [&] { ASSERT_TRUE(QDir(folder).removeRecursively()); }, SingleInstance::Hold::NotHeld, false,
         QStringLiteral("The data folder %1 is not there").arg(folder)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        other.reset();
        ASSERT_NO_FATAL_FAILURE(remakeFolder());
        {
            SingleInstance running(folder);
            ASSERT_EQ(running.claim(), SingleInstance::Outcome::First);
            ASSERT_TRUE(isSocket(socket));
            ASSERT_NO_FATAL_FAILURE(c.change());
            EXPECT_EQ(running.renew(), c.hold);
            EXPECT_EQ(isSocket(socket), c.socketThere);
            EXPECT_EQ(lockIsHeld(folder), c.hold != SingleInstance::Hold::NotHeld);
            EXPECT_EQ(running.problem(), c.problem);
        }
        // This copy has ended: what it held is let go, what the other copy holds stays.
        EXPECT_EQ(isSocket(socket), other != nullptr);
        EXPECT_EQ(lockIsHeld(folder), other != nullptr);
    }
}

} // namespace
