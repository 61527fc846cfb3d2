/*
 * Reads the month and weekday names from the system locale into a DateFmt, and looks them up by
 * numbers that start at 1. The lookups share one range check, which throws instead of returning an
 * empty name. TimeDiff uses none of these lists; it only compares two dates.
 */
#include "core/DateFmt.h"

#include "core/MainModule.h"

#include <QLocale>

#include <limits>
#include <stdexcept>

namespace {

// Qt numbers the weekdays 1 = Monday .. 7 = Sunday.
constexpr int kSundayFirst[] = {7, 1, 2, 3, 4, 5, 6};

QString capitalised(QString name)
{
    // Some locales write weekdays in lower case: "lundi" becomes "Lundi".
    if (!name.isEmpty())
        name.replace(0, 1, name.left(1).toUpper());
    return name;
}

// The reference points into list; the callers here return a QString copy of it.
const QString &entry(const QStringList &list, int n, const char *what)
{
    if (n < 1 || n > list.size())
        throw std::out_of_range(std::string(what) + ": " + std::to_string(n) + " is out of range");
    return list.at(n - 1);
}

} // namespace

DateFmt::DateFmt()
{
    const QLocale locale = QLocale::system();
    for (int m = 1; m <= 12; ++m) {
        MonthLong << locale.monthName(m, QLocale::LongFormat);
        MonthShort << locale.monthName(m, QLocale::ShortFormat);
    }
    for (int d : kSundayFirst)
        DayShort << locale.dayName(d, QLocale::ShortFormat);
    for (int d = 1; d <= 7; ++d)
        DayLong << capitalised(locale.dayName(d, QLocale::LongFormat));
}

namespace MainModule {

// Day numbers are not interchangeable: 1 is Sunday here but Monday in DayLongName.
QString DayShortName(int n)
{
    return entry(Dateformat()->DayShort, n, "DayShortName");
}

QString DayLongName(int n)
{
    return entry(Dateformat()->DayLong, n, "DayLongName");
}

QString MonthLongName(int n)
{
    return entry(Dateformat()->MonthLong, n, "MonthLongName");
}

// Positive when a is the later date: 90 seconds later gives 1, 59 seconds either way gives 0.
int TimeDiff(const FwDate &a, const FwDate &b)
{
    // Whole minutes, truncated toward zero (integer division does that), kept inside Int32.
    const std::int64_t minutes = (a.totalSeconds() - b.totalSeconds()) / 60;
    // The limits are tested on the 64-bit value, since after the cast to int an excess could no
    // longer be seen.
    if (minutes > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (minutes < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(minutes);
}

} // namespace MainModule
