#pragma once

#include "platform/FwDate.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// What the scheduler needs of the outgoing SMTP client: a queue that takes message texts and
// events that report each outcome. SMTPClientSocket is the real one; tests may record instead.
class MailSender : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~MailSender() override = default;

    // Queues the full message text under the number num and starts sending. Returns false, and
    // queues nothing, when the text has no sender address.
    virtual bool SendMessage(const QByteArray &text, qint32 num) = 0;
    // The same for a message whose full text is the file at path (opened as
    // EmailMsg::openSourceFile does); blindCopies are envelope recipients beyond those its headers
    // give. By default the file is read whole and queued as its text, without the blind copies;
    // false as well when it cannot be read (*error then says why, as the end of a sentence about
    // the file).
    virtual bool SendMessageFile(const QString &path, qint32 num, const QStringList &blindCopies = {},
                                 QString *error = nullptr);
    // Drops the current dialogue, closes the connection and starts the head of the queue again
    // (a message the server may already have is ended instead).
    virtual void Reset() = 0;
    // Last time the client made progress (connected, handled a reply, finished a write).
    virtual FwDate LastActive() const = 0;
    // The same moment on the monotonic clock (Clock::monotonicMs), for measuring quiet time.
    virtual std::int64_t LastActiveMs() const = 0;
    // True while a message is queued or a connection is open.
    virtual bool HasWork() const = 0;
    // The socket error code behind the last Error event.
    virtual int LastErrorCode() const = 0;
    // True while the end of a message's text has gone out and the server has not answered it yet:
    // the server may have the message, so dropping the connection now may lose it or, if it is
    // sent again, deliver it twice.
    virtual bool DataUnderWay() const { return false; }
    // The number of the message that DataUnderWay() speaks of (0: none).
    virtual qint32 DataUnderWayNum() const { return 0; }
    // True while the head message may be with the server already and its dialogue goes on: the
    // end of its text is unanswered (DataUnderWay), or a transaction took it and later ones, for
    // the recipients beyond the server's limit per transaction, or the QUIT are still to come.
    // Dropping the connection now leaves those later recipients without it; MessageEnded tells
    // when it is over.
    virtual bool DeliveryUnderWay() const { return DataUnderWay(); }
    // Starts no further message: those queued behind the head are dropped (their owner sets them
    // back), and no MessagesSend follows the head, which goes on.
    virtual void StopTaking() {}
    // Drops the queue and the connection; nothing more is sent. A message that the recipients of
    // an earlier transaction have ends as sent to them (MessageSend), and every recipient it did
    // not reach is reported (RecipientMissed), as at any other end of a later transaction.
    virtual void Stop() {}

    // Whom a message that goes out in several transactions (its recipients beyond the server's
    // limit per transaction) has yet to reach: the recipients of the transaction whose end of text
    // is about to go out, and those left for later transactions. Addresses as the message lists
    // them.
    struct Outstanding
    {
        QStringList underWay;
        QStringList waiting;
    };
    using RecordCheck = std::function<bool(qint32 num, const Outstanding &left)>;
    // Asked with a message's number right before the end of its text first goes out (the line
    // "."), after MessageReleased: true when the release is recorded, together with left when
    // recipients wait for later transactions. A message whose release cannot be recorded is not
    // sent: the connection is closed without the end line, so the server drops the text, and
    // MessageHeld reports it. The same check runs, with nobody left and its answer unused, for a
    // message that ends without its whole text going out.
    void setReleaseCheck(RecordCheck check) { m_releaseCheck = std::move(check); }
    // Asked for a released message before each later transaction begins (its MAIL FROM, nobody
    // under way) and before the end of that transaction's text goes out: true when whom the
    // message has yet to reach is recorded. When it is not, that transaction does not go ahead
    // (no MAIL FROM; or the connection is closed without the end line, so the server drops the
    // text) and its recipients are reported missed at once (RecipientMissed).
    void setOutstandingCheck(RecordCheck check) { m_outstandingCheck = std::move(check); }

Q_SIGNALS:
    void MessageSend(const QString &to, const QString &subject, qint32 num);
    // The message num will not be started again from its beginning: the end of its text is about
    // to go out, or it ended without that (refused). Emitted once per queued message, before the
    // end of its text is written, so a handler that runs at once runs before the server can have it.
    void MessageReleased(qint32 num);
    void MessagesSend();
    // The head message num has left the queue, whatever became of it.
    void MessageEnded(qint32 num);
    // The message num was not sent because its release could not be recorded: it is still handed
    // over, to be set back like any message that did not go out.
    void MessageHeld(qint32 num);
    void MailboxError(const QString &address, const QString &reply);
    // The message num, which the recipients of an earlier transaction have, did not reach address:
    // the transaction that was to take it did not go through (reason: the reply or what ended it).
    // Also, whether the message went to others or not, for each entry of its To, Cc or Bcc header
    // that names no mailbox (address: the entry as written).
    void RecipientMissed(qint32 num, const QString &address, const QString &reason);
    void ReplyError(const QString &reply);
    void Error();

protected:
    // Emits MessageReleased and runs the release check; true when the message may go out.
    bool releaseMessage(qint32 num, const Outstanding &left = {})
    {
        Q_EMIT MessageReleased(num);
        return !m_releaseCheck || m_releaseCheck(num, left);
    }
    // Runs the outstanding check; true when the transaction may go ahead.
    bool recordOutstanding(qint32 num, const Outstanding &left)
    {
        return !m_outstandingCheck || m_outstandingCheck(num, left);
    }

private:
    RecordCheck m_releaseCheck;
    RecordCheck m_outstandingCheck;
};
