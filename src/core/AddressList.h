#pragma once

#include <QString>
#include <QStringList>

// Lists of mail addresses as they stand in a To, Cc or Bcc header and in the recipient fields of a
// message record ("a@x, Bob <b@y>"). Every reader of such a list splits it here, so that an entry
// reads the same wherever it is read.
namespace AddressList {

// The entries of a list, each as written (blanks around it kept; an entry may be empty or blank).
// A comma separates entries only outside quoted strings ("Smith, John"@y.org), angle brackets
// (<@a.org,@b.org:kim@y.org>) and comments (kim@y.org (Kim, at work)). A display name written
// with a comma but without quotes ("Doe, John <j@x>") stays with the bracketed address it names:
// pieces without "@" or "<" join the entry with angle brackets that follows them. Where a quoted
// string, comment or angle bracket is never closed, the text from its opening on is split at every
// comma. An empty text gives no entries.
QStringList split(const QString &text);

// Whether two addresses name one mailbox, as the program compares them: blanks around them and
// letter case aside.
bool sameMailbox(const QString &a, const QString &b);
// Whether list holds address (compared as sameMailbox does).
bool contains(const QStringList &list, const QString &address);

} // namespace AddressList
