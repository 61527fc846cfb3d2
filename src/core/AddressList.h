#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// Mail addresses as RFC 5322 writes them in a From, To, Cc or Bcc header and as the program keeps
// them in a message record ("a@x, Bob <b@y>, team: c@x, d@x;"), and as RFC 5321 writes one in the
// path of a MAIL or RCPT command. Every reader of an address reads it here, by its grammar, with
// GMime's address parser, so that an address means the same wherever it is read: the envelope
// takes the mailboxes (addr-specs) of a list and nothing else, never a display name, a comment or
// a group's name.
namespace AddressList {

// Whether a mailbox must have a domain. A header list names mailboxes with one ("kim@y.org"),
// besides RFC 5321's "postmaster"; a word alone ("root", "Doe") is not an address there. A sender,
// and the program's own lists of envelope addresses, take one without a domain as well.
enum class Domain { Required, Optional };

// One entry of a list: an address (a mailbox or a group) with the text it is written in.
struct Entry
{
    QString text; // as written, blanks around it kept; one entry may hold commas ("Smith, John"@y.org)
    // The addr-spec of every mailbox the entry names, in order: its own, or the members of a group
    // (none for an empty group such as "undisclosed-recipients:;"). An addr-spec keeps the quotes
    // it is written with ("kim"@y.org); a source route in front of it is dropped.
    QStringList mailboxes;
    // False when the text names no address that mail can be sent to: an unclosed quote or comment,
    // two addresses without a comma between them, "x@y@z", a control character, a word without a
    // domain. Such an entry names no mailbox. (Angle brackets that do not pair up, "<a@x", are
    // read as the mailbox they hold, as RFC 7103 advises.)
    bool readable = true;
    bool blank() const { return text.trimmed().isEmpty(); }
};

// The entries of a list, in order. The text is cut at every comma and each piece is read as an
// address; a piece that does not read alone as one mailbox with a domain (a quoted string,
// comment, route or group with a comma inside, a display name written with a comma, "Doe, John
// <j@x>") is read together with the next few pieces, as the list as a whole reads there; a piece
// that still reads as no address is one unreadable entry, and the pieces after it are read anew.
// Blank pieces are blank entries ("a@x, , b@y"). An empty text gives no entries. Linear in the
// length of the text.
QList<Entry> entries(const QString &list, Domain domain = Domain::Required);

// The same entries read one at a time, so that a long list can be read a part at a time.
class Pieces;
class Reader
{
public:
    explicit Reader(const QString &list, Domain domain = Domain::Required);
    ~Reader();
    Reader(Reader &&) noexcept;
    Reader &operator=(Reader &&) noexcept;

    bool atEnd() const;
    // How many entries there are at most (the text's pieces between commas).
    qsizetype sizeHint() const;
    // The next entry; only while !atEnd().
    Entry next();

private:
    std::unique_ptr<Pieces> m_pieces;
    qsizetype m_next = 0;
    Domain m_domain;
};
// The texts of the entries.
QStringList split(const QString &list);
// The mailboxes that the readable entries name, in order (duplicates kept).
QStringList mailboxes(const QString &list, Domain domain = Domain::Required);
// The envelope sender of a From text: its first mailbox (a group gives its first member), also one
// without a domain; empty when the text names none.
QString sender(const QString &from);
// The domain of a mailbox: the text after its last "@" outside quotes; empty without one.
QString domainOf(const QString &mailbox);

// The form in which two mailboxes are compared: quotes around a local part that does not need
// them are dropped (quoted pairs resolved), and letter case is set aside. "kim"@y.org, Kim@Y.ORG
// and the mailbox of "kim@y.org (Kim)" have one key.
QString key(const QString &mailbox);

// Mailboxes seen so far, by key: each is taken once.
class KeySet
{
public:
    // Adds mailbox; false when a mailbox with its key was there already.
    bool insert(const QString &mailbox) { return insertKey(key(mailbox)); }
    bool contains(const QString &mailbox) const { return m_keys.contains(key(mailbox)); }
    bool insertKey(const QString &k);
    void clear() { m_keys.clear(); }

private:
    QSet<QString> m_keys;
};

// The address text of a MAIL or RCPT command (after the keyword's colon, trimmed) read as an RFC
// 5321 path: "<kim@y.org>", or the address without brackets, with or without a display name
// before the bracket; a source route in front of the mailbox is dropped. Null: the empty address
// "<>". Bad: anything else, among it two mailboxes, a comment, a blank outside quotes, text after
// the closing bracket, an unclosed quote or address literal, a control character, bytes that are
// not UTF-8, and any mailbox that the parser would take otherwise than written (the mailbox is
// exactly its text in the command).
struct Path
{
    enum Form { Bad, Null, Mailbox } form = Bad;
    QByteArray mailbox;
};
Path commandPath(const QByteArray &text, Domain domain);

} // namespace AddressList
