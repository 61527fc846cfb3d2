// Real mail programs (swaks, msmtp and Python's smtplib) hand a message to the local SMTP server:
// each is told where it was saved, and the file and the new record hold what was sent.

#include "SmtpServerTestEnv.h"

#include <QProcess>
#include <QStandardPaths>

using namespace smtptest;

namespace {

// The message every program sends: CR LF line ends, an encoded subject, and lines that begin
// with a full stop (one of them a lone "."), which travel dot-stuffed. It has a Date header, so that
// msmtp adds none.
const QByteArray kMessage("Date: Tue, 5 Mar 2024 09:07:03 +0000\r\n"
                          "From: Alice <alice@example.org>\r\n"
                          "To: Bob <bob@example.net>\r\n"
                          "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe_aus_dem_Test?=\r\n"
                          "Message-Id: <peer-test@example.org>\r\n"
                          "\r\n"
                          "Hello Bob,\r\n"
                          ".a line that starts with a dot\r\n"
                          "..two dots\r\n"
                          ".\r\n"
                          "last line\r\n");

struct PeerCase
{
    const char *name;
    const char *program;
    // Arguments for port and message file.
    QStringList (*args)(quint16 port, const QString &file);
    bool messageOnStdin;
    // swaks ends the data with CR LF "." CR LF of its own even after a final line end, so its file
    // leaves that line end out.
    bool fileWithoutLastLineEnd;
};

const PeerCase kPeers[] = {
    {"swaks", "/usr/bin/swaks",
     [](quint16 port, const QString &file) {
         return QStringList{"--server",  "127.0.0.1",
                            "--port",    QString::number(port),
                            "--helo",    "t.local",
                            "--from",    "alice@example.org",
                            "--to",      "bob@example.net",
                            "--data",    file,
                            "--timeout", "20"};
     },
     false, true},
    {"msmtp", "/usr/bin/msmtp",
     [](quint16 port, const QString &) {
         return QStringList{"--host=127.0.0.1",
                            "--port=" + QString::number(port),
                            "--auth=off",
                            "--tls=off",
                            "--from=alice@example.org",
                            "--domain=t.local",
                            "--debug",
                            "bob@example.net"};
     },
     true, false},
    {"smtplib", "/usr/bin/python3",
     [](quint16 port, const QString &file) {
         return QStringList{testsupport::sourcePath("tests/peers/smtp_send.py"), QString::number(port), file,
                            "alice@example.org", "bob@example.net"};
     },
     false, false},
};

void PrintTo(const PeerCase &c, std::ostream *os)
{
    *os << c.name;
}

class SmtpServerPeers : public ::testing::TestWithParam<PeerCase>
{};

} // namespace

TEST_P(SmtpServerPeers, DeliversTheMessageExactly)
{
    const PeerCase &peer = GetParam();
    ServerEnv env;
    ASSERT_TRUE(env.start());
    const QString file = env.home.path() + QStringLiteral("/message.eml");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(peer.fileWithoutLastLineEnd ? kMessage.chopped(2) : kMessage);
    }

    QByteArray output;
    const int exitCode = testsupport::runProgramWhileServing(
        QString::fromLatin1(peer.program), peer.args(env.port, file), &output, nullptr, 30000,
        peer.messageOnStdin ? kMessage : QByteArray(), QProcess::MergedChannels);
    EXPECT_EQ(exitCode, 0) << output.toStdString();

    const QStringList files = env.messageFiles();
    ASSERT_EQ(files.size(), 1) << output.toStdString();
    // Each program shows the server's dialogue, or (smtplib) the reply to the end of the data.
    EXPECT_TRUE(output.contains("250 Message saved into " + files.first().toUtf8())) << output.toStdString();
    QByteArray expected = kMessage;
    expected.chop(2); // the last line end belongs to the end of the data
    EXPECT_EQ(env.file(files.first()).toStdString(), expected.toStdString());

    const std::vector<Msg> recs = env.records();
    ASSERT_EQ(recs.size(), 1u);
    const Msg &m = recs.front();
    EXPECT_EQ(m.MsgFile, files.first());
    EXPECT_EQ(m.MsgType, MsgTypeRawFile);
    EXPECT_EQ(m.MsgFrom, QStringLiteral("alice@example.org"));
    EXPECT_EQ(m.MsgTo, QStringLiteral("bob@example.net"));
    EXPECT_EQ(m.MsgSubject, QString::fromUtf8("Grüße aus dem Test"));
    EXPECT_FALSE(m.Active);
    EXPECT_EQ(m.ScheduleType, ScheduleIdle);
    EXPECT_EQ(m.LastSend.totalSeconds(), 0);
}

INSTANTIATE_TEST_SUITE_P(SmtpServerPeers, SmtpServerPeers, ::testing::ValuesIn(kPeers),
                         [](const ::testing::TestParamInfo<PeerCase> &info) { return std::string(info.param.name); });
