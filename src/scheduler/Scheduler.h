#pragma once

#include "core/Msg.h"
#include "mail/MailSender.h"
#include "platform/FwDate.h"
#include "platform/PostedCall.h"
#include "scheduler/DueRule.h"
#include "scheduler/MissedRecipients.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SMTPServerSocket;

// The scheduler, without widgets: the working copy of table Messages, the
// 30-second tick that sends what is due, the hand-over of local SMTP sessions and the handling of
// the outgoing SMTP client's events. The window shows what this holds and listens to its signals.
//
// The program's main window is three classes, so that each part can run without the others:
// - Scheduler (scheduler/Scheduler.h): the messages and the work on them, without widgets:
//   MsgS, FillListbox (reloading MsgS), UpdateList, Timer1 and Timer1_Action, SendMessage,
//   SMTPServer_AddSocket, the SMTP client's events (SMTPClient_...) and the HasBackColor state.
// - WindowStartup (app/WindowStartup.h): what the window starts when it opens and stops when it
//   finally closes: the SMTP client, the local SMTP server and the web interface (Event_Open,
//   Event_Close).
// - MainWindow (ui/MainWindow.h): the widgets: the pages and their controls with their handlers,
//   Listbox1 and its FillListbox (the rows of MsgS), SetButtons, the window's own opening and
//   close, and the drawing of HasBackColor.
class Scheduler : public QObject
{
    Q_OBJECT
public:
    using MessageList = std::vector<std::shared_ptr<Msg>>;

    static constexpr int TickIntervalMs = 30000;
    // Stamped messages handed to the client in one turn of the event loop; more wait for the next.
    static constexpr std::size_t QueueSlice = 25;
    // Sessions of the local SMTP server with no sign of life for longer than this are closed.
    static constexpr std::int64_t SessionIdleLimitMs = 60000;
    // How long an orderly stop waits for a message that the server may have already to end.
    static constexpr int StopWaitMs = 5000;

    // client (not owned) delivers what the tick queues; its events are handled here. Installs the
    // list refresh that every writer of table Messages calls, and starts Timer1.
    explicit Scheduler(MailSender *client, QObject *parent = nullptr);
    ~Scheduler() override;

    // The loaded messages in ascending RecNum, brought up to date first (UpdateList). Elements
    // are replaced, not edited, by a refresh: an element kept from before it may no longer be
    // listed.
    const MessageList &MsgS();
    // The message with that record number, or nullptr.
    std::shared_ptr<Msg> findMessage(qint32 recNum);

    // The "Last Send" text of a message: "Not Yet" (localised) when it was never sent, else its
    // last sending as "YYYY-MM-DD HH:MM:SS".
    static QString LastSendText(const Msg &m);

    // Sessions handed to the local SMTP server that may still be connected.
    QList<SMTPServerSocket *> SMTPServers() const;

    MailSender *SMTPClient() const { return m_client; }
    QTimer &Timer1() { return m_timer1; }

    // The drag highlight of the window's background.
    bool HasBackColor() const { return m_hasBackColor; }
    void setHasBackColor(bool on);

    // The start of a stop: no more ticks, and the client starts no message after the one it is
    // sending (those behind it are set back by stopSending).
    void stopQueueing();
    // An orderly stop (stopQueueing first): a message that the server may have already, whose
    // text has gone out to its end or which some recipients have while its later transactions go
    // on, gets up to waitMs to end; what that wait does not reach ends as a failed later
    // transaction does (sent to the recipients reached, the others named in the log); every
    // message that was stamped but did not go out gets its earlier Last Send again
    // (MainModule::RestoreUnsent).
    void stopSending(int waitMs = StopWaitMs);

    // Runs at every yield point of the tick (after each session and each message). Nothing by
    // default: the tick never turns the event loop itself.
    void setYieldHook(std::function<void()> hook) { m_yield = std::move(hook); }

public Q_SLOTS:
    // The scheduler tick: clears the drag highlight, closes idle sessions, sends every due
    // message and resets a stalled SMTP client.
    void Timer1_Action();
    // Reloads MsgS from the database.
    void FillListbox();
    // Takes rows just read from table Messages (ascending RecNum, texts left unread) as MsgS, in
    // place of reading the table again: start-up reads it once.
    void adoptList(MessageList rows);
    // Brings MsgS up to date with the writes noted since the last refresh: re-reads the rows
    // they named (all rows after a write that named none) and emits MsgSChanged once. Runs by
    // itself when the event loop is next free after a write, and before MsgS is read.
    void UpdateList();
    // Builds the mail of one due message, stamps its last sending and queues it. m carries the
    // interval to store (already lowered for a progressive schedule). Returns true when queued.
    bool SendMessage(const Msg &m);

    // A new session for the local SMTP server; kept for the idle check of the tick.
    SMTPServerSocket *SMTPServer_AddSocket();

    void SMTPClient_MessageSend(const QString &to, const QString &subject, qint32 num);
    void SMTPClient_MessagesSend();
    // Logged at once; the refused recipients of a message are one warning when it ends.
    void SMTPClient_MailboxError(const QString &address, const QString &reply);
    // The message num went to the recipients of an earlier transaction but not to address: logged
    // at once, and one warning for all such recipients of the message when it ends.
    void SMTPClient_RecipientMissed(qint32 num, const QString &address, const QString &reason);
    // The message num has left the client's queue: the warnings for whom it missed, and its
    // record of whom it had yet to reach goes (one that cannot go now is tried at a later tick).
    void SMTPClient_MessageEnded(qint32 num);
    void SMTPClient_ReplyError(const QString &reply);
    void SMTPClient_Error();
    // The client kept message num back because its release could not be recorded: its stamp is
    // taken back, now or at a later tick, so that it goes out once at a later tick.
    void SMTPClient_MessageHeld(qint32 num);

Q_SIGNALS:
    // MsgS was reloaded: the window rebuilds its rows, fits its columns and sets its buttons.
    void MsgSChanged();
    void HasBackColorChanged(bool on);

private:
    struct Outgoing
    {
        Msg m;
        QByteArray text; // a composed message, built before the stamp
        QString file;    // or the path of a mail file, read when the message is queued
        bool stamped = false;
    };
    // Stamps messages (stampForSending) and queues them behind those stamped before, a slice
    // per turn of the event loop (queueStamped).
    void dispatch(const std::vector<Msg> &messages);
    // Builds the texts of messages (or finds their mail files readable) and stamps them all in
    // one transaction; returns the stamped ones, in the given order, with the loaded copies
    // updated and a list refresh asked for.
    std::vector<Outgoing> stampForSending(const std::vector<Msg> &messages);
    // Queues, logs and notifies up to limit stamped messages, oldest first; the rest goes on
    // when the event loop is next free.
    void queueStamped(std::size_t limit);
    // Hands one stamped message to the client, logs and notifies it; true when queued.
    bool queueOne(const Outgoing &o);
    // What to send for m: its text, or the path of its mail file, which opens now. nullopt
    // when it is not to be sent now (reported when needed).
    std::optional<Outgoing> outgoing(const Msg &m, const FwDate &now);
    // Writes the new last sending (and interval) of every message in one transaction and marks
    // the rows written. A failure writes none of them and is reported for each.
    void stamp(std::vector<Outgoing> &messages, const FwDate &when);
    // A write to table Messages: recNum names its row, nullopt means any row may have changed.
    void noteWrite(std::optional<qint32> recNum);
    // Asks for UpdateList when the event loop is next free (once).
    void postUpdate();
    // The element at `at` was replaced: what its hint said no longer holds.
    void forgetHint(MessageList::iterator at);
    void notify(const QString &text);
    void reportOnce(qint32 recNum, const QString &text);
    // Message recNum has left the client's hands (or never got there): its stamp stays, and with
    // recipients waiting for later transactions, the record of whom it has yet to reach is made.
    // False when that could not be recorded (logged).
    bool release(qint32 recNum, const MailSender::Outstanding &left = {});
    // Records whom the released message recNum has yet to reach; false when it could not be
    // (logged).
    bool recordOutstanding(qint32 recNum, const MailSender::Outstanding &left);
    // Drops the record of message recNum, which has ended; one that cannot be dropped now is
    // tried again at the next tick (retry), and its failure logged the first time.
    void dropOutstanding(qint32 recNum, bool retry = false);
    // Takes back the stamp of a message that was kept back; one that cannot be set back now is
    // tried again at the next tick.
    void setBack(qint32 recNum);
    void yieldPoint();

    MailSender *m_client = nullptr;
    MessageList m_msgS;
    // Per element of m_msgS (same index): what the tick learnt of it the last time it looked.
    // Reset whenever the element is replaced; a length that differs from m_msgS' means none.
    std::vector<DueRule::Hint> m_hints;
    QList<QPointer<SMTPServerSocket>> m_servers;
    QTimer m_timer1;
    bool m_hasBackColor = false;
    bool m_inTick = false;
    int m_failedSinceLastEmpty = 0;
    QHash<qint32, QString> m_reported;  // the problem last logged for a record that is not sent
    std::vector<qint32> m_setBackLater; // kept-back messages whose stamp is not taken back yet
    QSet<qint32> m_recorded;            // messages with a record of whom they have yet to reach
    std::vector<qint32> m_dropLater;    // records of ended messages not dropped yet
    MissedRecipients m_missed;
    bool m_stopping = false; // stopQueueing: no more warnings
    std::function<void()> m_yield;
    // Stamped messages not yet handed to the client.
    std::deque<Outgoing> m_toQueue;
    PostedCall m_queueNext{this, [this] { queueStamped(QueueSlice); }};
    // Writes not yet read into MsgS.
    QSet<qint32> m_staleRows;
    bool m_staleAll = false;
    PostedCall m_update{this, [this] { UpdateList(); }};
    bool m_changedInPlace = false; // loaded copies were replaced: MsgSChanged is due
};
