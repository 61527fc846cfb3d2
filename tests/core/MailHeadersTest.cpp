/*
 * Checks the header texts that MainModule makes: the bare address cut out of a longer text, the
 * UTC date, and the reference and message id. Where the result depends on the time, a FakeClock
 * put in place by ScopedClock makes it a fixed string; one date test reads the real clock under a
 * changed TZ instead.
 */
#include "core/MainModule.h"
#include "platform/Clock.h"
#include "support/Fakes.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

TEST(MailHeaders, GetAddressTable)
{
    // The cut needs exactly one "<", and the end is cut off at a ">" when there is exactly one.
    // Quotes are then dropped unless the mailbox needs them: kim.lee and Jörg do not, a comma with
    // a blank or an escaped quote does.
    struct Case
    {
        const char *text;
        const char *address;
    };
    const Case table[] = {
        {"Ann Example <ann@example.com>", "ann@example.com"},
        {"\"Example, Ann\" <ann@example.com>", "ann@example.com"},
        {"<ann@example.com>", "ann@example.com"},
        {"a <b> <c@example.com>", "a <b> <c@example.com>"}, // two "<": unchanged
        {"Ann <\"ann\"@example.com", "ann@example.com"},    // no ">": rest, quotes removed
        // Quotes that the mailbox needs stay; a display name's go with it.
        {"\"Smith, John\" <\"Smith, John\"@y.org>", "\"Smith, John\"@y.org"},
        {"<\"a\\\"b\"@y.org>", "\"a\\\"b\"@y.org"},
        {"\"x<y\"@example.org", "\"x<y\"@example.org"},       // not y@example.org, another mailbox
        {"\"Kim <work>\" <kim@x>", "\"Kim <work>\" <kim@x>"}, // two "<": unchanged
        {"<\"kim@y.org>", "kim@y.org"},                       // a quote never closed goes
        {"<\"kim.lee\"@y.org>", "kim.lee@y.org"},
        {"<\"Jörg\"@y.org>", "Jörg@y.org"},
        {"Ann <ann@example.com>>", "ann@example.com>>"},    // two ">": nothing cut
        {"Ann < ann@example.com >", " ann@example.com "},   // blanks stay
        {" \"ann\"@example.com ", " \"ann\"@example.com "}, // no "<": unchanged, quotes too
        {"Ann <ann@example.com> (work)", "ann@example.com"},
        {"", ""},
    };
    for (const Case &c : table)
        EXPECT_EQ(MainModule::GetAddress(QString::fromUtf8(c.text)), QString::fromUtf8(c.address)) << c.text;
}

TEST(MailHeaders, UtcDateUsesTheUtcCalendarDay)
{
    struct Case
    {
        FwDate local;
        int utcOffset;
        const char *expected;
    };
    // The offset is in seconds east of UTC and comes off the local time: 16:03:09 less 7200 s is
    // 14:03:09. Weekday, month and year must come from the shifted moment: 00:30 on 1 March
    // becomes 29 February, and -18000 carries 31 December into the next year.
    const Case table[] = {
        {FwDate::fromFields(2024, 3, 5, 16, 3, 9), 7200, "Tue, 5 Mar 2024 14:03:09 UTC"},
        {FwDate::fromFields(2024, 3, 1, 0, 0, 5), 0, "Fri, 1 Mar 2024 00:00:05 UTC"},
        {FwDate::fromFields(2024, 3, 1, 0, 30, 0), 7200, "Thu, 29 Feb 2024 22:30:00 UTC"},
        {FwDate::fromFields(2023, 12, 31, 20, 0, 0), -18000, "Mon, 1 Jan 2024 01:00:00 UTC"},
    };
    for (const Case &c : table) {
        FakeClock clock(c.local, c.utcOffset);
        ScopedClock scoped(clock);
        EXPECT_EQ(MainModule::GetUTCDate(), QLatin1String(c.expected));
    }
}

TEST(MailHeaders, UtcDateOfTheSystemClockIgnoresTheTimeZone)
{
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "UTC-14"); // fourteen hours east of Greenwich
    tzset();
    QStringList expected;
    // The second may change during the call, so the clock is read before and after it and either
    // reading is accepted.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QString got = MainModule::GetUTCDate();
    const QDateTime after = QDateTime::currentDateTimeUtc();
    // TZ belongs to the whole process, so it is put back before the check; a null value means it
    // was unset, which differs from empty.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
    const QLocale english(QLocale::English);
    for (const QDateTime &t : {before, after})
        expected << english.toString(t, QStringLiteral("ddd, d MMM yyyy HH:mm:ss")) + QStringLiteral(" UTC");
    EXPECT_TRUE(expected.contains(got)) << got.toStdString() << " vs " << expected.join(" / ").toStdString();
}

TEST(MailHeaders, ReferenceAndMessageIdCarryTheSendersDomain)
{
    FakeClock clock(FwDate::fromFields(2024, 3, 5, 14, 3, 9), 3600);
    ScopedClock scoped(clock);
    struct Case
    {
        QString address;
        QString domain;
    };
    // The domain runs from the first "@" to the next one or the end. Line breaks are dropped, so
    // the Bcc text cannot begin a header line of its own.
    const Case table[] = {
        {QStringLiteral("ann@example.com"), QStringLiteral("example.com")},
        {QStringLiteral("no-at-sign"), QString()},
        {QStringLiteral("a@b.example@c.example"), QStringLiteral("b.example")},
        {QStringLiteral("ann@example.com "), QStringLiteral("example.com ")},
        {QStringLiteral("ann@evil.example\r\nBcc: victim@example.com"), QStringLiteral("evil.exampleBcc: victim")},
    };
    for (const Case &c : table) {
        // The fields run together unpadded: 5, 3, 2024, 14, 3, 9 after a leading 3, which fits
        // Tuesday counted from Sunday as 1. The hour is the local 14, not the 13 of UTC.
        EXPECT_EQ(MainModule::GetReference(c.address), QStringLiteral("<35320241439@") + c.domain + QLatin1Char('>'));
        const QString id = MainModule::GetMessageID(c.address);
        // The 32 hex digits differ between calls, so their form is matched, not their value.
        // Escaping keeps the domain's dots literal.
        const QRegularExpression form(QStringLiteral("^<20240305140309\\.[0-9a-f]{32}@") +
                                      QRegularExpression::escape(c.domain) + QStringLiteral(">$"));
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    }
    // The same second gives the same reference but never the same message id.
    EXPECT_EQ(MainModule::GetReference(QStringLiteral("a@x")), MainModule::GetReference(QStringLiteral("a@x")));
    EXPECT_NE(MainModule::GetMessageID(QStringLiteral("a@x")), MainModule::GetMessageID(QStringLiteral("a@x")));

    // Day 1 of month 11 and day 11 of month 1 run together the same way.
    clock.set(FwDate::fromFields(2024, 11, 1, 0, 0, 0));
    const QString november = MainModule::GetReference(QString());
    EXPECT_EQ(november, QStringLiteral("<61112024000@>"));
}

} // namespace
