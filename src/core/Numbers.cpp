/*
 * Turns text into numbers in two stages: readNumber copies the leading sign, digits and fraction
 * into a buffer and parses that, then toInt32 clamps and truncates. No state is kept and no error
 * is reported, so callers cannot tell "0" from "abc".
 */
#include "core/Numbers.h"

#include <QByteArray>
#include <QList>

#include <charconv>
#include <cmath>
#include <limits>

namespace Numbers {

double readNumber(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    QByteArray number; // ASCII only, so the parse below never sees the user's locale
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        // Only a minus is copied, because std::from_chars rejects a leading plus.
        if (text[i] == QLatin1Char('-'))
            number += '-';
        ++i;
    }
    auto isDigit = [&](qsizetype k) {
        return k < text.size() && text[k] >= QLatin1Char('0') && text[k] <= QLatin1Char('9');
    };
    int digits = 0;
    for (; isDigit(i); ++i, ++digits)
        number += char(text[i].unicode());
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        ++i;
        // A point counts only before a digit: "5." reads as 5, ".5" as 0.5.
        if (isDigit(i)) {
            number += '.';
            for (; isDigit(i); ++i, ++digits)
                number += char(text[i].unicode());
        }
    }
    if (digits == 0)
        return 0.0;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(number.constData(), number.constData() + number.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Without an exponent that is either a huge number, or a fraction too close to zero.
        const bool negative = number.startsWith('-');
        const QByteArray whole = number.mid(negative ? 1 : 0).split('.').value(0);
        // A whole part that is empty or all zeros means the value was too small, not too large.
        if (whole.count('0') == whole.size())
            return 0.0;
        return negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    }
    return ec == std::errc() ? value : 0.0;
}

std::int32_t toInt32(double value)
{
    if (std::isnan(value))
        return 0;
    // Clamping comes before the cast, since converting an out-of-range double to an integer is
    // undefined: 3e9 gives 2147483647.
    if (value >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(std::trunc(value));
}

std::int32_t readInt32(QStringView text)
{
    return toInt32(readNumber(text));
}

} // namespace Numbers
