#include "core/MessageIntake.h"

#include "core/Database.h"
#include "core/EmailMessage.h"
#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "core/Msg.h"
#include "platform/Clock.h"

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

} // namespace

void setStepHook(std::function<void(Step)> hook)
{
    stepHook() = std::move(hook);
}

std::vector<QString> store(const std::vector<Incoming> &messages)
{
    std::vector<QString> names(messages.size());
    if (messages.empty())
        return names;
    const QString folder = MainModule::DataFolder();
    const FwDate now = Clock::current().now();

    // All files are written before any is flushed; starting the write-back of every file before
    // the first flush lets the file system take them into one journal commit. Each file is still
    // flushed on its own, and the folder once for all of them, before any row is written.
    std::vector<MessageFiles::NewFile> files;
    files.reserve(messages.size());
    for (const Incoming &in : messages) {
        files.push_back(MessageFiles::NewFile::create(folder, now, MessageFiles::NewFile::Naming::Staged));
        files.back().write(in.data);
    }
    for (MessageFiles::NewFile &file : files)
        file.startWriteBack();
    std::vector<Msg> rows;
    std::vector<std::size_t> rowOf; // the message of each row
    for (std::size_t i = 0; i < files.size(); ++i) {
        MessageFiles::NewFile &file = files[i];
        if (!file.isOpen() || !file.commit(MessageFiles::NewFile::FolderEntry::CallerFlushes)) {
            MainModule::LogIt(QStringLiteral("Message could not be saved: ") + file.errorString());
            continue;
        }
        Msg m;
        m.RecNum = 0;
        m.MsgFile = file.name();
        m.MsgSubject = EmailMessage::parse(messages[i].data).subject();
        m.MsgFrom = messages[i].from;
        m.MsgTo = messages[i].to;
        m.MsgType = MsgTypeRawFile;
        m.ScheduleType = ScheduleIdle;
        m.Active = false;
        rows.push_back(std::move(m));
        rowOf.push_back(i);
    }
    if (rows.empty())
        return names;
    MessageFiles::syncFolder(folder);
    reached(Step::FilesFlushed);

    // The rows of messages that ended together go into one transaction: one commit to disk for
    // all of them, done before any of them is answered.
    Database *db = MainModule::RealDB();
    const bool committed = db && db->insertMessages(rows);
    const QString why = !db ? QStringLiteral("no database") : committed ? QString() : db->errorMessage();
    reached(Step::RowsCommitted);

    bool renamed = false;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        MessageFiles::NewFile &file = files[rowOf[r]];
        const qint32 recNum = rows[r].RecNum;
        if (recNum == 0) {
            MainModule::LogIt(QStringLiteral("Message could not be recorded (") +
                              (why.isEmpty() ? QStringLiteral("database error") : why) + QStringLiteral("); ") +
                              file.name() + QStringLiteral(" removed"));
            file.discard();
            continue;
        }
        if (!file.publish()) {
            // The row must not stay without its file.
            MainModule::LogIt(QStringLiteral("Message could not be saved (") + file.errorString() +
                              QStringLiteral("); ") + file.name() + QStringLiteral(" removed"));
            db->deleteMessage(recNum);
            file.discard();
            MainModule::RefreshList(recNum);
            continue;
        }
        renamed = true;
        names[rowOf[r]] = file.name();
        MainModule::RefreshList(recNum);
    }
    if (renamed)
        MessageFiles::syncFolder(folder);
    return names;
}

} // namespace MessageIntake
