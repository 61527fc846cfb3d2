#pragma once

#include "core/Msg.h"
#include "platform/FwDate.h"
#include "platform/Seam.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QSocketNotifier;

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Database;

namespace MessageFiles {
class NewFile;
}

// Storing the messages that mail programs hand to the local SMTP server: each becomes a raw
// message file and a new, inactive list entry, both on disk before the mail program is answered.
namespace MessageIntake {

struct Incoming
{
    QByteArray data; // the message text (what follows the file's content), dot-stuffing undone
    QString from;    // envelope sender
    QStringList to;  // envelope recipients, in order
    // A staged file that already holds the beginning of the text (written while it arrived), or
    // none: then the whole text is in data.
    std::shared_ptr<MessageFiles::NewFile> file;
};

// What a batch stored, per message, and the log lines it has for the event loop.
struct Outcome
{
    std::vector<QString> names;  // final file name, empty when not stored
    std::vector<qint32> recNums; // rows written (0: none; negative: written and taken back)
    QStringList log;
};

// The first half of a batch: every file written and flushed, and its folder flushed, on any
// thread. rows holds the records of the messages whose files are on disk.
struct FlushedBatch
{
    std::vector<std::shared_ptr<MessageFiles::NewFile>> files; // per message
    std::vector<Msg> rows;
    std::vector<std::size_t> rowOf; // the message of each row
    Outcome outcome;
    // Appends another flushed batch, whose messages then follow these.
    void append(FlushedBatch &&other);
};
// blank is a new record as the event loop made it; now names the files.
FlushedBatch flushBatch(const std::vector<Incoming> &messages, const QString &folder, const FwDate &now,
                        const Msg &blank);
// The second half: the rows in one transaction, then the files' final names. db is a connection of
// the calling thread's own (null: nothing is stored).
void commitBatch(FlushedBatch &batch, Database *db);
// On the event loop: logs the outcome's lines and refreshes the list for its rows.
void publishOutcome(const Outcome &outcome);

// Stores messages off the event loop, so that it never waits on the disk. Every message takes
// the same road, in this order, and is answered only at its end:
//   1. its file is written and flushed to disk (a helper thread, beside other submissions);
//   2. the folder is flushed, so that the file's entry is on disk too (the same helper);
//   3. its row is committed (the committing thread, with a connection of its own: one
//      transaction for everything flushed meanwhile), and the file takes its final name;
//   4. the answer goes back to the event loop, where the submission's Done is called.
// A message whose file or folder flush fails gets no row; one whose row is refused loses its file
// again: either way its name is empty in the answer. A stop between 3 and 4 is finished by the
// start-up check of the data folder; a stop before 3 leaves only staged files, which it removes.
//
// A Writer serves one database file and one data folder. It is made when the program's database
// is opened and goes when it is closed (MainModule::setRealDB); all its work and every thread that
// does it is finished before it goes.
class Writer
{
public:
    // Lives on the event-loop thread: answers come back there, woken through a descriptor of its
    // own. Without that descriptor no answer could ever come back: then there is no writer
    // (nullptr, and *error says why), and the local server refuses the messages at once.
    static std::unique_ptr<Writer> make(const QString &databasePath, const QString &folder, QString *error = nullptr);
    // Finishes first: every submission is stored and answered (its Done is called here), and no
    // task of this writer runs any more.
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    using Done = std::function<void(const std::vector<QString> &names)>;
    // Stores the messages; done gets per message the final file name, or an empty text when it
    // was not stored. Called on the event-loop thread, like done.
    void submit(std::vector<Incoming> messages, Done done);
    // Submissions not answered yet.
    int inFlight() const { return m_inFlight; }
    // Submissions not answered yet, or answers going out now.
    bool busy() const { return m_inFlight > 0 || m_answering; }

    const QString &databasePath() const { return m_databasePath; }
    const QString &folder() const { return m_folder; }

private:
    Writer(const QString &databasePath, const QString &folder, int wakeFd);
    struct Job
    {
        std::vector<Incoming> messages;
        FwDate now;
        Msg blank;
        Done done;
    };
    // Steps 1 and 2 of a batch done, waiting for 3 (several are merged into one commit).
    struct Flushed
    {
        FlushedBatch batch;
        std::vector<std::pair<Done, std::size_t>> dones; // each submission and its message count
    };
    // Step 3 done, waiting for 4.
    struct Committed
    {
        Outcome outcome;
        std::vector<std::pair<Done, std::size_t>> dones;
    };
    void flushJob(Job &job);
    void commitLoop();
    void answerCommitted();

    QString m_databasePath;
    QString m_folder;
    std::mutex m_lock;
    // Flushed batches for the committing thread, and tasks finished for the destructor. Notified
    // with m_lock held: a waiter may destroy the writer as soon as it sees what it waits for.
    std::condition_variable m_changed;
    std::deque<Flushed> m_flushed;
    int m_flushing = 0; // submissions whose files are being flushed
    // Set by the destructor, read by the committing thread, both under m_lock. Atomic as well:
    // ThreadSanitizer stops seeing the main thread's locks once Qt has started a child process
    // (QProcess starts it vfork-like, sharing the parent's memory until exec), and this is the
    // one field that both threads touch after such a start in the writer's crash test.
    std::atomic<bool> m_stopCommitting = false;
    std::deque<Committed> m_committed;
    // The connection the commits go through (Database::openIntakeConnection), used by the
    // committing thread only while that runs; closed with the writer.
    std::unique_ptr<Database> m_connection;
    int m_wakeFd = -1;                       // tells the event loop that m_committed has more
    std::unique_ptr<QSocketNotifier> m_wake; // on the event-loop thread
    int m_inFlight = 0;                      // event-loop side only
    bool m_answering = false;                // in answerCommitted
    std::thread m_committer;
};

// The writer of the program's open database (made and ended with it, see MainModule::setRealDB);
// nullptr while none is open.
Writer *writer();

// The points between the steps of a batch.
enum class Step { FilesFlushed, RowsCommitted, FilesRenamed };

// Where tests reach into the intake, through the seam (platform/Seam.h): the points between the
// steps of a batch, for tests that hold or stop a process there, and the making of a writer's
// wake-up. The real one does nothing there.
class TestPoints : public Seam<TestPoints>
{
public:
    virtual ~TestPoints() = default;
    // A batch reached step; called on the thread that stores the batch.
    virtual void reached(Step) {}
    // An error number with which the wake-up descriptor of the writers made from now on fails, as
    // the system's call does when the process has no descriptor left; 0: it is made.
    virtual int wakeUpFailure() const { return 0; }
};

} // namespace MessageIntake

template <> MessageIntake::TestPoints &Seam<MessageIntake::TestPoints>::real();
