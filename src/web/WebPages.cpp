#include "web/WebPages.h"

#include "web/HTTPRequestContext.h"
#include "web/PageTemplates.h"

#include "core/Database.h"
#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/Numbers.h"
#include "platform/Clock.h"

#include <QList>
#include <QStringList>

#include <sqlite3.h>

#include <charconv>
#include <stdexcept>
#include <vector>

#ifndef TESSAVAR_VERSION_TEXT
#define TESSAVAR_VERSION_TEXT "0.0.0.0"
#endif

namespace {

const QByteArray kSelectedMark = QByteArrayLiteral("selected=\"selected\"");
const QByteArray kCheckedMark = QByteArrayLiteral("checked=\"checked\"");
const QByteArray kScheduleTypeMark = QByteArrayLiteral("checked=\"\"");

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

QByteArray numbered(const char *family, qint64 n)
{
    return QByteArray(family) + QByteArray::number(n) + '>';
}

std::string variable(const HTTPRequestContext &c, const char *name)
{
    return c.Variable(name);
}

QString qtext(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The number rule of the form: a decimal number (sign and fraction allowed), truncated toward zero.
std::int32_t formNumber(std::string_view text, double factor = 1.0)
{
    return Numbers::toInt32(Numbers::readNumber(qtext(text)) * factor);
}

bool checked(const HTTPRequestContext &c, const char *name)
{
    return c.Variable(name) == "on";
}

std::vector<std::string_view> split(std::string_view text, char sep)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t p = text.find(sep, start);
        parts.push_back(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos)
            return parts;
        start = p + 1;
    }
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

bool validDate(int y, int m, int d)
{
    return y >= 1904 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

// The leap year nearest to y (the later one when two are as near).
int nearestLeapYear(int y)
{
    for (int k = 0;; ++k) {
        if (isLeap(y + k))
            return y + k;
        if (isLeap(y - k))
            return y - k;
    }
}

} // namespace

std::optional<std::int32_t> acceptRecNum(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::int32_t value = 0;
    const auto *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

QByteArray htmlEscape(const QString &text)
{
    QByteArray out = text.toUtf8();
    out.replace('&', "&amp;");
    out.replace('<', "&lt;");
    out.replace('>', "&gt;");
    out.replace('"', "&quot;");
    return out;
}

QByteArray webVersionText()
{
    return QByteArrayLiteral(TESSAVAR_VERSION_TEXT);
}

Database &webDatabase()
{
    Database *db = MainModule::RealDB();
    if (!db || !db->isOpen())
        throw std::runtime_error("the message database is not open");
    return *db;
}

// ---- Message list ----------------------------------------------------------------------------

void IndexHandler::HandleRequest(HTTPRequestContext &context)
{
    Database &db = webDatabase();
    Version v;
    v.year = Clock::current().now().year();
    sqlite3 *handle = db.handle();
    bool known = false;
    if (handle) {
        v.connection = handle;
        v.file = QString::fromUtf8(sqlite3_db_filename(handle, "main"));
        v.ownChanges = sqlite3_total_changes64(handle);
        // Changes that other connections committed.
        Statement s = db.prepare(QStringLiteral("PRAGMA data_version"));
        if (s.isValid() && s.step() == Statement::Step::Row) {
            v.dataVersion = s.columnInt64(0);
            known = true;
        }
    }
    if (!known || !(v == m_version)) {
        m_page = buildPage(db, v.year);
        m_version = known ? v : Version{};
    }
    context.Buffer.assign(m_page.constData(), static_cast<size_t>(m_page.size()));
    context.StatusCode = 200;
}

namespace {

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
void appendEscaped(QByteArray &out, QByteArrayView utf8)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char *entity = nullptr;
        switch (utf8[i]) {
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
        out.append(utf8.data() + run, i - run);
        out.append(entity);
        run = i + 1;
    }
    out.append(utf8.data() + run, utf8.size() - run);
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

// A text column as the list shows it, escaped: valid UTF-8 straight from the row, anything else
// through QString as every other page reads text.
void appendColumn(QByteArray &out, const Statement &row, int column, bool isSubject)
{
    const QByteArrayView utf8 = row.columnUtf8(column);
    if (!utf8.isValidUtf8()) {
        const QString text = row.columnText(column);
        appendEscaped(out, (isSubject ? listSubject(text) : text).toUtf8());
        return;
    }
    if (isSubject) {
        // Cut to 47 characters (code points) and "..." when longer than 50.
        qsizetype characters = 0;
        qsizetype cut = -1;
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80)
                continue; // inside a character
            if (characters == 47)
                cut = i;
            ++characters;
        }
        if (characters > 50) {
            appendEscaped(out, utf8.first(cut));
            out.append("...");
            return;
        }
    }
    appendEscaped(out, utf8);
}

} // namespace

QByteArray IndexHandler::buildPage(Database &db, int year)
{
    QByteArray page = PageTemplates::TPL_MailList1();
    page.replace("<YEAR>", QByteArray::number(year));
    page.replace("<VERSION>", webVersionText());
    page.replace("<MSGLIST>", utf8(Languages::MnuList()));
    page.replace("<SUBJECT>", utf8(Languages::XSubject()));
    page.replace("<TO>", utf8(Languages::XTo()));

    const RowTemplate row(PageTemplates::TPL_MailList2());
    QByteArray list;
    int n = 0;
    // Only the columns the list shows: the message texts are never read for it.
    Statement s =
        db.prepare(QStringLiteral("SELECT RecNum, Active, MsgSubject, MsgTo FROM Messages ORDER BY RecNum ASC"));
    // Without the table the list is empty; a table without a column of the list is an error.
    if (!s.isValid() && db.hasTable(QStringLiteral("Messages")))
        throw std::runtime_error("table Messages lacks a column of the list");
    list.reserve(m_page.size());
    while (s.isValid() && s.step() == Statement::Step::Row) {
        for (const RowTemplate::Piece &piece : row.pieces) {
            list += piece.text;
            switch (piece.slot) {
            case RowTemplate::Slot::RecNum:
                list += QByteArray::number(s.columnInt(0));
                break;
            case RowTemplate::Slot::Subject:
                appendColumn(list, s, 2, true);
                break;
            case RowTemplate::Slot::EmailAddress:
                appendColumn(list, s, 3, false);
                break;
            case RowTemplate::Slot::Image:
                list += s.columnBool(1) ? QByteArrayLiteral("Check") : QByteArrayLiteral("NoCheck");
                break;
            case RowTemplate::Slot::End:
                break;
            }
        }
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

// ---- Schedule form ---------------------------------------------------------------------------

QByteArray ScheduleHandler::STime(const FwDate &date)
{
    return QByteArray::number(date.hour()).rightJustified(2, '0') + ':' +
           QByteArray::number(date.minute()).rightJustified(2, '0');
}

QByteArray ScheduleHandler::SDate(const FwDate &date)
{
    return QByteArray::number(date.year()) + '-' + QByteArray::number(date.month()).rightJustified(2, '0') + '-' +
           QByteArray::number(date.day()).rightJustified(2, '0');
}

void ScheduleHandler::HandleRequest(HTTPRequestContext &context)
{
    const std::optional<std::int32_t> r = acceptRecNum(variable(context, "recnum"));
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
    const std::optional<Msg> found = webDatabase().loadMessage(*r);
    if (!found) {
        context.StatusCode = 404;
        return;
    }
    const Msg &m = *found;
    const qint32 i = m.ScheduleInterval;
    const FwDate &t = m.ScheduleTimeDate;

    page.replace("<ACTIVECHECK>", m.Active ? kCheckedMark : QByteArray());
    page.replace("<LASTSEND>", m.LastSend.totalSeconds() > 0
                                   ? utf8(Languages::XLastSend() + QLatin1Char(' ') + m.LastSend.sqlDateTime())
                                   : QByteArray());
    page.replace(numbered("<SCHEDTYPE", m.ScheduleType), kScheduleTypeMark);
    page.replace(numbered("<HOUR", i), kSelectedMark);
    page.replace(numbered("<DAY", i), kSelectedMark);
    page.replace(numbered("<DAYS", static_cast<qint64>(i / 24.0)), kSelectedMark);
    page.replace("<TIME1>", STime(t));
    page.replace(numbered("<MONTHDAY", i), kSelectedMark);
    page.replace("<TIME2>", STime(t));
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
    for (int n = 0; n <= 51; ++n)
        for (const char *family : kFamilies)
            page.replace(numbered(family, n), QByteArray());

    context.Buffer.assign(page.constData(), static_cast<size_t>(page.size()));
    context.StatusCode = 200;
}

// ---- Form submission -------------------------------------------------------------------------

FwDate &FormHandler::GDate(std::string_view text, FwDate &date)
{
    const auto f = split(text, '-');
    if (f.size() != 3)
        return date;
    const int y = formNumber(f[0]), m = formNumber(f[1]), d = formNumber(f[2]);
    if (validDate(y, m, d))
        date = FwDate::fromFields(y, m, d, date.hour(), date.minute(), date.second());
    return date;
}

FwDate &FormHandler::GTime(std::string_view text, FwDate &date)
{
    const auto f = split(text, ':');
    if (f.size() != 2)
        return date;
    const int h = formNumber(f[0]), mi = formNumber(f[1]);
    if (h >= 0 && h <= 23 && mi >= 0 && mi <= 59)
        date = FwDate::fromFields(date.year(), date.month(), date.day(), h, mi, 0);
    return date;
}

void FormHandler::HandleRequest(HTTPRequestContext &context)
{
    const std::optional<std::int32_t> r = acceptRecNum(variable(context, "recnum"));
    const std::int32_t t = formNumber(variable(context, "schedtype"));
    if (!r) {
        context.StatusCode = 404;
        return;
    }
    Database &db = webDatabase();
    if (!db.loadMessage(*r)) {
        context.StatusCode = 404;
        return;
    }

    // Only the columns of the schedule are written; the message itself is left as it is.
    QStringList columns;
    struct Value
    {
        enum Kind { Int, Bool, Date } kind;
        qint64 i = 0;
        FwDate d;
    };
    std::vector<Value> values;
    auto setInt = [&](const char *col, qint64 v) {
        columns << QString::fromLatin1(col);
        values.push_back({Value::Int, v, {}});
    };
    auto setBool = [&](const char *col, bool v) {
        columns << QString::fromLatin1(col);
        values.push_back({Value::Bool, v ? 1 : 0, {}});
    };
    auto setDate = [&](const char *col, const FwDate &v) {
        columns << QString::fromLatin1(col);
        values.push_back({Value::Date, 0, v});
    };

    const FwDate now = Clock::current().now();
    setBool("Active", checked(context, "active"));
    setInt("ScheduleType", t);
    FwDate start = now;
    setDate("StartDate", GDate(variable(context, "startdate"), start));
    FwDate w = now;
    setDate("EndDate", GDate(variable(context, "enddate"), w));
    setBool("HasStartDate", checked(context, "hasstart"));
    setBool("HasEndDate", checked(context, "hasend"));
    switch (t) {
    case 1:
        setInt("ScheduleInterval", formNumber(variable(context, "hour")));
        break;
    case 2: {
        setInt("ScheduleInterval", formNumber(variable(context, "day")));
        FwDate today = Clock::current().now();
        setDate("ScheduleTimeDate", GTime(variable(context, "time1"), today));
        break;
    }
    case 3:
        setInt("ScheduleInterval", formNumber(variable(context, "monthday")));
        setDate("ScheduleTimeDate", GTime(variable(context, "time2"), w));
        break;
    case 4: {
        GTime(variable(context, "time3"), w);
        const int d = formNumber(variable(context, "monthday2"));
        const int m = formNumber(variable(context, "month"));
        int y = w.year();
        // 29 February goes to the nearest leap year rather than to another day.
        if (m == 2 && d == 29 && !isLeap(y))
            y = nearestLeapYear(y);
        if (validDate(y, m, d))
            w = FwDate::fromFields(y, m, d, w.hour(), w.minute(), w.second());
        setDate("ScheduleTimeDate", w);
        break;
    }
    case 5:
        setInt("ScheduleInterval", formNumber(variable(context, "hour2"), 24.0));
        setInt("SchedulePercent", formNumber(variable(context, "percent")));
        break;
    default:
        break;
    }
    setDate("LastSend", FwDate(0));

    QString sql = QStringLiteral("UPDATE Messages SET ");
    for (int k = 0; k < columns.size(); ++k)
        sql += (k ? QStringLiteral(", ") : QString()) + columns[k] + QStringLiteral("=?") + QString::number(k + 1);
    sql += QStringLiteral(" WHERE RecNum=?") + QString::number(columns.size() + 1);
    Statement s = db.prepare(sql);
    bool ok = s.isValid();
    if (ok) {
        for (int k = 0; k < static_cast<int>(values.size()); ++k) {
            const Value &v = values[static_cast<size_t>(k)];
            if (v.kind == Value::Date)
                s.bindDate(k + 1, v.d);
            else if (v.kind == Value::Bool)
                s.bindBool(k + 1, v.i != 0);
            else
                s.bindInt(k + 1, v.i);
        }
        s.bindInt(static_cast<int>(values.size()) + 1, *r);
        ok = s.exec();
    }
    if (!ok) {
        // Reported, never answered as a success: the page becomes the 500 answer.
        MainModule::LogIt(QStringLiteral("Database Error: ") + db.errorMessage());
        throw std::runtime_error("the schedule could not be stored");
    }
    if (db.changes() == 0) { // the row went away meanwhile
        context.StatusCode = 404;
        return;
    }

    QByteArray page = PageTemplates::TPL_submitform();
    page.replace("<NEWSAVED>", utf8(Languages::XNEWSAVED()));
    page.replace("<CLOSENOW>", utf8(Languages::XCLOSENOW()));
    context.Buffer.assign(page.constData(), static_cast<size_t>(page.size()));
    context.StatusCode = 200;
    MainModule::RefreshList(*r);
}
