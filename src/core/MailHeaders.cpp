#include "core/MainModule.h"
#include "platform/Clock.h"

#include <QRandomGenerator>

#include <algorithm>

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

// Where the quoted string that opens at text[open] closes, or -1 when it does not.
qsizetype closingQuote(QStringView text, qsizetype open)
{
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        if (text[i] == u'\\')
            ++i;
        else if (text[i] == u'"')
            return i;
    }
    return -1;
}

// Whether a local part needs quotes: it is not a dot-atom (RFC 5322 3.2.3; letters beyond ASCII
// count as atom text, as in RFC 6531).
bool needsQuotes(QStringView text)
{
    if (text.isEmpty() || text.startsWith(u'.') || text.endsWith(u'.') || text.contains(u".."))
        return true;
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u <= 0x20 || u == 0x7f || (u < 0x80 && QStringView(u"\"(),:;<>@[\\]").contains(c));
    });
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
    const QStringView address = part.count(QLatin1Char('>')) == 1 ? QStringView(part).first(part.indexOf(u'>')) : part;
    // Double quotes go, but for a quoted string whose text a mailbox cannot hold without them
    // ("Smith, John"@y.org): the address would name another mailbox.
    QString out;
    out.reserve(address.size());
    for (qsizetype i = 0; i < address.size(); ++i) {
        if (address[i] != u'"') {
            out += address[i];
            continue;
        }
        const qsizetype close = closingQuote(address, i);
        if (close < 0)
            continue; // a quote never closed is dropped
        const QStringView inside = address.sliced(i + 1, close - i - 1);
        out += needsQuotes(inside) ? address.sliced(i, close - i + 1) : inside;
        i = close;
    }
    return out;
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
