#include "core/AddressList.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

using AddressList::Domain;

// An entry as "text|mailbox mailbox ...", or "text|!" when it names no address mail can be sent to.
QStringList described(const QList<AddressList::Entry> &entries)
{
    QStringList out;
    for (const AddressList::Entry &e : entries)
        out << e.text + QLatin1Char('|') + (e.readable ? e.mailboxes.join(QLatin1Char(' ')) : QStringLiteral("!"));
    return out;
}

struct ListCase
{
    const char *list;
    QStringList entries; // as described()
};

void checkAll(const std::initializer_list<ListCase> &table, Domain domain)
{
    for (const ListCase &c : table) {
        const QString list = QString::fromUtf8(c.list);
        EXPECT_EQ(described(AddressList::entries(list, domain)).join(u'\n').toStdString(),
                  c.entries.join(u'\n').toStdString())
            << c.list;
        // The splitter gives the same texts, which joined read back as written.
        QStringList texts;
        for (const QString &e : c.entries)
            texts << e.section(QLatin1Char('|'), 0, -2);
        EXPECT_EQ(AddressList::split(list), texts) << c.list;
        EXPECT_EQ(texts.join(QLatin1Char(',')), list);
    }
}

// Header lists as mail programs write them: each entry keeps its text, and names the mailboxes
// that the envelope gets (a group its members, an empty group none), never a display name, a
// comment or a group's name.
TEST(AddressList, ReadsEveryEntryOfAHeaderListByItsGrammar)
{
    checkAll(
        {
            {"", {}},
            {"a@x, B@Y", {"a@x|a@x", " B@Y|B@Y"}},
            {"\"Kim Lee <kim@old.example.net>\" <kim@new.example.net>",
             {"\"Kim Lee <kim@old.example.net>\" <kim@new.example.net>|kim@new.example.net"}},
            {"\"Kim <work>\" <kim@x>", {"\"Kim <work>\" <kim@x>|kim@x"}},
            {"team: g1@x, g2@x;, h@x", {"team: g1@x, g2@x;|g1@x g2@x", " h@x|h@x"}},
            {"undisclosed-recipients:;", {"undisclosed-recipients:;|"}},
            {"k@x (Kim, at work), k@x", {"k@x (Kim, at work)|k@x", " k@x|k@x"}},
            {"kim@y.org (Kim, at (home, or) work\\), x), lee@y.org",
             {"kim@y.org (Kim, at (home, or) work\\), x)|kim@y.org", " lee@y.org|lee@y.org"}},
            {"\"kim\"@x, \"x<y\"@example.org", {"\"kim\"@x|\"kim\"@x", " \"x<y\"@example.org|\"x<y\"@example.org"}},
            {"\"Smith, John\"@y.org, \"a\\\", b\"@x",
             {"\"Smith, John\"@y.org|\"Smith, John\"@y.org", " \"a\\\", b\"@x|\"a\\\", b\"@x"}},
            {"\"Doe, Jane\" <jane@x>, Doe, John <j@x>, Roe, Ann, Jr. <a@x>",
             {"\"Doe, Jane\" <jane@x>|jane@x", " Doe, John <j@x>|j@x", " Roe, Ann, Jr. <a@x>|a@x"}},
            {"<@a.org,@b.org:kim@y.org>, lee@y.org", {"<@a.org,@b.org:kim@y.org>|kim@y.org", " lee@y.org|lee@y.org"}},
            {"kim@[192.0.2.1], =?utf-8?b?S2ltIEzDqWU=?= <k@x>",
             {"kim@[192.0.2.1]|kim@[192.0.2.1]", " =?utf-8?b?S2ltIEzDqWU=?= <k@x>|k@x"}},
            {"J\xc3\xb6rg <j\xc3\xb6rg@b\xc3\xbc"
             "cher.example>",
             {"J\xc3\xb6rg <j\xc3\xb6rg@b\xc3\xbc"
              "cher.example>|j\xc3\xb6rg@b\xc3\xbc"
              "cher.example"}},
            // Blank pieces are blank entries, which name nobody.
            {"a@b, , c@d,", {"a@b|a@b", " |", " c@d|c@d", "|"}},
            // A word alone is no address in a header; RFC 5321's postmaster is one.
            {"root, kim@x, Postmaster", {"root|!", " kim@x|kim@x", " Postmaster|Postmaster"}},
        },
        Domain::Required);
}

// A list that does not read as a whole: every piece that reads is kept, even beside broken ones;
// what does not read names nobody (and is reported by the readers), and nothing is taken for an
// address that the text does not hold.
TEST(AddressList, ABrokenListLosesOnlyWhatDoesNotRead)
{
    checkAll(
        {
            {"\"unclosed@x, b@y", {"\"unclosed@x|!", " b@y|b@y"}},
            {"a@x (unclosed, b@y", {"a@x (unclosed|!", " b@y|b@y"}},
            {"x@y@z, Kim kim@x, a@x;b@y, <a@x> <b@y>, c@x",
             {"x@y@z|!", " Kim kim@x|!", " a@x;b@y|!", " <a@x> <b@y>|!", " c@x|c@x"}},
            // Angle brackets that do not pair up hold their mailbox; empty ones hold none.
            {"<a@x, k@x>, Kim <kim@x, lee@y, <>",
             {"<a@x|a@x", " k@x>|k@x", " Kim <kim@x|kim@x", " lee@y|lee@y", " <>|!"}},
            // Text on which the parser could lose memory (the sanitizer stage watches these).
            {"x>, a@x <b@y>, a@[192.0.2.1] (unclosed, c@x",
             {"x>|!", " a@x <b@y>|b@y", " a@[192.0.2.1] (unclosed|!", " c@x|c@x"}},
            {"\"Smith, John\"@y.org, \"broken@x, team: a@x, b@x;, Doe, John <j@x>",
             {"\"Smith, John\"@y.org|\"Smith, John\"@y.org", " \"broken@x|!", " team: a@x, b@x;|a@x b@x",
              " Doe, John <j@x>|j@x"}},
            {"a\x01"
             "b@x, c@x",
             {"a\x01"
              "b@x|!",
              " c@x|c@x"}},
            // More commas inside quotes than a piece is joined over: the pieces name nobody.
            {"\"a,b,c,d,e,f,g,h,i,j\"@x, z@x",
             {"\"a|!", "b|!", "c|!", "d|!", "e|!", "f|!", "g|!", "h|!", "i|!", "j\"@x|!", " z@x|z@x"}},
        },
        Domain::Required);
}

// A group reads as far as it goes, however many members it has; a list of thousands of entries
// with broken ones among them keeps every mailbox that reads.
TEST(AddressList, LongGroupsAndLongBrokenListsKeepEveryMailbox)
{
    QString group = QStringLiteral("many:");
    QStringList members;
    for (int i = 0; i < 100; ++i) {
        members << QStringLiteral("m%1@x").arg(i);
        group += (i ? QStringLiteral(", ") : QStringLiteral(" ")) + members.last();
    }
    group += QStringLiteral(";");
    const QList<AddressList::Entry> groupEntries = AddressList::entries(group + QStringLiteral(", z@x"));
    ASSERT_EQ(groupEntries.size(), 2);
    EXPECT_EQ(groupEntries[0].text, group);
    EXPECT_EQ(groupEntries[0].mailboxes, members);
    EXPECT_EQ(groupEntries[1].mailboxes, QStringList{QStringLiteral("z@x")});

    QStringList list;
    QStringList readable;
    for (int i = 0; i < 3000; ++i) {
        list << (i % 3 == 0 ? QStringLiteral("\"broken%1@x").arg(i) : QStringLiteral("r%1@x").arg(i));
        if (i % 3 != 0)
            readable << QStringLiteral("r%1@x").arg(i);
    }
    const QList<AddressList::Entry> entries = AddressList::entries(list.join(QStringLiteral(", ")));
    EXPECT_EQ(entries.size(), list.size());
    EXPECT_EQ(AddressList::mailboxes(list.join(QStringLiteral(", "))), readable);
}

// The envelope sender and the program's own lists of envelope addresses take a mailbox without a
// domain as well; a display name is still never one.
TEST(AddressList, SendersAndStoredEnvelopesTakeMailboxesWithoutADomain)
{
    checkAll({{"root, kim@x", {"root|root", " kim@x|kim@x"}}, {"Doe, John <j@x>", {"Doe, John <j@x>|j@x"}}},
             Domain::Optional);
    const struct
    {
        const char *from;
        const char *sender;
    } senders[] = {
        {"Ann <ann@x>", "ann@x"},
        {"\"Kim Lee <kim@old.example.net>\" <kim@new.example.net>", "kim@new.example.net"},
        {"Doe, John <j@x>, a@x", "j@x"},
        {"team: a@x, b@x;", "a@x"},
        {"undisclosed-recipients:;, \"unclosed, b@x", "b@x"},
        {"root", "root"},
        {"Kim Lee", ""},
        {"", ""},
    };
    for (const auto &s : senders)
        EXPECT_EQ(AddressList::sender(QString::fromUtf8(s.from)), QString::fromUtf8(s.sender)) << s.from;
}

// Mailboxes are compared by their addr-spec, with the quotes that the local part does not need
// dropped and letter case aside.
TEST(AddressList, KeysMakeOneMailboxOfItsWritings)
{
    const QList<QStringList> same = {
        {"kim@x", "\"kim\"@x", "Kim@X", "\"K\\im\"@x"},
        {"kim.lee@y.org", "\"kim.lee\"@y.org"},
        {"j\xc3\xb6rg@x", "\"J\xc3\x96rg\"@x"},
        {"postmaster", "Postmaster"},
    };
    const QStringList distinct = {"kim@x",      "\"kim lee\"@x", "\"kim,lee\"@x", "kim,lee@x",  "\"a\\\"b\"@x",
                                  "\"a\"b\"@x", "\".kim\"@x",    "\"kim.\"@x",    "\"k..m\"@x", "k..m@x",
                                  "kim@y",      "kim",           "\"kim@x\"@y",   "kim@x@y"};
    for (const QStringList &writings : same) {
        for (const QString &w : writings)
            EXPECT_EQ(AddressList::key(w), AddressList::key(writings[0])) << w.toStdString();
    }
    QSet<QString> keys;
    for (const QString &d : distinct)
        keys.insert(AddressList::key(d));
    EXPECT_EQ(keys.size(), distinct.size());

    // Through a list: one copy each.
    AddressList::KeySet seen;
    QStringList once;
    for (const QString &m : AddressList::mailboxes(QStringLiteral("k@x, k@x (Kim), \"kim\"@x, Kim@X, kim@x, K@x")))
        if (seen.insert(m))
            once << m;
    EXPECT_EQ(once, (QStringList{QStringLiteral("k@x"), QStringLiteral("\"kim\"@x")}));
}

// The plainest addr-specs (a dot-atom, "@", a host name) are taken as written, without the
// parser's help: a list of such addresses, and a command's path, must read exactly as the parser
// reads them. Checked against GMime itself on addresses made of every character those forms allow,
// and on near misses that go to the parser.
TEST(AddressList, PlainAddressesReadAsTheParserReadsThem)
{
    g_mime_init();
    GMimeParserOptions *options = g_mime_parser_options_new();
    g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    const auto parserReading = [&](const QString &text) {
        QStringList out;
        InternetAddressList *list = internet_address_list_parse(options, text.toUtf8().constData());
        for (int i = 0; list && i < internet_address_list_length(list); ++i) {
            InternetAddress *ia = internet_address_list_get_address(list, i);
            if (INTERNET_ADDRESS_IS_MAILBOX(ia))
                out << QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
        }
        if (list)
            g_object_unref(list);
        return out;
    };
    const QByteArray atom("abcXYZ019!#$%&'*+-/=?^_`{|}~.");
    const QByteArray host("abcXYZ019-.");
    QRandomGenerator random(45);
    const auto word = [&](const QByteArray &chars) {
        QString w;
        for (int n = 1 + random.bounded(6); n > 0; --n)
            w += QLatin1Char(chars[random.bounded(chars.size())]);
        return w;
    };
    QStringList samples = {QStringLiteral("a..b@x.org"), QStringLiteral(".a@x.org"), QStringLiteral("a.@x.org"),
                           QStringLiteral("a@x..org"),   QStringLiteral("a@.x.org"), QStringLiteral("a@x.org."),
                           QStringLiteral("a@x_y.org"),  QStringLiteral("a@-x.org"), QStringLiteral("  a@x.org  ")};
    for (int i = 0; i < 3000; ++i)
        samples << word(atom) + QLatin1Char('@') + word(host);
    for (const QString &sample : samples) {
        const QStringList expected = parserReading(sample);
        const QStringList read = AddressList::mailboxes(sample);
        if (expected.size() == 1 && expected[0].contains(u'@')) {
            EXPECT_EQ(read, expected) << sample.toStdString();
        } else {
            EXPECT_TRUE(read.isEmpty() || read == expected) << sample.toStdString();
        }
        const AddressList::Path path =
            AddressList::commandPath("<" + sample.trimmed().toUtf8() + ">", AddressList::Domain::Required);
        if (path.form == AddressList::Path::Mailbox) {
            EXPECT_EQ(QStringList{QString::fromUtf8(path.mailbox)}, parserReading(sample.trimmed()))
                << sample.toStdString();
        }
    }
    g_mime_parser_options_free(options);
}

} // namespace
