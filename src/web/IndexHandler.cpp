#include "web/IndexHandler.h"

#include "web/PageTemplates.h"
#include "web/WebPages.h"
#include "web/http/HTTPRequestContext.h"

#include "core/Languages.h"
#include "platform/Clock.h"

#include <QList>

#include <stdexcept>

namespace {

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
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
    QByteArray page = PageTemplates::TPL_MailList1();
    page.replace("<YEAR>", QByteArray::number(year));
    page.replace("<VERSION>", webVersionText());
    page.replace("<MSGLIST>", utf8(Languages::MnuList()));
    page.replace("<SUBJECT>", utf8(Languages::XSubject()));
    page.replace("<TO>", utf8(Languages::XTo()));

    const QByteArray rowTemplate = PageTemplates::TPL_MailList2();
    QByteArray list;
    int n = 0;
    const std::optional<std::vector<Database::MessageListRow>> rows = db.loadMessageList();
    if (!rows)
        throw std::runtime_error("table Messages lacks a column of the list");
    list.reserve(rowTemplate.size() * 64);
    for (const Database::MessageListRow &r : *rows) {
        QByteArray row = rowTemplate;
        row.replace("<RECNUM>", QByteArray::number(r.recNum));
        // Cut by characters (code points), then escape.
        const QList<uint> codePoints = r.subject.toUcs4();
        const QString shown = codePoints.size() > 50
                                  ? QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()), 47) +
                                        QStringLiteral("...")
                                  : r.subject;
        row.replace("<SUBJECT>", htmlEscape(shown));
        row.replace("<EMAILADDRESS>", htmlEscape(r.to));
        row.replace("<IMAGE>", r.active ? QByteArrayLiteral("Check") : QByteArrayLiteral("NoCheck"));
        list += row;
        list += "\r\n";
        ++n;
    }
    if (n < 15) {
        const QByteArray filler = PageTemplates::TPL_MailList3();
        for (; n < 15; ++n) {
            list += filler;
            list += "\r\n";
        }
    }
    page.replace("<MESSAGELIST>", list);
    return page;
}
