/*
 * Drives the web interface with a real browser, run by a Python script, and checks the result in
 * the database file. The fixture stores five messages, starts the server on a free port and hands
 * its address to the script. One test changes a schedule through the form; the other opens a page
 * from a second server and expects its post to be refused. Both compare rows read back from the
 * database and the number of refreshes.
 */
#include "WebTestSupport.h"

#include "web/PageTemplates.h"
#include "web/WebInterface.h"

#include "core/MainModule.h"
#include "platform/Clock.h"
#include "support/CoreState.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Reads the schedule columns of one message over a separate read-only connection and joins them
// with commas; a missing row or a failed query gives an empty string. The substr calls keep the
// time of ScheduleTimeDate and the date of EndDate: from character 12, "2024-03-05 07:05:00"
// leaves "07:05:00".
QString row(const QString &dbPath, qint32 recNum)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    QString out;
    const QByteArray sql = "SELECT Active, ScheduleType, ScheduleInterval, substr(ScheduleTimeDate, 12), LastSend, "
                           "HasEndDate, substr(EndDate, 1, 10) FROM Messages WHERE RecNum=" +
                           QByteArray::number(recNum);
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        QStringList cols;
        for (int i = 0; i < sqlite3_column_count(s); ++i)
            cols << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)));
        out = cols.join(QLatin1Char(','));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

class WebBrowser : public webtest::DataFolderTest
{
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so without this
        // check the messages would be saved without a working setup.
        if (HasFatalFailure())
            return;
        for (int i = 0; i < 5; ++i) {
            Msg m;
            m.MsgSubject = QStringLiteral("Weekly report %1").arg(i);
            m.MsgTo = QStringLiteral("team%1@example.org").arg(i);
            m.ScheduleType = ScheduleEveryNHours;
            m.ScheduleInterval = 6;
            // A real date, so that the reset to 1904-01-01 after a saved form can be seen.
            m.LastSend = FwDate::fromFields(2024, 1, 1, 8, 0, 0);
            nums << MainModule::SaveRecord(m);
        }
        // Counting starts after the messages are stored, so that later checks see just what the
        // submissions caused.
        refreshes = 0;
        // Port 0 lets the system pick a free port; boundPort then tells which one it was.
        ASSERT_TRUE(web.start(0, testsupport::sourcePath(QStringLiteral("Resources/HTML-Stuff"))));
        base = QStringLiteral("http://127.0.0.1:%1").arg(web.server().boundPort());
    }
    // Runs the browser script; its standard output.
    QByteArray browse(const QStringList &args)
    {
        QByteArray out, err;
        // The server runs in this same process and has to keep answering while the script is at
        // work, so a plain blocking wait would leave the browser without pages.
        const int rc = testsupport::runProgramWhileServing(
            testsupport::systemPython(), QStringList{testsupport::sourcePath("tests/peers/web_browser.py")} + args,
            &out, &err, 120000);
        EXPECT_EQ(rc, 0) << err.toStdString();
        return out;
    }

    QString base;
    QList<qint32> nums;
    WebInterface web;
};

} // namespace

TEST_F(WebBrowser, ChangesAScheduleThroughTheForm)
{
    const qint32 r = nums[2];
    // The first three columns: not active, type 1 (every N hours), interval 6.
    EXPECT_EQ(row(dbPath, r).section(',', 0, 2), "0,1,6");
    QStringList args{"edit", base, QString::number(r)};
    // Set TESSAVAR_WEB_SCREENSHOTS to a folder to keep pictures of the list and the form.
    const QString shots = qEnvironmentVariable("TESSAVAR_WEB_SCREENSHOTS");
    if (!shots.isEmpty())
        args << shots;
    const QByteArray out = browse(args);
    EXPECT_TRUE(out.contains("ROWS 15")) << out.toStdString();
    EXPECT_TRUE(out.contains("ANSWER New Schedule Saved! | You can close this window now.")) << out.toStdString();
    EXPECT_TRUE(out.contains("DONE"));
    // In order: active, type 2, interval 4, time 07:05, LastSend set back to 1904-01-01, end date
    // in use, end date. The old interval of 6 is replaced together with the type.
    EXPECT_EQ(row(dbPath, r), "1,2,4,07:05:00,1904-01-01 00:00:00,1,2030-01-02");
    EXPECT_EQ(refreshes, 1);
    // The other messages are untouched.
    EXPECT_EQ(row(dbPath, nums[1]).section(',', 0, 2), "0,1,6");
}

TEST_F(WebBrowser, AnotherSitesFormCannotChangeASchedule)
{
    // A page of another site on this computer that posts to the web interface as soon as it loads.
    QTemporaryDir evilRoot;
    // The hidden fields form a complete submission for a message that exists, so a refusal cannot
    // be put down to a missing field or an unknown number.
    QFile page(evilRoot.filePath("evil.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
               "<form id=\"f\" method=\"post\" action=\"" +
               base.toUtf8() +
               "/submitform.html\">"
               "<input type=\"hidden\" name=\"recnum\" value=\"" +
               QByteArray::number(nums[0]) +
               "\"><input type=\"hidden\" name=\"schedtype\" value=\"1\"><input type=\"hidden\" name=\"hour\" "
               "value=\"1\"><input type=\"hidden\" name=\"active\" value=\"on\"></form>"
               "<script>document.getElementById('f').submit();</script></body></html>");
    // Closing writes the buffered page to disk before the second server has to read it.
    page.close();
    HTTPServerSocket evil;
    evil.Port = 0;
    evil.AddURL("/evil.html", std::filesystem::path(page.fileName().toStdString()));
    ASSERT_TRUE(evil.Listen());

    const QString before = row(dbPath, nums[0]);
    const QByteArray out = browse({"visit", QStringLiteral("http://127.0.0.1:%1/evil.html").arg(evil.boundPort())});
    EXPECT_TRUE(out.contains("403: Forbidden")) << out.toStdString();
    // Had the post gone through, the row would now be active with an interval of 1, and refreshes
    // would be 1.
    EXPECT_EQ(row(dbPath, nums[0]), before);
    EXPECT_EQ(refreshes, 0);
}
