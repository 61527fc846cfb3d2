#pragma once

#include "platform/FwDate.h"
#include "plist/plistControls.h"
#include "plist/plistLines.h"
#include "plist/plistTable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class plist;

// One dictionary or array of a property list in memory. Scalar entries keep their type name in
// `types` and their text in `values`; a "dict" or "array" entry has a type name and a child node
// (in `children`, named in `childrenNames`) but no text. An array's keys are "0", "1", ... in
// order. Failures are recorded in the owning document's error fields (see SetError), never
// raised: each operation then returns a fallback value.
class plistDict
{
public:
    // Nesting deeper than this is neither read nor built.
    static constexpr int MaxDepth = 256;

    plistDict();
    ~plistDict();
    plistDict(const plistDict &) = delete;
    plistDict &operator=(const plistDict &) = delete;

    plistTable values; // key -> value text of each scalar key
    plistTable types;  // key -> type name of every key; the set and order of the node's keys
    std::string name;  // the key under which this node hangs; "root" for a document's top node
    int indexOf = -1;  // the index last given to an array element
    bool isArray = false;
    plistDict *parent = nullptr;
    int currentIndex = 0; // the cursor: a position in the key order
    bool eof = false;
    std::map<std::string, bool, std::less<>> searched;

    // ---- Reading ----------------------------------------------------------------------------
    // Sets the node up and, when parse is true, reads its entries from stream up to and including
    // the line that closes it. Returns false when the stream ended (or nesting ran too deep)
    // before that line.
    bool Load(plistLineReader *stream, const std::string &name, bool isArray, plistDict *parent, plist *root,
              bool parse);
    // The line without its leading characters below code 32.
    static std::string StripAll(std::string_view line);
    // Decodes the character references of a value text ("&lt;", "&gt;", "&quot;", "&apos;",
    // numeric references and "&amp;"); anything else, a lone "&" included, stays as it is.
    static std::string CodeToBrackets(std::string_view text);

    // ---- Writing ----------------------------------------------------------------------------
    // Writes the node's entries (not its own opening and closing lines), level tabs deep.
    void Write(plistLineWriter &stream, int level) const;
    // Encodes "&", then "<", then ">".
    static std::string BracketsToCode(std::string_view text);

    // ---- Lookup -----------------------------------------------------------------------------
    // The child named key; a missing one is made as an empty dict. nullptr when the key holds a
    // value of another kind (or the child cannot be made).
    plistDict *child(const std::string &key);
    // The child named by the decimal text of i (array element i), or nullptr; makes nothing.
    plistDict *index(int i) const;
    void AddChild(const std::string &key);
    bool AddArray(const std::string &key);
    bool Exists(const std::string &key) const { return types.contains(key); }
    // The type name of key, or the empty text when it does not exist.
    std::string GetType(const std::string &key) const { return types.value(key); }

    // ---- Typed values -----------------------------------------------------------------------
    // A getter stores its default under a missing key first.
    std::string GetValue(const std::string &key, const std::string &defaultValue);
    std::string GetValue(const std::string &key) { return GetValue(key, std::string()); }
    std::string GetString(const std::string &key, const std::string &defaultValue)
    {
        return GetValue(key, defaultValue);
    }
    std::string GetString(const std::string &key) { return GetValue(key, std::string()); }
    std::string GetData(const std::string &key, const std::string &defaultValue) { return GetValue(key, defaultValue); }
    std::string GetData(const std::string &key) { return GetValue(key, std::string()); }
    std::int32_t GetInteger(const std::string &key, std::int32_t defaultValue);
    std::int32_t GetInteger(const std::string &key) { return GetInteger(key, 0); }
    double GetDouble(const std::string &key, double defaultValue);
    double GetDouble(const std::string &key) { return GetDouble(key, 0.0); }
    double GetReal(const std::string &key, double defaultValue);
    double GetReal(const std::string &key) { return GetReal(key, 0.0); }
    bool GetBoolean(const std::string &key, bool defaultValue);
    bool GetBoolean(const std::string &key) { return GetBoolean(key, true); }
    // std::nullopt for a dict or array key.
    std::optional<FwDate> GetDate(const std::string &key, const FwDate &defaultValue);
    std::optional<FwDate> GetDate(const std::string &key);

    // The setters but SetData store nothing into a key that holds another type.
    void SetString(const std::string &key, const std::string &value);
    void SetInteger(const std::string &key, double value);
    void SetDouble(const std::string &key, double value);
    void SetReal(const std::string &key, double value) { SetDouble(key, value); }
    void SetBoolean(const std::string &key, bool value);
    void SetDate(const std::string &key, const FwDate &value);
    void SetData(const std::string &key, const std::string &value);

    // Records flag and message in the owning document; does nothing without one.
    void SetError(bool flag, const std::string &message);

    // ---- Arrays and the cursor ---------------------------------------------------------------
    void AppendInteger(std::int32_t value);
    void AppendDouble(double value);
    void AppendBoolean(bool value);
    void AppendString(const std::string &value);
    void AppendData(const std::string &value);
    void AppendDate(const FwDate &value);
    void AppendDict();
    void AppendArray();
    bool CheckArray();
    // On an array node: removes element i and moves the later elements down. On a dict node the
    // number is taken as a key text.
    void Remove(int index);
    // On an array node a numeric text is an element index; anything else is a key.
    void Remove(const std::string &item);
    void Remove(const char *item) { Remove(std::string(item)); }
    std::int32_t count() const { return static_cast<std::int32_t>(types.size()); }
    void MoveFirst();
    void MoveNext();
    void MoveLast();
    std::string CurrentKey();

    // ---- Paths and restructuring ------------------------------------------------------------
    // ":root:a:b" for the node b in the dict a of the top node; the climb ends at the first node
    // named "root" on the way up.
    std::string AbsolutePath();
    // Copies key with its whole value into target (under newName when it is not empty, or as the
    // next element of an array target) and, when move is true, then removes it here. A copy that
    // was refused in whole or in part keeps the source; a key is never copied into itself.
    void Move(const std::string &key, plistDict *target, bool move, const std::string &newName);
    void Move(const std::string &key, plistDict *target) { Move(key, target, true, std::string()); }
    void Copy(const std::string &key, plistDict *target) { Move(key, target, false, std::string()); }
    void Rename(const std::string &key, const std::string &newName);

    // ---- Dump -------------------------------------------------------------------------------
    // Adds the node's lines, level tabs deep, to the text on the clipboard.
    void Dump(int level) const;
    // The lines Dump adds: the writer's lines, each key followed by whether it has a search mark,
    // every line ended by a carriage return. The value of "RemotePassword" is masked.
    void dumpText(std::string &out, int level) const;

    // ---- Colour and control state -----------------------------------------------------------
    void SetColor(const std::string &key, const plistColor &value);
    plistColor GetColor(const std::string &key, const plistColor &defaultValue);
    plistColor GetColor(const std::string &key) { return GetColor(key, plistColor{}); }
    void AppendColor(const plistColor &value);
    void SetWindow(const std::string &key, const plistWindow &window);
    void GetWindow(const std::string &key, plistWindow &window);
    void AppendWindow(const plistWindow &window);
    void SetListbox(const plistListBox &listBox);
    void GetListbox(plistListBox &listBox, bool select);
    void AppendListbox(const plistListBox &listBox);
    void SetPopup(const plistPopupMenu &popup);
    void GetPopup(plistPopupMenu &popup, bool select);
    void AppendPopup(const plistPopupMenu &popup);
    void SetList(const std::string &key, const std::vector<std::string> &strings, int first, int last);
    // Replaces strings with the stored list; for a start other than 0 an empty text comes first.
    void GetList(const std::string &key, std::vector<std::string> &strings, int start);
    void AppendList(const std::vector<std::string> &strings, int first, int last);
    void SetEditField(const plistTextControl &field) { SetString(field.controlName(), field.text()); }
    void GetEditField(plistTextControl &field) { field.setText(GetString(field.controlName(), field.text())); }
    void SetStaticText(const plistTextControl &label) { SetString(label.controlName(), label.text()); }
    void GetStaticText(plistTextControl &label) { label.setText(GetString(label.controlName(), label.text())); }
    void SetCheckbox(const plistBooleanControl &box) { SetBoolean(box.controlName(), box.value()); }
    void GetCheckbox(plistBooleanControl &box) { box.setValue(GetBoolean(box.controlName(), box.value())); }
    void SetRadio(const plistBooleanControl &button) { SetBoolean(button.controlName(), button.value()); }
    void GetRadio(plistBooleanControl &button) { button.setValue(GetBoolean(button.controlName(), button.value())); }
    // "RRGGBB", two upper-case hexadecimal digits per channel.
    static std::string colorText(const plistColor &value);
    // Red from the first two characters, green from the third and fourth, blue from the last two;
    // a field that is not a hexadecimal number reads as 0.
    static plistColor colorFromText(std::string_view text);

    // ---- Structure (read only) ---------------------------------------------------------------
    plist *document() const { return rootClass; }
    // Parallel lists of the child nodes and their keys; position 0 is an unused placeholder.
    const std::vector<std::unique_ptr<plistDict>> &childNodes() const { return children; }
    const std::vector<std::string> &childNames() const { return childrenNames; }
    // 0 for a top node, 1 for its children, ...
    int depth() const { return m_depth; }

    static std::string MakeTwo(int n);
    // The texts the typed setters store.
    static std::string integerText(double value);
    static std::string realText(double value);
    static std::string dateText(const FwDate &value);

protected:
    bool TypeOK(const std::string &key);
    // 2 when key is absent, 1 when it holds type, 0 (and an error) when it holds another type.
    int CheckType(const std::string &key, const std::string &type);

private:
    friend class plistXmlReader;
    struct CopyOutcome;
    void BuildPath(const plistDict *node);
    void copyEntry(const std::string &key, plistDict &target, const std::string &destination, CopyOutcome &outcome);
    plistDict *firstChild(const std::string &key) const;
    plistDict *makeChild(const std::string &key, bool array);
    void storeScalar(const std::string &key, const std::string &type, const std::string &text);
    void appendScalar(const std::string &type, const std::string &text);
    void removeIndex(int index);
    void removeKey(const std::string &key);
    void removeChildren(const std::string &key);
    double numberOf(const std::string &key);

    std::vector<std::unique_ptr<plistDict>> children;
    std::vector<std::string> childrenNames;
    plist *rootClass = nullptr;
    std::string path; // working text of AbsolutePath
    int m_depth = 0;
};
