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

IndexHandler::IndexHandler()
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
    Database &db = webDatabase();
    const int year = Clock::current().now().year();
    const std::optional<Database::ChangeStamp> stamp = db.changeStamp();
    // Only this program's own writes since the last build (or none), all of them named.
    const bool ownWritesOnly = m_page && stamp && m_version && m_version->year == year && !m_writtenAll &&
                               m_version->stamp.connection == stamp->connection &&
                               m_version->stamp.file == stamp->file &&
                               m_version->stamp.dataVersion == stamp->dataVersion;
    if (!ownWritesOnly || !m_written.empty()) {
        const QByteArray rowTemplate = PageTemplates::TPL_MailList2();
        const QByteArray frameTemplate = PageTemplates::TPL_MailList1();
        const bool sameTemplates = rowTemplate == m_rowTemplate && frameTemplate == m_frameTemplate;
        if (!sameTemplates)
            m_rows.clear();
        if (!sameTemplates || !m_rowPieces)
            m_rowPieces = std::make_unique<const RowTemplate>(rowTemplate);
        m_rowTemplate = rowTemplate;
        m_frameTemplate = frameTemplate;
        // Until this build is done, the next request builds from the whole table.
        m_page.reset();
        m_writtenAll = true;
        const std::vector<qint32> written(m_written.begin(), m_written.end());
        m_written.clear();
        if (ownWritesOnly && sameTemplates)
            readWritten(db, written);
        else
            readAll(db);
        m_page = assemble(year);
        m_writtenAll = false;
    }
    if (stamp)
        m_version = Version{*stamp, year};
    else
        m_version.reset();
    context.SharedBuffer = m_page;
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
    // The rows of the last build and the rows read now are both in RecNum order: a row that
    // shows the same as before keeps its HTML.
    std::vector<BuiltRow> rows;
    rows.reserve(m_rows.size() + 16);
    std::size_t old = 0;
    const bool read = db.visitMessageList([&](const Database::MessageListRow &r) {
        while (old < m_rows.size() && m_rows[old].recNum < r.recNum)
            ++old;
        if (old < m_rows.size()) {
            BuiltRow &before = m_rows[old];
            if (before.recNum == r.recNum && before.active == r.active && before.subject == r.subject &&
                before.to == r.to) {
                rows.push_back(std::move(before));
                ++old;
                return;
            }
        }
        rows.push_back(buildRow(r));
    });
    m_rows.swap(rows);
    if (!read) {
        m_rows.clear();
        throw std::runtime_error("table Messages lacks a column of the list");
    }
}

void IndexHandler::readWritten(Database &db, const std::vector<qint32> &recNums)
{
    // Sorted record numbers: each is found, added or removed in place.
    const bool read = db.visitMessageListRows(recNums, [&](qint32 recNum, const Database::MessageListRow *r) {
        const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), recNum,
                                         [](const BuiltRow &b, qint32 n) { return b.recNum < n; });
        const bool listed = at != m_rows.end() && at->recNum == recNum;
        if (r && listed) {
            if (at->active != r->active || at->subject != r->subject || at->to != r->to)
                *at = buildRow(*r);
        } else if (r) {
            m_rows.insert(at, buildRow(*r));
        } else if (listed) {
            m_rows.erase(at);
        }
    });
    if (!read) {
        m_rows.clear();
        throw std::runtime_error("table Messages could not be read");
    }
}

std::shared_ptr<const std::string> IndexHandler::assemble(int year) const
{
    QByteArray frame = m_frameTemplate;
    frame.replace("<YEAR>", QByteArray::number(year));
    frame.replace("<VERSION>", webVersionText());
    frame.replace("<MSGLIST>", utf8(Languages::MnuList()));
    frame.replace("<SUBJECT>", utf8(Languages::XSubject()));
    frame.replace("<TO>", utf8(Languages::XTo()));

    const QByteArray filler = m_rows.size() < 15 ? PageTemplates::TPL_MailList3() + "\r\n" : QByteArray();
    std::size_t listSize = filler.size() * (m_rows.size() < 15 ? 15 - m_rows.size() : 0);
    for (const BuiltRow &r : m_rows)
        listSize += std::size_t(r.html.size());

    // The rows go wherever the frame says, after its own placeholders were filled in.
    static constexpr QByteArrayView kList("<MESSAGELIST>");
    std::vector<QByteArrayView> parts;
    qsizetype from = 0;
    for (qsizetype at; (at = frame.indexOf(kList, from)) >= 0; from = at + kList.size())
        parts.push_back(QByteArrayView(frame).sliced(from, at - from));
    parts.push_back(QByteArrayView(frame).sliced(from));

    auto page = std::make_shared<std::string>();
    page->reserve(std::size_t(frame.size()) + listSize * (parts.size() - 1));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        page->append(parts[i].data(), std::size_t(parts[i].size()));
        if (i + 1 == parts.size())
            break;
        for (const BuiltRow &r : m_rows)
            page->append(r.html.constData(), std::size_t(r.html.size()));
        for (std::size_t n = m_rows.size(); n < 15; ++n)
            page->append(filler.constData(), std::size_t(filler.size()));
    }
    return page;
}
