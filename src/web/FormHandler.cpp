#include "web/FormHandler.h"

#include "web/PageTemplates.h"
#include "web/WebPages.h"
#include "web/http/HTTPRequestContext.h"

#include "core/Database.h"
#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/ScheduleForm.h"
#include "platform/Clock.h"

#include <sqlite3.h>

namespace {

QString field(const HTTPRequestContext &c, const char *name)
{
    return QString::fromStdString(c.Variable(name));
}

bool checked(const HTTPRequestContext &c, const char *name)
{
    return c.Variable(name) == "on";
}

QString qtext(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The answer to a schedule the database did not store, never one of success: the log gets the
// database's own words, the page why, in words a person can act on.
void answerNotSaved(HTTPRequestContext &context, const QString &logged, const QByteArray &why)
{
    MainModule::LogIt(QStringLiteral("Database Error: ") + logged);
    const QByteArray page = "<html><head><title>500: Schedule Not Saved</title></head><body><h2>500: Schedule Not "
                            "Saved</h2><p>The schedule was not saved: " +
                            why + "</p></body></html>";
    context.Buffer = page.toStdString();
    context.StatusCode = 500;
}

// Why the open database refused the write.
QByteArray whyRefused(const Database &db)
{
    switch (db.errorCode() & 0xff) {
    case SQLITE_FULL:
        return "the disk is full. Make room on it, then save the schedule again.";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "another program holds the message database locked. Save the schedule again in a moment.";
    default:
        return "the message database could not store it (" + htmlEscape(db.errorMessage()) + ").";
    }
}

// Why there is no database to write to, as the log says it, and what to do about it; whatever is
// at its path is left as it is.
QByteArray whyNoDatabase(const MainModule::DatabaseTrouble &t)
{
    using Kind = MainModule::DatabaseTrouble::Kind;
    QByteArray advice = ".";
    switch (t.kind) {
    case Kind::FolderNotMade:
        advice = ". Make room for it, then save the schedule again.";
        break;
    case Kind::NotAFile:
        advice = ". Move it away (a new database is then made), then save the schedule again.";
        break;
    case Kind::NotADatabase:
        advice = ". Put the message database back, or move the file away (a new database is then made), then save "
                 "the schedule again.";
        break;
    case Kind::AnotherCopy:
        advice = ". This copy ends.";
        break;
    case Kind::Other:
    case Kind::NotOpen:
        break;
    }
    return htmlEscape(t.description()) + advice;
}

} // namespace

FwDate &FormHandler::GDate(std::string_view text, FwDate &date)
{
    return ScheduleForm::readDate(qtext(text), date);
}

FwDate &FormHandler::GTime(std::string_view text, FwDate &date)
{
    return ScheduleForm::readTime(qtext(text), date);
}

void FormHandler::HandleRequest(HTTPRequestContext &context)
{
    const std::optional<std::int32_t> r = acceptRecNum(context.Variable("recnum"));
    if (!r) {
        context.StatusCode = 404;
        return;
    }
    Database *open = MainModule::RealDB();
    if (!open || !open->isOpen()) {
        const MainModule::DatabaseTrouble trouble = MainModule::WhyNoDatabase();
        answerNotSaved(context, trouble.description(), whyNoDatabase(trouble));
        return;
    }
    Database &db = *open;
    bool read = false;
    if (!db.loadMessage(*r, &read)) {
        if (read) // no such row
            context.StatusCode = 404;
        else
            answerNotSaved(context, db.errorMessage(), whyRefused(db));
        return;
    }
    // Without its template there is no answer to give: nothing is stored either.
    PageTemplates::require(PageTemplates::Page::SubmitForm);

    ScheduleFormFields f;
    f.active = checked(context, "active");
    f.scheduleType = field(context, "schedtype");
    f.hour = field(context, "hour");
    f.day = field(context, "day");
    f.time1 = field(context, "time1");
    f.monthDay = field(context, "monthday");
    f.time2 = field(context, "time2");
    f.month = field(context, "month");
    f.monthDay2 = field(context, "monthday2");
    f.time3 = field(context, "time3");
    f.hour2 = field(context, "hour2");
    f.percent = field(context, "percent");
    f.hasStart = checked(context, "hasstart");
    f.startDate = field(context, "startdate");
    f.hasEnd = checked(context, "hasend");
    f.endDate = field(context, "enddate");
    // Only the columns of the schedule are written; the message itself is left as it is.
    const int changed = db.updateSchedule(*r, ScheduleForm::decode(f, Clock::current().now()));
    if (changed < 0) {
        answerNotSaved(context, db.errorMessage(), whyRefused(db));
        return;
    }
    if (changed == 0) { // the row went away meanwhile
        context.StatusCode = 404;
        return;
    }

    QByteArray page = PageTemplates::TPL_submitform();
    page.replace("<NEWSAVED>", Languages::XNEWSAVED().toUtf8());
    page.replace("<CLOSENOW>", Languages::XCLOSENOW().toUtf8());
    context.Buffer.assign(page.constData(), static_cast<size_t>(page.size()));
    context.StatusCode = 200;
    MainModule::RefreshList(*r);
}
