#pragma once

#include "core/AddressList.h"
#include "platform/TcpServer.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace MessageFiles {
class NewFile;
}

// One session of the local SMTP server: answers a mail program's commands on one connection and
// stores each message it sends as a raw message file plus a new, inactive message record. The
// owner's idle check reads LastLive and uses IsConnected() and Close() of the connection.
//
// Commands are cut at CR LF; a line that has not ended yet is kept until its CR LF arrives, and
// the text that follows an accepted DATA, or the end of the mail data, in the same read is
// handled in the mode that then applies.
class SMTPServerSocket : public TcpConnection
{
    Q_OBJECT
public:
    // Longest command line, in octets without its CR LF.
    static constexpr qsizetype kMaxLineLength = 4096;
    // Largest message kept; bigger ones are read to their end and refused with 552.
    static constexpr qsizetype kMaxMessageSize = 32 * 1024 * 1024;
    // Mail data goes to the message's staged file in pieces of about this size as it arrives, so
    // that a session holds little of it in memory whatever the message's size.
    static constexpr qsizetype kWriteThroughSize = 64 * 1024;
    // The address the general help names for comments.
    static const char *const HelpContactAddress;

    explicit SMTPServerSocket(QObject *parent = nullptr);
    ~SMTPServerSocket() override;

    QString MailFrom; // envelope sender; empty = no sender given
    // Envelope recipients: the mailbox of every accepted RCPT of the transaction, in order, each
    // mailbox once (AddressList::key).
    QStringList MailTo;
    bool DataMode = false;
    // The last sign of life of the mail program, in milliseconds of the monotonic clock
    // (Clock::current().monotonicMs()): set at construction, on connect and on every read.
    std::int64_t LastLive = 0;
    bool NowClosing = false;
    // The mail data of the current transaction received and not yet written to its staged file
    // (as it came, dot-stuffed): at most about kWriteThroughSize octets.
    QByteArray MsgData;
    // A command line that is not complete this long after it began closes the connection, so a
    // client that sends a byte now and then cannot hold its slot for good.
    int ProgressDeadlineMs = 30000;
    // Mail data must arrive at least this fast, judged over every ProgressDeadlineMs from DATA
    // on; a slower session is closed and its message is not stored.
    int MinDataBytesPerSecond = 256;
    // Refused commands (a 4xx or 5xx reply) after which the session is ended with 421.
    static constexpr int kMaxRefusedCommands = 20;
    // Recipients of one transaction; a RCPT beyond them gets 452, which does not count as a
    // refused command (a mail program may try them all, then send the message to those accepted).
    static constexpr qsizetype kMaxRecipients = 1000;

    // The server stops: the session takes no new transaction. It ends with 421 at once, unless
    // its message is being stored: then it ends with 421 right after that message's answer. A
    // message whose data has not ended is not stored.
    void Shutdown();

    // Takes bytes as if they had arrived on the connection (the fuzz target drives a session
    // without a socket this way; what it writes is kept, see TcpConnection::TakeWritten).
    void Receive(const QByteArray &bytes);
    // True while the last message is being stored and its answer is still owed.
    bool Storing() const { return m_storing; }
    // Octets of mail data received in the current transaction (what is refused as too large
    // included).
    qint64 DataReceived() const { return m_dataSize; }
    // Between transactions (no sender given, no mail data coming, nothing being stored, no command
    // waiting to be read): the session may give its slot to a waiting mail program.
    bool CanYield() const override;
    // The session keeps its slot while its message is being stored or the mail program is taking
    // a reply.
    bool Busy() const override;
    // Whether a command line looks like a line of HTTP (a request line, or a header line such
    // as "Host: ..."): a web page that makes a browser post to this port.
    static bool LooksLikeHttp(const QByteArray &line);

    // One command line (without CR LF) in, the whole reply (with its CR LF) out; empty for a line
    // that gets no reply.
    QByteArray HandleCommand(const QByteArray &line);
    // The HELP text for a topic (upper-cased, untrimmed), lines joined by CR LF, no final CR LF.
    static QByteArray HelpDisplay(const QByteArray &topic);
    // Replies (without CR LF) to the argument of MAIL and of RCPT. Each takes one mailbox, read as
    // an RFC 5321 path (AddressList::commandPath): anything else, a control character among it,
    // gets the bad-syntax reply. A RCPT's mailbox has a domain, or is "postmaster".
    QByteArray DoMail(const QByteArray &argument);
    QByteArray DoRcpt(const QByteArray &argument);
    // Takes one piece of mail data. When the piece holds the end of the data, the message goes to
    // be stored (file, then record, both on disk before the 250 reply) and input is held until it
    // has been answered. Returns how many bytes of the piece belong to the mail data (the end
    // line included); the rest of the piece is for command mode.
    // wholeRead: the piece is a read of its own, not what followed a command line in a read.
    qsizetype WriteData(const QByteArray &piece, bool wholeRead = true);

    // Undoes the dot-stuffing of mail data: a line that begins with "." loses that ".".
    static QByteArray undoDotStuffing(const QByteArray &data);
    // The same for one piece of the data; before holds the last two octets of the data ahead of
    // the piece ("\r\n" at its start) and is moved on past the piece.
    static QByteArray undoDotStuffing(const QByteArray &data, QByteArray &before);

protected:
    void Event_Connected() override;
    void Event_DataAvailable() override;
    void Event_SendComplete(bool cutShort) override;
    void Event_PeerClosed() override;
    QByteArray Event_Yield() override;

private:
    void consume(QByteArray input);
    void updateProgressDeadline();
    void checkDataRate();
    void closeIfPeerDone();
    QByteArray handleLine(const QByteArray &line);
    // Ends the session with a 421 line that gives the reason, and logs why.
    void endSession(const char *reason, const QString &logged);
    QByteArray closingLine(const char *reason) const;
    void endOfData();
    void clearTransaction();
    // Appends mail data; writes all but the last few octets (a split end marker may take them
    // back) to the staged file once enough has come.
    void appendData(const char *bytes, qsizetype n);
    void writeThrough(qsizetype count);
    // Messages whose data has ended wait here until the event loop comes round, so that those
    // of several sessions are stored together: their files, then their records in one commit.
    struct PendingStore
    {
        QPointer<SMTPServerSocket> session;
        QByteArray data;
        QString from;
        QStringList to;
        std::shared_ptr<MessageFiles::NewFile> file; // the text's beginning, when written already
    };
    static QList<PendingStore> &pendingStores();
    static void scheduleStore();
    static void storePending();
    // Answers the stored (or failed) message and goes on with the input held meanwhile.
    void finishStore(const QByteArray &answer);

    AddressList::KeySet m_mailToKeys; // of MailTo
    QByteArray m_lineBuffer;          // a command line that has not ended yet
    bool m_lineTooLong = false;       // the current command line passed kMaxLineLength
    QByteArray m_tail;                // the last (up to 4) octets of CR LF + mail data, for split markers
    bool m_dataTooLarge = false;      // the current message passed kMaxMessageSize
    qint64 m_dataSize = 0;            // mail data of the current transaction so far
    // The staged file of the current message, made once the first piece is written through.
    std::shared_ptr<MessageFiles::NewFile> m_file;
    QString m_fileError;    // why the data could not be written (then it is read and refused)
    QByteArray m_stuffTail; // the last two octets ahead of MsgData, for undoing dot-stuffing
    // The last message is being stored: nothing more is read from the connection meanwhile (what
    // Receive() gives waits in m_held).
    bool m_storing = false;
    QByteArray m_held;
    int m_refused = 0;           // commands refused in this session
    bool m_ended = false;        // ended by endSession(): nothing more is read
    bool m_shuttingDown = false; // Shutdown() while a message was being stored
    QTimer m_progress;
    QTimer m_dataRate;      // one period of ProgressDeadlineMs while mail data comes
    qint64 m_dataBytes = 0; // mail data received in the current period
};
