/*
 * Fallback for senders that only take message texts: the file's bytes are read into memory and
 * passed to the virtual SendMessage, whose result is returned.
 */
#include "mail/MailSender.h"

#include "mail/EmailMsg.h"
#include "platform/PosixFile.h"

#include <QFile>

#include <unistd.h>

bool MailSender::SendMessageFile(const QString &path, qint32 num, const QStringList &blindCopies, QString *error)
{
    Q_UNUSED(blindCopies);
    const PosixFile::ReadableFile source = EmailMsg::openSourceFile(path);
    if (source.fd < 0) {
        if (error)
            *error = QString::fromStdString(source.problem);
        return false;
    }
    QFile file;
    // Once this open succeeds, file owns the descriptor and closes it on leaving the function;
    // until then it must be closed by hand.
    if (!file.open(source.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(source.fd);
        if (error)
            *error = QStringLiteral("could not be opened: ") + file.errorString();
        return false;
    }
    const QByteArray text = file.read(EmailMsg::kMaxSourceBytes);
    // An empty result can mean a failed read or an empty file; file.error() tells them apart.
    if (file.error() != QFileDevice::NoError || text.isEmpty()) {
        if (error)
            *error = QStringLiteral("could not be read: ") +
                     (file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("nothing in it"));
        return false;
    }
    return SendMessage(text, num);
}
