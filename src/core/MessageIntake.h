#pragma once

#include "core/Msg.h"
#include "platform/FwDate.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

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
    QString from;    // envelope sender and recipient
    QString to;
    // A staged file that already holds the beginning of the text (written while it arrived), or
    // none: then the whole text is in data.
    std::shared_ptr<MessageFiles::NewFile> file;
};

// Stores messages that ended together as one batch, on the calling thread with the main database
// connection: every file is written under its staging name and flushed, all rows go into one
// transaction with the files' final names, then each file gets its final name. Returns per
// message the final file name, or an empty text when it was not stored (logged; nothing of it is
// left behind). A stop between the commit and the renames is finished by the start-up check of
// the data folder; a stop before the commit leaves only staged files, which that check removes.
std::vector<QString> store(const std::vector<Incoming> &messages);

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

// Stores messages off the event loop, so that it never waits on the disk: helper threads write and
// flush each submission's files and their folder as soon as it comes, beside the others; one
// thread commits the rows of everything flushed meanwhile in one transaction, with a connection
// of its own, and renames the files. Each submission's answer comes back to the event loop as a
// queued call once its messages are on disk.
class Writer : public QObject
{
public:
    Writer(const QString &databasePath, const QString &folder);
    ~Writer() override; // stores what it was given; answers that come after it is gone are dropped

    using Done = std::function<void(const std::vector<QString> &names)>;
    void submit(std::vector<Incoming> messages, Done done);
    // Submissions not answered yet.
    int inFlight() const { return m_inFlight; }
    // Submissions not answered yet, or answers going out now.
    bool busy() const { return m_inFlight > 0 || m_answering; }

    const QString &databasePath() const { return m_databasePath; }
    const QString &folder() const { return m_folder; }

private:
    struct Job
    {
        std::vector<Incoming> messages;
        FwDate now;
        Msg blank;
        Done done;
    };
    struct Flushed
    {
        FlushedBatch batch;
        std::vector<std::pair<Done, std::size_t>> dones; // each submission and its message count
    };
    void commitLoop();

    QString m_databasePath;
    QString m_folder;
    std::mutex m_lock;
    std::condition_variable m_flushedWaiting;
    std::deque<Flushed> m_flushed;
    int m_flushing = 0; // submissions whose files are being flushed
    bool m_stopCommitting = false;
    // The connection the commits go through (Database::openIntakeConnection), used by the
    // committing thread only while that runs; closed with the writer.
    std::unique_ptr<Database> m_connection;
    int m_inFlight = 0; // event-loop side only
    bool m_answering = false;
    std::thread m_committer;
};

// The writer for the current data folder and database (made on first use, made anew when they
// change); nullptr while no database is open.
Writer *writer();
// The database connection is closing: its writer goes first (storing what it was given), so that
// no connection of the intake is left on the file. writerBusy: it still owes answers.
void closeWriter();
bool writerBusy();

// The points between the steps of a batch, for tests that stop a process there. The hook runs on
// the thread that stores the batch.
enum class Step { FilesFlushed, RowsCommitted, FilesRenamed };
void setStepHook(std::function<void(Step)> hook);

} // namespace MessageIntake
