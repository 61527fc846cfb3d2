#pragma once

#include <QString>
#include <QStringView>

#include <compare>
#include <cstdint>

// A civil wall-clock date and time (year .. second, no time zone, no milliseconds), counted as
// whole seconds since 1904-01-01 00:00:00. Zero seconds means "never" wherever a date can be unset
// (a message's last sending). Pure calendar arithmetic: no time zone or DST rule is ever applied,
// so every value round-trips to the second.
class FwDate
{
public:
    FwDate() = default;
    explicit FwDate(std::int64_t totalSeconds) : m_seconds(totalSeconds) {}

    // Builds a date from fields. Fields out of their range carry over the way a calendar does:
    // month 13 is January of the next year, day 0 the last day of the previous month, second 60
    // the next minute, and so on.
    static FwDate fromFields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

    std::int64_t totalSeconds() const { return m_seconds; }
    void setTotalSeconds(std::int64_t seconds) { m_seconds = seconds; }

    int year() const;
    int month() const;     // 1 .. 12
    int day() const;       // 1 .. 31
    int hour() const;      // 0 .. 23
    int minute() const;    // 0 .. 59
    int second() const;    // 0 .. 59
    int dayOfWeek() const; // 1 = Sunday .. 7 = Saturday
    int dayOfYear() const; // 1 .. 366

    // Setters keep the other fields and carry over like fromFields().
    void setYear(int year);
    void setMonth(int month);
    void setDay(int day);
    void setHour(int hour);
    void setMinute(int minute);
    void setSecond(int second);

    // "YYYY-MM-DD HH:MM:SS", the form stored in the database and written in the log.
    QString sqlDateTime() const;
    // "YYYY-MM-DD".
    QString sqlDate() const;
    // Reads "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD" (blanks around it allowed). Anything else,
    // an empty text included, gives the zero date ("never").
    static FwDate fromSqlText(QStringView text);

    // The Gregorian calendar's rules, applied to every year.
    static bool isLeapYear(int year);
    // 28 to 31; 0 for a month outside 1 .. 12.
    static int daysInMonth(int year, int month);
    // Whether year-month-day names a real day of the calendar.
    static bool isValidDate(int year, int month, int day);

    friend auto operator<=>(const FwDate &, const FwDate &) = default;

private:
    std::int64_t m_seconds = 0;
};
