/*
 * Adapts Qt widgets to the control interfaces through which the property list reads and writes a
 * window. Each adapter holds a plain pointer to a widget it does not own, so the widget must
 * outlive it. Values are not cached: each call reads or changes the widget itself, with text
 * converted between QString and UTF-8 std::string. Only the control's name and index are fixed,
 * taken from the object name when the adapter is built, so the object name must be set before
 * that.
 */
#include "ui/ControlPersistence.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>

namespace ControlPersistence {

namespace {

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

// Used for both writing and reading, so the two agree: midnight on 7 January 2009 is
// "2009-01-07T00:00:00". Fractions of a second are not kept.
const char kDateTimeFormat[] = "yyyy-MM-ddTHH:mm:ss";

} // namespace

// Transparency is dropped, so a colour that goes through toQColor again comes back opaque.
plistColor toPlistColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return plistColor{static_cast<std::uint8_t>(rgb.red()), static_cast<std::uint8_t>(rgb.green()),
                      static_cast<std::uint8_t>(rgb.blue())};
}

QColor toQColor(const plistColor &color)
{
    return QColor(color.red, color.green, color.blue);
}

Named::Named(const QWidget *w)
{
    const QString object = w ? w->objectName() : QString();
    // The first group is greedy, so the last underscore divides: "A_1_2" is A_1 with index 2. Six
    // digits at most always fit an int; "A_1234567" does not match and stays a whole name with
    // index -1. A null widget has an empty name and index -1.
    static const QRegularExpression member(QStringLiteral("^(.*)_(\\d{1,6})$"));
    const QRegularExpressionMatch m = member.match(object);
    if (m.hasMatch()) {
        name = m.captured(1).toStdString();
        index = m.captured(2).toInt();
    } else {
        name = object.toStdString();
    }
}

// ---- Window ---------------------------------------------------------------------------------

std::string Window::title() const
{
    return m_w->windowTitle().toStdString();
}

void Window::setTitle(const std::string &title)
{
    m_w->setWindowTitle(qs(title));
}

int Window::left() const
{
    return m_w->geometry().x();
}

int Window::top() const
{
    return m_w->geometry().y();
}

int Window::width() const
{
    return m_w->geometry().width();
}

int Window::height() const
{
    return m_w->geometry().height();
}

void Window::setLeft(int left)
{
    QRect g = m_w->geometry();
    // moveLeft shifts the whole rectangle. QRect::setLeft would hold the right edge in place and
    // so change the width.
    g.moveLeft(left);
    m_w->setGeometry(g);
}

void Window::setTop(int top)
{
    QRect g = m_w->geometry();
    g.moveTop(top);
    m_w->setGeometry(g);
}

void Window::setWidth(int width)
{
    QRect g = m_w->geometry();
    // The left edge stays and the right one moves. Qt holds the result within the widget's minimum
    // and maximum size, so a window of fixed size keeps its size.
    g.setWidth(width);
    m_w->setGeometry(g);
}

void Window::setHeight(int height)
{
    QRect g = m_w->geometry();
    g.setHeight(height);
    m_w->setGeometry(g);
}

// ---- List box -------------------------------------------------------------------------------

ListBox::ListBox(QTableWidget *table) : m_table(table), m_named(table) {}

// Each constructor sets one of m_table and m_list and leaves the other null; the methods choose
// their branch by that.
ListBox::ListBox(QListWidget *list) : m_list(list), m_named(list) {}

std::string ListBox::text() const
{
    const int row = m_table ? m_table->currentRow() : m_list->currentRow();
    return row < 0 ? std::string() : cell(row, 0);
}

int ListBox::listCount() const
{
    return m_table ? m_table->rowCount() : m_list->count();
}

int ListBox::columnCount() const
{
    return m_table ? m_table->columnCount() : 1;
}

// A row out of range, a table cell that never got an item and a cell with empty text all give an
// empty string.
std::string ListBox::cell(int row, int column) const
{
    if (m_list)
        return column == 0 && m_list->item(row) ? m_list->item(row)->text().toStdString() : std::string();
    const QTableWidgetItem *item = m_table->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

void ListBox::addRow(const std::string &text)
{
    if (m_list) {
        m_list->addItem(qs(text));
        return;
    }
    // The count before the insertion is the number of the new row.
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    // A table without columns has no cell to put the item in, so it gets one first. The table then
    // owns the item.
    if (m_table->columnCount() < 1)
        m_table->setColumnCount(1);
    m_table->setItem(row, 0, new QTableWidgetItem(qs(text)));
}

void ListBox::setListIndex(int row)
{
    if (m_list)
        m_list->setCurrentRow(row);
    else
        m_table->setCurrentCell(row, 0);
}

void ListBox::setCell(int row, int column, const std::string &text)
{
    // A list widget has only column 0, and text for a row or column it lacks is dropped; no row is
    // added.
    if (m_list) {
        if (column == 0 && m_list->item(row))
            m_list->item(row)->setText(qs(text));
        return;
    }
    // An existing item is kept and only its text replaced, so its flags, alignment and other data
    // survive.
    if (QTableWidgetItem *item = m_table->item(row, column))
        item->setText(qs(text));
    else
        m_table->setItem(row, column, new QTableWidgetItem(qs(text)));
}

// ---- Popup menu -----------------------------------------------------------------------------

PopupMenu::PopupMenu(QComboBox *box) : m_box(box), m_named(box) {}

std::string PopupMenu::text() const
{
    return m_box->currentText().toStdString();
}

int PopupMenu::listCount() const
{
    return m_box->count();
}

std::string PopupMenu::list(int row) const
{
    return m_box->itemText(row).toStdString();
}

void PopupMenu::addRow(const std::string &text)
{
    // An empty QComboBox moves from -1 to 0 when its first row is added, and the old index is put
    // back below. For an editable box that also wipes the typed text, which is why it is saved
    // before the row is added.
    const int current = m_box->currentIndex();
    const QString edit = m_box->isEditable() ? m_box->currentText() : QString();
    m_box->addItem(qs(text));
    if (m_box->currentIndex() != current) {
        m_box->setCurrentIndex(current);
        if (m_box->isEditable())
            m_box->setEditText(edit);
    }
}

void PopupMenu::setListIndex(int row)
{
    m_box->setCurrentIndex(row);
}

// ---- Edit field, static text, toggles -------------------------------------------------------

EditField::EditField(QWidget *field) : m_w(field), m_named(field) {}

// Tries the supported widget classes in turn, and setText has the same branches. For any other
// widget this gives an empty string and setText does nothing.
std::string EditField::text() const
{
    if (auto *e = qobject_cast<QLineEdit *>(m_w))
        return e->text().toStdString();
    if (auto *e = qobject_cast<QPlainTextEdit *>(m_w))
        return e->toPlainText().toStdString();
    if (auto *e = qobject_cast<QTextEdit *>(m_w))
        return e->toPlainText().toStdString();
    if (auto *e = qobject_cast<QSpinBox *>(m_w))
        return QString::number(e->value()).toStdString();
    // Seventeen significant digits bring back exactly the same double, though 0.1 is written as
    // 0.10000000000000001.
    if (auto *e = qobject_cast<QDoubleSpinBox *>(m_w))
        return QString::number(e->value(), 'g', 17).toStdString();
    if (auto *e = qobject_cast<QDateTimeEdit *>(m_w))
        return e->dateTime().toString(QLatin1String(kDateTimeFormat)).toStdString();
    return std::string();
}

void EditField::setText(const std::string &text)
{
    const QString t = qs(text);
    // The store keeps a line break as CR; a text area shows LF.
    QString lines = t;
    // The pair is replaced first; otherwise "a\r\nb" would become two line breaks instead of one.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    if (auto *e = qobject_cast<QLineEdit *>(m_w)) {
        e->setText(t);
    } else if (auto *e = qobject_cast<QPlainTextEdit *>(m_w)) {
        e->setPlainText(lines);
    } else if (auto *e = qobject_cast<QTextEdit *>(m_w)) {
        e->setPlainText(lines);
    } else if (auto *e = qobject_cast<QSpinBox *>(m_w)) {
        bool ok = false;
        // Text that is not a whole number, such as "12.5" or an empty string, leaves the old
        // value. A number outside the spin box's range is brought to its nearest limit by
        // setValue.
        const int v = t.trimmed().toInt(&ok);
        if (ok)
            e->setValue(v);
    } else if (auto *e = qobject_cast<QDoubleSpinBox *>(m_w)) {
        bool ok = false;
        const double v = t.trimmed().toDouble(&ok);
        if (ok)
            e->setValue(v);
    } else if (auto *e = qobject_cast<QDateTimeEdit *>(m_w)) {
        // Text in another form, or a date that does not exist, gives an invalid result and the
        // field keeps what it has.
        const QDateTime dt = QDateTime::fromString(t, QLatin1String(kDateTimeFormat));
        if (dt.isValid())
            e->setDateTime(dt);
    }
}

StaticText::StaticText(QLabel *label) : m_label(label), m_named(label) {}

std::string StaticText::text() const
{
    return m_label->text().toStdString();
}

void StaticText::setText(const std::string &text)
{
    m_label->setText(qs(text));
}

Toggle::Toggle(QCheckBox *box) : m_w(box), m_named(box) {}

Toggle::Toggle(QRadioButton *button) : m_w(button), m_named(button) {}

bool Toggle::value() const
{
    // The cast holds because the constructors accept only a check box or a radio button, both of
    // which derive from QAbstractButton.
    return static_cast<QAbstractButton *>(m_w)->isChecked();
}

void Toggle::setValue(bool value)
{
    // Qt does not uncheck the checked button of an exclusive group, so false has no effect on such
    // a radio button; checking another one in the group clears it.
    static_cast<QAbstractButton *>(m_w)->setChecked(value);
}

} // namespace ControlPersistence
