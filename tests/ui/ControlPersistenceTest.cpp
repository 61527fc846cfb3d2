// Colours, a window and the window's kinds of controls kept in a property list and put back,
// with real widgets.
#include "ui/ControlPersistence.h"
#include "plist/plist.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace ControlPersistence;

namespace {

// An empty document for one test. The path does not exist, so nothing is loaded. doc has to be
// declared before root, because members are initialised in declaration order and root refers into
// doc.
struct Doc
{
    plist doc{"/nonexistent/controls.plist"};
    plistDict &root = *doc.root;
};

// Makes a widget with an object name, which is what the stored key is derived from. Lists and
// popups turn "Listbox1_2" into "Listbox1.2" and a name without an index into "Listbox2.-1";
// simple controls drop the index, so "Field_0" becomes "Field". The parent owns the widget, so
// callers don't delete it.
template <typename W> W *named(QWidget *parent, const char *name)
{
    auto *w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

TEST(ColourPersistence, Cases)
{
    struct Case
    {
        plistColor colour;
        std::string text;
    };
    // A colour is stored as two upper-case hexadecimal digits for each channel: 255, 0, 16 becomes
    // FF, 00, 10.
    const std::vector<Case> cases = {{{1, 2, 3}, "010203"}, {{255, 0, 16}, "FF0010"}, {{}, "000000"}};
    for (const Case &c : cases) {
        Doc d;
        d.root.SetColor("c", c.colour);
        EXPECT_EQ(d.root.GetString("c"), c.text);
        EXPECT_EQ(d.root.GetColor("c"), c.colour);
    }
    Doc d;
    const plistColor teal{0xC9, 0xE9, 0xF2};
    // Reading a missing key returns the given default and also stores it, which is why the next
    // line finds C9E9F2 under a key that was never set. Without a default, black is returned and
    // stored.
    EXPECT_EQ(d.root.GetColor("missing", teal), teal);
    EXPECT_EQ(d.root.GetString("missing"), "C9E9F2");
    EXPECT_EQ(d.root.GetColor("black"), plistColor{});
    EXPECT_EQ(d.root.GetString("black"), "000000");
    d.root.SetString("short", "abCD");
    // The results for short and bad text fit red being read from the first two characters, green
    // from the third and fourth and blue from the last two. "abCD" gives AB, CD and CD again;
    // "zz1" gives 0 for "zz", 1 for "1" and 0 for "z1".
    EXPECT_EQ(d.root.GetColor("short"), (plistColor{0xAB, 0xCD, 0xCD}));
    d.root.SetString("junk", "zz1");
    EXPECT_EQ(d.root.GetColor("junk"), (plistColor{0, 1, 0})); // "z1" is no number
    d.root.SetInteger("n", 5);
    // A key of another type gives black, not the default passed in, and leaves a message in the
    // document. Neither this read nor the SetColor below may overwrite the integer.
    EXPECT_EQ(d.root.GetColor("n", teal), plistColor{});
    EXPECT_EQ(d.doc.errorMessage, "Type Mismatch: n is a integer");
    EXPECT_EQ(d.root.GetInteger("n"), 5);
    d.root.SetColor("n", teal);
    EXPECT_EQ(d.root.GetInteger("n"), 5);

    d.root.AddArray("list");
    d.root.child("list")->AppendColor(teal);
    EXPECT_EQ(d.root.child("list")->GetString("0"), "C9E9F2");
    // Appending needs an array. The root is a dictionary, so the call has no effect other than the
    // error message.
    d.root.AppendColor(teal);
    EXPECT_EQ(d.doc.errorMessage, "root is not an array");

    // through QColor
    const QColor q(12, 200, 99);
    d.root.SetColor("q", toPlistColor(q));
    EXPECT_EQ(toQColor(d.root.GetColor("q")), q);
}

TEST(WindowPersistence, RoundTripAndDefaults)
{
    Doc d;
    QWidget w;
    w.setWindowTitle(QStringLiteral("Tessavar"));
    w.setGeometry(40, 50, 600, 400);
    Window win(&w);
    d.root.GetWindow("Main", win); // missing: stores the window's own state
    EXPECT_EQ(w.geometry(), QRect(40, 50, 600, 400));
    // The geometry sits in a dictionary of its own, "WindowPos", inside the window's entry.
    EXPECT_EQ(d.root.child("Main")->child("WindowPos")->GetInteger("width"), 600);

    QWidget other;
    other.setGeometry(1, 2, 3, 4);
    Window otherWin(&other);
    // A second window read under the same key takes over the title and geometry stored for the
    // first.
    d.root.GetWindow("Main", otherWin);
    EXPECT_EQ(other.windowTitle(), QStringLiteral("Tessavar"));
    EXPECT_EQ(other.geometry(), QRect(40, 50, 600, 400));

    d.root.AddChild("Bare"); // stored without title or position
    d.root.GetWindow("Bare", otherWin);
    // The entry exists, so the window does not keep its own state as it does for a missing key:
    // the absent title reads as empty and the absent size as 0 by 0.
    EXPECT_EQ(other.windowTitle(), QString());
    EXPECT_EQ(other.geometry().size(), QSize(0, 0));

    d.root.SetString("Scalar", "x"); // no dict to read: the window is left alone
    // A geometry not used before, so that a window left alone can be told from one reset to zero.
    other.setGeometry(5, 6, 7, 8);
    d.root.GetWindow("Scalar", otherWin);
    EXPECT_EQ(other.geometry(), QRect(5, 6, 7, 8));

    d.root.AddArray("Windows");
    // In an array the window's entry has no key and is reached by its index; inside, it has the
    // same layout as a keyed one.
    d.root.child("Windows")->AppendWindow(win);
    EXPECT_EQ(d.root.child("Windows")->index(0)->GetString("windowName"), "Tessavar");
    EXPECT_EQ(d.root.child("Windows")->index(0)->child("WindowPos")->GetInteger("top"), 50);
}

TEST(ListPersistence, ListBoxesAndPopups)
{
    QWidget parent;
    auto *one = named<QListWidget>(&parent, "Listbox1_2");
    one->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    one->setCurrentRow(1);
    auto *table = named<QTableWidget>(&parent, "Listbox2");
    table->setColumnCount(3);
    table->setRowCount(2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            table->setItem(r, c, new QTableWidgetItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
    table->setCurrentCell(1, 0);
    auto *popup = named<QComboBox>(&parent, "RemoteType");
    popup->addItems({QStringLiteral("SMTP"), QStringLiteral("SSL"), QStringLiteral("TLS")});
    popup->setCurrentIndex(2);

    Doc d;
    d.root.SetListbox(ListBox(one));
    d.root.SetListbox(ListBox(table));
    d.root.SetPopup(PopupMenu(popup));
    // An entry holds the text of the selected row under "default" and the rows under "elements".
    // The selection is kept as text, not as a row number.
    EXPECT_EQ(d.root.child("Listbox1.2")->GetString("default"), "b");
    EXPECT_EQ(d.root.child("Listbox1.2")->child("elements")->count(), 3);
    // A row of a table is a dictionary keyed by column number, so "1" in element 1 is the cell
    // r1c1.
    EXPECT_EQ(d.root.child("Listbox2.-1")->child("elements")->index(1)->GetString("1"), "r1c1");
    EXPECT_EQ(d.root.child("RemoteType.-1")->GetString("default"), "TLS");

    // The current row expected in each control after a restore, with and without the stored
    // selection being applied.
    struct Restore
    {
        bool select;
        int oneRow, tableRow, popupRow;
    };
    for (const Restore &r : {Restore{true, 1, 1, 2}, Restore{false, -1, -1, -1}}) {
        SCOPED_TRACE(r.select);
        // New, empty controls with the same object names find the entries stored from the first
        // set.
        QWidget p2;
        auto *one2 = named<QListWidget>(&p2, "Listbox1_2");
        auto *table2 = named<QTableWidget>(&p2, "Listbox2");
        table2->setColumnCount(2); // fewer columns than stored: only its own are filled
        auto *popup2 = named<QComboBox>(&p2, "RemoteType");
        ListBox l1(one2), l2(table2);
        PopupMenu pm(popup2);
        // The rows are filled in either way; select decides whether the row matching "default"
        // becomes current. With it, "b" leads to row 1 and "TLS" to row 2; without it, the current
        // row stays -1.
        d.root.GetListbox(l1, r.select);
        d.root.GetListbox(l2, r.select);
        d.root.GetPopup(pm, r.select);
        // A fatal check, because item(2) would be null with fewer rows and the next line
        // dereferences it.
        ASSERT_EQ(one2->count(), 3);
        EXPECT_EQ(one2->item(2)->text(), QStringLiteral("c"));
        EXPECT_EQ(one2->currentRow(), r.oneRow);
        ASSERT_EQ(table2->rowCount(), 2);
        EXPECT_EQ(table2->columnCount(), 2);
        EXPECT_EQ(table2->item(1, 0)->text(), QStringLiteral("r1c0"));
        EXPECT_EQ(table2->item(1, 1)->text(), QStringLiteral("r1c1"));
        EXPECT_EQ(table2->currentRow(), r.tableRow);
        ASSERT_EQ(popup2->count(), 3);
        EXPECT_EQ(popup2->currentIndex(), r.popupRow);
    }

    // a default that matches no row selects nothing; an empty list restores no row
    d.root.child("RemoteType.-1")->SetString("default", "none");
    QComboBox fresh;
    fresh.setObjectName(QStringLiteral("RemoteType"));
    PopupMenu freshMenu(&fresh);
    d.root.GetPopup(freshMenu, true);
    // Selection was asked for, but "none" is not among SMTP, SSL and TLS.
    EXPECT_EQ(fresh.currentIndex(), -1);
    QListWidget empty;
    empty.setObjectName(QStringLiteral("Empty"));
    d.root.SetListbox(ListBox(&empty));
    ListBox emptyBox(&empty);
    d.root.GetListbox(emptyBox, true);
    EXPECT_EQ(empty.count(), 0);
    // Storing a list without rows still writes "elements" as an array, so the entry keeps its
    // usual shape.
    EXPECT_EQ(d.root.child("Empty.-1")->child("elements")->isArray, true);

    // storing again replaces the stored rows
    delete one->takeItem(0);
    d.root.SetListbox(ListBox(one));
    // Two rows and not five: the stored three were dropped before the remaining two were written.
    EXPECT_EQ(d.root.child("Listbox1.2")->child("elements")->count(), 2);
}

TEST(ListPersistence, ListsOfStrings)
{
    Doc d;
    const std::vector<std::string> three = {"a", "b", "c"};
    struct Case
    {
        int first, last;
        std::string stored;
    };
    // The results fit a first index past the end being taken as 0 and a last index being cut to
    // the final one: 5..1 stores a and b, and 1..10 stores b and c. In 2..1 the first index is
    // valid but lies after the last, so nothing is stored.
    for (const Case &c : {Case{0, 2, "0:string=a|1:string=b|2:string=c"}, Case{5, 1, "0:string=a|1:string=b"},
                          Case{1, 10, "0:string=b|1:string=c"}, Case{2, 1, ""}}) {
        // The same key is used in each pass, so an entry left over from a longer list before it
        // would show up in the result.
        d.root.SetList("L", three, c.first, c.last);
        std::string seen;
        std::vector<std::string> back;
        d.root.GetList("L", back, 0);
        // The number and ":string=" are added here; the list supplies the values. With 1..10, b is
        // therefore shown as 0 and c as 1.
        for (std::size_t i = 0; i < back.size(); ++i)
            seen += (i ? "|" : "") + std::to_string(i) + ":string=" + back[i];
        EXPECT_EQ(seen, c.stored) << c.first << ".." << c.last;
    }
    d.root.SetList("L", three, 0, 1);
    std::vector<std::string> back = {"old"};
    // The last argument is the position of the first stored value. With 1, position 0 is filled
    // with an empty string, and the old content of the vector is gone.
    d.root.GetList("L", back, 1);
    EXPECT_EQ(back, (std::vector<std::string>{"", "a", "b"}));
    d.root.GetList("Missing", back, 0);
    EXPECT_TRUE(back.empty());

    d.root.AddArray("Arr");
    d.root.child("Arr")->AppendList(three, 1, 2);
    // The list goes in as one nested element, not as two. Its keys start at "0" whatever the
    // range, so b is "0" and c is "1".
    EXPECT_EQ(d.root.child("Arr")->count(), 1);
    EXPECT_EQ(d.root.child("Arr")->index(0)->GetString("1"), "c");
}

TEST(SimpleControlPersistence, RoundTripsThroughAFile)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("prefs.plist").toStdString();
    QWidget form;
    auto *edit = named<QLineEdit>(&form, "SMTPServer");
    auto *area = named<QPlainTextEdit>(&form, "MsgText");
    auto *spin = named<QSpinBox>(&form, "Port");
    // A QSpinBox ends at 99 by default and would cut 2525 down to that.
    spin->setRange(0, 65535);
    auto *time = named<QDateTimeEdit>(&form, "TimeControl1_2");
    // The format shows hours and minutes, but the control still holds a full date and time, and
    // the full value is stored.
    time->setDisplayFormat(QStringLiteral("H:mm"));
    auto *label = named<QLabel>(&form, "StaticText1_10");
    auto *check = named<QCheckBox>(&form, "DoLog");
    auto *radio = named<QRadioButton>(&form, "SchedType_3");
    radio->setAutoExclusive(false);

    edit->setText(QStringLiteral("mail.example.com"));
    // A line break and the characters that XML has to escape must survive the trip through the
    // file.
    area->setPlainText(QStringLiteral("line one\nline two & <more>"));
    spin->setValue(2525);
    time->setDateTime(QDateTime(QDate(2042, 1, 7), QTime(7, 45, 0)));
    label->setText(QStringLiteral("Every day"));
    check->setChecked(true);
    radio->setChecked(true);
    {
        // This document lives in its own block, so it is gone before the file is read by a second
        // one.
        plist doc(path);
        plistDict &r = *doc.root;
        r.SetEditField(EditField(edit));
        r.SetEditField(EditField(area));
        r.SetEditField(EditField(spin));
        r.SetEditField(EditField(time));
        r.SetStaticText(StaticText(label));
        r.SetCheckbox(Toggle(check));
        r.SetRadio(Toggle(radio));
        doc.Save();
        ASSERT_FALSE(doc.error) << doc.errorMessage;
    }
    // All controls are changed after saving, so the values checked below must come from the file.
    edit->clear();
    area->clear();
    spin->setValue(0);
    time->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    label->clear();
    check->setChecked(false);
    radio->setChecked(false);

    plist doc(path);
    plistDict &r = *doc.root;
    // A date and time is stored as ISO 8601 text, under the object name without its index.
    EXPECT_EQ(r.GetString("TimeControl1"), "2042-01-07T07:45:00");
    EXPECT_EQ(r.GetString("StaticText1"), "Every day");
    EditField e(edit), a(area), s(spin), t(time);
    StaticText l(label);
    Toggle c(check), rb(radio);
    r.GetEditField(e);
    r.GetEditField(a);
    r.GetEditField(s);
    r.GetEditField(t);
    r.GetStaticText(l);
    r.GetCheckbox(c);
    r.GetRadio(rb);
    EXPECT_EQ(edit->text(), QStringLiteral("mail.example.com"));
    EXPECT_EQ(area->toPlainText(), QStringLiteral("line one\nline two & <more>"));
    EXPECT_EQ(spin->value(), 2525);
    EXPECT_EQ(time->dateTime(), QDateTime(QDate(2042, 1, 7), QTime(7, 45, 0)));
    EXPECT_EQ(label->text(), QStringLiteral("Every day"));
    EXPECT_TRUE(check->isChecked());
    EXPECT_TRUE(radio->isChecked());

    // a missing key stores the control's state and leaves the control as it is
    QCheckBox fresh;
    fresh.setObjectName(QStringLiteral("Fresh"));
    Toggle f(&fresh);
    r.GetCheckbox(f);
    EXPECT_FALSE(fresh.isChecked());
    EXPECT_EQ(r.GetType("Fresh"), "boolean");
    fresh.setChecked(true);
    r.SetCheckbox(f);
    // The control is changed behind the stored value, so that the read has something to put back.
    fresh.setChecked(false);
    r.GetCheckbox(f);
    EXPECT_TRUE(fresh.isChecked());

    // members of a control array share one key
    QLineEdit first, second;
    first.setObjectName(QStringLiteral("Field_0"));
    second.setObjectName(QStringLiteral("Field_1"));
    first.setText(QStringLiteral("one"));
    second.setText(QStringLiteral("two"));
    r.SetEditField(EditField(&first));
    r.SetEditField(EditField(&second));
    // Both fields write to "Field", and the one stored last wins.
    EXPECT_EQ(r.GetString("Field"), "two");
}

TEST(DumpToClipboard, ReachesTheDesktopClipboard)
{
    plist doc("/nonexistent/dump.plist");
    doc.root->SetString("Name", "5>3");
    // Known text on the clipboard shows that dumping the document replaces what was there.
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    doc.Dump();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), doc.dumpText());
    doc.root->Dump(0);
    // Dumping a dictionary adds to the clipboard instead of replacing it: its lines follow the
    // document's text from the Dump() above. The lines end in a carriage return, and ">" in the
    // value is escaped.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              doc.dumpText() + "<key>Name</key>\r<search/>\r<string>5&gt;3</string>\r");
}
