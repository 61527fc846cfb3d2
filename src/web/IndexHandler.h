#pragma once

#include "web/http/HTTPRequestHandler.h"

#include "core/Database.h"

#include <QByteArray>

#include <cstddef>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// "/index.htm": every message of table Messages, one row each in record-number order, filled up
// to at least 15 rows.
//
// The page depends only on the table, the current year and texts that are fixed for the run, so
// the last page built is answered again, shared and not copied, as long as none of those has
// changed. This program's writers name the rows they write (MainModule::RefreshList): after such
// writes only those rows are read again and the page is put together from the rows kept. A write
// that names no row, another program's write (the database tells; the commits of the intake's own
// connection are this program's), a new year or another template makes the page built from the
// whole table, each row's HTML kept from the last build when the row shows the same as then.
//
// The rows are kept in blocks of about blockRows consecutive rows, each with its HTML joined
// once; the answer is the frame's pieces and these blocks, each sent as it is. A write rebuilds
// only the blocks of the rows it changed, so a page of 100,000 rows is not copied for one row.
class IndexHandler : public HTTPRequestHandler
{
public:
    static constexpr std::size_t kBlockRows = 2048;
    explicit IndexHandler(std::size_t blockRows = kBlockRows);
    ~IndexHandler() override;
    IndexHandler(const IndexHandler &) = delete;
    IndexHandler &operator=(const IndexHandler &) = delete;

    void HandleRequest(HTTPRequestContext &context) override;

    // How many times the rows were read from the whole table (the first build, and after a
    // change that this program did not name).
    std::size_t wholeTableReads() const { return m_wholeTableReads; }

private:
    // One row of the page: what it showed, and its HTML with the line end.
    struct BuiltRow
    {
        qint32 recNum = 0;
        bool active = false;
        QByteArray subject;
        QByteArray to;
        QByteArray html;
    };
    // Consecutive rows and their HTML joined (null until it is built again).
    struct Block
    {
        std::vector<BuiltRow> rows;
        std::shared_ptr<const std::string> html;
    };
    struct RowTemplate; // the row template cut at its placeholders
    void readAll(Database &db);
    void readWritten(Database &db, const std::vector<qint32> &recNums);
    BuiltRow buildRow(const Database::MessageListRow &r) const;
    std::vector<std::shared_ptr<const std::string>> assemble(int year);
    std::size_t rowCount() const;

    const std::size_t m_blockRows;
    std::vector<Block> m_blocks; // in RecNum order, none empty
    QByteArray m_rowTemplate;    // the templates they were built with
    QByteArray m_frameTemplate;
    std::unique_ptr<const RowTemplate> m_rowPieces;

    struct Version
    {
        Database::ChangeStamp stamp;
        int year = 0;
    };
    std::optional<Version> m_version;
    std::vector<std::shared_ptr<const std::string>> m_page;
    bool m_pageBuilt = false;

    // Rows this program wrote since the page was built; all of them after a write naming none or
    // after more than kMostRowsReadAgain.
    static constexpr std::size_t kMostRowsReadAgain = 10000;
    std::set<qint32> m_written;
    bool m_writtenAll = true;
    int m_watch = 0;
    std::size_t m_wholeTableReads = 0;
};
