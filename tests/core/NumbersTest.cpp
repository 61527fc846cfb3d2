/*
 * Checks how Numbers turns text into a double and into a 32-bit integer. Reading takes the longest
 * leading number after blanks and gives 0 when there is none; the integer is that number cut
 * toward zero and held within the int range. The outcome must not depend on the numeric locale of
 * the process.
 */
#include "core/Numbers.h"

#include <QString>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace {

TEST(Numbers, ReadingTable)
{
    struct Case
    {
        const char16_t *text;
        double number;
        // Cut, not rounded: -1.9 gives -1. Beyond the range the nearest limit is expected, so
        // 2147483648 stays exact as a double but gives 2147483647 here.
        int int32;
    };
    const Case table[] = {
        {u"0", 0, 0},
        {u"25", 25, 25},
        {u"+587", 587, 587},
        {u"-61", -61, -61},
        {u"  \t8080", 8080, 8080},
        {u"1.5", 1.5, 1},
        {u"-1.9", -1.9, -1},
        {u"0.7083333", 0.7083333, 0},
        {u".5", 0.5, 0},
        {u"7.", 7, 7},
        {u"12abc", 12, 12},
        {u"3 days", 3, 3},
        {u"1e3", 1, 1},
        {u"1,5", 1, 1}, // a decimal comma is not part of a number, whatever the locale
        {u"", 0, 0},
        {u"   ", 0, 0},
        {u"abc", 0, 0},
        {u"-", 0, 0},
        {u"+.", 0, 0},
        {u"- 5", 0, 0},
        {u"\u0665", 0, 0}, // an Arabic-Indic digit
        {u"2147483647", 2147483647, 2147483647},
        {u"2147483648", 2147483648.0, 2147483647},
        {u"99999999999", 99999999999.0, 2147483647},
        {u"-99999999999", -99999999999.0, -2147483647 - 1},
        {u"-2147483648.9", -2147483648.9, -2147483647 - 1},
    };
    for (const Case &c : table) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_DOUBLE_EQ(Numbers::readNumber(text), c.number) << text.toStdString();
        EXPECT_EQ(Numbers::readInt32(text), c.int32) << text.toStdString();
    }
}

TEST(Numbers, ExtremesAndTheUsersLocale)
{
    // Four hundred nines exceed the largest double, about 1.8e308; the finite maximum is expected,
    // not infinity.
    const QString huge = QStringLiteral("9").repeated(400);
    EXPECT_EQ(Numbers::readNumber(huge), std::numeric_limits<double>::max());
    EXPECT_EQ(Numbers::readNumber(QStringLiteral("-") + huge), -std::numeric_limits<double>::max());
    EXPECT_EQ(Numbers::readInt32(huge), 2147483647);
    EXPECT_EQ(Numbers::readNumber(QStringLiteral("0.") + QStringLiteral("0").repeated(400) + QStringLiteral("1")), 0.0);

    EXPECT_EQ(Numbers::toInt32(std::nan("")), 0);
    EXPECT_EQ(Numbers::toInt32(std::numeric_limits<double>::infinity()), 2147483647);
    EXPECT_EQ(Numbers::toInt32(-std::numeric_limits<double>::infinity()), -2147483647 - 1);
    EXPECT_EQ(Numbers::toInt32(16.99999), 16);

    // A locale with a decimal comma does not change how "1.5" reads.
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = old ? old : "C";
    // setlocale returns null and changes nothing when this locale is not installed; the checks are
    // then skipped.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        EXPECT_DOUBLE_EQ(Numbers::readNumber(u"1.5"), 1.5);
        EXPECT_DOUBLE_EQ(Numbers::readNumber(u"1,5"), 1.0);
        std::setlocale(LC_NUMERIC, saved.c_str());
    }
}

} // namespace
