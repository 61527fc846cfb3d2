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
    if (!file.open(source.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(source.fd);
        return false;
    }
    return SendMessage(file.read(EmailMsg::kMaxSourceBytes), num);
}
