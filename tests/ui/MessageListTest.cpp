#include "ui/MainWindow.h"

#include "core/Database.h"
#include "core/MainModule.h"
#include "scheduler/Scheduler.h"
#include "support/CoreState.h"
#include "support/DatabaseAccess.h"
#include "support/Messages.h"
#include "support/TestSupport.h"
#include "ui/AlternatingList.h"
#include "ui/MessageListModel.h"
#include "ui/MessagePage.h"
#include "ui/SchedulePage.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Never due: the list shows it as stored.
Msg message(const QString &subject, const QString &to, bool active, FwDate lastSend = FwDate())
{
    return testsupport::MessageBuilder()
        .to(to)
        .cc(QStringLiteral("cc@example.org"))
        .subject(subject)
        .text(QStringLiteral("Body text"))
        .active(active)
        .schedule(ScheduleIdle, 0)
        .lastSend(lastSend);
}

class MessageListTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { QApplication::setStyle(QStringLiteral("Fusion")); }
    void SetUp() override
    {
        m_data = testsupport::freshDataFolder(home);
        ASSERT_FALSE(m_data.isEmpty());
        ASSERT_TRUE(MainModule::OpenDatabase());
        scheduler = std::make_unique<Scheduler>(nullptr);
        scheduler->Timer1().stop();
        window = std::make_unique<MainWindow>(scheduler.get());
        window->setTransition(nullptr);
        window->setHideMinimises(false);
        window->open();
        window->setPage(1);
        window->setInitializing(false);
    }
    void TearDown() override
    {
        window.reset();
        scheduler.reset();
        MainModule::reset();
    }

    // Three messages: composed and never sent, composed and sent, a raw mail file.
    void addThree()
    {
        first =
            MainModule::SaveRecord(message(QStringLiteral("Weekly <b>figures</b>"), QStringLiteral("a@x.org"), true));
        second = MainModule::SaveRecord(message(QStringLiteral("Report"), QStringLiteral("b@y.org"), false,
                                                FwDate::fromFields(2026, 3, 1, 8, 5, 9)));
        QFile raw(m_data + QStringLiteral("/in.eml"));
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        raw.write("From: c@z.org\r\nSubject: Kept\r\n\r\nHi\r\n");
        raw.close();
        Msg file = message(QStringLiteral("Kept"), QStringLiteral("c@z.org"), true, FwDate(1));
        file.MsgType = MsgTypeRawFile;
        file.MsgFile = QStringLiteral("in.eml");
        third = MainModule::SaveRecord(file);
        ASSERT_TRUE(testsupport::waitUntil([this] { return list()->rowCount() == 3; }));
    }

    void showWindow()
    {
        window->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    AlternatingList *list() const { return window->Listbox1(); }
    QPushButton *button(int i) const { return window->control<QPushButton>(QStringLiteral("BevelButton1"), i); }
    QPoint cell(int row, int column) const { return list()->visualRect(list()->model()->index(row, column)).center(); }
    void click(int row, int column) { QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, cell(row, column)); }
    QList<bool> enabled() const { return {button(1)->isEnabled(), button(2)->isEnabled(), button(3)->isEnabled()}; }
    QString text(int row, int column) const { return list()->model()->index(row, column).data().toString(); }
    int tag(int row, int column) const
    {
        return list()->model()->index(row, column).data(MessageListModel::TagRole).toInt();
    }
    Qt::CheckState checkState(int row) const
    {
        return Qt::CheckState(list()->model()->index(row, 0).data(Qt::CheckStateRole).toInt());
    }
    QString field(const char *name) const { return window->control<QLineEdit>(QString::fromLatin1(name))->text(); }

    testsupport::TempHome home;
    QString m_data;
    qint32 first = 0, second = 0, third = 0;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MessageListTest, RowsShowTheStoredMessagesInRecordOrderWithTheirTags)
{
    addThree();
    const QString texts[3][4] = {
        {QString::number(first), QStringLiteral("Weekly <b>figures</b>"), QStringLiteral("a@x.org"),
         QStringLiteral("Not Yet")},
        {QString::number(second), QStringLiteral("Report"), QStringLiteral("b@y.org"),
         QStringLiteral("2026-03-01 08:05:09")},
        // One second after the zero date is a date like any other.
        {QString::number(third), QStringLiteral("Kept"), QStringLiteral("c@z.org"),
         QStringLiteral("1904-01-01 00:00:01")},
    };
    const bool active[3] = {true, false, true};
    const qint32 recNums[3] = {first, second, third};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(checkState(r), active[r] ? Qt::Checked : Qt::Unchecked);
        EXPECT_TRUE(text(r, 0).isEmpty());
        for (int c = 1; c <= 4; ++c)
            EXPECT_EQ(text(r, c), texts[r][c - 1]) << c;
        EXPECT_EQ(tag(r, MessageListModel::RecNumTag), recNums[r]);
        EXPECT_EQ(tag(r, MessageListModel::MsgTypeTag), r == 2 ? MsgTypeRawFile : MsgTypeComposed);
    }
    EXPECT_TRUE(list()->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
    EXPECT_EQ(list()->ListIndex(), -1);
    EXPECT_EQ(enabled(), (QList<bool>{false, false, false}));

    // A screen reader hears the active flag as a checked or unchecked state.
    showWindow();
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(list());
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    for (int r = 0; r < 2; ++r) {
        QAccessibleInterface *box = table->tableInterface()->cellAt(r, 0);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->state().checkable) << r;
        EXPECT_EQ(bool(box->state().checked), active[r]) << r;
    }
    // The columns are named too, the check-box column with a blank heading included.
    QStringList headers;
    for (int i = 0; i < table->childCount(); ++i) {
        QAccessibleInterface *child = table->child(i);
        if (child && child->role() == QAccessible::ColumnHeader)
            headers << child->text(QAccessible::Name);
    }
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Active"), QStringLiteral("Number"), QStringLiteral("Subject"),
                                    QStringLiteral("To"), QStringLiteral("Last Send")}));
}

// What the list shows for each row, read through its model: the check state and text of every
// cell, the number's alignment, the tags and what a cell lets the user do; then, from the drawn
// list, each row's background and the colour and weight of its text, with and without a selection.
TEST_F(MessageListTest, EachRowShowsItsMessageInTextsCheckStatesAndColours)
{
    addThree();
    showWindow();
    QAbstractItemModel *model = list()->model();
    ASSERT_EQ(model->rowCount(), 3);
    ASSERT_EQ(model->columnCount(), 5);
    struct Want
    {
        Qt::CheckState check;
        QString cells[4];
        qint32 recNum;
        int type;
    };
    const Want want[] = {
        {Qt::Checked,
         {QString::number(first), QStringLiteral("Weekly <b>figures</b>"), QStringLiteral("a@x.org"),
          QStringLiteral("Not Yet")},
         first,
         MsgTypeComposed},
        {Qt::Unchecked,
         {QString::number(second), QStringLiteral("Report"), QStringLiteral("b@y.org"),
          QStringLiteral("2026-03-01 08:05:09")},
         second,
         MsgTypeComposed},
        {Qt::Checked,
         {QString::number(third), QStringLiteral("Kept"), QStringLiteral("c@z.org"),
          QStringLiteral("1904-01-01 00:00:01")},
         third,
         MsgTypeRawFile},
    };
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const QModelIndex box = model->index(r, 0);
        EXPECT_EQ(box.data(Qt::CheckStateRole).toInt(), int(want[r].check));
        EXPECT_TRUE(box.data(Qt::DisplayRole).toString().isEmpty());
        // A state a screen reader reads; neither the user nor an editor changes anything here.
        EXPECT_TRUE(box.flags() & Qt::ItemIsUserCheckable);
        for (int c = 0; c < 5; ++c) {
            const Qt::ItemFlags flags = model->index(r, c).flags();
            EXPECT_TRUE(flags & Qt::ItemIsSelectable) << c;
            EXPECT_TRUE(flags & Qt::ItemIsEnabled) << c;
            EXPECT_FALSE(flags & Qt::ItemIsEditable) << c;
        }
        for (int c = 1; c <= 4; ++c) {
            EXPECT_EQ(model->index(r, c).data(Qt::DisplayRole).toString(), want[r].cells[c - 1]) << c;
            EXPECT_FALSE(model->index(r, c).data(Qt::CheckStateRole).isValid()) << c;
        }
        EXPECT_EQ(model->index(r, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
                  int(Qt::AlignRight));
        EXPECT_EQ(tag(r, MessageListModel::RecNumTag), want[r].recNum);
        EXPECT_EQ(tag(r, MessageListModel::MsgTypeTag), want[r].type);
    }

    // Per row: the background beside the text of the "To" column, and the lightest and darkest
    // text pixels of the "Subject" column with the number of dark-on-light or light-on-dark ones.
    struct Drawn
    {
        QColor background;
        bool whiteText;
        int strokes;
    };
    const auto drawn = [this](int row) {
        const QImage img = list()->viewport()->grab().toImage();
        const QRect to = list()->visualRect(list()->model()->index(row, 3));
        const QRect subject = list()->visualRect(list()->model()->index(row, 2));
        const QColor background = img.pixelColor(to.right() - 1, to.center().y());
        int strokes = 0;
        bool white = false;
        for (int y = subject.top(); y <= subject.bottom(); ++y)
            for (int x = subject.left(); x <= subject.right(); ++x) {
                const QColor p = img.pixelColor(x, y);
                if (std::abs(p.lightness() - background.lightness()) > 100) {
                    ++strokes;
                    white = white || p.lightness() > 200;
                }
            }
        return Drawn{background, white, strokes};
    };
    const QColor tint(0xED, 0xF3, 0xFF), dark(0x1E, 0x1E, 0x64);
    const QColor plain = list()->viewport()->palette().color(QPalette::Base);
    const QColor unselected[] = {tint, plain, tint};
    int plainStrokes[3] = {};
    for (int r = 0; r < 3; ++r) {
        const Drawn d = drawn(r);
        EXPECT_EQ(d.background, unselected[r]) << r;
        EXPECT_FALSE(d.whiteText) << r;
        plainStrokes[r] = d.strokes;
    }
    for (int selected = 0; selected < 3; ++selected) {
        list()->selectRow(selected);
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(QStringLiteral("selected %1, row %2").arg(selected).arg(r).toStdString());
            const Drawn d = drawn(r);
            EXPECT_EQ(d.background, r == selected ? dark : unselected[r]);
            EXPECT_EQ(d.whiteText, r == selected);
            // Bold: more of the cell is text than in the same row drawn plain.
            if (r == selected)
                EXPECT_GT(d.strokes, plainStrokes[r]);
            else
                EXPECT_EQ(d.strokes, plainStrokes[r]);
        }
    }
}

TEST_F(MessageListTest, ColumnsFitTheirWidestTextOrKeepTheirResetWidth)
{
    EXPECT_EQ(list()->rowCount(), 0);
    const int emptyWidths[] = {20, 20, 100, 100, 100};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(list()->columnWidth(c), emptyWidths[c]) << c;

    // Measured bold, as the selected row is drawn: the widths fit it and stay when the selection
    // moves.
    const QString longSubject = QStringLiteral("A subject far wider than a hundred pixels of list text");
    MainModule::SaveRecord(message(longSubject, QStringLiteral("x@y.org"), true));
    MainModule::SaveRecord(
        message(QStringLiteral("Short"), QStringLiteral("x@y.org"), true, FwDate::fromFields(2026, 3, 1, 8, 5, 9)));
    ASSERT_TRUE(testsupport::waitUntil([this] { return list()->rowCount() == 2; }));
    QFont bold = list()->font();
    bold.setBold(true);
    const QFontMetricsF fm(bold);
    const auto fitted = [&](const QString &t) { return static_cast<int>(fm.horizontalAdvance(t) + 3.0); };
    const QList<int> widths{20, 20, fitted(longSubject), 100, fitted(QStringLiteral("2026-03-01 08:05:09"))};
    const auto shown = [this] {
        QList<int> w;
        for (int c = 0; c < 5; ++c)
            w << list()->columnWidth(c);
        return w;
    };
    EXPECT_EQ(shown(), widths);
    for (int row : {0, 1, -1}) {
        if (row < 0)
            list()->clearSelection();
        else
            list()->selectRow(row);
        EXPECT_EQ(shown(), widths) << row;
    }

    // Gone with its text: the column narrows again.
    const Msg gone = *scheduler->MsgS().front();
    ASSERT_TRUE(MainModule::DeleteRecord(gone));
    ASSERT_TRUE(testsupport::waitUntil([this] { return list()->rowCount() == 1; }));
    EXPECT_EQ(list()->columnWidth(2), std::max(100, fitted(QStringLiteral("Short"))));
}

TEST_F(MessageListTest, EvenRowsAreTintedAndTheSelectedRowIsDarkBlue)
{
    addThree();
    showWindow();
    const auto colourAt = [this](int row) {
        // Far right of the "To" column, where no text is drawn.
        const QRect r = list()->visualRect(list()->model()->index(row, 3));
        const QImage img = list()->viewport()->grab().toImage();
        return img.pixelColor(r.right() - 1, r.center().y());
    };
    const QColor tint(0xED, 0xF3, 0xFF), dark(30, 30, 100);
    const QColor plain = list()->viewport()->palette().color(QPalette::Base);
    EXPECT_EQ(colourAt(0), tint);
    EXPECT_EQ(colourAt(1), plain);
    EXPECT_EQ(colourAt(2), tint);
    list()->selectRow(1);
    EXPECT_EQ(colourAt(1), dark);
    list()->selectRow(2);
    EXPECT_EQ(colourAt(2), dark);
    EXPECT_EQ(colourAt(1), plain);

    // The selected row's text is white.
    const QImage img = list()->viewport()->grab().toImage();
    const QRect textCell = list()->visualRect(list()->model()->index(2, 2));
    bool white = false;
    for (int x = textCell.left(); x < textCell.right(); ++x)
        white = white || img.pixelColor(x, textCell.center().y()).lightness() > 200;
    EXPECT_TRUE(white);
}

TEST_F(MessageListTest, ClicksSelectRowsAndSetTheButtonsButTheCheckBoxColumnIsOnlyShown)
{
    addThree();
    showWindow();
    click(0, 2);
    EXPECT_EQ(list()->ListIndex(), 0);
    EXPECT_EQ(enabled(), (QList<bool>{true, true, true}));
    click(2, 3); // the raw mail file: no Edit
    EXPECT_EQ(list()->ListIndex(), 2);
    EXPECT_EQ(enabled(), (QList<bool>{false, true, true}));

    // In the check-box column: neither a toggle nor a selection, single or double click.
    click(1, 0);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, cell(1, 0));
    EXPECT_EQ(checkState(1), Qt::Unchecked);
    EXPECT_EQ(list()->ListIndex(), 2);
    EXPECT_EQ(window->page(), 1);
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Space);
    EXPECT_EQ(checkState(2), Qt::Checked);

    // The buttons are set on every click, also when the click changes nothing.
    {
        const QSignalBlocker quiet(list()->selectionModel());
        list()->clearSelection();
    }
    EXPECT_EQ(enabled(), (QList<bool>{false, true, true}));
    click(0, 0);
    EXPECT_EQ(enabled(), (QList<bool>{false, false, false}));

    // The keyboard moves the selection, and the buttons follow.
    list()->selectRow(0);
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(list()->ListIndex(), 1);
    EXPECT_EQ(enabled(), (QList<bool>{true, true, true}));
}

// A subject wider than the list: a click or the arrow keys choose rows without scrolling the
// check-box and number columns out of sight.
TEST_F(MessageListTest, ChoosingARowNeverScrollsTheListSideways)
{
    const QString wide = QStringLiteral("A subject so long that its column alone is far wider than the whole list, ") +
                         QStringLiteral("so the list has a horizontal scroll bar that a click must leave alone");
    for (int i = 0; i < 3; ++i)
        MainModule::SaveRecord(message(wide, QStringLiteral("x@y.org"), true));
    ASSERT_TRUE(testsupport::waitUntil([this] { return list()->rowCount() == 3; }));
    showWindow();
    ASSERT_GT(list()->horizontalScrollBar()->maximum(), 0);
    QScrollBar *sideways = list()->horizontalScrollBar();
    // A view scrolls to the clicked cell a little after the press (once no double click can
    // follow): each click is given that time.
    const std::pair<int, int> clicks[] = {{0, 2}, {1, 1}, {2, 3}};
    for (const auto &[row, column] : clicks) {
        const QRect r = list()->visualRect(list()->model()->index(row, column));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(std::max(r.left(), 0) + 5, r.center().y()));
        QTest::qWait(QApplication::doubleClickInterval() + 200);
        EXPECT_EQ(list()->ListIndex(), row);
        EXPECT_EQ(sideways->value(), 0) << row << " " << column;
    }
    // The list takes the focus and its rows are chosen with the arrow keys.
    EXPECT_TRUE(list()->focusPolicy() & Qt::TabFocus);
    list()->setFocus();
    list()->selectRow(0);
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_End, Qt::Key_Up})
        QTest::keyClick(list(), key);
    EXPECT_EQ(list()->ListIndex(), 1);
    EXPECT_EQ(sideways->value(), 0);
}

// A long subject pushes To and Last Send out of view: Right brings each column in turn to the
// left edge, as far as the scroll bar goes, Left goes back; the selected row stays selected, and
// fully to the right its bold date ends inside the list.
TEST_F(MessageListTest, LeftAndRightBringEveryColumnIntoView)
{
    const QString wide = QStringLiteral("A subject so long that its column alone is far wider than the whole list, ") +
                         QStringLiteral("so that To and Last Send lie beyond its right edge");
    MainModule::SaveRecord(
        message(wide, QStringLiteral("someone@example.org"), true, FwDate::fromFields(2026, 12, 31, 23, 59, 58)));
    MainModule::SaveRecord(message(QStringLiteral("Short"), QStringLiteral("x@y.org"), true));
    ASSERT_TRUE(testsupport::waitUntil([this] { return list()->rowCount() == 2; }));
    showWindow();
    list()->setFocus();
    list()->selectRow(0);
    const int viewWidth = list()->viewport()->width();
    const auto inView = [&](int column) {
        const QRect r = list()->visualRect(list()->model()->index(0, column));
        return r.left() >= 0 && r.right() < viewWidth;
    };
    ASSERT_FALSE(inView(3));
    ASSERT_FALSE(inView(4));
    QSet<int> seen;
    for (int i = 0; i < 6; ++i) {
        for (int c = 0; c < 5; ++c)
            if (inView(c) || list()->columnWidth(c) > viewWidth)
                seen.insert(c);
        QTest::keyClick(list(), Qt::Key_Right);
    }
    EXPECT_EQ(seen, (QSet<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(list()->horizontalScrollBar()->value(), list()->horizontalScrollBar()->maximum());
    EXPECT_EQ(list()->ListIndex(), 0);

    // Fully right, the selected row's date is drawn whole: bold white text that ends before the
    // cell's last pixels, and the cell ends inside the list.
    const QRect date = list()->visualRect(list()->model()->index(0, 4));
    EXPECT_LT(date.right(), viewWidth);
    const QImage img = list()->viewport()->grab().toImage();
    int lastText = -1;
    for (int x = date.left(); x <= date.right(); ++x)
        for (int y = date.top(); y <= date.bottom(); ++y)
            if (img.pixelColor(x, y).lightness() > 160)
                lastText = x;
    EXPECT_GT(lastText, date.left());
    EXPECT_LT(lastText, date.right() - 1);

    for (int i = 0; i < 6; ++i)
        QTest::keyClick(list(), Qt::Key_Left);
    EXPECT_EQ(list()->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(list()->ListIndex(), 0);
}

TEST_F(MessageListTest, DoubleClickOnTheSelectedRowOpensItsSchedule)
{
    addThree();
    showWindow();
    click(2, 2);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, cell(2, 2));
    EXPECT_EQ(window->page(), 3);
    EXPECT_EQ(window->schedulePage()->recNum(), third);

    // In the check-box column of a row that is not the selected one: nothing.
    window->setPage(1);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, cell(0, 0));
    EXPECT_EQ(window->page(), 1);
    EXPECT_EQ(list()->ListIndex(), 2);
    // ... of the selected row: its schedule.
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, cell(2, 0));
    EXPECT_EQ(window->page(), 3);
}

TEST_F(MessageListTest, NewAndEditFillTheMessagePage)
{
    addThree();
    showWindow();
    MainModule::Preferences().LastFrom = QStringLiteral("Last <last@example.org>");
    click(1, 2);
    QTest::mouseClick(button(1), Qt::LeftButton);
    EXPECT_EQ(window->page(), 4);
    EXPECT_EQ(field("MsgFrom"), QStringLiteral("Ann <ann@example.org>"));
    EXPECT_EQ(field("MsgTo"), QStringLiteral("b@y.org"));
    EXPECT_EQ(field("MsgCC"), QStringLiteral("cc@example.org"));
    EXPECT_EQ(field("MsgSubject"), QStringLiteral("Report"));
    EXPECT_EQ(window->control<QPlainTextEdit>(QStringLiteral("MsgText"))->toPlainText(), QStringLiteral("Body text"));
    EXPECT_EQ(window->messagePage()->recNum(), second);

    window->setPage(1);
    QTest::mouseClick(button(0), Qt::LeftButton);
    EXPECT_EQ(window->page(), 4);
    EXPECT_EQ(field("MsgFrom"), QStringLiteral("Last <last@example.org>"));
    for (const char *empty : {"MsgTo", "MsgCC", "MsgSubject"})
        EXPECT_TRUE(field(empty).isEmpty()) << empty;
    EXPECT_TRUE(window->control<QPlainTextEdit>(QStringLiteral("MsgText"))->toPlainText().isEmpty());
    EXPECT_EQ(window->messagePage()->recNum(), 0);

    // Schedule opens the Schedule page for the selected row.
    window->setPage(1);
    click(0, 3);
    QTest::mouseClick(button(2), Qt::LeftButton);
    EXPECT_EQ(window->page(), 3);
    EXPECT_EQ(window->schedulePage()->recNum(), first);
}

TEST_F(MessageListTest, DeleteRemovesTheRowThenTheRawFileWithoutAsking)
{
    addThree();
    showWindow();
    const QString file = m_data + QStringLiteral("/in.eml");
    ASSERT_TRUE(QFile::exists(file));
    click(2, 2);
    QTest::mouseClick(button(3), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([this] { return list()->rowCount() == 2; }));
    bool ok = false;
    const std::vector<Msg> rows = MainModule::RealDB()->loadMessages(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].RecNum, first);
    EXPECT_EQ(rows[1].RecNum, second);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(list()->ListIndex(), -1);
    EXPECT_EQ(enabled(), (QList<bool>{false, false, false}));
}

TEST_F(MessageListTest, DoneHidesTheWindowAndKeepsTheList)
{
    addThree();
    showWindow();
    click(1, 2);
    QTest::mouseClick(button(4), Qt::LeftButton);
    EXPECT_TRUE(window->isHidden());
    EXPECT_EQ(window->page(), 1);
    window->showWindow();
    EXPECT_EQ(list()->rowCount(), 3);
    EXPECT_EQ(list()->ListIndex(), 1);
}

TEST_F(MessageListTest, AWriteFromElsewhereRefreshesTheListAndClearsTheSelection)
{
    addThree();
    showWindow();
    click(1, 2);
    ASSERT_EQ(list()->ListIndex(), 1);
    // What the local SMTP server and the web form do: store a record.
    Msg received = message(QStringLiteral("From a mail program"), QStringLiteral("d@w.org"), false);
    received.MsgType = MsgTypeRawFile;
    received.MsgFile = QStringLiteral("other.eml");
    MainModule::SaveRecord(received);
    ASSERT_TRUE(testsupport::waitUntil([this] { return list()->rowCount() == 4; }));
    EXPECT_EQ(text(3, 2), QStringLiteral("From a mail program"));
    EXPECT_EQ(list()->ListIndex(), -1);
    EXPECT_EQ(enabled(), (QList<bool>{false, false, false}));
}

// Everything the list shows: per row its check state, texts, alignment of the number and tags;
// then the column widths and the selected row.
QStringList shownList(const AlternatingList &list)
{
    QStringList out;
    const QAbstractItemModel &model = *list.model();
    for (int r = 0; r < list.rowCount(); ++r) {
        QString row = model.index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStringLiteral("[x]")
                                                                                        : QStringLiteral("[ ]");
        for (int c = 1; c <= 4; ++c)
            row += u'|' + model.index(r, c).data().toString();
        row += QStringLiteral("|align %1|tags %2 %3")
                   .arg(model.index(r, 1).data(Qt::TextAlignmentRole).toInt())
                   .arg(model.index(r, MessageListModel::RecNumTag).data(MessageListModel::TagRole).toInt())
                   .arg(model.index(r, MessageListModel::MsgTypeTag).data(MessageListModel::TagRole).toInt());
        out << row;
    }
    for (int c = 0; c < 5; ++c)
        out << QStringLiteral("width %1").arg(list.columnWidth(c));
    out << QStringLiteral("selected %1").arg(list.ListIndex());
    return out;
}

TEST_F(MessageListTest, AfterABurstOfWritesTheListIsWhatAFreshWindowShows)
{
    std::vector<qint32> recNums;
    for (int i = 1; i <= 6; ++i)
        recNums.push_back(MainModule::SaveRecord(
            message(QStringLiteral("Subject %1").arg(i), QStringLiteral("to%1@x.org").arg(i), i % 2 == 0)));
    ASSERT_TRUE(testsupport::waitUntil([this] { return list()->rowCount() == 6; }));
    // The rows a new window builds from the scheduler's list (brought up to date first, which
    // also brings this window up to date).
    const auto fresh = [this] {
        scheduler->MsgS();
        MainWindow view(scheduler.get());
        view.setTransition(nullptr);
        view.open();
        return shownList(*view.Listbox1());
    };
    const auto burstSettles = [&](const std::function<void()> &burst) {
        showWindow();
        click(2, 2);
        ASSERT_EQ(list()->ListIndex(), 2);
        burst();
        const QStringList want = fresh();
        // During a burst the list is shown again at most every ListRefreshMs.
        EXPECT_TRUE(testsupport::waitUntil([&] { return shownList(*list()) == want; }))
            << shownList(*list()).join(u'\n').toStdString();
        // A full reload from the table shows the same.
        scheduler->FillListbox();
        EXPECT_TRUE(testsupport::waitUntil([&] { return shownList(*list()) == want; }));
    };

    // Writes that name their rows: an edit that widens a column, a row gone from the middle, the
    // widest "To" gone from the end, one added, another edited back to narrow.
    burstSettles([&] {
        Msg wide = *scheduler->findMessage(recNums[1]);
        wide.MsgSubject = QStringLiteral("A subject that is far wider than the hundred pixels of the column");
        wide.Active = true;
        MainModule::SaveRecord(wide);
        ASSERT_TRUE(MainModule::DeleteRecord(*scheduler->findMessage(recNums[3])));
        Msg last = *scheduler->findMessage(recNums[5]);
        last.MsgTo = QStringLiteral("someone.with.a.long.address@a-long-domain.example.org");
        MainModule::SaveRecord(last);
        ASSERT_TRUE(MainModule::DeleteRecord(last));
        MainModule::SaveRecord(message(QStringLiteral("New"), QStringLiteral("new@x.org"), true));
        Msg narrow = *scheduler->findMessage(recNums[0]);
        narrow.MsgSubject = QStringLiteral("S");
        MainModule::SaveRecord(narrow);
    });
    EXPECT_EQ(list()->rowCount(), 5);

    // A row put back in the middle by another program, and a write that names no row.
    burstSettles([&] {
        Database *db = MainModule::RealDB();
        ASSERT_TRUE(DatabaseTestAccess::exec(
            *db, QStringLiteral("INSERT INTO Messages (RecNum, Active, MsgSubject, MsgTo, MsgType) "
                                "VALUES (%1, 1, 'Put back', 'back@x.org', 1)")
                     .arg(recNums[3])));
        MainModule::RefreshList();
    });
    EXPECT_EQ(text(3, 2), QStringLiteral("Put back"));
}

// A change is shown at once; further changes soon after it wait and are shown together.
TEST_F(MessageListTest, ChangesSoonAfterAShownOneAreShownTogetherLater)
{
    window->setListRefreshMs(60000);
    QSignalSpy filled(window.get(), &MainWindow::listFilled);
    MainModule::SaveRecord(message(QStringLiteral("First"), QStringLiteral("a@x.org"), true));
    ASSERT_TRUE(testsupport::waitUntil([this] { return list()->rowCount() == 1; }));
    ASSERT_EQ(filled.size(), 1);

    for (int i = 0; i < 3; ++i) {
        MainModule::SaveRecord(message(QStringLiteral("More"), QStringLiteral("b@x.org"), true));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(scheduler->MsgS().size(), 4u);
    QCoreApplication::processEvents();
    EXPECT_EQ(list()->rowCount(), 1);

    window->setListRefreshMs(0);
    ASSERT_TRUE(testsupport::waitUntil([this] { return list()->rowCount() == 4; }));
    EXPECT_EQ(filled.size(), 2);
}

TEST_F(MessageListTest, TheDragHighlightShowsTheBackColourUntilTheNextTick)
{
    showWindow();
    QWidget *content = window->contentArea();
    window->setHasBackColor(true);
    EXPECT_TRUE(content->autoFillBackground());
    EXPECT_EQ(content->palette().color(QPalette::Window), QColor(0xC9, 0xE9, 0xF2));
    scheduler->Timer1_Action();
    EXPECT_FALSE(window->HasBackColor());
    EXPECT_FALSE(content->autoFillBackground());
}

} // namespace
