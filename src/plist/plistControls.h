#pragma once

#include <cstdint>
#include <string>

// A colour of the window framework: red, green and blue, each 0 to 255.
struct plistColor
{
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const plistColor &, const plistColor &) = default;
};

// What the property list needs of a window and of the common controls to keep their state. The
// user interface provides one adapter per kind of widget; the store knows nothing else of them.
// A control has a name and, when it belongs to a control array, its index there (-1 when not).

class plistWindow
{
public:
    virtual ~plistWindow() = default;
    virtual std::string title() const = 0;
    virtual void setTitle(const std::string &title) = 0;
    virtual int left() const = 0;
    virtual int top() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual void setLeft(int left) = 0;
    virtual void setTop(int top) = 0;
    virtual void setWidth(int width) = 0;
    virtual void setHeight(int height) = 0;
};

class plistControl
{
public:
    virtual ~plistControl() = default;
    virtual std::string controlName() const = 0;
    virtual int controlIndex() const = 0;
};

// A popup menu: one text per row and the text of the chosen row.
class plistPopupMenu : public plistControl
{
public:
    virtual std::string text() const = 0;
    virtual int listCount() const = 0;
    virtual std::string list(int row) const = 0;
    virtual void addRow(const std::string &text) = 0;
    virtual void setListIndex(int row) = 0;
};

// A list box: rows of one or more columns; text() is the chosen row's first cell.
class plistListBox : public plistPopupMenu
{
public:
    virtual int columnCount() const = 0;
    virtual std::string cell(int row, int column) const = 0;
    virtual void setCell(int row, int column, const std::string &text) = 0;
};

// An edit field or a static text: one text.
class plistTextControl : public plistControl
{
public:
    virtual std::string text() const = 0;
    virtual void setText(const std::string &text) = 0;
};

// A check box or a radio button: on or off.
class plistBooleanControl : public plistControl
{
public:
    virtual bool value() const = 0;
    virtual void setValue(bool value) = 0;
};
