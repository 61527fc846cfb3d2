#include "mail/EmailMsg.h"

#include "core/MainModule.h"

QStringList EmailMsg::splitList(const QString &text)
{
    if (text.isEmpty())
        return {};
    return text.split(u',');
}

std::optional<EmailMsg> EmailMsg::create(const QByteArray &source, qint32 num)
{
    EmailMsg msg;
    msg.Message = EmailMessage::parse(source);
    msg.MsgNum = num;
    msg.Source = source;
    // The address headers are taken raw: decoding encoded words first could turn an encoded
    // comma in a display name into a separator.
    const QString from = EmailMessage::textFromBytes(msg.Message.fromAddress());
    const QString to = EmailMessage::textFromBytes(msg.Message.toAddress());
    const QString cc = EmailMessage::textFromBytes(msg.Message.ccAddress());
    const QString bcc = EmailMessage::textFromBytes(msg.Message.bccAddress());
    msg.MsgFrom = splitList(from);
    msg.MsgTo = splitList(to);
    msg.BCC = splitList(bcc);
    msg.CC = splitList(cc);
    if (msg.MsgFrom.isEmpty())
        return std::nullopt;
    msg.Sender = MainModule::GetAddress(msg.MsgFrom.first());

    const QStringList all = splitList(to + u',' + bcc + u',' + cc);
    for (const QString &entry : all) {
        // An entry of blanks only (from "a@x, , b@y") is no recipient either.
        if (entry.trimmed().isEmpty())
            continue;
        msg.RecipientList.append(MainModule::GetAddress(entry));
    }
    return msg;
}
