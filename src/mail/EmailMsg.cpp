#include "mail/EmailMsg.h"

#include "core/AddressList.h"
#include "mail/SMTPServerSocket.h"
#include "platform/PosixFile.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace {

// Where the first empty line of text begins (CR LF, LF or a lone CR end a line), or -1 when
// there is none yet.
qsizetype headerEnd(const QByteArray &text)
{
    bool lineStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            lineStart = false;
            continue;
        }
        if (lineStart)
            return i;
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lineStart = true;
    }
    return -1;
}

} // namespace

std::optional<EmailMsg> EmailMsg::create(const QByteArray &source, qint32 num, Recipients when)
{
    std::optional<EmailMsg> msg = fromParsed(EmailMessage::parse(source), num);
    if (msg) {
        msg->Source = source;
        if (when == Recipients::Now)
            msg->readRecipients();
    }
    return msg;
}

const qint64 EmailMsg::kMaxSourceBytes = SMTPServerSocket::kMaxMessageSize;

PosixFile::ReadableFile EmailMsg::openSourceFile(const QString &path)
{
    PosixFile::ReadableFile file =
        PosixFile::openRegular(QFile::encodeName(path).constData(), PosixFile::Links::Refuse);
    if (file.fd < 0)
        return file;
    if (file.size == 0)
        file.problem = "is empty";
    else if (file.size > kMaxSourceBytes)
        file.problem = "is larger than " + std::to_string(kMaxSourceBytes) + " bytes";
    else
        return file;
    ::close(file.fd);
    file.fd = -1;
    return file;
}

PosixFile::ReadableFile EmailMsg::openSource() const
{
    PosixFile::ReadableFile file = openSourceFile(SourceFile);
    if (file.fd >= 0 && (file.device != SourceDevice || file.inode != SourceInode)) {
        ::close(file.fd);
        file.fd = -1;
        file.problem = "was replaced after the message was queued";
    }
    return file;
}

std::optional<EmailMsg> EmailMsg::createFromFile(const QString &path, qint32 num, QString *error, Recipients when)
{
    const PosixFile::ReadableFile file = openSourceFile(path);
    if (file.fd < 0) {
        if (error)
            *error = QString::fromStdString(file.problem);
        return std::nullopt;
    }
    // The header block ends at the first empty line; only that much is read (and kept).
    QByteArray head;
    qsizetype end = -1;
    char buffer[64 * 1024];
    while (end < 0 && head.size() < kMaxHeaderBytes) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append(buffer, n);
        end = headerEnd(head);
    }
    ::close(file.fd);
    if (end >= 0)
        head.truncate(end);
    std::optional<EmailMsg> msg = fromParsed(EmailMessage::parse(head), num);
    if (msg) {
        msg->SourceFile = path;
        msg->SourceDevice = file.device;
        msg->SourceInode = file.inode;
        if (when == Recipients::Now)
            msg->readRecipients();
    }
    return msg;
}

std::optional<EmailMsg> EmailMsg::fromParsed(EmailMessage message, qint32 num)
{
    EmailMsg msg;
    msg.Message = std::move(message);
    msg.MsgNum = num;
    // The address headers are taken raw: decoding encoded words first could turn an encoded
    // comma in a display name into a separator.
    const QString from = EmailMessage::textFromBytes(msg.Message.fromAddress());
    msg.MsgFrom = AddressList::split(from);
    msg.Sender = AddressList::sender(from);
    if (msg.Sender.isEmpty())
        return std::nullopt;

    // The recipients are read from the raw texts as well, by readRecipients.
    msg.m_reading = std::make_shared<Reading>();
    const QByteArray headers[] = {msg.Message.toAddress(), msg.Message.bccAddress(), msg.Message.ccAddress()};
    for (int i = 0; i < 3; ++i)
        msg.m_reading->lists[i] = EmailMessage::textFromBytes(headers[i]);
    return msg;
}

bool EmailMsg::readRecipients(const std::function<bool()> &timeUp)
{
    if (!m_reading)
        return true;
    Reading &r = *m_reading;
    QStringList *const entries[] = {&MsgTo, &BCC, &CC};
    // The envelope gets the mailboxes of the entries and nothing else: a group its members, an
    // empty group nobody. An entry that names no mailbox is kept aside, to be reported.
    for (int n = 0; r.header < 3; ++r.header, r.reader.reset()) {
        if (!r.reader)
            r.reader.emplace(r.lists[r.header]);
        while (!r.reader->atEnd()) {
            if (timeUp && ++n % 64 == 0 && timeUp())
                return false;
            const AddressList::Entry entry = r.reader->next();
            *entries[r.header] << entry.text;
            if (!entry.readable)
                Unreadable << entry.text.trimmed();
            for (const QString &mailbox : entry.mailboxes)
                addRecipient(mailbox);
        }
    }
    const QStringList blind = std::move(r.blind);
    m_reading.reset();
    addRecipients(blind);
    return true;
}

void EmailMsg::addRecipients(const QStringList &addresses)
{
    if (m_reading) {
        m_reading->blind << addresses; // after the recipients of the headers
        return;
    }
    for (const QString &address : addresses)
        addRecipient(address);
}

void EmailMsg::addRecipient(const QString &address)
{
    if (!address.trimmed().isEmpty() && m_recipientKeys.insert(address))
        RecipientList.append(address);
}
