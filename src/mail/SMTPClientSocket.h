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
#include <memory>

// The one SMTP client of the program. It keeps one queue of messages and delivers them one after
// another, one connection per message, to the server named in the preferences (RemoteAddress,
// RemotePort, RemoteSSL, RemoteType), with AUTH PLAIN or AUTH LOGIN when a user name and password
// are set.
//
// A message counts as sent only once the server has accepted its text (250 after the end of
// data). After the reply to QUIT the client closes the connection itself and ends the message:
// a server that keeps the connection open, or answers QUIT with something other than 221, can
// not make it send the message twice. Every other end of a connection fails the message.
class SMTPClientSocket : public MailSender
{
    Q_OBJECT
public:
    // A reply that has not ended after this many octets ends the connection.
    static constexpr qsizetype kMaxReplyBuffer = 64 * 1024;
    // Data lines written per send-complete event.
    static constexpr int kLinesPerEvent = 25;
    // How long the client waits for the server's verdict on the message text before the
    // watchdog's Reset may abandon the connection.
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
    // Starts the head message again on a new connection, with two exceptions: while the server
    // is still checking the message text (up to kDataReplyWaitMs after its end) nothing happens,
    // and once the server has accepted the text the message ends as sent.
    void Reset() override;
    FwDate LastActive() const override { return m_lastActive; }
    std::int64_t LastActiveMs() const override { return m_lastActiveMs; }
    bool HasWork() const override;
    bool DataUnderWay() const override;
    qint32 DataUnderWayNum() const override;
    qint32 ReleasedUnendedNum() const override;
    void Stop() override;
    int LastErrorCode() const override { return m_socket.LastErrorCode(); }

    // Starts the head message when no connection is open.
    void SendMessages();
    // Whether the head message waits for the secret store's answer before it connects.
    bool waitsForPassword() const { return m_passwordWait.isActive(); }
    int queueLength() const { return static_cast<int>(m_queue.size()); }

    // The message text as it goes out after DATA, one entry per line (no CR LF, no end line), as
    // MailDataLines gives it: every line end made CR LF, header lines over 998 octets folded and
    // body lines cut there, leading "." doubled, the Bcc header left out, and with setDate the
    // Date, Message-Id and References header lines replaced.
    static QList<QByteArray> prepareData(const QByteArray &source, bool setDate);
    // The address in angle brackets for MAIL FROM and RCPT TO; line breaks, NUL and surrounding
    // blanks removed.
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
        RcptTo,    // RCPT TO, one per recipient
        Rset,      // RSET: the message is kept back, its transaction abandoned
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
    bool onRset(const Reply &r);
    bool onData(const Reply &r);
    bool onQuit(const Reply &r);
    void startOfMail(const QByteArray &replyText);
    void doError(const QByteArray &line);
    void doWrite(const QByteArray &text, Step next);
    // Queues msg (nothing: no sender) and starts sending; false when there is nothing to queue.
    bool enqueue(std::optional<EmailMsg> msg);
    // After the last recipient: opens the message text and records the release, then DATA; a
    // text that cannot be opened ends the message (QUIT), a release that cannot be recorded
    // abandons its transaction (RSET).
    void startData();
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
    bool m_dataMode = false;
    Step m_step = Step::Greeting;
    int m_recipientNum = 0;
    bool m_isError = false;
    QByteArray m_lastReplyCode;
    // The text of the message being sent, and its lines as they go out.
    std::unique_ptr<QIODevice> m_dataSource;
    std::unique_ptr<MailDataLines> m_data;
    FwDate m_lastActive;
    std::int64_t m_lastActiveMs = 0;

    bool m_dataEndWritten = false; // the end line "." has gone out
    std::int64_t m_dataEndMs = 0;  // when it went out (monotonic)
    bool m_dataAccepted = false;   // the server answered the end of data with 250
    bool m_headReleased = false;   // the release of the head of the queue is recorded
    bool m_headHeld = false;       // its release could not be recorded: it is not sent
    quint64 m_endedMessages = 0;
    PostedCall m_bufferCheck; // Event_DataAvailable for a complete reply already buffered
};
