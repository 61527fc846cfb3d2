#pragma once

#include "mail/EmailMsg.h"
#include "mail/MailDataLines.h"
#include "mail/MailSender.h"
#include "platform/FwDate.h"
#include "platform/PostedCall.h"
#include "platform/TcpClientSocket.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The one SMTP client of the program. It keeps one queue of messages and delivers them one after
// another, one connection per message, to the server named in the preferences (RemoteAddress,
// RemotePort, RemoteSSL, RemoteType), with AUTH PLAIN or AUTH LOGIN when a user name and password
// are set.
//
// A message counts as sent only once the server has accepted its text (250 after the end of
// data). After the reply to QUIT the client closes the connection itself and ends the message:
// a server that keeps the connection open, or answers QUIT with something other than 221, can
// not make it send the message twice. Every other end of a connection fails the message.
//
// A recipient that the server refuses, with any code but 421, misses the message alone; the
// message fails when nobody takes it. Recipients beyond the server's limit per transaction (452
// after others were taken) get it in further transactions on the same connection. However such a
// message ends (an error, a lost connection, a stop), it counts as sent when an earlier transaction
// went through, and each recipient it did not reach is reported. Its owner records whom it has yet
// to reach before each further transaction and before the end of each text (setOutstandingCheck),
// so that a crash cannot lose them without a word; what cannot be recorded does not go ahead.
class SMTPClientSocket : public MailSender
{
    Q_OBJECT
public:
    // A reply that has not ended after this many octets ends the connection.
    static constexpr qsizetype kMaxReplyBuffer = 64 * 1024;
    // Data lines written per send-complete event.
    static constexpr int kLinesPerEvent = 25;
    // How long the client waits for the server's verdict on the message text; a Reset after that
    // ends the message as failed (it may or may not have arrived) and never starts it again.
    static constexpr std::int64_t kDataReplyWaitMs = 10 * 60 * 1000;
    // How long a connection that needs the password waits for the secret store's first answer.
    static constexpr int kPasswordWaitMs = 2 * 60 * 1000;

    explicit SMTPClientSocket(QObject *parent = nullptr);
    ~SMTPClientSocket() override;

    bool SendMessage(const QByteArray &text, qint32 num) override;
    // The message text stays in its file until it is sent, and goes out from there a few lines at
    // a time: the client's memory does not grow with its size.
    bool SendMessageFile(const QString &path, qint32 num, const QStringList &blindCopies = {},
                         QString *error = nullptr) override;
    // Starts the head message again on a new connection, with these exceptions: while the server
    // is still checking the message text (up to kDataReplyWaitMs after its end) nothing happens,
    // after that wait the message ends as failed, and once the server has accepted the text the
    // message ends as sent.
    void Reset() override;
    FwDate LastActive() const override { return m_lastActive; }
    std::int64_t LastActiveMs() const override { return m_lastActiveMs; }
    bool HasWork() const override;
    bool DataUnderWay() const override;
    qint32 DataUnderWayNum() const override;
    bool DeliveryUnderWay() const override;
    void StopTaking() override;
    void Stop() override;
    int LastErrorCode() const override { return m_socket.LastErrorCode(); }

    // Starts the head message when no connection is open.
    void SendMessages();
    // Whether the head message waits for the secret store's answer before it connects.
    bool waitsForPassword() const { return m_passwordWait.isActive(); }
    // Messages queued, those whose recipients are still being read included.
    int queueLength() const { return static_cast<int>(m_queue.size() + m_reading.size()); }
    // Whether the text of the head message is going out (its end line not yet written).
    bool writingText() const { return m_dataMode; }

    // The message text as it goes out after DATA, one entry per line (no CR LF, no end line), as
    // MailDataLines gives it: every line end made CR LF, header lines over 998 octets folded and
    // body lines cut there, leading "." doubled, the Bcc header left out, and with setDate the
    // Date, Message-Id and References header lines replaced.
    static QList<QByteArray> prepareData(const QByteArray &source, bool setDate);
    // A mailbox (an addr-spec, as EmailMsg gives it) in angle brackets for MAIL FROM and RCPT TO;
    // line breaks, NUL and surrounding blanks removed.
    static QByteArray FixEmailAddress(const QString &address);
    // Finds the first complete reply in buffer: a line "ddd", or "ddd " and text, ending in
    // CR LF, at the start of the buffer or after a CR LF. Returns how many octets the reply takes
    // (everything up to its last CR LF) and sets line to its last line; -1 when there is none.
    static qsizetype findReply(const QByteArray &buffer, QByteArray *line);

    TcpClientSocket &socket() { return m_socket; }

Q_SIGNALS:
    void ReplyReceived(const QString &text);
    void Completed(bool success);
    void CommandSent(const QString &command);
    // The text of the head message has begun to go out, after the server's 354: writingText()
    // holds from here until its end line is written or the text is cut off.
    void TextStarted();

private:
    // Where the dialogue stands: the command whose reply the client waits for.
    enum class Step {
        Greeting,  // connected, waiting for the server's greeting
        Ehlo,      // EHLO
        Helo,      // HELO, after EHLO was refused
        AuthLogin, // AUTH LOGIN: the server asks for the user name next
        AuthUser,  // the user name went out: the server asks for the password next
        Auth,      // AUTH PLAIN, or the password of AUTH LOGIN
        MailFrom,  // MAIL FROM
        RcptTo,    // RCPT TO, one per recipient of the transaction
        Data,      // DATA, then the message text and its end line
        Quit,      // QUIT
    };
    // The reply being handled: its last line, its whole text and its three-digit code.
    struct Reply
    {
        const QByteArray &line;
        const QByteArray &text;
        QByteArray code;
        bool is2xx() const { return code.startsWith('2'); }
        bool is5xx() const { return code.startsWith('5'); }
    };
    // The name that CommandSent reports for a step ("" while waiting for the greeting).
    static QString stepName(Step step);

    void Event_Connected();
    void Event_DataAvailable();
    void Event_Error();
    void Event_SendComplete();
    void ParseBuffer();
    void handleReply(const QByteArray &line, const QByteArray &text);
    // One handler per step, for the reply to that step's command. Each returns true when the
    // command now pending is to be reported through CommandSent.
    // A 5xx reply ends the dialogue (QUIT); true when it did.
    bool refused(const Reply &r);
    bool onGreeting(const Reply &r);
    bool onEhlo(const Reply &r);
    bool onHelo(const Reply &r);
    bool onAuthLogin(const Reply &r);
    bool onAuthUser(const Reply &r);
    bool onAuth(const Reply &r);
    bool onMailFrom(const Reply &r);
    bool onRcptTo(const Reply &r);
    bool onData(const Reply &r);
    bool onQuit(const Reply &r);
    void startOfMail(const QByteArray &replyText);
    void doError(const QByteArray &line);
    // The head message fails with the server's reply line, or with words of the client's own.
    void failWithReply(const QByteArray &line);
    void failWith(const QString &why);
    // Why it failed: the reply (its password masked) or the words; empty when it has not.
    QString failure() const;
    void doWrite(const QByteArray &text, Step next);
    // Queues msg (nothing: no sender) and starts sending; false when there is nothing to queue.
    bool enqueue(std::optional<EmailMsg> msg);
    // RCPT TO for the next recipient waiting for a transaction, or, with none left, the end of
    // the transaction's recipients.
    void offerNext();
    // DATA when the transaction took a recipient; QUIT when none, and the message fails when no
    // transaction took one.
    void endOfRecipients();
    // A further transaction for the recipients still waiting, once whom the message has yet to
    // reach is recorded; QUIT when that cannot be recorded, and they are missed.
    void startLaterTransaction();
    // Whom the head message has yet to reach: the recipients of the current transaction and those
    // waiting for a later one.
    Outstanding outstanding() const;
    // Opens the message text, then DATA; a text that cannot be opened ends the message (QUIT).
    void startData();
    // The whole text has gone out: records the release of the message (the first time) or whom
    // it has yet to reach (in a later transaction), and writes the end line. What cannot be
    // recorded ends the message without the end line (false).
    bool endOfText();
    // Makes the message text ready to go out; false (logged, QUIT sent) when it cannot be read.
    bool prepareSource();
    void SendData();
    // Ends the message as failed in the middle of its data: the server drops what it got.
    void dataFailed(const QString &why);
    void clearState();
    void endMessage(bool sent);
    void touch();
    void trace(const QString &logText, const QString &systemText) const;
    QString maskSecrets(QString text, bool passwordOnly = false) const;
    void scheduleBufferCheck();

    TcpClientSocket m_socket;
    QTimer m_passwordWait;
    bool m_passwordWaitOver = false;
    QList<EmailMsg> m_queue;
    // Messages handed in whose recipients are still being read, a slice of at most kReadSliceMs
    // per turn of the event loop (a list of many thousands would hold it up): each joins the
    // queue, in the order they came, once its envelope is whole.
    static constexpr int kReadSliceMs = 8;
    QList<EmailMsg> m_reading;
    PostedCall m_readMore;
    void readRecipients();
    bool m_dataMode = false;
    Step m_step = Step::Greeting;
    // Whether the head message has failed, and why: the reply line that ended it, as the server
    // sent it (CR LF kept), or, for an end that no reply explains, the client's own words.
    bool m_isError = false;
    QByteArray m_errorReply;
    QString m_errorText;
    // The text of the message being sent, and its lines as they go out.
    std::unique_ptr<QIODevice> m_dataSource;
    std::unique_ptr<MailDataLines> m_data;
    MailDataLines::NewHeaders m_newHeaders; // the replaced header values of the head message

    // The head message's recipients (indexes into its RecipientList).
    enum class Fate : char {
        Open,      // not yet taken by a transaction that went through
        Delivered, // taken, and the server accepted the text of that transaction
        Refused,   // refused for good
    };
    bool m_recipientsReady = false; // the lists below are set up for the head message
    std::vector<Fate> m_fate;
    std::deque<int> m_pending;   // waiting for a RCPT TO, in order
    std::vector<int> m_accepted; // taken in the current transaction
    int m_current = -1;          // the one whose RCPT TO waits for its reply (-1: the empty one)
    QByteArray m_lastRefusal;    // the last refusal of a recipient
    FwDate m_lastActive;
    std::int64_t m_lastActiveMs = 0;

    bool m_dataEndWritten = false; // the end line "." of this transaction has gone out, unanswered
    std::int64_t m_dataEndMs = 0;  // when it went out (monotonic)
    bool m_dataAccepted = false;   // the server answered the end of data of a transaction with 250
    bool m_headReleased = false;   // the release of the head of the queue is recorded
    bool m_headHeld = false;       // its release could not be recorded: it is not sent
    bool m_stopping = false;       // StopTaking: no message after the head
    quint64 m_endedMessages = 0;
    PostedCall m_bufferCheck; // Event_DataAvailable for a complete reply already buffered
};
