#pragma once

#include "core/EmailMessage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// One entry of the SMTP client's queue: the message text as it goes to the server, and the
// envelope taken from its own headers (the scheduled record is not consulted).
class EmailMsg
{
public:
    // Builds the envelope of source. Returns nothing when the text has no sender: no From
    // header, or an empty one.
    static std::optional<EmailMsg> create(const QByteArray &source, qint32 num);

    QStringList MsgFrom; // the raw From text split at every ","; entries untrimmed
    QStringList MsgTo;   // likewise for To, Cc and Bcc
    QStringList CC;
    QStringList BCC;
    EmailMessage Message; // the parsed source
    QString Sender;       // bare address of the first From entry (envelope sender)
    // Envelope recipients: To entries, then Bcc, then Cc, each group in header order, each entry
    // through MainModule::GetAddress. Empty and blank-only entries are left out; duplicates stay.
    QStringList RecipientList;
    QByteArray Source; // the text exactly as handed in
    qint32 MsgNum = 0;

    // Splits at every ","; an empty text gives no entries, n separators n + 1 entries.
    static QStringList splitList(const QString &text);

private:
    EmailMsg() = default;
};
