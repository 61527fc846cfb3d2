#pragma once

#include <QStringList>

// The month and weekday names of the user's locale, read once from the system locale.
class DateFmt
{
public:
    DateFmt();

    QStringList MonthLong;  // January first, 12 entries
    QStringList MonthShort; // January first, 12 entries
    QStringList DayShort;   // Sunday first, 7 entries
    QStringList DayLong;    // Monday first, 7 entries, each beginning with a capital letter
};
