#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The recipients that a message missed while it went out: those the server refused, and those a
// transaction that did not go through left without it. They are gathered until the message ends
// and then make one warning of each kind for it, however many they are (the log names each one as
// it comes).
class MissedRecipients
{
public:
    // How many addresses a warning names before it counts the rest.
    static constexpr int kNamed = 3;

    // The server refused address, with its reply line, for the message being sent: the next one
    // that ends.
    void refused(const QString &address, const QString &reply);
    // Message num did not reach address, for that reason.
    void missed(qint32 num, const QString &address, const QString &reason);
    // The warnings for message num, which has ended (none when it missed nobody): its refused
    // recipients first, then those it did not reach. Forgets them.
    QStringList takeWarnings(qint32 num);
    void clear();

    // "Message N did not reach ADDRESS: reason": how a miss is logged and shown alone.
    static QString missedText(qint32 num, const QString &address, const QString &reason);
    // A reply line without its line end.
    static QString withoutLineEnd(QString text);

private:
    // Addresses in the order they came, each once, with the reason given for each.
    struct Gathered
    {
        QStringList addresses;
        QStringList reasons;
        QSet<QString> seen;
        void add(const QString &address, const QString &reason);
    };
    // One address: the single text. More: many with their count (%1), the message number (%2)
    // and the first few of them (%3), and a line with the reason when they share one.
    static QString warning(const Gathered &g, qint32 num, const QString &single, const QString &many);

    Gathered m_refused; // of the message being sent
    QHash<qint32, Gathered> m_missed;
};
