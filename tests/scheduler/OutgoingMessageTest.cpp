#include "scheduler/OutgoingMessage.h"

#include "core/EmailMessage.h"
#include "support/Messages.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

Msg composed()
{
    return testsupport::MessageBuilder()
        .recNum(12)
        .from(QStringLiteral("Ann Example <ann@example.org>"))
        .cc(QStringLiteral("carl@example.com, dora@example.com"))
        .subject(QStringLiteral("Grüße aus Köln"))
        .text(QStringLiteral("Grüße!\nZweite Zeile."));
}

} // namespace

TEST(OutgoingMessage, SenderDomainForMessageId)
{
    const std::pair<const char *, const char *> cases[] = {
        {"ann@example.org", "example.org"},
        {"Ann Example <ann@example.org>", "example.org"},
        {"\"a@b\" <ann@mail.example.org>", "mail.example.org"},
        {"ann@example.org@other.net", "example.org"},
        {"no address here", "localhost"},
        {"", "localhost"},
        {"ann@", "localhost"},
        {"ann@example.org>\r\nBcc: x@y", "example.org"},
        {"ann@exa mple.org", "exa"},
        {"ann@.example.org.", "example.org"},
    };
    for (const auto &[from, domain] : cases)
        EXPECT_EQ(OutgoingMessage::senderDomain(QString::fromUtf8(from)), QString::fromLatin1(domain)) << from;
}

TEST(OutgoingMessage, MessageIdKeepsTheDateDigitsAndIsUnique)
{
    // Tuesday 5 March 2024 09:07:03: day of week 3, day 5, month 3, year 2024, 9, 7, 3.
    const FwDate when = FwDate::fromFields(2024, 3, 5, 9, 7, 3);
    const QString a = OutgoingMessage::messageId(when, 7, QStringLiteral("ann@example.org"));
    const QString b = OutgoingMessage::messageId(when, 7, QStringLiteral("ann@example.org"));
    const QRegularExpression form(QStringLiteral("^<3532024973\\.7\\.[0-9a-f]{16}@example\\.org>$"));
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(form.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
}

TEST(OutgoingMessage, ComposedTextCarriesTheHeadersAndAMimeBody)
{
    const FwDate when = FwDate::fromFields(2024, 3, 5, 9, 7, 3);
    const QByteArray text = OutgoingMessage::compose(composed(), QStringLiteral("Tessavar"),
                                                     QStringLiteral("Tue, 5 Mar 2024 08:07:03 UTC"), when);
    ASSERT_FALSE(text.endsWith(".\r\n"));

    const EmailMessage mail = EmailMessage::parse(text);
    EXPECT_EQ(mail.toAddress(), "bob@example.net");
    EXPECT_EQ(mail.fromAddress(), "Ann Example <ann@example.org>");
    EXPECT_EQ(mail.ccAddress(), "carl@example.com, dora@example.com");
    EXPECT_EQ(mail.subject(), QStringLiteral("Grüße aus Köln"));
    EXPECT_EQ(mail.header("X-Mailer"), "Tessavar");
    EXPECT_EQ(mail.header("Date"), "Tue, 5 Mar 2024 08:07:03 UTC");
    EXPECT_TRUE(mail.header("Message-Id").startsWith("<3532024973.12."));
    EXPECT_TRUE(mail.header("Message-Id").endsWith("@example.org>"));
    EXPECT_EQ(mail.header("MIME-Version"), "1.0");
    EXPECT_EQ(mail.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(mail.header("Content-Transfer-Encoding"), "quoted-printable");
    EXPECT_EQ(mail.body(), "Gr=C3=BC=C3=9Fe!\r\nZweite Zeile.");

    // The three headers come in this order, after the ones the composer writes itself.
    const qsizetype mailer = text.indexOf("X-Mailer:"), date = text.indexOf("\r\nDate:"),
                    id = text.indexOf("Message-Id:");
    EXPECT_LT(text.indexOf("Subject:"), mailer);
    EXPECT_LT(mailer, date);
    EXPECT_LT(date, id);
    // Nothing but ASCII goes over the wire.
    for (const char c : text)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST(OutgoingMessage, EmptyCcAddsNoRecipient)
{
    Msg m = composed();
    m.MsgCC.clear();
    const EmailMessage mail =
        EmailMessage::parse(OutgoingMessage::compose(m, QStringLiteral("Tessavar"), QStringLiteral("d"), FwDate()));
    EXPECT_FALSE(mail.hasHeader("Cc"));
}
