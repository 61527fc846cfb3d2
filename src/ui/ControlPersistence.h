#pragma once

#include "plist/plistControls.h"

#include <QColor>

class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QRadioButton;
class QTableWidget;
class QWidget;
class plistDict;

// The window and its controls as the property list keeps them. A control's name is its object
// name; a member of a control array, named "Name_index", is the control Name with that index,
// and any other control has the index -1.
namespace ControlPersistence {

plistColor toPlistColor(const QColor &color);
QColor toQColor(const plistColor &color);

// A top-level window: its title and its geometry (without the frame).
class Window : public plistWindow
{
public:
    explicit Window(QWidget *window) : m_w(window) {}
    std::string title() const override;
    void setTitle(const std::string &title) override;
    int left() const override;
    int top() const override;
    int width() const override;
    int height() const override;
    void setLeft(int left) override;
    void setTop(int top) override;
    void setWidth(int width) override;
    void setHeight(int height) override;

private:
    QWidget *m_w;
};

// Name and index of a widget, from its object name.
class Named
{
public:
    explicit Named(const QWidget *w);
    std::string name;
    int index = -1;
};

// A list box: a table widget (cells by column) or a list widget (one column). Rows added are
// appended; the chosen row is the current row.
class ListBox : public plistListBox
{
public:
    explicit ListBox(QTableWidget *table);
    explicit ListBox(QListWidget *list);
    std::string controlName() const override { return m_named.name; }
    int controlIndex() const override { return m_named.index; }
    std::string text() const override;
    int listCount() const override;
    std::string list(int row) const override { return cell(row, 0); }
    void addRow(const std::string &text) override;
    void setListIndex(int row) override;
    int columnCount() const override;
    std::string cell(int row, int column) const override;
    void setCell(int row, int column, const std::string &text) override;

private:
    QTableWidget *m_table = nullptr;
    QListWidget *m_list = nullptr;
    Named m_named;
};

// A popup menu or combo box. Adding rows leaves the choice as it was, as the framework's popup
// menu does (a QComboBox would choose its first row).
class PopupMenu : public plistPopupMenu
{
public:
    explicit PopupMenu(QComboBox *box);
    std::string controlName() const override { return m_named.name; }
    int controlIndex() const override { return m_named.index; }
    std::string text() const override;
    int listCount() const override;
    std::string list(int row) const override;
    void addRow(const std::string &text) override;
    void setListIndex(int row) override;

private:
    QComboBox *m_box;
    Named m_named;
};

// An edit field: line edit, text area, spin box or date/time edit. A spin box keeps its value as
// decimal text, a date/time edit its date and time as "yyyy-MM-ddTHH:mm:ss" whatever it shows.
class EditField : public plistTextControl
{
public:
    explicit EditField(QWidget *field);
    std::string controlName() const override { return m_named.name; }
    int controlIndex() const override { return m_named.index; }
    std::string text() const override;
    void setText(const std::string &text) override;

private:
    QWidget *m_w;
    Named m_named;
};

// A static text: a label's text.
class StaticText : public plistTextControl
{
public:
    explicit StaticText(QLabel *label);
    std::string controlName() const override { return m_named.name; }
    int controlIndex() const override { return m_named.index; }
    std::string text() const override;
    void setText(const std::string &text) override;

private:
    QLabel *m_label;
    Named m_named;
};

// A check box or a radio button: checked or not.
class Toggle : public plistBooleanControl
{
public:
    explicit Toggle(QCheckBox *box);
    explicit Toggle(QRadioButton *button);
    std::string controlName() const override { return m_named.name; }
    int controlIndex() const override { return m_named.index; }
    bool value() const override;
    void setValue(bool value) override;

private:
    QWidget *m_w;
    Named m_named;
};

} // namespace ControlPersistence
