/*
 * Checks the main window's widgets against the table returned by WindowLayout::controls(), and
 * checks the texts, rows and states the widgets start with. Each test gets its own MainWindow from
 * the fixture, and controls are looked up by object name, which the table supplies as key(). The
 * tests differ in how far they take the window: some look at it as constructed, some call show()
 * so that it is laid out on screen, and those that depend on captions call open() first. The two
 * helper functions at the top translate a table kind into a Qt class name and decide which widgets
 * count as input controls.
 */
#include "ui/MainWindow.h"

#include "core/MainModule.h"
#include "ui/AlternatingList.h"
#include "ui/OvalWidget.h"
#include "ui/WindowLayout.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace {

using WindowLayout::Kind;

// Several kinds share one Qt class: Canvas and Label are both QLabel, and Popup, ComboBox and
// ChoiceBox are all QComboBox. A mix-up within such a group is therefore not noticed by the class
// check.
const char *className(Kind k)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out a newly added kind.
    switch (k) {
    case Kind::GroupBox:
        return "QGroupBox";
    case Kind::Oval:
        return "OvalWidget";
    case Kind::Canvas:
    case Kind::Label:
        return "QLabel";
    case Kind::List:
        return "AlternatingList";
    case Kind::Button:
        return "QPushButton";
    case Kind::TextField:
        return "QLineEdit";
    case Kind::CheckBox:
        return "QCheckBox";
    case Kind::Popup:
    case Kind::ComboBox:
    case Kind::ChoiceBox:
        return "QComboBox";
    case Kind::Radio:
        return "QRadioButton";
    case Kind::TextArea:
        return "QPlainTextEdit";
    case Kind::TimePicker:
    case Kind::DatePicker:
        return "QDateTimeEdit";
    }
    // Reached only for a kind without a case. No Qt class has an empty name, so the comparison in
    // the test then fails instead of passing by accident.
    return "";
}

// QAbstractButton covers push buttons, check boxes and radio buttons, and QAbstractItemView covers
// the list. Labels, group boxes and the oval give false, which is what lets texts and frames
// overlap in the covering test.
bool takesInput(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w) ||
           qobject_cast<const QComboBox *>(w) || qobject_cast<const QDateTimeEdit *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractItemView *>(w);
}

class WindowLayoutTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The style applies to the whole application, so
    // sizes and appearance do not follow the native style of the machine running the tests.
    static void SetUpTestSuite() { QApplication::setStyle(QStringLiteral("Fusion")); }
    // The window is a member of the fixture, so it is already constructed when this reset runs,
    // and it is destroyed only after TearDown has reset the module again.
    void SetUp() override { MainModule::reset(); }
    void TearDown() override { MainModule::reset(); }

    // Searches all descendants for a widget with this object name that is a T or derives from it,
    // so a base class such as QAbstractButton works too. A wrong name or type records a failure
    // without ending the test, and null is returned.
    template <class T> T *get(const char *key) const
    {
        T *w = window.findChild<T *>(QString::fromLatin1(key));
        EXPECT_NE(w, nullptr) << key;
        return w;
    }

    MainWindow window{nullptr};
};

TEST_F(WindowLayoutTest, EveryControlStandsWhereTheTableSaysWithItsKindAndParent)
{
    // Positions are read after showing, when pending resizes and layouts have been applied.
    window.show();
    QWidget *content = window.contentArea();
    // Indexed by the number in a parent entry of the form "page:N". For "page:3", mid(5) drops the
    // five characters of the prefix, leaving "3", so the expected parent is SchedulePage. Other
    // parent entries are object names already.
    const char *const pages[] = {"AboutPage", "MailListPage", "PreferencesPage", "SchedulePage", "MessagePage"};
    for (const WindowLayout::Control &c : WindowLayout::controls()) {
        SCOPED_TRACE(c.key().toStdString());
        // Searching for all matches also catches a name used twice. The count is asserted because
        // first() needs a non-empty list.
        const QList<QWidget *> matches = window.findChildren<QWidget *>(c.key());
        ASSERT_EQ(matches.size(), 1);
        QWidget *w = matches.first();
        // Compares the exact class, so a subclass of the expected widget fails here although a
        // qobject_cast would accept it.
        EXPECT_STREQ(w->metaObject()->className(), className(c.kind));
        const QString parent = c.parent.startsWith(QLatin1String("page:"))
                                   ? QString::fromLatin1(pages[c.parent.mid(5).toInt()])
                                   : c.parent;
        EXPECT_EQ(w->parentWidget()->objectName(), parent);
        EXPECT_TRUE(window.PagePanel1()->widget(c.page)->isAncestorOf(w));
        // The table's bounds are relative to the content area, not to the parent, so the offsets
        // of all enclosing boxes have to be added. A control at (5, 5) inside a box that starts at
        // (20, 30) of the content area has bounds starting at (25, 35).
        EXPECT_EQ(QRect(w->mapTo(content, QPoint(0, 0)), w->size()), c.bounds);
    }
    EXPECT_EQ(window.PagePanel1()->geometry(), QRect(2, 0, 596, 400));
    EXPECT_EQ(window.PagePanel1()->count(), 5);
}

// What the user sees of the layout on each page: every shown control lies wholly inside its box
// (or the page), and no control that takes input covers another one of the same box. (Texts may
// lie on pictures and frames, as on the About page.)
TEST_F(WindowLayoutTest, ShownControlsFitTheirBoxesAndDoNotCoverEachOther)
{
    window.open();
    window.show();
    for (int page = 0; page < WindowLayout::PageCount; ++page) {
        // The page must be current before its controls are collected, since the stacked widget
        // hides its other pages and isVisibleTo takes hidden ancestors into account.
        window.setPage(page);
        QList<QWidget *> shown;
        for (QWidget *w : window.PagePanel1()->widget(page)->findChildren<QWidget *>()) {
            // The table lookup drops widgets that Qt creates itself, such as the line edit inside
            // an editable combo box. The second condition drops controls that are deliberately
            // hidden.
            if (WindowLayout::find(w->objectName()) && w->isVisibleTo(&window))
                shown << w;
        }
        // Without this, a page with nothing collected would pass the checks below unexamined.
        ASSERT_FALSE(shown.isEmpty()) << page;
        for (QWidget *w : shown) {
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
                << w->objectName().toStdString() << " leaves " << w->parentWidget()->objectName().toStdString();
            for (QWidget *other : shown) {
                // Geometries are comparable only between children of one parent. Ordering by name
                // tests each pair once and never a control against itself: HasEnd is compared with
                // HasStart, but not the other way round.
                if (takesInput(w) && takesInput(other) && other->parentWidget() == w->parentWidget() &&
                    w->objectName() < other->objectName()) {
                    // Controls that merely touch are accepted: one spanning x 0 to 9 does not
                    // intersect one starting at x 10.
                    EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                        << w->objectName().toStdString() << " covers " << other->objectName().toStdString();
                }
            }
        }
    }
}

// Each member of a control array is reached by its name and index; an index that is not a member
// reaches nothing.
TEST_F(WindowLayoutTest, ControlArrayMembersAreReachedByNameAndIndex)
{
    QSet<QString> members;
    for (const WindowLayout::Control &c : WindowLayout::controls()) {
        // A negative index marks a control that belongs to no array.
        if (c.index < 0)
            continue;
        members.insert(c.key());
        EXPECT_EQ(window.control(c.name, c.index), window.findChild<QWidget *>(c.key())) << c.key().toStdString();
        // Needed beside the comparison above, which would also hold if both lookups returned null.
        EXPECT_NE(window.control(c.name, c.index), nullptr) << c.key().toStdString();
    }
    ASSERT_FALSE(members.isEmpty());
    for (const QString &name : {QStringLiteral("StaticText1"), QStringLiteral("GroupBox1")}) {
        // An index that turns out to be a real member is skipped, as 12 is for GroupBox1, whose
        // boxes run at least to 18.
        for (const int index : {-1, 12, 99}) {
            if (!members.contains(name + QLatin1Char('_') + QString::number(index))) {
                EXPECT_EQ(window.control(name, index), nullptr) << name.toStdString() << " " << index;
            }
        }
    }
}

TEST_F(WindowLayoutTest, BeforeOpeningTheWindowShowsItsLayoutState)
{
    EXPECT_EQ(window.page(), 0);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tessavar"));
    EXPECT_TRUE(window.Initializing());
    EXPECT_EQ(window.LastTab(), -1);
    // Only the first and last buttons, captioned New and Done after opening, start enabled. Edit,
    // Schedule and Delete start disabled.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(window.control(QStringLiteral("BevelButton1"), i)->isEnabled(), i == 0 || i == 4) << i;

    // A fixed 600 x 400 content area that can be minimised and closed but not resized or zoomed.
    window.show();
    EXPECT_EQ(window.contentArea()->size(), QSize(600, 400));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);

    auto *type = get<QComboBox>("RemoteType");
    ASSERT_EQ(type->count(), 4);
    EXPECT_EQ(type->itemText(0), QStringLiteral("SSLv2:"));
    EXPECT_EQ(type->itemText(1), QStringLiteral("SSLv23"));
    EXPECT_EQ(type->itemText(2), QStringLiteral("SSLv3"));
    EXPECT_EQ(type->itemText(3), QStringLiteral("TLSv1"));
    EXPECT_EQ(type->currentIndex(), 0);
    EXPECT_EQ(get<QLineEdit>("RemotePassword")->echoMode(), QLineEdit::Password);
    for (const char *clear : {"RemoteAddress", "RemotePort", "RemoteUser", "SMTPPort", "HTTPPort"})
        EXPECT_EQ(get<QLineEdit>(clear)->echoMode(), QLineEdit::Normal) << clear;

    // Combo boxes: their rows, the first one showing; typed text is never added as a row.
    struct Rows
    {
        const char *box;
        int count;
        const char *first;
        const char *last;
    };
    // The first row is index 0, so HourBox1 shows "1" at index 0 and "24" at index 23. In DayBox2,
    // Sunday is the eleventh row, index 10.
    for (const Rows &r :
         {Rows{"HourBox1", 24, "1", "24"}, Rows{"DayBox3", 31, "1", "31"}, Rows{"DayBox4", 31, "1", "31"},
          Rows{"StartBox4", 30, "1", "30"}, Rows{"PercentBox5", 17, "1", "50"},
          Rows{"MonthBox1", 12, "January", "December"}, Rows{"DayBox2", 11, "Day", "Sunday"}}) {
        auto *box = get<QComboBox>(r.box);
        EXPECT_EQ(box->count(), r.count) << r.box;
        EXPECT_EQ(box->currentIndex(), 0) << r.box;
        EXPECT_EQ(box->itemText(0), QString::fromLatin1(r.first)) << r.box;
        EXPECT_EQ(box->itemText(box->count() - 1), QString::fromLatin1(r.last)) << r.box;
        if (box->isEditable()) {
            EXPECT_EQ(box->insertPolicy(), QComboBox::NoInsert) << r.box;
        }
    }
    // The percentages are not evenly spaced: 15 stands at index 10, and 45 has no row although the
    // list ends at 50. A percentage therefore has to be found by its text, not calculated from the
    // index.
    EXPECT_EQ(get<QComboBox>("PercentBox5")->findText(QStringLiteral("45")), -1);
    EXPECT_EQ(get<QComboBox>("PercentBox5")->itemText(10), QStringLiteral("15"));

    // isHidden() reports a widget's own hidden state. A control that is invisible only because its
    // page is not current would not count as hidden.
    for (const char *hidden : {"SchedType_0", "RecNumText", "MsgRecNum"})
        EXPECT_TRUE(window.findChild<QWidget *>(QString::fromLatin1(hidden))->isHidden()) << hidden;
    EXPECT_EQ(get<QLabel>("RecNumText")->text(), QStringLiteral("RecNum"));
    EXPECT_EQ(get<QLabel>("MsgRecNum")->text(), QStringLiteral("RecNum"));
    EXPECT_EQ(get<QDateTimeEdit>("StartDate")->date(), QDate(2009, 1, 7));
    EXPECT_EQ(get<QDateTimeEdit>("TimeControl1_2")->time(), QTime(0, 0));
    for (QRadioButton *r : window.findChildren<QRadioButton *>())
        EXPECT_FALSE(r->isChecked()) << r->objectName().toStdString();
}

TEST_F(WindowLayoutTest, OpeningPutsInTheCaptionsOfTheStringTable)
{
    window.open();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tessavar"));
    // Centred on the main screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window.size(), QSize(600, 400));
    // Uses the full screen, not the area left free by panels, and adds the screen's origin, which
    // need not be (0, 0). On a 1920 x 1080 screen at the origin the window stands at (660, 340).
    EXPECT_EQ(window.pos(), screen.topLeft() + QPoint((screen.width() - 600) / 2, (screen.height() - 400) / 2));
    const QStringList boxes{QStringLiteral("About..."),      QStringLiteral("Message List"),
                            QStringLiteral("Preferences"),   QStringLiteral("Remote SMTP Server"),
                            QStringLiteral("Schedule"),      QStringLiteral("Message"),
                            QStringLiteral("Local Servers"), QStringLiteral("Misc")};
    // The pointer from qPrintable lives only until the end of the full expression, which is long
    // enough because get() finishes with it inside the call.
    for (int i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(get<QGroupBox>(qPrintable(QStringLiteral("GroupBox1_%1").arg(i)))->title(), boxes[i]) << i;
    for (int i = 8; i <= 18; ++i)
        EXPECT_TRUE(get<QGroupBox>(qPrintable(QStringLiteral("GroupBox1_%1").arg(i)))->title().isEmpty()) << i;

    // Indexes are written out because the list has gaps: 11, 12, 13 and 18 are not checked here.
    const QList<QPair<int, const char *>> labels{{0, "Address:"}, {1, "Port:"},       {2, "Port:"},
                                                 {3, "Port:"},    {4, "Hours"},       {5, "At"},
                                                 {6, "At"},       {7, "At"},          {8, "Days, Decrease with"},
                                                 {9, "Percent"},  {10, "Tessavar"},   {14, "From"},
                                                 {15, "To"},      {16, "Subject"},    {17, "CC"},
                                                 {19, "Mode:"},   {20, "User Name:"}, {21, "Password:"}};
    for (const auto &[index, text] : labels)
        EXPECT_EQ(get<QLabel>(qPrintable(QStringLiteral("StaticText1_%1").arg(index)))->text(), QString::fromUtf8(text))
            << index;

    const char *const buttons[] = {"New", "Edit", "Schedule", "Delete", "Done"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(get<QPushButton>(qPrintable(QStringLiteral("BevelButton1_%1").arg(i)))->text(),
                  QString::fromLatin1(buttons[i]));
    const QList<QPair<const char *, const char *>> captions{
        {"AutoStart", "Auto Start Tessavar at Login"},
        {"RemoteSSL", "SSL"},
        {"EnableSMTP", "Enable SMTP Server"},
        {"EnableHTTP", "Enable HTTP Server"},
        {"UseLog", "Use Log file"},
        {"DoGrowl", "Enable Growl support"},
        {"SetDate", "Reset Message Date"},
        {"DebugMode", "Debug Mode"},
        {"IsActive", "Active"},
        {"SchedType_0", "Idle"},
        {"SchedType_1", "Every"},
        {"SchedType_2", "Every"},
        {"SchedType_3", "Every Month, on Day"},
        {"SchedType_4", "Once a Year On"},
        {"SchedType_5", "Progressive: Start Every"},
        {"HasStart", "Start Date"},
        {"HasEnd", "End Date"},
        {"ScheduleSave", "Save"},
        {"ScheduleCancel", "Cancel"},
        {"MsgSave", "Save"},
        {"MsgCancel", "Cancel"},
        {"PrefsSave", "Save"},
        {"PrefsCancel", "Cancel"},
    };
    for (const auto &[name, text] : captions)
        EXPECT_EQ(get<QAbstractButton>(name)->text(), QString::fromUtf8(text)) << name;
    // Only the prefix is checked, so the test does not change with each version number. The number
    // format is covered by the VersionLine test.
    EXPECT_TRUE(get<QLabel>("VersionText")->text().startsWith(QStringLiteral("Version ")));

    QStringList headings;
    for (int c = 0; c < window.Listbox1()->columnCount(); ++c)
        headings << window.Listbox1()->model()->headerData(c, Qt::Horizontal).toString();
    // The first heading is a single space, not an empty string.
    EXPECT_EQ(headings, (QStringList{QStringLiteral(" "), QStringLiteral("#"), QStringLiteral("Subject"),
                                     QStringLiteral("To"), QStringLiteral("Last Send")}));
    QHeaderView *header = window.Listbox1()->horizontalHeader();
    // The user cannot drag the width of the first two columns, while the Subject column can be
    // resized.
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Fixed);
    EXPECT_EQ(header->sectionResizeMode(2), QHeaderView::Interactive);
}

TEST_F(WindowLayoutTest, EveryControlThatShowsDataOrTakesInputHasAnAccessibleName)
{
    // Opening comes first because a button without an explicit accessible name reports its
    // caption, and the captions are put in by open().
    window.open();
    const QList<QWidget *> all = window.contentArea()->findChildren<QWidget *>();
    for (QWidget *w : all) {
        if (w->objectName().isEmpty() || !WindowLayout::find(w->objectName()))
            continue;
        if (!qobject_cast<QLineEdit *>(w) && !qobject_cast<QComboBox *>(w) && !qobject_cast<QAbstractButton *>(w) &&
            !qobject_cast<QDateTimeEdit *>(w) && !qobject_cast<QPlainTextEdit *>(w) &&
            !qobject_cast<QAbstractItemView *>(w))
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        // Trimming makes a name consisting only of spaces fail as well.
        EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << w->objectName().toStdString();
    }
    // Named after the label beside them.
    EXPECT_EQ(get<QLineEdit>("RemoteAddress")->accessibleName(), QStringLiteral("Address"));
    EXPECT_EQ(get<QLineEdit>("MsgSubject")->accessibleName(), QStringLiteral("Subject"));
    // The name leaves out the colon of the visible label, which reads "Mode:".
    EXPECT_EQ(get<QComboBox>("RemoteType")->accessibleName(), QStringLiteral("Mode"));
    EXPECT_EQ(get<QDateTimeEdit>("EndDate")->accessibleName(), QStringLiteral("End Date"));
    EXPECT_EQ(window.Listbox1()->accessibleName(), QStringLiteral("Message List"));
}

} // namespace
