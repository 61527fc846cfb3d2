// Colours, windows and the common controls kept in a property list.
#include "plist/plistDict.h"
#include "text/TextCodes.h"

#include <algorithm>

namespace {

// A field of one or two hexadecimal digits; anything else reads as 0.
std::uint8_t hexField(std::string_view field)
{
    // Empty text, or one character that is no hex digit, makes the whole field 0 and not a partial
    // value: "FF" gives 15 * 16 + 15 = 255, "8" gives 8 and "8G" gives 0.
    int value = 0;
    if (field.empty())
        return 0;
    for (char c : field) {
        const int d = TextCodes::hexDigitValue(c);
        if (d < 0)
            return 0;
        value = value * 16 + d;
    }
    return static_cast<std::uint8_t>(value);
}

// The index is part of the key even when the control is in no control array, so a control named
// "Files" with index -1 is kept under "Files.-1". Changing this format would leave entries already
// stored unreachable.
std::string listKey(const plistControl &control)
{
    return control.controlName() + "." + std::to_string(control.controlIndex());
}

// first and last limited to the strings there are.
void limit(const std::vector<std::string> &strings, int &first, int &last)
{
    // An empty vector gives lastIndex -1, so last ends below first and the callers' loops copy
    // nothing.
    const int lastIndex = static_cast<int>(strings.size()) - 1;
    if (last > lastIndex)
        last = lastIndex;
    // A start beyond the end falls back to the first string, not to an empty range: with three
    // strings, first 5 and last 9 become 0 and 2.
    if (first > lastIndex)
        first = 0;
    if (first < 0)
        first = 0;
}

} // namespace

// Two digits per channel, high nibble first and zeros kept, so red 255, green 128, blue 0 becomes
// "FF8000"; the fixed width is what lets colorFromText cut the text by position.
std::string plistDict::colorText(const plistColor &value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t channel : {value.red, value.green, value.blue}) {
        out.push_back(digits[channel >> 4]);
        out.push_back(digits[channel & 15]);
    }
    return out;
}

// Red is the first pair and green the one after it, while blue is taken from the end of the text.
// The size tests keep substr from being called with a position past the end, which would throw.
plistColor plistDict::colorFromText(std::string_view text)
{
    plistColor c;
    c.red = hexField(text.substr(0, 2));
    c.green = hexField(text.size() > 2 ? text.substr(2, 2) : std::string_view());
    c.blue = hexField(text.size() >= 2 ? text.substr(text.size() - 2) : text);
    return c;
}

void plistDict::SetColor(const std::string &key, const plistColor &value)
{
    // Both a missing key (2) and a key that is already a string (1) may be written; on 0 CheckType
    // has recorded the mismatch and the old value stays.
    if (CheckType(key, "string") != 0)
        storeScalar(key, "string", colorText(value));
}

plistColor plistDict::GetColor(const std::string &key, const plistColor &defaultValue)
{
    // A missing key is first stored with the default, so reading a colour also adds it to the
    // document.
    if (!Exists(key))
        SetColor(key, defaultValue);
    const std::string type = GetType(key);
    if (type != "string") {
        SetError(true, "Type Mismatch: " + key + " is a " + type);
        return plistColor{};
    }
    return colorFromText(GetValue(key));
}

// The array check happens in appendScalar, which AppendString calls; on a node that is no array
// nothing is added and the error is set.
void plistDict::AppendColor(const plistColor &value)
{
    AppendString(colorText(value));
}

// ---- Window ---------------------------------------------------------------------------------

namespace {

void storeBounds(plistDict &pos, const plistWindow &window)
{
    pos.SetInteger("left", window.left());
    pos.SetInteger("top", window.top());
    pos.SetInteger("width", window.width());
    pos.SetInteger("height", window.height());
}

} // namespace

void plistDict::SetWindow(const std::string &key, const plistWindow &window)
{
    // An existing entry is reused and updated in place, so other keys stored in the window's dict
    // survive.
    if (!Exists(key))
        AddChild(key);
    // Clears the search mark, so that a search can return this entry again after the change.
    searched[key] = false;
    plistDict *c = child(key);
    if (!c)
        return; // the key holds a value of another kind: child() has reported it
    c->SetString("windowName", window.title());
    if (!c->Exists("WindowPos"))
        c->AddChild("WindowPos");
    if (plistDict *pos = c->child("WindowPos"))
        storeBounds(*pos, window);
}

void plistDict::GetWindow(const std::string &key, plistWindow &window)
{
    // Without a stored entry the window's present title and bounds are saved first and then read
    // back, so the first call leaves the window as it is and creates the entry.
    if (!Exists(key))
        SetWindow(key, window);
    plistDict *c = child(key);
    if (!c)
        return;
    // The title is applied before the position is looked up, so a "WindowPos" that is no container
    // still leaves the title restored.
    window.setTitle(c->GetString("windowName"));
    plistDict *pos = c->child("WindowPos");
    if (!pos)
        return;
    window.setLeft(pos->GetInteger("left"));
    window.setTop(pos->GetInteger("top"));
    window.setWidth(pos->GetInteger("width"));
    window.setHeight(pos->GetInteger("height"));
}

void plistDict::AppendWindow(const plistWindow &window)
{
    if (!CheckArray())
        return;
    // AppendDict returns nothing and may refuse when the nesting is too deep. Comparing the count
    // before and after tells whether an element was made, and the old count is the new element's
    // index.
    const int before = count();
    AppendDict();
    plistDict *element = count() > before ? index(before) : nullptr;
    if (!element)
        return;
    element->SetString("windowName", window.title());
    element->AddChild("WindowPos");
    if (plistDict *pos = element->child("WindowPos"))
        storeBounds(*pos, window);
}

// ---- List box and popup menu ----------------------------------------------------------------

// Replaces whatever key held with a dict of the default text and an empty "elements" array,
// which it gives back (nullptr when it could not be made).
static plistDict *newListEntry(plistDict &node, const std::string &key, const std::string &defaultText)
{
    // The old entry has to go first, since AddChild refuses a key that exists; this also drops
    // rows of a longer earlier list.
    if (node.Exists(key))
        node.Remove(key);
    node.AddChild(key);
    node.searched[key] = false;
    plistDict *c = node.child(key);
    if (!c)
        return nullptr;
    c->SetString("default", defaultText);
    // AddArray must come before child("elements"), because child would create a missing key as a
    // dict, and the Append calls work on arrays alone.
    return c->AddArray("elements") ? c->child("elements") : nullptr;
}

// The "elements" of the list entry under key, and its default text; nullptr when the key holds
// no such entry.
static plistDict *storedList(plistDict &node, const std::string &key, std::string &defaultText)
{
    // child creates a missing key as an empty dict, so both readers make sure that the entry
    // exists before they call this.
    plistDict *c = node.child(key);
    if (!c)
        return nullptr;
    defaultText = c->GetString("default");
    return c->child("elements");
}

void plistDict::SetListbox(const plistListBox &listBox)
{
    plistDict *elements = newListEntry(*this, listKey(listBox), listBox.text());
    if (!elements)
        return;
    const int columns = listBox.columnCount();
    for (int r = 0; r < listBox.listCount(); ++r) {
        // A list of one column is stored as plain strings, a wider one as an array of cell strings
        // per row; GetListbox accepts both forms, whatever the column count is now.
        if (columns < 2) {
            elements->AppendString(listBox.list(r));
            continue;
        }
        elements->AppendArray();
        // The elements array is new and empty here, so the row array just appended has index r. It
        // is null when the nesting limit refused it, and the cells are then left out.
        if (plistDict *row = elements->index(r))
            for (int col = 0; col < columns; ++col)
                row->AppendString(listBox.cell(r, col));
    }
}

void plistDict::SetPopup(const plistPopupMenu &popup)
{
    if (plistDict *elements = newListEntry(*this, listKey(popup), popup.text()))
        for (int r = 0; r < popup.listCount(); ++r)
            elements->AppendString(popup.list(r));
}

void plistDict::GetListbox(plistListBox &listBox, bool select)
{
    const std::string key = listKey(listBox);
    if (!Exists(key))
        SetListbox(listBox);
    std::string defaultText;
    plistDict *elements = storedList(*this, key, defaultText);
    if (!elements)
        return;
    // The columns are those of the list box on screen, while the stored rows may come from a
    // different layout, so the form of every row is tested on its own.
    const int columns = listBox.columnCount();
    const int rows = elements->count();
    for (int r = 0; r < rows; ++r) {
        const std::string rowKey = std::to_string(r);
        // index gives null for a plain string and a node for a row of cells, which is how the two
        // forms are told apart.
        if (columns < 2) {
            // A row kept from a list of several columns shows its first cell.
            plistDict *cells = elements->index(r);
            const std::string text = !cells               ? elements->GetString(rowKey)
                                     : cells->count() > 0 ? cells->GetString("0")
                                                          : std::string();
            // Rows are added at the end, but r counts the stored elements, so setListIndex(r)
            // names the right row when the list was empty on entry. If several rows equal the
            // default, the last one is set last.
            listBox.addRow(text);
            if (select && text == defaultText)
                listBox.setListIndex(r);
            continue;
        }
        listBox.addRow(std::string());
        plistDict *row = elements->index(r);
        if (!row) {
            // A row kept from a one-column list: its text goes into the first cell.
            listBox.setCell(r, 0, elements->GetString(rowKey));
        } else {
            // Cells beyond the present column count are dropped, and columns without a stored cell
            // keep the empty text.
            for (int col = 0; col < row->count(); ++col)
                if (col < columns)
                    listBox.setCell(r, col, row->GetString(std::to_string(col)));
        }
        // The stored default is the first cell of the row that was chosen.
        if (select && listBox.cell(r, 0) == defaultText)
            listBox.setListIndex(r);
    }
}

void plistDict::GetPopup(plistPopupMenu &popup, bool select)
{
    const std::string key = listKey(popup);
    if (!Exists(key))
        SetPopup(popup);
    std::string defaultText;
    plistDict *elements = storedList(*this, key, defaultText);
    if (!elements)
        return;
    const int rows = elements->count();
    for (int r = 0; r < rows; ++r) {
        const std::string text = elements->GetString(std::to_string(r));
        popup.addRow(text);
        // As in GetListbox, every row equal to the default is chosen in turn, so the last of
        // several equal rows stays chosen.
        if (select && text == defaultText)
            popup.setListIndex(r);
    }
}

void plistDict::AppendListbox(const plistListBox &listBox)
{
    if (CheckArray())
        SetListbox(listBox);
}

void plistDict::AppendPopup(const plistPopupMenu &popup)
{
    if (CheckArray())
        SetPopup(popup);
}

// ---- Lists of strings -----------------------------------------------------------------------

void plistDict::SetList(const std::string &key, const std::vector<std::string> &strings, int first, int last)
{
    // Removing first makes this a replacement, whatever type the key had; AddArray would otherwise
    // fail on the existing key.
    if (Exists(key))
        Remove(key);
    limit(strings, first, last);
    if (!AddArray(key))
        return;
    searched[key] = false;
    plistDict *list = child(key);
    if (!list)
        return;
    for (int i = first; i <= last; ++i)
        list->AppendString(strings[static_cast<std::size_t>(i)]);
}

void plistDict::GetList(const std::string &key, std::vector<std::string> &strings, int start)
{
    std::vector<std::string> result;
    // Any start other than 0 puts one empty string in front, so "a" and "b" land at 1 and 2 for
    // callers that count from 1.
    if (start != 0)
        result.emplace_back();
    // For a missing key child adds an empty dict, so this read changes the document; for a scalar
    // it gives null and the result holds no stored strings.
    if (plistDict *list = child(key)) {
        const int n = list->count();
        for (int i = 0; i < n; ++i)
            result.push_back(list->GetString(std::to_string(i)));
    }
    strings = std::move(result);
}

void plistDict::AppendList(const std::vector<std::string> &strings, int first, int last)
{
    if (!CheckArray())
        return;
    limit(strings, first, last);
    // The count taken before AppendArray shows whether the array was really added and is also its
    // index, as in AppendWindow.
    const int before = count();
    AppendArray();
    plistDict *list = count() > before ? index(before) : nullptr;
    if (!list)
        return;
    for (int i = first; i <= last; ++i)
        list->AppendString(strings[static_cast<std::size_t>(i)]);
}
