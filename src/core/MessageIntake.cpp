#include "core/MessageIntake.h"

#include "core/Database.h"
#include "core/EmailMessage.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>

namespace MessageIntake {

namespace {

// How long the renames of a batch may wait for the next batch's flush of the folder.
constexpr int kRenameSyncDelayMs = 200;

std::function<void(Step)> &stepHook()
{
    static std::function<void(Step)> hook;
    return hook;
}

void reached(Step step)
{
    if (stepHook())
        stepHook()(step);
}

// Threads kept for running flushes at the same time: starting a thread for each flush would cost
// more than the flush's own work.
class FlushHelpers
{
public:
    static FlushHelpers &instance()
    {
        static FlushHelpers helpers;
        return helpers;
    }

    // Runs the calls at the same time, the first on this thread, and returns when all are done:
    // flushes of several files and of their folder wait on the disk together.
    void runTogether(std::vector<std::function<void()>> &calls)
    {
        if (calls.empty())
            return;
        Group group{int(calls.size()) - 1};
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            for (std::size_t i = 1; i < calls.size(); ++i)
                m_tasks.push_back({{}, &calls[i], &group});
            addThreads(m_tasks.size());
        }
        m_wake.notify_all();
        calls[0]();
        // Helps with what no helper has taken yet, then waits for the rest.
        std::unique_lock<std::mutex> guard(m_lock);
        while (group.left > 0) {
            if (!runOne(guard))
                m_done.wait(guard);
        }
    }

    // Runs the task on a helper thread; returns at once.
    void post(std::function<void()> task)
    {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_tasks.push_back({std::move(task), nullptr, nullptr});
            addThreads(m_tasks.size());
        }
        m_wake.notify_one();
    }

    ~FlushHelpers()
    {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

private:
    static constexpr std::size_t kMostThreads = 16;
    struct Group
    {
        int left;
    };
    struct Task
    {
        std::function<void()> owned; // a posted task
        std::function<void()> *call; // or a call of a group that waits for it
        Group *group;
    };

    // As many threads as tasks wait, up to kMostThreads (a caller that waits for its group runs
    // what is left over itself).
    void addThreads(std::size_t waiting)
    {
        while (m_threads.size() < std::min(waiting + m_busy, kMostThreads))
            m_threads.emplace_back([this] { work(); });
    }

    // Runs the next task, if any, with the lock released meanwhile.
    bool runOne(std::unique_lock<std::mutex> &guard)
    {
        if (m_tasks.empty())
            return false;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        ++m_busy;
        guard.unlock();
        if (task.call)
            (*task.call)();
        else
            task.owned();
        guard.lock();
        --m_busy;
        if (task.group && --task.group->left == 0)
            m_done.notify_all();
        return true;
    }

    void work()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [this] { return m_stop || !m_tasks.empty(); });
            if (m_stop)
                return;
            runOne(guard);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Task> m_tasks;
    std::vector<std::thread> m_threads;
    std::size_t m_busy = 0; // tasks running
    bool m_stop = false;
};

} // namespace

void setStepHook(std::function<void(Step)> hook)
{
    stepHook() = std::move(hook);
}

void FlushedBatch::append(FlushedBatch &&other)
{
    const std::size_t offset = files.size();
    for (std::shared_ptr<MessageFiles::NewFile> &f : other.files)
        files.push_back(std::move(f));
    for (Msg &m : other.rows)
        rows.push_back(std::move(m));
    for (const std::size_t i : other.rowOf)
        rowOf.push_back(offset + i);
    outcome.names.insert(outcome.names.end(), other.outcome.names.begin(), other.outcome.names.end());
    outcome.recNums.insert(outcome.recNums.end(), other.outcome.recNums.begin(), other.outcome.recNums.end());
    outcome.log << other.outcome.log;
}

FlushedBatch flushBatch(const std::vector<Incoming> &messages, const QString &folder, const FwDate &now,
                        const Msg &blank)
{
    FlushedBatch batch;
    batch.outcome.names.resize(messages.size());
    batch.outcome.recNums.resize(messages.size());
    if (messages.empty())
        return batch;

    // Every file is written before any is flushed, and its write-back started, so that the
    // flushes find little left to do.
    using MessageFiles::NewFile;
    std::vector<std::shared_ptr<NewFile>> &files = batch.files;
    std::vector<QString> subjects;
    files.reserve(messages.size());
    subjects.reserve(messages.size());
    for (const Incoming &in : messages) {
        std::shared_ptr<NewFile> file = in.file;
        if (!file)
            file = std::make_shared<NewFile>(NewFile::create(folder, now, NewFile::Naming::Staged));
        file->write(in.data);
        // The subject comes from the head of the text, wherever that is now.
        subjects.push_back(EmailMessage::parse(in.file ? file->head(MessageFiles::kHeadBytes) : in.data).subject());
        file->startWriteBack();
        files.push_back(std::move(file));
    }
    // Each file is flushed on its own, and the folder once for all of them, before any row is
    // written; all at the same time.
    std::vector<char> flushed(files.size(), 0);
    std::vector<std::function<void()>> flushes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i]->isOpen())
            flushes.push_back([&, i] { flushed[i] = files[i]->commit(NewFile::FolderEntry::CallerFlushes); });
        else
            files[i]->discard(); // a failed write (or create) leaves nothing
    }
    if (!flushes.empty())
        flushes.push_back([&] { MessageFiles::syncFolder(folder); });
    FlushHelpers::instance().runTogether(flushes);

    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!flushed[i]) {
            batch.outcome.log << QStringLiteral("Message could not be saved: ") + files[i]->errorString();
            continue;
        }
        Msg m = blank;
        m.RecNum = 0;
        m.MsgFile = files[i]->name();
        m.MsgSubject = subjects[i];
        m.MsgFrom = messages[i].from;
        m.MsgTo = messages[i].to;
        m.MsgType = MsgTypeRawFile;
        m.ScheduleType = ScheduleIdle;
        m.Active = false;
        batch.rows.push_back(std::move(m));
        batch.rowOf.push_back(i);
    }
    if (!batch.rows.empty())
        reached(Step::FilesFlushed);
    return batch;
}

void commitBatch(FlushedBatch &batch, Database *db)
{
    if (batch.rows.empty())
        return;
    // The rows of messages that ended together go into one transaction: one commit to disk for
    // all of them, done before any of them is answered. Once it is on disk the messages are: a
    // stop before the renames below is finished by the start-up check of the data folder.
    std::vector<Msg> &rows = batch.rows;
    Outcome &out = batch.outcome;
    const bool committed = db && db->insertMessages(rows);
    const QString why = !db ? QStringLiteral("no database") : committed ? QString() : db->errorMessage();
    reached(Step::RowsCommitted);

    for (std::size_t r = 0; r < rows.size(); ++r) {
        MessageFiles::NewFile &file = *batch.files[batch.rowOf[r]];
        const qint32 recNum = rows[r].RecNum;
        if (recNum == 0) {
            out.log << QStringLiteral("Message could not be recorded (") +
                           (why.isEmpty() ? QStringLiteral("database error") : why) + QStringLiteral("); ") +
                           file.name() + QStringLiteral(" removed");
            file.discard();
            continue;
        }
        if (!file.publish()) {
            // The row must not stay without its file.
            out.log << QStringLiteral("Message could not be saved (") + file.errorString() + QStringLiteral("); ") +
                           file.name() + QStringLiteral(" removed");
            db->deleteMessage(recNum);
            file.discard();
            out.recNums[batch.rowOf[r]] = -recNum; // gone again, but the list is told
            continue;
        }
        out.names[batch.rowOf[r]] = file.name();
        out.recNums[batch.rowOf[r]] = recNum;
    }
    reached(Step::FilesRenamed);
}

Outcome storeBatch(const std::vector<Incoming> &messages, Database *db, const QString &folder, const FwDate &now,
                   const Msg &blank)
{
    FlushedBatch batch = flushBatch(messages, folder, now, blank);
    commitBatch(batch, db);
    return std::move(batch.outcome);
}

void publishOutcome(const Outcome &outcome)
{
    for (const QString &line : outcome.log)
        MainModule::LogIt(line);
    for (const qint32 recNum : outcome.recNums) {
        if (recNum != 0)
            MainModule::RefreshList(recNum < 0 ? -recNum : recNum);
    }
}

namespace {

bool anyStored(const Outcome &outcome)
{
    for (const QString &name : outcome.names) {
        if (!name.isEmpty())
            return true;
    }
    return false;
}

} // namespace

std::vector<QString> store(const std::vector<Incoming> &messages)
{
    const QString folder = MainModule::DataFolder();
    const Outcome outcome = storeBatch(messages, MainModule::RealDB(), folder, Clock::current().now(), Msg());
    publishOutcome(outcome);
    // The renames reach the disk too (a stop before that is finished at the next start).
    if (anyStored(outcome))
        MessageFiles::syncFolder(folder);
    return outcome.names;
}

Writer::Writer(const QString &databasePath, const QString &folder)
    : m_databasePath(databasePath), m_folder(folder),
      // Opened here, beside the main connection, so that the web list takes every commit of the
      // writer for this program's own from the start (Database::changeStamp).
      m_connection(Database::openIntakeConnection(databasePath)), m_committer([this] { commitLoop(); })
{}

Writer::~Writer()
{
    // What was given is stored: first every file, then every row.
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_flushedWaiting.wait(guard, [this] { return m_flushing == 0; });
        m_stopCommitting = true;
    }
    m_flushedWaiting.notify_all();
    m_committer.join();
}

void Writer::submit(std::vector<Incoming> messages, Done done)
{
    ++m_inFlight;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        ++m_flushing;
    }
    // The clock and a new record's defaults are read here, on the event loop.
    auto job = std::make_shared<Job>(Job{std::move(messages), Clock::current().now(), Msg(), std::move(done)});
    // Each submission's files are flushed as soon as it comes, beside those of others.
    FlushHelpers::instance().post([this, job] {
        Flushed flushed;
        flushed.dones.emplace_back(std::move(job->done), job->messages.size());
        flushed.batch = flushBatch(job->messages, m_folder, job->now, job->blank);
        job->messages.clear();
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_flushed.push_back(std::move(flushed));
            --m_flushing;
        }
        m_flushedWaiting.notify_all();
    });
}

void Writer::commitLoop()
{
    bool renamesOnDisk = true;
    for (;;) {
        std::deque<Flushed> taken;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            const auto ready = [this] { return m_stopCommitting || !m_flushed.empty(); };
            // The renames reach the disk once no batch has come for a while: the answers never
            // wait for that (a stop before it is finished by the start-up check of the data
            // folder), and while batches come, their flushes of the folder take the renames along.
            if (!renamesOnDisk &&
                !m_flushedWaiting.wait_for(guard, std::chrono::milliseconds(kRenameSyncDelayMs), ready)) {
                guard.unlock();
                MessageFiles::syncFolder(m_folder);
                renamesOnDisk = true;
                guard.lock();
            }
            m_flushedWaiting.wait(guard, ready);
            if (m_flushed.empty())
                break;
            taken.swap(m_flushed);
        }
        // Batches flushed meanwhile share one commit.
        Flushed all = std::move(taken.front());
        for (std::size_t i = 1; i < taken.size(); ++i) {
            all.batch.append(std::move(taken[i].batch));
            for (auto &d : taken[i].dones)
                all.dones.push_back(std::move(d));
        }
        taken.clear();
        {
            // The event loop reads this connection's data_version between its uses.
            const auto use = Database::intakeConnectionLock();
            QString openError;
            if (!m_connection && !all.batch.rows.empty())
                m_connection = Database::openIntakeConnection(m_databasePath, &openError);
            if (!m_connection && !all.batch.rows.empty())
                all.batch.outcome.log.prepend(QStringLiteral("Message database not opened for storing: ") + openError);
            commitBatch(all.batch, m_connection.get());
        }
        all.batch.files.clear();
        if (anyStored(all.batch.outcome))
            renamesOnDisk = false;
        QMetaObject::invokeMethod(
            this,
            [this, outcome = std::move(all.batch.outcome), dones = std::move(all.dones)] {
                m_answering = true;
                const auto answered = qScopeGuard([this] { m_answering = false; });
                publishOutcome(outcome);
                std::size_t first = 0;
                for (const auto &[done, count] : dones) {
                    --m_inFlight;
                    const auto begin = outcome.names.begin() + std::ptrdiff_t(first);
                    done(std::vector<QString>(begin, begin + std::ptrdiff_t(count)));
                    first += count;
                }
            },
            Qt::QueuedConnection);
    }
    if (!renamesOnDisk)
        MessageFiles::syncFolder(m_folder);
}

namespace {

QPointer<Writer> &currentWriter()
{
    static QPointer<Writer> current;
    return current;
}

} // namespace

bool writerBusy()
{
    const Writer *current = currentWriter().data();
    return current && current->busy();
}

void closeWriter()
{
    delete currentWriter().data();
}

Writer *writer()
{
    QPointer<Writer> &current = currentWriter();
    // The database at its path: a file replaced or removed meanwhile is followed first, and the
    // writer of the one before goes with its connection (closeWriter).
    Database *db = MainModule::RealDB();
    if (!db || !QCoreApplication::instance())
        return nullptr;
    const QString path = db->fileName();
    const QString folder = MainModule::DataFolder();
    if (path.isEmpty() || folder.isEmpty())
        return nullptr;
    if (current && (current->databasePath() != path || current->folder() != folder))
        delete current.data();
    if (!current)
        current = new Writer(path, folder);
    // Gone with the application, before its end: the thread is joined while the loop still exists.
    if (!current->parent())
        current->setParent(QCoreApplication::instance());
    return current.data();
}

} // namespace MessageIntake
