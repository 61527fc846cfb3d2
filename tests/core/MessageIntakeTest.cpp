// Storing a batch of received messages, and a process that dies at each step of it: the next
// start's check of the data folder leaves no staged file and no row without its file.
#include "core/MessageIntake.h"
#include "core/Database.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "support/CoreState.h"
#include "support/DatabaseAccess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::TempHome;

const std::vector<MessageIntake::Incoming> kBatch{
    {"Subject: first\r\n\r\none\r\n", QStringLiteral("a@x.example"), QStringLiteral("r@y.example")},
    {"Subject: second\r\n\r\ntwo\r\n", QStringLiteral("b@x.example"), QStringLiteral("r@y.example")},
};

class MessageIntakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::freshDataFolder(home);
        ASSERT_FALSE(folder.isEmpty());
        ASSERT_TRUE(MainModule::OpenDatabase());
    }
    void TearDown() override
    {
        MessageIntake::setStepHook(nullptr);
        MainModule::reset();
    }

    QStringList files(const QString &pattern) const
    {
        return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
    }
    QByteArray content(const QString &name) const
    {
        QFile f(folder + QLatin1Char('/') + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TempHome home;
    QString folder;
};

TEST_F(MessageIntakeTest, ABatchEndsWithFinalFilesAndTheirRows)
{
    const std::vector<QString> names = MessageIntake::store(kBatch);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(content(names[0]), kBatch[0].data);
    EXPECT_EQ(content(names[1]), kBatch[1].data);
    EXPECT_TRUE(files(QStringLiteral("*.staged")).isEmpty());
    const std::vector<Msg> rows = MainModule::RealDB()->loadMessages();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].MsgFile, names[0]);
    EXPECT_EQ(rows[0].MsgSubject, QStringLiteral("first"));
    EXPECT_EQ(rows[1].MsgFrom, QStringLiteral("b@x.example"));
    EXPECT_FALSE(rows[1].Active);
}

// A child process stores the batch and dies (as kill -9 would: no clean-up runs) at a step; the
// parent then starts over as the program does.
TEST_F(MessageIntakeTest, ACrashAtEachStepLeavesNoStagedFileAndNoRowWithoutItsFile)
{
    struct Case
    {
        const char *name;
        std::optional<MessageIntake::Step> crashAt;
        std::size_t rowsAfter;
    };
    const Case cases[] = {
        {"before the commit", MessageIntake::Step::FilesFlushed, 0},
        {"between the commit and the renames", MessageIntake::Step::RowsCommitted, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MainModule::reset();
        folder = testsupport::freshDataFolder(home);
        for (const QString &name : QDir(folder).entryList(QDir::Files))
            QFile::remove(folder + QLatin1Char('/') + name);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's own connection: none is carried across the fork.
            if (!MainModule::OpenDatabase())
                ::_exit(3);
            const MessageIntake::Step at = *c.crashAt;
            MessageIntake::setStepHook([at](MessageIntake::Step step) {
                if (step == at)
                    ::_exit(9);
            });
            MessageIntake::store(kBatch);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 9) << "the child did not reach the step";
        EXPECT_EQ(files(QStringLiteral("*.staged")).size(), 2) << "the crash left the staged files";

        ASSERT_TRUE(MainModule::OpenDatabase());
        Database &db = *MainModule::RealDB();
        MessageFiles::checkDataFolder(folder, db);

        EXPECT_TRUE(files(QStringLiteral("*.staged")).isEmpty());
        const std::vector<Msg> rows = db.loadMessages();
        ASSERT_EQ(rows.size(), c.rowsAfter);
        QStringList named;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(content(rows[i].MsgFile), kBatch[i].data) << rows[i].MsgFile.toStdString();
            named << rows[i].MsgFile;
        }
        named.sort();
        EXPECT_EQ(files(QStringLiteral("Msg*.eml")), named) << "a file without its row, or a row without its file";
    }
}

TEST_F(MessageIntakeTest, ARefusedRowCostsOnlyItsOwnFile)
{
    Database &db = *MainModule::RealDB();
    ASSERT_TRUE(DatabaseTestAccess::exec(
        db, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Messages WHEN NEW.MsgSubject = "
                           "'second' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    const std::vector<QString> names = MessageIntake::store(kBatch);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_FALSE(names[0].isEmpty());
    EXPECT_TRUE(names[1].isEmpty());
    EXPECT_EQ(files(QStringLiteral("*")).filter(QStringLiteral("Msg")), QStringList{names[0]});
    EXPECT_EQ(db.loadMessages().size(), 1u);
}

} // namespace
