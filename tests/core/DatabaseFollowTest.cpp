// What the database follow remembers of the file at the database's path: which file is there, and
// whether an open that failed is worth another try.
#include "core/DatabaseFollow.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using DatabaseFollow::FileKey;
using DatabaseFollow::LastOpen;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Each change that puts another file at the path, or changes the one there (its mode: what a user
// does to mend a file that cannot be opened), gives another key; reading it changes nothing.
TEST(DatabaseFollowKey, TellsEveryOtherFileAtThePath)
{
    testsupport::TempHome home;
    const QString path = home.path() + QStringLiteral("/Tessavar.db");
    const QString other = home.path() + QStringLiteral("/copy.db");
    const QByteArray native = QFile::encodeName(path);
    const struct
    {
        const char *change;
        std::function<void()> make;
        bool sameKey;
    } cases[] = {
        {"nothing", [] {}, true},
        {"read",
         [&] {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             f.readAll();
         },
         true},
        {"a copy renamed over it",
         [&] {
             ASSERT_NO_FATAL_FAILURE(writeFile(other, "copy"));
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), native.constData()), 0);
         },
         false},
        // Removed and made again: the system may give the same inode number out again.
        {"removed and made anew",
         [&] {
             ASSERT_EQ(::unlink(native.constData()), 0);
             ASSERT_NO_FATAL_FAILURE(writeFile(path, "new"));
         },
         false},
        {"its mode changed", [&] { ASSERT_EQ(::chmod(native.constData(), 0400), 0); }, false},
        {"a folder in its place",
         [&] {
             ASSERT_EQ(::unlink(native.constData()), 0);
             ASSERT_EQ(::mkdir(native.constData(), 0700), 0);
         },
         false},
    };
    ASSERT_NO_FATAL_FAILURE(writeFile(path, "database"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        const std::optional<FileKey> before = FileKey::at(path);
        ASSERT_TRUE(before.has_value());
        // The change time has a granularity of a clock tick: a change right after the look would
        // not show in it.
        ::usleep(20000);
        ASSERT_NO_FATAL_FAILURE(c.make());
        const std::optional<FileKey> after = FileKey::at(path);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(*after == *before, c.sameKey);
    }
    ASSERT_EQ(::rmdir(native.constData()), 0);
    EXPECT_FALSE(FileKey::at(path).has_value());
}

// After a failed open: the same file is tried again once a second has passed, another file (or
// none) at once; with no file at the failure every write tries (making one costs little).
TEST(DatabaseFollowLastOpen, TriesTheSameFileAgainOnceASecondAndAnotherOneAtOnce)
{
    const FileKey file{1, 100, S_IFREG, 1700000000, 5};
    FileKey newInode = file;
    newInode.inode = 101;
    FileKey newChange = file;
    newChange.changedNanoseconds = 6;
    FileKey folder = file;
    folder.type = S_IFDIR;
    constexpr std::int64_t t0 = 50000;
    const std::int64_t wait = LastOpen::kRetryMs;

    const struct
    {
        const char *what;
        std::optional<FileKey> failedAt; // nullopt: failed with no file
        std::optional<FileKey> now;
        std::int64_t after;
        bool tries;
    } cases[] = {
        {"the same file at once", file, file, 0, false},
        {"the same file just before a second", file, file, wait - 1, false},
        {"the same file after a second", file, file, wait, true},
        {"another inode", file, newInode, 0, true},
        {"the same inode with another change time", file, newChange, 0, true},
        {"a folder in its place", file, folder, 0, true},
        {"the file gone", file, std::nullopt, 0, true},
        {"still no file", std::nullopt, std::nullopt, 0, true},
        {"a file where none was", std::nullopt, file, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LastOpen last;
        EXPECT_TRUE(last.worthTrying(c.now, t0)) << "before any failure";
        last.failed(c.failedAt, t0);
        EXPECT_EQ(last.state(), c.failedAt ? LastOpen::State::FailedAtFile : LastOpen::State::FailedWithNoFile);
        EXPECT_EQ(last.worthTrying(c.now, t0 + c.after), c.tries);
        // A failure again restarts the second; an open clears it.
        last.failed(c.failedAt, t0 + wait);
        EXPECT_EQ(last.worthTrying(c.now, t0 + wait + c.after), c.tries);
        last.opened();
        EXPECT_EQ(last.state(), LastOpen::State::Opened);
        EXPECT_TRUE(last.worthTrying(c.now, t0 + wait + c.after));
    }
}

} // namespace
