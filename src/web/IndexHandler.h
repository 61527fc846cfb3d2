#pragma once

#include "web/http/HTTPRequestHandler.h"

#include "core/Database.h"

#include <QByteArray>

#include <optional>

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
        Database::ChangeStamp stamp;
        int year = 0;
        bool operator==(const Version &) const = default;
    };
    std::optional<Version> m_version;
    QByteArray m_page;
};
