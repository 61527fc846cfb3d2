#include "mail/MailSender.h"

#include <QFile>

bool MailSender::SendMessageFile(const QString &path, qint32 num)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return SendMessage(file.readAll(), num);
}
