#include "web/IndexHandler.h"

#include "web/PageTemplates.h"
#include "web/WebPages.h"
#include "web/http/HTTPRequestContext.h"

#include "core/Languages.h"
#include "platform/Clock.h"

#include <QByteArrayView>
#include <QList>

#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace {

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

// The row template cut at its placeholders once, so that a row is built by appending.
struct RowTemplate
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

void IndexHandler::HandleRequest(HTTPRequestContext &context)
{
    Database &db = webDatabase();
    const int year = Clock::current().now().year();
    const std::optional<Database::ChangeStamp> stamp = db.changeStamp();
    std::optional<Version> v;
    if (stamp)
        v = Version{*stamp, year};
    if (!v || v != m_version) {
        m_page = buildPage(db, year);
        m_version = v;
    }
    context.Buffer.assign(m_page.constData(), static_cast<size_t>(m_page.size()));
    context.StatusCode = 200;
}

QByteArray IndexHandler::buildPage(Database &db, int year)
{
    QByteArray frame = PageTemplates::TPL_MailList1();
    frame.replace("<YEAR>", QByteArray::number(year));
    frame.replace("<VERSION>", webVersionText());
    frame.replace("<MSGLIST>", utf8(Languages::MnuList()));
    frame.replace("<SUBJECT>", utf8(Languages::XSubject()));
    frame.replace("<TO>", utf8(Languages::XTo()));

    const QByteArray rowTemplate = PageTemplates::TPL_MailList2();
    if (rowTemplate != m_rowTemplate) {
        m_rows.clear();
        m_rowTemplate = rowTemplate;
    }
    const RowTemplate row(rowTemplate);

    // The rows of the last build and the rows read now are both in RecNum order: a row that
    // shows the same as before keeps its HTML.
    std::vector<BuiltRow> rows;
    rows.reserve(m_rows.size() + 16);
    std::size_t old = 0;
    qsizetype listSize = 0;
    const bool read = db.visitMessageList([&](const Database::MessageListRow &r) {
        while (old < m_rows.size() && m_rows[old].recNum < r.recNum)
            ++old;
        if (old < m_rows.size()) {
            BuiltRow &before = m_rows[old];
            if (before.recNum == r.recNum && before.active == r.active && before.subject == r.subject &&
                before.to == r.to) {
                listSize += before.html.size();
                rows.push_back(std::move(before));
                ++old;
                return;
            }
        }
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
        listSize += html.size();
        rows.push_back(std::move(built));
    });
    m_rows.swap(rows);
    if (!read) {
        m_rows.clear();
        throw std::runtime_error("table Messages lacks a column of the list");
    }

    QByteArray list;
    const QByteArray filler = m_rows.size() < 15 ? PageTemplates::TPL_MailList3() + "\r\n" : QByteArray();
    list.reserve(listSize + filler.size() * 15);
    for (const BuiltRow &r : m_rows)
        list += r.html;
    for (std::size_t n = m_rows.size(); n < 15; ++n)
        list += filler;

    // The rows go where the frame says, after its own placeholders were filled in.
    frame.replace("<MESSAGELIST>", list);
    return frame;
}
