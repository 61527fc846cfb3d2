#include "core/AddressList.h"

#include <QList>

#include <algorithm>

namespace AddressList {

namespace {

// One stretch of the text between two separating commas.
struct Piece
{
    qsizetype start;
    qsizetype end;
    bool hasAt;    // an "@" outside quoted strings and comments
    bool hasAngle; // an address in angle brackets
};

// The pieces of text[start..] when every comma from `from` on separates.
void splitAtEveryComma(const QString &text, qsizetype start, qsizetype from, QList<Piece> &out)
{
    while (true) {
        const qsizetype comma = text.indexOf(u',', from);
        const qsizetype end = comma < 0 ? text.size() : comma;
        const QStringView piece = QStringView(text).sliced(start, end - start);
        out.append({start, end, piece.contains(u'@'), piece.contains(u'<')});
        if (comma < 0)
            return;
        start = from = comma + 1;
    }
}

QList<Piece> pieces(const QString &text)
{
    QList<Piece> out;
    qsizetype start = 0;
    bool hasAt = false;
    bool hasAngle = false;
    bool quoted = false;
    bool angle = false;
    int comment = 0;       // depth: comments nest
    qsizetype opener = -1; // where the outermost open quote, comment or bracket began
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool neutral = !quoted && comment == 0 && !angle;
        if (quoted || comment > 0) {
            if (c == u'\\')
                ++i; // a quoted pair: the next character stands for itself
            else if (quoted && c == u'"')
                quoted = false;
            else if (!quoted && c == u'(')
                ++comment;
            else if (!quoted && c == u')')
                --comment;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'(') {
            comment = 1;
        } else if (c == u'@') {
            hasAt = true;
        } else if (angle) {
            angle = c != u'>';
        } else if (c == u'<') {
            angle = hasAngle = true;
        } else if (c == u',') {
            out.append({start, i, hasAt, hasAngle});
            start = i + 1;
            hasAt = hasAngle = false;
        }
        if (neutral && (quoted || comment > 0 || angle))
            opener = i;
    }
    if (quoted || comment > 0 || angle)
        splitAtEveryComma(text, start, opener, out);
    else
        out.append({start, text.size(), hasAt, hasAngle});
    return out;
}

} // namespace

QStringList split(const QString &text)
{
    QStringList out;
    if (text.isEmpty())
        return out;
    const QList<Piece> all = pieces(text);
    const auto entry = [&](qsizetype from, qsizetype to) { return text.mid(from, to - from); };
    // A run of pieces that hold neither "@" nor "<" (the words of a display name written with a
    // comma) waits for the next piece: one in angle brackets takes it in front of its own text.
    qsizetype run = -1;
    const auto endRun = [&](qsizetype upTo) {
        for (qsizetype k = run; k >= 0 && k < upTo; ++k)
            out << entry(all[k].start, all[k].end);
        run = -1;
    };
    for (qsizetype k = 0; k < all.size(); ++k) {
        const Piece &p = all[k];
        if (p.hasAngle) {
            out << entry(run >= 0 ? all[run].start : p.start, p.end);
            run = -1;
        } else if (!p.hasAt && !entry(p.start, p.end).trimmed().isEmpty()) {
            if (run < 0)
                run = k;
        } else {
            endRun(k);
            out << entry(p.start, p.end);
        }
    }
    endRun(all.size());
    return out;
}

bool sameMailbox(const QString &a, const QString &b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

bool contains(const QStringList &list, const QString &address)
{
    return std::any_of(list.begin(), list.end(), [&](const QString &entry) { return sameMailbox(entry, address); });
}

} // namespace AddressList
