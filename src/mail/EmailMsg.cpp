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

std::optional<EmailMsg> EmailMsg::create(const QByteArray &source, qint32 num)
{
    std::optional<EmailMsg> msg = fromParsed(EmailMessage::parse(source), num);
    if (msg)
        msg->Source = source;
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

std::optional<EmailMsg> EmailMsg::createFromFile(const QString &path, qint32 num, QString *error)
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

    // The envelope gets the mailboxes of the entries and nothing else: a group its members, an
    // empty group nobody. An entry that names no mailbox is kept aside, to be reported.
    const std::pair<QByteArray, QStringList *> headers[] = {{msg.Message.toAddress(), &msg.MsgTo},
                                                            {msg.Message.bccAddress(), &msg.BCC},
                                                            {msg.Message.ccAddress(), &msg.CC}};
    for (const auto &[header, list] : headers) {
        for (const AddressList::Entry &entry : AddressList::entries(EmailMessage::textFromBytes(header))) {
            *list << entry.text;
            if (!entry.readable)
                msg.Unreadable << entry.text.trimmed();
            for (const QString &mailbox : entry.mailboxes)
                msg.addRecipient(mailbox);
        }
    }
    return msg;
}

void EmailMsg::addRecipients(const QStringList &addresses)
{
    for (const QString &address : addresses)
        addRecipient(address);
}

void EmailMsg::addRecipient(const QString &address)
{
    if (!address.trimmed().isEmpty() && m_recipientKeys.insert(address))
        RecipientList.append(address);
}
