// The local SMTP server's dialogue over real loopback connections: every reply byte for byte, the
// framing that TCP produces, and what happens to bad input.

#include "SmtpServerTestEnv.h"

#include "core/MessageFiles.h"
#include "core/MessageIntake.h"
#include "platform/Clock.h"
#include "support/DatabaseAccess.h"
#include "support/Fakes.h"
#include "support/IntakePoints.h"

#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

using namespace smtptest;

namespace {

struct ReplyCase
{
    const char *name;
    QByteArray input; // sent in one write, followed by a NOOP
    QByteArray expected;
};

const QByteArray kUnknown("500 Unrecognized Command. Type \"HELP\" for a list of Commands.\r\n");
const QByteArray kMailUsage("501 Usage: MAIL FROM:<sender>\r\n");
const QByteArray kRcptUsage("501 Usage: RCPT TO:<recipient>\r\n");
const QByteArray kMailOk("250 Sender <a@x> Ok\r\n");

const QByteArray kGeneralHelp("214-This SMTP server is a part of Pellory.\r\n"
                              "214-It does absolutely nothing except receiving messages.\r\n"
                              "214-      Supported commands:\r\n"
                              "214-\r\n"
                              "214-   HELO     MAIL     RCPT     DATA\r\n"
                              "214-   NOOP     RSET     QUIT\r\n"
                              "214-\r\n"
                              "214-For more information about a listed topic, use \"HELP <topic>\"\r\n"
                              "214-\r\n"
                              "214 Direct comments to postmaster@localhost\r\n");
const QByteArray kMailHelp("214-Usage:  MAIL FROM:<sender>\r\n"
                           "214-\r\n"
                           "214-Tells the receiver who the sender of the message is.  Any error\r\n"
                           "214 messages will be sent to this address.\r\n");

const ReplyCase kReplyCases[] = {
    {"HeloWithName", "HELO client.example\r\n", "250 Tessavar says hello to you client.example [127.0.0.1]\r\n"},
    {"HeloAlone", "HELO\r\n", "250 Tessavar says hello to you  [127.0.0.1]\r\n"},
    {"HeloSecondFieldOnly", "HELO a b\r\n", "250 Tessavar says hello to you a [127.0.0.1]\r\n"},
    {"HeloTwoBlanks", "HELO  a\r\n", "250 Tessavar says hello to you  [127.0.0.1]\r\n"},
    {"EhloIsUnknown", "EHLO client.example\r\n", kUnknown},
    {"UnknownVerb", "FOOBAR x\r\n", kUnknown},
    {"LowerCaseNoop", "noop\r\n", "250 NOOP OK\r\n"},
    {"LeadingBlankGetsEmptyLine", " NOOP\r\n", "\r\n"},
    {"ShortLinesGetNothing", "\r\n   \r\nABC\r\n  ab  \r\n", ""},
    {"TwoCommandsInOrder", "RSET\r\nNOOP\r\n", "250 State Reset.\r\n250 NOOP OK\r\n"},
    {"Vrfy", "VRFY bob\r\n", "550 String does not match anything.\r\n"},
    {"Expn", "EXPN list\r\n", "503 EXPN Command is not implemented.\r\n"},
    // MAIL arguments
    {"MailBracket", "MAIL FROM:<a@x>\r\n", kMailOk},
    {"MailLowerCaseBlanks", "mail from : <  a@x  > \r\n", kMailOk},
    {"MailDisplayName", "MAIL FROM:Alice Example <a@x>\r\n", kMailOk},
    {"MailPlain", "MAIL FROM:  a@x  \r\n", kMailOk},
    {"MailNoColon", "MAIL a@x\r\n", kMailUsage},
    {"MailWrongKeyword", "MAIL TO:<a@x>\r\n", kMailUsage},
    {"MailNothingAfterColon", "MAIL FROM:\r\n", kMailUsage},
    {"MailerIsMail", "MAILER FROM:<a@x>\r\n", kMailUsage},
    {"MailParameter", "MAIL FROM:<a@x> SIZE=10\r\n", "501 Bad address syntax (<a@x> SIZE=10)\r\n"},
    {"MailTwoOpen", "MAIL FROM:<<a@x>\r\n", "501 Bad address syntax (<<a@x>)\r\n"},
    {"MailNoClose", "MAIL FROM: <a@x \r\n", "501 Bad address syntax (<a@x)\r\n"},
    {"MailNoOpen", "MAIL FROM:a@x>\r\n", "501 Bad address syntax (a@x>)\r\n"},
    {"MailNullSetsNoSender", "MAIL FROM:<>\r\nRCPT TO:<b@y>\r\nDATA\r\n",
     "250 Sender <> Ok\r\n503 Bad sequence of commands (specify MAIL first)\r\n503 No sender specified\r\n"},
    {"MailTwice", "MAIL FROM:<a@x>\r\nMAIL FROM:<c@x>\r\n", kMailOk + "503 Sender already specified\r\n"},
    // RCPT arguments and order
    {"RcptBeforeMail", "RCPT TO:<b@y>\r\n", "503 Bad sequence of commands (specify MAIL first)\r\n"},
    {"DataBeforeMail", "DATA\r\n", "503 No sender specified\r\n"},
    {"DataWithoutRcpt", "MAIL FROM:<a@x>\r\nDATA\r\n", kMailOk + "503 No recipients specified\r\n"},
    {"RcptForms",
     "MAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nrcpt to: Bob <c@y>\r\nRCPT TO:d@y\r\nRCPT FROM:<b@y>\r\nRCPT b@y\r\n"
     "RCPT TO:<>\r\nRCPT TO:\r\nRCPT TO:<b@y\r\nRCPT TO:<b@y> NOTIFY=NEVER\r\n",
     kMailOk + "250 Recipient <b@y> Ok\r\n250 Recipient <c@y> Ok\r\n250 Recipient <d@y> Ok\r\n" + kRcptUsage +
         kRcptUsage + "553 Null recipient not accepted \r\n553 Null recipient not accepted \r\n" +
         "553 Bad address syntax (<b@y)\r\n553 Bad address syntax (<b@y> NOTIFY=NEVER)\r\n"},
    // One RCPT names one mailbox: quoted local parts, address literals and source routes (dropped)
    // are taken; a comma or a second "@" outside quotes, a comment, or an unclosed quote is not.
    {"RcptOneMailbox",
     "MAIL FROM:<a@x>\r\nRCPT TO:<\"Smith, John\"@y.org>\r\nRCPT TO:<\"k@m\"@y.org>\r\n"
     "RCPT TO:<kim@[IPv6:2001:db8::1]>\r\nRCPT TO:<@a.org,@b.org:kim@y.org>\r\nRCPT TO:<postmaster>\r\n"
     "RCPT TO:<kim@y.org,lee@y.org>\r\nRCPT TO:kim@y.org, lee@y.org\r\nRCPT TO:<kim@y.org lee@y.org>\r\n"
     "RCPT TO:<kim(x)@y.org>\r\nRCPT TO:<\"kim@y.org>\r\nRCPT TO:<@a.org,b.org:kim@y.org>\r\n",
     kMailOk + "250 Recipient <\"Smith, John\"@y.org> Ok\r\n250 Recipient <\"k@m\"@y.org> Ok\r\n" +
         "250 Recipient <kim@[IPv6:2001:db8::1]> Ok\r\n250 Recipient <kim@y.org> Ok\r\n" +
         "250 Recipient <postmaster> Ok\r\n553 Bad address syntax (<kim@y.org,lee@y.org>)\r\n" +
         "553 Bad address syntax (kim@y.org, lee@y.org)\r\n553 Bad address syntax (<kim@y.org lee@y.org>)\r\n" +
         "553 Bad address syntax (<kim(x)@y.org>)\r\n553 Bad address syntax (<\"kim@y.org>)\r\n" +
         "553 Bad address syntax (<@a.org,b.org:kim@y.org>)\r\n"},
    // Paths read by their grammar: a NUL or other control character, a comment, a blank outside
    // quotes, a second "@", a mailbox without a domain (but postmaster) or one that the parser
    // would read otherwise than written is bad syntax, and the reply leaves control characters
    // out; quoted "<", ">" and "," belong to the mailbox.
    {"PathsByTheirGrammar",
     QByteArrayLiteral("MAIL FROM:<a@x,b@y>\r\nMAIL FROM:<a\0b@x>\r\nMAIL FROM:<a@x (c)>\r\nMAIL FROM:<root>\r\n"
                       "RCPT TO:<r5\0evil@example.org>\r\nRCPT TO:<a\tb@x>\r\nRCPT TO:<a\x7f@x>\r\n"
                       "RCPT TO:<k@x (Kim)>\r\nRCPT TO:<x@y@z>\r\nRCPT TO:< a @x>\r\nRCPT TO:<a@x.>\r\n"
                       "RCPT TO:<root>\r\nRCPT TO:<k@[192.0.2.1>\r\nRCPT TO:<\"x<y\"@x>\r\nRCPT TO:<\"a,b\"@x>\r\n"
                       "RCPT TO:Kim <\"x>y\"@x>\r\nRCPT TO:<@a.org:kim@y.org>\r\n"),
     "501 Bad address syntax (<a@x,b@y>)\r\n501 Bad address syntax (<ab@x>)\r\n501 Bad address syntax (<a@x (c)>)\r\n"
     "250 Sender <root> Ok\r\n553 Bad address syntax (<r5evil@example.org>)\r\n553 Bad address syntax (<ab@x>)\r\n"
     "553 Bad address syntax (<a@x>)\r\n553 Bad address syntax (<k@x (Kim)>)\r\n553 Bad address syntax (<x@y@z>)\r\n"
     "553 Bad address syntax (< a @x>)\r\n553 Bad address syntax (<a@x.>)\r\n553 Bad address syntax (<root>)\r\n"
     "553 Bad address syntax (<k@[192.0.2.1>)\r\n250 Recipient <\"x<y\"@x> Ok\r\n250 Recipient <\"a,b\"@x> Ok\r\n"
     "250 Recipient <\"x>y\"@x> Ok\r\n250 Recipient <kim@y.org> Ok\r\n"},
    {"RsetClearsSender", "MAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nRSET\r\nDATA\r\n",
     kMailOk + "250 Recipient <b@y> Ok\r\n250 State Reset.\r\n503 No sender specified\r\n"},
    // HELP
    {"HelpGeneral", "HELP\r\n", kGeneralHelp},
    {"HelpBlanksOnly", "HELP    \r\n", kGeneralHelp},
    {"HelpLowerCaseTopic", "help mail\r\n", kMailHelp},
    {"HelpTopicWithBlanks", "HELP   mail   \r\n", kMailHelp},
    {"HelpGlued", "HELPMAIL\r\n", kMailHelp},
    {"HelpHelo", "HELP HELO\r\n",
     "214-Usage:  HELO domain\r\n214-\r\n214-HELO announces the domain name of the sending host.  This is\r\n"
     "214 required at the start of every SMTP session.\r\n"},
    {"HelpHelp", "HELP HELP\r\n", "214 Usage:  If you have to ask that, you must be from AOL!\r\n"},
    {"HelpRcpt", "HELP RCPT\r\n",
     "214-Usage:  RCPT TO:<recipient>\r\n214-\r\n"
     "214-Tells the receiver to deliver the message to <recipient>.  May be\r\n"
     "214 repeated any number of times for multiple recipients.\r\n"},
    {"HelpData", "HELP DATA\r\n",
     "214-Usage:  DATA\r\n214-\r\n214-The DATA command is used to transfer the message body.  Lines\r\n"
     "214 are read until a line consisting of a single \".\" is encountered.\r\n"},
    {"HelpNoop", "HELP NOOP\r\n",
     "214-Usage:  NOOP\r\n214-\r\n214-Do nothing (NO OPeration).  This can be used to check if the\r\n"
     "214 receiver is still listening for commands.\r\n"},
    {"HelpRset", "HELP RSET\r\n",
     "214-Usage:  RSET\r\n214-\r\n214-RSET resets the state of the receiver.  An implicit RSET is per-\r\n"
     "214 formed after every DATA command.\r\n"},
    {"HelpQuit", "HELP QUIT\r\n",
     "214-QUIT tells the receiver to stop expecting transaction requests\r\n"
     "214 from the sender, and to close the connection.\r\n"},
    {"HelpUnknownKeepsBlank", "HELP foo\r\n", "214 No Help Information for  FOO\r\n"},
    {"HelpPrefixOfTopic", "HELP MAILX\r\n", "214 No Help Information for  MAILX\r\n"},
    {"HelpEhlo", "HELP ehlo \r\n", "214 No Help Information for  EHLO \r\n"},
};

void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class SmtpServerReplies : public ConnectedServerTest, public ::testing::WithParamInterface<ReplyCase>
{};

std::string caseName(const ::testing::TestParamInfo<ReplyCase> &info)
{
    return info.param.name;
}

using SmtpServerDialogue = ConnectedServerTest;
using SmtpServerFraming = ConnectedServerTest;
using SmtpServerLimits = ConnectedServerTest;

} // namespace

TEST_F(SmtpServerDialogue, GreetingNamesTheLocalAddressAndTheProgram)
{
    EXPECT_EQ(c.greeting(), QByteArray("220 127.0.0.1 SMTP Server Tessavar is glad to see you!\r\n"));
}

TEST_P(SmtpServerReplies, ByteForByte)
{
    EXPECT_EQ(c.exchange(GetParam().input).toStdString(), GetParam().expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(SmtpServerDialogue, SmtpServerReplies, ::testing::ValuesIn(kReplyCases), caseName);

TEST_F(SmtpServerDialogue, QuitAnswersTheLinesAlreadyReadThenCloses)
{
    c.send("QUITTING now\r\nNOOP\r\n");
    EXPECT_EQ(c.readUntil("250 NOOP OK\r\n"), QByteArray("221 See ya in cyberspace\r\n250 NOOP OK\r\n"));
    EXPECT_TRUE(c.waitClosed());
}

// ---- Framing -----------------------------------------------------------------------------------

namespace {

// Sends each part as its own read of the server: the clock moves before each part, and the next
// part goes only once the session has stamped that moment as its last sign of life.
class SplitSender
{
public:
    SplitSender(ServerEnv &env, RawClient &client) : m_env(env), m_client(client) {}

    bool sendParts(const QList<QByteArray> &parts)
    {
        for (const QByteArray &part : parts) {
            m_clock.advance(1);
            m_client.send(part);
            SMTPServerSocket *session = m_env.sessions.isEmpty() ? nullptr : m_env.sessions.last().data();
            if (!session || !testsupport::waitUntil([&] { return session->LastLive == m_clock.monotonicMs(); }, 5000))
                return false;
        }
        return true;
    }

private:
    ServerEnv &m_env;
    RawClient &m_client;
    FakeClock m_clock;
    ScopedClock m_scoped{m_clock};
};

} // namespace

TEST_F(SmtpServerFraming, ACommandSplitAcrossReadsIsOneCommand)
{
    SplitSender split(env, c);
    ASSERT_TRUE(split.sendParts({"NO", "OP\r\nMAIL FROM:", "<a@x>\r", "\nRCPT TO:<b@y>\r\n"}));
    EXPECT_EQ(c.exchange(""), "250 NOOP OK\r\n" + kMailOk + "250 Recipient <b@y> Ok\r\n");
}

TEST_F(SmtpServerFraming, DataAndTheMessageInOneReadThenCommandsAfterTheEnd)
{
    c.send("MAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nDATA\r\nSubject: one read\r\n\r\nbody\r\n..dot\r\n.\r\n"
           "MAIL FROM:<c@x>\r\n");
    const QByteArray replies = c.exchange("");
    const QByteArray head = kMailOk + "250 Recipient <b@y> Ok\r\n354 Start mail input; end with <CRLF>.<CRLF>\r\n";
    ASSERT_TRUE(replies.startsWith(head)) << replies.toStdString();
    ASSERT_TRUE(replies.endsWith("\r\n250 Sender <c@x> Ok\r\n")) << replies.toStdString();
    const QString name = savedName(replies.mid(head.size(), replies.indexOf("\r\n", head.size()) + 2 - head.size()));
    ASSERT_FALSE(name.isEmpty()) << replies.toStdString();
    EXPECT_EQ(env.file(name), QByteArray("Subject: one read\r\n\r\nbody\r\n.dot"));
}

TEST_F(SmtpServerFraming, EndMarkerSplitAtEveryPosition)
{
    SplitSender split(env, c);
    // A short message, and one long enough that its first part goes to the file before the rest
    // comes: there the cut also falls before, between and after the dots of stuffed lines where
    // the written part ends.
    QByteArray filler, fillerStored;
    while (filler.size() < SMTPServerSocket::kWriteThroughSize) {
        const QByteArray line = ".filler line " + QByteArray::number(filler.size()) + "\r\n";
        filler += "." + line;
        fillerStored += line;
    }
    const QByteArray longTail("..a\r\n..\r\nlast\r\n.\r\n");
    struct Case
    {
        QByteArray wire, stored;
        qsizetype cuts; // how many of the last positions are cut at; 0: all
    };
    const Case cases[] = {
        {"Subject: split\r\n\r\n..lead\r\nlast\r\n.\r\n", "Subject: split\r\n\r\n.lead\r\nlast", 0},
        {"Subject: long\r\n\r\n" + filler + longTail, "Subject: long\r\n\r\n" + fillerStored + ".a\r\n.\r\nlast", 40},
    };
    std::size_t stores = 0;
    for (const Case &k : cases) {
        // Every cut from inside the last data lines through the end marker.
        for (qsizetype cut = k.cuts ? k.wire.size() - k.cuts : 1; cut < k.wire.size(); ++cut, ++stores) {
            SCOPED_TRACE(cut);
            ASSERT_TRUE(c.startData());
            ASSERT_TRUE(split.sendParts({k.wire.left(cut), k.wire.mid(cut)}));
            const QByteArray replies = c.exchange("");
            const QString name = savedName(replies);
            ASSERT_FALSE(name.isEmpty()) << replies.toStdString();
            EXPECT_EQ(env.file(name), k.stored);
        }
    }
    EXPECT_EQ(env.records().size(), stores);
}

TEST(SmtpServerDataPieces, DotStuffingIsUndoneTheSameWhereverThePiecesAreCut)
{
    const QByteArray data(".a\r\n..b\r\n\r\n.\r\nx.y\r\n\r\r\n..\r\n.");
    const QByteArray whole("a\r\n.b\r\n\r\n\r\nx.y\r\n\r\r\n.\r\n");
    ASSERT_EQ(SMTPServerSocket::undoDotStuffing(data), whole);
    // Three pieces, cut at every pair of positions.
    for (qsizetype i = 0; i <= data.size(); ++i) {
        for (qsizetype j = i; j <= data.size(); ++j) {
            QByteArray before("\r\n");
            QByteArray out = SMTPServerSocket::undoDotStuffing(data.left(i), before);
            out += SMTPServerSocket::undoDotStuffing(data.mid(i, j - i), before);
            out += SMTPServerSocket::undoDotStuffing(data.mid(j), before);
            EXPECT_EQ(out, whole) << "cut at " << i << " and " << j;
        }
    }
}

TEST_F(SmtpServerFraming, LineEndsAreStoredAsTheyCame)
{
    ASSERT_TRUE(c.startData());
    // Only CR LF "." CR LF ends the data: a "." between bare line feeds is part of the message.
    const QString name = savedName(c.exchange("Subject: lf\n\nbare\n.\nfeeds\rand a CR\r\n..x\r\n.\r\n"));
    ASSERT_FALSE(name.isEmpty());
    EXPECT_EQ(env.file(name), QByteArray("Subject: lf\n\nbare\n.\nfeeds\rand a CR\r\n.x"));
}

TEST_F(SmtpServerFraming, EmptyMessageAndLoneDotPiece)
{
    SplitSender split(env, c);

    ASSERT_TRUE(c.startData());
    const QString empty = savedName(c.exchange(".\r\n"));
    ASSERT_FALSE(empty.isEmpty());
    EXPECT_EQ(env.file(empty), QByteArray(""));

    // A read that is exactly "." ends the data; the body keeps its last line end.
    ASSERT_TRUE(c.startData());
    ASSERT_TRUE(split.sendParts({"Subject: dot\r\n\r\nbody\r\n", "."}));
    const QString dot = savedName(c.exchange("\r\n"));
    ASSERT_FALSE(dot.isEmpty());
    EXPECT_EQ(env.file(dot), QByteArray("Subject: dot\r\n\r\nbody\r\n"));

    std::vector<Msg> recs = env.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].MsgSubject, QString());
    EXPECT_EQ(recs[1].MsgSubject, QStringLiteral("dot"));
}

TEST_F(SmtpServerFraming, TwoMessagesOnOneConnectionEachWithItsOwnEnvelope)
{
    ASSERT_TRUE(c.startData("first@x", "one@y"));
    const QString n1 = savedName(c.exchange("Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n\r\nA\r\n.\r\n"));
    // The second transaction starts from scratch: RCPT without a new MAIL is refused.
    EXPECT_EQ(c.exchange("RCPT TO:<two@y>\r\n"), QByteArray("503 Bad sequence of commands (specify MAIL first)\r\n"));
    ASSERT_TRUE(c.startData("second@x", "two@y"));
    const QString n2 = savedName(c.exchange("No subject here\r\n.\r\n"));
    ASSERT_FALSE(n1.isEmpty());
    ASSERT_FALSE(n2.isEmpty());
    EXPECT_NE(n1, n2);
    EXPECT_EQ(env.file(n2), QByteArray("No subject here"));

    const std::vector<Msg> recs = env.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].MsgFile, n1);
    EXPECT_EQ(recs[0].MsgSubject, QString::fromUtf8("Grüße"));
    EXPECT_EQ(recs[0].MsgFrom, QStringLiteral("first@x"));
    EXPECT_EQ(recs[0].MsgTo, QStringLiteral("one@y"));
    EXPECT_EQ(recs[1].MsgFile, n2);
    EXPECT_EQ(recs[1].MsgSubject, QString());
    EXPECT_EQ(recs[1].MsgFrom, QStringLiteral("second@x"));
    for (const Msg &m : recs) {
        EXPECT_EQ(m.MsgType, 1);
        EXPECT_EQ(m.ScheduleType, 0);
        EXPECT_FALSE(m.Active);
    }
    EXPECT_TRUE(env.log().contains("Message saved into " + n1.toUtf8() + "\n"));
}

// Every recipient accepted in a transaction stays with its message. The record lists in MsgTo
// those that the message's To or Cc header names (all of them when it names none), and keeps the
// others, which go as blind copies, in MsgCC; each address once, whatever its letter case.
TEST_F(SmtpServerFraming, EveryAcceptedRecipientIsRecordedNamedOnesInToBlindOnesApart)
{
    struct Case
    {
        const char *name;
        QByteArray envelope; // after MAIL FROM, before DATA
        QByteArray headers;
        const char *to;
        const char *blind;
    };
    const Case cases[] = {
        {"all named", "RCPT TO:<a@x>\r\nRCPT TO:<b@x>\r\n", "To: A <a@x>\r\nCc: b@x\r\n", "a@x, b@x", ""},
        {"some blind, a refusal between", "RCPT TO:<a@x>\r\nRCPT TO:<b@x>\r\nRCPT TO:<>\r\nRCPT TO:c@x\r\n",
         "To: a@x\r\n", "a@x", "b@x, c@x"},
        {"duplicates in any letter case", "RCPT TO:<a@x>\r\nRCPT TO:<B@X>\r\nRCPT TO:<b@x>\r\nRCPT TO:<A@x>\r\n",
         "To: Ann <A@X>\r\n", "a@x", "B@X"},
        {"a display name with a comma", "RCPT TO:<jane@x>\r\nRCPT TO:<bob@x>\r\n",
         "To: \"Doe, Jane\" <jane@x>,\r\n  bob@x\r\n", "jane@x, bob@x", ""},
        {"a quoted comma, a source route", "RCPT TO:<\"Doe, Jo\"@x>\r\nRCPT TO:<@r.org,@s.org:c@x>\r\n",
         "To: \"Doe, Jo\"@x\r\n", "\"Doe, Jo\"@x", "c@x"},
        {"its own Bcc header", "RCPT TO:<a@x>\r\nRCPT TO:<b@x>\r\n", "To: a@x\r\nBcc: b@x\r\n", "a@x", "b@x"},
        {"refused paths leave nothing; one mailbox written two ways is one",
         QByteArrayLiteral(
             "RCPT TO:<r5\0evil@x>\r\nRCPT TO:<k@x (Kim)>\r\nRCPT TO:<\"x<y\"@x>\r\nRCPT TO:<\"kim\"@x>\r\n"
             "RCPT TO:<Kim@x>\r\n"),
         "To: kim@x\r\n", "\"kim\"@x", "\"x<y\"@x"},
        {"a display name that holds an address names only its mailbox",
         "RCPT TO:<kim@new.x>\r\nRCPT TO:<kim@old.x>\r\n", "To: \"Kim Lee <kim@old.x>\" <kim@new.x>\r\n", "kim@new.x",
         "kim@old.x"},
        {"a group names its members", "RCPT TO:<g1@x>\r\nRCPT TO:<g2@x>\r\nRCPT TO:<c@x>\r\n",
         "To: team: g1@x, g2@x;\r\n", "g1@x, g2@x", "c@x"},

        {"no recipient named", "RCPT TO:<a@x>\r\nRCPT TO:<b@x>\r\n", "To: undisclosed-recipients:;\r\n", "a@x, b@x",
         "a@x, b@x"},
        {"a reset transaction leaves nothing", "RCPT TO:<old@x>\r\nRSET\r\nMAIL FROM:<s@x>\r\nRCPT TO:<a@x>\r\n",
         "Subject: none\r\n", "a@x", "a@x"},
    };
    QStringList names;
    for (const Case &k : cases) {
        c.send("MAIL FROM:<s@x>\r\n" + k.envelope + "DATA\r\n");
        ASSERT_TRUE(c.readUntil("354 Start mail input; end with <CRLF>.<CRLF>\r\n").endsWith("<CRLF>.<CRLF>\r\n"))
            << k.name;
        names << savedName(c.exchange(k.headers + "\r\nbody\r\n.\r\n"));
        ASSERT_FALSE(names.last().isEmpty()) << k.name;
    }
    const std::vector<Msg> recs = env.records();
    ASSERT_EQ(recs.size(), std::size(cases));
    for (std::size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].MsgFile, names[qsizetype(i)]) << cases[i].name;
        EXPECT_EQ(recs[i].MsgTo.toStdString(), cases[i].to) << cases[i].name;
        EXPECT_EQ(recs[i].MsgCC.toStdString(), cases[i].blind) << cases[i].name;
        // The file is kept as it came.
        EXPECT_TRUE(env.file(names[qsizetype(i)]).startsWith(cases[i].headers)) << cases[i].name;
    }
}

// The writer reads the headers of a message it stores (which of its recipients they name) on its
// own thread while the event loop reads the paths of another session's commands: each thread reads
// addresses with a parser of its own, and both read them right.
TEST_F(SmtpServerFraming, AddressesAreReadOnTheEventLoopWhileTheWriterReadsAMessage)
{
    QByteArray to = "To: ";
    for (int i = 0; i < 3000; ++i)
        to += QByteArray(i ? ", " : "") + "\"Name, " + QByteArray::number(i) + "\" <n" + QByteArray::number(i) + "@x>";
    RawClient other;
    ASSERT_TRUE(other.open(env.port));
    ASSERT_EQ(other.exchange("MAIL FROM:<b@x>\r\n"), QByteArray("250 Sender <b@x> Ok\r\n"));
    QByteArray rcpts;
    QByteArray accepted;
    for (int i = 0; i < 300; ++i) {
        rcpts += "RCPT TO:<\"r," + QByteArray::number(i) + "\"@y>\r\n";
        accepted += "250 Recipient <\"r," + QByteArray::number(i) + "\"@y> Ok\r\n";
    }
    ASSERT_TRUE(c.startData("a@x", "n2999@x"));
    c.send(to + "\r\nCc: \"kim\"@x\r\n\r\nbody\r\n.\r\n");
    EXPECT_EQ(other.exchange(rcpts), accepted);
    ASSERT_FALSE(savedName(c.readUntil("\r\n", 20000)).isEmpty());
    const std::vector<Msg> recs = env.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].MsgTo, QStringLiteral("n2999@x"));
    EXPECT_EQ(recs[0].MsgCC, QString());
}

// A transaction takes a bounded number of recipients; those beyond get 452 and are not counted as
// refused commands, so the mail program can still send the message to the accepted ones.
TEST_F(SmtpServerLimits, RecipientsBeyondTheLimitGet452AndTheMessageGoesToTheOthers)
{
    QByteArray envelope = "MAIL FROM:<s@x>\r\n";
    for (qsizetype i = 0; i < SMTPServerSocket::kMaxRecipients; ++i)
        envelope += "RCPT TO:<r" + QByteArray::number(i) + "@x>\r\n";
    const qsizetype beyond = SMTPServerSocket::kMaxRefusedCommands + 5;
    for (qsizetype i = 0; i < beyond; ++i)
        envelope += "RCPT TO:<over" + QByteArray::number(i) + "@x>\r\n";
    // One named already is no new recipient.
    envelope += "RCPT TO:<R0@x>\r\n";
    const QByteArray replies = c.exchange(envelope);
    EXPECT_EQ(replies.count("250 Recipient <"), SMTPServerSocket::kMaxRecipients + 1);
    EXPECT_EQ(replies.count("452 Too many recipients\r\n"), beyond);
    EXPECT_TRUE(replies.endsWith("250 Recipient <R0@x> Ok\r\n")) << replies.right(200).toStdString();

    c.send("DATA\r\n");
    ASSERT_TRUE(c.readUntil("<CRLF>.<CRLF>\r\n").endsWith("<CRLF>.<CRLF>\r\n"));
    ASSERT_FALSE(savedName(c.exchange("To: r0@x\r\n\r\nbody\r\n.\r\n")).isEmpty());
    const std::vector<Msg> recs = env.records();
    ASSERT_EQ(recs.size(), 1u);
    const QStringList blind = recs[0].MsgCC.split(QStringLiteral(", "));
    EXPECT_EQ(blind.size(), SMTPServerSocket::kMaxRecipients - 1);
    EXPECT_EQ(blind.last(), QStringLiteral("r%1@x").arg(SMTPServerSocket::kMaxRecipients - 1));
    EXPECT_FALSE(recs[0].MsgCC.contains(QStringLiteral("over")));
}

// ---- Bad input -----------------------------------------------------------------------------------

TEST_F(SmtpServerLimits, OverLongCommandLinesAreRefusedAndNotEchoed)
{
    SplitSender split(env, c);
    const QByteArray longArg(SMTPServerSocket::kMaxLineLength, 'a');
    // In one read, and grown over several reads past the limit.
    EXPECT_EQ(c.exchange("MAIL FROM:<" + longArg + ">\r\n"), QByteArray("500 Line too long\r\n"));
    ASSERT_TRUE(split.sendParts({"MAIL FROM:<" + longArg.left(3000), longArg.left(3000), longArg + "\r"}));
    EXPECT_EQ(c.exchange("\n"), QByteArray("500 Line too long\r\n"));
    // A line of exactly the limit is still a command, and the session goes on normally.
    const QByteArray atLimit = "MAIL FROM:<" + QByteArray(SMTPServerSocket::kMaxLineLength - 12, 'b') + ">";
    ASSERT_EQ(atLimit.size(), SMTPServerSocket::kMaxLineLength);
    EXPECT_TRUE(c.exchange(atLimit + "\r\n").startsWith("250 Sender <bbb"));
}

TEST_F(SmtpServerLimits, OverSizeMessageIsReadToItsEndAndNothingIsStored)
{
    ASSERT_TRUE(c.startData());
    const QByteArray line = QByteArray(998, 'x') + "\r\n";
    QByteArray body;
    body.reserve(SMTPServerSocket::kMaxMessageSize + 2 * line.size());
    while (body.size() <= SMTPServerSocket::kMaxMessageSize)
        body += line;
    c.send(body + ".\r\n");
    EXPECT_EQ(c.readUntil("\r\n", 30000), QByteArray("552 Message size exceeds fixed maximum message size\r\n"));
    EXPECT_TRUE(env.messageFiles().isEmpty());
    EXPECT_TRUE(QDir(env.folder).entryList({QStringLiteral("*.staged")}, QDir::Files).isEmpty());
    EXPECT_TRUE(env.records().empty());
    // The session is back in command mode with no sender.
    EXPECT_EQ(c.exchange("DATA\r\n"), QByteArray("503 No sender specified\r\n"));
}

TEST_F(SmtpServerLimits, AConnectionThatEndsInTheMailDataLeavesNothing)
{
    // Before any of the data has gone to a file, and after much of it has.
    for (const qsizetype size : {qsizetype(100), 4 * SMTPServerSocket::kWriteThroughSize}) {
        SCOPED_TRACE(size);
        RawClient client;
        ASSERT_TRUE(client.open(env.port));
        ASSERT_TRUE(client.startData());
        QPointer<SMTPServerSocket> session = env.sessions.last();
        client.send("Subject: cut off\r\n\r\n" + QByteArray(size, 'x'));
        ASSERT_TRUE(testsupport::waitUntil([&] { return session && session->DataReceived() >= size; }));
        client.socket.abort();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !session || !session->IsConnected(); }));
        EXPECT_TRUE(QDir(env.folder).entryList({QStringLiteral("Msg*")}, QDir::Files).isEmpty());
    }
    EXPECT_TRUE(env.records().empty());
}

TEST_F(SmtpServerLimits, UnwritableDataFolderAnswers451AndRecordsNothing)
{
    // The data folder's place is taken by a plain file: no message file can be made in it.
    const QString blocked = env.home.path() + QStringLiteral("/not-a-folder");
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    MainModule::setDataFolder(blocked);
    ASSERT_TRUE(c.startData());
    EXPECT_EQ(c.exchange("Subject: lost?\r\n\r\nx\r\n.\r\n"),
              QByteArray("451 Requested action aborted: local error in processing\r\n"));
    EXPECT_TRUE(env.records().empty());
    EXPECT_EQ(c.exchange("DATA\r\n"), QByteArray("503 No sender specified\r\n"));
}

TEST_F(SmtpServerLimits, DatabaseFailureAnswers451AndLeavesNoOrphanFile)
{
    ASSERT_TRUE(DatabaseTestAccess::exec(
        *MainModule::RealDB(),
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Messages BEGIN SELECT RAISE(ABORT, 'disk full'); END")));
    ASSERT_TRUE(c.startData());
    EXPECT_EQ(c.exchange("Subject: no row\r\n\r\nx\r\n.\r\n"),
              QByteArray("451 Requested action aborted: local error in processing\r\n"));
    EXPECT_TRUE(env.messageFiles().isEmpty());
    EXPECT_FALSE(env.log().contains("Message saved into"));

    // Once the database takes rows again, the next message is stored.
    ASSERT_TRUE(DatabaseTestAccess::exec(*MainModule::RealDB(), QStringLiteral("DROP TRIGGER refuse")));
    ASSERT_TRUE(c.startData());
    EXPECT_FALSE(savedName(c.exchange("Subject: row\r\n\r\nx\r\n.\r\n")).isEmpty());
    EXPECT_EQ(env.messageFiles().size(), 1);
    EXPECT_EQ(env.records().size(), 1u);
}

// An intake writer that could not wake the event loop would never answer: without that wake-up
// (no descriptor left) there is none, every message is refused at once with 451, and the log says
// why; once the wake-up can be made again, the next message is stored.
TEST_F(SmtpServerLimits, WithoutItsWakeUpTheIntakeAnswers451AtOnceAndSaysWhy)
{
    ScopedIntakePoints points;
    points.failure = EMFILE;
    // The database opened again (as when its file is followed) while no descriptor is left.
    MainModule::setRealDB(nullptr);
    ASSERT_TRUE(MainModule::OpenDatabase());
    for (const char *subject : {"first", "second"}) {
        SCOPED_TRACE(subject);
        ASSERT_TRUE(c.startData());
        EXPECT_EQ(c.exchange("Subject: " + QByteArray(subject) + "\r\n\r\nx\r\n.\r\n"),
                  QByteArray("451 Requested action aborted: local error in processing\r\n"));
    }
    const QByteArray why =
        "its wake-up of the event loop (eventfd) cannot be made: " + QByteArray(std::strerror(EMFILE));
    EXPECT_EQ(env.log().count("Messages from mail programs cannot be stored: " + why), 1) << env.log().toStdString();
    EXPECT_EQ(env.log().count("Message could not be saved: " + why), 2) << env.log().toStdString();
    EXPECT_TRUE(env.messageFiles().isEmpty());
    EXPECT_TRUE(env.records().empty());

    points.failure = 0;
    ASSERT_TRUE(c.startData());
    EXPECT_FALSE(savedName(c.exchange("Subject: third\r\n\r\nx\r\n.\r\n")).isEmpty());
    EXPECT_EQ(env.records().size(), 1u);
}

TEST_F(SmtpServerLimits, NameClashWithinOneSecondKeepsBothFiles)
{
    FakeClock clock(FwDate::fromFields(2024, 11, 1, 7, 8, 9));
    ScopedClock scoped(clock);
    ASSERT_TRUE(c.startData());
    const QString first = savedName(c.exchange("Subject: first\r\n\r\n1\r\n.\r\n"));
    ASSERT_TRUE(c.startData());
    const QString second = savedName(c.exchange("Subject: second\r\n\r\n2\r\n.\r\n"));
    EXPECT_EQ(first, QStringLiteral("Msg2024111789.eml"));
    EXPECT_EQ(second, QStringLiteral("Msg2024111789-2.eml"));
    EXPECT_EQ(env.file(first), QByteArray("Subject: first\r\n\r\n1"));
    EXPECT_EQ(env.file(second), QByteArray("Subject: second\r\n\r\n2"));
    const std::vector<Msg> recs = env.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].MsgFile, second);
}

TEST_F(SmtpServerLimits, MessagesEndingTogetherAreAnsweredEachByItsOwnOutcome)
{
    ASSERT_TRUE(DatabaseTestAccess::exec(
        *MainModule::RealDB(),
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Messages WHEN NEW.MsgSubject = 'refused' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    RawClient &a = c;
    RawClient b, third;
    ASSERT_TRUE(b.open(env.port));
    ASSERT_TRUE(third.open(env.port));
    ASSERT_TRUE(a.startData("a@x", "r@y"));
    ASSERT_TRUE(b.startData("b@x", "r@y"));
    ASSERT_TRUE(third.startData("c@x", "r@y"));
    // All three end in the same moment and are stored together; the refused record costs only
    // its own message, and commands sent behind each end wait for that message's answer.
    a.send("Subject: kept A\r\n\r\nA\r\n.\r\nNOOP\r\n");
    b.send("Subject: refused\r\n\r\nB\r\n.\r\nNOOP\r\n");
    third.send("Subject: kept C\r\n\r\nC\r\n.\r\nNOOP\r\n");
    const QByteArray ra = a.readUntil("250 NOOP OK\r\n");
    const QByteArray rb = b.readUntil("250 NOOP OK\r\n");
    const QByteArray rc = third.readUntil("250 NOOP OK\r\n");
    EXPECT_EQ(rb, QByteArray("451 Requested action aborted: local error in processing\r\n250 NOOP OK\r\n"));
    const QString na = savedName(ra.chopped(13));
    const QString nc = savedName(rc.chopped(13));
    ASSERT_FALSE(na.isEmpty()) << ra.toStdString();
    ASSERT_FALSE(nc.isEmpty()) << rc.toStdString();
    EXPECT_EQ(env.file(na), QByteArray("Subject: kept A\r\n\r\nA"));
    EXPECT_EQ(env.file(nc), QByteArray("Subject: kept C\r\n\r\nC"));

    QStringList expectedFiles{na, nc};
    expectedFiles.sort();
    QStringList files = env.messageFiles();
    files.sort();
    EXPECT_EQ(files, expectedFiles);
    const std::vector<Msg> recs = env.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].MsgFrom, QStringLiteral("a@x"));
    EXPECT_EQ(recs[1].MsgFrom, QStringLiteral("c@x"));
}

TEST_F(SmtpServerLimits, ABurstOfMoreThanAThousandMessagesInOneSecondGetsFreshNames)
{
    // The names of one second run out of the first thousand numbers, and each new name does not
    // try all the taken ones again.
    // In memory where the machine has it: the test is about names, not about the disk.
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                          ? QStringLiteral("/dev/shm/tv-burst-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/tv-burst-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const FwDate moment = FwDate::fromFields(2024, 3, 5, 9, 7, 3);
    QSet<QString> names;
    for (int i = 0; i < 1100; ++i) {
        MessageFiles::NewFile f = MessageFiles::NewFile::create(dir.path(), moment);
        ASSERT_TRUE(f.isOpen()) << i << " " << f.errorString().toStdString();
        ASSERT_TRUE(f.write(QByteArray::number(i)));
        ASSERT_TRUE(f.commit());
        names.insert(f.name());
    }
    EXPECT_EQ(names.size(), 1100);
    EXPECT_TRUE(names.contains(QStringLiteral("Msg202435973-1100.eml")));
    EXPECT_EQ(readFile(dir.path() + QStringLiteral("/Msg202435973-1100.eml")), QByteArray("1099"));
}
