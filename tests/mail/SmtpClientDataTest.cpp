#include "core/MainModule.h"
#include "mail/EmailMsg.h"
#include "mail/MailDataLines.h"
#include "mail/SMTPClientSocket.h"
#include "platform/Clock.h"
#include "support/Fakes.h"

#include <QBuffer>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

QList<QByteArray> lines(std::initializer_list<QByteArray> l)
{
    return QList<QByteArray>(l);
}

} // namespace

TEST(SmtpClientData, LineEndsLengthAndDotStuffing)
{
    const QByteArray a998(998, 'a');
    struct Case
    {
        const char *name;
        QByteArray source;
        QList<QByteArray> expected;
    };
    const Case cases[] = {
        {"998 octets stay whole", "\r\n" + a998, lines({"", a998})},
        {"999 octets: 998 + 1", "\r\n" + a998 + "b", lines({"", a998, "b"})},
        {"2000 octets: 998, 998, 4", "\r\n" + QByteArray(2000, 'x'),
         lines({"", QByteArray(998, 'x'), QByteArray(998, 'x'), QByteArray(4, 'x')})},
        {"1996 octets: two full pieces", "\r\n" + QByteArray(1996, 'x'),
         lines({"", QByteArray(998, 'x'), QByteArray(998, 'x')})},
        {"dot lines doubled", "H: v\r\n\r\n.\r\n.x\r\nx.", lines({"H: v", "", "..", "..x", "x."})},
        {"a cut piece starting with a dot is stuffed", "\r\n" + a998 + ".b", lines({"", a998, "..b"})},
        {"CR-only line ends", "a\rb\rc", lines({"a", "b", "c"})},
        {"LF-only line ends keep their lines", "a\nb\n\nc", lines({"a", "b", "", "c"})},
        {"mixed line ends", "a\r\nb\nc\rd", lines({"a", "b", "c", "d"})},
        {"CR CR LF is two line ends", "a\r\r\nb", lines({"a", "", "b"})},
        {"trailing CR LF gives a last empty line", "a\r\nb\r\n", lines({"a", "b", ""})},
        {"empty text", "", lines({""})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SMTPClientSocket::prepareData(c.source, false), c.expected);
    }
}

// The text is read a piece at a time: wherever the pieces end (inside a CR LF, inside a long line,
// inside a Bcc header), the lines are those of the whole text.
TEST(SmtpClientData, LinesDoNotDependOnHowTheTextIsReadInPieces)
{
    QByteArray many;
    for (int i = 0; i < 60; ++i)
        many += "hidden" + QByteArray::number(i) + "@example.org, ";
    const QByteArray texts[] = {
        "From: a@x\r\nBcc: " + many + "\r\n\tmore@x\r\nTo: b@y\r\n\r\n.dot\r\n" + QByteArray(2500, 'l') + "\r\r\n\n\r" +
            QByteArray(1996, 'm') + "\r\nBcc: body\r\n.",
        "a\rb\nc\r\n\r\n" + QByteArray(998 * 3, '.') + "\r",
        QByteArray(998 * 2, 'z'),
        "X-Long: " + QByteArray(998 * 3, 'h') + "\r\nTo: b@y\r\n\r\nbody",
        "",
        "\r\n\r\n",
    };
    for (const QByteArray &text : texts) {
        const QList<QByteArray> whole = SMTPClientSocket::prepareData(text, false);
        for (const qsizetype readSize : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7), qsizetype(997),
                                         qsizetype(999), qsizetype(4096)}) {
            for (const qsizetype partSize : {qsizetype(998), qsizetype(998 * 2), MailDataLines::kPartSize}) {
                SCOPED_TRACE(QStringLiteral("text of %1, read %2, part %3")
                                 .arg(text.size())
                                 .arg(readSize)
                                 .arg(partSize)
                                 .toStdString());
                QBuffer buffer;
                buffer.setData(text);
                buffer.open(QIODevice::ReadOnly);
                MailDataLines reader(&buffer, false, readSize, partSize);
                QList<QByteArray> lines;
                QByteArray line;
                while (reader.next(line))
                    lines << line;
                EXPECT_FALSE(reader.failed());
                EXPECT_EQ(lines, whole);
            }
        }
    }
    EXPECT_EQ(SMTPClientSocket::prepareData(texts[0], false).mid(0, 3), lines({"From: a@x", "To: b@y", ""}));
}

// A header line longer than a wire line goes on in continuation lines, so that nothing after octet
// 998 can be read as a header of its own: folded before the last blank of its value that fits, or,
// with none, cut with a blank put in front of the rest.
TEST(SmtpClientData, LongHeaderLinesAreFoldedNotCutIntoNewHeaders)
{
    const QByteArray pad = "X-Pad: " + QByteArray(991, 'P');
    ASSERT_EQ(pad.size(), 998);
    const auto words = [](int n) {
        QByteArrayList list;
        for (int i = 0; i < n; ++i)
            list << "abcdefghi";
        return list.join(' ');
    };
    struct Case
    {
        const char *name;
        QByteArray header;
        QList<QByteArray> folded;
    };
    const Case cases[] = {
        {"998 octets stay whole", pad, lines({pad})},
        {"a header after octet 998 stays in its line", pad + "Bcc: hidden@x.org", lines({pad, " Bcc: hidden@x.org"})},
        {"several continuation lines, each at most 998 octets", "S: " + QByteArray(2500, 's'),
         lines({"S: " + QByteArray(995, 's'), " " + QByteArray(997, 's'), " " + QByteArray(508, 's')})},
        {"a leading dot is stuffed once", "." + QByteArray(998, 'd'), lines({".." + QByteArray(997, 'd'), " d"})},
        {"folded before the last blank that fits", "Subject: " + words(99) + " end",
         lines({"Subject: " + words(98), " abcdefghi end"})},
        {"the blank after the colon is no place to fold", "Subject: " + QByteArray(1000, 'w'),
         lines({"Subject: " + QByteArray(989, 'w'), " " + QByteArray(11, 'w')})},
        {"a run of blanks goes on whole", "Subject: " + QByteArray(985, 'a') + "    " + QByteArray(20, 'b'),
         lines({"Subject: " + QByteArray(985, 'a'), "    " + QByteArray(20, 'b')})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QByteArray> out = SMTPClientSocket::prepareData(c.header + "\r\nTo: b@y\r\n\r\nbody", false);
        EXPECT_EQ(out, c.folded + lines({"To: b@y", "", "body"}));
    }
}

TEST(SmtpClientData, LongLinesAreCutByOctetsNotCharacters)
{
    // 600 two-octet characters: 1200 octets, one line of 1200 characters' worth of bytes.
    QByteArray utf8;
    for (int i = 0; i < 600; ++i)
        utf8 += "\xC3\xBC";
    const QList<QByteArray> out = SMTPClientSocket::prepareData("S: x\r\n\r\n" + utf8, false);
    ASSERT_EQ(out.size(), 4);
    EXPECT_EQ(out[2].size(), 998);
    EXPECT_EQ(out[3].size(), 202);
    EXPECT_EQ(out[2] + out[3], utf8);
}

TEST(SmtpClientData, BccHeaderIsNotTransmitted)
{
    const QByteArray src = "From: a@x\r\nBcc: hidden@x,\r\n\tother@y\r\nTo: b@y\r\nBCC : c@z\r\n\r\n"
                           "Bcc: a body line stays\r\n";
    EXPECT_EQ(SMTPClientSocket::prepareData(src, false),
              lines({"From: a@x", "To: b@y", "", "Bcc: a body line stays", ""}));

    // A Bcc line longer than one wire line leaves no piece of itself behind, and a folded line of
    // another header that merely reads like a Bcc header stays with its header.
    QByteArray many;
    for (int i = 0; i < 100; ++i)
        many += "hidden" + QByteArray::number(i) + "@example.org, ";
    ASSERT_GT(many.size(), 2 * 998);
    const QByteArray longBcc = "From: a@x\r\nBcc: " + many + "last@example.org\r\nSubject: s\r\n bcc: folded\r\n\r\nb";
    EXPECT_EQ(SMTPClientSocket::prepareData(longBcc, false),
              lines({"From: a@x", "Subject: s", " bcc: folded", "", "b"}));
}

class SmtpClientDateRewrite : public ::testing::Test
{
protected:
    void SetUp() override { MainModule::reset(); }
    void TearDown() override { MainModule::reset(); }
    FakeClock clock{FwDate::fromFields(2024, 3, 5, 14, 3, 9)};
    ScopedClock scoped{clock};
};

TEST_F(SmtpClientDateRewrite, DateMessageIdAndReferencesReplacedInPlace)
{
    const QByteArray src = "Received: from x\r\n"
                           "DATE: Mon, 1 Jan 2001 00:00:00 +0000\r\n"
                           "From: \"Alice\" <alice@example.org>\r\n"
                           "Message-ID: <old@example.org>\r\n"
                           "references: <r1@x>\r\n"
                           " <r2@x>\r\n"
                           "Date-Received: stays\r\n"
                           "Subject: keep\r\n"
                           "\r\n"
                           "Date: a body line stays\r\n";
    const QList<QByteArray> out = SMTPClientSocket::prepareData(src, true);
    ASSERT_EQ(out.size(), 10);
    EXPECT_EQ(out[0], "Received: from x");
    EXPECT_EQ(out[1], "Date: Tue, 5 Mar 2024 14:03:09 UTC");
    EXPECT_EQ(out[2], "From: \"Alice\" <alice@example.org>");
    EXPECT_TRUE(out[3].startsWith("Message-Id: <")) << out[3].constData();
    EXPECT_TRUE(out[3].endsWith("@example.org>")) << out[3].constData();
    EXPECT_NE(out[3], "Message-Id: <old@example.org>");
    EXPECT_EQ(out[4], "References: <3532024143"
                      "9@example.org>");
    EXPECT_EQ(out[5], "Date-Received: stays");
    EXPECT_EQ(out[6], "Subject: keep");
    EXPECT_EQ(out[8], "Date: a body line stays");
}

// A replaced header line longer than a wire line is replaced whole: nothing of its old value is left,
// neither in the wire lines it would fold into nor in the continuation lines of the text.
TEST_F(SmtpClientDateRewrite, ALongReplacedHeaderLeavesNothingOfItsOldValue)
{
    QByteArray refs;
    for (int i = 0; i < 200; ++i)
        refs += " <r" + QByteArray::number(i) + "@x.org>";
    const QByteArray src = "From: a@example.org\r\nReferences:" + refs + "\r\n <own@x.org>\r\nMessage-ID: <" +
                           QByteArray(1500, 'm') + "@x.org>\r\nDate: " + QByteArray(1200, 'd') +
                           "\r\nSubject: s\r\n\r\nbody";
    const QList<QByteArray> out = SMTPClientSocket::prepareData(src, true);
    ASSERT_EQ(out.size(), 7);
    EXPECT_EQ(out[0], "From: a@example.org");
    EXPECT_EQ(out[1], "References: <3532024143"
                      "9@example.org>");
    EXPECT_TRUE(out[2].startsWith("Message-Id: <") && out[2].endsWith("@example.org>")) << out[2].constData();
    EXPECT_LT(out[2].size(), 100);
    EXPECT_EQ(out[3], "Date: Tue, 5 Mar 2024 14:03:09 UTC");
    EXPECT_EQ(out.mid(4), lines({"Subject: s", "", "body"}));
}

// Only the headers named Date, Message-ID and References are replaced (the name up to the colon,
// letter case and blanks before the colon aside); a longer name that begins with one of them is
// another header and stays, so the message keeps exactly one Date header. The new identifiers
// take the domain of the first mailbox of From, never of a display name.
TEST_F(SmtpClientDateRewrite, OnlyHeadersWithTheseExactNamesAreReplaced)
{
    const QByteArray src = "Date-Received: Mon, 1 Jan 2001\r\n"
                           "date : Tue, 2 Jan 2001\r\n"
                           "References-Old: <a@b>\r\n"
                           "Message-IDs: <c@d>\r\n"
                           "DateX: e\r\n"
                           "From: \"Kim Lee <kim@old.example.net>\" <kim@new.example.net>\r\n"
                           "Message-Id : <old@x>\r\n"
                           "\r\n";
    const QList<QByteArray> out = SMTPClientSocket::prepareData(src, true);
    ASSERT_EQ(out.size(), 9);
    EXPECT_EQ(out.first(5), lines({"Date-Received: Mon, 1 Jan 2001", "Date: Tue, 5 Mar 2024 14:03:09 UTC",
                                   "References-Old: <a@b>", "Message-IDs: <c@d>", "DateX: e"}));
    EXPECT_TRUE(out[6].startsWith("Message-Id: <") && out[6].endsWith("@new.example.net>")) << out[6].constData();
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const QByteArray &l) { return l.startsWith("Date:"); }), 1);

    // The sender's domain comes from its mailbox, whatever its local part holds.
    for (const auto &[from, domain] : {std::pair{"From: \"k@m\"@y.org\r\n", "@y.org>"},
                                       {"From: team: g@z.org;\r\n", "@z.org>"},
                                       {"From:\r\n Ann\r\n <ann@w.org>\r\n", "@w.org>"},
                                       {"From-Old: o@old.org\r\nFrom: n@new.org\r\n", "@new.org>"}}) {
        const QList<QByteArray> out =
            SMTPClientSocket::prepareData(QByteArray(from) + "Message-ID: <x@y>\r\n\r\n", true);
        const auto id =
            std::find_if(out.begin(), out.end(), [](const QByteArray &l) { return l.startsWith("Message-Id: "); });
        ASSERT_NE(id, out.end()) << from;
        EXPECT_TRUE(id->endsWith(domain)) << from << " gives " << id->constData();
    }
}

TEST_F(SmtpClientDateRewrite, NothingAddedAndOffMeansUnchanged)
{
    const QByteArray bare = "Subject: s\r\nTo: b@y\r\n\r\nbody";
    EXPECT_EQ(SMTPClientSocket::prepareData(bare, true), lines({"Subject: s", "To: b@y", "", "body"}));
    const QByteArray noFrom = "Message-Id: <x@y>\r\n\r\n";
    EXPECT_TRUE(SMTPClientSocket::prepareData(noFrom, true).first().endsWith("@>"));
    const QByteArray dated = "Date: old\r\nMessage-Id: <x@y>\r\n\r\n";
    EXPECT_EQ(SMTPClientSocket::prepareData(dated, false), lines({"Date: old", "Message-Id: <x@y>", "", ""}));
}

TEST(SmtpClientData, FixEmailAddress)
{
    struct Case
    {
        QString in;
        QByteArray out;
    };
    // A mailbox as the envelope holds it: its addr-spec, taken whole, quoted "<" and ">" too.
    const Case cases[] = {
        {u"a@x"_qs, "<a@x>"},
        {QString(), "<>"},
        {u" b@y "_qs, "<b@y>"},
        {u"a@x\r\nRSET"_qs, "<a@xRSET>"},
        {QStringLiteral("a@x") + QChar(0) + QStringLiteral("b"), "<a@xb>"},
        {u"\"x<y\"@example.org"_qs, "<\"x<y\"@example.org>"},
        {u"\"a>b\"@x"_qs, "<\"a>b\"@x>"},
        {u"zoë@example.de"_qs, "<zo\xC3\xAB@example.de>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SMTPClientSocket::FixEmailAddress(c.in), c.out) << c.in.toStdString();
}

TEST(SmtpClientData, FindReply)
{
    struct Case
    {
        const char *name;
        QByteArray buffer;
        qsizetype length;
        QByteArray line;
    };
    const Case cases[] = {
        {"single line", "220 hello\r\n", 11, "220 hello\r\n"},
        {"code only", "250\r\n", 5, "250\r\n"},
        {"multi-line taken whole", "250-a\r\n250-PLAIN\r\n250 ok\r\n", 26, "250 ok\r\n"},
        {"multi-line incomplete", "250-a\r\n250-b\r\n250 o", -1, ""},
        {"continuation only", "250-a\r\n", -1, ""},
        {"later data stays", "250 a\r\n354 b\r\n", 7, "250 a\r\n"},
        {"line without CR LF yet", "220 hi", -1, ""},
        {"bare LF does not end a line", "220 hi\n", -1, ""},
        {"two digits", "25 x\r\n", -1, ""},
        {"text directly after code", "250x\r\n", -1, ""},
        {"noise before a reply", "junk\r\n221 bye\r\n", 15, "221 bye\r\n"},
        {"non-ASCII octets counted as octets", "250 gr\xC3\xBC\xC3\x9F\r\n", 12, "250 gr\xC3\xBC\xC3\x9F\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray line;
        EXPECT_EQ(SMTPClientSocket::findReply(c.buffer, &line), c.length);
        if (c.length >= 0) {
            EXPECT_EQ(line, c.line);
        }
    }
}

// The envelope gets the mailbox (addr-spec) of each entry and nothing else: never a display name,
// a comment or a group's name. A group gives its members, an empty group nobody; an entry that
// names no mailbox gets no recipient and is kept aside to be reported.
TEST(SmtpClientEnvelope, SenderAndRecipients)
{
    struct Case
    {
        const char *name;
        QByteArray headers;
        QString sender;
        QStringList recipients;
        QStringList unreadable = {};
    };
    const Case cases[] = {
        {"display name", "From: Alice <a@x>\r\nTo: b@y\r\n", u"a@x"_qs, {u"b@y"_qs}},
        {"two senders: first wins", "From: a@x, c@z\r\nTo: b@y\r\n", u"a@x"_qs, {u"b@y"_qs}},
        {"a display name that holds an address",
         "From: \"Ann <ann@old.example>\" <ann@new.example>\r\nTo: \"Kim Lee <kim@old.example.net>\" "
         "<kim@new.example.net>, \"Kim <work>\" <kim@x>\r\n",
         u"ann@new.example"_qs,
         {u"kim@new.example.net"_qs, u"kim@x"_qs}},
        {"blanks around an entry", "From: a@x\r\nTo: a@x,  b@y \r\n", u"a@x"_qs, {u"a@x"_qs, u"b@y"_qs}},
        {"To, then Bcc, then Cc",
         "From: f@x\r\nTo: A@x\r\nCc: B@x\r\nBcc: C@x\r\n",
         u"f@x"_qs,
         {u"A@x"_qs, u"C@x"_qs, u"B@x"_qs}},
        {"a display name with a comma is one entry",
         "From: f@x\r\nTo: Doe, John <j@x>, \"Roe, Ann\" <a@x>\r\n",
         u"f@x"_qs,
         {u"j@x"_qs, u"a@x"_qs}},
        {"a quoted local part keeps its comma, its quotes and its \"<\"",
         "From: f@x\r\nTo: \"Smith, John\"@y.org, \"Smith, John\" <\"Smith, John\"@z.org>, \"x<y\"@example.org\r\n",
         u"f@x"_qs,
         {u"\"Smith, John\"@y.org"_qs, u"\"Smith, John\"@z.org"_qs, u"\"x<y\"@example.org"_qs}},
        {"encoded comma does not split",
         "From: f@x\r\nTo: =?utf-8?q?M=C3=BCller=2C_Hans?= <h@x>\r\n",
         u"f@x"_qs,
         {u"h@x"_qs}},
        {"a group gives its members, an empty one nobody",
         "From: f@x\r\nTo: team: g1@x, g2@x;\r\nCc: undisclosed-recipients:;\r\n",
         u"f@x"_qs,
         {u"g1@x"_qs, u"g2@x"_qs}},
        {"a comment is no part of the mailbox", "From: f@x\r\nTo: k@x (Kim, at work)\r\n", u"f@x"_qs, {u"k@x"_qs}},
        {"entries that name no mailbox",
         "From: f@x\r\nTo: <a@x> <b@y>, c@x\r\nCc: x@y@z, Kim Lee\r\n",
         u"f@x"_qs,
         {u"c@x"_qs},
         {u"<a@x> <b@y>"_qs, u"x@y@z"_qs, u"Kim Lee"_qs}},
        {"empty entries dropped", "From: f@x\r\nTo: a@x,,b@y,\r\nCc: , \r\n", u"f@x"_qs, {u"a@x"_qs, u"b@y"_qs}},
        {"a mailbox named again is left out, the first keeps its place",
         "From: f@x\r\nTo: a@x, b@x, A@X, k@x (Kim), \"kim\"@x\r\nCc: c@x, B@x, kim@x\r\nBcc: b@X, d@x, \"k\"@x\r\n",
         u"f@x"_qs,
         {u"a@x"_qs, u"b@x"_qs, u"k@x"_qs, u"\"kim\"@x"_qs, u"d@x"_qs, u"c@x"_qs}},
        {"no recipients", "From: f@x\r\nSubject: s\r\n", u"f@x"_qs, {}},
        {"LF-only and folded", "From: f@x\nTo: a@x,\n b@y\n", u"f@x"_qs, {u"a@x"_qs, u"b@y"_qs}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<EmailMsg> m = EmailMsg::create(c.headers + "\r\nbody", 7);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->Sender, c.sender);
        EXPECT_EQ(m->RecipientList, c.recipients);
        EXPECT_EQ(m->Unreadable, c.unreadable);
        EXPECT_EQ(m->MsgNum, 7);
    }
}

// Blind copies join the envelope after the recipients of the headers; one that the headers give
// already (compared by its key) or that comes twice is sent one RCPT only.
TEST(SmtpClientEnvelope, BlindCopiesJoinTheEnvelopeOnce)
{
    std::optional<EmailMsg> m = EmailMsg::create("From: f@x\r\nTo: a@x, B@x\r\nBcc: c@x\r\n\r\nbody", 1);
    ASSERT_TRUE(m.has_value());
    m->addRecipients({u"b@x"_qs, u"d@x"_qs, u"C@X"_qs, u"D@x"_qs, u"\"e\"@x"_qs, u"e@x"_qs});
    EXPECT_EQ(m->RecipientList, (QStringList{u"a@x"_qs, u"B@x"_qs, u"c@x"_qs, u"d@x"_qs, u"\"e\"@x"_qs}));
}

// Recipients read a few at a time (the client reads a long list in turns of the event loop) make
// the envelope that reading them at once makes, blind copies added meanwhile after them.
TEST(SmtpClientEnvelope, RecipientsReadAPartAtATimeMakeTheSameEnvelope)
{
    QByteArray to;
    for (int i = 0; i < 500; ++i)
        to += (i ? ",\r\n " : "") +
              (i % 4 ? QByteArray("r") + QByteArray::number(i) + "@y.org"
                     : "\"R, " + QByteArray::number(i) + "\" <r" + QByteArray::number(i) + "@y.org>");
    const QByteArray source = "From: f@x\r\nTo: " + to + ", team: g1@y.org, R4@Y.org;, not an address\r\n" +
                              "Cc: r8@y.org, c1@y.org\r\nBcc: undisclosed-recipients:;, b1@y.org\r\n\r\nbody";
    const QStringList blind{u"r2@y.org"_qs, u"z@y.org"_qs, u"b1@y.org"_qs};
    std::optional<EmailMsg> whole = EmailMsg::create(source, 1);
    ASSERT_TRUE(whole.has_value());
    whole->addRecipients(blind);

    std::optional<EmailMsg> parts = EmailMsg::create(source, 1, EmailMsg::Recipients::Later);
    ASSERT_TRUE(parts.has_value());
    EXPECT_TRUE(parts->RecipientList.isEmpty());
    parts->addRecipients(blind);
    int turns = 1;
    while (!parts->readRecipients([] { return true; }))
        ++turns;
    EXPECT_GT(turns, 5);
    EXPECT_TRUE(parts->readRecipients());
    for (const auto field :
         {&EmailMsg::MsgTo, &EmailMsg::CC, &EmailMsg::BCC, &EmailMsg::RecipientList, &EmailMsg::Unreadable})
        EXPECT_EQ((*parts).*field, (*whole).*field);
    EXPECT_EQ(whole->RecipientList.size(), 500 + 1 + 1 + 1 + 1); // the list, g1, c1, b1, z
    EXPECT_EQ(whole->RecipientList.mid(500),
              (QStringList{u"g1@y.org"_qs, u"b1@y.org"_qs, u"c1@y.org"_qs, u"z@y.org"_qs}));
    EXPECT_EQ(whole->Unreadable, QStringList{u"not an address"_qs});
}

TEST(SmtpClientEnvelope, FieldsForTheSentEvent)
{
    const QByteArray src = "From: f@x\r\nTo: Bob <b@y>, c@z\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n\r\nhi";
    const std::optional<EmailMsg> m = EmailMsg::create(src, 3);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->MsgTo, (QStringList{u"Bob <b@y>"_qs, u" c@z"_qs}));
    EXPECT_EQ(m->Message.subject(), u"Grüße"_qs);
    EXPECT_EQ(m->Source, src);
}

TEST(SmtpClientEnvelope, NoSenderIsRefused)
{
    EXPECT_FALSE(EmailMsg::create("To: b@y\r\n\r\nbody", 1).has_value());
    EXPECT_FALSE(EmailMsg::create("From:\r\nTo: b@y\r\n\r\nbody", 1).has_value());
    // A From that names no mailbox: a display name alone, an empty group.
    EXPECT_FALSE(EmailMsg::create("From: Kim Lee\r\nTo: b@y\r\n\r\nbody", 1).has_value());
    EXPECT_FALSE(EmailMsg::create("From: undisclosed-recipients:;\r\nTo: b@y\r\n\r\nbody", 1).has_value());
    EXPECT_FALSE(EmailMsg::create("", 1).has_value());
}
