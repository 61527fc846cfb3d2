/*
 * Gathers missed recipients in two stores and turns each into at most one warning when a message
 * ends. Refusals come without a message number, so the next takeWarnings call takes them all,
 * whatever number it is given; other misses are kept by number. A message's refusals must
 * therefore arrive before its end, and its end before the refusals of the next one.
 */
#include "scheduler/MissedRecipients.h"

#include <utility>

void MissedRecipients::Gathered::add(const QString &address, const QString &reason)
{
    // A message started again from its beginning meets the same refusals again.
    if (seen.contains(address))
        return;
    seen.insert(address);
    addresses << address;
    reasons << reason;
}

QString MissedRecipients::withoutLineEnd(QString text)
{
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

QString MissedRecipients::missedText(qint32 num, const QString &address, const QString &reason)
{
    // The last two values go in with one call, so that an address holding "%3" is not filled with
    // the reason.
    return QStringLiteral("Message %1 did not reach %2: %3").arg(num).arg(address.trimmed(), withoutLineEnd(reason));
}

void MissedRecipients::refused(const QString &address, const QString &reply)
{
    m_refused.add(address.trimmed(), reply);
}

void MissedRecipients::missed(qint32 num, const QString &address, const QString &reason)
{
    m_missed[num].add(address.trimmed(), withoutLineEnd(reason));
}

QStringList MissedRecipients::takeWarnings(qint32 num)
{
    QStringList warnings;
    const Gathered refused = std::exchange(m_refused, {});
    if (!refused.addresses.isEmpty())
        warnings << warning(refused, num, refused.reasons.first(),
                            QStringLiteral("The server refused %1 recipients of message %2: %3"));
    const Gathered missed = m_missed.take(num);
    if (!missed.addresses.isEmpty())
        warnings << warning(missed, num, missedText(num, missed.addresses.first(), missed.reasons.first()),
                            QStringLiteral("Message %2 did not reach %1 recipients: %3"));
    return warnings;
}

void MissedRecipients::clear()
{
    m_refused = {};
    m_missed.clear();
}

QString MissedRecipients::warning(const Gathered &g, qint32 num, const QString &single, const QString &many)
{
    const qsizetype count = g.addresses.size();
    if (count == 1)
        return single;
    // Five addresses give the first three and " and 2 more".
    QString named = g.addresses.mid(0, kNamed).join(QStringLiteral(", "));
    if (count > kNamed)
        named += QStringLiteral(" and %1 more").arg(count - kNamed);
    // Both callers pass a non-empty list, so there is a first reason to compare with.
    const bool oneReason = g.reasons.count(g.reasons.first()) == count;
    return many.arg(QString::number(count), QString::number(num), named) + QLatin1Char('\n') +
           (oneReason ? withoutLineEnd(g.reasons.first()) : QStringLiteral("The log gives the reason for each."));
}
