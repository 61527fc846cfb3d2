#pragma once

#include "web/http/HTTPRequestHandler.h"

#include "core/Database.h"

#include <QByteArray>

#include <optional>
#include <vector>

// "/index.htm": every message of table Messages, one row each in record-number order, filled up
// to at least 15 rows.
//
// The page depends only on the table, the current year and texts that are fixed for the run, so
// the last page built is answered again as long as none of those has changed: the database tells
// whether any connection (this program's or another's) has written since. When it has, the page
// is built again from the rows it read, each row's HTML kept from the last build when the row
// shows the same as then.
class IndexHandler : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &context) override;

private:
    QByteArray buildPage(Database &db, int year);

    // One row of the last page built: what it showed, and its HTML with the line end.
    struct BuiltRow
    {
        qint32 recNum = 0;
        bool active = false;
        QByteArray subject;
        QByteArray to;
        QByteArray html;
    };
    std::vector<BuiltRow> m_rows; // in RecNum order
    QByteArray m_rowTemplate;     // the row template they were built with

    struct Version
    {
        Database::ChangeStamp stamp;
        int year = 0;
        bool operator==(const Version &) const = default;
    };
    std::optional<Version> m_version;
    QByteArray m_page;
};
