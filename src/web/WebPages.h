#pragma once

#include "web/HTTPRequestHandler.h"

#include "platform/FwDate.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

class Database;

// A record number from a request: only an optional "-" and decimal digits within the 32-bit
// signed range; anything else names no row.
std::optional<std::int32_t> acceptRecNum(std::string_view text);
// "&", "<", ">" and the double quote as character references, as UTF-8.
QByteArray htmlEscape(const QString &text);
// The application's version, its four numbers joined by ".".
QByteArray webVersionText();

// "/index.htm": every message of table Messages, one row each in record-number order, filled up
// to at least 15 rows.
//
// The page depends only on the table, the current year and texts that are fixed for the run, so
// the last page built is answered again as long as none of those has changed: the database tells
// whether any connection (this program's or another's) has written since.
class IndexHandler : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &context) override;

private:
    QByteArray buildPage(Database &db, int year);

    struct Version
    {
        const void *connection = nullptr;
        QString file;
        qint64 ownChanges = -1;
        qint64 dataVersion = -1;
        int year = 0;
        bool operator==(const Version &) const = default;
    };
    Version m_version;
    QByteArray m_page;
};

// "/schedule.html?recnum=N": the schedule form of one message, or 404.
class ScheduleHandler : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &context) override;
    // "07:05"
    static QByteArray STime(const FwDate &date);
    // "2011-03-09"
    static QByteArray SDate(const FwDate &date);
};

// "/submitform.html": stores the schedule that the form posts, resets the last-send time, answers
// the confirmation page and refreshes the main window's list.
class FormHandler : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &context) override;
    // date gets the year, month and day of "Y-M-D" (exactly three fields, a real calendar day,
    // year 1904 to 9999), all at once; any other text leaves it unchanged.
    static FwDate &GDate(std::string_view text, FwDate &date);
    // date gets the hour and minute of "H:M" (exactly two fields, 0-23 and 0-59) and second 0;
    // any other text leaves it unchanged.
    static FwDate &GTime(std::string_view text, FwDate &date);
};

// The database the pages use; throws when the program has none (the page then answers 500).
Database &webDatabase();
