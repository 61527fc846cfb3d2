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
    std::vector<qint32> recNums; // the new rows (0: none)
    QStringList log;
};
// The batch store itself, on any thread with a connection of its own (db may be null: nothing is
// stored). blank is a new record as the event loop made it; now names the files.
Outcome storeBatch(const std::vector<Incoming> &messages, Database *db, const QString &folder, const FwDate &now,
                   const Msg &blank);
// On the event loop: logs the outcome's lines and refreshes the list for its rows.
void publishOutcome(const Outcome &outcome);

// Stores batches on a thread of its own, with its own connection to the database file, so that
// the event loop never waits on the disk: the files' writes and flushes, the folder's flush, the
// commit and the renames all happen there. Each batch's answer comes back to the event loop as a
// queued call, once the batch is durable. Batches are stored one after another in the order given.
class Writer : public QObject
{
public:
    Writer(const QString &databasePath, const QString &folder);
    ~Writer() override; // waits for the batch under way; the answers of later ones are dropped

    using Done = std::function<void(const std::vector<QString> &names)>;
    void submit(std::vector<Incoming> messages, Done done);
    // Batches given and not answered yet.
    int inFlight() const { return m_inFlight; }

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
    void run();

    QString m_databasePath;
    QString m_folder;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stop = false;
    int m_inFlight = 0; // event-loop side only
    std::thread m_thread;
};

// The writer for the current data folder and database (made on first use, made anew when they
// change); nullptr while no database is open.
Writer *writer();

// The points between the steps of a batch, for tests that stop a process there. The hook runs on
// the thread that stores the batch.
enum class Step { FilesFlushed, RowsCommitted, FilesRenamed };
void setStepHook(std::function<void(Step)> hook);

} // namespace MessageIntake
