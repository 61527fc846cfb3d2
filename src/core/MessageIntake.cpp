#include "core/MessageIntake.h"

#include "core/Database.h"
#include "core/EmailMessage.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <optional>

#include <sys/stat.h>

namespace MessageIntake {

namespace {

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

// Runs the calls at the same time, the first on this thread: flushes of several files and of
// their folder wait on the disk together, and the file system can serve them with one commit of
// its journal.
void runTogether(std::vector<std::function<void()>> &calls)
{
    if (calls.empty())
        return;
    std::vector<std::thread> others;
    others.reserve(calls.size() - 1);
    for (std::size_t i = 1; i < calls.size(); ++i)
        others.emplace_back(calls[i]);
    calls[0]();
    for (std::thread &t : others)
        t.join();
}

} // namespace

void setStepHook(std::function<void(Step)> hook)
{
    stepHook() = std::move(hook);
}

Outcome storeBatch(const std::vector<Incoming> &messages, Database *db, const QString &folder, const FwDate &now,
                   const Msg &blank)
{
    Outcome out;
    out.names.resize(messages.size());
    out.recNums.resize(messages.size());
    if (messages.empty())
        return out;

    // Every file is written before any is flushed, and its write-back started, so that the
    // flushes find little left to do.
    using MessageFiles::NewFile;
    std::vector<std::shared_ptr<NewFile>> files;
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
    runTogether(flushes);

    std::vector<Msg> rows;
    std::vector<std::size_t> rowOf; // the message of each row
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!flushed[i]) {
            out.log << QStringLiteral("Message could not be saved: ") + files[i]->errorString();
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
        rows.push_back(std::move(m));
        rowOf.push_back(i);
    }
    if (rows.empty())
        return out;
    reached(Step::FilesFlushed);

    // The rows of messages that ended together go into one transaction: one commit to disk for
    // all of them, done before any of them is answered. Once it is on disk the messages are: a
    // stop before the renames below is finished by the start-up check of the data folder.
    const bool committed = db && db->insertMessages(rows);
    const QString why = !db ? QStringLiteral("no database") : committed ? QString() : db->errorMessage();
    reached(Step::RowsCommitted);

    for (std::size_t r = 0; r < rows.size(); ++r) {
        NewFile &file = *files[rowOf[r]];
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
            out.recNums[rowOf[r]] = -recNum; // gone again, but the list is told
            continue;
        }
        out.names[rowOf[r]] = file.name();
        out.recNums[rowOf[r]] = recNum;
    }
    reached(Step::FilesRenamed);
    return out;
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
    : m_databasePath(databasePath), m_folder(folder), m_thread([this] { run(); })
{}

Writer::~Writer()
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void Writer::submit(std::vector<Incoming> messages, Done done)
{
    ++m_inFlight;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        // The clock and a new record's defaults are read here, on the event loop.
        m_jobs.push_back({std::move(messages), Clock::current().now(), Msg(), std::move(done)});
    }
    m_wake.notify_one();
}

void Writer::run()
{
    std::unique_ptr<Database> db; // this thread's own connection, opened and closed here
    for (;;) {
        std::optional<Job> next; // not default-made: a new record reads the clock
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty())
                break;
            next.emplace(std::move(m_jobs.front()));
            m_jobs.pop_front();
        }
        Job &job = *next;
        QString openError;
        if (!db)
            db = Database::open(m_databasePath, false, &openError);
        Outcome outcome = storeBatch(job.messages, db.get(), m_folder, job.now, job.blank);
        if (!db)
            outcome.log.prepend(QStringLiteral("Message database not opened for storing: ") + openError);
        job.messages.clear();
        const bool renamed = anyStored(outcome);
        QMetaObject::invokeMethod(
            this,
            [this, outcome = std::move(outcome), done = std::move(job.done)] {
                --m_inFlight;
                publishOutcome(outcome);
                done(outcome.names);
            },
            Qt::QueuedConnection);
        // The renames reach the disk after the answers are on their way.
        if (renamed)
            MessageFiles::syncFolder(m_folder);
    }
    db.reset();
}

Writer *writer()
{
    static QPointer<Writer> current;
    static std::pair<dev_t, ino_t> currentFile;
    Database *db = MainModule::RealDB();
    if (!db || !QCoreApplication::instance())
        return nullptr;
    const QString path = db->fileName();
    const QString folder = MainModule::DataFolder();
    struct stat st;
    if (path.isEmpty() || folder.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return nullptr;
    // A database file made anew under the same name is another database.
    const std::pair<dev_t, ino_t> file{st.st_dev, st.st_ino};
    if (current && (current->databasePath() != path || current->folder() != folder || currentFile != file))
        delete current.data();
    if (!current) {
        current = new Writer(path, folder);
        currentFile = file;
    }
    // Gone with the application, before its end: the thread is joined while the loop still exists.
    if (!current->parent())
        current->setParent(QCoreApplication::instance());
    return current.data();
}

} // namespace MessageIntake
