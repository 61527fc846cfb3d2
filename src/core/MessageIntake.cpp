#include "core/MessageIntake.h"

#include "core/Database.h"
#include "core/EmailMessage.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "platform/Clock.h"

#include <QScopeGuard>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

namespace MessageIntake {

namespace {

// How long the renames of a batch may wait for the next batch's flush of the folder.
constexpr int kRenameSyncDelayMs = 200;

void reached(Step step)
{
    TestPoints::current().reached(step);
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
    struct Head
    {
        QString subject;
        MessageFiles::RecordRecipients recipients;
    };
    std::vector<Head> heads;
    files.reserve(messages.size());
    heads.reserve(messages.size());
    for (const Incoming &in : messages) {
        std::shared_ptr<NewFile> file = in.file;
        if (!file)
            file = std::make_shared<NewFile>(NewFile::create(folder, now, NewFile::Naming::Staged));
        file->write(in.data);
        // The subject and the named recipients come from the head of the text, wherever that is now.
        const EmailMessage head = EmailMessage::parse(in.file ? file->head(MessageFiles::kHeadBytes) : in.data);
        heads.push_back({head.subject(), MessageFiles::recordRecipients(head, in.to)});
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
    QString folderError;
    if (!flushes.empty())
        flushes.push_back([&] { MessageFiles::syncFolder(folder, &folderError); });
    FlushHelpers::instance().runTogether(flushes);

    for (std::size_t i = 0; i < files.size(); ++i) {
        if (flushed[i] && !folderError.isEmpty()) {
            // The file is on disk, but its entry in the folder may not be: no row, no answer.
            files[i]->discard();
            batch.outcome.log << QStringLiteral("Message could not be saved (the data folder could not be flushed: ") +
                                     folderError + QStringLiteral("); ") + files[i]->name() +
                                     QStringLiteral(" removed");
            continue;
        }
        if (!flushed[i]) {
            batch.outcome.log << QStringLiteral("Message could not be saved: ") + files[i]->errorString();
            continue;
        }
        Msg m = blank;
        m.RecNum = 0;
        m.MsgFile = files[i]->name();
        m.MsgSubject = heads[i].subject;
        m.MsgFrom = messages[i].from;
        m.MsgTo = heads[i].recipients.to;
        m.MsgCC = heads[i].recipients.blind;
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
            // The row must not stay without its file: it goes, and then the file. When the row
            // cannot be deleted, the staged file stays for it, and the start-up check of the data
            // folder gives it its final name.
            if (db->deleteMessage(recNum) < 0) {
                out.log << QStringLiteral("Message could not be saved (") + file.errorString() +
                               QStringLiteral("), and its row %1 could not be removed (").arg(recNum) +
                               db->errorMessage() + QStringLiteral("); ") + file.name() +
                               QStringLiteral(" is kept under its staging name until the next start");
                file.keepStaged();
                out.recNums[batch.rowOf[r]] = recNum;
                continue;
            }
            out.log << QStringLiteral("Message could not be saved (") + file.errorString() + QStringLiteral("); ") +
                           file.name() + QStringLiteral(" removed");
            file.discard();
            out.recNums[batch.rowOf[r]] = -recNum; // gone again, but the list is told
            continue;
        }
        out.names[batch.rowOf[r]] = file.name();
        out.recNums[batch.rowOf[r]] = recNum;
    }
    reached(Step::FilesRenamed);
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

std::unique_ptr<Writer> Writer::make(const QString &databasePath, const QString &folder, QString *error)
{
    const int failure = TestPoints::current().wakeUpFailure();
    const int fd = failure ? -1 : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("its wake-up of the event loop (eventfd) cannot be made: ") +
                     QString::fromLocal8Bit(std::strerror(failure ? failure : errno));
        return nullptr;
    }
    return std::unique_ptr<Writer>(new Writer(databasePath, folder, fd));
}

Writer::Writer(const QString &databasePath, const QString &folder, int wakeFd)
    : m_databasePath(databasePath), m_folder(folder),
      // Opened here, beside the main connection, so that the web list takes every commit of the
      // writer for this program's own from the start (Database::changeStamp).
      m_connection(Database::openIntakeConnection(databasePath)), m_wakeFd(wakeFd)
{
    // The committing thread wakes the event loop through the descriptor, and the answers wait in
    // m_committed under the lock: nothing of the hand-over happens outside it.
    if (m_wakeFd >= 0) {
        m_wake = std::make_unique<QSocketNotifier>(m_wakeFd, QSocketNotifier::Read);
        QObject::connect(m_wake.get(), &QSocketNotifier::activated, m_wake.get(), [this] { answerCommitted(); });
    }
    m_committer = std::thread([this] { commitLoop(); });
}

Writer::~Writer()
{
    // What was given is stored: first every file, then every row; then it is answered.
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return m_flushing == 0; });
        m_stopCommitting = true;
        m_changed.notify_all();
    }
    m_committer.join();
    answerCommitted();
    m_wake.reset();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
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
    FlushHelpers::instance().post([this, job] { flushJob(*job); });
}

// Steps 1 and 2, on a helper thread.
void Writer::flushJob(Job &job)
{
    Flushed flushed;
    flushed.dones.emplace_back(std::move(job.done), job.messages.size());
    flushed.batch = flushBatch(job.messages, m_folder, job.now, job.blank);
    job.messages.clear();
    const std::lock_guard<std::mutex> guard(m_lock);
    m_flushed.push_back(std::move(flushed));
    --m_flushing;
    // Under the lock: once it is released, the destructor may go on and this object be gone.
    m_changed.notify_all();
}

// Step 3, on the committing thread, for everything flushed since the last commit.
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
            // (A wait until a time of the system clock: the sanitizer that checks these threads
            // sees that kind of timed wait, not one on the steady clock.)
            if (!renamesOnDisk &&
                !m_changed.wait_until(
                    guard, std::chrono::system_clock::now() + std::chrono::milliseconds(kRenameSyncDelayMs), ready)) {
                guard.unlock();
                MessageFiles::syncFolder(m_folder);
                renamesOnDisk = true;
                guard.lock();
            }
            m_changed.wait(guard, ready);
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
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_committed.push_back({std::move(all.batch.outcome), std::move(all.dones)});
        }
        const std::uint64_t one = 1;
        if (m_wakeFd >= 0) [[maybe_unused]]
            const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
    if (!renamesOnDisk)
        MessageFiles::syncFolder(m_folder);
}

// Step 4, on the event loop: each submission gets its answer.
void Writer::answerCommitted()
{
    if (m_wakeFd >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
    }
    std::deque<Committed> committed;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        committed.swap(m_committed);
    }
    // Meanwhile the database stays as it is: what an answer sets off may not replace the writer.
    m_answering = true;
    const auto answered = qScopeGuard([this] { m_answering = false; });
    for (const Committed &c : committed) {
        publishOutcome(c.outcome);
        std::size_t first = 0;
        for (const auto &[done, count] : c.dones) {
            --m_inFlight;
            const auto begin = c.outcome.names.begin() + std::ptrdiff_t(first);
            if (done)
                done(std::vector<QString>(begin, begin + std::ptrdiff_t(count)));
            first += count;
        }
    }
}

Writer *writer()
{
    return MainModule::intakeWriter();
}

} // namespace MessageIntake

template <> MessageIntake::TestPoints &Seam<MessageIntake::TestPoints>::real()
{
    static MessageIntake::TestPoints none;
    return none;
}
