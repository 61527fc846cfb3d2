/*
 * Builds the complete mail text of a composed message from its record, with a new Message-Id on
 * each call. compose fills the composer and appends the headers, while messageId takes its
 * right-hand part from senderDomain, which gives a fallback rather than an empty domain. The
 * message text must already be loaded into the record.
 */
#include "scheduler/OutgoingMessage.h"

#include "core/EmailMessage.h"

#include <QRandomGenerator>

namespace OutgoingMessage {

QString senderDomain(const QString &from)
{
    QString address = from;
    // The last "<" counts, so one inside a display name before the address does no harm. Without a
    // closing ">" the rest of the text is taken.
    const qsizetype open = address.lastIndexOf(QLatin1Char('<'));
    if (open >= 0) {
        const qsizetype close = address.indexOf(QLatin1Char('>'), open + 1);
        address = address.mid(open + 1, close < 0 ? -1 : close - open - 1);
    }
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    QString domain;
    if (at >= 0) {
        // The domain ends at the first character a domain name cannot hold.
        for (qsizetype i = at + 1; i < address.size(); ++i) {
            const char16_t u = address.at(i).unicode();
            if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-'))
                break;
            domain.append(address.at(i));
        }
    }
    while (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    while (domain.endsWith(QLatin1Char('.')))
        domain.chop(1);
    return domain.isEmpty() ? QStringLiteral("localhost") : domain;
}

QString messageId(const FwDate &when, qint32 recNum, const QString &from)
{
    QString digits;
    for (const int part :
         {when.dayOfWeek(), when.day(), when.month(), when.year(), when.hour(), when.minute(), when.second()})
        digits += QString::number(part);
    // The digits alone are ambiguous: day 1 of month 12 and day 11 of month 2 both read "112".
    const quint64 random = QRandomGenerator::system()->generate64();
    return QLatin1Char('<') + digits + QLatin1Char('.') + QString::number(recNum) + QLatin1Char('.') +
           QStringLiteral("%1").arg(random, 16, 16, QLatin1Char('0')) + QLatin1Char('@') + senderDomain(from) +
           QLatin1Char('>');
}

QByteArray compose(const Msg &m, const QString &mailer, const QString &dateHeader, const FwDate &when)
{
    EmailComposer mail;
    mail.addRecipient(m.MsgTo);
    mail.setFromAddress(m.MsgFrom);
    mail.setSubject(m.MsgSubject);
    mail.addCCRecipient(m.MsgCC); // the composer splits the list into its entries
    mail.setBodyPlainText(m.MsgText);
    mail.appendHeader(QStringLiteral("X-Mailer"), mailer);
    mail.appendHeader(QStringLiteral("Date"), dateHeader);
    mail.appendHeader(QStringLiteral("Message-Id"), messageId(when, m.RecNum, m.MsgFrom));
    return mail.source();
}

} // namespace OutgoingMessage
