#include "mail/SMTPClientSocket.h"

#include "core/MainModule.h"
#include "core/RemotePassword.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/PosixFile.h"
#include "platform/SystemLog.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <unistd.h>
#include <utility>

namespace {

const QByteArray kCrLf("\r\n");
const QByteArray kMask("********");

QByteArray heloArgument(const TcpClientSocket &socket)
{
    const QByteArray addr = socket.LocalAddress().toLatin1();
    return socket.LocalAddressIsIPv6() ? "[IPv6:" + addr + "]" : "[" + addr + "]";
}

bool isScreenedError(const QByteArray &code)
{
    static const char *const codes[] = {"421", "451", "452", "501", "503", "504", "552", "554"};
    for (const char *c : codes)
        if (code == c)
            return true;
    return false;
}

// What the AUTH lines of an EHLO reply offer ("250-AUTH PLAIN LOGIN", or the older form
// "250-AUTH=LOGIN"), upper-cased. Only such a line counts: the first line of the reply, the
// server's name and greeting, and every other line may hold any word.
QList<QByteArray> authMechanisms(const QByteArray &ehloReply)
{
    QList<QByteArray> mechanisms;
    const QList<QByteArray> lines = ehloReply.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QList<QByteArray> words = lines[i].mid(4).toUpper().simplified().split(' ');
        if (words.first().startsWith("AUTH="))
            words.first().remove(0, 5);
        else if (words.first() == "AUTH")
            words.removeFirst();
        else
            continue;
        mechanisms += words;
    }
    return mechanisms;
}

} // namespace

SMTPClientSocket::SMTPClientSocket(QObject *parent)
    : MailSender(parent), m_readMore(this, [this] { readRecipients(); }), m_bufferCheck(this, [this] {
          QByteArray l;
          if (m_socket.IsConnected() && findReply(m_socket.Lookahead(), &l) >= 0)
              Event_DataAvailable();
      })
{
    m_lastActive = Clock::current().now();
    m_lastActiveMs = Clock::current().monotonicMs();
    connect(&m_socket, &TcpClientSocket::Connected, this, &SMTPClientSocket::Event_Connected);
    connect(&m_socket, &TcpClientSocket::DataAvailable, this, &SMTPClientSocket::Event_DataAvailable);
    connect(&m_socket, &TcpClientSocket::Error, this, &SMTPClientSocket::Event_Error);
    connect(&m_socket, &TcpClientSocket::SendComplete, this, &SMTPClientSocket::Event_SendComplete);
    m_passwordWait.setSingleShot(true);
    m_passwordWait.setInterval(kPasswordWaitMs);
    connect(&m_passwordWait, &QTimer::timeout, this, [this] {
        m_passwordWaitOver = true;
        SendMessages();
    });
    connect(&RemotePassword::instance(), &RemotePassword::known, this, [this] {
        m_passwordWait.stop();
        SendMessages();
    });
}

SMTPClientSocket::~SMTPClientSocket()
{
    m_socket.disconnect(this);
    m_socket.Close();
}

// ---- Queue and connection ----------------------------------------------------------------------

bool SMTPClientSocket::SendMessage(const QByteArray &text, qint32 num)
{
    return enqueue(EmailMsg::create(text, num, EmailMsg::Recipients::Later));
}

bool SMTPClientSocket::SendMessageFile(const QString &path, qint32 num, const QStringList &blindCopies, QString *error)
{
    std::optional<EmailMsg> msg = EmailMsg::createFromFile(path, num, error, EmailMsg::Recipients::Later);
    if (msg)
        msg->addRecipients(blindCopies);
    return enqueue(std::move(msg));
}

bool SMTPClientSocket::enqueue(std::optional<EmailMsg> msg)
{
    if (!msg)
        return false;
    m_reading.append(std::move(*msg));
    m_readMore.post(); // in a turn of its own: what handed the message in has had its share
    return true;
}

void SMTPClientSocket::readRecipients()
{
    const std::int64_t until = Clock::current().monotonicMs() + kReadSliceMs;
    const auto timeUp = [until] { return Clock::current().monotonicMs() >= until; };
    while (!m_reading.isEmpty()) {
        if (!m_reading.first().readRecipients(timeUp)) {
            touch(); // reading is progress: the watchdog leaves the client alone meanwhile
            m_readMore.post();
            return;
        }
        m_queue.append(m_reading.takeFirst());
        SendMessages();
    }
}

void SMTPClientSocket::SendMessages()
{
    if (m_queue.isEmpty())
        return;
    const Prefs &prefs = MainModule::Preferences();
    m_socket.Address = prefs.RemoteAddress;
    m_socket.Port = prefs.RemotePort;
    m_socket.Secure = prefs.RemoteSSL;
    m_socket.ConnectionType = prefs.RemoteType;
    if (m_socket.IsBusy())
        return;
    // With a user name the password is needed: while the secret store has not answered yet (it
    // may be asking the user to unlock it), the connection waits for it, at most kPasswordWaitMs;
    // then it goes with what it has.
    if (prefs.RemoteUser.size() > 2 && !RemotePassword::instance().isKnown() && !m_passwordWaitOver) {
        if (!m_passwordWait.isActive())
            m_passwordWait.start();
        return;
    }
    clearState(); // every connection starts its dialogue afresh
    m_socket.Connect();
}

void SMTPClientSocket::StopTaking()
{
    m_stopping = true;
    m_reading.clear();
    if (m_queue.size() > 1)
        m_queue.erase(m_queue.begin() + 1, m_queue.end());
}

void SMTPClientSocket::Stop()
{
    StopTaking();
    if (m_dataAccepted && !m_queue.isEmpty()) {
        // The recipients of an earlier transaction have the message: it ends as sent to them, and
        // those whose transaction did not go through are named.
        if (!m_isError)
            failWith(m_dataEndWritten
                         ? QStringLiteral("No answer from the server to the end of the message text before the "
                                          "program stopped")
                         : QStringLiteral("The program stopped before the message reached this recipient"));
        endMessage(true);
    }
    m_queue.clear();
    m_headReleased = false;
    m_headHeld = false;
    m_stopping = false;
    clearState();
    m_socket.Close();
}

bool SMTPClientSocket::DeliveryUnderWay() const
{
    return !m_queue.isEmpty() && (m_dataEndWritten || m_dataAccepted);
}

bool SMTPClientSocket::DataUnderWay() const
{
    return m_dataEndWritten && !m_queue.isEmpty();
}

qint32 SMTPClientSocket::DataUnderWayNum() const
{
    return DataUnderWay() ? m_queue.first().MsgNum : 0;
}

bool SMTPClientSocket::HasWork() const
{
    return !m_queue.isEmpty() || !m_reading.isEmpty() || m_socket.IsBusy();
}

void SMTPClientSocket::clearState()
{
    m_dataMode = false;
    m_errorReply.clear();
    m_errorText.clear();
    m_step = Step::Greeting;
    m_isError = false;
    m_data.reset();
    m_dataSource.reset();
    m_newHeaders = {};
    m_dataEndWritten = false;
    m_dataAccepted = false;
    m_recipientsReady = false;
    m_fate.clear();
    m_pending.clear();
    m_accepted.clear();
    m_current = -1;
    m_lastRefusal.clear();
}

void SMTPClientSocket::Reset()
{
    if (m_dataEndWritten && !m_queue.isEmpty()) {
        if (Clock::current().monotonicMs() - m_dataEndMs < kDataReplyWaitMs)
            return; // the server is still checking the message text: give it time to answer
        // No answer in all that time. The server may have the message, so it is not started
        // again: it ends here, as this due time's sending, and the queue goes on.
        MainModule::LogIt(QStringLiteral("Message %1: no answer from the server %2 minutes after the end of its text; "
                                         "the connection is closed and the message may or may not have arrived")
                              .arg(m_queue.first().MsgNum)
                              .arg(kDataReplyWaitMs / 60000));
        failWith(QStringLiteral("No answer from the server to the end of the message text"));
        endMessage(m_dataAccepted);
        return;
    }
    if (m_dataAccepted && !m_queue.isEmpty()) {
        // The server has the message (for some of its recipients at least); starting it again
        // would deliver it twice.
        endMessage(true);
        return;
    }
    clearState();
    m_socket.Close();
    SendMessages();
}

void SMTPClientSocket::endMessage(bool sent)
{
    m_socket.Close();
    if (m_queue.isEmpty()) {
        clearState();
        return;
    }
    ++m_endedMessages;
    // The head leaves the queue before any handler runs, so that a handler that queues or
    // resets cannot start this message again.
    const EmailMsg head = m_queue.takeFirst();
    const bool held = std::exchange(m_headHeld, false);
    if (!std::exchange(m_headReleased, false) && !held)
        releaseMessage(head.MsgNum); // a failure here is the owner's to report; nothing went out
    const QString reply = failure();
    // Sent to some, the message did not reach those whose transaction never went through.
    QStringList unreached;
    for (std::size_t i = 0; sent && !held && i < m_fate.size(); ++i) {
        if (m_fate[i] == Fate::Open)
            unreached << head.RecipientList.value(qsizetype(i));
    }
    clearState();
    // Nor, sent or not, anybody for an entry of its headers that names no mailbox.
    const auto reportUnreadable = [&] {
        for (const QString &entry : head.Unreadable)
            Q_EMIT RecipientMissed(head.MsgNum, entry, QStringLiteral("it is not an address mail can be sent to"));
    };
    if (held) {
        Q_EMIT MessageHeld(head.MsgNum);
        Q_EMIT Completed(false);
    } else if (sent) {
        Q_EMIT Completed(true);
        for (const QString &address : unreached)
            Q_EMIT RecipientMissed(head.MsgNum, address,
                                   reply.isEmpty() ? QStringLiteral("The message did not reach this recipient")
                                                   : reply);
        reportUnreadable();
        Q_EMIT MessageSend(head.MsgTo.value(0), head.Message.subject(), head.MsgNum);
    } else {
        Q_EMIT ReplyError(reply);
        reportUnreadable();
        Q_EMIT Completed(false);
    }
    Q_EMIT MessageEnded(head.MsgNum);
    if (m_stopping)
        return; // nothing follows the head at a stop
    if (!m_queue.isEmpty())
        SendMessages();
    else if (m_reading.isEmpty()) // a message whose recipients are being read follows once read
        Q_EMIT MessagesSend();
}

void SMTPClientSocket::touch()
{
    m_lastActive = Clock::current().now();
    m_lastActiveMs = Clock::current().monotonicMs();
}

// ---- Socket events -------------------------------------------------------------------------------

void SMTPClientSocket::Event_Connected()
{
    touch();
    if (m_socket.Secure && MainModule::Preferences().DebugMode)
        trace(QStringLiteral("Secure connection: ") + m_socket.SessionProtocol(),
              QStringLiteral("Secure connection: ") + m_socket.SessionProtocol());
}

void SMTPClientSocket::Event_Error()
{
    const int code = m_socket.LastErrorCode();
    if (code != TcpClientSocket::ConnectionClosed && code != TcpClientSocket::ConnectionLost) {
        const QString reasons = m_socket.LastErrorTexts().join(QStringLiteral("; "));
        MainModule::LogIt(QStringLiteral("SMTP connection to %1 port %2 failed (%3): %4")
                              .arg(m_socket.Address)
                              .arg(m_socket.Port)
                              .arg(code)
                              .arg(reasons));
        Q_EMIT Error();
        return;
    }
    if (m_queue.isEmpty()) {
        clearState();
        return;
    }
    // Replies that arrived just before the end still count (a 250 to the message text above all).
    const quint64 ended = m_endedMessages;
    QByteArray line;
    while (findReply(m_socket.Lookahead(), &line) >= 0) {
        ParseBuffer();
        if (m_endedMessages != ended)
            return;
    }
    if (!m_isError)
        failWith(QStringLiteral("Connection closed before the message was accepted"));
    endMessage(m_dataAccepted);
}

void SMTPClientSocket::Event_DataAvailable()
{
    QByteArray line;
    if (findReply(m_socket.Lookahead(), &line) < 0) {
        if (m_socket.BytesAvailable() > kMaxReplyBuffer) {
            MainModule::LogIt(
                QStringLiteral("SMTP server reply longer than %1 bytes; connection closed").arg(kMaxReplyBuffer));
            failWith(QStringLiteral("Reply from the server too long"));
            // Like every other end: the recipients of a transaction that went through have it.
            endMessage(m_dataAccepted);
            return;
        }
        Alerts::beep();
        return;
    }
    ParseBuffer();
    touch();
    scheduleBufferCheck();
}

// One reply is handled per event; a further complete reply already buffered gets an event of
// its own, since the socket reports only newly arrived bytes.
void SMTPClientSocket::scheduleBufferCheck()
{
    if (m_bufferCheck.isPosted())
        return;
    QByteArray line;
    if (findReply(m_socket.Lookahead(), &line) >= 0)
        m_bufferCheck.post();
}

void SMTPClientSocket::Event_SendComplete()
{
    if (m_dataMode) {
        QByteArray line;
        for (int i = 0; i < kLinesPerEvent; ++i) {
            if (m_data->next(line)) {
                m_socket.Write(line + kCrLf);
                continue;
            }
            if (m_data->failed()) {
                dataFailed(m_data->errorString());
                return;
            }
            if (!endOfText())
                return;
            break;
        }
    } else {
        Q_EMIT CommandSent(stepName(m_step));
    }
    touch();
}

// ---- Replies and commands ------------------------------------------------------------------------

qsizetype SMTPClientSocket::findReply(const QByteArray &buffer, QByteArray *line)
{
    const qsizetype n = buffer.size();
    qsizetype start = 0;
    while (start < n) {
        const bool digits = start + 3 <= n && std::isdigit(static_cast<unsigned char>(buffer[start])) &&
                            std::isdigit(static_cast<unsigned char>(buffer[start + 1])) &&
                            std::isdigit(static_cast<unsigned char>(buffer[start + 2]));
        if (digits && start + 3 < n) {
            const char sep = buffer[start + 3];
            qsizetype end = -1;
            if (sep == '\r') {
                end = start + 3;
            } else if (sep == ' ') {
                end = start + 4;
                while (end < n && buffer[end] != '\r' && buffer[end] != '\n')
                    ++end;
            }
            if (end >= 0 && end + 1 < n && buffer[end] == '\r' && buffer[end + 1] == '\n') {
                *line = buffer.sliced(start, end + 2 - start);
                return end + 2;
            }
        }
        const qsizetype next = buffer.indexOf(kCrLf, start);
        if (next < 0)
            break;
        start = next + 2;
    }
    return -1;
}

void SMTPClientSocket::ParseBuffer()
{
    QByteArray line;
    const qsizetype length = findReply(m_socket.Lookahead(), &line);
    if (length < 0)
        return;
    const QByteArray text = m_socket.Read(length);
    trace(EmailMessage::textFromBytes(line), EmailMessage::textFromBytes(text.chopped(2)));
    Q_EMIT ReplyReceived(EmailMessage::textFromBytes(text));
    handleReply(line, text);
}

QString SMTPClientSocket::stepName(Step step)
{
    switch (step) {
    case Step::Greeting:
        return QString();
    case Step::Ehlo:
        return QStringLiteral("EHLO");
    case Step::Helo:
        return QStringLiteral("HELO");
    case Step::AuthLogin:
        return QStringLiteral("LOG1");
    case Step::AuthUser:
        return QStringLiteral("LOG2");
    case Step::Auth:
        return QStringLiteral("AUTH");
    case Step::MailFrom:
        return QStringLiteral("MAIL");
    case Step::RcptTo:
        return QStringLiteral("RCPT");
    case Step::Data:
        return QStringLiteral("DATA");
    case Step::Quit:
        return QStringLiteral("QUIT");
    }
    return QString();
}

void SMTPClientSocket::handleReply(const QByteArray &line, const QByteArray &text)
{
    const Reply r{line, text, line.left(3)};

    if (m_dataMode) {
        // The server answered in the middle of the message text: stop sending it.
        m_dataMode = false;
        m_data.reset();
        m_dataSource.reset();
    }

    // A refused recipient concerns that recipient alone, whatever the code; 421 ends the session.
    const bool recipient = m_step == Step::RcptTo;
    if (r.code == "421" || (!recipient && isScreenedError(r.code))) {
        doError(line);
        return;
    }
    if ((r.code == "500" || r.code == "502") && m_step != Step::Ehlo && !recipient) {
        doError(line);
        return;
    }

    bool report = false;
    switch (m_step) {
    case Step::Greeting:
        report = onGreeting(r);
        break;
    case Step::Ehlo:
        report = onEhlo(r);
        break;
    case Step::Helo:
        report = onHelo(r);
        break;
    case Step::AuthLogin:
        report = onAuthLogin(r);
        break;
    case Step::AuthUser:
        report = onAuthUser(r);
        break;
    case Step::Auth:
        report = onAuth(r);
        break;
    case Step::MailFrom:
        report = onMailFrom(r);
        break;
    case Step::RcptTo:
        report = onRcptTo(r);
        break;
    case Step::Data:
        report = onData(r);
        break;
    case Step::Quit:
        report = onQuit(r);
        break;
    }
    if (report)
        Q_EMIT CommandSent(stepName(m_step));
}

bool SMTPClientSocket::refused(const Reply &r)
{
    if (!r.is5xx())
        return false;
    doError(r.line);
    return true;
}

bool SMTPClientSocket::onGreeting(const Reply &)
{
    doWrite("EHLO " + heloArgument(m_socket), Step::Ehlo);
    return true;
}

bool SMTPClientSocket::onEhlo(const Reply &r)
{
    if (r.is2xx())
        startOfMail(r.text);
    else
        doWrite("HELO " + heloArgument(m_socket), Step::Helo);
    return true;
}

bool SMTPClientSocket::onHelo(const Reply &r)
{
    if (refused(r))
        return false;
    startOfMail(QByteArray()); // a HELO reply offers no AUTH
    return true;
}

bool SMTPClientSocket::onAuthLogin(const Reply &r)
{
    if (refused(r))
        return false;
    doWrite(MainModule::Preferences().RemoteUser.toUtf8().toBase64(), Step::AuthUser);
    return true;
}

bool SMTPClientSocket::onAuthUser(const Reply &r)
{
    if (refused(r))
        return false;
    doWrite(MainModule::Preferences().RemotePassword.toUtf8().toBase64(), Step::Auth);
    return true;
}

bool SMTPClientSocket::onAuth(const Reply &r)
{
    if (refused(r))
        return false;
    if (!m_queue.isEmpty())
        doWrite("MAIL FROM: " + FixEmailAddress(m_queue.first().Sender), Step::MailFrom);
    return true;
}

bool SMTPClientSocket::onMailFrom(const Reply &r)
{
    if (!r.is2xx()) {
        doError(r.line);
        return false;
    }
    if (m_queue.isEmpty())
        return true;
    const QStringList &list = m_queue.first().RecipientList;
    if (!m_recipientsReady) {
        m_recipientsReady = true;
        m_fate.assign(std::size_t(list.size()), Fate::Open);
        for (int i = 0; i < list.size(); ++i)
            m_pending.push_back(i);
    }
    m_accepted.clear();
    if (list.isEmpty()) {
        m_current = -1;
        doWrite("RCPT TO: <>", Step::RcptTo);
    } else {
        offerNext();
    }
    return true;
}

void SMTPClientSocket::offerNext()
{
    if (m_pending.empty()) {
        endOfRecipients();
        return;
    }
    m_current = m_pending.front();
    m_pending.pop_front();
    doWrite("RCPT TO: " + FixEmailAddress(m_queue.first().RecipientList.value(m_current)), Step::RcptTo);
}

bool SMTPClientSocket::onRcptTo(const Reply &r)
{
    if (m_queue.isEmpty())
        return true;
    if (m_current < 0) {
        // The empty recipient of a message without recipients: refused, there is nobody to send to.
        if (!r.is2xx()) {
            doError(r.line);
            return false;
        }
        startData();
        return true;
    }
    if (r.is2xx()) {
        m_accepted.push_back(m_current);
    } else if (r.code == "452" && !m_accepted.empty()) {
        // The server takes no more recipients in this transaction: this one and those after it
        // get the message in the next one. Refused as the first of a transaction, a recipient is
        // refused for good, so every transaction takes at least one recipient off the list.
        m_pending.push_front(m_current);
        endOfRecipients();
        return true;
    } else {
        m_fate[std::size_t(m_current)] = Fate::Refused;
        m_lastRefusal = r.line;
        Q_EMIT MailboxError(m_queue.first().RecipientList.value(m_current),
                            maskSecrets(EmailMessage::textFromBytes(r.line), true));
        if (m_queue.isEmpty() || m_step != Step::RcptTo)
            return false; // a handler changed the client's course
    }
    offerNext();
    return true;
}

void SMTPClientSocket::endOfRecipients()
{
    if (!m_accepted.empty()) {
        startData();
    } else if (m_dataAccepted) {
        // Recipients of earlier transactions have the message; nobody more takes it.
        doWrite("QUIT", Step::Quit);
    } else {
        // Nobody takes the message: it fails with the last refusal.
        doError(m_lastRefusal);
    }
}

void SMTPClientSocket::startData()
{
    if (!prepareSource())
        return;
    doWrite("DATA", Step::Data);
}

bool SMTPClientSocket::endOfText()
{
    m_newHeaders = m_data->newHeaders();
    m_dataMode = false;
    m_data.reset();
    m_dataSource.reset();
    const qint32 num = m_queue.first().MsgNum;
    if (!m_headReleased) {
        // The release is recorded before the end line: once the server has the whole text, the
        // message can never go out again for this due time. Not recorded, the message could go
        // out again after a stop or a crash: the connection is closed without the end line, so
        // the server drops what it got, and the message stays with its owner, who sets it back.
        // With recipients left for later transactions, the record names them too.
        if (!releaseMessage(num, outstanding())) {
            MainModule::LogIt(QStringLiteral("Message %1 not sent: its hand-over could not be recorded; the "
                                             "connection is closed before the end of its text")
                                  .arg(num));
            m_headHeld = true;
            failWith(QStringLiteral("The hand-over of the message could not be recorded"));
            endMessage(false);
            return false;
        }
        m_headReleased = true;
        if (m_queue.isEmpty() || m_step != Step::Data)
            return false; // a handler of the release changed the client's course
    } else if (!recordOutstanding(num, outstanding())) {
        // A later transaction. Unless the record says that its recipients may have the message
        // from here on, a crash after the end line would name them as not reached: the end line
        // does not go out (the server drops the text), and they are missed now.
        MainModule::LogIt(QStringLiteral("Message %1: whom it has yet to reach could not be recorded; the "
                                         "connection is closed before the end of its text")
                              .arg(num));
        failWith(QStringLiteral("Whom the message had yet to reach could not be recorded"));
        endMessage(true);
        return false;
    }
    m_socket.Write(".\r\n");
    m_dataEndWritten = true;
    m_dataEndMs = Clock::current().monotonicMs();
    return true;
}

bool SMTPClientSocket::onData(const Reply &r)
{
    if (r.code == "354" && !m_dataEndWritten) {
        if (!m_queue.isEmpty())
            SendData();
        return false;
    }
    if (r.code == "250" && m_dataEndWritten) {
        m_dataEndWritten = false;
        m_dataAccepted = true;
        for (const int i : m_accepted)
            m_fate[std::size_t(i)] = Fate::Delivered;
        m_accepted.clear();
        if (m_pending.empty())
            doWrite("QUIT", Step::Quit);
        else // recipients beyond the server's limit per transaction: a new transaction for them
            startLaterTransaction();
        return true;
    }
    doError(r.line);
    return false;
}

void SMTPClientSocket::startLaterTransaction()
{
    // Recorded first, so that a crash at any moment of this transaction leaves a record that
    // names them at the next start. Without the record they are not sent: they are missed now.
    const qint32 num = m_queue.first().MsgNum;
    if (!recordOutstanding(num, outstanding())) {
        MainModule::LogIt(
            QStringLiteral(
                "Message %1: whom it has yet to reach could not be recorded; no further transaction is begun")
                .arg(num));
        failWith(QStringLiteral("Whom the message had yet to reach could not be recorded"));
        doWrite("QUIT", Step::Quit);
        return;
    }
    if (m_queue.isEmpty() || m_step != Step::Data)
        return; // the check changed the client's course
    doWrite("MAIL FROM: " + FixEmailAddress(m_queue.first().Sender), Step::MailFrom);
}

MailSender::Outstanding SMTPClientSocket::outstanding() const
{
    Outstanding left;
    const QStringList &list = m_queue.first().RecipientList;
    for (const int i : m_accepted)
        left.underWay << list.value(i);
    for (const int i : m_pending)
        left.waiting << list.value(i);
    return left;
}

bool SMTPClientSocket::onQuit(const Reply &r)
{
    // The dialogue is over whatever the reply: close, and end the message here rather than
    // wait for the server to close.
    if (r.code != "221" && !m_isError)
        failWithReply(r.line);
    if (r.code == "221")
        Q_EMIT CommandSent(stepName(m_step));
    endMessage(m_dataAccepted);
    return false;
}

void SMTPClientSocket::startOfMail(const QByteArray &replyText)
{
    if (m_queue.isEmpty())
        return;
    const Prefs &prefs = MainModule::Preferences();
    const bool usable = prefs.RemoteUser.size() > 2 && prefs.RemotePassword.size() > 2;
    const QList<QByteArray> offered = usable ? authMechanisms(replyText) : QList<QByteArray>();
    if (offered.contains("PLAIN")) {
        const QByteArray blob = '\0' + prefs.RemoteUser.toUtf8() + '\0' + prefs.RemotePassword.toUtf8();
        doWrite("AUTH PLAIN " + blob.toBase64(), Step::Auth);
    } else if (offered.contains("LOGIN")) {
        doWrite("AUTH LOGIN", Step::AuthLogin);
    } else {
        // No credentials, or no mechanism we speak: go on and let the server decide.
        doWrite("MAIL FROM: " + FixEmailAddress(m_queue.first().Sender), Step::MailFrom);
    }
}

void SMTPClientSocket::doError(const QByteArray &line)
{
    failWithReply(line);
    doWrite("QUIT", Step::Quit);
}

void SMTPClientSocket::failWithReply(const QByteArray &line)
{
    m_isError = true;
    m_errorReply = line;
    m_errorText.clear();
}

void SMTPClientSocket::failWith(const QString &why)
{
    m_isError = true;
    m_errorReply.clear();
    m_errorText = why;
}

QString SMTPClientSocket::failure() const
{
    return m_errorReply.isEmpty() ? m_errorText : maskSecrets(EmailMessage::textFromBytes(m_errorReply), true);
}

void SMTPClientSocket::doWrite(const QByteArray &text, Step next)
{
    m_step = next;
    m_socket.Write(text + kCrLf);
    if (!MainModule::Preferences().DebugMode)
        return;
    QString shown = EmailMessage::textFromBytes(text);
    if (m_step == Step::AuthUser || m_step == Step::Auth)
        shown = text.startsWith("AUTH PLAIN ") ? QStringLiteral("AUTH PLAIN ") + QString::fromLatin1(kMask)
                                               : QString::fromLatin1(kMask);
    trace(QStringLiteral("--> ") + shown, QStringLiteral("-->") + shown);
}

void SMTPClientSocket::trace(const QString &logText, const QString &systemText) const
{
    if (!MainModule::Preferences().DebugMode)
        return;
    MainModule::LogIt(maskSecrets(logText));
    SystemLog::write(maskSecrets(systemText));
}

// The trace never shows the credentials, also not where a server echoes them in a reply; the
// reply lines handed to the owner (who logs and shows them) never show the password.
QString SMTPClientSocket::maskSecrets(QString text, bool passwordOnly) const
{
    const Prefs &prefs = MainModule::Preferences();
    QStringList secrets;
    QStringList masked{prefs.RemotePassword};
    if (!passwordOnly)
        masked << prefs.RemoteUser;
    for (const QString &s : masked) {
        if (s.size() < 3)
            continue;
        secrets << s << QString::fromLatin1(s.toUtf8().toBase64());
    }
    if (!prefs.RemoteUser.isEmpty() || !prefs.RemotePassword.isEmpty())
        secrets << QString::fromLatin1(
            (QByteArray(1, '\0') + prefs.RemoteUser.toUtf8() + '\0' + prefs.RemotePassword.toUtf8()).toBase64());
    // Longest first, so that no part of a longer form is left behind by a shorter one.
    std::sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &s : secrets)
        text.replace(s, QString::fromLatin1(kMask));
    return text;
}

QByteArray SMTPClientSocket::FixEmailAddress(const QString &address)
{
    QString text;
    text.reserve(address.size());
    for (QChar c : address)
        if (c != u'\r' && c != u'\n' && c != QChar(0))
            text += c;
    return "<" + text.trimmed().toUtf8() + ">";
}

// ---- Message text --------------------------------------------------------------------------------

bool SMTPClientSocket::prepareSource()
{
    const EmailMsg &head = m_queue.first();
    QString problem;
    if (head.SourceFile.isEmpty()) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(head.Source);
        buffer->open(QIODevice::ReadOnly);
        m_dataSource = std::move(buffer);
    } else {
        // Only the regular file that was queued, opened without blocking and not through a link:
        // a FIFO or device put in its place, or a file emptied or swapped since, is not sent.
        const PosixFile::ReadableFile source = head.openSource();
        auto file = std::make_unique<QFile>();
        if (source.fd < 0)
            problem = head.SourceFile + QLatin1Char(' ') + QString::fromStdString(source.problem);
        else if (!file->open(source.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(source.fd);
            problem = head.SourceFile + QStringLiteral(": ") + file->errorString();
        }
        m_dataSource = std::move(file);
    }
    if (problem.isEmpty()) {
        m_data = std::make_unique<MailDataLines>(m_dataSource.get(), MainModule::Preferences().SetDate);
        m_data->setMaxBytes(EmailMsg::kMaxSourceBytes);
        m_data->useNewHeaders(m_newHeaders); // every transaction of a message carries the same
        if (!m_data->failed())
            return true;
        problem = m_data->errorString();
    }
    MainModule::LogIt(
        QStringLiteral("Message %1 not sent: its text could not be read (%2)").arg(head.MsgNum).arg(problem));
    m_data.reset();
    m_dataSource.reset();
    failWith(QStringLiteral("The message text could not be read"));
    doWrite("QUIT", Step::Quit);
    return false;
}

void SMTPClientSocket::SendData()
{
    if (!m_data) {
        dataFailed(QStringLiteral("the text is not ready"));
        return;
    }
    QByteArray line;
    if (!m_data->next(line)) {
        dataFailed(m_data->errorString());
        return;
    }
    m_dataMode = true;
    m_socket.Write(line + kCrLf);
    Q_EMIT TextStarted();
}

void SMTPClientSocket::dataFailed(const QString &why)
{
    MainModule::LogIt(QStringLiteral("Message %1 not sent: its text could not be read (%2)")
                          .arg(m_queue.isEmpty() ? 0 : m_queue.first().MsgNum)
                          .arg(why));
    // No end of data goes out: closing the connection makes the server drop what it got. Only
    // the recipients of earlier transactions, if any, have the message.
    failWith(QStringLiteral("The message text could not be read"));
    endMessage(m_dataAccepted);
}

QList<QByteArray> SMTPClientSocket::prepareData(const QByteArray &source, bool setDate)
{
    QBuffer buffer;
    buffer.setData(source);
    buffer.open(QIODevice::ReadOnly);
    MailDataLines reader(&buffer, setDate);
    QList<QByteArray> data;
    QByteArray line;
    while (reader.next(line))
        data.append(line);
    return data;
}
