#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

// The main window's controls as data: one row per control of the five pages, in creation order.
// The same table builds the widgets (MainWindow) and is what the layout test checks them against.
namespace WindowLayout {

// The size of the window's content area; the window cannot be resized.
constexpr int ContentWidth = 600;
constexpr int ContentHeight = 400;
// Where the page panel lies on the content area, and how many pages it has.
inline const QRect PagePanelBounds{2, 0, 596, 400};
constexpr int PageCount = 5;

// Page numbers of the page panel.
enum Page : int {
    PageAbout = 0,
    PageMailList = 1,
    PagePreferences = 2,
    PageSchedule = 3,
    PageMessage = 4,
};

enum class Kind {
    GroupBox,   // QGroupBox
    Oval,       // OvalWidget: a white ellipse with a black border
    Canvas,     // QLabel holding the product picture
    Label,      // QLabel, plain text, one line
    List,       // AlternatingList
    Button,     // QPushButton
    TextField,  // QLineEdit
    CheckBox,   // QCheckBox
    Popup,      // QComboBox, not editable
    ComboBox,   // QComboBox, editable (typed text is read)
    ChoiceBox,  // QComboBox, not editable (only the chosen row is read)
    Radio,      // QRadioButton; the six schedule types form one group across their boxes
    TextArea,   // QPlainTextEdit
    TimePicker, // QDateTimeEdit showing hours and minutes
    DatePicker, // QDateTimeEdit showing a date, with a calendar
};

enum Flag : unsigned {
    NoFlags = 0,
    Hidden = 1u << 0,
    Disabled = 1u << 1,
    AlignLeft = 1u << 2,
    AlignCenter = 1u << 3,
    AlignRight = 1u << 4,
    Masked = 1u << 5, // a password field
};

struct Control
{
    QString name;
    int index = -1; // member of a control array when >= 0
    Kind kind = Kind::Label;
    QString parent;     // "page:N" for a page of the page panel, else the parent's key
    int page = 0;       // the page the control lies on
    QRect bounds;       // window (content area) coordinates, whatever the parent
    int tab = 0;        // rank in the keyboard order among the children of the same parent
    QString text;       // caption or text as built; empty where the opening sets it
    QStringList rows;   // items of a popup or combo box
    int fontPixels = 0; // 0: the window's default size
    QString fontFamily; // empty: the window's default family
    unsigned flags = NoFlags;
    // What a screen reader calls the control: "@Key" takes the text of that label (trailing
    // colon dropped); any other text is the name itself; empty for controls that show no data.
    QString accessible;
    // The control beside it that names it to a screen reader through a label relation: a label
    // becomes its buddy; for a radio button or check box, a hidden label carries that caption;
    // "-" gives a hidden label with the accessible name. Empty: no relation.
    QString labelledBy;

    // The object name: the name, or "Name_index" for a control-array member.
    QString key() const { return index >= 0 ? name + QLatin1Char('_') + QString::number(index) : name; }
    bool has(Flag f) const { return (flags & f) != 0; }
};

// Every control of the five pages, in creation order (pages 0 to 2 up to DebugMode, pages 3 and 4,
// then the Preferences page's Cancel and Save).
const std::vector<Control> &controls();

// The row of a control by key, or nullptr.
const Control *find(const QString &key);

// The parent key of a page: "page:N".
QString pageKey(int page);

// Default text size of the window and its font sizes, in pixels (points at 72 dpi).
constexpr int DefaultFontPixels = 13;

} // namespace WindowLayout
