#include "mail/MailDataLines.h"

#include "core/AddressList.h"
#include "core/EmailMessage.h"
#include "core/MainModule.h"

#include <QIODevice>

#include <algorithm>

namespace {

constexpr qsizetype kWireLine = 998;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isContinuation(const QByteArray &line)
{
    return !line.isEmpty() && isBlank(line[0]);
}

// Whether a header line (or the first part of a long one) is a Bcc header: its name, up to the
// first ":", is "bcc" in any letter case, with blanks around it. A first part without ":" counts
// when it holds nothing but that name.
bool isBccHeader(const QByteArray &part, bool wholeLine)
{
    const qsizetype colon = part.indexOf(':');
    if (colon < 0 && wholeLine)
        return false;
    const QByteArray name = (colon < 0 ? part : part.first(colon)).trimmed();
    return name.compare("bcc", Qt::CaseInsensitive) == 0;
}

// Whether a header line is the header name: its name up to the colon, blanks before the colon
// aside, is name in any letter case. A longer name that begins with it ("Date-Received") is
// another header, and so is a continuation line.
bool isHeader(const QByteArray &line, const char *name)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || line.isEmpty() || isBlank(line[0]))
        return false;
    qsizetype end = colon;
    while (end > 0 && isBlank(line[end - 1]))
        --end;
    return line.first(end).compare(name, Qt::CaseInsensitive) == 0;
}

} // namespace

MailDataLines::MailDataLines(QIODevice *device, bool setDate, qsizetype readSize, qsizetype partSize)
    : m_device(device), m_setDate(false), m_readSize(std::max<qsizetype>(1, readSize)),
      m_partSize(std::max<qsizetype>(kWireLine, partSize / kWireLine * kWireLine))
{
    if (!setDate)
        return;
    const qint64 start = device->pos();
    m_senderDomain = findSender();
    if (!m_failed && !device->seek(start)) {
        m_failed = true;
        m_error = device->errorString();
    }
    // Read again from the start, this time replacing the header lines.
    m_buffer.clear();
    m_pos = 0;
    m_eof = m_done = m_midLine = false;
    m_inHeader = true;
    m_lineHeader = m_inBcc = m_dropLine = m_headerPiece = m_replaced = false;
    m_ready.clear();
    m_setDate = true;
}

QString MailDataLines::findSender()
{
    QByteArray line;
    QByteArray value;
    bool inFrom = false;
    while (next(line) && m_headerPiece) {
        if (inFrom && !isContinuation(line))
            break;
        if (inFrom)
            value += line;
        else if (isHeader(line, "from")) {
            inFrom = true;
            value = line.sliced(line.indexOf(':') + 1);
        }
    }
    return AddressList::domainOf(AddressList::sender(EmailMessage::textFromBytes(value)));
}

bool MailDataLines::fill()
{
    if (m_eof)
        return false;
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    const qsizetype had = m_buffer.size();
    m_buffer.resize(had + m_readSize);
    const qint64 n = m_device->read(m_buffer.data() + had, m_readSize);
    m_buffer.truncate(had + std::max<qint64>(n, 0));
    if (n < 0) {
        m_failed = true;
        m_error = m_device->errorString();
    }
    m_readBytes += std::max<qint64>(n, 0);
    if (m_maxBytes >= 0 && m_readBytes > m_maxBytes) {
        m_failed = true;
        m_error = QStringLiteral("the text is longer than %1 bytes").arg(m_maxBytes);
        m_eof = true;
        return false;
    }
    if (n <= 0)
        m_eof = true;
    return n > 0;
}

bool MailDataLines::nextPart(QByteArray &part, bool &first, bool &last)
{
    if (m_done || m_failed)
        return false;
    first = !m_midLine;
    for (;;) {
        // A line end within the next part, or right after it.
        const qsizetype limit = std::min(m_buffer.size(), m_pos + m_partSize + 1);
        const char *begin = m_buffer.constData();
        const char *end = std::find_if(begin + m_pos, begin + limit, [](char c) { return c == '\r' || c == '\n'; });
        if (end != begin + limit) {
            const qsizetype at = end - begin;
            if (*end == '\r' && at + 1 == m_buffer.size() && !m_eof) {
                fill(); // whether an LF follows decides where the next line begins
                continue;
            }
            part = m_buffer.sliced(m_pos, at - m_pos);
            m_pos = at + (*end == '\r' && at + 1 < m_buffer.size() && m_buffer[at + 1] == '\n' ? 2 : 1);
            last = true;
            m_midLine = false;
            return true;
        }
        if (m_buffer.size() - m_pos > m_partSize) {
            // More of the same line follows this part.
            part = m_buffer.sliced(m_pos, m_partSize);
            m_pos += m_partSize;
            last = false;
            m_midLine = true;
            return true;
        }
        if (m_eof) {
            if (m_failed)
                return false;
            // The last line: what follows the last line end, possibly nothing.
            part = m_buffer.sliced(m_pos);
            m_pos = m_buffer.size();
            last = true;
            m_done = true;
            return true;
        }
        fill();
    }
}

void MailDataLines::take(const QByteArray &part, bool first, bool last)
{
    if (first) {
        const bool empty = part.isEmpty() && last;
        m_lineHeader = m_inHeader && !empty;
        if (empty)
            m_inHeader = false;
        // The Bcc header (and its continuation lines) is not for the recipients' eyes.
        const bool continuation = m_lineHeader && isContinuation(part);
        if (m_lineHeader && !continuation)
            m_inBcc = isBccHeader(part, last);
        // A replaced header goes whole: the continuation lines of its old value go with it.
        m_dropLine = m_lineHeader && (m_inBcc || (continuation && m_replaced));
    }
    if (m_dropLine)
        return;
    if (m_lineHeader) {
        takeHeader(part, first, last);
        return;
    }
    // A body line is cut after 998 octets; a leading "." of every piece is doubled.
    qsizetype pos = 0;
    do {
        m_ready.push_back(lineStart(part.mid(pos, kWireLine)));
        pos += kWireLine;
    } while (pos < part.size());
}

void MailDataLines::takeHeader(const QByteArray &part, bool first, bool last)
{
    if (first) {
        m_fold.clear();
        m_foldFirst = !isContinuation(part);
        // A replaced line is written whole from its new value; nothing of the old one is kept.
        const QByteArray replacement = newHeaderLine(part);
        m_replaced = !replacement.isEmpty();
        if (m_replaced)
            foldHeader(replacement);
    }
    if (!m_replaced)
        foldHeader(part);
    if (last) {
        m_ready.push_back(lineStart(m_fold));
        m_fold.clear();
    }
}

void MailDataLines::foldHeader(const QByteArray &octets)
{
    qsizetype pos = 0;
    while (pos < octets.size()) {
        if (m_fold.size() == kWireLine) {
            // The wire line is full and the header goes on in a continuation line: from the
            // blank where it is folded, or from a blank put in where there is none.
            const qsizetype at = foldPoint();
            if (at > 0) {
                m_ready.push_back(lineStart(m_fold.first(at)));
                m_fold.remove(0, at);
            } else {
                m_ready.push_back(lineStart(m_fold));
                m_fold = " ";
            }
            m_foldFirst = false;
        }
        const qsizetype n = std::min(kWireLine - m_fold.size(), octets.size() - pos);
        m_fold.append(octets.constData() + pos, n);
        pos += n;
    }
}

qsizetype MailDataLines::foldPoint() const
{
    // The value begins after the name and its colon, or after the blank that begins a
    // continuation line; a fold needs some of it before the blank.
    qsizetype start = 1;
    if (m_foldFirst) {
        const qsizetype colon = m_fold.indexOf(':');
        if (colon < 0)
            return 0;
        start = colon + 2;
    }
    for (qsizetype i = m_fold.size() - 1; i >= start; --i) {
        if (isBlank(m_fold[i]) && !isBlank(m_fold[i - 1]))
            return i;
    }
    return 0;
}

QByteArray MailDataLines::newHeaderLine(const QByteArray &start)
{
    if (!m_setDate)
        return QByteArray();
    // The new identifiers take the domain of the sender's mailbox.
    const QString sender = QLatin1Char('@') + m_senderDomain;
    if (isHeader(start, "date")) {
        if (m_new.date.isEmpty())
            m_new.date = MainModule::GetUTCDate().toUtf8();
        return "Date: " + m_new.date;
    }
    if (isHeader(start, "message-id")) {
        if (m_new.messageId.isEmpty())
            m_new.messageId = MainModule::GetMessageID(sender).toUtf8();
        return "Message-Id: " + m_new.messageId;
    }
    if (isHeader(start, "references")) {
        if (m_new.reference.isEmpty())
            m_new.reference = MainModule::GetReference(sender).toUtf8();
        return "References: " + m_new.reference;
    }
    return QByteArray();
}

QByteArray MailDataLines::lineStart(QByteArray piece)
{
    if (piece.startsWith('.'))
        piece.prepend('.');
    return piece;
}

bool MailDataLines::next(QByteArray &line)
{
    while (m_ready.empty()) {
        QByteArray part;
        bool first = false, last = false;
        if (!nextPart(part, first, last))
            return false;
        take(part, first, last);
    }
    line = std::move(m_ready.front());
    m_ready.pop_front();
    m_headerPiece = m_lineHeader;
    return true;
}
