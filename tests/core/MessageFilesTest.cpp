/*
 * Checks how message files are named, written and given up. A name comes from the digits of a
 * moment, with a number added on a clash; NewFile reserves it, takes the bytes by write() or
 * copyFrom(), and keeps the file at commit(). Under staged naming the file carries a suffix until
 * publish() gives it its final name. The data folder is state shared through MainModule, so the
 * tests that set it also reset it.
 */
#include "core/MessageFiles.h"
#include "core/MainModule.h"
#include "platform/Clock.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The marker text keeps a file that cannot be opened apart from an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(MessageFileName, DigitsWithoutLeadingZeros)
{
    struct Case
    {
        FwDate moment;
        const char *name;
    };
    // The fields are joined without padding: 2009, 3, 5, 8, 7, 6 gives 200935876. Different
    // moments can therefore share a name: midnight on 1 November would give 2009111000 too, like
    // 11 January here. A name alone does not identify its moment, which is one reason why clashes
    // need numbers.
    const Case table[] = {
        {FwDate::fromFields(2009, 3, 5, 8, 7, 6), "Msg200935876.eml"},
        {FwDate::fromFields(2024, 12, 31, 23, 59, 59), "Msg20241231235959.eml"},
        {FwDate::fromFields(2009, 11, 1, 1, 1, 1), "Msg2009111111.eml"},
        {FwDate::fromFields(2009, 1, 11, 0, 0, 0), "Msg2009111000.eml"},
    };
    for (const Case &c : table)
        EXPECT_EQ(MessageFiles::nameFor(c.moment), QLatin1String(c.name));
}

TEST(MessageFileName, OnlyBareNamesAreSafe)
{
    struct Case
    {
        QString name;
        bool safe;
    };
    // Dots are refused just as the whole names "." and "..", so "..eml" passes; a slash is refused
    // wherever it stands. A NUL would end the name early in a C file call, so that another file
    // than the one checked would be opened.
    const Case table[] = {
        {QStringLiteral("Msg200935876.eml"), true},
        {QStringLiteral("..eml"), true},
        {QStringLiteral("a b.eml"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../Msg1.eml"), false},
        {QStringLiteral("/etc/passwd"), false},
        {QStringLiteral("sub/Msg1.eml"), false},
        {QStringLiteral("Msg1.eml") + QChar(0) + QStringLiteral("x"), false},
    };
    for (const Case &c : table)
        EXPECT_EQ(MessageFiles::isSafeMessageFileName(c.name), c.safe) << c.name.toStdString();

    // An empty path is the answer both for a missing data folder and for a refused name, so
    // callers have to test for it before opening anything.
    MainModule::reset();
    EXPECT_EQ(MessageFiles::pathInDataFolder(QStringLiteral("Msg1.eml")), QString()); // no data folder yet
    MainModule::setDataFolder(QStringLiteral("/data"));
    EXPECT_EQ(MessageFiles::pathInDataFolder(QStringLiteral("Msg1.eml")), QStringLiteral("/data/Msg1.eml"));
    EXPECT_EQ(MessageFiles::pathInDataFolder(QStringLiteral("../Msg1.eml")), QString());
    MainModule::reset();
}

class NewMessageFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = home.path() + QStringLiteral("/data");
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    testsupport::TempHome home;
    QString folder;
    const FwDate moment = FwDate::fromFields(2009, 3, 5, 8, 7, 6);
};

TEST_F(NewMessageFile, ClashesGetNumberedAndNothingIsOverwritten)
{
    // The plain name is taken by this file and "-2" by the link below, so the first free name is
    // "-3".
    QFile old(folder + QStringLiteral("/Msg200935876.eml"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier message");
    old.close();
    // A symbolic link under the next name is a clash too, and is never written through.
    const QString outside = home.path() + QStringLiteral("/outside.txt");
    // The link's target does not exist, so QFile::exists() would report this name as free, and
    // opening it for writing would create the target outside the folder.
    ASSERT_EQ(::symlink(outside.toLocal8Bit().constData(),
                        (folder + QStringLiteral("/Msg200935876-2.eml")).toLocal8Bit().constData()),
              0);

    QStringList names;
    for (int i = 0; i < 2; ++i) {
        MessageFiles::NewFile f = MessageFiles::NewFile::create(folder, moment);
        ASSERT_TRUE(f.isOpen()) << f.errorString().toStdString();
        ASSERT_TRUE(f.write("body " + QByteArray::number(i)));
        ASSERT_TRUE(f.commit());
        names << f.name();
        // Neither the group nor others may read a stored message, and others may not write it.
        EXPECT_EQ(QFile(f.path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Msg200935876-3.eml"), QStringLiteral("Msg200935876-4.eml")}));
    EXPECT_EQ(readAll(folder + QStringLiteral("/Msg200935876.eml")), "earlier message");
    EXPECT_EQ(readAll(folder + QStringLiteral("/Msg200935876-4.eml")), "body 1");
    EXPECT_FALSE(QFile::exists(outside));
}

// Intake faster than a thousand messages a second: files of one second are still made after
// those of the next (on several threads), and each gets a free name however many that second
// already has.
TEST_F(NewMessageFile, ASecondWithManyFilesStillGetsNamesAfterALaterSecond)
{
    // One second on, the last digit of the name goes from 6 to 7, so the two seconds have separate
    // series of numbers.
    const FwDate later(moment.totalSeconds() + 1);
    const auto make = [&](const FwDate &when) {
        // EXPECT is used here because the ASSERT macros need a function that returns void, and
        // this one returns the name.
        MessageFiles::NewFile f = MessageFiles::NewFile::create(folder, when, MessageFiles::NewFile::Naming::Staged);
        EXPECT_TRUE(f.isOpen()) << f.errorString().toStdString();
        EXPECT_TRUE(f.commit(MessageFiles::NewFile::FolderEntry::CallerFlushes));
        EXPECT_TRUE(f.publish());
        return f.name();
    };
    // The first file has no number and the rest run from -2 to -1200, so the next one for this
    // second must be -1201, even after a file of the later second has come in between.
    for (int i = 0; i < 1200; ++i)
        make(moment);
    EXPECT_EQ(make(later), QStringLiteral("Msg200935877.eml"));
    EXPECT_EQ(make(moment), QStringLiteral("Msg200935876-1201.eml"));
    EXPECT_EQ(make(later), QStringLiteral("Msg200935877-2.eml"));
    // 1200 files and the three after them; a file left under its staging name would raise the
    // count.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1203);
}

TEST_F(NewMessageFile, CopyIsByteExactAndUncommittedFilesVanish)
{
    // The length is given because the text holds a NUL, at which a plain C string would end after
    // 18 bytes. The last two bytes are not valid UTF-8, so a copy that went through a QString
    // would change them.
    const QByteArray raw("Subject: x\r\n\r\nline\0with NUL\r\n\xff\xfe", 31);
    const QString source = home.path() + QStringLiteral("/dropped.eml");
    {
        // The inner block closes the source, which puts its buffered bytes on disk before it is
        // copied.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(raw);
    }
    // Kept outside the block, so that the path can be checked once the NewFile is gone.
    QString path;
    {
        MessageFiles::NewFile f = MessageFiles::NewFile::create(folder, moment);
        ASSERT_TRUE(f.copyFrom(source));
        path = f.path();
        EXPECT_TRUE(QFile::exists(path));
        // dropped without commit(): a failed store leaves no file behind
    }
    EXPECT_FALSE(QFile::exists(path));

    MessageFiles::NewFile f = MessageFiles::NewFile::create(folder, moment);
    ASSERT_TRUE(f.copyFrom(source));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(readAll(f.path()), raw);

    // A failed copy also makes commit() fail, so a caller that overlooks the first result still
    // cannot keep a partial message. The file is gone while the object still lives.
    MessageFiles::NewFile missing = MessageFiles::NewFile::create(folder, moment);
    EXPECT_FALSE(missing.copyFrom(home.path() + QStringLiteral("/no-such.eml")));
    EXPECT_FALSE(missing.commit());
    EXPECT_FALSE(QFile::exists(missing.path()));

    MessageFiles::NewFile nowhere = MessageFiles::NewFile::create(home.path() + QStringLiteral("/nope"), moment);
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_FALSE(nowhere.errorString().isEmpty());
}

// The folder removed and made anew while files are being written, and another process's files
// under the same names there now: a file committed or published fails (it is not in the folder),
// and neither that nor a file dropped removes or renames the other's file.
TEST_F(NewMessageFile, AnotherFileUnderItsNameInAFolderMadeAnewIsLeftAlone)
{
    using MessageFiles::NewFile;
    // Three stages at once: a staged file still being written, a staged one committed but not
    // published, and one that has its final name from the start.
    NewFile writing = NewFile::create(folder, moment, NewFile::Naming::Staged);
    NewFile committed = NewFile::create(folder, moment, NewFile::Naming::Staged);
    NewFile plain = NewFile::create(folder, moment);
    ASSERT_TRUE(writing.write("mine") && committed.write("mine") && plain.write("mine"));
    ASSERT_TRUE(committed.commit());
    // These are the names on disk, where both staged files still carry the suffix.
    const QStringList names{writing.name() + MessageFiles::kStagedSuffix,
                            committed.name() + MessageFiles::kStagedSuffix, plain.name()};

    // Removing the folder takes away the names, but the open files live on without one. From here
    // on, the same names lead to other files, so a name is no proof of ownership.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &name : names) {
        QFile other(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("another process's");
    }

    EXPECT_FALSE(committed.publish());
    EXPECT_FALSE(committed.errorString().isEmpty());
    EXPECT_FALSE(plain.commit()) << "written into a folder that is gone, and taken as stored";
    // Discarding by name alone would delete the other process's files.
    writing.discard();
    committed.discard();
    for (const QString &name : names)
        EXPECT_EQ(readAll(folder + QLatin1Char('/') + name), "another process's") << name.toStdString();
    // The same three files and no more: nothing was renamed or added.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), names.size());
}

TEST_F(NewMessageFile, WriteNewUsesTheDataFolderAndTheClock)
{
    FakeClock clock(moment);
    ScopedClock scoped(clock);
    MainModule::reset();
    QString error;
    // The error text is asked for here; the calls below leave that argument out.
    EXPECT_EQ(MessageFiles::writeNewMessageFile("x", &error), QString()); // no data folder
    EXPECT_FALSE(error.isEmpty());

    MainModule::setDataFolder(folder);
    EXPECT_EQ(MessageFiles::writeNewMessageFile("first"), QStringLiteral("Msg200935876.eml"));
    // The fake clock stands still, so the second message meets the name of the first. What comes
    // back is the bare name, not a path.
    EXPECT_EQ(MessageFiles::writeNewMessageFile("second"), QStringLiteral("Msg200935876-2.eml"));
    EXPECT_EQ(readAll(folder + QStringLiteral("/Msg200935876.eml")), "first");
    MainModule::reset();
}

} // namespace
