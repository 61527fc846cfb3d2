#include "core/EmailMessage.h"

#include "core/AddressList.h"
#include "text/TextCodes.h"

#include <QStringDecoder>

#include <iconv.h>

#include <cerrno>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A header name is one or more printable ASCII characters other than ":" and blanks.
bool isHeaderName(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 33 || u > 126 || c == ':')
            return false;
    }
    return true;
}

QString decodeUtf8Strict(const QByteArray &bytes, bool *ok)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = dec.decode(bytes);
    *ok = !dec.hasError();
    return text;
}

// Converts bytes in the given character set to text; false when the set is unknown or the
// bytes are not valid in it.
bool decodeCharset(const QByteArray &charsetIn, const QByteArray &bytes, QString *out)
{
    QByteArray charset = charsetIn.toLower();
    // RFC 2231 allows a language after "*": "utf-8*en".
    if (const qsizetype star = charset.indexOf('*'); star >= 0)
        charset.truncate(star);
    if (charset == "utf-8" || charset == "utf8") {
        bool ok = false;
        *out = decodeUtf8Strict(bytes, &ok);
        return ok;
    }
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "iso8859-1" || charset == "us-ascii") {
        *out = QString::fromLatin1(bytes);
        return true;
    }
    if (charset.isEmpty())
        return false;
    iconv_t cd = iconv_open("UTF-8", charset.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    QByteArray result;
    result.resize(bytes.size() * 4 + 16);
    char *inPtr = const_cast<char *>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char *outPtr = result.data();
    size_t outLeft = static_cast<size_t>(result.size());
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                const qsizetype used = outPtr - result.data();
                result.resize(result.size() * 2);
                outPtr = result.data() + used;
                outLeft = static_cast<size_t>(result.size() - used);
                continue;
            }
            ok = false; // an invalid or incomplete sequence
            break;
        }
    }
    // Flush a stateful encoding's shift state.
    if (ok && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        ok = false;
    iconv_close(cd);
    if (!ok)
        return false;
    result.truncate(outPtr - result.data());
    bool utf8ok = false;
    *out = decodeUtf8Strict(result, &utf8ok);
    return utf8ok;
}

bool decodeQ(QByteArrayView text, QByteArray *out)
{
    out->clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out->append(' ');
        } else if (c == '=') {
            if (i + 2 >= text.size())
                return false;
            const int hi = TextCodes::hexDigitValue(text[i + 1]);
            const int lo = TextCodes::hexDigitValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out->append(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out->append(c);
        }
    }
    return true;
}

bool decodeB(QByteArrayView text, QByteArray *out)
{
    const auto result = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    *out = *result;
    return true;
}

// Finds, from a position on, the next position where a test holds. While one header text is
// decoded the positions asked for only grow, so an answer serves again until the position passes
// it: the text is searched once, not once for every "=" in it.
template <typename Test> class ForwardSearch
{
public:
    ForwardSearch(qsizetype size, Test test) : m_size(size), m_test(test) {}
    // The first position at or after from where the test holds; -1 when there is none.
    qsizetype next(qsizetype from)
    {
        if (m_from < 0 || from < m_from || (m_found >= 0 && from > m_found)) {
            m_from = from;
            m_found = -1;
            for (qsizetype i = from; i < m_size; ++i) {
                if (m_test(i)) {
                    m_found = i;
                    break;
                }
            }
        }
        return m_found;
    }

private:
    qsizetype m_size;
    Test m_test;
    qsizetype m_from = -1;
    qsizetype m_found = -1;
};

// One encoded word "=?charset?X?text?=" starting at pos. Returns its length (0 when there is no
// well-formed word there) and the decoded text, when it decodes. The searches are those of the
// caller's walk over raw.
template <typename Q, typename End, typename Blank>
qsizetype matchEncodedWord(const QByteArray &raw, qsizetype pos, Q &nextQuestion, End &nextWordEnd, Blank &nextBlank,
                           QString *decoded, bool *decodes)
{
    if (!QByteArrayView(raw).sliced(pos).startsWith("=?"))
        return 0;
    const qsizetype q1 = nextQuestion.next(pos + 2);
    if (q1 < 0 || q1 + 2 >= raw.size() || raw[q1 + 2] != '?')
        return 0;
    const char enc = raw[q1 + 1];
    const qsizetype end = nextWordEnd.next(q1 + 3);
    if (end < 0)
        return 0;
    // No blank or line break anywhere in the charset, the encoding letter or the text.
    if (const qsizetype blank = nextBlank.next(pos + 2); blank >= 0 && blank < end)
        return 0;
    const QByteArray charset = raw.sliced(pos + 2, q1 - pos - 2);
    const QByteArrayView text = QByteArrayView(raw).sliced(q1 + 3, end - q1 - 3);
    QByteArray bytes;
    bool ok = false;
    if (enc == 'B' || enc == 'b')
        ok = decodeB(text, &bytes);
    else if (enc == 'Q' || enc == 'q')
        ok = decodeQ(text, &bytes);
    else
        return 0;
    *decodes = ok && decodeCharset(charset, bytes, decoded);
    return end + 2 - pos;
}

} // namespace

EmailMessage EmailMessage::parse(const QByteArray &source)
{
    EmailMessage msg;
    msg.m_source = source;

    // Walk the lines of the header block; a line ends at CR LF, LF or a lone CR.
    qsizetype pos = 0;
    const qsizetype n = source.size();
    bool haveCurrent = false;
    QByteArray currentName;
    QByteArray currentValue;
    auto flush = [&]() {
        if (haveCurrent)
            msg.m_headers.append({currentName, currentValue.trimmed()});
        haveCurrent = false;
    };
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && source[end] != '\r' && source[end] != '\n')
            ++end;
        qsizetype next = end;
        if (next < n && source[next] == '\r')
            ++next;
        if (next < n && source[next] == '\n' && (next == end || source[next - 1] == '\r'))
            ++next;
        const QByteArrayView line = QByteArrayView(source).sliced(pos, end - pos);
        pos = next;
        if (line.isEmpty()) {
            flush();
            msg.m_body = source.sliced(pos);
            return msg;
        }
        if (isBlank(line.front())) {
            // A continuation: unfolding removes only the line break.
            if (haveCurrent)
                currentValue += line;
            continue;
        }
        flush();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        QByteArray name = line.first(colon).toByteArray();
        while (!name.isEmpty() && isBlank(name.back()))
            name.chop(1);
        if (!isHeaderName(name))
            continue;
        haveCurrent = true;
        currentName = name;
        currentValue = line.sliced(colon + 1).toByteArray();
    }
    flush();
    return msg;
}

bool EmailMessage::hasHeader(QByteArrayView name) const
{
    for (const Header &h : m_headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray EmailMessage::header(QByteArrayView name) const
{
    for (const Header &h : m_headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QString EmailMessage::textFromBytes(const QByteArray &raw)
{
    bool ok = false;
    QString text = decodeUtf8Strict(raw, &ok);
    return ok ? text : QString::fromLatin1(raw);
}

QString EmailMessage::decodeHeaderText(const QByteArray &raw)
{
    const qsizetype n = raw.size();
    ForwardSearch nextQuestion(n, [&raw](qsizetype i) { return raw[i] == '?'; });
    ForwardSearch nextWordEnd(n, [&raw, n](qsizetype i) { return raw[i] == '?' && i + 1 < n && raw[i + 1] == '='; });
    ForwardSearch nextBlank(n, [&raw](qsizetype i) {
        const char c = raw[i];
        return isBlank(c) || c == '\r' || c == '\n';
    });
    QString out;
    QByteArray plain; // undecoded text waiting to be appended
    bool lastWasWord = false;
    qsizetype pos = 0;
    while (pos < raw.size()) {
        QString decoded;
        bool decodes = false;
        const qsizetype len =
            raw[pos] == '=' ? matchEncodedWord(raw, pos, nextQuestion, nextWordEnd, nextBlank, &decoded, &decodes) : 0;
        if (len > 0 && decodes) {
            // Blanks between two encoded words are dropped (RFC 2047 section 6.2).
            bool onlyBlanks = true;
            for (char c : plain)
                if (!isBlank(c) && c != '\r' && c != '\n')
                    onlyBlanks = false;
            if (!(lastWasWord && onlyBlanks))
                out += textFromBytes(plain);
            plain.clear();
            out += decoded;
            lastWasWord = true;
            pos += len;
            continue;
        }
        if (len > 0) {
            // A word that does not decode stays as written.
            out += textFromBytes(plain);
            plain.clear();
            out += textFromBytes(raw.sliced(pos, len));
            lastWasWord = false;
            pos += len;
            continue;
        }
        plain += raw[pos];
        ++pos;
    }
    out += textFromBytes(plain);
    return out;
}

// ---- Composer ------------------------------------------------------------------------------------

namespace {

// Removes CR, LF and NUL: a value can never end its header line or start another one.
QString oneLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c != u'\r' && c != u'\n' && c != QChar(0))
            out += c;
    return out;
}

bool isPlainAscii(const QString &text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 126 || (u < 32 && u != '\t'))
            return false;
    }
    return true;
}

QByteArray headerName(const QString &name)
{
    QByteArray out;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u >= 33 && u <= 126 && u != ':')
            out += static_cast<char>(u);
    }
    return out;
}

QByteArray joinAddresses(const QStringList &list)
{
    QByteArray out;
    for (const QString &entry : list) {
        for (const QString &address : AddressList::split(oneLine(entry))) {
            const QString clean = address.trimmed();
            if (clean.isEmpty())
                continue;
            if (!out.isEmpty())
                out += ", ";
            // Each address is encoded on its own, so no address ends up inside an encoded word.
            out += EmailComposer::encodeAddress(clean);
        }
    }
    return out;
}

} // namespace

void EmailComposer::addRecipient(const QString &address)
{
    m_to.append(address);
}

void EmailComposer::addCCRecipient(const QString &address)
{
    m_cc.append(address);
}

void EmailComposer::appendHeader(const QString &name, const QString &value)
{
    m_extra.append({name, value});
}

QByteArray EmailComposer::encodeHeaderText(const QString &text)
{
    if (isPlainAscii(text))
        return text.toLatin1();
    // Each word carries at most 45 octets (60 Base64 characters, 75 with "=?UTF-8?B?" and "?="),
    // cut only between whole characters.
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    qsizetype pos = 0;
    while (pos < utf8.size()) {
        qsizetype len = qMin<qsizetype>(45, utf8.size() - pos);
        while (pos + len < utf8.size() && len > 0 && (static_cast<unsigned char>(utf8[pos + len]) & 0xC0) == 0x80)
            --len;
        if (len == 0)
            len = qMin<qsizetype>(45, utf8.size() - pos);
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + utf8.sliced(pos, len).toBase64() + "?=";
        pos += len;
    }
    return out;
}

QByteArray EmailComposer::encodeAddress(const QString &address)
{
    if (isPlainAscii(address))
        return address.toLatin1();
    // The name ends at the bracket of the entry's mailbox: a quoted name may hold "<" itself.
    qsizetype lt = address.indexOf(u'<');
    const QList<AddressList::Entry> entries = AddressList::entries(address, AddressList::Domain::Optional);
    if (entries.size() == 1 && entries[0].mailboxes.size() == 1) {
        if (const qsizetype at = address.lastIndexOf(QLatin1Char('<') + entries[0].mailboxes[0] + QLatin1Char('>'));
            at >= 0)
            lt = at;
    }
    if (lt < 0)
        return address.toUtf8(); // a non-ASCII address itself cannot be encoded
    QString name = address.first(lt).trimmed();
    if (name.size() >= 2 && name.front() == u'"' && name.back() == u'"')
        name = name.sliced(1, name.size() - 2);
    const QString rest = address.sliced(lt);
    QByteArray out = encodeHeaderText(name);
    if (!out.isEmpty())
        out += ' ';
    out += isPlainAscii(rest) ? rest.toLatin1() : rest.toUtf8();
    return out;
}

QByteArray EmailComposer::encodeQuotedPrintable(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    qsizetype pos = 0;
    bool first = true;
    while (pos <= utf8.size()) {
        qsizetype end = pos;
        while (end < utf8.size() && utf8[end] != '\r' && utf8[end] != '\n')
            ++end;
        if (!first)
            out += "\r\n";
        first = false;
        QByteArray line;
        for (qsizetype i = pos; i < end; ++i) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            QByteArray token;
            const bool lastOnLine = i + 1 == end;
            if (c == '=' || c > 126 || (c < 32 && c != '\t') || (lastOnLine && (c == ' ' || c == '\t'))) {
                token = QByteArray("=") + hex[c >> 4] + hex[c & 15];
            } else {
                token = QByteArray(1, static_cast<char>(c));
            }
            // A soft break ("=") keeps every encoded line within 76 characters; the last token of
            // a line may use the 76th position itself.
            const qsizetype limit = lastOnLine ? 76 : 75;
            if (line.size() + token.size() > limit) {
                out += line + "=\r\n";
                line.clear();
            }
            line += token;
        }
        out += line;
        if (end >= utf8.size())
            break;
        // CR LF, LF or a lone CR end a line.
        pos = end + 1;
        if (utf8[end] == '\r' && pos < utf8.size() && utf8[pos] == '\n')
            ++pos;
    }
    return out;
}

QByteArray EmailComposer::source() const
{
    QByteArray out;
    auto put = [&out](const QByteArray &name, const QByteArray &value) { out += name + ": " + value + "\r\n"; };
    put("From", joinAddresses({m_from}));
    put("To", joinAddresses(m_to));
    if (!joinAddresses(m_cc).isEmpty())
        put("Cc", joinAddresses(m_cc));
    put("Subject", encodeHeaderText(oneLine(m_subject)));
    for (const auto &[name, value] : m_extra) {
        const QByteArray n = headerName(name);
        if (!n.isEmpty())
            put(n, encodeHeaderText(oneLine(value)));
    }
    put("MIME-Version", "1.0");
    put("Content-Type", "text/plain; charset=UTF-8");
    put("Content-Transfer-Encoding", "quoted-printable");
    out += "\r\n";
    out += encodeQuotedPrintable(m_body);
    return out;
}
