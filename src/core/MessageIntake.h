#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

// Storing the messages that mail programs hand to the local SMTP server: each becomes a raw
// message file and a new, inactive list entry, both on disk before the mail program is answered.
namespace MessageIntake {

struct Incoming
{
    QByteArray data; // the message text, dot-stuffing undone
    QString from;    // envelope sender and recipient
    QString to;
};

// Stores messages that ended together as one batch: every file is written under its staging name
// and flushed, all rows go into one transaction with the files' final names, then each file gets
// its final name. Returns per message the final file name, or an empty text when it was not
// stored (logged; nothing of it is left behind). A stop between the commit and the renames is
// finished by the start-up check of the data folder; a stop before the commit leaves only staged
// files, which that check removes.
std::vector<QString> store(const std::vector<Incoming> &messages);

// The points between the steps of a batch, for tests that stop a process there.
enum class Step { FilesFlushed, RowsCommitted };
void setStepHook(std::function<void(Step)> hook);

} // namespace MessageIntake
