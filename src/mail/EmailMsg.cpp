#include "mail/EmailMsg.h"

#include "core/AddressList.h"
#include "core/MainModule.h"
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
    const QString to = EmailMessage::textFromBytes(msg.Message.toAddress());
    const QString cc = EmailMessage::textFromBytes(msg.Message.ccAddress());
    const QString bcc = EmailMessage::textFromBytes(msg.Message.bccAddress());
    msg.MsgFrom = AddressList::split(from);
    msg.MsgTo = AddressList::split(to);
    msg.BCC = AddressList::split(bcc);
    msg.CC = AddressList::split(cc);
    if (msg.MsgFrom.isEmpty())
        return std::nullopt;
    msg.Sender = MainModule::GetAddress(msg.MsgFrom.first());

    for (const QStringList *list : {&msg.MsgTo, &msg.BCC, &msg.CC}) {
        for (const QString &entry : *list) {
            // An entry of blanks only (from "a@x, , b@y") is no recipient either.
            if (!entry.trimmed().isEmpty())
                msg.addRecipient(MainModule::GetAddress(entry));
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
    if (!address.trimmed().isEmpty() && !AddressList::contains(RecipientList, address))
        RecipientList.append(address);
}
