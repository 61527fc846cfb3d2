#pragma once

#include <QByteArray>
#include <QString>

#include <deque>

class QIODevice;

// The message text as it goes out after DATA, one line at a time (no CR LF, no end line), read
// from a device a piece at a time, so that a message of any size takes a small, fixed amount of
// memory: every line end (CR LF, a lone CR or a lone LF) ends a line, so n line ends give n + 1
// lines; the Bcc header and its continuation lines are left out; a header line longer than 998
// octets is folded (the rest goes on in continuation lines that begin with a blank, so that no
// part of it can become a header of its own), before a blank of its value where there is one; a
// body line is cut after 998 octets; a leading "." is doubled; with setDate the Date, Message-Id
// and References headers (by their whole name, letter case aside: "Date-Received" stays) are
// replaced whole by new ones, their continuation lines left out.
class MailDataLines
{
public:
    // The new values of the replaced header lines, made when first needed.
    struct NewHeaders
    {
        QByteArray date, messageId, reference;
    };

    // Lines are read in parts of this many octets at most (a multiple of the 998 of a wire line).
    static constexpr qsizetype kPartSize = 998 * 64;
    static constexpr qsizetype kReadSize = 64 * 1024;

    // device is open for reading at the start of the text and is not owned. With setDate the
    // header block is read once first, up to its From line, to find the sender; the device must
    // then be able to seek back. readSize and partSize (a multiple of 998) are for tests.
    MailDataLines(QIODevice *device, bool setDate, qsizetype readSize = kReadSize, qsizetype partSize = kPartSize);

    // The next line; false when the text is over or the device failed (failed() tells).
    bool next(QByteArray &line);
    bool failed() const { return m_failed; }
    // A text longer than maxBytes fails when its reading passes that size.
    void setMaxBytes(qint64 maxBytes) { m_maxBytes = maxBytes; }
    // Why the device failed.
    QString errorString() const { return m_error; }
    // The values given to replaced header lines so far; given to the reader of another copy of
    // the same message (useNewHeaders, before its first line), they make it carry the same ones.
    const NewHeaders &newHeaders() const { return m_new; }
    void useNewHeaders(const NewHeaders &values) { m_new = values; }

private:
    // The next part of a raw line, at most m_partSize octets; first: it begins its line, last: it
    // ends it.
    bool nextPart(QByteArray &part, bool &first, bool &last);
    bool fill();
    // Turns a part into wire lines in m_ready.
    void take(const QByteArray &part, bool first, bool last);
    // The same for a part of a header line: folded into wire lines of at most 998 octets.
    void takeHeader(const QByteArray &part, bool first, bool last);
    // Adds octets of a header line to the wire line being filled, folding it when it is full.
    void foldHeader(const QByteArray &octets);
    // Where the full wire line being filled is folded: before the last blank that follows some
    // text of the value; 0 when there is none.
    qsizetype foldPoint() const;
    // With setDate, the line that replaces a header line that begins with start (Date,
    // Message-Id or References); empty for any other line.
    QByteArray newHeaderLine(const QByteArray &start);
    // A wire line that begins a line of the text: its leading "." doubled.
    static QByteArray lineStart(QByteArray piece);
    // The domain of the sender of the header block, for new identifiers: of the first mailbox of
    // its From header (empty without one).
    QString findSender();

    QIODevice *m_device;
    bool m_setDate;
    qsizetype m_readSize;
    qsizetype m_partSize;
    QString m_senderDomain;

    qint64 m_maxBytes = -1;
    qint64 m_readBytes = 0;
    QByteArray m_fold;        // the wire line being filled from a long header line
    bool m_foldFirst = false; // it is the first wire line of a header
    bool m_replaced = false;  // the header being read is replaced: its old value (continuation lines
                              // included) is dropped
    NewHeaders m_new;

    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    bool m_done = false;
    bool m_failed = false;
    QString m_error;
    bool m_midLine = false;

    bool m_inHeader = true;    // no empty line has come yet
    bool m_lineHeader = false; // the line being cut belongs to the header block
    bool m_inBcc = false;      // the header line being read is Bcc (or continues it)
    bool m_dropLine = false;
    bool m_headerPiece = false; // the last line that next() gave belongs to the header block
    std::deque<QByteArray> m_ready;
};
