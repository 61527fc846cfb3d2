#include "web/IndexHandler.h"

#include "web/PageTemplates.h"
#include "web/WebPages.h"
#include "web/http/HTTPRequestContext.h"

#include "core/Languages.h"
#include "core/MainModule.h"
#include "platform/Clock.h"

#include <QByteArrayView>
#include <QList>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace {

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

// htmlEscape of UTF-8 text, appended to out: the runs between special characters whole.
void appendEscaped(QByteArray &out, QByteArrayView text)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char *entity = nullptr;
        switch (text[i]) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        default:
            continue;
        }
        out.append(text.data() + run, i - run);
        out.append(entity);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

// The subject as the list shows it: cut to 47 characters (code points) and "..." when longer
// than 50.
QString listSubject(const QString &subject)
{
    const QList<uint> codePoints = subject.toUcs4();
    if (codePoints.size() <= 50)
        return subject;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()), 47) + QStringLiteral("...");
}

// A stored text as the list shows it, escaped: valid UTF-8 as it is, anything else read through
// QString as every other page reads text.
void appendText(QByteArray &out, const QByteArray &stored, bool isSubject)
{
    if (!QByteArrayView(stored).isValidUtf8()) {
        const QString text = QString::fromUtf8(stored);
        appendEscaped(out, (isSubject ? listSubject(text) : text).toUtf8());
        return;
    }
    if (isSubject) {
        qsizetype characters = 0;
        qsizetype cut = -1;
        for (qsizetype i = 0; i < stored.size(); ++i) {
            if ((static_cast<unsigned char>(stored[i]) & 0xC0) == 0x80)
                continue; // inside a character
            if (characters == 47)
                cut = i;
            ++characters;
        }
        if (characters > 50) {
            appendEscaped(out, QByteArrayView(stored).first(cut));
            out.append("...");
            return;
        }
    }
    appendEscaped(out, stored);
}

} // namespace

// The row template cut at its placeholders once, so that a row is built by appending.
struct IndexHandler::RowTemplate
{
    enum class Slot { RecNum, Subject, EmailAddress, Image, End };
    struct Piece
    {
        QByteArray text; // copied as it is, then the slot's value
        Slot slot;
    };
    std::vector<Piece> pieces;

    explicit RowTemplate(const QByteArray &tpl)
    {
        static constexpr std::pair<std::string_view, Slot> kNames[] = {{"<RECNUM>", Slot::RecNum},
                                                                       {"<SUBJECT>", Slot::Subject},
                                                                       {"<EMAILADDRESS>", Slot::EmailAddress},
                                                                       {"<IMAGE>", Slot::Image}};
        qsizetype from = 0;
        for (;;) {
            qsizetype at = -1;
            std::pair<std::string_view, Slot> found{{}, Slot::End};
            for (const auto &name : kNames) {
                const qsizetype i = tpl.indexOf(QByteArrayView(name.first.data(), qsizetype(name.first.size())), from);
                if (i >= 0 && (at < 0 || i < at)) {
                    at = i;
                    found = name;
                }
            }
            if (at < 0) {
                pieces.push_back({tpl.mid(from), Slot::End});
                return;
            }
            pieces.push_back({tpl.mid(from, at - from), found.second});
            from = at + qsizetype(found.first.size());
        }
    }
};

IndexHandler::IndexHandler(std::size_t blockRows) : m_blockRows(std::max<std::size_t>(1, blockRows))
{
    m_watch = MainModule::watchListWrites([this](std::optional<qint32> recNum) {
        if (m_writtenAll)
            return;
        if (recNum)
            m_written.insert(*recNum);
        // Many rows written while nobody asked for the page: reading the table is cheaper then.
        if (!recNum || m_written.size() > kMostRowsReadAgain) {
            m_writtenAll = true;
            m_written.clear();
        }
    });
}

IndexHandler::~IndexHandler()
{
    MainModule::unwatchListWrites(m_watch);
}

void IndexHandler::HandleRequest(HTTPRequestContext &context)
{
    PageTemplates::require(PageTemplates::Page::MailList); // without its templates there is no page
    Database &db = webDatabase();
    const int year = Clock::current().now().year();
    const std::optional<Database::ChangeStamp> stamp = db.changeStamp();
    // Only this program's own writes since the last build (or none), all of them named: those of
    // the main connection, and the intake's, which name their rows once their messages are
    // answered (a page built before that is built again then).
    const bool ownWritesOnly = m_pageBuilt && stamp && m_version && m_version->year == year && !m_writtenAll &&
                               stamp->onlyOwnWritesSince(m_version->stamp);
    if (!ownWritesOnly || !m_written.empty()) {
        const QByteArray rowTemplate = PageTemplates::TPL_MailList2();
        const QByteArray frameTemplate = PageTemplates::TPL_MailList1();
        const bool sameTemplates = rowTemplate == m_rowTemplate && frameTemplate == m_frameTemplate;
        if (!sameTemplates)
            m_blocks.clear();
        if (!sameTemplates || !m_rowPieces)
            m_rowPieces = std::make_unique<const RowTemplate>(rowTemplate);
        m_rowTemplate = rowTemplate;
        m_frameTemplate = frameTemplate;
        // Until this build is done, the next request builds from the whole table.
        m_page.clear();
        m_pageBuilt = false;
        m_writtenAll = true;
        const std::vector<qint32> written(m_written.begin(), m_written.end());
        m_written.clear();
        if (ownWritesOnly && sameTemplates)
            readWritten(db, written);
        else
            readAll(db);
        m_page = assemble(year);
        m_pageBuilt = true;
        m_writtenAll = false;
    }
    if (stamp)
        m_version = Version{*stamp, year};
    else
        m_version.reset();
    context.Buffer.clear();
    context.SharedBody = m_page;
    context.StatusCode = 200;
}

IndexHandler::BuiltRow IndexHandler::buildRow(const Database::MessageListRow &r) const
{
    const RowTemplate &row = *m_rowPieces;
    BuiltRow built{r.recNum, r.active, r.subject.toByteArray(), r.to.toByteArray(), {}};
    QByteArray &html = built.html;
    for (const RowTemplate::Piece &piece : row.pieces) {
        html += piece.text;
        switch (piece.slot) {
        case RowTemplate::Slot::RecNum:
            html += QByteArray::number(r.recNum);
            break;
        case RowTemplate::Slot::Subject:
            appendText(html, built.subject, true);
            break;
        case RowTemplate::Slot::EmailAddress:
            appendText(html, built.to, false);
            break;
        case RowTemplate::Slot::Image:
            html += r.active ? QByteArrayLiteral("Check") : QByteArrayLiteral("NoCheck");
            break;
        case RowTemplate::Slot::End:
            break;
        }
    }
    html += "\r\n";
    return built;
}

void IndexHandler::readAll(Database &db)
{
    ++m_wholeTableReads;
    // The rows of the last build and the rows read now are both in RecNum order: a row that
    // shows the same as before keeps its HTML, and a block that comes back whole, each row
    // unchanged and in the same order, keeps its joined HTML. New blocks begin where old ones
    // began, so that one changed row does not shift every block after it.
    std::vector<std::size_t> oldSizes;
    oldSizes.reserve(m_blocks.size());
    for (const Block &b : m_blocks)
        oldSizes.push_back(b.rows.size());
    std::vector<Block> blocks;
    std::size_t oldBlock = 0;
    std::size_t oldRow = 0;
    std::size_t source = 0; // the old block that the block being filled repeats, while intact
    bool intact = false;
    const auto close = [&] {
        if (!blocks.empty() && intact && blocks.back().rows.size() == oldSizes[source])
            blocks.back().html = m_blocks[source].html;
    };
    const bool read = db.visitMessageList([&](const Database::MessageListRow &r) {
        while (oldBlock < m_blocks.size()) {
            const std::vector<BuiltRow> &rows = m_blocks[oldBlock].rows;
            if (oldRow >= rows.size()) {
                ++oldBlock;
                oldRow = 0;
            } else if (rows[oldRow].recNum < r.recNum) {
                ++oldRow; // gone
            } else {
                break;
            }
        }
        std::optional<BuiltRow> kept;
        const std::size_t fromBlock = oldBlock;
        const std::size_t fromRow = oldRow;
        if (oldBlock < m_blocks.size()) {
            BuiltRow &before = m_blocks[oldBlock].rows[oldRow];
            if (before.recNum == r.recNum && before.active == r.active && before.subject == r.subject &&
                before.to == r.to) {
                kept = std::move(before);
                ++oldRow;
            }
        }
        const std::size_t filled = blocks.empty() ? 0 : blocks.back().rows.size();
        const bool startsOld = kept && fromRow == 0;
        if (blocks.empty() || (filled > 0 && startsOld) || filled >= 2 * m_blockRows ||
            (filled >= m_blockRows && !intact)) {
            close();
            blocks.emplace_back();
            intact = startsOld;
            source = fromBlock;
        } else if (intact && !(kept && fromBlock == source && fromRow == filled)) {
            intact = false;
        }
        blocks.back().rows.push_back(kept ? std::move(*kept) : buildRow(r));
    });
    close();
    m_blocks.swap(blocks);
    if (!read) {
        m_blocks.clear();
        throw std::runtime_error("table Messages lacks a column of the list");
    }
}

void IndexHandler::readWritten(Database &db, const std::vector<qint32> &recNums)
{
    // Sorted record numbers: each is found, added or removed in place, and only the blocks
    // that changed are joined again.
    const auto blockOf = [this](qint32 recNum) {
        auto at = std::lower_bound(m_blocks.begin(), m_blocks.end(), recNum,
                                   [](const Block &b, qint32 n) { return b.rows.back().recNum < n; });
        return at == m_blocks.end() && !m_blocks.empty() ? at - 1 : at;
    };
    const bool read = db.visitMessageListRows(recNums, [&](qint32 recNum, const Database::MessageListRow *r) {
        if (m_blocks.empty()) {
            if (r)
                m_blocks.push_back(Block{{buildRow(*r)}, nullptr});
            return;
        }
        const auto block = blockOf(recNum);
        std::vector<BuiltRow> &rows = block->rows;
        const auto at = std::lower_bound(rows.begin(), rows.end(), recNum,
                                         [](const BuiltRow &b, qint32 n) { return b.recNum < n; });
        const bool listed = at != rows.end() && at->recNum == recNum;
        if (r && listed) {
            if (at->active != r->active || at->subject != r->subject || at->to != r->to) {
                *at = buildRow(*r);
                block->html.reset();
            }
        } else if (r) {
            rows.insert(at, buildRow(*r));
            block->html.reset();
            if (rows.size() > 2 * m_blockRows) {
                // Split in two halves.
                Block second;
                second.rows.assign(std::make_move_iterator(rows.begin() + std::ptrdiff_t(rows.size() / 2)),
                                   std::make_move_iterator(rows.end()));
                rows.resize(rows.size() / 2);
                m_blocks.insert(block + 1, std::move(second));
            }
        } else if (listed) {
            rows.erase(at);
            block->html.reset();
            const std::size_t i = std::size_t(block - m_blocks.begin());
            if (rows.empty()) {
                m_blocks.erase(block);
            } else if (rows.size() < m_blockRows / 4 && m_blocks.size() > 1) {
                // A small block joins a neighbour, so that the page does not end as many pieces.
                const std::size_t other = i > 0 ? i - 1 : i + 1;
                const std::size_t first = std::min(i, other);
                std::vector<BuiltRow> &into = m_blocks[first].rows;
                std::vector<BuiltRow> &from = m_blocks[first + 1].rows;
                into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
                m_blocks[first].html.reset();
                m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(first + 1));
            }
        }
    });
    if (!read) {
        m_blocks.clear();
        throw std::runtime_error("table Messages could not be read");
    }
}

std::size_t IndexHandler::rowCount() const
{
    std::size_t n = 0;
    for (const Block &b : m_blocks)
        n += b.rows.size();
    return n;
}

std::vector<std::shared_ptr<const std::string>> IndexHandler::assemble(int year)
{
    QByteArray frame = m_frameTemplate;
    frame.replace("<YEAR>", QByteArray::number(year));
    frame.replace("<VERSION>", webVersionText());
    frame.replace("<MSGLIST>", utf8(Languages::MnuList()));
    frame.replace("<SUBJECT>", utf8(Languages::XSubject()));
    frame.replace("<TO>", utf8(Languages::XTo()));

    for (Block &b : m_blocks) {
        if (b.html)
            continue;
        std::size_t size = 0;
        for (const BuiltRow &r : b.rows)
            size += std::size_t(r.html.size());
        auto html = std::make_shared<std::string>();
        html->reserve(size);
        for (const BuiltRow &r : b.rows)
            html->append(r.html.constData(), std::size_t(r.html.size()));
        b.html = std::move(html);
    }
    const std::size_t rows = rowCount();
    std::shared_ptr<const std::string> fillers;
    if (rows < 15) {
        const QByteArray filler = PageTemplates::TPL_MailList3() + "\r\n";
        std::string all;
        for (std::size_t n = rows; n < 15; ++n)
            all.append(filler.constData(), std::size_t(filler.size()));
        fillers = std::make_shared<const std::string>(std::move(all));
    }

    // The rows go wherever the frame says, after its own placeholders were filled in.
    static constexpr QByteArrayView kList("<MESSAGELIST>");
    std::vector<std::shared_ptr<const std::string>> page;
    const auto add = [&page](std::shared_ptr<const std::string> piece) {
        if (piece && !piece->empty())
            page.push_back(std::move(piece));
    };
    qsizetype from = 0;
    for (qsizetype at; (at = frame.indexOf(kList, from)) >= 0; from = at + kList.size()) {
        add(std::make_shared<const std::string>(frame.constData() + from, std::size_t(at - from)));
        for (const Block &b : m_blocks)
            add(b.html);
        add(fillers);
    }
    add(std::make_shared<const std::string>(frame.constData() + from, std::size_t(frame.size() - from)));
    return page;
}
