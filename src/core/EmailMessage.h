#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The program's own e-mail parser and composer. Everything works on the octets of the message:
// a raw .eml file is parsed without guessing an encoding, and a composed message is plain ASCII
// (non-ASCII text travels as RFC 2047 encoded words and quoted-printable).
//
// Parsing never fails: any byte string gives a header list (possibly empty) and a body.
class EmailMessage
{
public:
    using Header = QPair<QByteArray, QByteArray>; // name as written, unfolded value trimmed

    EmailMessage() = default;

    // Splits source at its first empty line (CR LF, LF or a lone CR end a line). Header lines are
    // unfolded; a line that is neither a header ("Name: value") nor a continuation is skipped.
    static EmailMessage parse(const QByteArray &source);

    // The text the message was parsed from, unchanged.
    const QByteArray &source() const { return m_source; }
    // Every header in order of appearance.
    const QList<Header> &headers() const { return m_headers; }
    // Whether a header of that name (any letter case) is present.
    bool hasHeader(QByteArrayView name) const;
    // Raw, unfolded value of the first header of that name (any letter case); empty when absent.
    QByteArray header(QByteArrayView name) const;
    // The body: everything after the first empty line, line ends as they were.
    const QByteArray &body() const { return m_body; }

    // The address headers, raw and undecoded, so that a display name holding an encoded comma
    // never splits into two recipients.
    QByteArray fromAddress() const { return header("From"); }
    QByteArray toAddress() const { return header("To"); }
    QByteArray ccAddress() const { return header("Cc"); }
    QByteArray bccAddress() const { return header("Bcc"); }
    // The Subject, with RFC 2047 encoded words decoded for display.
    QString subject() const { return decodeHeaderText(header("Subject")); }

    // Decodes RFC 2047 encoded words in a header text. UTF-8 and Latin-1 are decoded by Qt, other
    // character sets through iconv; a word that cannot be decoded is kept as written. Text outside
    // encoded words is read as UTF-8, or as Latin-1 when it is not valid UTF-8.
    static QString decodeHeaderText(const QByteArray &raw);
    // Raw header octets as text: UTF-8 when they are valid UTF-8, else Latin-1.
    static QString textFromBytes(const QByteArray &raw);

private:
    QByteArray m_source;
    QList<Header> m_headers;
    QByteArray m_body;
};

// Builds a plain-text message: From, To, Cc, Subject, the extra headers in the order given, then
// MIME-Version, Content-Type (text/plain, UTF-8) and Content-Transfer-Encoding (quoted-printable),
// an empty line and the encoded body. Lines end with CR LF; the text has no end-of-data line and
// no Date or Message-Id header unless one is given as an extra header. CR, LF and NUL in any
// given text are removed, so no value can start a header of its own.
class EmailComposer
{
public:
    // One recipient text per call; it may hold a list of addresses (its entries as
    // AddressList::split gives them). All are joined with ", ", each non-ASCII display name
    // encoded on its own; empty entries are left out.
    void addRecipient(const QString &address);
    void addCCRecipient(const QString &address);
    void setFromAddress(const QString &address) { m_from = address; }
    void setSubject(const QString &subject) { m_subject = subject; }
    void setBodyPlainText(const QString &text) { m_body = text; }
    void appendHeader(const QString &name, const QString &value);

    // The complete message text.
    QByteArray source() const;

    // RFC 2047 "B" encoding of text as one or more encoded words of at most 75 characters, folded
    // with CR LF and a blank; ASCII text without control characters comes back unchanged.
    static QByteArray encodeHeaderText(const QString &text);
    // An address list entry: a non-ASCII display name before "<" is encoded, the address kept.
    static QByteArray encodeAddress(const QString &address);
    // Quoted-printable body (RFC 2045): any line end becomes a hard CR LF, lines are at most 76
    // characters, with soft breaks.
    static QByteArray encodeQuotedPrintable(const QString &text);

private:
    QString m_from;
    QStringList m_to;
    QStringList m_cc;
    QString m_subject;
    QString m_body;
    QList<QPair<QString, QString>> m_extra;
};
