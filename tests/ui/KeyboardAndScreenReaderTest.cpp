// The real window as a keyboard user and a screen reader meet it (offscreen): Tab reaches every
// button, Return and Escape press the page's buttons, the accessible tree names every input
// through its label, and the secret store never holds up a Save.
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
#include "ui/WindowLayout.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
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
        window.reset();
        startup.reset();
        MainModule::reset();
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
        static const char *const first[] = {"", "Listbox1", "RemoteAddress", "IsActive", "MsgFrom"};
        window->setPage(page);
        window->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        control(QString::fromLatin1(first[page]))->setFocus();
    }
    void key(Qt::Key k)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, k);
    }
    qint32 storeMessage(int scheduleType = ScheduleIdle)
    {
        Msg m;
        m.MsgSubject = QStringLiteral("Weekly");
        m.ScheduleType = scheduleType;
        return MainModule::SaveRecord(m);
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
};

QStringList pageButtons(int page)
{
    switch (page) {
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
    for (int page : {1, 2, 3, 4}) {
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
    EXPECT_EQ(control<QLabel>(QStringLiteral("MsgRecNum"))->text(), QString::number(n));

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
