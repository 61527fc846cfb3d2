/*
 * Tests both directions of mail text: EmailMessage splits raw bytes into headers and body, and
 * EmailComposer builds such bytes from Unicode text. Parsing is tested on fixed inputs; composed
 * output is compared byte for byte or parsed again, so that the two classes check each other.
 * Address getters and header() give raw bytes, while subject() and decodeHeaderText() turn encoded
 * words into text. Long bodies are read back with a small decoder of the test's own.
 */
#include "core/EmailMessage.h"
#include "core/AddressList.h"

#include <gtest/gtest.h>

namespace {

// Undoes quoted-printable (soft breaks and =XX), to check that encoded bodies read back.
QByteArray decodeQp(const QByteArray &qp)
{
    QByteArray out;
    for (qsizetype i = 0; i < qp.size(); ++i) {
        if (qp[i] != '=') {
            out += qp[i];
        } else if (qp.mid(i + 1, 2) == "\r\n") {
            i += 2;
        } else {
            // =C3 becomes the single byte 0xC3. Bytes are added one by one, so a UTF-8 sequence
            // spread over several escapes comes together again.
            out += static_cast<char>(qp.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        }
    }
    return out;
}

} // namespace

TEST(EmailMessageParse, HeaderBlockWithAnyLineEnds)
{
    struct Case
    {
        const char *name;
        QByteArray source;
        QByteArray subject;
        QByteArray to;
        QByteArray body;
    };
    // Each line may end in its own way: in "mixed" the LF ends To and the lone CR is the empty
    // line. Unfolding removes the line break but keeps the blanks after it, hence the tab and the
    // two blanks in the folded subject. In the junk case "Subject : Hi" still counts, with a blank
    // before its colon, while the "From a@b" line is skipped though its time holds colons.
    const Case cases[] = {
        {"crlf", "Subject: Hi\r\nTo: a@x\r\n\r\nbody\r\n", "Hi", "a@x", "body\r\n"},
        {"lf", "Subject: Hi\nTo: a@x\n\nbody\n", "Hi", "a@x", "body\n"},
        {"cr", "Subject: Hi\rTo: a@x\r\rbody\r", "Hi", "a@x", "body\r"},
        {"mixed", "Subject: Hi\r\nTo: a@x\n\rbody", "Hi", "a@x", "body"},
        {"folded with tab and blank", "Subject: one\r\n\ttwo\r\n  three\r\nTo: a@x,\n b@y\n\nB", "one\ttwo  three",
         "a@x, b@y", "B"},
        {"no empty line: all headers", "Subject: Hi\r\nTo: a@x", "Hi", "a@x", ""},
        {"empty first line: all body", "\r\nSubject: Hi\r\n", "", "", "Subject: Hi\r\n"},
        {"first occurrence wins, any case", "SUBJECT: first\r\nsubject: second\r\ntO: a@x\r\n\r\n", "first", "a@x", ""},
        {"junk lines skipped", "From a@b Mon Jan 1 12:00:00 2024\r\nnot a header\r\nSubject : Hi\r\n\r\n", "Hi", "",
         ""},
        {"value trimmed, empty value", "Subject:   Hi  \r\nTo:\r\n\r\n", "Hi", "", ""},
        {"continuation before any header ignored", " stray\r\nSubject: Hi\r\n\r\n", "Hi", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EmailMessage m = EmailMessage::parse(c.source);
        EXPECT_EQ(m.header("Subject"), c.subject);
        EXPECT_EQ(m.toAddress(), c.to);
        EXPECT_EQ(m.body(), c.body);
        EXPECT_EQ(m.source(), c.source);
    }
}

TEST(EmailMessageParse, AddressHeadersStayRawAndUndecoded)
{
    // The From name holds an encoded comma (=2C). Decoded here, it would look like a separator
    // between two addresses, so the getters hand out the raw value.
    const EmailMessage m = EmailMessage::parse("From: =?utf-8?q?M=C3=BCller=2C_Hans?= <h@x>\r\n"
                                               "To: \"Doe, J\" <j@x>, k@y\r\n"
                                               "Cc: c@x\r\nBcc: b@x\r\n\r\n");
    EXPECT_EQ(m.fromAddress(), "=?utf-8?q?M=C3=BCller=2C_Hans?= <h@x>");
    EXPECT_EQ(m.toAddress(), "\"Doe, J\" <j@x>, k@y");
    EXPECT_EQ(m.ccAddress(), "c@x");
    EXPECT_EQ(m.bccAddress(), "b@x");
    EXPECT_TRUE(m.hasHeader("bcc"));
    EXPECT_FALSE(m.hasHeader("Reply-To"));
    // A missing header reads as empty, just like a header without a value; hasHeader tells the two
    // apart.
    EXPECT_EQ(m.header("Reply-To"), QByteArray());
}

TEST(EmailMessageParse, SubjectDecoding)
{
    struct Case
    {
        const char *name;
        QByteArray raw;
        QString expected;
    };
    // A word that cannot be decoded stays as it was written, so no text is lost. Blanks vanish
    // only between two words that both decode: after the x-no word the blank stays. Octets outside
    // a word are read as UTF-8 if they are valid, else as Latin-1: a lone 0xE9 is not UTF-8 and
    // gives é. A false start must not hide the real word after it, so in the last case only the
    // third =? opens a word.
    const Case cases[] = {
        {"plain ascii", "Hello world", u"Hello world"_qs},
        {"utf-8 B", "=?UTF-8?B?R3LDvMOfZQ==?=", u"Grüße"_qs},
        {"utf-8 Q with underscore", "=?utf-8?q?Gr=C3=BC=C3=9Fe_dich?=", u"Grüße dich"_qs},
        {"latin-1 Q", "=?ISO-8859-1?Q?Caf=E9?=", u"Café"_qs},
        {"other charset through iconv", "=?koi8-r?B?8NLJ18XU?=", u"Привет"_qs},
        {"windows-1252 euro", "=?windows-1252?Q?=80_5?=", u"€ 5"_qs},
        {"stateful charset", "=?ISO-2022-JP?B?GyRCJEskWyRzJDQbKEI=?=", u"にほんご"_qs},
        {"language suffix", "=?utf-8*de?Q?=C3=A4?=", u"ä"_qs},
        {"blanks between words dropped", "=?utf-8?q?a?= \r\n =?utf-8?q?b?=", u"ab"_qs},
        {"blanks around text kept", "Re: =?utf-8?q?caf=C3=A9?= ok", u"Re: café ok"_qs},
        {"unknown charset left raw", "=?x-nonsense?Q?abc?= z", u"=?x-nonsense?Q?abc?= z"_qs},
        {"broken base64 left raw", "=?utf-8?B?@@@?=", u"=?utf-8?B?@@@?="_qs},
        {"broken Q escape left raw", "=?utf-8?Q?a=Z?=", u"=?utf-8?Q?a=Z?="_qs},
        {"invalid utf-8 left raw", "=?utf-8?Q?=FF?=", u"=?utf-8?Q?=FF?="_qs},
        {"unknown encoding letter", "=?utf-8?X?abc?=", u"=?utf-8?X?abc?="_qs},
        {"unterminated word", "=?utf-8?q?abc", u"=?utf-8?q?abc"_qs},
        {"raw utf-8 octets",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         u"Grüße"_qs},
        {"raw latin-1 octets", "Caf\xE9", u"Café"_qs},
        {"broken word then good word keeps blank", "=?x-no?q?a?= =?utf-8?q?b?=", u"=?x-no?q?a?= b"_qs},
        {"false starts before a word", "=?a?Qx =?b?Q?c =?utf-8?q?=C3=A4?= =?", u"=?a?Qx =?b?Q?c \u00e4 =?"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EmailMessage::parse("Subject: " + c.raw + "\r\n\r\n").subject(), c.expected);
    }
}

TEST(EmailComposer, HeadersInOrderWithMimeHeadersAndCrLf)
{
    EmailComposer c;
    // The calls come in another order than the output: From is still written first, and appended
    // headers follow Subject in the order they were added.
    c.addRecipient(QStringLiteral("to@example.net"));
    c.setFromAddress(QStringLiteral("Alice <alice@example.org>"));
    c.setSubject(QStringLiteral("Weekly report"));
    c.addCCRecipient(QStringLiteral("c1@example.net"));
    c.addCCRecipient(QStringLiteral(" c2@example.net"));
    c.addCCRecipient(QString());
    c.setBodyPlainText(QStringLiteral("line one\nline two"));
    c.appendHeader(QStringLiteral("X-Mailer"), QStringLiteral("Tessavar"));
    c.appendHeader(QStringLiteral("Date"), QStringLiteral("Tue, 5 Mar 2024 14:03:09 UTC"));
    c.appendHeader(QStringLiteral("Message-Id"), QStringLiteral("<3532024937@example.org>"));

    EXPECT_EQ(c.source(), QByteArray("From: Alice <alice@example.org>\r\n"
                                     "To: to@example.net\r\n"
                                     "Cc: c1@example.net, c2@example.net\r\n"
                                     "Subject: Weekly report\r\n"
                                     "X-Mailer: Tessavar\r\n"
                                     "Date: Tue, 5 Mar 2024 14:03:09 UTC\r\n"
                                     "Message-Id: <3532024937@example.org>\r\n"
                                     "MIME-Version: 1.0\r\n"
                                     "Content-Type: text/plain; charset=UTF-8\r\n"
                                     "Content-Transfer-Encoding: quoted-printable\r\n"
                                     "\r\n"
                                     "line one\r\nline two"));
}

TEST(EmailComposer, AddsNoDateOrMessageIdOfItsOwnAndNoEmptyCc)
{
    EmailComposer c;
    c.setFromAddress(QStringLiteral("a@x"));
    c.addRecipient(QStringLiteral("b@y"));
    const EmailMessage m = EmailMessage::parse(c.source());
    EXPECT_FALSE(m.hasHeader("Date"));
    EXPECT_FALSE(m.hasHeader("Message-Id"));
    EXPECT_FALSE(m.hasHeader("Cc"));
    EXPECT_TRUE(m.hasHeader("Subject"));
}

TEST(EmailComposer, LineBreaksInValuesCannotInjectHeaders)
{
    EmailComposer c;
    c.setFromAddress(QStringLiteral("a@x\r\nBcc: spy@evil"));
    c.addRecipient(QStringLiteral("b@y\nX-Injected: 1"));
    c.addCCRecipient(QStringLiteral("c@z\rBcc: spy2@evil"));
    c.setSubject(QStringLiteral("Hi\r\nBcc: spy3@evil\r\n\r\nfake body"));
    c.appendHeader(QStringLiteral("X-Mailer"), QStringLiteral("T\nBcc: spy4@evil"));
    c.appendHeader(QStringLiteral("X-Evil\r\nBcc"), QStringLiteral("v"));
    const QByteArray src = c.source();
    const EmailMessage m = EmailMessage::parse(src);
    EXPECT_FALSE(m.hasHeader("Bcc"));
    EXPECT_FALSE(m.hasHeader("X-Injected"));
    // The breaks are taken out with nothing put in their place, so the text after them ends up
    // inside the value.
    EXPECT_EQ(m.subject(), u"HiBcc: spy3@evilfake body"_qs);
    EXPECT_EQ(m.fromAddress(), "a@xBcc: spy@evil");
    // Every line break in the header block is a header boundary of our own.
    const QByteArray head = src.left(src.indexOf("\r\n\r\n"));
    // Nine headers, four set above, two appended and three for MIME, have eight breaks between
    // them; the last header's own break is cut off with the empty line. The same count for CR LF,
    // LF and CR shows that neither character stands alone.
    EXPECT_EQ(head.count("\r\n"), 8);
    EXPECT_EQ(head.count(QByteArrayView("\n")), 8);
    EXPECT_EQ(head.count(QByteArrayView("\r")), 8);
}

TEST(EmailComposer, NonAsciiHeaderTextIsEncodedAndReadsBack)
{
    EmailComposer c;
    c.setFromAddress(QStringLiteral("Jörg Müller <joerg@example.org>"));
    c.addRecipient(QStringLiteral("\"Zoë\" <zoe@example.net>"));
    // Forty é are 80 bytes in UTF-8, too many for one encoded word of 75 characters in either
    // encoding, so the subject has to be split into several words.
    const QString subject = QStringLiteral("Überweisung für März – ") + QString(40, QChar(0x00E9)) + u"✓"_qs;
    c.setSubject(subject);
    c.appendHeader(QStringLiteral("X-Note"), QStringLiteral("naïve"));
    const QByteArray src = c.source();

    for (char ch : src)
        ASSERT_LT(static_cast<unsigned char>(ch), 128) << "composed text must be 7-bit";
    for (const QByteArray &line : src.split('\n'))
        EXPECT_LE(line.size(), 998);
    const EmailMessage m = EmailMessage::parse(src);
    EXPECT_EQ(m.subject(), subject);
    EXPECT_EQ(EmailMessage::decodeHeaderText(m.fromAddress()), u"Jörg Müller <joerg@example.org>"_qs);
    // Only the name is encoded; an address has to stay plain in the header to be usable.
    EXPECT_TRUE(m.fromAddress().endsWith(" <joerg@example.org>"));
    EXPECT_EQ(EmailMessage::decodeHeaderText(m.toAddress()), u"Zoë <zoe@example.net>"_qs);
    EXPECT_EQ(EmailMessage::decodeHeaderText(m.header("X-Note")), u"naïve"_qs);
    // Every encoded word stays within 75 characters.
    for (const QByteArray &word : m.header("Subject").split(' '))
        EXPECT_LE(word.size(), 75) << word.constData();
}

TEST(EmailComposer, EveryAddressKeepsItsOwnPlaceInTheHeader)
{
    // Encoding a whole recipient text would hide the plain address in front of the name, and a
    // comma inside a display name must not become a separator.
    EmailComposer c;
    c.setFromAddress(QStringLiteral("a@x"));
    c.addRecipient(QStringLiteral("b@example.net, Jörg <j@example.org>"));
    c.addCCRecipient(QStringLiteral("Müller, Hans <h@example.org>"));
    const EmailMessage m = EmailMessage::parse(c.source());
    const QList<QByteArray> to = m.toAddress().split(',');
    ASSERT_EQ(to.size(), 2);
    EXPECT_EQ(to[0], "b@example.net");
    EXPECT_TRUE(to[1].endsWith(" <j@example.org>"));
    EXPECT_EQ(EmailMessage::decodeHeaderText(to[1].trimmed()), u"Jörg <j@example.org>"_qs);
    EXPECT_FALSE(m.ccAddress().contains(','));
    EXPECT_EQ(EmailMessage::decodeHeaderText(m.ccAddress()), u"Müller, Hans <h@example.org>"_qs);

    // A name that holds "<" and letters beyond ASCII is encoded whole; the mailbox stays its own.
    EmailComposer quoted;
    quoted.setFromAddress(QStringLiteral("a@x"));
    quoted.addRecipient(QStringLiteral("\"Zoë <work>\" <z@example.org>, \"x<y\"@example.org"));
    const QByteArray toLine = EmailMessage::parse(quoted.source()).toAddress();
    // Looking for the first "<" would misread both recipients, so AddressList reads the header
    // back: in the second one the "<" is part of the address itself.
    EXPECT_EQ(AddressList::mailboxes(EmailMessage::textFromBytes(toLine)),
              (QStringList{u"z@example.org"_qs, u"\"x<y\"@example.org"_qs}))
        << toLine.constData();
}

TEST(EmailComposer, QuotedPrintableBody)
{
    struct Case
    {
        const char *name;
        QString text;
        QByteArray expected;
    };
    // A blank or tab is encoded only at the end of a line or of the text, where transport may
    // strip it. A leading dot stays single here, as doubling it belongs to the SMTP transfer.
    const Case cases[] = {
        {"umlauts and equals", u"Grüße = 1"_qs, "Gr=C3=BC=C3=9Fe =3D 1"},
        {"all line ends become CR LF", u"a\nb\r\nc\rd\n"_qs, "a\r\nb\r\nc\r\nd\r\n"},
        {"trailing blank and tab encoded", u"x \ny\t"_qs, "x=20\r\ny=09"},
        {"inner blanks literal, dot kept", u".a b"_qs, ".a b"},
        {"control character encoded", u"a\x01"_qs, "a=01"},
        {"empty body", QString(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EmailComposer::encodeQuotedPrintable(c.text), c.expected);
    }
}

TEST(EmailComposer, LongBodyLinesGetSoftBreaksAndReadBack)
{
    // Four lines around the limit of 76: 100 plain letters; 80 ü, each six characters as =C3=BC
    // and so 480 in all; 75 letters and a "=" that grows to =3D, which makes 78 and has to break
    // before the escape, not inside it; and 76 letters, which just fit.
    const QString text = QString(100, u'a') + u"\n"_qs + QString(80, QChar(0x00FC)) + u"\n"_qs + QString(75, u'b') +
                         u"="_qs + u"\n"_qs + QString(76, u'c');
    const QByteArray qp = EmailComposer::encodeQuotedPrintable(text);
    for (const QByteArray &line : qp.split('\n')) {
        // The limit counts the "=" of a soft break but not the CR of the line end, which split
        // leaves in place.
        EXPECT_LE(line.endsWith('\r') ? line.size() - 1 : line.size(), 76) << line.constData();
    }
    // The text holds lone LFs only, so the replacement gives the CR LF that the encoder writes. An
    // escape cut in two by a soft break would not decode and would show here.
    EXPECT_EQ(decodeQp(qp), text.toUtf8().replace("\n", "\r\n"));
    // A line of exactly 76 characters needs no soft break.
    EXPECT_TRUE(qp.endsWith("\r\n" + QByteArray(76, 'c')));
}
