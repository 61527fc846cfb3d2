// The real window as a keyboard user and a screen reader meet it (offscreen): Tab reaches every
// button, Return and Escape press the page's buttons, the accessible tree names every input
// through its label, and the secret store never holds up a Save.
#include "app/App.h"
#include "app/StatusMenu.h"
#include "app/WindowStartup.h"
#include "core/Database.h"
#include "core/MainModule.h"
#include "platform/Alerts.h"
#include "platform/SecretStore.h"
#include "scheduler/Scheduler.h"
#include "support/CoreState.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"
#include "ui/AlternatingList.h"
#include "ui/MainWindow.h"
#include "ui/MessagePage.h"
#include "ui/SchedulePage.h"
#include "ui/WindowLayout.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class KeyboardAndScreenReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(testsupport::freshDataFolder(home).isEmpty());
        MainModule::ReadPreferences();
        ASSERT_TRUE(settleSecretStore());
        ASSERT_TRUE(MainModule::OpenDatabase());
        startup = std::make_unique<WindowStartup>();
        startup->Event_Open();
        window = std::make_unique<MainWindow>(&startup->scheduler());
        window->setTransition(nullptr);
        window->setHideMinimises(false);
        window->open();
        window->setInitializing(false);
    }
    void TearDown() override
    {
        if (app)
            app->shutdown();
        app.reset();
        window.reset();
        startup.reset();
        MainModule::reset();
    }
    // The whole program in place of the fixture's window: the program's own start-up, with its
    // menu commands, on the same data folder.
    void startProgram()
    {
        window.reset();
        startup.reset();
        MainModule::reset();
        app = std::make_unique<App>();
        ASSERT_TRUE(app->Event_Open());
    }

    template <class T = QWidget> T *control(const QString &name) const
    {
        T *w = window->findChild<T *>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    // Shows page in the active window with the focus on its first control.
    void showPage(int page)
    {
        static const char *const first[] = {"AboutOK", "Listbox1", "RemoteAddress", "IsActive", "MsgFrom"};
        window->setPage(page);
        window->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The offscreen platform does not always make a window that was hidden active again.
        if (!window->isActiveWindow())
            QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        control(QString::fromLatin1(first[page]))->setFocus();
    }
    void key(Qt::Key k)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, k);
    }
    // Stores a message and waits until the list shows it.
    qint32 storeMessage(int scheduleType = ScheduleIdle)
    {
        Msg m;
        m.MsgSubject = QStringLiteral("Weekly");
        m.ScheduleType = scheduleType;
        const int rows = window->Listbox1()->rowCount();
        const qint32 n = MainModule::SaveRecord(m);
        EXPECT_TRUE(testsupport::waitUntil([&] { return window->Listbox1()->rowCount() == rows + 1; }));
        return n;
    }
    void selectRow(int row)
    {
        window->Listbox1()->selectRow(row);
        window->SetButtons();
    }

    testsupport::TempHome home;
    MemorySecretStore secrets;
    ScopedSecretStore useSecrets{secrets};
    RecordingAlerts alerts;
    ScopedAlerts useAlerts{alerts};
    std::unique_ptr<WindowStartup> startup;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<App> app;
};

QStringList pageButtons(int page)
{
    switch (page) {
    case WindowLayout::PageAbout:
        return {"AboutOK"};
    case WindowLayout::PageMailList:
        return {"BevelButton1_0", "BevelButton1_1", "BevelButton1_2", "BevelButton1_3", "BevelButton1_4"};
    case WindowLayout::PagePreferences:
        return {"PrefsCancel", "PrefsSave"};
    case WindowLayout::PageSchedule:
        return {"ScheduleSave", "ScheduleCancel"};
    default:
        return {"MsgSave", "MsgCancel"};
    }
}

} // namespace

TEST_F(KeyboardAndScreenReaderTest, TabReachesEveryButtonOfEachPageAndLeavesTheMessageText)
{
    storeMessage();
    window->FillListbox();
    for (int page : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(page);
        showPage(page);
        if (page == WindowLayout::PageMailList)
            selectRow(0); // Edit, Schedule and Delete take the focus only while enabled
        QStringList reached;
        for (int i = 0; i < 60; ++i) {
            key(Qt::Key_Tab);
            QWidget *w = QApplication::focusWidget();
            ASSERT_NE(w, nullptr);
            ASSERT_TRUE(window->PagePanel1()->widget(page)->isAncestorOf(w)) << w->objectName().toStdString();
            if (qobject_cast<QPushButton *>(w) && !reached.contains(w->objectName()))
                reached << w->objectName();
        }
        for (const QString &b : pageButtons(page))
            EXPECT_TRUE(reached.contains(b)) << b.toStdString();
    }

    // Tab in the message text moves on instead of typing a tab character.
    showPage(WindowLayout::PageMessage);
    auto *text = control<QPlainTextEdit>(QStringLiteral("MsgText"));
    text->setFocus();
    key(Qt::Key_Tab);
    EXPECT_TRUE(text->toPlainText().isEmpty());
    EXPECT_FALSE(text->hasFocus());
}

TEST_F(KeyboardAndScreenReaderTest, ReturnAndEscapePressThePageButtons)
{
    const qint32 n = storeMessage();

    // The message list: Return is Edit (nothing without a row), Escape is Done.
    showPage(WindowLayout::PageMailList);
    key(Qt::Key_Return);
    EXPECT_EQ(window->page(), WindowLayout::PageMailList);
    window->Listbox1()->setFocus();
    key(Qt::Key_Down); // the arrows choose the row
    ASSERT_EQ(window->Listbox1()->ListIndex(), 0);
    key(Qt::Key_Return);
    EXPECT_EQ(window->page(), WindowLayout::PageMessage);
    EXPECT_EQ(window->messagePage()->recNum(), n);

    // The message editor: Return in the text is a line break, elsewhere it is Save.
    auto *text = control<QPlainTextEdit>(QStringLiteral("MsgText"));
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("one"));
    key(Qt::Key_Return);
    QTest::keyClicks(text, QStringLiteral("two"));
    EXPECT_EQ(window->page(), WindowLayout::PageMessage);
    control(QStringLiteral("MsgSubject"))->setFocus();
    key(Qt::Key_Return);
    EXPECT_EQ(window->page(), WindowLayout::PageMailList);
    EXPECT_EQ(MainModule::RealDB()->loadMessage(n)->MsgText, QStringLiteral("one\ntwo"));

    // Escape is Cancel on the editor and the Schedule page.
    window->BevelButton1_Action(0);
    showPage(WindowLayout::PageMessage);
    key(Qt::Key_Escape);
    EXPECT_EQ(window->page(), WindowLayout::PageMailList);
    selectRow(0);
    window->SetSchedule();
    showPage(WindowLayout::PageSchedule);
    control<QRadioButton>(QStringLiteral("SchedType_1"))->click();
    key(Qt::Key_Escape);
    EXPECT_EQ(window->page(), WindowLayout::PageMailList);
    EXPECT_EQ(MainModule::RealDB()->loadMessage(n)->ScheduleType, ScheduleIdle);
    // and Return is Save.
    selectRow(0);
    window->SetSchedule();
    showPage(WindowLayout::PageSchedule);
    control<QRadioButton>(QStringLiteral("SchedType_1"))->click();
    key(Qt::Key_Return);
    EXPECT_EQ(window->page(), WindowLayout::PageMailList);
    EXPECT_EQ(MainModule::RealDB()->loadMessage(n)->ScheduleType, ScheduleEveryNHours);

    // The Preferences page: Escape is Cancel, Return is Save; both hide the window.
    showPage(WindowLayout::PagePreferences);
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    showPage(WindowLayout::PagePreferences);
    control<QLineEdit>(QStringLiteral("RemoteAddress"))->setText(QStringLiteral("smtp.example.org"));
    control(QStringLiteral("RemoteAddress"))->setFocus();
    key(Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(MainModule::Preferences().RemoteAddress, QStringLiteral("smtp.example.org"));

    // Escape on the list is Done.
    showPage(WindowLayout::PageMailList);
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(KeyboardAndScreenReaderTest, EveryInputIsNamedByItsLabelAndValueLabelsReadTheirValue)
{
    // Each input and the text of the label that names it through the label relation.
    const QList<QPair<const char *, const char *>> inputs{
        {"RemoteAddress", "Address:"},
        {"RemotePort", "Port:"},
        {"RemoteType", "Mode:"},
        {"RemoteUser", "User Name:"},
        {"RemotePassword", "Password:"},
        {"SMTPPort", "Port:"},
        {"HTTPPort", "Port:"},
        {"HourBox1", "Hours"},
        {"DayBox2", "Every"},
        {"TimeControl1_0", "At"},
        {"DayBox3", "Every Month, on Day"},
        {"TimeControl1_1", "At"},
        {"MonthBox1", "Once a Year On"},
        {"DayBox4", "Once a Year On"},
        {"TimeControl1_2", "At"},
        {"StartBox4", "Days, Decrease with"},
        {"PercentBox5", "Percent"},
        {"StartDate", "Start Date"},
        {"EndDate", "End Date"},
        {"MsgFrom", "From"},
        {"MsgTo", "To"},
        {"MsgCC", "CC"},
        {"MsgSubject", "Subject"},
        {"MsgText", "Message text"},
    };
    for (const auto &[name, label] : inputs) {
        SCOPED_TRACE(name);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(control(QString::fromLatin1(name)));
        ASSERT_NE(a, nullptr);
        // (A titled group box around it is a label as well.)
        QStringList names;
        for (const auto &[target, relation] : a->relations(QAccessible::Label))
            names << target->text(QAccessible::Name);
        EXPECT_TRUE(names.contains(QString::fromUtf8(label))) << names.join(QLatin1Char('|')).toStdString();
    }
    // Every input of the layout has such a label.
    for (const WindowLayout::Control &c : WindowLayout::controls()) {
        QWidget *w = control(c.key());
        if (!qobject_cast<QLineEdit *>(w) && !qobject_cast<QComboBox *>(w) && !qobject_cast<QAbstractSpinBox *>(w) &&
            !qobject_cast<QPlainTextEdit *>(w))
            continue;
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(w)->relations(QAccessible::Label).isEmpty())
            << c.key().toStdString();
    }

    // The schedule types are radio buttons.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(control(QStringLiteral("SchedType_%1").arg(i)))->role(),
                  QAccessible::RadioButton)
            << i;

    // The last-send label is read with its value.
    storeMessage();
    selectRow(0);
    window->SetSchedule();
    QAccessibleInterface *lastSend = QAccessible::queryAccessibleInterface(control(QStringLiteral("LastSend")));
    EXPECT_EQ(lastSend->text(QAccessible::Name), QStringLiteral("Last Send: (Not Yet)"));
    Msg m = *startup->scheduler().MsgS()[0];
    m.LastSend = FwDate::fromFields(2024, 5, 1, 8, 0, 0);
    MainModule::SaveRecord(m);
    // The row shows the sending before it is chosen.
    ASSERT_TRUE(testsupport::waitUntil([this] {
        return window->Listbox1()->model()->index(0, 4).data().toString() == QStringLiteral("2024-05-01 08:00:00");
    }));
    selectRow(0);
    window->SetSchedule();
    EXPECT_EQ(lastSend->text(QAccessible::Name), QStringLiteral("Last Send: 2024-05-01 08:00:00"));
}

TEST_F(KeyboardAndScreenReaderTest, SchedulePageRadioButtonsStayExclusiveAndCanShowNone)
{
    auto radio = [this](int i) { return control<QRadioButton>(QStringLiteral("SchedType_%1").arg(i)); };
    radio(3)->click();
    radio(3)->click(); // a second click does not clear it
    EXPECT_TRUE(radio(3)->isChecked());
    radio(5)->click();
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ(radio(i)->isChecked(), i == 5) << i;

    // A stored type outside the codes selects none.
    Msg m;
    m.ScheduleType = 9;
    window->loadSchedulePage(m);
    for (int i = 0; i <= 5; ++i)
        EXPECT_FALSE(radio(i)->isChecked()) << i;
}

// ---- The secret store ------------------------------------------------------------------------------

TEST_F(KeyboardAndScreenReaderTest, SavesWithAnUnchangedPasswordMakeNoCallToTheStore)
{
    // The store answers after the window has opened; the field then shows the password.
    secrets.stored = QStringLiteral("pw");
    MainModule::ReadPreferences();
    ASSERT_TRUE(settleSecretStore());
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("RemotePassword"))->text(), QStringLiteral("pw"));
    const int afterStart = secrets.calls;

    // Preferences and message saves with the password as it was.
    showPage(WindowLayout::PagePreferences);
    control<QPushButton>(QStringLiteral("PrefsSave"))->click();
    window->BevelButton1_Action(0);
    control<QPushButton>(QStringLiteral("MsgSave"))->click();
    ASSERT_TRUE(settleSecretStore());
    EXPECT_EQ(secrets.calls, afterStart);

    // A changed password is written once.
    control<QLineEdit>(QStringLiteral("RemotePassword"))->setText(QStringLiteral("new pw"));
    control<QPushButton>(QStringLiteral("PrefsSave"))->click();
    control<QPushButton>(QStringLiteral("PrefsSave"))->click();
    ASSERT_TRUE(settleSecretStore());
    EXPECT_EQ(secrets.calls, afterStart + 1);
    EXPECT_EQ(secrets.stored, QStringLiteral("new pw"));
}

TEST_F(KeyboardAndScreenReaderTest, AStoreThatNeverAnswersHoldsUpNeitherASaveNorTheLocalServer)
{
    SilentSecretStore silent;
    ScopedSecretStore useSilent{silent};
    const auto releaseAtEnd = qScopeGuard([&] { silent.release(); });
    const quint16 port = testsupport::freeLoopbackPort();
    // Start-up reads the store, which does not answer: the password is not known yet.
    window.reset();
    startup.reset();
    MainModule::ReadPreferences();
    MainModule::Preferences().EnableSMTP = true;
    MainModule::Preferences().SMTPPort = port;
    startup = std::make_unique<WindowStartup>();
    startup->Event_Open();
    window = std::make_unique<MainWindow>(&startup->scheduler());
    window->setHideMinimises(false);
    window->open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return silent.calls == 1; }));

    // A Save with a new password returns while the store is still silent.
    showPage(WindowLayout::PagePreferences);
    control<QLineEdit>(QStringLiteral("RemotePassword"))->setText(QStringLiteral("typed pw"));
    control<QLineEdit>(QStringLiteral("SMTPPort"))->setText(QString::number(port));
    control<QPushButton>(QStringLiteral("PrefsSave"))->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(MainModule::Preferences().RemotePassword, QStringLiteral("typed pw"));

    // The local SMTP server still greets a mail program meanwhile.
    QTcpSocket mailer;
    mailer.connectToHost(QHostAddress::LocalHost, port);
    QByteArray greeting;
    EXPECT_TRUE(testsupport::waitUntil([&] {
        greeting += mailer.readAll();
        return greeting.contains("\r\n");
    }));
    EXPECT_TRUE(greeting.startsWith("220")) << greeting.toStdString();
    mailer.abort();

    // Once the store gives up, the store is logged once and the typed password stays.
    silent.release();
    ASSERT_TRUE(settleSecretStore());
    EXPECT_EQ(MainModule::Preferences().RemotePassword, QStringLiteral("typed pw"));
    QFile log(MainModule::LogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("secret store is not available"), 1);
}

// ---- Return and Escape where the focus is --------------------------------------------------------

namespace {

// Opens box's list as a click would and waits until it shows.
bool openPopup(QComboBox *box)
{
    box->setFocus();
    box->showPopup();
    return testsupport::waitUntil([box] { return box->view()->isVisible() && QApplication::activePopupWidget(); });
}

// Opens the calendar of a date picker with a click on its arrow.
QWidget *openCalendar(QDateTimeEdit *picker)
{
    picker->setFocus();
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() - 6, picker->height() / 2));
    if (!testsupport::waitUntil([] { return QApplication::activePopupWidget() != nullptr; }))
        return nullptr;
    QWidget *popup = QApplication::activePopupWidget();
    return popup->focusWidget() ? popup->focusWidget() : popup;
}

} // namespace

TEST_F(KeyboardAndScreenReaderTest, ReturnAndEscapeInAnOpenPopupStayInThePopup)
{
    Msg yearly;
    yearly.MsgSubject = QStringLiteral("Birthday");
    yearly.ScheduleType = ScheduleYearly;
    yearly.ScheduleTimeDate = FwDate::fromFields(2026, 5, 17, 9, 0, 0);
    const qint32 n = MainModule::SaveRecord(yearly);
    ASSERT_TRUE(testsupport::waitUntil([this] { return window->Listbox1()->rowCount() == 1; }));
    const auto stored = [n] { return MainModule::RealDB()->loadMessage(n)->ScheduleTimeDate; };
    const FwDate may17 = stored();
    selectRow(0);
    window->SetSchedule();
    showPage(WindowLayout::PageSchedule);
    auto *month = control<QComboBox>(QStringLiteral("MonthBox1"));
    ASSERT_EQ(month->currentIndex(), 4);

    // The arrows and Return pick June in the list: the list closes, the page stays, nothing stored.
    ASSERT_TRUE(openPopup(month));
    QTest::keyClick(month->view(), Qt::Key_Down);
    QTest::keyClick(month->view(), Qt::Key_Return);
    EXPECT_FALSE(month->view()->isVisible());
    EXPECT_EQ(month->currentIndex(), 5);
    EXPECT_EQ(window->page(), WindowLayout::PageSchedule);
    EXPECT_EQ(stored(), may17);
    // Escape closes the list and keeps the page with its edits.
    ASSERT_TRUE(openPopup(month));
    QTest::keyClick(month->view(), Qt::Key_Escape);
    EXPECT_FALSE(month->view()->isVisible());
    EXPECT_EQ(window->page(), WindowLayout::PageSchedule);
    EXPECT_EQ(month->currentIndex(), 5);
    // Both keys in the start date's calendar.
    auto *start = control<QDateTimeEdit>(QStringLiteral("StartDate"));
    for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Escape}) {
        QWidget *calendar = openCalendar(start);
        ASSERT_NE(calendar, nullptr);
        QTest::keyClick(calendar, k);
        EXPECT_TRUE(testsupport::waitUntil([] { return QApplication::activePopupWidget() == nullptr; })) << k;
        EXPECT_EQ(window->page(), WindowLayout::PageSchedule) << k;
    }
    EXPECT_EQ(stored(), may17);
    // Closed, the list leaves Return to the page: June 17 is stored.
    month->setFocus();
    key(Qt::Key_Return);
    EXPECT_EQ(window->page(), WindowLayout::PageMailList);
    EXPECT_EQ(stored().month(), 6);
    EXPECT_EQ(stored().day(), 17);

    // Preferences: the Mode list keeps both keys; nothing is written and the window stays.
    const int mode = MainModule::Preferences().RemoteType;
    const auto prefsFile = [this] {
        QFile f(home.configHome() + QStringLiteral("/Tessavar.plist"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    const QByteArray prefsBefore = prefsFile();
    showPage(WindowLayout::PagePreferences);
    auto *type = control<QComboBox>(QStringLiteral("RemoteType"));
    for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Escape}) {
        ASSERT_TRUE(openPopup(type));
        QTest::keyClick(type->view(), Qt::Key_Up);
        QTest::keyClick(type->view(), k);
        EXPECT_FALSE(type->view()->isVisible()) << k;
        EXPECT_TRUE(window->isVisible()) << k;
        EXPECT_EQ(window->page(), WindowLayout::PagePreferences) << k;
        EXPECT_EQ(MainModule::Preferences().RemoteType, mode) << k;
    }
    EXPECT_EQ(prefsFile(), prefsBefore);
}

TEST_F(KeyboardAndScreenReaderTest, AltDownAndF4OpenADateFieldsCalendarWhoseKeysPickTheDate)
{
    storeMessage();
    selectRow(0);
    window->SetSchedule();
    showPage(WindowLayout::PageSchedule);
    const struct
    {
        const char *field;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } opens[] = {
        {"StartDate", Qt::Key_Down, Qt::AltModifier},
        {"StartDate", Qt::Key_F4, Qt::NoModifier},
        {"EndDate", Qt::Key_Down, Qt::AltModifier},
        {"EndDate", Qt::Key_F4, Qt::NoModifier},
    };
    for (const auto &o : opens) {
        SCOPED_TRACE(std::string(o.field) + " " + std::to_string(o.key));
        auto *field = control<QDateTimeEdit>(QString::fromLatin1(o.field));
        field->setFocus();
        const QDate before = field->date();
        QTest::keyClick(field, o.key, o.mods);
        ASSERT_TRUE(testsupport::waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
        QWidget *popup = QApplication::activePopupWidget();
        EXPECT_EQ(popup->parentWidget(), field);
        EXPECT_EQ(field->date(), before) << "the key opened the calendar, it did not step the date";
        // The calendar has the keys: the next day, and Return takes it and closes the calendar.
        QWidget *calendar = popup->focusWidget() ? popup->focusWidget() : popup;
        QTest::keyClick(calendar, Qt::Key_Right);
        QTest::keyClick(calendar, Qt::Key_Return);
        ASSERT_TRUE(testsupport::waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
        EXPECT_EQ(field->date(), before.addDays(1));
        EXPECT_EQ(window->page(), WindowLayout::PageSchedule);
    }
    // Without Alt, Down still steps the part of the date under the cursor, and opens nothing.
    auto *start = control<QDateTimeEdit>(QStringLiteral("StartDate"));
    start->setFocus();
    start->setCurrentSection(QDateTimeEdit::DaySection);
    const QDate before = start->date();
    QTest::keyClick(start, Qt::Key_Down);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(start->date(), before.addDays(-1));
}

// The About page, opened from the menu of the program: OK (focused, by Return or Space) and Escape
// go back where the user came from: the page shown before, or a hidden window.
TEST_F(KeyboardAndScreenReaderTest, TheAboutPageGoesBackByEscapeAndByItsFocusedButton)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ::MainWindow *w = app->window();
    const auto shown = [w] { return w->isVisible() && !w->isMinimized(); };
    const struct
    {
        MenuCommand before; // None: the window is hidden
        Qt::Key key;
        int page; // the page shown afterwards; -1: the window is hidden again
    } cases[] = {
        {MenuCommand::None, Qt::Key_Escape, -1},
        {MenuCommand::None, Qt::Key_Space, -1},
        {MenuCommand::MessageList, Qt::Key_Escape, WindowLayout::PageMailList},
        {MenuCommand::Preferences, Qt::Key_Return, WindowLayout::PagePreferences},
        {MenuCommand::MessageList, Qt::Key_Space, WindowLayout::PageMailList},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.before)) + " " + std::to_string(c.key));
        w->hideWindow();
        if (c.before != MenuCommand::None) {
            app->menuCommand(c.before);
            ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        }
        app->menuCommand(MenuCommand::About);
        if (!w->isActiveWindow())
            QApplication::setActiveWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        ASSERT_EQ(w->page(), WindowLayout::PageAbout);
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName(), QStringLiteral("AboutOK"));
        QTest::keyClick(focused, c.key);
        if (c.page < 0) {
            EXPECT_FALSE(shown());
            EXPECT_EQ(w->page(), WindowLayout::PageAbout);
        } else {
            EXPECT_TRUE(shown());
            EXPECT_EQ(w->page(), c.page);
        }
    }
}

TEST_F(KeyboardAndScreenReaderTest, ReturnPressesTheFocusedButtonAndOtherwiseThePagesOwn)
{
    const qint32 n = storeMessage();
    const auto type = [n] { return MainModule::RealDB()->loadMessage(n)->ScheduleType; };

    // The list: Return on Schedule opens the schedule, on New a new message.
    showPage(WindowLayout::PageMailList);
    selectRow(0);
    control(QStringLiteral("BevelButton1_2"))->setFocus();
    key(Qt::Key_Return);
    EXPECT_EQ(window->page(), WindowLayout::PageSchedule);
    EXPECT_EQ(window->schedulePage()->recNum(), n);

    // Schedule: a changed interval with Cancel focused is thrown away, by Return as by Space.
    for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(k);
        selectRow(0);
        window->SetSchedule();
        showPage(WindowLayout::PageSchedule);
        control<QRadioButton>(QStringLiteral("SchedType_1"))->click();
        control(QStringLiteral("ScheduleCancel"))->setFocus();
        key(k);
        EXPECT_EQ(window->page(), WindowLayout::PageMailList);
        EXPECT_EQ(type(), ScheduleIdle);
    }
    // ... and Return in a field saves it.
    selectRow(0);
    window->SetSchedule();
    showPage(WindowLayout::PageSchedule);
    control<QRadioButton>(QStringLiteral("SchedType_1"))->click();
    control(QStringLiteral("HourBox1"))->setFocus();
    key(Qt::Key_Return);
    EXPECT_EQ(window->page(), WindowLayout::PageMailList);
    EXPECT_EQ(type(), ScheduleEveryNHours);

    // The editor: Return on Cancel stores nothing.
    showPage(WindowLayout::PageMailList);
    control(QStringLiteral("BevelButton1_0"))->setFocus();
    key(Qt::Key_Return);
    ASSERT_EQ(window->page(), WindowLayout::PageMessage);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("me@example.org"));
    control(QStringLiteral("MsgCancel"))->setFocus();
    key(Qt::Key_Return);
    EXPECT_EQ(window->page(), WindowLayout::PageMailList);
    EXPECT_EQ(startup->scheduler().MsgS().size(), 1u);

    // Preferences: Return on Cancel writes nothing.
    showPage(WindowLayout::PagePreferences);
    control<QLineEdit>(QStringLiteral("RemoteAddress"))->setText(QStringLiteral("typed.example.org"));
    control(QStringLiteral("PrefsCancel"))->setFocus();
    key(Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(MainModule::Preferences().RemoteAddress.isEmpty());
}

// ---- Where the focus goes ------------------------------------------------------------------------

TEST_F(KeyboardAndScreenReaderTest, APageThatOpensHasTheFocusOnItsFirstField)
{
    const qint32 n = storeMessage();
    showPage(WindowLayout::PageMailList);
    const auto focused = [this] {
        QWidget *f = QApplication::focusWidget();
        return f && window->isAncestorOf(f) ? f->objectName() : QStringLiteral("(none)");
    };

    // New, after a Save that left the focus on Save: the sender, and Return does not store.
    control(QStringLiteral("BevelButton1_0"))->setFocus();
    key(Qt::Key_Space);
    control(QStringLiteral("MsgSave"))->setFocus();
    key(Qt::Key_Space);
    ASSERT_EQ(startup->scheduler().MsgS().size(), 2u);
    EXPECT_EQ(focused(), QStringLiteral("Listbox1"));
    control(QStringLiteral("BevelButton1_0"))->setFocus();
    key(Qt::Key_Space);
    EXPECT_EQ(focused(), QStringLiteral("MsgFrom"));

    // Edit and Schedule, each from its button.
    const struct
    {
        const char *button;
        int page;
        const char *first;
    } opens[] = {
        {"BevelButton1_1", WindowLayout::PageMessage, "MsgFrom"},
        {"BevelButton1_2", WindowLayout::PageSchedule, "IsActive"},
    };
    for (const auto &o : opens) {
        SCOPED_TRACE(o.button);
        window->setPage(WindowLayout::PageMailList);
        EXPECT_EQ(focused(), QStringLiteral("Listbox1"));
        selectRow(0);
        control(QString::fromLatin1(o.button))->setFocus();
        key(Qt::Key_Space);
        EXPECT_EQ(window->page(), o.page);
        EXPECT_EQ(focused(), QString::fromLatin1(o.first));
    }
    EXPECT_EQ(window->schedulePage()->recNum(), n);

    // The menu commands of the program, on a window that was hidden.
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ::MainWindow *w = app->window();
    const auto appFocus = [w] { return w->focusWidget() ? w->focusWidget()->objectName() : QStringLiteral("(none)"); };
    EXPECT_EQ(appFocus(), QStringLiteral("Listbox1"));
    const std::pair<MenuCommand, const char *> commands[] = {
        {MenuCommand::Preferences, "RemoteAddress"},
        {MenuCommand::MessageList, "Listbox1"},
        {MenuCommand::Preferences, "RemoteAddress"},
    };
    for (const auto &[command, first] : commands) {
        SCOPED_TRACE(first);
        w->hideWindow();
        app->menuCommand(command);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        EXPECT_EQ(appFocus(), QString::fromLatin1(first));
        EXPECT_EQ(QApplication::focusWidget(), w->focusWidget());
    }
    // Again on the page that is shown, with the focus moved away meanwhile.
    w->findChild<QWidget *>(QStringLiteral("PrefsSave"))->setFocus();
    app->menuCommand(MenuCommand::Preferences);
    EXPECT_EQ(appFocus(), QStringLiteral("RemoteAddress"));
}

// ---- What a screen reader is told ----------------------------------------------------------------

TEST_F(KeyboardAndScreenReaderTest, ActiveCellsTypeNamesAndTheTabStopOfTheTypeGroup)
{
    // Every row's Active cell is a check box, checked or not.
    Msg active;
    active.Active = true;
    MainModule::SaveRecord(active);
    ASSERT_TRUE(testsupport::waitUntil([this] { return window->Listbox1()->rowCount() == 1; }));
    storeMessage();
    showPage(WindowLayout::PageMailList);
    QAccessibleTableInterface *table = QAccessible::queryAccessibleInterface(window->Listbox1())->tableInterface();
    ASSERT_NE(table, nullptr);
    for (int row : {0, 1}) {
        QAccessibleInterface *cell = table->cellAt(row, 0);
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(cell->state().checkable) << row;
        EXPECT_EQ(bool(cell->state().checked), row == 0) << row;
    }

    // The type buttons: five different names, the two "Every" ones by what stands beside them.
    auto radio = [this](int i) { return control<QRadioButton>(QStringLiteral("SchedType_%1").arg(i)); };
    const auto name = [&](int i) { return QAccessible::queryAccessibleInterface(radio(i))->text(QAccessible::Name); };
    control<QComboBox>(QStringLiteral("HourBox1"))->setCurrentText(QStringLiteral("6"));
    control<QComboBox>(QStringLiteral("DayBox2"))->setCurrentIndex(1);
    EXPECT_EQ(name(1), QStringLiteral("Every 6 Hours"));
    EXPECT_EQ(name(2), QStringLiteral("Every Workday"));
    EXPECT_EQ(name(3), QStringLiteral("Every Month, on Day"));
    EXPECT_EQ(name(4), QStringLiteral("Once a Year On"));
    EXPECT_EQ(name(5), QStringLiteral("Progressive: Start Every"));

    // Tab from the top of the page stops at the chosen type only, also after another type had
    // the focus; the arrows move the choice.
    const auto radiosReached = [&] {
        control(QStringLiteral("IsActive"))->setFocus();
        QStringList reached;
        for (int i = 0; i < 30; ++i) {
            key(Qt::Key_Tab);
            if (qobject_cast<QRadioButton *>(QApplication::focusWidget()))
                reached << QApplication::focusWidget()->objectName();
        }
        return reached;
    };
    for (const int t : {ScheduleEveryNHours, ScheduleYearly, ScheduleIdle, ScheduleProgressive}) {
        SCOPED_TRACE(t);
        Msg m;
        m.ScheduleType = t;
        window->loadSchedulePage(m);
        showPage(WindowLayout::PageSchedule);
        const QString stop = QStringLiteral("SchedType_%1").arg(t == ScheduleIdle ? 1 : t);
        const QStringList reached = radiosReached();
        ASSERT_FALSE(reached.isEmpty());
        EXPECT_EQ(reached.first(), stop);
        EXPECT_EQ(reached.count(stop), reached.size()) << reached.join(u' ').toStdString();
    }
    radio(5)->setFocus();
    key(Qt::Key_Up);
    EXPECT_TRUE(radio(4)->isChecked());
    EXPECT_TRUE(radio(4)->hasFocus());
    EXPECT_EQ(radiosReached().first(), QStringLiteral("SchedType_4"));
}
