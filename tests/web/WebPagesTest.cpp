/*
 * Tests the web pages for the message list, the schedule form and its submission by handing
 * requests to the handlers through a URL table, without a network. A shared fixture gives each
 * test template files of its own and a fixed clock; rows are added through the program's own calls
 * or through a second SQLite connection, and the answer is compared with text built in the test.
 * Submissions are also checked in the database file itself, so a page that says saved has to match
 * what was stored. The failure cases spoil the database, its folder or its disk and then expect an
 * error page, a log entry and no list refresh.
 */
#include "web/WebPages.h"
#include "WebTestSupport.h"
#include "support/Fakes.h"
#include "web/PageTemplates.h"
#include "web/http/HTTPRequestContext.h"
#include "web/http/HTTPURLTable.h"

#include "core/Database.h"
#include "core/MainModule.h"
#include "core/MessageIntake.h"
#include "platform/Clock.h"
#include "support/CoreState.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Reads the database file through its own connection: what is durable, not what one connection sees.
QString peek(const QString &dbPath, const QString &sql)
{
    // Columns are joined with a comma and rows with a bar, so two rows of two columns read
    // "1,a|2,b". A statement that cannot be prepared gives an empty string, the same as a query
    // without rows.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    QStringList out;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const auto *t = sqlite3_column_text(s, i);
                // SQLite hands back a null pointer for an SQL NULL; writing it as "NULL" keeps it
                // apart from an empty text in the comparison.
                cols << (t ? QString::fromUtf8(reinterpret_cast<const char *>(t)) : QStringLiteral("NULL"));
            }
            out << cols.join(QLatin1Char(','));
        }
    }
    // The statement has to be finalized before the close, because sqlite3_close refuses to close a
    // connection that still has one. Finalizing the null pointer left by a failed prepare does
    // nothing.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out.join(QLatin1Char('|'));
}

// Replaces whatever the file held; the content is flushed when the QFile goes out of scope, so it
// can be read as soon as this returns. The assertion ends this helper alone: a caller that must
// stop too has to wrap the call in ASSERT_NO_FATAL_FAILURE.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Fixture for the page tests. A test writes its templates first, then calls run() with a handler
// of its own and looks at the returned context.
class WebPages : public webtest::DataFolderTest
{
protected:
    QString templatesFolder() const override { return templates.path(); }
    void setTemplate(const char *name, const QByteArray &text) { writeFile(templates.filePath(name), text); }
    // Takes the variables as a query string such as "recnum=1&hour=6". Going through the table
    // instead of calling the handler directly means that the table's own error page for a failed
    // handler is tested as well.
    HTTPRequestContext run(HTTPRequestHandler &h, const std::string &variables)
    {
        HTTPRequestContext c;
        c.LoadVariables(variables);
        // The handler is a local object of the test, so the shared_ptr gets a deleter that does
        // nothing; the default one would delete an object that was not made with new. The handler
        // is registered again on each call, which lets one test serve the same path from different
        // handlers.
        table.AddURL("/page", std::shared_ptr<HTTPRequestHandler>(&h, [](HTTPRequestHandler *) {}));
        table.ForwardContext("/page", c);
        return c;
    }

    // Tests rely on these fields: 2024 is the year in the list, and 2024-03-05 09:07:03 fills
    // dates and times that a submission leaves out. The clock is declared before the object that
    // refers to it, so it is destroyed after it.
    FakeClock clock{FwDate::fromFields(2024, 3, 5, 9, 7, 3)};
    ScopedClock scoped{clock};
    QTemporaryDir templates;
    HTTPURLTable table;
};

} // namespace

// ---- Message list ----------------------------------------------------------------------------

TEST_F(WebPages, ListFillsFrameRowsAndFillers)
{
    // The row template also holds <YEAR>, which belongs to the frame. The rows are expected to
    // show it unreplaced, which proves that frame values are not filled into row text.
    setTemplate("TPL_MailList1.tpl", "Y=<YEAR>|V=<VERSION>|L=<MSGLIST>|S=<SUBJECT>|T=<TO>\n<MESSAGELIST>");
    setTemplate("TPL_MailList2.tpl", "[<RECNUM>|<SUBJECT>|<EMAILADDRESS>|<IMAGE>|<YEAR>]");
    setTemplate("TPL_MailList3.tpl", "[-]");
    IndexHandler h;

    // With no messages the list is made of 15 fillers, each the third template followed by a line
    // end.
    auto empty = run(h, "");
    EXPECT_EQ(empty.StatusCode, 200);
    EXPECT_EQ(QByteArray::fromStdString(empty.bodyText()),
              "Y=2024|V=" + webVersionText() + "|L=Message List|S=Subject|T=To\n" + QByteArray("[-]\r\n").repeated(15));

    Msg a;
    // Holds each character that needs escaping in HTML text and attributes except the apostrophe,
    // so an unescaped subject would show up as markup in the page.
    a.MsgSubject = QStringLiteral("<script>alert(1)</script> & \"x\"");
    a.MsgTo = QStringLiteral("Ann <ann@example.org>");
    a.Active = true;
    const qint32 r1 = add(a);
    Msg gone;
    const qint32 r2 = add(gone);
    Msg b;
    // Exactly 50 characters is the longest subject shown whole; the next one below is over the
    // limit.
    b.MsgSubject = QString(50, QLatin1Char('B'));
    const qint32 r3 = add(b);
    Msg c;
    // 60 characters, cut to 47 plus "..." so that 50 are shown: the ampersand and 46 times C. The
    // cut comes before the escaping, otherwise "&amp;" would count as five characters and fewer C
    // would remain.
    c.MsgSubject = QStringLiteral("&") + QString(59, QLatin1Char('C'));
    const qint32 r4 = add(c);
    Msg d;
    // Each envelope sign takes two UTF-16 units but counts as one character. 25 letters and 26
    // signs make 51, so the text is cut to 47: all 25 letters and 22 signs. Counting units would
    // cut it earlier and could split a sign in half.
    d.MsgSubject = QString(25, QChar(0xE9)) + QString::fromUtf8("\xF0\x9F\x93\xA7").repeated(26); // 51 characters
    const qint32 r5 = add(d);
    // Removing the second row leaves a gap in the record numbers; the page has to go from r1 to r3
    // without a hole or a filler in between.
    Msg del;
    del.RecNum = r2;
    MainModule::DeleteRecord(del);

    const QByteArray page = QByteArray::fromStdString(run(h, "").bodyText());
    // Four rows are left, so 11 fillers follow to make 15 lines.
    const QByteArray expectedRows =
        "[" + QByteArray::number(r1) +
        "|&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;|Ann &lt;ann@example.org&gt;|Check|<YEAR>]\r\n" +
        "[" + QByteArray::number(r3) + "|" + QByteArray(50, 'B') + "||NoCheck|<YEAR>]\r\n" + "[" +
        QByteArray::number(r4) + "|&amp;" + QByteArray(46, 'C') + "...||NoCheck|<YEAR>]\r\n" + "[" +
        QByteArray::number(r5) + "|" + QString(25, QChar(0xE9)).toUtf8() + QByteArray("\xF0\x9F\x93\xA7").repeated(22) +
        "...||NoCheck|<YEAR>]\r\n" + QByteArray("[-]\r\n").repeated(11);
    // The first line is the frame's heading, already checked on the empty page, so the comparison
    // starts after it.
    EXPECT_EQ(page.mid(page.indexOf('\n') + 1), expectedRows);
}

// Text that is not valid UTF-8 shows as on every other page: each bad byte as U+FFFD, then cut
// and escaped like any subject.
TEST_F(WebPages, ListShowsBytesThatAreNotUtf8AsEveryPageDoes)
{
    setTemplate("TPL_MailList1.tpl", "<MESSAGELIST>");
    setTemplate("TPL_MailList2.tpl", "<SUBJECT>|<EMAILADDRESS>");
    setTemplate("TPL_MailList3.tpl", "");
    add(Msg());
    // 0xC3 opens a two-byte sequence, but "(" cannot continue it, so just the one byte is replaced
    // and the bracket stays. That gives 64 characters; the 47 that are kept are "a", "&", the
    // replacement, "(" and 43 times x.
    const QByteArray subject = "a&\xC3(" + QByteArray(60, 'x');
    // The literal is split because "b" is a hex digit: written in one piece, the compiler would
    // read it as part of the escape before it.
    const QByteArray to = "<\xFF\xFE"
                          "b>";
    // A QString cannot carry these raw bytes, so they are bound directly through a separate
    // connection. The update has no WHERE and changes the single row added above.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &other), SQLITE_OK);
    sqlite3_stmt *update = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "UPDATE Messages SET MsgSubject=?1, MsgTo=?2", -1, &update, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(update, 1, subject.constData(), int(subject.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(update, 2, to.constData(), int(to.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(update), SQLITE_DONE);
    sqlite3_finalize(update);
    sqlite3_close(other);

    IndexHandler h;
    const QByteArray replacement = QString(QChar(0xFFFD)).toUtf8();
    const QByteArray shownTo = htmlEscape(QString::fromUtf8(to)); // Qt's reading of the bytes
    // Guards the expectation itself: if Qt's decoding did not turn the first bad byte into U+FFFD,
    // the comparison below would prove nothing about replacement.
    ASSERT_TRUE(shownTo.startsWith("&lt;" + replacement));
    // The filler template is empty, yet each of the 14 fillers still adds its line end.
    EXPECT_EQ(QByteArray::fromStdString(run(h, "").bodyText()), "a&amp;" + replacement + "(" + QByteArray(43, 'x') +
                                                                    "...|" + shownTo + "\r\n" +
                                                                    QByteArray("\r\n").repeated(14));
}
const QByteArray to = QByteArray("<\xFF\xFE") + "b>";
// The list is built again whenever the table or the year has changed, whoever changed the table.
TEST_F(WebPages, ListFollowsEveryChangeOfTheTable)
{
    setTemplate("TPL_MailList1.tpl", "<YEAR>:<MESSAGELIST>");
    setTemplate("TPL_MailList2.tpl", "<SUBJECT>");
    setTemplate("TPL_MailList3.tpl", "");
    IndexHandler h;
    Msg m;
    m.MsgSubject = QStringLiteral("first");
    m.RecNum = add(m);
    // 16 bytes hold the year, the colon, a five-letter subject and three line ends. "second" is
    // one letter longer, so its expected text stops in the middle of the third line end.
    const auto page = [&] { return QByteArray::fromStdString(run(h, "").bodyText()).left(16); };
    EXPECT_EQ(page(), "2024:first\r\n\r\n\r\n");
    // Asked again with nothing changed, the page must be the same whether it is kept or built
    // anew.
    EXPECT_EQ(page(), "2024:first\r\n\r\n\r\n");

    m.MsgSubject = QStringLiteral("second");
    MainModule::SaveRecord(m);
    EXPECT_EQ(page(), "2024:second\r\n\r\n\r");

    // This write goes past MainModule, so the program is not told of it and the page has to notice
    // the change from the database.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "UPDATE Messages SET MsgSubject='third'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(page(), "2024:third\r\n\r\n\r\n");

    // Here the table stays as it is and just the year moves on, so a page kept on the strength of
    // an unchanged table alone would still say 2024.
    clock.set(FwDate::fromFields(2025, 1, 1, 0, 0, 0));
    EXPECT_EQ(page(), "2025:third\r\n\r\n\r\n");
}

// The program's own intake commits with a connection of its own: the page after it reads only
// the new rows, never the whole table again. Another program's write is read, also one that comes
// right after an intake.
TEST_F(WebPages, ListAfterTheIntakeReadsOnlyItsRowsAndStillSeesAnotherProgramsWrite)
{
    setTemplate("TPL_MailList1.tpl", "<MESSAGELIST>");
    setTemplate("TPL_MailList2.tpl", "<SUBJECT>;");
    setTemplate("TPL_MailList3.tpl", "");
    for (const char *subject : {"one", "two"}) {
        Msg m;
        m.MsgSubject = QString::fromLatin1(subject);
        add(m);
    }
    // The intake's writer, there before the page is built as it is while the program runs.
    MessageIntake::Writer *writer = MessageIntake::writer();
    ASSERT_NE(writer, nullptr);
    IndexHandler h;
    const auto page = [&] { return QByteArray::fromStdString(run(h, "").bodyText()); };
    // Submits one mail and waits up to 30 seconds for the callback, so the row is committed before
    // the page is asked for. An empty name in the answer counts as a failed intake. The assertions
    // leave just this lambda, which is why the calls are wrapped in ASSERT_NO_FATAL_FAILURE.
    const auto intake = [&](const char *subject) {
        std::optional<std::vector<QString>> answer;
        writer->submit({{QByteArray("Subject: ") + subject + "\r\n\r\ntext\r\n",
                         QStringLiteral("a@example.org"),
                         {QStringLiteral("b@example.org")},
                         nullptr}},
                       [&](const std::vector<QString> &names) { answer = names; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return answer.has_value(); }, 30000));
        ASSERT_FALSE(answer->front().isEmpty());
    };
    // Stands in for another program: a connection opened for one statement and closed again,
    // unknown to the intake's writer.
    const auto elsewhere = [&](const char *sql) {
        sqlite3 *other = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &other), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
    };
    // The rows, then the fillers up to 15.
    const auto shows = [](const QList<QByteArray> &subjects) {
        // For "one" and "two" this gives "one;", "two;" and 13 empty lines, each with its line
        // end. It needs at least one subject, since an empty list would still yield a lone
        // semicolon.
        return subjects.join(";\r\n") + ";\r\n" + QByteArray("\r\n").repeated(15 - subjects.size());
    };
    EXPECT_EQ(page(), shows({"one", "two"}));
    // The first build has to read everything and counts as one; the later counts are measured from
    // here.
    EXPECT_EQ(h.wholeTableReads(), 1u);

    ASSERT_NO_FATAL_FAILURE(intake("three"));
    EXPECT_EQ(page(), shows({"one", "two", "three"}));
    // Two intakes with no page between them: both rows have to be picked up by the next request,
    // not just the latest.
    ASSERT_NO_FATAL_FAILURE(intake("four"));
    ASSERT_NO_FATAL_FAILURE(intake("five"));
    EXPECT_EQ(page(), shows({"one", "two", "three", "four", "five"}));
    EXPECT_EQ(h.wholeTableReads(), 1u) << "the intake's rows made the page read the whole table";

    // A foreign update can touch rows already shown, so reading new rows is not enough and the
    // count goes to two.
    elsewhere("UPDATE Messages SET MsgSubject='ONE' WHERE MsgSubject='one'");
    EXPECT_EQ(page(), shows({"ONE", "two", "three", "four", "five"}));
    // The intake's row must not hide the foreign write that follows it before the next page. If
    // the page took the whole change for the intake's, "two" would stay; instead the table is read
    // a third time.
    ASSERT_NO_FATAL_FAILURE(intake("six"));
    elsewhere("UPDATE Messages SET MsgSubject='TWO' WHERE MsgSubject='two'");
    EXPECT_EQ(page(), shows({"ONE", "TWO", "three", "four", "five", "six"}));
    EXPECT_EQ(h.wholeTableReads(), 3u);
}

// After any change the page is what a first build gives: rows kept from the last build, rows
// built again and rows gone or new, also when the row template itself changed. Blocks of four
// rows here, so that blocks are split, joined, emptied and read back from the whole table.
TEST_F(WebPages, ListBuiltAgainAfterChangesIsWhatAFirstBuildGives)
{
    setTemplate("TPL_MailList1.tpl", "<YEAR>{<MESSAGELIST>}<MESSAGELIST>");
    setTemplate("TPL_MailList2.tpl", "[<RECNUM>|<SUBJECT>|<EMAILADDRESS>|<IMAGE>]");
    setTemplate("TPL_MailList3.tpl", "[-]");
    std::vector<Msg> rows;
    for (int i = 1; i <= 20; ++i) {
        Msg m;
        m.MsgSubject = QStringLiteral("Subject <%1>").arg(i);
        m.MsgTo = QStringLiteral("to%1@example.org").arg(i);
        // Every third message is active, so both images occur among the rows.
        m.Active = i % 3 == 0;
        m.RecNum = add(m);
        rows.push_back(m);
    }
    IndexHandler h{4};
    // Compares the long-lived handler with one made on the spot, which has nothing kept from
    // before. Because both are asked in the same state of the table and templates, any difference
    // comes from what the long-lived one reused.
    const auto same = [&](const char *step) {
        SCOPED_TRACE(step);
        IndexHandler first;
        const QByteArray want = QByteArray::fromStdString(run(first, "").bodyText());
        EXPECT_EQ(QByteArray::fromStdString(run(h, "").bodyText()), want);
    };
    same("first build");

    // One row written: only its block is joined again, the other pieces are answered as they were.
    {
        // The body comes as shared pieces. Holding the old ones here keeps their memory in use, so
        // a new piece cannot get the address of an old one and be mistaken for it.
        const std::vector<std::shared_ptr<const std::string>> before = run(h, "").SharedBody;
        rows[9].MsgSubject = QStringLiteral("one row");
        MainModule::SaveRecord(rows[9]);
        const std::vector<std::shared_ptr<const std::string>> after = run(h, "").SharedBody;
        std::set<const std::string *> rebuilt; // the frame shows the list twice
        // Pieces are compared by pointer, not by text: a block joined again is a new object even
        // if its text were equal. The bar picks out pieces with rows, as neither the frame nor the
        // fillers contain one.
        for (const auto &piece : after)
            if (piece->find('|') != std::string::npos && std::find(before.begin(), before.end(), piece) == before.end())
                rebuilt.insert(piece.get());
        // The rebuilt block appears twice in the body because the frame has the list twice; the
        // set counts it once.
        EXPECT_EQ(rebuilt.size(), 1u);
        same("one row written");
    }
    for (int i = 0; i < 9; ++i) { // the last block grows past twice its size and is split
        Msg m = rows.back();
        m.MsgSubject = QStringLiteral("added %1").arg(i);
        m.RecNum = add(m);
        rows.push_back(m);
    }
    same("rows added at the end");

    // Covers in one step each column that a row shows besides its number: a subject that needs
    // both escaping and cutting, the image that follows Active, and the address. A removed and an
    // added row come on top.
    rows[2].MsgSubject = QStringLiteral("Edited & longer than fifty characters, so that it is cut short");
    MainModule::SaveRecord(rows[2]);
    rows[4].Active = !rows[4].Active;
    MainModule::SaveRecord(rows[4]);
    rows[19].MsgTo = QStringLiteral("other@example.org");
    MainModule::SaveRecord(rows[19]);
    MainModule::DeleteRecord(rows[6]);
    add(Msg());
    same("edits, a row gone, a row new");

    // The seventh row was deleted in the step before, so the loop also deletes a row that no
    // longer exists.
    for (int i = 0; i < 10; ++i)
        MainModule::DeleteRecord(rows[size_t(i)]);
    same("fewer than fifteen rows");

    // Another program's write is not named to this one: the database tells that it wrote.
    {
        sqlite3 *other = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &other), SQLITE_OK);
        // Number 5 is free because the loop above deleted that row, so the insert succeeds and the
        // new row belongs in front of the remaining ones instead of at the end.
        const QByteArray sql = QStringLiteral("UPDATE Messages SET MsgSubject='elsewhere' WHERE RecNum=%1; "
                                              "INSERT INTO Messages (RecNum, MsgSubject, MsgTo, Active) "
                                              "VALUES (5, 'between', 'x@example.org', 1)")
                                   .arg(rows[12].RecNum)
                                   .toUtf8();
        // The result is kept and checked after the close, so a failed statement does not leave the
        // connection open.
        const int rc = sqlite3_exec(other, sql.constData(), nullptr, nullptr, nullptr);
        sqlite3_close(other);
        ASSERT_EQ(rc, SQLITE_OK);
    }
    same("written by another connection");

    // The row is saved unchanged and then a refresh without a row number follows. The handler
    // cannot tell from it what was written and still has to give the right page.
    MainModule::SaveRecord(rows[15]);
    MainModule::RefreshList(); // a write that names no row
    same("a write naming no row");

    // All rows kept so far were made with the old template, so none of them may be reused. The
    // reset is needed for the changed file to be read again.
    setTemplate("TPL_MailList2.tpl", "(<SUBJECT>)");
    PageTemplates::resetForTesting(templates.path());
    add(Msg());
    same("another row template");
}

// The filler template is a dash here, so a single filler after the 20 rows would show in the
// comparison. The expected numbers rely on a new database counting its records from 1.
TEST_F(WebPages, ListHasNoFillersFromFifteenRowsOn)
{
    setTemplate("TPL_MailList1.tpl", "<MESSAGELIST>");
    setTemplate("TPL_MailList2.tpl", "<RECNUM>");
    setTemplate("TPL_MailList3.tpl", "-");
    for (int i = 0; i < 20; ++i)
        add(Msg());
    IndexHandler h;
    QByteArray expected;
    for (int i = 1; i <= 20; ++i)
        expected += QByteArray::number(i) + "\r\n";
    EXPECT_EQ(QByteArray::fromStdString(run(h, "").bodyText()), expected);
}

// Goes through three states in order: template files missing, which is an error; files present but
// empty, which is a valid page without content; and no database, which is an error again even
// though the templates can be read.
TEST_F(WebPages, ListWithoutTemplatesOrDatabase)
{
    IndexHandler h;
    auto c = run(h, ""); // no template files at all: no page
    EXPECT_EQ(c.StatusCode, 500);
    EXPECT_EQ(c.Buffer, HTTPURLTable::kPage500);
    setTemplate("TPL_MailList1.tpl", "");
    setTemplate("TPL_MailList2.tpl", "");
    setTemplate("TPL_MailList3.tpl", "");
    PageTemplates::resetForTesting(templates.path());
    // The empty frame has no place for the list, so not even the line ends of the fillers appear.
    auto empty = run(h, ""); // empty templates: an empty page
    EXPECT_EQ(empty.StatusCode, 200);
    EXPECT_EQ(empty.bodyText(), "");
    MainModule::setRealDB(nullptr);
    auto broken = run(h, "");
    EXPECT_EQ(broken.StatusCode, 500);
    EXPECT_EQ(broken.Buffer, HTTPURLTable::kPage500);
}

// ---- Schedule form ---------------------------------------------------------------------------

namespace {

// The underscore at the end of two names separates the name from the number that follows:
// MONTHDAY2_17 is number 17 of that family, while MONTHDAY17 belongs to another.
const char *const kFamilies[] = {"SCHEDTYPE", "HOUR",       "DAY",    "DAYS",   "MONTHDAY",
                                 "MONTH",     "MONTHDAY2_", "HOUR2_", "PERCENT"};

// A template that holds every numbered placeholder 0..52 and 72 once, each on a line of its own
// as "NAME:[<NAMEn>]", and every other placeholder as "NAME=<NAME>".
QByteArray formTemplate()
{
    QByteArray t;
    // After 52 the counter jumps to 72 and then ends the loop at 73.
    for (const char *f : kFamilies)
        for (int n = 0; n <= 72; n = (n == 52 ? 72 : n + 1))
            t += QByteArray(f) + QByteArray::number(n) + ":[<" + f + QByteArray::number(n) + ">]\n";
    for (const char *p :
         {"RECNUM",    "ACTIVE",  "EVERY",     "HOURS",      "DAYNAME_A", "DAYNAME_B",   "DAYNAME_C",   "DAYNAME_1",
          "DAYNAME_7", "HOUR",    "AT",        "EVERYMONTH", "ONCEAYEAR", "MONTHNAME1",  "MONTHNAME12", "PROGRESSIVE",
          "DECREASE",  "PERCENT", "STARTTEXT", "ENDTEXT",    "SAVE",      "ACTIVECHECK", "LASTSEND",    "TIME1",
          "TIME2",     "TIME3",   "HASSTART",  "STARTDATE",  "HASEND",    "ENDDATE"})
        t += QByteArray(p) + "=<" + p + ">\n";
    return t;
}

// "NAME=value" lines and the numbered placeholders that were given a mark, "HOUR5=S" (selected) or
// "SCHEDTYPE2=T" (schedule type); a numbered one left in the page shows as "HOUR72=<HOUR72>".
QMap<QString, QString> readForm(const std::string &page)
{
    // A numbered placeholder that was replaced by nothing gets no entry at all, so the map holds
    // just the marks and whatever was left standing.
    QMap<QString, QString> out;
    for (const QString &line : QString::fromStdString(page).split(QLatin1Char('\n'))) {
        const int colon = line.indexOf(QLatin1String(":["));
        // This form is tested first because a marked line, such as HOUR5:[selected="selected"],
        // contains an equals sign too and would otherwise be split there.
        if (colon > 0) {
            // Cuts off the two characters of ":[" and the closing bracket: in "HOUR5:[x]" the
            // colon is at 5 and the size is 9, so one character is taken from position 7.
            const QString inside = line.mid(colon + 2, line.size() - colon - 3);
            if (inside == QLatin1String("selected=\"selected\""))
                out[line.left(colon)] = QStringLiteral("S");
            else if (inside == QLatin1String("checked=\"\""))
                out[line.left(colon)] = QStringLiteral("T");
            else if (!inside.isEmpty())
                out[line.left(colon)] = inside;
        } else if (line.contains(QLatin1Char('='))) {
            // Everything after the first equals sign is the value, so
            // ACTIVECHECK=checked="checked" keeps its second one.
            out[line.section(QLatin1Char('='), 0, 0)] = line.section(QLatin1Char('='), 1);
        }
    }
    return out;
}

// The numbered placeholders that carry a mark, sorted and joined: "DAY4=S HOUR4=S SCHEDTYPE2=T".
// Those numbered 52 and 72 lie outside the cleaned range and must still stand in the page as
// they were; any other that stayed shows as "NAME=<NAME>".
QString marked(const QMap<QString, QString> &form)
{
    QStringList keys;
    for (const char *f : kFamilies)
        for (const char *n : {"52", "72"}) {
            const QString key = QString::fromLatin1(f) + QLatin1String(n);
            // A key that is absent gives an empty string, so a placeholder that was wrongly
            // cleaned is reported as missing just like one that was wrongly marked.
            if (form.value(key) != QLatin1Char('<') + key + QLatin1Char('>'))
                keys << key + QStringLiteral("=missing");
        }
    for (auto it = form.begin(); it != form.end(); ++it) {
        if (it.key().endsWith(QLatin1String("52")) || it.key().endsWith(QLatin1String("72")))
            continue;
        if (it.value() == QLatin1String("S") || it.value() == QLatin1String("T") || it.value().startsWith('<'))
            keys << it.key() + QLatin1Char('=') + it.value();
    }
    // The order is that of plain text, not of numbers: HOUR2_4 comes before HOUR4, and DAY4 before
    // DAYS0. Expected strings have to follow it.
    keys.sort();
    return keys.join(QLatin1Char(' '));
}

} // namespace

// The stored interval, 4 for Monday, marks number 4 in DAY, HOUR, HOUR2_ and MONTHDAY whatever the
// type is. DAYS gets the whole days in it, 4 / 24 = 0. The schedule date, 17 November, gives
// MONTH11 and MONTHDAY2_17.
TEST_F(WebPages, ScheduleFormShowsEveryStoredChoice)
{
    setTemplate("TPL_Schedule.tpl", formTemplate());
    ScheduleHandler h;
    Msg m;
    m.ScheduleType = ScheduleDayKind;
    m.ScheduleInterval = DayKindMonday;
    m.ScheduleTimeDate = FwDate::fromFields(2023, 11, 17, 7, 5, 0);
    m.SchedulePercent = 15;
    m.Active = true;
    m.HasStartDate = true;
    m.StartDate = FwDate::fromFields(2011, 3, 9, 12, 0, 0);
    m.EndDate = FwDate::fromFields(2030, 1, 2, 0, 0, 0);
    m.LastSend = FwDate::fromFields(2011, 3, 9, 14, 5, 0);
    const qint32 r = add(m);

    // Leading zeros are accepted in the request, but the page is expected to show the plain
    // number.
    auto c = run(h, "recnum=00" + std::to_string(r));
    ASSERT_EQ(c.StatusCode, 200);
    const auto form = readForm(c.Buffer);
    EXPECT_EQ(marked(form), "DAY4=S DAYS0=S HOUR2_4=S HOUR4=S MONTH11=S MONTHDAY2_17=S MONTHDAY4=S PERCENT15=S "
                            "SCHEDTYPE2=T");
    EXPECT_EQ(form["RECNUM"], QString::number(r));
    EXPECT_EQ(form["ACTIVECHECK"], "checked=\"checked\"");
    EXPECT_EQ(form["LASTSEND"], "Last Send: 2011-03-09 14:05:00");
    EXPECT_EQ(form["TIME1"], "07:05");
    EXPECT_EQ(form["TIME3"], "07:05");
    EXPECT_EQ(form["HASSTART"], "checked=\"checked\"");
    EXPECT_EQ(form["STARTDATE"], "2011-03-09");
    // The end date is shown although its check box is off, so the stored date is not lost from the
    // form.
    EXPECT_EQ(form["HASEND"], "");
    EXPECT_EQ(form["ENDDATE"], "2030-01-02");
    EXPECT_EQ(form["ACTIVE"], "Active");
    EXPECT_EQ(form["HOURS"], "Hours");
    EXPECT_EQ(form["PERCENT"], "Percent");
    EXPECT_EQ(form["DAYNAME_A"], "Day");
    // Saturday and Sunday, Monday and December in the user's locale.
    const QLocale locale = QLocale::system();
    EXPECT_EQ(form["DAYNAME_C"],
              locale.dayName(6, QLocale::ShortFormat) + " & " + locale.dayName(7, QLocale::ShortFormat));
    // Compared in lower case, so the page is free to capitalise the names differently from the
    // locale.
    EXPECT_EQ(form["DAYNAME_1"].toLower(), locale.dayName(1).toLower());
    EXPECT_EQ(form["DAYNAME_7"].toLower(), locale.dayName(7).toLower());
    EXPECT_EQ(form["MONTHNAME12"].toLower(), locale.monthName(12).toLower());
    EXPECT_EQ(form["SAVE"], "Save");
}

TEST_F(WebPages, ScheduleFormForEveryScheduleType)
{
    setTemplate("TPL_Schedule.tpl", formTemplate());
    ScheduleHandler h;
    // DAYS follows interval / 24 rounded down: 31 and 36 give 1, 168 gives 7. An interval of 168
    // has no entry in the DAY, HOUR and MONTHDAY families, so that case expects no mark there.
    const struct
    {
        ScheduleTypeCode type;
        int interval, percent;
        QStringList expected; // beyond the marks every message gets from its schedule time (3 June)
    } cases[] = {
        {ScheduleIdle,
         0,
         0,
         {"DAY0=S", "DAYS0=S", "HOUR0=S", "HOUR2_0=S", "MONTHDAY0=S", "PERCENT0=S", "SCHEDTYPE0=T"}},
        {ScheduleEveryNHours,
         6,
         1,
         {"DAY6=S", "DAYS0=S", "HOUR6=S", "HOUR2_6=S", "MONTHDAY6=S", "PERCENT1=S", "SCHEDTYPE1=T"}},
        {ScheduleMonthly,
         31,
         0,
         {"DAY31=S", "DAYS1=S", "HOUR31=S", "HOUR2_31=S", "MONTHDAY31=S", "PERCENT0=S", "SCHEDTYPE3=T"}},
        {ScheduleYearly,
         0,
         0,
         {"DAY0=S", "DAYS0=S", "HOUR0=S", "HOUR2_0=S", "MONTHDAY0=S", "PERCENT0=S", "SCHEDTYPE4=T"}},
        {ScheduleProgressive, 168, 10, {"DAYS7=S", "PERCENT10=S", "SCHEDTYPE5=T"}},
        {ScheduleProgressive,
         36,
         50,
         {"DAY36=S", "DAYS1=S", "HOUR36=S", "HOUR2_36=S", "MONTHDAY36=S", "PERCENT50=S", "SCHEDTYPE5=T"}},
    };
    for (const auto &tc : cases) {
        Msg m;
        m.ScheduleType = tc.type;
        m.ScheduleInterval = tc.interval;
        m.SchedulePercent = tc.percent;
        m.ScheduleTimeDate = FwDate::fromFields(2024, 6, 3, 0, 0, 0);
        auto c = run(h, "recnum=" + std::to_string(add(m)));
        ASSERT_EQ(c.StatusCode, 200);
        const auto form = readForm(c.Buffer);
        // The two marks that come from the date are added to a copy and the list is sorted again,
        // because marked() returns its keys in text order.
        QStringList expected = tc.expected;
        expected << "MONTH6=S"
                 << "MONTHDAY2_3=S";
        expected.sort();
        EXPECT_EQ(marked(form), expected.join(' ')) << tc.type << " " << tc.interval;
        EXPECT_EQ(form["TIME2"], "00:00");
        EXPECT_EQ(form["LASTSEND"], ""); // never sent
        EXPECT_EQ(form["ACTIVECHECK"], "");
    }
}

TEST_F(WebPages, ScheduleFormAnswers404ForNoRow)
{
    setTemplate("TPL_Schedule.tpl", formTemplate());
    ScheduleHandler h;
    const qint32 r = add(Msg());
    // Apart from 99, which is a proper number without a row, the values are absent, malformed or
    // just outside 32 bits. Text after a valid number must be refused too, not cut off, or the
    // first row would be shown for them.
    for (const std::string &vars :
         {std::string(""), std::string("recnum="), std::string("recnum=7abc"),
          "recnum=" + std::to_string(r) + " OR 1=1", "recnum=" + std::to_string(r) + ";", std::string("recnum=+1"),
          std::string("recnum=1.0"), std::string("recnum=99"), std::string("recnum=2147483648"),
          std::string("recnum=-2147483649"), std::string("recnum=0x1"), std::string("recnum= 1")}) {
        auto c = run(h, vars);
        EXPECT_EQ(c.StatusCode, 404) << vars;
        EXPECT_EQ(c.Buffer, HTTPRequestContext::kPage404) << vars;
    }
    // Shows that the refusals above come from the values and not from a missing row or template.
    EXPECT_EQ(run(h, "recnum=" + std::to_string(r)).StatusCode, 200);

    // Without its template (no resources folder) the page is an error, and the log says why.
    MainModule::Preferences().DoLog = true;
    MainModule::setLogFile(home.path() + "/web.log");
    PageTemplates::resetForTesting(templates.path() + "/missing");
    // Asked twice to show that each request fails in the same way while the reason is logged a
    // single time.
    for (int i = 0; i < 2; ++i) {
        auto noTemplate = run(h, "recnum=" + std::to_string(r));
        EXPECT_EQ(noTemplate.StatusCode, 500);
        EXPECT_EQ(noTemplate.Buffer, HTTPURLTable::kPage500);
    }
    QFile log(home.path() + "/web.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("Web page template TPL_Schedule.tpl cannot be read ("), 1); // once per run
}

// The whole text has to be an optional minus and digits within the 32-bit range. Leading zeros are
// allowed; a plus sign, blanks and exponents are not.
TEST(WebRecNum, OnlyPlain32BitIntegers)
{
    EXPECT_EQ(acceptRecNum("7"), 7);
    EXPECT_EQ(acceptRecNum("007"), 7);
    EXPECT_EQ(acceptRecNum("-12"), -12);
    EXPECT_EQ(acceptRecNum("2147483647"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int before the minus is applied
    // to it.
    EXPECT_EQ(acceptRecNum("-2147483648"), -2147483647 - 1);
    for (const char *bad : {"", "-", "+1", "1 ", " 1", "1e3", "2147483648", "99999999999999999999", "--1", "1-"})
        EXPECT_FALSE(acceptRecNum(bad).has_value()) << bad;
}

// ---- Form submission -------------------------------------------------------------------------

namespace {

// The expected strings below list their values in this order, ten schedule columns and then seven
// message columns, so both have to change together. The record number is appended by the caller.
const char kColumns[] = "SELECT Active, ScheduleType, ScheduleInterval, SchedulePercent, ScheduleTimeDate, LastSend, "
                        "HasStartDate, StartDate, HasEndDate, EndDate, MsgFrom, MsgTo, MsgBCC, MsgSubject, MsgText, "
                        "MsgFile, MsgType FROM Messages WHERE RecNum=";

// Each schedule field holds a value that can be told from a default: interval 9 and percent 7 show
// up again when a form leaves them out, and the set flags and the last send show whether a
// submission clears them. The copy address is stored in the MsgBCC column.
Msg storedMessage()
{
    Msg m;
    m.MsgFrom = QStringLiteral("from@example.org");
    m.MsgTo = QStringLiteral("to@example.org");
    m.MsgCC = QStringLiteral("cc@example.org");
    m.MsgSubject = QStringLiteral("Subject");
    m.MsgText = QStringLiteral("Text");
    m.MsgFile = QStringLiteral("Msg2024.eml");
    m.MsgType = MsgTypeRawFile;
    m.ScheduleType = ScheduleMonthly;
    m.ScheduleInterval = 9;
    m.SchedulePercent = 7;
    m.ScheduleTimeDate = FwDate::fromFields(2020, 1, 1, 1, 2, 3);
    m.LastSend = FwDate::fromFields(2023, 5, 6, 7, 8, 9);
    m.Active = true;
    m.HasStartDate = true;
    m.HasEndDate = true;
    m.StartDate = FwDate::fromFields(2019, 1, 1, 0, 0, 0);
    m.EndDate = FwDate::fromFields(2029, 1, 1, 0, 0, 0);
    return m;
}

// The message columns that no submission touches.
const char kUntouched[] = "from@example.org,to@example.org,cc@example.org,Subject,Text,Msg2024.eml,1";

} // namespace

// Each of the form's fields reaches the column it belongs to (how the values are decoded is the
// schedule form's own test).
TEST_F(WebPages, SubmissionWritesTheScheduleColumnsOfItsType)
{
    // One placeholder appears twice, so replacing just its first occurrence would fail the
    // comparison.
    setTemplate("TPL_submitform.tpl", "<NEWSAVED>|<CLOSENOW>|<NEWSAVED>");
    FormHandler h;
    const char *now = "2024-03-05 09:07:03";
    // A flag counts as set with the value "on" alone, so a missing one and "active=yes" both store
    // 0. For type 5, hour2=2 means days and is stored as 2 * 24 = 48 hours. For type 4 the year
    // comes from the end date and month and day from their own fields: 2012, 12 and 24. A date
    // given without a time takes the clock's 09:07:03, and the last send goes back to 1904-01-01.
    const struct
    {
        std::string form;
        QString expected; // Active .. EndDate
    } cases[] = {
        {"schedtype=1&hour=6", QString("0,1,6,7,2020-01-01 01:02:03,1904-01-01 00:00:00,0,%1,0,%1").arg(now)},
        {"schedtype=5&hour2=2&percent=10&active=on&hasstart=on&hasend=on",
         QString("1,5,48,10,2020-01-01 01:02:03,1904-01-01 00:00:00,1,%1,1,%1").arg(now)},
        {"schedtype=2&day=4&time1=07:05",
         QString("0,2,4,7,2024-03-05 07:05:00,1904-01-01 00:00:00,0,%1,0,%1").arg(now)},
        {"schedtype=3&monthday=15&time2=18:30&enddate=2012-06-01",
         QString("0,3,15,7,2012-06-01 18:30:00,1904-01-01 00:00:00,0,%1,0,2012-06-01 09:07:03").arg(now)},
        {"schedtype=4&time3=9:00&monthday2=24&month=12&enddate=2012-06-01",
         QString("0,4,9,7,2012-12-24 09:00:00,1904-01-01 00:00:00,0,%1,0,2012-06-01 09:07:03").arg(now)},
        {"schedtype=0&startdate=2011-3-9&hasstart=on&active=yes",
         QString("0,0,9,7,2020-01-01 01:02:03,1904-01-01 00:00:00,1,2011-03-09 09:07:03,0,%1").arg(now)},
    };
    for (const auto &tc : cases) {
        // Each case gets a new row, so values kept from the stored message are not those left by
        // the case before.
        const qint32 r = add(storedMessage());
        const int before = refreshes;
        auto c = run(h, "recnum=" + std::to_string(r) + "&" + tc.form);
        EXPECT_EQ(c.StatusCode, 200) << tc.form;
        EXPECT_EQ(c.Buffer, "New Schedule Saved!|You can close this window now.|New Schedule Saved!");
        EXPECT_EQ(refreshes, before + 1);
        EXPECT_EQ(peek(dbPath, kColumns + QString::number(r)), tc.expected + "," + kUntouched) << tc.form;
    }
}

TEST_F(WebPages, SubmissionForNoRowChangesNothing)
{
    FormHandler h;
    const qint32 r = add(storedMessage());
    const QString before = peek(dbPath, kColumns + QString::number(r));
    const int refreshesBefore = refreshes;
    // No record number, one with text behind it, one without a row, and one that would match all
    // rows if it were pasted into the SQL unchecked.
    for (const std::string &vars :
         {std::string("schedtype=1&hour=2"), "recnum=" + std::to_string(r) + "x&schedtype=1",
          std::string("recnum=999&schedtype=1"), "recnum=" + std::to_string(r) + "%20OR%201=1&schedtype=1"}) {
        auto c = run(h, vars);
        EXPECT_EQ(c.StatusCode, 404) << vars;
        EXPECT_EQ(c.Buffer, HTTPRequestContext::kPage404);
    }
    // The existing row is compared as well, because a wrongly read number would most likely have
    // hit it.
    EXPECT_EQ(peek(dbPath, kColumns + QString::number(r)), before);
    EXPECT_EQ(refreshes, refreshesBefore);
}

// A schedule that the database does not store is never answered as saved: the page says why in
// its own words, the row stays as it was, the list is not refreshed, and the log has the
// database's own message.
class WebPagesFailedSave : public WebPages
{
protected:
    // The base has to come first, since the row needs an open database. The row is read back from
    // the file as the state to compare with after a failed save.
    void SetUp() override
    {
        WebPages::SetUp();
        setTemplate("TPL_submitform.tpl", "<NEWSAVED>");
        r = add(storedMessage());
        before = row();
        MainModule::Preferences().DoLog = true;
        MainModule::setLogFile(home.path() + "/web.log");
    }
    QString row() { return peek(dbPath, kColumns + QString::number(r)); }
    HTTPRequestContext save() { return run(h, "recnum=" + std::to_string(r) + "&schedtype=1&hour=5"); }
    // The counter is compared with 0 and not with an earlier value, so the caller has to reset it
    // right before save(). The row is read through a separate connection, which shows that nothing
    // was committed.
    void expectNotSaved(const HTTPRequestContext &c, const char *why, const char *logged)
    {
        EXPECT_EQ(c.StatusCode, 500);
        EXPECT_NE(c.Buffer.find(std::string("<p>The schedule was not saved: ") + why), std::string::npos) << c.Buffer;
        EXPECT_EQ(row(), before);
        EXPECT_EQ(refreshes, 0);
        QFile log(home.path() + "/web.log");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains(logged));
    }

    FormHandler h;
    qint32 r = 0;
    QString before;
};

TEST_F(WebPagesFailedSave, WhileAnotherProgramHoldsTheDatabaseLocked)
{
    // Another program holds the write lock: the update fails after the busy wait.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.toUtf8().constData(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once without changing anything, so the rollback
    // below leaves no trace in the table.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    refreshes = 0;
    const HTTPRequestContext c = save();
    // The lock is let go before the checks, which read the database file.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    expectNotSaved(c, "another program holds the message database locked. Save the schedule again in a moment.",
                   "Database Error: database is locked");
}

// No database to write to, for each reason the database cannot be opened again: the page names
// the cause and what to do, the log has it, and whatever is at the database's path stays as it is.
TEST_F(WebPagesFailedSave, WithoutADatabaseToWriteTo)
{
    const QString makerFolder = QFileInfo(folder).path();
    // 200 lines of 40 bytes, 8000 in all and without SQLite's file header, so the file is long
    // enough to be looked at and is refused for its content.
    const QByteArray junk = QByteArray("not a database, but the user's own data\n").repeated(200);
    // The order matters: each case starts from what the one before left at the path. The page text
    // is the logged cause plus the advice on what to do.
    const struct
    {
        const char *what;
        std::function<void()> spoil;
        std::string why;
        QString logged;
        bool junkAtPath;
    } cases[] = {
        {"a folder at the database's path",
         [&] {
             // The two companion files go with the database, so that nothing of the old one
             // remains beside the folder made in its place.
             for (const char *suffix : {"", "-wal", "-shm"})
                 QFile::remove(dbPath + QLatin1String(suffix));
             ASSERT_TRUE(QDir().mkdir(dbPath));
         },
         "the message database " + dbPath.toStdString() +
             " is a folder, not a database file. Move it away (a new database is then made), then save the schedule "
             "again.",
         "the message database " + dbPath + " is a folder, not a database file", false},
        {"a file that is no database",
         [&] {
             // rmdir works on an empty folder alone, so this also shows that the failed save put
             // nothing into it.
             ASSERT_TRUE(QDir().rmdir(dbPath));
             // The file is written under another name and then renamed, so it appears at the
             // database's path complete.
             writeFile(folder + "/junk", junk);
             ASSERT_EQ(::rename(QFile::encodeName(folder + "/junk").constData(), QFile::encodeName(dbPath).constData()),
                       0);
         },
         "the file " + dbPath.toStdString() +
             " is not a message database (file is not a database); it is left as it is. Put the message database "
             "back, or move the file away (a new database is then made), then save the schedule again.",
         "the file " + dbPath + " is not a message database (file is not a database); it is left as it is", true},
        {"a data folder that cannot be made",
         [&] {
             // A plain file now stands where the parent folder was, so no folder can be made below
             // it. Unlike a folder without write permission, this also stops root.
             ASSERT_TRUE(QDir(makerFolder).removeRecursively());
             writeFile(makerFolder, "a file where the maker's folder was");
         },
         "the data folder is gone and cannot be made again (" + makerFolder.toStdString() +
             ": something that is not a folder is in its place). Make room for it, then save the schedule again.",
         "the data folder is gone and cannot be made again (" + makerFolder +
             ": something that is not a folder is in its place)",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without the wrapper a failed preparation would end just the lambda, and the save would
        // be judged against the wrong state.
        ASSERT_NO_FATAL_FAILURE(c.spoil());
        refreshes = 0;
        const HTTPRequestContext page = save();
        EXPECT_EQ(page.StatusCode, 500);
        EXPECT_NE(page.Buffer.find("<p>The schedule was not saved: " + c.why + "</p>"), std::string::npos)
            << page.Buffer;
        EXPECT_EQ(refreshes, 0);
        QFile log(home.path() + "/web.log");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains(("Database Error: " + c.logged).toUtf8()));
        if (c.junkAtPath) { // never written to
            QFile atPath(dbPath);
            ASSERT_TRUE(atPath.open(QIODevice::ReadOnly));
            EXPECT_EQ(atPath.readAll(), junk);
        }
    }
    // The folder that cannot be made is named once, with its reason.
    QFile log(home.path() + "/web.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(
        ("Problems creating database " + makerFolder + ": something that is not a folder is in its place\n").toUtf8()));

    // Once the folder can be made again, the next save makes it anew, with a new, empty database:
    // the message went with the old one.
    ASSERT_TRUE(QFile::remove(makerFolder));
    // The row number from before is not in the new database, so the answer is 404 and not a
    // database error. This also shows that the program recovers without a restart.
    EXPECT_EQ(save().StatusCode, 404);
    EXPECT_TRUE(QFileInfo(dbPath).isFile());
    EXPECT_EQ(peek(dbPath, "SELECT count(*) FROM Messages"), "0");
}

// The data folder on a small disk of its own (a tmpfs, which only root may mount).
class WebPagesFailedSaveOnASmallDisk : public WebPagesFailedSave
{
protected:
    // The disk has to be mounted before the base creates the database, or the mount would cover
    // it. The folder is made first because a mount point must exist.
    void SetUp() override
    {
        const QByteArray folder = QFile::encodeName(home.dataFolder());
        ASSERT_TRUE(QDir().mkpath(home.dataFolder()));
        // The skip returns from here, so the base's SetUp does not run and no database is made;
        // TearDown is still called.
        if (::mount("tmpfs", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0)
            GTEST_SKIP() << "a small tmpfs cannot be mounted on the data folder here (" << std::strerror(errno)
                         << "): the full-disk case needs one";
        // Set after the mount has succeeded, so that TearDown unmounts just what was mounted here.
        m_mounted = folder;
        WebPagesFailedSave::SetUp();
    }
    void TearDown() override
    {
        // The base cleans up first, while the disk is still there. The lazy unmount then works
        // even if some file on it is still open.
        WebPagesFailedSave::TearDown();
        if (!m_mounted.isEmpty())
            ::umount2(m_mounted.constData(), MNT_DETACH);
    }

private:
    QByteArray m_mounted;
};

TEST_F(WebPagesFailedSaveOnASmallDisk, WhenTheDiskIsFull)
{
    // Every block of the disk is taken (the disk's size bounds the loops).
    const QByteArray fillerPath = QFile::encodeName(folder + "/filler");
    const int filler = ::open(fillerPath.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const QByteArray block(64 * 1024, 'f');
    // Big blocks fill most of the disk quickly and the smaller sizes take up what a bigger write
    // could not. Going down to single bytes leaves no room in the filler's last block either.
    for (size_t size : {size_t(64 * 1024), size_t(4096), size_t(1)})
        while (::write(filler, block.constData(), size) > 0) {
        }
    // Makes sure that the last write stopped for lack of space and not for another error, which
    // would leave room for the save.
    EXPECT_EQ(errno, ENOSPC);
    refreshes = 0;
    expectNotSaved(save(), "the disk is full. Make room on it, then save the schedule again.",
                   "Database Error: database or disk is full");

    // With room again, the same save goes through.
    ::close(filler);
    ::unlink(fillerPath.constData());
    // The filler had to be both closed and unlinked before this, because the system keeps the
    // blocks of a deleted file while it is open.
    const HTTPRequestContext again = save();
    EXPECT_EQ(again.StatusCode, 200);
    // Active 0 because the form has no such field, type 1 and interval 5 from the form.
    EXPECT_TRUE(row().startsWith("0,1,5,")) << row().toStdString();
}
