#pragma once

#include "core/AddressList.h"
#include "core/EmailMessage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace PosixFile {
struct ReadableFile;
}

// One entry of the SMTP client's queue: the message text as it goes to the server, and the
// envelope taken from its own headers (the scheduled record is not consulted).
class EmailMsg
{
public:
    // When the recipients of the headers are read: at once, or later through readRecipients (a
    // list of many thousands takes a while to read, which the event loop should not wait for).
    enum class Recipients { Now, Later };
    // Builds the envelope of source. Returns nothing when the text has no sender: no From
    // header, or an empty one.
    static std::optional<EmailMsg> create(const QByteArray &source, qint32 num, Recipients when = Recipients::Now);
    // The same for a message kept in a file, which is read from its file when it is sent: only
    // its header block is read now (at most kMaxHeaderBytes). Returns nothing when the file
    // cannot be read (openSourceFile; *error says why) or has no sender (*error stays empty).
    static std::optional<EmailMsg> createFromFile(const QString &path, qint32 num, QString *error = nullptr,
                                                  Recipients when = Recipients::Now);
    static constexpr qsizetype kMaxHeaderBytes = 1024 * 1024;
    // The largest message file that is sent: what the local SMTP server takes.
    static const qint64 kMaxSourceBytes;

    // Opens a message file for sending, without blocking: only a regular file in its own right
    // (no link, no FIFO, no device), not empty and at most kMaxSourceBytes long. Otherwise fd is
    // -1 and problem ends a sentence about the file ("is empty", "is a FIFO, not a regular file").
    static PosixFile::ReadableFile openSourceFile(const QString &path);
    // The same for the file of this message: it must still be the file it was queued from.
    PosixFile::ReadableFile openSource() const;

    QStringList MsgFrom; // the raw From text split into its entries (AddressList::split); untrimmed
    QStringList MsgTo;   // likewise for To, Cc and Bcc
    QStringList CC;
    QStringList BCC;
    EmailMessage Message; // the parsed source
    QString Sender;       // the first mailbox of From (AddressList::sender): the envelope sender
    // Envelope recipients: the mailboxes (addr-specs) of the To entries, then Bcc, then Cc, each in
    // header order; a group gives its members, an empty group nobody. A mailbox listed before
    // (AddressList::key) is left out: each mailbox gets the message once.
    QStringList RecipientList;
    // The entries of To, Bcc and Cc, trimmed, that name no address mail can be sent to: nobody
    // gets the message for them.
    QStringList Unreadable;
    QByteArray Source;  // the text exactly as handed in
    QString SourceFile; // or the file that holds it (Source then stays empty)
    // Which file SourceFile was when the message was queued.
    unsigned long long SourceDevice = 0;
    unsigned long long SourceInode = 0;
    qint32 MsgNum = 0;

    // Adds envelope recipients (addr-specs) beyond those of the headers: each mailbox that
    // RecipientList does not hold yet goes to its end. They get the message as blind copies.
    void addRecipients(const QStringList &addresses);

    // Reads the recipients of the headers that are still to be read (Recipients::Later), until
    // they are all read or timeUp answers true (asked every few entries): true when the envelope
    // is whole. MsgTo, CC, BCC, RecipientList and Unreadable are whole only then.
    bool readRecipients(const std::function<bool()> &timeUp = {});

private:
    // Where the reading of the recipients stands: the header being read (To, Bcc, Cc in turn)
    // and the recipients added meanwhile, who go after those of the headers.
    struct Reading
    {
        QString lists[3];
        int header = 0;
        std::optional<AddressList::Reader> reader;
        QStringList blind;
    };
    std::shared_ptr<Reading> m_reading;

    EmailMsg() = default;
    // Appends address to RecipientList unless it is blank or listed already.
    void addRecipient(const QString &address);
    AddressList::KeySet m_recipientKeys; // of RecipientList
    // The envelope of the parsed message.
    static std::optional<EmailMsg> fromParsed(EmailMessage message, qint32 num);
};
