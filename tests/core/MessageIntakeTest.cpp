// Storing a batch of received messages, and a process that dies at each step of it: the next
// start's check of the data folder leaves no staged file and no row without its file.
#include "core/MessageIntake.h"
#include "core/Database.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "platform/Clock.h"
#include "support/CoreState.h"
#include "support/DatabaseAccess.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::TempHome;

const std::vector<MessageIntake::Incoming> kBatch{
    {"Subject: first\r\n\r\none\r\n", QStringLiteral("a@x.example"), QStringLiteral("r@y.example"), nullptr},
    {"Subject: second\r\n\r\ntwo\r\n", QStringLiteral("b@x.example"), QStringLiteral("r@y.example"), nullptr},
};

// A message whose beginning went to its staged file while it arrived; the rest comes at its end.
const QByteArray kStreamedHead("Subject: third, streamed\r\n\r\nthe beginning ");
const QByteArray kStreamedRest("and the rest");

// The batch above and the streamed message, as the local server hands them to the writer.
std::vector<MessageIntake::Incoming> batchWithStreamed(const QString &folder)
{
    auto file = std::make_shared<MessageFiles::NewFile>(
        MessageFiles::NewFile::create(folder, Clock::current().now(), MessageFiles::NewFile::Naming::Staged));
    file->write(kStreamedHead);
    std::vector<MessageIntake::Incoming> batch = kBatch;
    batch.push_back({kStreamedRest, QStringLiteral("c@x.example"), QStringLiteral("r@y.example"), file});
    return batch;
}

// Stores the batch with the streamed message on the writer's thread and dies (as kill -9 would)
// at the step that TV_INTAKE_CRASH_STEP names, in a process of its own.
TESSAVAR_TEST_CHILD(IntakeWriterCrash)
{
    const QString folder = qEnvironmentVariable("TV_INTAKE_FOLDER");
    const int at = qEnvironmentVariableIntValue("TV_INTAKE_CRASH_STEP");
    MainModule::setDataFolder(folder);
    if (!MainModule::OpenDatabase())
        return 3;
    MessageIntake::setStepHook([at](MessageIntake::Step step) {
        if (int(step) == at)
            ::_exit(9);
    });
    MessageIntake::Writer *writer = MessageIntake::writer();
    if (!writer)
        return 5;
    writer->submit(batchWithStreamed(folder), [](const std::vector<QString> &) { ::_exit(0); });
    QTimer::singleShot(60000, [] { ::_exit(4); });
    return QCoreApplication::exec();
}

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
    // An empty data folder (no database either), for a process that dies halfway.
    void emptyFolder()
    {
        MainModule::reset();
        folder = testsupport::freshDataFolder(home);
        for (const QString &name : QDir(folder).entryList(QDir::Files))
            QFile::remove(folder + QLatin1Char('/') + name);
    }
    // Starts over as the program does after a crash: no staged file is left, and the rows and the
    // message files match one to one, each file holding its message's text (texts in row order).
    void expectTidyAfterStart(std::size_t rowsAfter, const std::vector<QByteArray> &texts)
    {
        ASSERT_TRUE(MainModule::OpenDatabase());
        Database &db = *MainModule::RealDB();
        MessageFiles::checkDataFolder(folder, db);

        EXPECT_TRUE(files(QStringLiteral("*.staged")).isEmpty());
        const std::vector<Msg> rows = db.loadMessages();
        ASSERT_EQ(rows.size(), rowsAfter);
        QStringList named;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(content(rows[i].MsgFile), texts[i]) << rows[i].MsgFile.toStdString();
            named << rows[i].MsgFile;
        }
        named.sort();
        EXPECT_EQ(files(QStringLiteral("Msg*.eml")), named) << "a file without its row, or a row without its file";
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
        emptyFolder();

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
        expectTidyAfterStart(c.rowsAfter, {kBatch[0].data, kBatch[1].data});
    }
}

// The writer stores on its own thread while the event loop goes on, and answers once the batch
// is on disk: at the answer, every row is committed and every file has its final name and text.
TEST_F(MessageIntakeTest, TheWriterStoresOffTheEventLoopAndAnswersOnceAllIsOnDisk)
{
    MessageIntake::Writer *writer = MessageIntake::writer();
    ASSERT_NE(writer, nullptr);

    // Halfway through the batch, the writer waits until the event loop has turned once more.
    std::mutex lock;
    std::condition_variable turned;
    bool loopTurned = false;
    std::atomic<bool> onLoopThread{true}, sawTurn{false};
    MessageIntake::setStepHook([&](MessageIntake::Step step) {
        if (step != MessageIntake::Step::FilesFlushed)
            return;
        onLoopThread = QThread::currentThread() == qApp->thread();
        QTimer::singleShot(0, qApp, [&] {
            const std::lock_guard<std::mutex> guard(lock);
            loopTurned = true;
            turned.notify_all();
        });
        std::unique_lock<std::mutex> guard(lock);
        sawTurn = turned.wait_for(guard, std::chrono::seconds(20), [&] { return loopTurned; });
    });

    std::optional<std::vector<QString>> answer;
    std::vector<Msg> rowsAtAnswer;
    QStringList stagedAtAnswer;
    writer->submit(batchWithStreamed(folder), [&](const std::vector<QString> &names) {
        answer = names;
        rowsAtAnswer = MainModule::RealDB()->loadMessages();
        stagedAtAnswer = files(QStringLiteral("*.staged"));
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return answer.has_value(); }, 30000));
    EXPECT_FALSE(onLoopThread);
    EXPECT_TRUE(sawTurn) << "the event loop did not turn while the batch was stored";

    ASSERT_EQ(answer->size(), 3u);
    ASSERT_EQ(rowsAtAnswer.size(), 3u);
    EXPECT_TRUE(stagedAtAnswer.isEmpty());
    const QByteArray texts[] = {kBatch[0].data, kBatch[1].data, kStreamedHead + kStreamedRest};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rowsAtAnswer[i].MsgFile, (*answer)[i]);
        EXPECT_EQ(content((*answer)[i]), texts[i]);
    }
    EXPECT_EQ(rowsAtAnswer[2].MsgSubject, QStringLiteral("third, streamed"));
    EXPECT_EQ(writer->inFlight(), 0);
}

// The same crash at each step, with the batch stored on the writer's thread in another process.
TEST_F(MessageIntakeTest, ACrashAtEachStepOfTheWriterLeavesNoStagedFileAndNoRowWithoutItsFile)
{
    struct Case
    {
        const char *name;
        MessageIntake::Step crashAt;
        std::size_t rowsAfter;
    };
    const Case cases[] = {
        {"before the commit", MessageIntake::Step::FilesFlushed, 0},
        {"between the commit and the renames", MessageIntake::Step::RowsCommitted, 3},
        {"after the renames, before the answers", MessageIntake::Step::FilesRenamed, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolder();

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        qputenv("TV_INTAKE_FOLDER", QFile::encodeName(folder));
        qputenv("TV_INTAKE_CRASH_STEP", QByteArray::number(int(c.crashAt)));
        testsupport::startChild(child, QStringLiteral("IntakeWriterCrash"));
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(child.exitCode(), 9) << "the child did not reach the step";
        expectTidyAfterStart(c.rowsAfter, {kBatch[0].data, kBatch[1].data, kStreamedHead + kStreamedRest});
    }
    qunsetenv("TV_INTAKE_FOLDER");
    qunsetenv("TV_INTAKE_CRASH_STEP");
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

// The database file removed while the writer has its connection open: a batch it was given then
// is answered as not stored, and leaves no file; the writer for the database at the path (made
// anew) stores the next one there.
TEST_F(MessageIntakeTest, NoMessageIsAnsweredAsStoredIntoADatabaseFileThatIsGone)
{
    const auto store = [&](MessageIntake::Writer *writer) {
        std::optional<std::vector<QString>> answer;
        writer->submit(kBatch, [&](const std::vector<QString> &names) { answer = names; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return answer.has_value(); }, 30000));
        return answer.value_or(std::vector<QString>{});
    };
    MessageIntake::Writer *writer = MessageIntake::writer();
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(store(writer).size(), 2u);
    const QString dbPath = folder + QStringLiteral("/Tessavar.db");
    ASSERT_TRUE(QFile::remove(dbPath));

    EXPECT_EQ(store(writer), std::vector<QString>(2));
    EXPECT_TRUE(files(QStringLiteral("*.staged")).isEmpty());
    EXPECT_EQ(files(QStringLiteral("Msg*.eml")).size(), 2);

    writer = MessageIntake::writer();
    ASSERT_NE(writer, nullptr);
    const std::vector<QString> names = store(writer);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_FALSE(names[0].isEmpty());
    std::unique_ptr<Database> atPath = Database::open(dbPath, false);
    ASSERT_NE(atPath, nullptr);
    QStringList recorded;
    for (const Msg &m : atPath->loadMessages())
        recorded << m.MsgFile;
    recorded.sort();
    EXPECT_EQ(recorded, files(QStringLiteral("Msg*.eml"))) << "the first two listed again, the last two stored";
    EXPECT_EQ(recorded.size(), 4);
}

} // namespace
