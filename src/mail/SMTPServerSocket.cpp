#include "mail/SMTPServerSocket.h"

#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "core/MessageIntake.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <vector>

const char *const SMTPServerSocket::HelpContactAddress = "postmaster@localhost";

namespace {

const QByteArray kCrLf("\r\n");
const QByteArray kEndMarker("\r\n.\r\n");
const QByteArray kTooManyRecipients("452 Too many recipients");

QByteArray reply(const char *text)
{
    return QByteArray(text) + kCrLf;
}

// The text of a refused address as the reply shows it: control characters left out, so that the
// reply stays one line of text.
QByteArray shown(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (!((c >= 0 && c < 0x20) || c == 0x7f))
            out += c;
    }
    return out;
}

// Verbs that do not move a transaction on: a session that sends only these makes no progress.
bool isIdleVerb(const QByteArray &verb)
{
    return verb == "NOOP" || verb == "RSET" || verb == "VRFY" || verb == "HELP";
}

bool isRefusal(const QByteArray &reply)
{
    return reply.startsWith('4') || reply.startsWith('5');
}

// Finds the keyword ("FROM" or "TO") and returns the trimmed text after its colon.
bool splitArgument(const QByteArray &argument, const char *keyword, QByteArray *text)
{
    const qsizetype colon = argument.indexOf(':');
    if (colon < 0 || argument.left(colon).trimmed().toUpper() != keyword)
        return false;
    *text = argument.mid(colon + 1).trimmed();
    return true;
}

} // namespace

QList<SMTPServerSocket::PendingStore> &SMTPServerSocket::pendingStores()
{
    static QList<PendingStore> queue;
    return queue;
}

void SMTPServerSocket::scheduleStore()
{
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, &SMTPServerSocket::storePending);
    }
    // The messages of every session whose data ended in this turn of the event loop go to the
    // intake writer together. It flushes each submission as it comes, beside the others, and
    // commits together what it has flushed meanwhile.
    if (!timer->isActive())
        timer->start(0);
}

SMTPServerSocket::SMTPServerSocket(QObject *parent) : TcpConnection(parent)
{
    LastLive = Clock::current().monotonicMs();
    m_progress.setSingleShot(true);
    connect(&m_progress, &QTimer::timeout, this, [this] {
        MainModule::LogIt(QStringLiteral("SMTP-connection closed: no complete command in time"));
        Close();
    });
    connect(this, &TcpConnection::closed, &m_progress, &QTimer::stop);
    m_dataRate.setSingleShot(true);
    connect(&m_dataRate, &QTimer::timeout, this, &SMTPServerSocket::checkDataRate);
    connect(this, &TcpConnection::closed, &m_dataRate, &QTimer::stop);
    // A connection that ends during the mail data leaves nothing behind: its staged file goes.
    connect(this, &TcpConnection::closed, this, [this] {
        if (DataMode)
            clearTransaction();
    });
}

SMTPServerSocket::~SMTPServerSocket() = default;

void SMTPServerSocket::Event_Connected()
{
    NowClosing = false;
    DataMode = false;
    LastLive = Clock::current().monotonicMs();
    MailFrom.clear();
    MailTo.clear();
    m_mailToKeys.clear();
    MsgData.clear();
    Write("220 " + LocalAddress().toLatin1() + " SMTP Server " + MainModule::applicationName().toUtf8() +
          " is glad to see you!\r\n");
}

void SMTPServerSocket::Event_DataAvailable()
{
    // While a message is stored, what comes next stays unread (the connection reads no more than
    // a small buffer's worth meanwhile).
    while (BytesAvailable() > 0 && IsConnected() && !m_storing) {
        LastLive = Clock::current().monotonicMs();
        consume(ReadAll());
    }
    updateProgressDeadline();
}

void SMTPServerSocket::Receive(const QByteArray &bytes)
{
    consume(bytes);
}

void SMTPServerSocket::Event_SendComplete(bool cutShort)
{
    Q_UNUSED(cutShort);
    if (NowClosing)
        Disconnect();
}

void SMTPServerSocket::Event_PeerClosed()
{
    // The mail program has sent all it will; it still gets every reply it is owed, the answer to
    // a message being stored included.
    closeIfPeerDone();
}

void SMTPServerSocket::closeIfPeerDone()
{
    if (PeerClosed() && !m_storing)
        Disconnect();
}

bool SMTPServerSocket::CanYield() const
{
    // Commands that have arrived and wait to be read may begin a transaction.
    return MailFrom.isEmpty() && !DataMode && !m_storing && BytesArrived() == 0;
}

bool SMTPServerSocket::Busy() const
{
    return m_storing || TcpConnection::Busy();
}

QByteArray SMTPServerSocket::closingLine(const char *reason) const
{
    return "421 " + LocalAddress().toLatin1() + " SMTP Server " + MainModule::applicationName().toUtf8() + ' ' +
           reason + ", closing connection\r\n";
}

QByteArray SMTPServerSocket::Event_Yield()
{
    MainModule::LogIt(QStringLiteral("SMTP-connection closed: its slot went to a waiting client"));
    return closingLine("is busy");
}

void SMTPServerSocket::Shutdown()
{
    if (m_ended || !IsConnected())
        return;
    m_shuttingDown = true;
    // A message being stored is answered first (finishStore).
    if (!m_storing)
        endSession("is shutting down", QStringLiteral("the server stops"));
}

void SMTPServerSocket::endSession(const char *reason, const QString &logged)
{
    m_ended = true;
    MainModule::LogIt(QStringLiteral("SMTP-connection closed: ") + logged);
    clearTransaction();
    m_lineBuffer.clear();
    m_held.clear();
    EndWith(closingLine(reason));
}

bool SMTPServerSocket::LooksLikeHttp(const QByteArray &line)
{
    // A request line: a method of HTTP and a blank, or any "<method> <target> HTTP/<n>".
    static const char *const methods[] = {"GET ",     "POST ",    "HEAD ",  "PUT ",  "DELETE ",
                                          "CONNECT ", "OPTIONS ", "TRACE ", "PATCH "};
    for (const char *method : methods)
        if (line.startsWith(method))
            return true;
    const qsizetype last = line.lastIndexOf(' ');
    if (last > 0 && line.indexOf(' ') < last && line.mid(last + 1).startsWith("HTTP/"))
        return true;
    // A header line: a word (letters, digits, "-") right before a colon at the start of the line.
    qsizetype i = 0;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '-'))
        ++i;
    return i > 0 && i < line.size() && line[i] == ':' && std::isalpha(static_cast<unsigned char>(line[0]));
}

void SMTPServerSocket::checkDataRate()
{
    if (!DataMode || !IsConnected())
        return;
    // What has arrived counts, even when this program has not come round to reading it yet; it
    // is not counted again in the next period.
    const qint64 unread = BytesArrived();
    if (m_dataBytes + unread < qint64(MinDataBytesPerSecond) * ProgressDeadlineMs / 1000) {
        MainModule::LogIt(QStringLiteral("SMTP-connection closed: mail data too slow"));
        Close();
        return;
    }
    m_dataBytes = -unread;
    m_dataRate.start(ProgressDeadlineMs);
}

void SMTPServerSocket::updateProgressDeadline()
{
    if (!DataMode || !IsConnected())
        m_dataRate.stop();
    else if (!m_dataRate.isActive())
        m_dataRate.start(ProgressDeadlineMs);

    const bool partialLine = !DataMode && !m_storing && (!m_lineBuffer.isEmpty() || m_lineTooLong);
    if (!partialLine || !IsConnected())
        m_progress.stop();
    else if (!m_progress.isActive())
        m_progress.start(ProgressDeadlineMs);
}

void SMTPServerSocket::consume(QByteArray input)
{
    bool wholeRead = true;
    while (!input.isEmpty() && !m_ended) {
        if (m_storing) {
            m_held.append(input);
            return;
        }
        if (DataMode) {
            const qsizetype used = WriteData(input, wholeRead);
            m_dataBytes += used;
            NoteBodyBytes(used);
            input.remove(0, used);
            wholeRead = false;
            continue;
        }
        m_lineBuffer.append(input);
        input.clear();
        qsizetype start = 0;
        while (!DataMode) {
            const qsizetype eol = m_lineBuffer.indexOf(kCrLf, start);
            if (eol < 0)
                break;
            const QByteArray line = m_lineBuffer.mid(start, eol - start);
            start = eol + 2;
            Write(handleLine(line));
            if (m_ended)
                return;
        }
        QByteArray rest = m_lineBuffer.mid(start);
        m_lineBuffer.clear();
        if (DataMode) {
            input = rest; // the mail data began in this read
            wholeRead = false;
        } else if (rest.size() - (rest.endsWith('\r') ? 1 : 0) > kMaxLineLength) {
            // Drop what has come of an over-long line; keep a CR that may begin its line end.
            m_lineTooLong = true;
            m_lineBuffer = rest.endsWith('\r') ? QByteArray("\r") : QByteArray();
        } else {
            m_lineBuffer = rest;
        }
    }
}

QByteArray SMTPServerSocket::handleLine(const QByteArray &line)
{
    QByteArray answer;
    if (m_lineTooLong || line.size() > kMaxLineLength) {
        m_lineTooLong = false;
        answer = reply("500 Line too long");
    } else if (LooksLikeHttp(line)) {
        // A browser made to post to this port: nothing of what it sends is taken as SMTP.
        endSession("speaks only SMTP", QStringLiteral("not an SMTP command"));
        return {};
    } else {
        answer = HandleCommand(line);
    }
    if (isRefusal(answer) && !answer.startsWith(kTooManyRecipients)) {
        if (++m_refused >= kMaxRefusedCommands) {
            Write(answer);
            endSession("has refused too many commands", QStringLiteral("too many refused commands"));
            return {};
        }
    } else if ((answer.startsWith('2') || answer.startsWith('3')) && !isIdleVerb(line.trimmed().left(4).toUpper())) {
        NoteProgress();
    }
    return answer;
}

QByteArray SMTPServerSocket::HandleCommand(const QByteArray &line)
{
    if (line.trimmed().size() <= 3)
        return {};
    const qsizetype blank = line.indexOf(' ');
    const QByteArray verb = line.left(blank < 0 ? line.size() : blank).left(4).toUpper();
    if (verb.isEmpty())
        return kCrLf;
    const QByteArray argument = line.mid(4);

    if (verb == "HELO") {
        QByteArray name;
        if (blank >= 0) {
            const qsizetype second = line.indexOf(' ', blank + 1);
            name = second < 0 ? line.mid(blank + 1) : line.mid(blank + 1, second - blank - 1);
        }
        return "250 " + MainModule::applicationName().toUtf8() + " says hello to you " + name + " [" +
               RemoteAddress().toLatin1() + "]" + kCrLf;
    }
    if (verb == "MAIL")
        return (MailFrom.isEmpty() ? DoMail(argument) : QByteArray("503 Sender already specified")) + kCrLf;
    if (verb == "RCPT")
        return (MailFrom.isEmpty() ? QByteArray("503 Bad sequence of commands (specify MAIL first)")
                                   : DoRcpt(argument)) +
               kCrLf;
    if (verb == "QUIT") {
        NowClosing = true;
        return reply("221 See ya in cyberspace");
    }
    if (verb == "RSET") {
        MailFrom.clear();
        MailTo.clear();
        m_mailToKeys.clear();
        return reply("250 State Reset.");
    }
    if (verb == "EXPN")
        return reply("503 EXPN Command is not implemented.");
    if (verb == "VRFY")
        return reply("550 String does not match anything.");
    if (verb == "NOOP")
        return reply("250 NOOP OK");
    if (verb == "HELP")
        return HelpDisplay(argument.toUpper()) + kCrLf;
    if (verb == "DATA") {
        if (MailFrom.isEmpty())
            return reply("503 No sender specified");
        if (MailTo.isEmpty())
            return reply("503 No recipients specified");
        DataMode = true;
        SetInBody(true);
        m_dataBytes = 0;
        MsgData.clear();
        m_tail = kCrLf;
        m_dataTooLarge = false;
        m_dataSize = 0;
        m_file.reset();
        m_fileError.clear();
        m_stuffTail = kCrLf;
        return reply("354 Start mail input; end with <CRLF>.<CRLF>");
    }
    return reply("500 Unrecognized Command. Type \"HELP\" for a list of Commands.");
}

QByteArray SMTPServerSocket::DoMail(const QByteArray &argument)
{
    QByteArray text;
    if (!splitArgument(argument, "FROM", &text) || text.isEmpty())
        return "501 Usage: MAIL FROM:<sender>";
    const AddressList::Path path = AddressList::commandPath(text, AddressList::Domain::Optional);
    if (path.form == AddressList::Path::Bad)
        return "501 Bad address syntax (" + shown(text) + ")";
    MailFrom = QString::fromUtf8(path.mailbox); // "<>" leaves the session without a sender
    return "250 Sender <" + path.mailbox + "> Ok";
}

QByteArray SMTPServerSocket::DoRcpt(const QByteArray &argument)
{
    QByteArray text;
    if (!splitArgument(argument, "TO", &text))
        return "501 Usage: RCPT TO:<recipient>";
    const AddressList::Path path = AddressList::commandPath(text, AddressList::Domain::Required);
    if (path.form == AddressList::Path::Bad)
        return "553 Bad address syntax (" + shown(text) + ")";
    if (path.form == AddressList::Path::Null)
        return "553 Null recipient not accepted ";
    // Each accepted recipient gets the message; one named again is still one recipient.
    const QString recipient = QString::fromUtf8(path.mailbox);
    if (!m_mailToKeys.contains(recipient)) {
        if (MailTo.size() >= kMaxRecipients)
            return kTooManyRecipients;
        m_mailToKeys.insert(recipient);
        MailTo.append(recipient);
    }
    return "250 Recipient <" + path.mailbox + "> Ok";
}

QByteArray SMTPServerSocket::HelpDisplay(const QByteArray &topic)
{
    static const char *const general[] = {
        "214-This SMTP server is a part of Pellory.",
        "214-It does absolutely nothing except receiving messages.",
        "214-      Supported commands:",
        "214-",
        "214-   HELO     MAIL     RCPT     DATA",
        "214-   NOOP     RSET     QUIT",
        "214-",
        "214-For more information about a listed topic, use \"HELP <topic>\"",
        "214-",
    };
    struct Topic
    {
        const char *name;
        QList<const char *> lines;
    };
    static const Topic topics[] = {
        {"HELO",
         {"214-Usage:  HELO domain", "214-", "214-HELO announces the domain name of the sending host.  This is",
          "214 required at the start of every SMTP session."}},
        {"HELP", {"214 Usage:  If you have to ask that, you must be from AOL!"}},
        {"MAIL",
         {"214-Usage:  MAIL FROM:<sender>", "214-",
          "214-Tells the receiver who the sender of the message is.  Any error",
          "214 messages will be sent to this address."}},
        {"RCPT",
         {"214-Usage:  RCPT TO:<recipient>", "214-",
          "214-Tells the receiver to deliver the message to <recipient>.  May be",
          "214 repeated any number of times for multiple recipients."}},
        {"DATA",
         {"214-Usage:  DATA", "214-", "214-The DATA command is used to transfer the message body.  Lines",
          "214 are read until a line consisting of a single \".\" is encountered."}},
        {"NOOP",
         {"214-Usage:  NOOP", "214-", "214-Do nothing (NO OPeration).  This can be used to check if the",
          "214 receiver is still listening for commands."}},
        {"RSET",
         {"214-Usage:  RSET", "214-", "214-RSET resets the state of the receiver.  An implicit RSET is per-",
          "214 formed after every DATA command."}},
        {"QUIT",
         {"214-QUIT tells the receiver to stop expecting transaction requests",
          "214 from the sender, and to close the connection."}},
    };

    const QByteArray trimmed = topic.trimmed();
    QByteArray text;
    if (trimmed.isEmpty()) {
        for (const char *line : general)
            text += QByteArray(line) + kCrLf;
        return text + "214 Direct comments to " + HelpContactAddress;
    }
    for (const Topic &t : topics) {
        if (trimmed == t.name) {
            for (const char *line : t.lines) {
                if (!text.isEmpty())
                    text += kCrLf;
                text += line;
            }
            return text;
        }
    }
    return "214 No Help Information for " + topic;
}

void SMTPServerSocket::appendData(const char *bytes, qsizetype n)
{
    if (m_dataTooLarge || n <= 0)
        return;
    if (m_dataSize + n > kMaxMessageSize) {
        m_dataTooLarge = true;
        m_dataSize += n;
        MsgData = QByteArray();
        m_file.reset(); // what was written of it goes at once
        return;
    }
    m_dataSize += n;
    MsgData.append(bytes, n);
    // The last octets stay here: an end marker that begins among them takes them back.
    if (MsgData.size() >= kWriteThroughSize + kEndMarker.size())
        writeThrough(MsgData.size() - (kEndMarker.size() - 1));
}

void SMTPServerSocket::writeThrough(qsizetype count)
{
    const QByteArray text = undoDotStuffing(MsgData.first(count), m_stuffTail);
    MsgData.remove(0, count);
    if (!m_fileError.isEmpty())
        return;
    if (!m_file) {
        // A data folder removed meanwhile is made anew first (its failure shows in the file's);
        // one that another copy holds now takes nothing more from this one.
        MainModule::RemakeDataFolder();
        if (MainModule::GaveWay()) {
            m_fileError = MainModule::whyNoIntake();
            return;
        }
        m_file = std::make_shared<MessageFiles::NewFile>(MessageFiles::NewFile::create(
            MainModule::DataFolder(), Clock::current().now(), MessageFiles::NewFile::Naming::Staged));
    }
    // A file that cannot be made or written: the data is read to its end and the message refused.
    if (!m_file->isOpen() || !m_file->write(text)) {
        m_fileError = m_file->errorString();
        m_file.reset();
    }
}

qsizetype SMTPServerSocket::WriteData(const QByteArray &piece, bool wholeRead)
{
    const auto append = [this](const char *bytes, qsizetype n) { appendData(bytes, n); };

    // An end marker that began in an earlier piece.
    const QByteArray boundary = m_tail + piece.left(4);
    for (qsizetype i = 0; i < m_tail.size(); ++i) {
        if (boundary.mid(i, kEndMarker.size()) != kEndMarker)
            continue;
        // Take back what of the marker's first CR LF was already stored; the CR LF that stands
        // for the start of the data was never stored.
        // (At least that many octets are always still here, not written through.)
        const qsizetype fromData = std::min<qint64>(m_tail.size() - i, m_dataSize);
        if (!m_dataTooLarge)
            MsgData.chop(fromData);
        const qsizetype consumed = i + kEndMarker.size() - m_tail.size();
        endOfData();
        return consumed;
    }
    const qsizetype end = piece.indexOf(kEndMarker);
    if (end >= 0) {
        append(piece.constData(), end);
        endOfData();
        return end + kEndMarker.size();
    }
    // A read of nothing but "." ends the data too; a "." left over after a command line in the
    // same read is the start of the data, whichever way the mail program's bytes were split.
    if (wholeRead && piece == ".") {
        endOfData();
        return 1;
    }
    append(piece.constData(), piece.size());
    m_tail = piece.size() >= 4 ? piece.right(4) : (m_tail + piece).right(4);
    return piece.size();
}

void SMTPServerSocket::endOfData()
{
    DataMode = false;
    if (m_dataTooLarge) {
        MainModule::LogIt(QStringLiteral("Message refused: larger than %1 bytes").arg(kMaxMessageSize));
        Write(reply("552 Message size exceeds fixed maximum message size"));
    } else if (!m_fileError.isEmpty()) {
        MainModule::LogIt(QStringLiteral("Message could not be saved: ") + m_fileError);
        Write(reply("451 Requested action aborted: local error in processing"));
    } else {
        // Input that follows waits until the mail program has had the answer to this message.
        m_storing = true;
        pendingStores().append({this, undoDotStuffing(MsgData, m_stuffTail), MailFrom, MailTo, std::move(m_file)});
        scheduleStore();
    }
    clearTransaction();
}

void SMTPServerSocket::finishStore(const QByteArray &answer)
{
    Write(answer);
    m_storing = false;
    if (m_shuttingDown) {
        // No new transaction: what the mail program sent after this message is not read.
        endSession("is shutting down", QStringLiteral("the server stops"));
        return;
    }
    QByteArray held;
    held.swap(m_held);
    consume(std::move(held));
    // What arrived meanwhile and was left unread.
    Event_DataAvailable();
    closeIfPeerDone();
}

void SMTPServerSocket::clearTransaction()
{
    DataMode = false;
    SetInBody(false);
    MailFrom.clear();
    MailTo.clear();
    m_mailToKeys.clear();
    MsgData = QByteArray();
    m_tail.clear();
    m_dataTooLarge = false;
    m_file.reset(); // a staged file not handed on to be stored is removed
    m_fileError.clear();
}

QByteArray SMTPServerSocket::undoDotStuffing(const QByteArray &data)
{
    QByteArray before = kCrLf;
    return undoDotStuffing(data, before);
}

QByteArray SMTPServerSocket::undoDotStuffing(const QByteArray &data, QByteArray &before)
{
    const qsizetype n = data.size();
    // The octet at k, counting back into before for k < 0.
    const auto octet = [&](qsizetype k) -> char {
        return k >= 0 ? data[k] : before.size() + k >= 0 ? before[before.size() + k] : '\0';
    };
    QByteArray out;
    out.reserve(n);
    qsizetype from = 0; // the first octet not copied yet
    const auto drop = [&](qsizetype at) {
        out.append(data.constData() + from, at - from);
        from = at + 1;
    };
    // A "." after CR LF begins its line; the first two octets look back into before.
    for (qsizetype i = 0; i < std::min<qsizetype>(n, 2); ++i) {
        if (data[i] == '.' && octet(i - 2) == '\r' && octet(i - 1) == '\n')
            drop(i);
    }
    for (qsizetype pos = data.indexOf("\r\n.", 0); pos >= 0; pos = data.indexOf("\r\n.", pos + 3))
        drop(pos + 2);
    out.append(data.constData() + from, n - from);
    before = n >= 2 ? data.right(2) : (before + data).right(2);
    return out;
}

void SMTPServerSocket::storePending()
{
    QList<PendingStore> batch;
    batch.swap(pendingStores());
    if (batch.isEmpty())
        return;

    std::vector<MessageIntake::Incoming> messages;
    messages.reserve(size_t(batch.size()));
    for (const PendingStore &p : batch)
        messages.push_back({p.data, p.from, p.to, p.file});
    for (PendingStore &p : batch)
        p.file.reset();

    const auto answer = [](const QList<PendingStore> &batch, const std::vector<QString> &stored) {
        for (qsizetype i = 0; i < batch.size(); ++i) {
            const QString &name = stored[size_t(i)];
            if (SMTPServerSocket *session = batch[i].session.data()) {
                session->finishStore(name.isEmpty() ? reply("451 Requested action aborted: local error in processing")
                                                    : "250 Message saved into " + name.toUtf8() + kCrLf);
            }
            if (!name.isEmpty())
                MainModule::LogIt(Languages::XMsgSaved() + QLatin1Char(' ') + name);
        }
    };
    MessageIntake::Writer *writer = MessageIntake::writer();
    if (!writer) {
        MainModule::LogIt(QStringLiteral("Message could not be saved: ") + MainModule::whyNoIntake());
        answer(batch, std::vector<QString>(messages.size()));
        return;
    }
    // The files are written and flushed, the rows committed and the files renamed off the event
    // loop; each mail program is answered once its message is on disk.
    writer->submit(std::move(messages), [batch, answer](const std::vector<QString> &stored) { answer(batch, stored); });
}
