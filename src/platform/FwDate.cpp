/*
 * Converts between a count of seconds and calendar fields. Fields go through secondsOf() to become
 * days and then seconds; the getters split the count with dayNumber() and secondOfDay() and let
 * civilFromDays() find year, month and day. Day numbers in the helpers count from 1970-01-01 but
 * m_seconds counts from 1904-01-01, so kEpochDays is subtracted on the way in and added on the way
 * out. fromSqlText() checks its fields before building a date, because fromFields() carries bad
 * values over instead of refusing them.
 */
#include "platform/FwDate.h"

#include <QChar>

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Floor division and modulo, so that dates before the epoch split into fields correctly.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    // C++ division rounds toward zero, so a negative inexact quotient needs one less: -1 / 86400
    // is 0 and becomes -1, which makes floorMod(-1, 86400) 86399.
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b)
{
    return a - floorDiv(a, b) * b;
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1 .. 12).
constexpr std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    // Years are counted from March here, so January and February belong to the year before and a
    // leap day falls at the very end.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;                                  // [0, 399]
    // March becomes month 0 and February month 11; (153 * month + 2) / 5 is the number of days
    // before that month, such as 31 for April and 61 for May.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1; // [0, 365]
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // [0, 146096]
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era 4 and doe
    // 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

struct Civil
{
    std::int64_t year;
    int month;
    int day;
};

// The inverse of daysFromCivil(), with the same March-based years and 400-year eras of 146097
// days.
constexpr Civil civilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;                                      // [0, 146096]
    // Takes the leap days out before dividing by 365. The last term matters on the era's final
    // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // [0, 399]
    const std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100); // [0, 365]
    // For doy 306 this gives 1532 / 153 = 10, which is January, and the next line gives day 306 -
    // 306 + 1 = 1.
    const std::int64_t mp = (5 * doy + 2) / 153;                      // [0, 11]
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    return {m <= 2 ? y + 1 : y, m, d};
}

constexpr std::int64_t kEpochDays = daysFromCivil(1904, 1, 1); // relative to 1970-01-01

static_assert(kEpochDays == -24107);

std::int64_t secondsOf(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                       std::int64_t second)
{
    // Month carries into the year; everything below the month carries through plain addition.
    year += floorDiv(month - 1, 12);
    // The year above must be adjusted first, since this overwrites month. Month 0 of 2024 has
    // given 2023 there and gives 11 + 1 = 12 here.
    month = floorMod(month - 1, 12) + 1;
    // Counting from the first of the month lets day run past either end: day 0 of March is one day
    // before 1 March.
    const std::int64_t days = daysFromCivil(year, month, 1) - kEpochDays + (day - 1);
    return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::int64_t dayNumber(std::int64_t totalSeconds)
{
    // Rounding down puts second -1 on 1903-12-31, and secondOfDay() then gives 86399, or 23:59:59.
    return floorDiv(totalSeconds, kSecondsPerDay) + kEpochDays;
}

int secondOfDay(std::int64_t totalSeconds)
{
    return int(floorMod(totalSeconds, kSecondsPerDay));
}

QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// Reads exactly n ASCII digits at text[pos]; -1 when they are not all digits.
int readDigits(QStringView text, qsizetype pos, int n)
{
    if (pos + n > text.size())
        return -1;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = text[pos + i];
        // Compares with ASCII digits because QChar::isDigit() would also accept digits of other
        // scripts, which the subtraction below cannot convert.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}

} // namespace

FwDate FwDate::fromFields(int year, int month, int day, int hour, int minute, int second)
{
    return FwDate(secondsOf(year, month, day, hour, minute, second));
}

int FwDate::year() const
{
    return int(civilFromDays(dayNumber(m_seconds)).year);
}

int FwDate::month() const
{
    return civilFromDays(dayNumber(m_seconds)).month;
}

int FwDate::day() const
{
    return civilFromDays(dayNumber(m_seconds)).day;
}

int FwDate::hour() const
{
    return secondOfDay(m_seconds) / 3600;
}

int FwDate::minute() const
{
    return secondOfDay(m_seconds) / 60 % 60;
}

int FwDate::second() const
{
    return secondOfDay(m_seconds) % 60;
}

// floorMod keeps days before 1970 in range: day -1 gives 3 + 1 = 4, a Wednesday.
int FwDate::dayOfWeek() const
{
    // 1970-01-01 was a Thursday (5 when Sunday is 1).
    return int(floorMod(dayNumber(m_seconds) + 4, 7)) + 1;
}

int FwDate::dayOfYear() const
{
    const std::int64_t days = dayNumber(m_seconds);
    return int(days - daysFromCivil(civilFromDays(days).year, 1, 1)) + 1;
}

// 29 February moved to a common year becomes 1 March, because the day is kept and carries over.
void FwDate::setYear(int year)
{
    *this = fromFields(year, month(), day(), hour(), minute(), second());
}

// The kept day can push the result a month further: 31 January 2023 set to month 2 becomes 3
// March.
void FwDate::setMonth(int month)
{
    *this = fromFields(year(), month, day(), hour(), minute(), second());
}

void FwDate::setDay(int day)
{
    *this = fromFields(year(), month(), day, hour(), minute(), second());
}

void FwDate::setHour(int hour)
{
    *this = fromFields(year(), month(), day(), hour, minute(), second());
}

void FwDate::setMinute(int minute)
{
    *this = fromFields(year(), month(), day(), hour(), minute, second());
}

void FwDate::setSecond(int second)
{
    *this = fromFields(year(), month(), day(), hour(), minute(), second);
}

QString FwDate::sqlDate() const
{
    const Civil c = civilFromDays(dayNumber(m_seconds));
    return QStringLiteral("%1-%2-%3")
        .arg(qlonglong(c.year), 4, 10, QLatin1Char('0'))
        .arg(twoDigits(c.month), twoDigits(c.day));
}

QString FwDate::sqlDateTime() const
{
    const int s = secondOfDay(m_seconds);
    return sqlDate() + QLatin1Char(' ') + twoDigits(s / 3600) + QLatin1Char(':') + twoDigits(s / 60 % 60) +
           QLatin1Char(':') + twoDigits(s % 60);
}

bool FwDate::isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int FwDate::daysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool FwDate::isValidDate(int year, int month, int day)
{
    // A month outside 1 .. 12 has 0 days, so no day passes.
    return day >= 1 && day <= daysInMonth(year, month);
}

FwDate FwDate::fromSqlText(QStringView text)
{
    const QStringView t = text.trimmed();
    // The two accepted lengths also keep the fixed positions read below inside the text.
    if (t.size() != 10 && t.size() != 19)
        return FwDate();
    const int y = readDigits(t, 0, 4);
    const int mo = readDigits(t, 5, 2);
    const int d = readDigits(t, 8, 2);
    // Only the year needs its own test for -1: isValidDate() refuses a month or day of -1, but
    // takes any year.
    if (y < 0 || t[4] != QLatin1Char('-') || t[7] != QLatin1Char('-') || !isValidDate(y, mo, d))
        return FwDate();
    if (t.size() == 10)
        return fromFields(y, mo, d);
    const int h = readDigits(t, 11, 2);
    const int mi = readDigits(t, 14, 2);
    const int s = readDigits(t, 17, 2);
    // The ranges are tested here because fromFields() would turn 24:00:00 into midnight of the
    // next day.
    if (t[10] != QLatin1Char(' ') || t[13] != QLatin1Char(':') || t[16] != QLatin1Char(':') || h < 0 || h > 23 ||
        mi < 0 || mi > 59 || s < 0 || s > 59)
        return FwDate();
    return fromFields(y, mo, d, h, mi, s);
}
