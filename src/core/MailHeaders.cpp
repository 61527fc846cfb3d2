#include "core/MainModule.h"

#include "core/AddressList.h"
#include "platform/Clock.h"

#include <QRandomGenerator>

namespace MainModule {

namespace {

const char *const kDayNames[] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonthNames[] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The text between the first and the second "@"; empty without "@". Control characters are
// dropped so that the sender's text cannot break the header line it goes into.
QString domainPart(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at < 0)
        return QString();
    const qsizetype next = address.indexOf(QLatin1Char('@'), at + 1);
    const QString domain = address.mid(at + 1, next < 0 ? -1 : next - at - 1);
    QString clean;
    clean.reserve(domain.size());
    for (const QChar c : domain) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f && c.category() != QChar::Other_Control)
            clean.append(c);
    }
    return clean;
}

QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

QString GetAddress(const QString &text)
{
    if (text.count(QLatin1Char('<')) != 1)
        return text;
    const QString part = text.mid(text.indexOf(QLatin1Char('<')) + 1);
    QString address = part.count(QLatin1Char('>')) == 1 ? part.first(part.indexOf(u'>')) : part;
    address.remove(QLatin1Char('"'));
    // Where the text is one mailbox with a quoted local part, and taking the quotes away would name
    // another mailbox (the quotes are needed, or they hold "<"), the mailbox is taken as its
    // grammar reads it.
    const QList<AddressList::Entry> entries = AddressList::entries(text, AddressList::Domain::Optional);
    if (entries.size() == 1 && entries[0].mailboxes.size() == 1) {
        const QString &mailbox = entries[0].mailboxes[0];
        if (mailbox.startsWith(QLatin1Char('"')) && AddressList::key(mailbox) != AddressList::key(address.trimmed()))
            return mailbox;
    }
    return address;
}

QString GetUTCDate()
{
    const FwDate utc = Clock::current().nowUtc();
    return QString::fromLatin1(kDayNames[utc.dayOfWeek()]) + QLatin1String(", ") + QString::number(utc.day()) +
           QLatin1Char(' ') + QString::fromLatin1(kMonthNames[utc.month()]) + QLatin1Char(' ') +
           QString::number(utc.year()) + QLatin1Char(' ') + twoDigits(utc.hour()) + QLatin1Char(':') +
           twoDigits(utc.minute()) + QLatin1Char(':') + twoDigits(utc.second()) + QLatin1String(" UTC");
}

QString GetReference(const QString &address)
{
    const FwDate now = Clock::current().now();
    QString digits;
    for (int v : {now.dayOfWeek(), now.day(), now.month(), now.year(), now.hour(), now.minute(), now.second()})
        digits += QString::number(v);
    return QLatin1Char('<') + digits + QLatin1Char('@') + domainPart(address) + QLatin1Char('>');
}

QString GetMessageID(const QString &address)
{
    // Date and time digits, then 128 random bits: unique even for many messages in one second.
    const FwDate now = Clock::current().now();
    QString token = QStringLiteral("%1%2%3%4%5%6.")
                        .arg(now.year(), 4, 10, QLatin1Char('0'))
                        .arg(twoDigits(now.month()), twoDigits(now.day()), twoDigits(now.hour()),
                             twoDigits(now.minute()), twoDigits(now.second()));
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    for (quint32 word : random)
        token += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return QLatin1Char('<') + token + QLatin1Char('@') + domainPart(address) + QLatin1Char('>');
}

} // namespace MainModule
