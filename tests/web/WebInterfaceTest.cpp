/*
 * Tests the web interface over real HTTP requests made with curl: start and stop, the message
 * list, the schedule form and its submission. Messages are stored first, then the server starts,
 * and results are checked in the answers, in the log and in the database file. The clock is fixed,
 * so dates that the form fills in and the save stores can be compared exactly. The last test sends
 * the same submission with foreign headers and expects it to be refused without a trace.
 */
#include "WebTestSupport.h"

#include "support/Fakes.h"
#include "web/PageTemplates.h"
#include "web/WebInterface.h"
#include "web/http/HTTPConnection.h"
#include "web/http/HTTPRequestContext.h"

#include "core/Database.h"
#include "core/MainModule.h"
#include "platform/Clock.h"
#include "support/CoreState.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <sqlite3.h>

namespace {

// One column of one row, read through a connection of its own (what is durable in the file).
QString column(const QString &dbPath, const QString &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    // Stays in place when the query fails or finds nothing, so a missing row cannot be taken for
    // one with empty columns.
    QString out = QStringLiteral("<no row>");
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
        QStringList cols;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            const auto *t = sqlite3_column_text(s, i);
            // SQL NULL comes back as a null pointer and is spelled out, which keeps it apart from
            // an empty text.
            cols << (t ? QString::fromUtf8(reinterpret_cast<const char *>(t)) : QStringLiteral("NULL"));
        }
        out = cols.join(QLatin1Char(','));
    }
    // The statement has to go before the connection, because sqlite3_close refuses to close while
    // a statement is open. After a failed prepare the pointer is still null, which finalize
    // accepts.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// What the form shows: the selected option of every choice list, the checked schedule type and
// the checked boxes, as "name=value" sorted and joined by blanks.
QString formState(const QByteArray &html)
{
    QStringList out;
    const QString page = QString::fromUtf8(html);
    // The lazy match ends at the list's own closing tag, and the dot also matches line breaks,
    // since a list may run over several lines.
    static const QRegularExpression select(QStringLiteral(R"re(<select name="(\w+)">(.*?)</select>)re"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression option(QStringLiteral(R"re(<option value="(\d+)" selected="selected">)re"));
    for (auto it = select.globalMatch(page); it.hasNext();) {
        const auto m = it.next();
        QStringList chosen;
        // Several selected options would be joined by "+", so a list with two choices shows up as
        // a difference; with no choice the entry is just "name=".
        for (auto o = option.globalMatch(m.captured(2)); o.hasNext();)
            chosen << o.next().captured(1);
        out << m.captured(1) + QLatin1Char('=') + chosen.join(QLatin1Char('+'));
    }
    // Captures: 1 the type, 2 the name, 4 the text inside the optional value, 5 whatever follows
    // it, such as the checked attribute.
    static const QRegularExpression input(
        QStringLiteral(R"re(<input type="(\w+)" name="(\w+)"( value="([^"]*)")? ?([^>]*)>)re"));
    for (auto it = input.globalMatch(page); it.hasNext();) {
        const auto m = it.next();
        const QString type = m.captured(1), name = m.captured(2), value = m.captured(4), rest = m.captured(5).trimmed();
        // Radio buttons share one name, so just the checked one is listed. If none is checked the
        // name is absent, as in the idle case below, which has no schedtype.
        if (type == QLatin1String("radio")) {
            if (rest == QLatin1String("checked=\"\""))
                out << name + QLatin1Char('=') + value;
        } else if (type == QLatin1String("checkbox")) {
            // A checkbox is listed in either state, "on" or empty, so an unexpected change shows
            // both ways.
            out << name + QLatin1Char('=') +
                       (rest == QLatin1String("checked=\"checked\"") ? QStringLiteral("on") : QString());
        } else if (type != QLatin1String("submit")) {
            out << name + QLatin1Char('=') + value;
        }
    }
    // Compares names alone. Sorting whole entries would put "hour2=7" before "hour=", because "2"
    // comes before "=" in the character order, and the expected strings list hour first.
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) {
        return a.section(QLatin1Char('='), 0, 0) < b.section(QLatin1Char('='), 0, 0);
    });
    return out.join(QLatin1Char(' '));
}

class WebInterfaceTest : public webtest::DataFolderTest
{
protected:
    WebInterfaceTest() : DataFolderTest(true) {}

    void startServer()
    {
        ASSERT_TRUE(web.start(0, testsupport::sourcePath(QStringLiteral("Resources/HTML-Stuff"))));
        base = QStringLiteral("http://127.0.0.1:%1").arg(web.server().boundPort());
    }
    QByteArray body(const QString &path, const QStringList &extra = {})
    {
        return webtest::curl(extra + QStringList{base + path});
    }
    // "status body" of a request.
    QByteArray answer(const QStringList &args) { return webtest::curl(QStringList{"-i"} + args); }
    QByteArray log()
    {
        QFile f(folder + QStringLiteral("/Tessavar.log"));
        // A log that cannot be opened reads as empty, so a check that some text is absent proves
        // little unless another check finds text that is there.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Fixed at 2024-03-05 09:07:03. From it come the form's suggested start date 2024-03-05 and
    // end date 2025-03-05, and the time of day stored with an end date.
    FakeClock clock{FwDate::fromFields(2024, 3, 5, 9, 7, 3)};
    // Declared after the clock it refers to, so it is destroyed first and never outlives it.
    ScopedClock scoped{clock};
    QString base;
    WebInterface web;
};

} // namespace

TEST_F(WebInterfaceTest, StartRegistersTheFolderThenThePagesAndLogs)
{
    startServer();
    const auto &keys = web.server().urls().keys();
    // Stops the test before the range of the last three keys is formed, which would be invalid for
    // a shorter list.
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(keys.front(), "/");
    // Keys keep the order of registration: the folder's "/" stands first and the three program
    // pages last.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{"/index.htm", "/schedule.html", "/submitform.html"}));
    EXPECT_TRUE(log().contains(": HTTP Server Started. Listening on port " +
                               QByteArray::number(web.server().boundPort()) + "\n"));
    // Static files of the folder, and "/css/" by its index file.
    QFile check(testsupport::sourcePath(QStringLiteral("Resources/HTML-Stuff/Check.png")));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(body("/Check.png"), check.readAll());
    EXPECT_TRUE(body("/css/").contains("print.css"));
    web.stop();
    EXPECT_FALSE(web.server().IsListening());
}

TEST_F(WebInterfaceTest, ListenFailureIsLoggedWithThePort)
{
    QTcpServer blocker;
    // Holds a port on the loopback address for the whole test, so the server's attempt to listen
    // there has to fail.
    ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost, 0));
    EXPECT_FALSE(web.start(blocker.serverPort(), testsupport::sourcePath(QStringLiteral("Resources/HTML-Stuff"))));
    const QByteArray text = log();
    EXPECT_FALSE(text.contains("Server Started"));
    EXPECT_TRUE(
        text.contains("HTTP server could not listen on port " + QByteArray::number(blocker.serverPort()) + ": "));
}

TEST_F(WebInterfaceTest, ListShowsEveryMessageEscapedAndInOrder)
{
    QList<qint32> nums;
    // Message 3 carries markup in its subject, and active and inactive messages alternate, so the
    // first two rows must show different images.
    for (int i = 0; i < 17; ++i) {
        Msg m;
        m.MsgSubject =
            i == 3 ? QStringLiteral("<script>alert(1)</script> & \"x\"") : QStringLiteral("Subject %1").arg(i);
        m.MsgTo = QStringLiteral("r%1@example.org").arg(i);
        m.Active = i % 2 == 0;
        nums << add(m);
    }
    startServer();
    const QByteArray page = body("/");
    EXPECT_EQ(page, body("/index.htm"));
    EXPECT_TRUE(page.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(page.contains("<meta charset=\"utf-8\">"));
    EXPECT_TRUE(page.contains("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;"));
    // Looks for the raw tag in the whole page, so this also fails if the list page ever gets a
    // script tag of its own.
    EXPECT_FALSE(page.contains("<script>"));
    EXPECT_TRUE(page.contains("Tessavar " + webVersionText() + " &middot; 2024"));
    static const QRegularExpression row(
        QStringLiteral(R"re(<tr class="msg"><td><img src="/(\w+)\.png"[^>]*></td><td class="num">(\d+)</td>)re"));
    QList<qint32> shown;
    QStringList images;
    for (auto it = row.globalMatch(QString::fromUtf8(page)); it.hasNext();) {
        const auto m = it.next();
        images << m.captured(1);
        shown << m.captured(2).toInt();
    }
    // Equal lists mean that no message is missing, repeated or out of order.
    EXPECT_EQ(shown, nums);
    EXPECT_EQ(images.first(), "Check");
    EXPECT_EQ(images.at(1), "NoCheck");
    // Seventeen messages fill the list, so no filler rows are added.
    EXPECT_EQ(page.count("<tr class=\"filler\">"), 0);
}

TEST_F(WebInterfaceTest, FormShowsEveryScheduleTypeAndASubmissionStoresIt)
{
    // The stored interval is offered to the day, hour and monthday lists alike, and a list selects
    // it only if it has such an option: 15 appears under hour and monthday but not under day. The
    // time fills all three time fields, and the date gives month and monthday2. For the
    // progressive type 168 hours show as hour2=7, that is 168 / 24 days. The %1 stands for the
    // record number, known only after saving.
    const struct
    {
        ScheduleTypeCode type;
        int interval, percent;
        FwDate time;
        QString shown;
    } cases[] = {
        {ScheduleIdle, 0, 0, FwDate::fromFields(2024, 1, 2, 3, 4, 0),
         "active= day=0 enddate=2025-03-05 hasend= hasstart= hour= hour2= month=1 monthday= monthday2=2 percent= "
         "recnum=%1 startdate=2024-03-05 time1=03:04 time2=03:04 time3=03:04"},
        {ScheduleEveryNHours, 6, 0, FwDate::fromFields(2024, 1, 2, 3, 4, 0),
         "active= day=6 enddate=2025-03-05 hasend= hasstart= hour=6 hour2= month=1 monthday=6 monthday2=2 percent= "
         "recnum=%1 schedtype=1 startdate=2024-03-05 time1=03:04 time2=03:04 time3=03:04"},
        {ScheduleDayKind, DayKindMonday, 0, FwDate::fromFields(2024, 1, 2, 7, 5, 0),
         "active= day=4 enddate=2025-03-05 hasend= hasstart= hour=4 hour2= month=1 monthday=4 monthday2=2 percent= "
         "recnum=%1 schedtype=2 startdate=2024-03-05 time1=07:05 time2=07:05 time3=07:05"},
        {ScheduleMonthly, 15, 0, FwDate::fromFields(2024, 1, 2, 18, 30, 0),
         "active= day= enddate=2025-03-05 hasend= hasstart= hour=15 hour2= month=1 monthday=15 monthday2=2 percent= "
         "recnum=%1 schedtype=3 startdate=2024-03-05 time1=18:30 time2=18:30 time3=18:30"},
        {ScheduleYearly, 0, 0, FwDate::fromFields(2024, 12, 24, 9, 0, 0),
         "active= day=0 enddate=2025-03-05 hasend= hasstart= hour= hour2= month=12 monthday= monthday2=24 percent= "
         "recnum=%1 schedtype=4 startdate=2024-03-05 time1=09:00 time2=09:00 time3=09:00"},
        {ScheduleProgressive, 168, 10, FwDate::fromFields(2024, 1, 2, 3, 4, 0),
         "active= day= enddate=2025-03-05 hasend= hasstart= hour= hour2=7 month=1 monthday= monthday2=2 percent=10 "
         "recnum=%1 schedtype=5 startdate=2024-03-05 time1=03:04 time2=03:04 time3=03:04"},
    };
    QList<qint32> nums;
    for (const auto &tc : cases) {
        Msg m;
        m.ScheduleType = tc.type;
        m.ScheduleInterval = tc.interval;
        m.SchedulePercent = tc.percent;
        m.ScheduleTimeDate = tc.time;
        nums << add(m);
    }
    startServer();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(formState(body("/schedule.html?recnum=" + QString::number(nums[int(i)]))),
                  cases[i].shown.arg(nums[int(i)]))
            << cases[i].type;

    // The 245 pins the length of the 404 page, and comparing the whole answer covers the headers
    // as well.
    const QByteArray page404 = webtest::httpResponse(404, QByteArray(HTTPRequestContext::kPage404.data(), 245));
    // Text, a number without a row, a number followed by SQL, an oversized number and an empty
    // one. 4294967297 is 2^32 + 1, which would turn into 1 if it were cut to 32 bits and could
    // then show the wrong message.
    for (const QString &bad : {QStringLiteral("abc"), QStringLiteral("999"), QStringLiteral("1%20OR%201=1"),
                               QStringLiteral("4294967297"), QString()})
        EXPECT_EQ(answer({base + "/schedule.html?recnum=" + bad}), page404) << bad.toStdString();

    // Submit a new schedule for the first message, as the form posts it.
    const QString r = QString::number(nums[0]);
    // Compared as a difference, so refreshes that happened before the submission do not matter.
    const int before = refreshes;
    // The form posts the fields of all schedule types at once, and schedtype picks which ones
    // count. Type 2 takes day=4 and time1=07:05 (%3A is the colon), while hour=1 and time2=00:00
    // are ignored.
    const QByteArray saved = answer({"--data",
                                     "recnum=" + r +
                                         "&active=on&schedtype=2&hour=1&day=4&time1=07%3A05&monthday=1"
                                         "&time2=00%3A00&month=1&monthday2=1&time3=00%3A00&hour2=1"
                                         "&percent=1&hasend=on&startdate=2024-03-05&enddate=2030-01-02",
                                     base + "/submitform.html"});
    EXPECT_TRUE(saved.startsWith("HTTP/1.1 200 N/A\r\nContent-Length: ")) << saved.constData();
    EXPECT_TRUE(saved.contains("New Schedule Saved!"));
    EXPECT_TRUE(saved.contains("You can close this window now."));
    EXPECT_EQ(refreshes, before + 1);
    // Day 4 becomes the interval, time1 joins the date 2024-03-05, and LastSend goes back to
    // 1904-01-01. The end date has no time in the form, so it is stored with the clock's 09:07:03.
    EXPECT_EQ(column(dbPath, "SELECT Active, ScheduleType, ScheduleInterval, ScheduleTimeDate, LastSend, HasEndDate, "
                             "EndDate FROM Messages WHERE RecNum=" +
                                 r),
              "1,2,4,2024-03-05 07:05:00,1904-01-01 00:00:00,1,2030-01-02 09:07:03");
    // Shows the stored row, not the posted fields: the post had month=1 and monthday2=1, but the
    // form now gives 3 and 5 from 2024-03-05, and 07:05 fills all three times.
    EXPECT_EQ(formState(body("/schedule.html?recnum=" + r)),
              "active=on day=4 enddate=2030-01-02 hasend=on hasstart= hour=4 hour2= month=3 monthday=4 monthday2=5 "
              "percent= recnum=" +
                  r + " schedtype=2 startdate=2024-03-05 time1=07:05 time2=07:05 time3=07:05");

    // A submission for no row changes nothing and is not reported as saved.
    EXPECT_EQ(answer({"--data", "recnum=12345&schedtype=1&hour=3", base + "/submitform.html"}), page404);
}

TEST_F(WebInterfaceTest, CrossSiteSubmissionsAreRefusedAndChangeNothing)
{
    Msg m;
    // Interval 6 and a LastSend in 2024 both differ from what the submissions below would store,
    // so one that got through would change the row.
    m.ScheduleType = ScheduleEveryNHours;
    m.ScheduleInterval = 6;
    m.LastSend = FwDate::fromFields(2024, 3, 1, 0, 0, 0);
    const QString r = QString::number(add(m));
    startServer();
    const QString port = QString::number(web.server().boundPort());
    const QByteArray page403 = webtest::httpResponse(
        403, QByteArray(HTTPConnection::kPage403.data(), static_cast<qsizetype>(HTTPConnection::kPage403.size())));
    const QString sql = "SELECT ScheduleType, ScheduleInterval, LastSend FROM Messages WHERE RecNum=" + r;
    const QString before = column(dbPath, sql);
    const int refreshesBefore = refreshes;
    // Each entry adds one header, so each has to be enough for a refusal by itself: a foreign
    // Origin, this address with another port, two values of Sec-Fetch-Site, and a Host naming
    // another site, once with the right port and once with none.
    const QStringList attacks[] = {
        {"-H", "Origin: http://evil.example"}, {"-H", "Origin: http://127.0.0.1:1"},
        {"-H", "Sec-Fetch-Site: cross-site"},  {"-H", "Sec-Fetch-Site: same-site"},
        {"-H", "Host: evil.example:" + port},  {"-H", "Host: rebinding.example"},
    };
    for (const QStringList &extra : attacks) {
        EXPECT_EQ(
            answer(extra + QStringList{"--data", "recnum=" + r + "&schedtype=1&hour=1", base + "/submitform.html"}),
            page403)
            << extra.join(' ').toStdString();
        // The same fields in the query of a GET, because refusing just the POST would leave this
        // way to submit open.
        EXPECT_EQ(answer(extra + QStringList{base + "/submitform.html?recnum=" + r + "&schedtype=1&hour=1"}), page403);
    }
    // One look after all twelve requests is enough: an accepted one would have set the interval to
    // 1 and LastSend to 1904, and nothing here sets them back.
    EXPECT_EQ(column(dbPath, sql), before);
    EXPECT_EQ(refreshes, refreshesBefore);
    // The same form from this server's own page goes through.
    EXPECT_TRUE(answer({"-H", "Origin: " + base, "-H", "Sec-Fetch-Site: same-origin", "--data",
                        "recnum=" + r + "&schedtype=1&hour=1", base + "/submitform.html"})
                    .startsWith("HTTP/1.1 200 N/A"));
    // The interval goes from 6 to 1 and LastSend is reset, which shows that the refused
    // submissions were valid apart from their headers.
    EXPECT_EQ(column(dbPath, sql), "1,1,1904-01-01 00:00:00");
}
