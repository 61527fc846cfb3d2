/*
 * Builds the schedule form by replacing placeholders in a private copy of its template. The
 * language texts and day and month names go in first, then the values of the message that recnum
 * names, and last the placeholders of choices not selected are emptied. The finished page reaches
 * the context only at the end, so an invalid or unknown record number gives a 404 without any of
 * it.
 */
#include "web/ScheduleHandler.h"

#include "web/PageTemplates.h"
#include "web/WebPages.h"
#include "web/http/HTTPRequestContext.h"

#include "core/Database.h"
#include "core/Languages.h"
#include "core/MainModule.h"

namespace {

// HTML boolean attributes count by being present, so an unselected choice needs its placeholder
// replaced by nothing, not by a false value.
const QByteArray kSelectedMark = QByteArrayLiteral("selected=\"selected\"");
const QByteArray kCheckedMark = QByteArrayLiteral("checked=\"checked\"");
const QByteArray kScheduleTypeMark = QByteArrayLiteral("checked=\"\"");

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

QByteArray numbered(const char *family, qint64 n)
{
    // The closing ">" is part of the search text: numbered("<HOUR", 1) gives "<HOUR1>", which does
    // not match inside "<HOUR12>" or "<HOURS>".
    return QByteArray(family) + QByteArray::number(n) + '>';
}

} // namespace

QByteArray ScheduleHandler::STime(const FwDate &date)
{
    return QByteArray::number(date.hour()).rightJustified(2, '0') + ':' +
           QByteArray::number(date.minute()).rightJustified(2, '0');
}

QByteArray ScheduleHandler::SDate(const FwDate &date)
{
    // Month and day are padded to two digits, the year is left as it is.
    return QByteArray::number(date.year()) + '-' + QByteArray::number(date.month()).rightJustified(2, '0') + '-' +
           QByteArray::number(date.day()).rightJustified(2, '0');
}

void ScheduleHandler::HandleRequest(HTTPRequestContext &context)
{
    PageTemplates::require(PageTemplates::Page::Schedule); // without its templates there is no page
    const std::optional<std::int32_t> r = acceptRecNum(context.Variable("recnum"));
    QByteArray page = PageTemplates::TPL_Schedule();
    page.replace("<RECNUM>", r ? QByteArray::number(*r) : QByteArray());

    page.replace("<ACTIVE>", utf8(Languages::XActive()));
    page.replace("<EVERY>", utf8(Languages::XEvery()));
    page.replace("<HOURS>", utf8(Languages::Xhours()));
    page.replace("<DAYNAME_A>", utf8(Languages::XDay()));
    page.replace("<DAYNAME_B>", utf8(Languages::XWorkday()));
    // Saturday and Sunday (the short-name table counts from Sunday).
    page.replace("<DAYNAME_C>",
                 utf8(MainModule::DayShortName(7) + QStringLiteral(" & ") + MainModule::DayShortName(1)));
    for (int n = 1; n <= 7; ++n)
        page.replace(QByteArray("<DAYNAME_") + QByteArray::number(n) + '>', utf8(MainModule::DayLongName(n)));
    page.replace("<HOUR>", utf8(Languages::XHour()));
    page.replace("<AT>", utf8(Languages::XAT()));
    page.replace("<EVERYMONTH>", utf8(Languages::XeveryMonth()));
    page.replace("<ONCEAYEAR>", utf8(Languages::XOnceAYear()));
    for (int n = 1; n <= 12; ++n)
        page.replace(numbered("<MONTHNAME", n), utf8(MainModule::MonthLongName(n)));
    page.replace("<PROGRESSIVE>", utf8(Languages::Xprogressive()));
    page.replace("<DECREASE>", utf8(Languages::XDecrease()));
    page.replace("<PERCENT>", utf8(Languages::XPercent()));
    page.replace("<STARTTEXT>", utf8(Languages::XStartDate()));
    page.replace("<ENDTEXT>", utf8(Languages::XEndDate()));
    page.replace("<SAVE>", utf8(Languages::XSave()));

    if (!r) {
        context.StatusCode = 404;
        return;
    }
    // webDatabase() throws when no database is open, so that case does not end as a 404.
    const std::optional<Msg> found = webDatabase().loadMessage(*r);
    if (!found) {
        context.StatusCode = 404;
        return;
    }
    const Msg &m = *found;
    const qint32 i = m.ScheduleInterval;
    // Refers into found, which must stay alive and unchanged until the page is filled.
    const FwDate &t = m.ScheduleTimeDate;

    page.replace("<ACTIVECHECK>", m.Active ? kCheckedMark : QByteArray());
    // A last-send time of zero seconds or less counts as never sent and leaves the place empty.
    page.replace("<LASTSEND>", m.LastSend.totalSeconds() > 0
                                   ? utf8(Languages::XLastSend() + QLatin1Char(' ') + m.LastSend.sqlDateTime())
                                   : QByteArray());
    page.replace(numbered("<SCHEDTYPE", m.ScheduleType), kScheduleTypeMark);
    // The one interval is marked in every family that can show it, whatever the schedule type;
    // replacing a placeholder that the template lacks changes nothing. An interval of 24 marks
    // <HOUR24>, <DAY24>, <MONTHDAY24> and <HOUR2_24>, and as days <DAYS1>.
    page.replace(numbered("<HOUR", i), kSelectedMark);
    page.replace(numbered("<DAY", i), kSelectedMark);
    // The cast drops the fraction: 72 hours give <DAYS3>, 36 give <DAYS1>, and anything from 0 to
    // 23 gives <DAYS0>.
    page.replace(numbered("<DAYS", static_cast<qint64>(i / 24.0)), kSelectedMark);
    page.replace("<TIME1>", STime(t));
    page.replace(numbered("<MONTHDAY", i), kSelectedMark);
    page.replace("<TIME2>", STime(t));
    // Month and day of month come from the date part of ScheduleTimeDate, while its time part
    // fills all three time fields.
    page.replace(numbered("<MONTH", t.month()), kSelectedMark);
    page.replace(numbered("<MONTHDAY2_", t.day()), kSelectedMark);
    page.replace("<TIME3>", STime(t));
    page.replace(numbered("<HOUR2_", i), kSelectedMark);
    page.replace(numbered("<PERCENT", m.SchedulePercent), kSelectedMark);
    page.replace("<HASSTART>", m.HasStartDate ? kCheckedMark : QByteArray());
    page.replace("<STARTDATE>", SDate(m.StartDate));
    page.replace("<HASEND>", m.HasEndDate ? kCheckedMark : QByteArray());
    page.replace("<ENDDATE>", SDate(m.EndDate));

    static const char *const kFamilies[] = {"<SCHEDTYPE", "<HOUR",       "<DAY",    "<DAYS",   "<MONTHDAY",
                                            "<MONTH",     "<MONTHDAY2_", "<HOUR2_", "<PERCENT"};
    // This must follow the marking above, or no placeholder would be left to mark. It reaches
    // numbers 0 to 51 only, so a template choice with a higher number needs a larger bound here.
    for (int n = 0; n <= 51; ++n)
        for (const char *family : kFamilies)
            page.replace(numbered(family, n), QByteArray());

    context.Buffer.assign(page.constData(), static_cast<size_t>(page.size()));
    context.StatusCode = 200;
}
