#pragma once

#include "platform/FwDate.h"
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
    plistDict *makeChild(const std::string &key, bool array);
    void storeScalar(const std::string &key, const std::string &type, const std::string &text);
    void appendScalar(const std::string &type, const std::string &text);
    void removeIndex(int index);
    void removeKey(const std::string &key);
    double numberOf(const std::string &key);

    std::vector<std::unique_ptr<plistDict>> children;
    std::vector<std::string> childrenNames;
    plist *rootClass = nullptr;
    int m_depth = 0;
};
