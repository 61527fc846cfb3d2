#pragma once

#include "core/Msg.h"
#include "platform/FwDate.h"

#include <QByteArray>
#include <QString>

// The mail text the scheduler hands to the SMTP client for a composed message.
namespace OutgoingMessage {

// The sender's domain for a Message-Id: the part after "@" of the address in From (inside
// "<...>" when there is one), up to the first character a domain name cannot hold.
// "localhost" when nothing usable is left.
QString senderDomain(const QString &from);

// "<" + day of week, day, month, year, hour, minute and second of `when` run together without
// leading zeros + "." + the record number + "." + 64 random bits in hex + "@" + domain + ">".
// The random part keeps two messages of the same second and record apart.
QString messageId(const FwDate &when, qint32 recNum, const QString &from);

// The full text of a composed message: To, From, Subject, Cc (each entry of the lists, as
// AddressList::split gives them), the plain-text body, then the headers "X-Mailer" (the application's name),
// "Date" (dateHeader) and "Message-Id" (built from `when`). Header block, empty line, body; no
// end-of-data line.
QByteArray compose(const Msg &m, const QString &mailer, const QString &dateHeader, const FwDate &when);

} // namespace OutgoingMessage
