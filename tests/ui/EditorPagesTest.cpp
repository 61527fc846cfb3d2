// The message editor, the Schedule page and the Preferences page, driven through their widgets
// (offscreen) over a real SQLite file, a real preferences file and, for the password, the
// session's real secret store.
#include "app/WindowStartup.h"
#include "core/Database.h"
#include "core/MainModule.h"
#include "platform/Alerts.h"
#include "platform/SecretStore.h"
#include "scheduler/Scheduler.h"
#include "support/CoreState.h"
#include "support/Fakes.h"
#include "support/Messages.h"
#include "support/TestSupport.h"
#include "ui/MainWindow.h"
#include "ui/MessagePage.h"
#include "ui/SchedulePage.h"
#include "ui/WindowLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using testsupport::at;

// Gives a test its own home folder, database and preferences, a running WindowStartup and an open
// MainWindow. Tests act on the widgets by object name, then compare the widgets with what reached
// the database, the preferences file, the log and the recorded alerts.
class EditorPagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fatal checks, because the steps after them need the folder and the open database.
        ASSERT_FALSE(testsupport::freshDataFolder(home).isEmpty());
        MainModule::ReadPreferences();
        // Logging is switched on in memory only; the preferences file is not written here, so
        // tests can take an empty file as a sign that nothing was saved.
        MainModule::Preferences().DoLog = true;
        ASSERT_TRUE(MainModule::OpenDatabase());
        startup = std::make_unique<WindowStartup>();
        startup->Event_Open();
        // The window works on the scheduler that startup owns, so startup has to be created first
        // and has to outlive the window.
        window = std::make_unique<MainWindow>(&startup->scheduler());
        window->setTransition(nullptr);
        // Qt still counts a minimised window as visible, so hidden() could not notice a window
        // that was minimised instead of hidden.
        window->setHideMinimises(false);
        window->open();
        window->setInitializing(false);
        window->show();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the window goes before the startup object whose scheduler it uses.
        // The fixture's members, and with them the temporary home, are still alive while
        // MainModule is reset.
        window.reset();
        startup.reset();
        MainModule::reset();
    }

    // Finds a widget by object name and type; a widget of that name but another class does not
    // count. The failure message gives the name that was looked up.
    template <class T> T *control(const char *name) const
    {
        T *w = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Sends a mouse press and release through Qt's event handling, so a disabled button does not
    // react as it would to a direct call of its slot.
    void click(const char *button) { QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton); }
    // Replaces the whole content of the field at once, without key events.
    void type(const char *fieldName, const QString &text) { control<QLineEdit>(fieldName)->setText(text); }
    int page() const { return window->page(); }
    bool hidden() const { return !window->isVisible(); }
    // What the list page's Edit and Schedule buttons do for the message's row.
    void edit(qint32 recNum)
    {
        window->loadMessagePage(startup->scheduler().findMessage(recNum).get());
        window->setPage(WindowLayout::PageMessage);
    }
    void openSchedule(qint32 recNum)
    {
        window->loadSchedulePage(*startup->scheduler().findMessage(recNum));
        window->setPage(WindowLayout::PageSchedule);
    }

    // Saves a message directly, without the editor, and returns its record number; 0 stands for a
    // failed save. The message is taken by value, so the caller's copy stays as it was set up.
    qint32 store(Msg m)
    {
        const qint32 n = MainModule::SaveRecord(m);
        EXPECT_NE(n, 0);
        return n;
    }
    // Reads the message from the database and not from the scheduler's list, so tests see what was
    // really stored. Callers dereference the result, so the record has to exist.
    std::optional<Msg> row(qint32 recNum) { return MainModule::RealDB()->loadMessage(recNum); }
    // The preferences file as raw bytes, or nothing when it can't be opened. Tests compare with
    // the text of the property list itself, tabs and line breaks included.
    QByteArray prefsFile() const
    {
        QFile f(home.configHome() + QStringLiteral("/Tessavar.plist"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray logFile() const
    {
        QFile f(MainModule::LogFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Members are built from top to bottom and destroyed in reverse. home comes first, so the
    // redirected folders are in place before anything else is made and are restored last; secrets
    // and alerts precede the scoped objects that refer to them.
    testsupport::TempHome home;
    MemorySecretStore secrets;
    ScopedSecretStore useSecrets{secrets};
    RecordingAlerts alerts;
    ScopedAlerts useAlerts{alerts};
    // Held by pointer so that SetUp can create them late, and so that a test can replace the
    // window or end the startup object early.
    std::unique_ptr<WindowStartup> startup;
    std::unique_ptr<MainWindow> window;
};

} // namespace

// ---- Message editor ---------------------------------------------------------------------------

TEST_F(EditorPagesTest, NewMessageIsStoredInactiveAndIdleAndItsSenderIsRemembered)
{
    MainModule::Preferences().LastFrom = QStringLiteral("earlier@example.org");
    window->BevelButton1_Action(Controls::ListButton::New);
    // Pages are compared as plain numbers here: 4 is the editor, 3 the schedule, and 1 the page
    // that Save and Cancel return to.
    EXPECT_EQ(page(), 4);
    EXPECT_EQ(control<QLineEdit>("MsgFrom")->text(), QStringLiteral("earlier@example.org"));
    // Record number 0 marks a message that has not been stored yet.
    EXPECT_EQ(window->messagePage()->recNum(), 0);

    type("MsgFrom", QStringLiteral(" Ann <ann@example.org>"));
    type("MsgTo", QStringLiteral("bob@example.net"));
    // Two separators with a blank after one of them: on saving, each semicolon becomes a comma and
    // the blanks stay as typed.
    type("MsgCC", QStringLiteral("c@example.net; d@example.net;e@example.net"));
    type("MsgSubject", QStringLiteral("Weekly"));
    control<QPlainTextEdit>("MsgText")->setPlainText(QStringLiteral("line 1\nline 2"));
    click("MsgSave");

    EXPECT_EQ(page(), 1);
    ASSERT_EQ(startup->scheduler().MsgS().size(), 1u);
    // The scheduler's list supplies the new record number, and the fields are then read back from
    // the database.
    const Msg m = *row(startup->scheduler().MsgS()[0]->RecNum);
    EXPECT_EQ(m.MsgFrom, QStringLiteral(" Ann <ann@example.org>")); // as typed, blanks and all
    EXPECT_EQ(m.MsgTo, QStringLiteral("bob@example.net"));
    EXPECT_EQ(m.MsgCC, QStringLiteral("c@example.net, d@example.net,e@example.net"));
    EXPECT_EQ(m.MsgSubject, QStringLiteral("Weekly"));
    EXPECT_EQ(m.MsgText, QStringLiteral("line 1\nline 2"));
    EXPECT_FALSE(m.Active);
    EXPECT_EQ(m.ScheduleType, ScheduleIdle);
    EXPECT_EQ(m.MsgType, MsgTypeComposed);
    // A last send of zero seconds means never sent.
    EXPECT_EQ(m.LastSend.totalSeconds(), 0);

    // The sender is kept in the preferences file, and the next New starts from it.
    EXPECT_TRUE(prefsFile().contains("<key>LastFrom</key>\n\t<string> Ann &lt;ann@example.org&gt;</string>"))
        << prefsFile().toStdString();
    // Saving changed the remembered sender, so this New shows the typed address, leading blank
    // included, in place of the earlier one; the other fields start empty.
    window->BevelButton1_Action(Controls::ListButton::New);
    EXPECT_EQ(control<QLineEdit>("MsgFrom")->text(), QStringLiteral(" Ann <ann@example.org>"));
    EXPECT_TRUE(control<QLineEdit>("MsgTo")->text().isEmpty());
    EXPECT_TRUE(control<QPlainTextEdit>("MsgText")->toPlainText().isEmpty());
}

TEST_F(EditorPagesTest, EditingASentMessageKeepsItsScheduleAndMarksItNeverSent)
{
    Msg stored;
    stored.MsgFrom = QStringLiteral("ann@example.org");
    stored.MsgTo = QStringLiteral("bob@example.net");
    stored.MsgSubject = QStringLiteral("Old subject");
    // The schedule fields are set to values other than those of a new message, so a save that
    // rebuilt the record from the editor's fields alone would be noticed.
    stored.Active = true;
    stored.ScheduleType = ScheduleProgressive;
    stored.ScheduleInterval = 36;
    stored.SchedulePercent = 10;
    stored.HasEndDate = true;
    stored.EndDate = at(2030, 1, 1);
    stored.LastSend = at(2025, 5, 5, 5, 5);
    const qint32 n = store(stored);

    edit(n);
    EXPECT_EQ(window->messagePage()->recNum(), n);
    EXPECT_EQ(control<QLineEdit>("MsgSubject")->text(), QStringLiteral("Old subject"));
    type("MsgSubject", QStringLiteral("New subject"));
    click("MsgSave");

    const Msg m = *row(n);
    EXPECT_EQ(m.MsgSubject, QStringLiteral("New subject"));
    // Saving an edited message clears its last send, although the schedule is kept.
    EXPECT_EQ(m.LastSend.totalSeconds(), 0);
    EXPECT_TRUE(m.Active);
    EXPECT_EQ(m.ScheduleType, ScheduleProgressive);
    EXPECT_EQ(m.ScheduleInterval, 36);
    EXPECT_EQ(m.SchedulePercent, 10);
    EXPECT_TRUE(m.HasEndDate);
    EXPECT_EQ(m.EndDate, at(2030, 1, 1));
    // The save updated the existing record; a second message would mean that it was stored as new.
    EXPECT_EQ(startup->scheduler().MsgS().size(), 1u);
}

TEST_F(EditorPagesTest, CancellingTheEditorWritesNothing)
{
    Msg stored;
    stored.MsgSubject = QStringLiteral("Kept");
    const qint32 n = store(stored);
    edit(n);
    type("MsgSubject", QStringLiteral("Typed but cancelled"));
    click("MsgCancel");

    EXPECT_EQ(page(), 1);
    EXPECT_EQ(row(n)->MsgSubject, QStringLiteral("Kept"));
    // Save would have written the sender to this file, as the first test shows; Cancel must not
    // create it.
    EXPECT_TRUE(prefsFile().isEmpty());
    // The typed text stays on the page until the next New or Edit.
    EXPECT_EQ(control<QLineEdit>("MsgSubject")->text(), QStringLiteral("Typed but cancelled"));
}

// ---- Schedule page -----------------------------------------------------------------------------

TEST_F(EditorPagesTest, TheScheduleOfAMessageIsShownAndSavedThroughTheControls)
{
    Msg progressive;
    progressive.ScheduleType = ScheduleProgressive;
    progressive.ScheduleInterval = 156; // shortened to 6.5 days
    progressive.SchedulePercent = 15;
    progressive.LastSend = at(2025, 4, 3, 2, 1);
    const qint32 p = store(progressive);
    Msg yearly;
    yearly.ScheduleType = ScheduleYearly;
    // 29 February exists in leap years such as 2024, so the day list has to offer it for February.
    yearly.ScheduleTimeDate = at(2024, 2, 29, 7, 30);
    yearly.Active = true;
    const qint32 y = store(yearly);

    openSchedule(p);
    EXPECT_EQ(page(), 3);
    EXPECT_EQ(window->schedulePage()->recNum(), p);
    // The number in the radio button's name is the schedule type's code.
    EXPECT_TRUE(control<QRadioButton>("SchedType_5")->isChecked());
    EXPECT_EQ(control<QComboBox>("StartBox4")->currentText(), QStringLiteral("6.5"));
    EXPECT_EQ(control<QComboBox>("PercentBox5")->currentText(), QStringLiteral("15"));
    EXPECT_EQ(control<QLabel>("LastSend")->text(), QStringLiteral("Last Send: 2025-04-03 02:01:00"));
    click("ScheduleSave");
    EXPECT_EQ(page(), 1);
    EXPECT_EQ(row(p)->ScheduleInterval, 156); // saved unchanged, the same hours
    // Saving the schedule clears the last send even when no control was changed.
    EXPECT_EQ(row(p)->LastSend.totalSeconds(), 0);

    openSchedule(y);
    EXPECT_FALSE(control<QRadioButton>("SchedType_5")->isChecked());
    EXPECT_TRUE(control<QRadioButton>("SchedType_4")->isChecked());
    // The month list counts from 0, so February is row 1.
    EXPECT_EQ(control<QComboBox>("MonthBox1")->currentIndex(), 1);
    EXPECT_EQ(control<QComboBox>("DayBox4")->currentText(), QStringLiteral("29"));
    EXPECT_EQ(control<QDateTimeEdit>("TimeControl1_2")->time(), QTime(7, 30));
    EXPECT_TRUE(control<QCheckBox>("IsActive")->isChecked());
    // The text shown for a last send of zero.
    EXPECT_EQ(control<QLabel>("LastSend")->text(), QStringLiteral("Last Send: (Not Yet)"));
    // The progressive controls still show the first message's values.
    EXPECT_EQ(control<QComboBox>("StartBox4")->currentText(), QStringLiteral("6.5"));

    // Choosing another type clears the others; a second click keeps it chosen.
    control<QRadioButton>("SchedType_2")->click();
    control<QRadioButton>("SchedType_2")->click();
    EXPECT_TRUE(control<QRadioButton>("SchedType_2")->isChecked());
    EXPECT_FALSE(control<QRadioButton>("SchedType_4")->isChecked());
    // The row number is itself the day kind's code, and it is stored as the schedule's interval.
    control<QComboBox>("DayBox2")->setCurrentIndex(DayKindWorkday);
    // Each time picker belongs to one kind of schedule: TimeControl1_0 to the day kinds, _1 to
    // monthly and _2 to yearly.
    control<QDateTimeEdit>("TimeControl1_0")->setTime(QTime(8, 45));
    control<QCheckBox>("HasStart")->setChecked(true);
    control<QDateTimeEdit>("StartDate")->setDate(QDate(2026, 3, 4));
    click("ScheduleSave");
    const Msg m = *row(y);
    EXPECT_EQ(m.ScheduleType, ScheduleDayKind);
    EXPECT_EQ(m.ScheduleInterval, DayKindWorkday);
    EXPECT_EQ(m.ScheduleTimeDate.hour(), 8);
    EXPECT_EQ(m.ScheduleTimeDate.minute(), 45);
    EXPECT_TRUE(m.HasStartDate);
    EXPECT_EQ(m.StartDate.sqlDate(), QStringLiteral("2026-03-04"));
}

TEST_F(EditorPagesTest, MonthlyAndYearlySchedulesTakeTheirDateFromTheTimePickerOfTheirRow)
{
    // One message serves all cases, so each pass starts from the schedule that the pass before it
    // saved.
    const qint32 n = store(Msg());
    const struct
    {
        int type;
        QDateTime picker; // the row's time picker (date and time)
        // A row of the month list, counted from 0; monthly cases do not use it.
        int monthRow;
        const char *day;
        // The date expected in the database. For 30 February 2026 it is 2 March, because that
        // February has 28 days and the two days over run into the next month.
        FwDate stored;
    } cases[] = {
        // Monthly: the picker's date and time; the day of the month goes to the interval.
        {ScheduleMonthly, {QDate(2027, 8, 9), QTime(6, 15)}, 0, "12", at(2027, 8, 9, 6, 15)},
        // Yearly: the picker's year and time with the chosen month and day (15 January).
        {ScheduleYearly, {QDate(2028, 11, 20), QTime(21, 5)}, 0, "15", at(2028, 1, 15, 21, 5)},
        // Month and day set together: the picker's 31st does not push February into March.
        {ScheduleYearly, {QDate(2026, 5, 31), QTime(9, 0)}, 1, "14", at(2026, 2, 14, 9, 0)},
        // A day the month lacks carries over like a calendar.
        {ScheduleYearly, {QDate(2026, 5, 1), QTime(9, 0)}, 1, "30", at(2026, 3, 2, 9, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.sqlDateTime().toStdString());
        openSchedule(n);
        // Picks the schedule's radio button by type code. The temporary string behind qPrintable
        // lives until the end of this statement, long enough for the lookup.
        control<QRadioButton>(qPrintable(QStringLiteral("SchedType_%1").arg(c.type)))->click();
        // The end date is not where the page takes its date from.
        control<QDateTimeEdit>("EndDate")->setDate(QDate(2030, 6, 6));
        if (c.type == ScheduleMonthly) {
            control<QComboBox>("DayBox3")->setCurrentText(QString::fromLatin1(c.day));
            // UTC has no daylight-saving changes, so the date and time given here exist as
            // written, whatever time zone the test runs in.
            control<QDateTimeEdit>("TimeControl1_1")->setDateTime(QDateTime(c.picker.date(), c.picker.time(), Qt::UTC));
        } else {
            // The order in which a page applies month and day matters for 31 May with 14 February.
            // Changing the month alone gives 31 February, which carries over to 3 March 2026, and
            // setting the day to 14 then ends in March.
            control<QComboBox>("MonthBox1")->setCurrentIndex(c.monthRow);
            control<QComboBox>("DayBox4")->setCurrentText(QString::fromLatin1(c.day));
            control<QDateTimeEdit>("TimeControl1_2")->setDateTime(QDateTime(c.picker.date(), c.picker.time(), Qt::UTC));
        }
        click("ScheduleSave");
        const Msg m = *row(n);
        EXPECT_EQ(m.ScheduleType, c.type);
        EXPECT_EQ(m.ScheduleTimeDate.sqlDateTime(), c.stored.sqlDateTime());
        if (c.type == ScheduleMonthly) {
            // The day chosen in the list goes into the interval, while the stored date keeps the
            // picker's own day, the 9th.
            EXPECT_EQ(m.ScheduleInterval, 12);
        }
    }
}

TEST_F(EditorPagesTest, AnIdleOrUnknownScheduleTypeIsKeptByTheSchedulePage)
{
    Msg idle; // a message received by the local SMTP server
    // An interval that differs from a new message's makes it visible whether saving keeps it.
    idle.ScheduleInterval = 5;
    const qint32 i = store(idle);
    Msg odd; // a type only a foreign writer of the table could have stored
    odd.ScheduleType = 9;
    odd.ScheduleInterval = 77;
    const qint32 o = store(odd);

    openSchedule(i);
    EXPECT_TRUE(control<QRadioButton>("SchedType_0")->isChecked());
    control<QCheckBox>("IsActive")->setChecked(true);
    click("ScheduleSave");
    // Turning the message active must not give it another type or touch the interval.
    EXPECT_EQ(row(i)->ScheduleType, ScheduleIdle);
    EXPECT_EQ(row(i)->ScheduleInterval, 5);
    EXPECT_TRUE(row(i)->Active);

    openSchedule(o);
    // The codes 0 to 5 have a button each. Type 9 has none, so nothing may appear chosen, not even
    // the button left from the idle message before.
    for (int k = 0; k < 6; ++k)
        EXPECT_FALSE(window->findChild<QRadioButton *>(QStringLiteral("SchedType_%1").arg(k))->isChecked()) << k;
    click("ScheduleSave");
    // With no button chosen, Save has to write back the type and interval that were loaded, and
    // not fall back to a default.
    EXPECT_EQ(row(o)->ScheduleType, 9);
    EXPECT_EQ(row(o)->ScheduleInterval, 77);
}

TEST_F(EditorPagesTest, CancellingTheSchedulePageWritesNothing)
{
    Msg hourly;
    hourly.ScheduleType = ScheduleEveryNHours;
    hourly.ScheduleInterval = 6;
    hourly.LastSend = at(2025, 1, 1);
    const qint32 n = store(hourly);
    openSchedule(n);
    EXPECT_EQ(control<QComboBox>("HourBox1")->currentText(), QStringLiteral("6"));
    // A real change, so that Cancel has something to discard.
    control<QComboBox>("HourBox1")->setCurrentText(QStringLiteral("12"));
    click("ScheduleCancel");
    EXPECT_EQ(page(), 1);
    EXPECT_EQ(row(n)->ScheduleInterval, 6);
    // Save would have cleared the last send; Cancel leaves it alone.
    EXPECT_EQ(row(n)->LastSend, at(2025, 1, 1));
}

TEST_F(EditorPagesTest, TheDayKindListHoldsTheStoredCodesInOrder)
{
    QComboBox *days = control<QComboBox>("DayBox2");
    QStringList rows;
    for (int r = 0; r < days->count(); ++r)
        rows << days->itemText(r);
    // The position of a row is what gets stored, so the blank row 3 counts too: it keeps Monday at
    // 4. Inserting, removing or moving a row would change the meaning of messages already stored.
    EXPECT_EQ(rows, (QStringList{"Day", "Workday", "Sat & Sun", "", "Monday", "Tuesday", "Wednesday", "Thursday",
                                 "Friday", "Saturday", "Sunday"}));
    QComboBox *months = control<QComboBox>("MonthBox1");
    EXPECT_EQ(months->count(), 12);
    EXPECT_EQ(months->itemText(0), QStringLiteral("January"));
}

// ---- Preferences page --------------------------------------------------------------------------

TEST_F(EditorPagesTest, TheWindowOpensWithThePreferencesOnThePreferencesPage)
{
    // A reference to the program's preferences in memory. The window from SetUp was opened before
    // these changes, so a new one is needed to show them.
    Prefs &p = MainModule::Preferences();
    p.RemoteAddress = QStringLiteral("smtp.example.org");
    p.RemotePort = 465;
    p.RemoteSSL = true;
    // This number is used directly as the row of the RemoteType list.
    p.RemoteType = 3;
    p.RemoteUser = QStringLiteral("ann");
    p.RemotePassword = QStringLiteral("pw");
    p.EnableHTTP = true;
    p.HTTPPort = 8081;
    p.UseGrowl = true;
    p.DoLog = false;
    // A window opened now shows them.
    window = std::make_unique<MainWindow>(&startup->scheduler());
    window->open();
    EXPECT_EQ(control<QLineEdit>("RemoteAddress")->text(), QStringLiteral("smtp.example.org"));
    EXPECT_EQ(control<QLineEdit>("RemotePort")->text(), QStringLiteral("465"));
    EXPECT_TRUE(control<QCheckBox>("RemoteSSL")->isChecked());
    EXPECT_EQ(control<QComboBox>("RemoteType")->currentIndex(), 3);
    EXPECT_EQ(control<QLineEdit>("RemoteUser")->text(), QStringLiteral("ann"));
    EXPECT_EQ(control<QLineEdit>("RemotePassword")->text(), QStringLiteral("pw"));
    // The password is filled in but shown masked.
    EXPECT_EQ(control<QLineEdit>("RemotePassword")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(control<QCheckBox>("EnableHTTP")->isChecked());
    EXPECT_EQ(control<QLineEdit>("HTTPPort")->text(), QStringLiteral("8081"));
    EXPECT_EQ(control<QLineEdit>("SMTPPort")->text(), QStringLiteral("2525")); // the default
    EXPECT_TRUE(control<QCheckBox>("DoGrowl")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("UseLog")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("SetDate")->isChecked());
    EXPECT_EQ(control<QCheckBox>("AutoStart")->text(), QStringLiteral("Auto Start Tessavar at Login"));
}

TEST_F(EditorPagesTest, PortsOutsideTheirRangeAreRefusedAndNothingIsWritten)
{
    const QString low = QStringLiteral("Port number must be greater then 1024");
    const QString high = QStringLiteral("Port number must be 65535 or less");
    const QString remote = QStringLiteral("The remote server's port must be a number from 1 to 65535");
    const struct
    {
        const char *http, *smtp, *remote;
        const QString *refusal; // null: saved
        // Refused cases expect the 0 that the ports are reset to. Fractions are cut off before the
        // range is checked: 1024.5 counts as 1024 and is refused, while 1025.9 is saved as 1025.
        // Empty text or letters count as too low, and 99999999999, which does not fit in 32 bits,
        // must still be reported as too high.
        int storedHttp, storedSmtp;
    } cases[] = {
        {"8080", "2525", "25", nullptr, 8080, 2525},
        {"1024", "2525", "25", &low, 0, 0},
        {"8080", "25", "25", &low, 0, 0},
        {"", "2525", "25", &low, 0, 0},
        {"8080", "abc", "25", &low, 0, 0},
        {"1024.5", "2525", "25", &low, 0, 0},
        {"1025.9", "65535", "65535", nullptr, 1025, 65535},
        {"65536", "2525", "25", &high, 0, 0},
        {"8080", "99999", "25", &high, 0, 0},
        {"99999999999", "2525", "25", &high, 0, 0},
        {"65535.5", "2525", "25", nullptr, 65535, 2525}, // read as 65535, like 1025.9 as 1025
        {"8080", "2525", "0", &remote, 0, 0},
        {"8080", "2525", "-25", &remote, 0, 0},
        {"8080", "2525", "65536", &remote, 0, 0},
        {"8080", "2525", "99999", &remote, 0, 0},
        {"8080", "2525", "", &remote, 0, 0},
        {"8080", "2525", "1", nullptr, 8080, 2525},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.http) + " / " + c.smtp + " / " + c.remote);
        // Nothing may carry over from the case before: with the file removed and the ports at 0,
        // whatever is found afterwards was written by this case.
        QFile::remove(home.configHome() + QStringLiteral("/Tessavar.plist"));
        MainModule::Preferences().HTTPPort = 0;
        MainModule::Preferences().SMTPPort = 0;
        MainModule::Preferences().RemotePort = 0;
        alerts.shown.clear();
        // A successful save in the case before hid the window.
        window->show();
        type("HTTPPort", QString::fromLatin1(c.http));
        type("SMTPPort", QString::fromLatin1(c.smtp));
        type("RemotePort", QString::fromLatin1(c.remote));
        click("PrefsSave");
        // Accepted: no alert, the window hides, and the ports reach both the file and the
        // preferences in memory.
        if (!c.refusal) {
            EXPECT_TRUE(alerts.shown.isEmpty());
            EXPECT_TRUE(hidden());
            EXPECT_TRUE(prefsFile().contains("<key>HTTPPort</key>\n\t<integer>" + QByteArray::number(c.storedHttp)))
                << prefsFile().toStdString();
            EXPECT_EQ(MainModule::Preferences().RemotePort, QByteArray(c.remote).toInt());
        } else {
            // Exactly one alert, with the text that belongs to the wrong field.
            EXPECT_EQ(alerts.shown, QStringList{*c.refusal});
            EXPECT_FALSE(hidden()); // the window stays open on the page with the user's entries
            EXPECT_TRUE(prefsFile().isEmpty());
            EXPECT_EQ(control<QLineEdit>("HTTPPort")->text(), QString::fromLatin1(c.http));
            // A refusal holds back all fields: with a bad HTTP port, the valid remote port is not
            // taken over either.
            EXPECT_EQ(MainModule::Preferences().RemotePort, 0);
        }
        EXPECT_EQ(MainModule::Preferences().HTTPPort, c.storedHttp);
        EXPECT_EQ(MainModule::Preferences().SMTPPort, c.storedSmtp);
    }
}

TEST_F(EditorPagesTest, CancellingThePreferencesWritesNothingAndKeepsTheEdits)
{
    type("RemoteAddress", QStringLiteral("typed.example.org"));
    control<QCheckBox>("AutoStart")->setChecked(true);
    click("PrefsCancel");
    // Cancel hides the window as Save does, but the typed values stay in the widgets and reach
    // neither the preferences in memory nor the disk.
    EXPECT_TRUE(hidden());
    EXPECT_TRUE(MainModule::Preferences().RemoteAddress.isEmpty());
    EXPECT_FALSE(MainModule::Preferences().AutoStart);
    EXPECT_TRUE(prefsFile().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.configHome() + QStringLiteral("/autostart/tessavar.desktop")));
    EXPECT_EQ(control<QLineEdit>("RemoteAddress")->text(), QStringLiteral("typed.example.org"));
}

TEST_F(EditorPagesTest, SavingThePreferencesWritesTheFileTheSecretStoreAndTheAutostartEntry)
{
    // The secret store is reached over the session bus, so without one the test is skipped and not
    // failed.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus";
    // The session's real secret store, under a name of its own so parallel tests do not meet.
    const QString app = QStringLiteral("TessavarPrefsTest") + QString::number(QCoreApplication::applicationPid());
    LibsecretStore keyring(app);
    // Takes the place of the in-memory store from the fixture. Declared after keyring, it goes
    // away before the store it refers to.
    ScopedSecretStore useKeyring(keyring);
    // Blanks and a letter outside ASCII check that the password is passed on unchanged as UTF-8.
    const QString password = QStringLiteral("s3cret pw ü");

    type("RemoteAddress", QStringLiteral("smtp.example.org"));
    type("RemoteUser", QStringLiteral("ann"));
    type("RemotePassword", password);
    control<QCheckBox>("DebugMode")->setChecked(true);
    control<QComboBox>("RemoteType")->setCurrentIndex(2);
    control<QCheckBox>("AutoStart")->setChecked(true);
    click("PrefsSave");
    EXPECT_TRUE(hidden());
    // The store has to finish its work before another process looks the password up.
    ASSERT_TRUE(settleSecretStore());

    const QByteArray file = prefsFile();
    EXPECT_TRUE(file.contains("<key>RemoteAddress</key>\n\t<string>smtp.example.org</string>")) << file.toStdString();
    EXPECT_TRUE(file.contains("<key>RemoteType</key>\n\t<integer>2</integer>"));
    EXPECT_TRUE(file.contains("<key>DebugMode</key>\n\t<true/>"));
    // Neither the key nor the value may appear in the file, and the value must not reach the log
    // either.
    EXPECT_FALSE(file.contains("RemotePassword"));
    EXPECT_FALSE(file.contains("s3cret"));
    EXPECT_FALSE(logFile().contains("s3cret"));
    QByteArray out;
    // An independent program reads the entry back through the attributes it was stored with, so
    // the check does not depend on LibsecretStore itself.
    ASSERT_EQ(testsupport::runProgram(QStringLiteral("secret-tool"),
                                      {"lookup", "application", app, "key", "RemotePassword"}, &out),
              0);
    EXPECT_EQ(QString::fromUtf8(out), password);

    const QString entry = home.configHome() + QStringLiteral("/autostart/tessavar.desktop");
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The entry starts the running executable, here this test program. The path is quoted so that
    // blanks in it do not split it.
    EXPECT_TRUE(f.readAll().contains("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
    f.close();

    // Saving hid the window, so it is shown again before the next click.
    window->show();
    control<QCheckBox>("AutoStart")->setChecked(false);
    click("PrefsSave");
    // Saving with the box cleared removes the entry file, not just the setting.
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_TRUE(prefsFile().contains("<key>AutoStart</key>\n\t<false/>"));
    // The session's store is not part of the temporary home, so the entry has to be removed here.
    keyring.clear();
}

TEST_F(EditorPagesTest, SavedServerSettingsTakeEffectAtTheNextStartAndAPortInUseIsReportedWithItsReason)
{
    // Occupies a port for the whole test. Port 0 lets the system choose a free one; such ports lie
    // above 1024, so the page's range check accepts it.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    const QString taken = QString::number(occupant.serverPort());

    control<QCheckBox>("EnableSMTP")->setChecked(true);
    type("SMTPPort", taken);
    click("PrefsSave");
    EXPECT_TRUE(MainModule::Preferences().EnableSMTP);
    // Nothing starts while the program runs.
    EXPECT_FALSE(startup->SMTPServer().isListening());
    // Logging is on, so an attempt to start the server at this point would have left a line.
    EXPECT_FALSE(logFile().contains("SMTP"));

    // The next start reads the saved file and tries that port.
    startup.reset();
    // Reads the settings back from the file, so what follows depends on what was saved and not on
    // values left in memory.
    MainModule::ReadPreferences();
    EXPECT_EQ(MainModule::Preferences().SMTPPort, taken.toInt());
    // A second startup object stands for the next start of the program, while occupant still holds
    // the port.
    WindowStartup next;
    next.Event_Open();
    const QString log = QString::fromUtf8(logFile());
    // The trailing ": " is part of the expected text: the system's reason follows it, and its
    // wording is not checked.
    EXPECT_TRUE(log.contains(QStringLiteral("SMTP Server could not listen on port ") + taken + QStringLiteral(": ")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Server Started")));
}
