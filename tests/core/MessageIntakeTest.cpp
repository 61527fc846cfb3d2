// The intake writer: messages stored off the event loop and answered once on disk, submissions
// merged into one commit, a refused row or a failed rename that costs only its own message, a
// writer that goes (or is replaced with its database) while it has work, and a process that dies
// at each step: the next start's check of the data folder leaves no staged file and no row
// without its file.
#include "core/MessageIntake.h"
#include "core/Database.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "platform/Clock.h"
#include "support/CoreState.h"
#include "support/DatabaseAccess.h"
#include "support/IntakePoints.h"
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

#include <unistd.h>

namespace {

using testsupport::TempHome;

const std::vector<MessageIntake::Incoming> kBatch{
    {"Subject: first\r\n\r\none\r\n", QStringLiteral("a@x.example"), {QStringLiteral("r@y.example")}, nullptr},
    {"Subject: second\r\n\r\ntwo\r\n", QStringLiteral("b@x.example"), {QStringLiteral("r@y.example")}, nullptr},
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
    batch.push_back({kStreamedRest, QStringLiteral("c@x.example"), {QStringLiteral("r@y.example")}, file});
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
    ScopedIntakePoints points;
    points.onStep = [at](MessageIntake::Step step) {
        if (int(step) == at)
            ::_exit(9);
    };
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
        points.onStep = nullptr;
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
    ScopedIntakePoints points;
};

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
    points.onStep = [&](MessageIntake::Step step) {
        if (step != MessageIntake::Step::FilesFlushed)
            return;
        onLoopThread = QThread::currentThread() == qApp->thread();
        QTimer::singleShot(0, qApp, [&] {
            const std::lock_guard<std::mutex> guard(lock);
            loopTurned = true;
            turned.notify_all();
        });
        std::unique_lock<std::mutex> guard(lock);
        sawTurn = turned.wait_until(guard, std::chrono::system_clock::now() + std::chrono::seconds(20),
                                    [&] { return loopTurned; });
    };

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
    EXPECT_EQ(rowsAtAnswer[0].MsgSubject, QStringLiteral("first"));
    EXPECT_EQ(rowsAtAnswer[1].MsgFrom, QStringLiteral("b@x.example"));
    EXPECT_FALSE(rowsAtAnswer[1].Active);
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

// Submissions that are flushed while an earlier one commits share one commit, and each gets its
// own answer; a row that the database refuses costs only its own message, in a commit with others.
TEST_F(MessageIntakeTest, SubmissionsFlushedMeanwhileShareOneCommitAndARefusedRowCostsOnlyItself)
{
    ASSERT_TRUE(DatabaseTestAccess::exec(
        *MainModule::RealDB(), QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Messages WHEN NEW.MsgSubject = "
                                              "'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    // The first commit waits until the three later submissions have been flushed.
    std::mutex lock;
    std::condition_variable changed;
    int flushes = 0, commits = 0;
    points.onStep = [&](MessageIntake::Step step) {
        std::unique_lock<std::mutex> guard(lock);
        if (step == MessageIntake::Step::FilesFlushed)
            ++flushes;
        if (step == MessageIntake::Step::RowsCommitted && ++commits == 1)
            changed.wait_until(guard, std::chrono::system_clock::now() + std::chrono::seconds(20),
                               [&] { return flushes == 4; });
        changed.notify_all();
    };
    const auto message = [](const char *subject) {
        return MessageIntake::Incoming{QByteArray("Subject: ") + subject + "\r\n\r\nbody\r\n",
                                       QStringLiteral("a@x.example"),
                                       {QStringLiteral("r@y.example")},
                                       nullptr};
    };
    const std::vector<std::vector<MessageIntake::Incoming>> submissions{
        {message("one")}, {message("two"), message("three")}, {message("refused"), message("four")}, {message("five")}};
    std::vector<std::optional<std::vector<QString>>> answers(submissions.size());
    MessageIntake::Writer *writer = MessageIntake::writer();
    ASSERT_NE(writer, nullptr);
    for (std::size_t i = 0; i < submissions.size(); ++i)
        writer->submit(submissions[i], [&answers, i](const std::vector<QString> &names) { answers[i] = names; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return writer->inFlight() == 0; }, 30000));
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Three when the last flush is counted just before its batch is queued: still fewer
        // commits than submissions.
        EXPECT_LE(commits, 3) << "the submissions flushed meanwhile were not committed together";
    }

    const std::vector<std::vector<QByteArray>> subjects{{"one"}, {"two", "three"}, {"", "four"}, {"five"}};
    std::vector<QString> stored;
    for (std::size_t i = 0; i < submissions.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(answers[i].has_value());
        ASSERT_EQ(answers[i]->size(), subjects[i].size());
        for (std::size_t k = 0; k < subjects[i].size(); ++k) {
            const QString &name = (*answers[i])[k];
            EXPECT_EQ(name.isEmpty(), subjects[i][k].isEmpty());
            if (!name.isEmpty()) {
                EXPECT_TRUE(content(name).startsWith("Subject: " + subjects[i][k] + "\r\n"));
                stored.push_back(name);
            }
        }
    }
    // Rows go in as their files were flushed, not necessarily in the order of submission.
    QStringList names(stored.begin(), stored.end()), rowFiles;
    for (const Msg &m : MainModule::RealDB()->loadMessages()) {
        rowFiles << m.MsgFile;
        EXPECT_EQ(m.MsgFrom, QStringLiteral("a@x.example"));
        EXPECT_EQ(m.MsgType, MsgTypeRawFile);
        EXPECT_FALSE(m.Active);
    }
    names.sort();
    rowFiles.sort();
    EXPECT_EQ(rowFiles, names);
    EXPECT_EQ(files(QStringLiteral("Msg*")), names) << "a file of the refused row stayed";
}

// A file whose final name is taken by the time of its rename is not answered as stored: its row
// goes again, and when the row cannot go, the file stays under its staging name for it and the
// next start completes it, so that no row is left without its file.
TEST_F(MessageIntakeTest, AFailedRenameLeavesNoRowWithoutItsFile)
{
    struct Case
    {
        const char *name;
        bool refuseDelete;
    };
    for (const Case &c : {Case{"the row goes", false}, Case{"the row cannot go", true}}) {
        SCOPED_TRACE(c.name);
        emptyFolder();
        ASSERT_TRUE(MainModule::OpenDatabase());
        Database &db = *MainModule::RealDB();
        if (c.refuseDelete) {
            ASSERT_TRUE(DatabaseTestAccess::exec(
                db, QStringLiteral(
                        "CREATE TRIGGER keep BEFORE DELETE ON Messages BEGIN SELECT RAISE(ABORT, 'kept'); END")));
        }
        // Another program takes the final name between the commit and the rename.
        QString taken;
        points.onStep = [&](MessageIntake::Step step) {
            if (step != MessageIntake::Step::RowsCommitted)
                return;
            taken = files(QStringLiteral("*.staged")).value(0).chopped(MessageFiles::kStagedSuffix.size());
            QFile other(folder + QLatin1Char('/') + taken);
            if (other.open(QIODevice::WriteOnly))
                other.write("another program's file");
        };
        std::optional<std::vector<QString>> answer;
        MessageIntake::writer()->submit({kBatch[0]}, [&](const std::vector<QString> &names) { answer = names; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return answer.has_value(); }, 30000));
        points.onStep = nullptr;
        ASSERT_EQ(answer->size(), 1u);
        EXPECT_TRUE(answer->front().isEmpty()) << "answered as stored";
        EXPECT_EQ(content(taken), "another program's file");
        const std::vector<Msg> rows = db.loadMessages();
        if (!c.refuseDelete) {
            EXPECT_TRUE(rows.empty());
            EXPECT_TRUE(files(QStringLiteral("*.staged")).isEmpty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].MsgFile, taken);
        EXPECT_EQ(files(QStringLiteral("*.staged")), QStringList{taken + MessageFiles::kStagedSuffix});
        // Once the name is free again, the next start gives the file its name.
        ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + taken));
        MainModule::setRealDB(nullptr);
        expectTidyAfterStart(1, {kBatch[0].data});
    }
}

// A writer that goes while it has work (the database closed or replaced, a stop) first stores and
// answers everything it was given; the database opened again has a writer of its own.
TEST_F(MessageIntakeTest, AWriterThatGoesWithWorkInFlightStoresAndAnswersItAll)
{
    constexpr int kSubmissions = 12;
    std::vector<std::optional<std::vector<QString>>> answers(kSubmissions);
    MessageIntake::Writer *writer = MessageIntake::writer();
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < kSubmissions; ++i)
        writer->submit(kBatch, [&answers, i](const std::vector<QString> &names) { answers[std::size_t(i)] = names; });
    MainModule::setRealDB(nullptr); // without turning the event loop
    EXPECT_EQ(MessageIntake::writer(), nullptr);
    std::vector<QByteArray> texts;
    for (int i = 0; i < kSubmissions; ++i) {
        ASSERT_TRUE(answers[std::size_t(i)].has_value()) << "submission " << i << " was not answered";
        ASSERT_EQ(answers[std::size_t(i)]->size(), kBatch.size());
        for (const QString &name : *answers[std::size_t(i)])
            EXPECT_FALSE(name.isEmpty());
        texts.insert(texts.end(), {kBatch[0].data, kBatch[1].data});
    }

    // Opened again, the database has a new writer, which stores as well.
    ASSERT_TRUE(MainModule::OpenDatabase());
    ASSERT_NE(MessageIntake::writer(), nullptr);
    std::optional<std::vector<QString>> last;
    MessageIntake::writer()->submit({kBatch[1]}, [&](const std::vector<QString> &names) { last = names; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return last.has_value(); }, 30000));
    ASSERT_EQ(last->size(), 1u);
    EXPECT_FALSE(last->front().isEmpty());
    texts.push_back(kBatch[1].data);
    MainModule::setRealDB(nullptr);
    expectTidyAfterStart(texts.size(), texts);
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

// A start-up check of the data folder that another copy of the program runs while this one still
// receives messages (the folder was made anew in between): every staged file that a living writer
// holds, one still being written and one written but not yet given its final name, is left as it
// is and logged; one that nobody holds is removed. The writers then finish as if nothing happened.
TEST_F(MessageIntakeTest, AStartUpCheckLeavesTheStagedFilesOfALivingWriterAlone)
{
    using MessageFiles::NewFile;
    MainModule::Preferences().DoLog = true;
    const FwDate moment = FwDate::fromFields(2024, 2, 29, 10, 0, 0);
    NewFile arriving = NewFile::create(folder, moment, NewFile::Naming::Staged);
    ASSERT_TRUE(arriving.write("Subject: arriving\r\n\r\nthe first half"));
    NewFile written = NewFile::create(folder, moment, NewFile::Naming::Staged);
    ASSERT_TRUE(written.write("Subject: written\r\n\r\nwhole\r\n"));
    ASSERT_TRUE(written.commit());
    const QString orphan = QStringLiteral("Msg1.eml.staged");
    {
        QFile f(folder + QLatin1Char('/') + orphan);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Subject: cut short by a crash\r\n");
    }
    ASSERT_EQ(files(QStringLiteral("*.staged")).size(), 3);

    const MessageFiles::FolderCheck check = MessageFiles::checkDataFolder(folder, *MainModule::RealDB());
    EXPECT_EQ(check.removed, QStringList{orphan});
    EXPECT_TRUE(check.completed.isEmpty());
    QStringList held{arriving.name() + MessageFiles::kStagedSuffix, written.name() + MessageFiles::kStagedSuffix};
    held.sort();
    EXPECT_EQ(files(QStringLiteral("*.staged")), held);
    QFile log(MainModule::LogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    for (const QString &name : held)
        EXPECT_TRUE(
            logged.contains(QStringLiteral("Message file left as it is, another process is writing it: ") + name))
            << logged.toStdString();

    ASSERT_TRUE(arriving.write(", and the rest\r\n"));
    ASSERT_TRUE(arriving.commit());
    EXPECT_TRUE(arriving.publish()) << arriving.errorString().toStdString();
    EXPECT_EQ(content(arriving.name()), "Subject: arriving\r\n\r\nthe first half, and the rest\r\n");
    EXPECT_TRUE(written.publish()) << written.errorString().toStdString();
    EXPECT_TRUE(files(QStringLiteral("*.staged")).isEmpty());

    // Published, they are ordinary message files again: nobody holds them.
    const QString again = written.name() + MessageFiles::kStagedSuffix;
    ASSERT_TRUE(QFile::rename(folder + QLatin1Char('/') + written.name(), folder + QLatin1Char('/') + again));
    EXPECT_EQ(MessageFiles::checkDataFolder(folder, *MainModule::RealDB()).removed, QStringList{again});
}

} // namespace
