/*
 * Checks the month and day names that MainModule takes from the system locale, and its difference
 * of two dates in minutes. For the names, this program is started again once per locale; the child
 * prints them on one tagged line, which the parent splits and compares at chosen places. The other
 * tests call MainModule in this process, and the one that alters its shared name lists resets them
 * before and after.
 */
#include "core/DateFmt.h"
#include "core/MainModule.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The names of the system locale can only be chosen before the program starts, so each locale
// runs this test program again with LC_ALL set, and the child prints what it read.
TESSAVAR_TEST_CHILD(PrintDateNames)
{
    // The parent reads these by place: 0 to 11 are the months, 12 to 18 the short days, 19 to 25
    // the long days.
    QStringList names;
    for (int n = 1; n <= 12; ++n)
        names << MainModule::MonthLongName(n);
    for (int n = 1; n <= 7; ++n)
        names << MainModule::DayShortName(n);
    for (int n = 1; n <= 7; ++n)
        names << MainModule::DayLongName(n);
    printf("NAMES|%s\n", names.join(QLatin1Char('|')).toUtf8().constData());
    fflush(stdout);
    return 0;
}

QStringList namesInLocale(const QString &locale)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.insert(QStringLiteral("LANG"), locale);
    env.remove(QStringLiteral("LANGUAGE"));
    child.setProcessEnvironment(env);
    testsupport::startChild(child, QStringLiteral("PrintDateNames"));
    // A child that hangs gives an empty list after 30 seconds, which the caller's count check
    // reports.
    if (!child.waitForFinished(30000))
        return {};
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        // The tag picks our line out of whatever else the test program prints; mid(1) then drops
        // the tag itself.
        if (line.startsWith("NAMES|"))
            return QString::fromUtf8(line).split(QLatin1Char('|')).mid(1);
    }
    return {};
}

TEST(DateNames, SystemLocaleNames)
{
    struct Case
    {
        const char *locale;
        // January, March, Sunday (short), Saturday (short), Monday (long), Sunday (long)
        const char *names[6];
    };
    const Case table[] = {
        // Month names and short day names keep the platform's case; long day names are capitalised.
        {"fr_FR.UTF-8", {"janvier", "mars", "dim.", "sam.", "Lundi", "Dimanche"}},
        {"de_DE.UTF-8", {"Januar", "M\xc3\xa4rz", "So.", "Sa.", "Montag", "Sonntag"}},
        {"C.UTF-8", {"January", "March", "Sun", "Sat", "Monday", "Sunday"}},
    };
    for (const Case &c : table) {
        const QStringList names = namesInLocale(QString::fromLatin1(c.locale));
        // Stops before the indexing below, which would read past the end of an empty or short
        // list.
        ASSERT_EQ(names.size(), 26) << c.locale;
        // The two day lists start on different days: short name 1 is Sunday (place 12), long name
        // 1 is Monday (place 19), so the long Sunday comes last, at place 25.
        const QStringList picked{names[0], names[2], names[12], names[18], names[19], names[25]};
        QStringList expected;
        for (const char *n : c.names)
            expected << QString::fromUtf8(n);
        EXPECT_EQ(picked, expected) << c.locale << ": " << names.join(QLatin1Char(',')).toStdString();
    }
}

TEST(DateNames, NamesAreMadeOnceAndOutOfRangeThrows)
{
    MainModule::reset();
    DateFmt *first = MainModule::Dateformat();
    EXPECT_EQ(first->MonthLong.size(), 12);
    EXPECT_EQ(first->MonthShort.size(), 12);
    EXPECT_EQ(first->DayShort.size(), 7);
    EXPECT_EQ(first->DayLong.size(), 7);
    // Later calls read the same lists; a changed list shows that nothing was asked again.
    first->MonthLong[0] = QStringLiteral("kept");
    EXPECT_EQ(MainModule::MonthLongName(1), QStringLiteral("kept"));
    EXPECT_EQ(MainModule::Dateformat(), first);

    EXPECT_THROW(MainModule::MonthLongName(0), std::out_of_range);
    EXPECT_THROW(MainModule::MonthLongName(13), std::out_of_range);
    EXPECT_THROW(MainModule::DayLongName(8), std::out_of_range);
    EXPECT_THROW(MainModule::DayShortName(0), std::out_of_range);
    EXPECT_NO_THROW(MainModule::DayShortName(7));
    MainModule::reset();
    EXPECT_NE(MainModule::MonthLongName(1), QStringLiteral("kept"));
    // The lists are shared by the whole process, so none made here is left to later tests.
    MainModule::reset();
}

TEST(DateNames, TimeDiffInWholeMinutesTowardZero)
{
    const FwDate base = FwDate::fromFields(2024, 3, 5, 9, 7, 3);
    struct Case
    {
        std::int64_t seconds;
        int minutes;
    };
    // Division goes toward zero, not down: -90 seconds give -1 and -59 give 0. Nothing is rounded
    // up either, so 179 give 2.
    const Case table[] = {{0, 0},   {59, 0},  {61, 1},   {90, 1},  {-90, -1},
                          {179, 2}, {180, 3}, {-61, -1}, {-59, 0}, {86400, 1440}};
    for (const Case &c : table)
        EXPECT_EQ(MainModule::TimeDiff(FwDate(base.totalSeconds() + c.seconds), base), c.minutes) << c.seconds;
    EXPECT_EQ(MainModule::TimeDiff(base, FwDate(0)), base.totalSeconds() / 60); // about 63 million
    // 2^40 seconds are about 18.3 billion minutes, more than an int holds, so the result stops at
    // the largest int, and at the smallest in the other direction.
    EXPECT_EQ(MainModule::TimeDiff(FwDate(INT64_C(1) << 40), FwDate(0)), 2147483647);
    EXPECT_EQ(MainModule::TimeDiff(FwDate(0), FwDate(INT64_C(1) << 40)), -2147483647 - 1);
}

} // namespace
