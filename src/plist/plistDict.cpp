/*
 * Implements one node of a property-list tree: types holds each key's type in document order,
 * values the text of scalars, and children, with childrenNames in parallel, the nested dicts and
 * arrays. Load builds the tree recursively from one shared line reader, and Write walks it back
 * into XML lines. An array is the same kind of node with the keys "0", "1" and so on, which
 * appending and removing by index keep without gaps. Typed setters turn values into text and
 * getters parse it back, first storing the default when the key is missing. Errors go to the
 * owning plist, where a later call may clear them.
 */
#include "plist/plistDict.h"

#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/FwDate.h"
#include "plist/plist.h"
#include "plist/plistXml.h"
#include "text/TextCodes.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

const std::string kDict = "dict";
const std::string kArray = "array";

// These two types keep their content in a child node and have no text in values, so lookups,
// writing and removal have to treat them apart.
bool isContainer(const std::string &type)
{
    return type == kDict || type == kArray;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads the leading number of a text the way the stored files need it: blanks first, then an
// optional sign, digits with an optional fraction and an optional exponent, in the C locale.
// A text without such a prefix reads as 0.
double readNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i, ++digits;
    // The point counts when a digit stands on at least one side of it: "5." and ".5" are numbers,
    // a lone "." is not and reads as 0.
    if (i < text.size() && text[i] == '.') {
        std::size_t j = i + 1;
        std::size_t fraction = 0;
        while (j < text.size() && isDigit(text[j]))
            ++j, ++fraction;
        if (digits + fraction > 0) {
            i = j;
            digits += fraction;
        }
    }
    if (digits == 0)
        return 0.0;
    // The exponent is taken when digits follow it, so "12e3" reads as 12000 and "3em" as 3.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        std::size_t expDigits = 0;
        while (j < text.size() && isDigit(text[j]))
            ++j, ++expDigits;
        if (expDigits > 0)
            i = j;
    }
    std::string_view number = text.substr(start, i - start);
    // from_chars accepts no leading plus sign, so the sign is cut off here and put back on the
    // result.
    const bool negative = !number.empty() && number.front() == '-';
    if (!number.empty() && (number.front() == '+' || number.front() == '-'))
        number.remove_prefix(1);
    double value = 0.0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars leaves value unchanged when the number is out of range; "1e999" becomes infinity
    // here, which toInt32 later clamps.
    if (res.ec == std::errc::result_out_of_range)
        value = std::numeric_limits<double>::infinity();
    else if (res.ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

// Truncates toward zero, clamped to the Int32 range; NaN gives 0.
std::int32_t toInt32(double value)
{
    // NaN and the range limits are handled before the cast, because casting a double that does not
    // fit an integer is undefined behaviour in C++.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::trunc(value));
}

// A whole decimal number (optional blanks, optional sign, digits, optional fraction): an array
// index given as text.
bool readIndex(std::string_view text, int &index)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::size_t j = i;
    if (j < text.size() && (text[j] == '+' || text[j] == '-'))
        ++j;
    std::size_t digits = 0;
    while (j < text.size() && isDigit(text[j]))
        ++j, ++digits;
    if (j < text.size() && text[j] == '.') {
        ++j;
        while (j < text.size() && isDigit(text[j]))
            ++j, ++digits;
    }
    // The whole text has to be a number, so "1st" stays an ordinary key. "2" and "2.7" both give
    // 2, and "-1" gives -1, which removeIndex then reports as out of range.
    if (digits == 0 || j != text.size())
        return false;
    index = toInt32(readNumber(text.substr(i)));
    return true;
}

// Decodes a numeric character reference body ("#60", "#x3C") into out; false when it is none.
bool decodeNumeric(std::string_view body, std::string &out)
{
    // The length test also guarantees that digits[0] below exists.
    if (body.size() < 2 || body[0] != '#')
        return false;
    int base = 10;
    std::string_view digits = body.substr(1);
    if (digits[0] == 'x' || digits[0] == 'X') {
        base = 16;
        digits.remove_prefix(1);
    }
    // Eight digits fit 32 bits in either base, and "#x" without digits is refused.
    if (digits.empty() || digits.size() > 8)
        return false;
    std::uint32_t cp = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size())
        return false;
    // Zero, surrogates and values above the last Unicode code point are refused; CodeToBrackets
    // then leaves the reference in the text as it stands.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    TextCodes::appendUtf8(out, cp);
    return true;
}

// An empty text is refused as well, which keeps std::stoi in parseMonthDayYear from throwing.
bool allDigits(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!isDigit(c))
            return false;
    return true;
}

// Reads "month/day/year" with a year of any length (up to nine digits) and no locale rules.
bool parseMonthDayYear(const std::string &month, const std::string &day, const std::string &year, int &y, int &m,
                       int &d)
{
    // The length limits come before the conversions: nine digits are at most 999999999, which fits
    // an int, so std::stoi cannot overflow.
    if (!allDigits(month) || !allDigits(day) || !allDigits(year) || year.size() > 9 || month.size() > 2 ||
        day.size() > 2)
        return false;
    y = std::stoi(year);
    m = std::stoi(month);
    d = std::stoi(day);
    return FwDate::isValidDate(y, m, d);
}

// Empty pieces are kept, so n separators give n + 1 parts, and an empty text gives one empty part.
std::vector<std::string> splitAll(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = text.find(sep, start);
        parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

// A line's fields: the pieces between the points where one tag ends and the next begins ("><").
std::vector<std::string> splitFields(const std::string &line)
{
    // The cut falls between the two brackets, so each piece keeps its own:
    // "<key>a</key><string>b</string>" gives "<key>a</key>" and "<string>b</string>".
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = line.find("><", start);
        if (pos == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, pos + 1 - start));
        start = pos + 1;
    }
}

bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

// Slot 0 of both lists is an unused placeholder, which is why the loops over children start at 1.
// The two lists must grow and shrink together, since a name is matched to its node by position.
plistDict::plistDict()
{
    children.push_back(nullptr);
    childrenNames.emplace_back();
}

plistDict::~plistDict() = default;

// ---- Reading --------------------------------------------------------------------------------

bool plistDict::Load(plistLineReader *stream, const std::string &nodeName, bool array, plistDict *parentNode,
                     plist *root, bool parse)
{
    values.clear();
    types.clear();
    name = nodeName;
    parent = parentNode;
    rootClass = root;
    isArray = array;
    // The counter starts before the first element and is raised ahead of each one, so array keys
    // begin at "0".
    indexOf = -1;
    m_depth = parentNode ? parentNode->m_depth + 1 : 0;
    const std::string endTag = array ? "</array>" : "</dict>";
    // A self-closed element such as "<dict/>" has no lines of its own; reading on would take lines
    // that belong to the parent.
    if (!parse)
        return true;
    if (!stream)
        return false;

    // The state lives outside the line loop because a value may span several lines: currentKey and
    // currentType say where it belongs, valueOpen that its end is still to come, and lastField
    // lets the loop see the end tag.
    std::string currentKey;
    std::string currentTag;
    std::string currentType;
    std::string valueText;
    std::string lastField;
    bool valueOpen = false;

    // Character references are decoded here, once the text is complete, so one cut by a "><" split
    // or a data line break is joined again first.
    auto closeValue = [&] {
        if (valueOpen) {
            values.set(currentKey, CodeToBrackets(valueText));
            if (!types.contains(currentKey))
                types.set(currentKey, currentType);
        }
        valueText.clear();
        valueOpen = false;
    };

    // The end tag is tested once per line, after all its fields, so it has to be the last field
    // there. Child nodes read from the same stream, and the parent goes on with the line after the
    // child's end tag.
    while (!stream->atEnd() && lastField != endTag) {
        // Array elements carry no key, so each line that starts one gets the next number; lines
        // that continue an open value belong to the same element and must not raise the counter.
        if (isArray && !valueOpen) {
            ++indexOf;
            currentKey = std::to_string(indexOf);
        }
        const std::string line = StripAll(stream->readLine());
        // Line breaks inside a text are kept as a carriage return, so "a" and "b" on two lines
        // become "a\rb"; data is encoded text whose line breaks carry no meaning and is joined
        // without them.
        if (valueOpen && currentType != "data")
            valueText.push_back('\r');

        for (const std::string &field : splitFields(line)) {
            lastField = field;
            if (field.compare(0, 5, "<key>") == 0) {
                currentKey = field.substr(5);
                if (endsWith(currentKey, "</key>"))
                    currentKey.resize(currentKey.size() - 6);
                continue;
            }
            if (field == endTag)
                continue;
            // While a value is open, fields are collected as its text. A field that is exactly the
            // closing tag falls through to the "/" branch below; one that ends with more text
            // before the tag adds that text and closes the value here.
            if (valueOpen && field != "</" + currentTag + ">") {
                const std::size_t close = field.find("</" + currentTag + ">");
                if (close != std::string::npos) {
                    valueText.append(field, 0, close);
                    closeValue();
                } else {
                    valueText.append(field);
                }
                continue;
            }
            const std::size_t gt = field.find('>');
            if (gt == std::string::npos)
                continue;
            currentTag = field.substr(0, gt);
            if (!currentTag.empty() && currentTag.front() == '<')
                currentTag.erase(0, 1);

            // For booleans the tag itself is the value. Both tags are stored under the single type
            // "boolean", and Write turns that back into a tag.
            if (currentTag == "false/" || currentTag == "true/") {
                types.set(currentKey, "boolean");
                values.set(currentKey, currentTag == "true/" ? "true" : "false");
                currentType = "boolean";
            } else if (currentTag == "/" + currentType) {
                // Closing tags also arrive for values that were stored at once; closeValue then
                // just resets its state.
                closeValue();
            } else if (currentTag == "/key") {
                // the second half of an empty key element
            } else {
                currentType = currentTag;
                // "<string/>" becomes an empty string, while "<array/>" and "<dict/>" become a
                // child that is told not to parse.
                const bool selfClosed = !currentType.empty() && currentType.back() == '/';
                if (selfClosed)
                    currentType.pop_back();
                if (isContainer(currentType) && m_depth >= MaxDepth) {
                    // A nesting this deep is no settings file: stop the whole read, not the stack.
                    stream->stop();
                    return false;
                }
                types.set(currentKey, currentType);
                if (isContainer(currentType)) {
                    // A key that held a scalar earlier in the file must lose its text, as
                    // containers have none in values.
                    values.remove(currentKey);
                    removeChildren(currentKey); // a key given twice keeps its later value
                    auto node = std::make_unique<plistDict>();
                    // The raw pointer stays good after the move, because the list takes over the
                    // pointer and the node itself does not move.
                    plistDict *raw = node.get();
                    children.push_back(std::move(node));
                    childrenNames.push_back(currentKey);
                    // The child's result is not tested here: a depth stop shows in
                    // stream->stopped(), and a child without its end tag reads to the end of the
                    // stream, so this node misses its own end tag too.
                    raw->Load(stream, currentKey, currentType == kArray, this, rootClass, !selfClosed);
                } else if (selfClosed) {
                    values.set(currentKey, std::string());
                } else {
                    // When the closing tag is in the same field the value is complete: "<string>a
                    // &lt; b</string>" is stored as "a < b". Otherwise it stays open for the
                    // fields and lines that follow.
                    const std::string rest = field.substr(gt + 1);
                    const std::size_t close = rest.find("</" + currentType);
                    if (close != std::string::npos) {
                        values.set(currentKey, CodeToBrackets(std::string_view(rest).substr(0, close)));
                    } else {
                        valueOpen = true;
                        valueText = rest.find('>') != std::string::npos ? std::string() : rest;
                    }
                }
            }
        }
    }
    return lastField == endTag && !stream->stopped();
}

// Tabs and other control characters used as indentation go, but spaces stay, since a continued
// value may begin with them. The cast matters: with a signed char, UTF-8 bytes from 128 up would
// be negative and be stripped too.
std::string plistDict::StripAll(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && static_cast<unsigned char>(line[i]) < 32)
        ++i;
    return std::string(line.substr(i));
}

// Works in a single pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<".
std::string plistDict::CodeToBrackets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t semi = text.find(';', i + 1);
        // The distance limit keeps a plain ampersand from being paired with a semicolon far along
        // the text; the longest numeric form accepted, "#x" with eight digits, still fits.
        if (semi != std::string_view::npos && semi - i <= 12) {
            const std::string_view body = text.substr(i + 1, semi - i - 1);
            bool done = true;
            if (body == "lt")
                out.push_back('<');
            else if (body == "gt")
                out.push_back('>');
            else if (body == "amp")
                out.push_back('&');
            else if (body == "quot")
                out.push_back('"');
            else if (body == "apos")
                out.push_back('\'');
            else
                done = decodeNumeric(body, out);
            if (done) {
                i = semi + 1;
                continue;
            }
        }
        // An ampersand that begins no known reference is kept as text, and scanning goes on with
        // the character after it.
        out.push_back(text[i++]);
    }
    return out;
}

// ---- Writing --------------------------------------------------------------------------------

std::string plistDict::BracketsToCode(std::string_view text)
{
    // Going character by character means that the ampersands of the added codes are not encoded
    // again. Quotes can stay, because the text is written between tags and not inside an
    // attribute.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out.push_back(c);
    }
    return out;
}

void plistDict::Write(plistLineWriter &stream, int level) const
{
    const std::string indent(level > 0 ? static_cast<std::size_t>(level) : 0, '\t');
    // The order of types decides the order in the file, and for an array it is the only record of
    // the positions, since no keys are written there.
    for (const std::string &key : types.keys()) {
        const std::string type = types.value(key);
        if (!isArray)
            stream.writeLine(indent + "<key>" + BracketsToCode(plistXmlSafeText(key)) + "</key>");
        if (isContainer(type)) {
            for (std::size_t j = 1; j < childrenNames.size(); ++j) {
                if (childrenNames[j] != key)
                    continue;
                const plistDict &c = *children[j];
                const std::string tag = c.isArray ? "array" : "dict"; // as its entries are written
                // An empty container is written self-closed, the form that Load reads without
                // looking for an end tag.
                if (c.types.empty()) {
                    stream.writeLine(indent + "<" + tag + "/>");
                } else {
                    stream.writeLine(indent + "<" + tag + ">");
                    c.Write(stream, level + 1);
                    stream.writeLine(indent + "</" + tag + ">");
                }
            }
            continue;
        }
        const std::string text = values.value(key);
        const std::string value = BracketsToCode(plistXmlSafeText(text));
        if (type != "boolean" && !plistValidValue(type, text)) {
            // A text that no reader would take as a value of its type (a broken file's): kept
            // as a string, so the file stays readable.
            stream.writeLine(indent + "<string>" + value + "</string>");
        } else if (type == "data") {
            stream.writeLine(indent + "<data>");
            // The text gets a line of its own; Load strips the tabs and joins data lines without a
            // break, so the value comes back unchanged.
            stream.writeLine(indent + value);
            stream.writeLine(indent + "</data>");
        } else if (type == "boolean") {
            stream.writeLine(indent + (value == "true" ? "<true/>" : "<false/>"));
        } else {
            stream.writeLine(indent + "<" + type + ">" + value + "</" + type + ">");
        }
    }
}

// ---- Lookup ---------------------------------------------------------------------------------

plistDict *plistDict::child(const std::string &key)
{
    // Finds the nested node or creates it: a missing key becomes an empty dict, so a lookup can
    // change the document. Null means that the key holds a scalar or that the nesting limit was
    // reached, with the reason recorded as an error.
    for (std::size_t j = 1; j < childrenNames.size(); ++j)
        if (childrenNames[j] == key)
            return children[j].get();
    if (Exists(key)) {
        // A scalar key of that name: AddChild refuses it with its own error.
        AddChild(key);
        return nullptr;
    }
    AddChild(key);
    for (std::size_t j = 1; j < childrenNames.size(); ++j)
        if (childrenNames[j] == key)
            return children[j].get();
    return nullptr;
}

// Unlike child, this creates nothing and sets no error. Null stands for a scalar element as well
// as for an index that does not exist, which callers use to tell plain elements from nested ones.
plistDict *plistDict::index(int i) const
{
    const std::string key = std::to_string(i);
    for (std::size_t j = 1; j < childrenNames.size(); ++j)
        if (childrenNames[j] == key)
            return children[j].get();
    return nullptr;
}

// Does not check whether the key is in use; callers must do so or pass a new index, or two
// children would share one name.
plistDict *plistDict::makeChild(const std::string &key, bool array)
{
    // The same limit as in Load, so a tree built in memory can be read back after it is saved.
    if (m_depth + 1 > MaxDepth) {
        SetError(true, "Nesting too deep: " + key);
        return nullptr;
    }
    // Type, child and the absence of a text change together here, because Write takes the type
    // from types and the content from children.
    types.set(key, array ? kArray : kDict);
    values.remove(key);
    auto node = std::make_unique<plistDict>();
    node->name = key;
    node->isArray = array;
    node->parent = this;
    node->rootClass = rootClass;
    node->m_depth = m_depth + 1;
    plistDict *raw = node.get();
    childrenNames.push_back(key);
    children.push_back(std::move(node));
    return raw;
}

void plistDict::AddChild(const std::string &key)
{
    // The old error is cleared first, so an error found after the call belongs to this call.
    SetError(false, std::string());
    if (Exists(key)) {
        SetError(true, "Child exists: " + key + " already exists");
        return;
    }
    if (makeChild(key, false))
        searched[key] = false;
}

bool plistDict::AddArray(const std::string &key)
{
    SetError(false, std::string());
    if (Exists(key)) {
        SetError(true, "Array exists: " + key + " already exists");
        return false;
    }
    if (!makeChild(key, true))
        return false;
    searched[key] = false;
    return true;
}

// Refuses dicts and arrays, which have no text to read, and lets all other types pass, so a getter
// can still convert between scalars.
bool plistDict::TypeOK(const std::string &key)
{
    const std::string type = types.value(key);
    if (isContainer(type)) {
        if (rootClass)
            SetError(true, "Illegal Type: " + key + " is a " + type);
        return false;
    }
    return true;
}

// Gives 2 for a missing key, 1 for the same type and 0, with an error, for another type. Setters
// write unless it is 0, so SetInteger on a string key leaves the string alone.
int plistDict::CheckType(const std::string &key, const std::string &type)
{
    SetError(false, std::string());
    const std::string *stored = types.find(key);
    if (!stored)
        return 2;
    if (*stored == type)
        return 1;
    SetError(true, "Type Mismatch: " + key + " is a " + *stored);
    return 0;
}

std::string plistDict::MakeTwo(int n)
{
    return n < 10 ? "0" + std::to_string(n) : std::to_string(n);
}

// With flag false this clears the last error. A node that belongs to no plist has nowhere to
// record it, so the call does nothing there.
void plistDict::SetError(bool flag, const std::string &message)
{
    if (!rootClass)
        return;
    rootClass->error = flag;
    rootClass->errorMessage = flag ? message : std::string();
    if (flag && rootClass->debug)
        Alerts::alert(QString::fromStdString(message));
}

// ---- Typed values ---------------------------------------------------------------------------

std::string plistDict::GetValue(const std::string &key, const std::string &defaultValue)
{
    // A missing key is added as a string with the default. Getters for other types therefore store
    // their own default first, or the key would get the type string.
    if (!Exists(key))
        SetString(key, defaultValue);
    if (rootClass)
        SetError(false, std::string());
    if (const std::string *v = values.find(key))
        return TypeOK(key) ? *v : std::string();
    SetError(true, "Key " + key + " does not exist");
    return std::string();
}

double plistDict::numberOf(const std::string &key)
{
    // Text that does not begin with a number gives 0 without an error.
    return readNumber(GetValue(key));
}

std::int32_t plistDict::GetInteger(const std::string &key, std::int32_t defaultValue)
{
    if (!Exists(key))
        SetInteger(key, static_cast<double>(defaultValue));
    if (!TypeOK(key))
        return 0;
    // A date would otherwise pass as a number, as "2024-05-01T00:00:00Z" begins with 2024; it is
    // refused with -1.
    if (types.value(key) == "date") {
        SetError(true, "Type Mismatch: " + key + " is a date");
        return -1;
    }
    // Reading truncates and clamps: a stored "3.9" gives 3, and "5000000000" gives 2147483647.
    return toInt32(numberOf(key));
}

double plistDict::GetDouble(const std::string &key, double defaultValue)
{
    if (!Exists(key))
        SetDouble(key, defaultValue);
    if (!TypeOK(key))
        return 0.0;
    if (types.value(key) == "date") {
        SetError(true, "Type Mismatch: " + key + " is a date");
        return -1.0;
    }
    return numberOf(key);
}

double plistDict::GetReal(const std::string &key, double defaultValue)
{
    if (!Exists(key))
        SetReal(key, defaultValue);
    return GetDouble(key, defaultValue);
}

// Needs the exact type and converts nothing, so a string "true" gives false and a type error.
bool plistDict::GetBoolean(const std::string &key, bool defaultValue)
{
    if (!Exists(key))
        SetBoolean(key, defaultValue);
    const std::string type = types.value(key);
    if (type != "boolean") {
        SetError(true, "Type Mismatch: " + key + " is a " + type);
        return false;
    }
    return values.value(key) == "true";
}

std::optional<FwDate> plistDict::GetDate(const std::string &key)
{
    return GetDate(key, Clock::current().now());
}

std::optional<FwDate> plistDict::GetDate(const std::string &key, const FwDate &defaultValue)
{
    if (!Exists(key))
        SetDate(key, defaultValue);
    // No value is returned for a dict or an array; a text that is no date gives the current time
    // and sets the error, so callers should look at the error too.
    if (!TypeOK(key))
        return std::nullopt;
    FwDate result = Clock::current().now();
    const std::string text = GetValue(key);

    // "2024-05-01T12:30:00Z" is cut into "2024-05-01" and "12:30:00"; without a "T" the whole text
    // is the date and the time stays midnight.
    std::string datePart = text;
    std::string timePart;
    const std::size_t t = text.find('T');
    if (t != std::string::npos) {
        datePart = text.substr(0, t);
        timePart = text.substr(t + 1);
        if (!timePart.empty() && timePart.back() == 'Z')
            timePart.pop_back();
    }
    std::vector<std::string> fields = splitAll(datePart, '-');
    // Padding to three fields makes the subscripts below valid. For "2024-05" the day is then
    // empty, and parseMonthDayYear refuses it.
    fields.resize(std::max<std::size_t>(fields.size(), 3));
    int y = 0, m = 0, d = 0;
    // The file has year, month, day, but the function takes month, day, year, hence the order of
    // the subscripts.
    if (!parseMonthDayYear(fields[1], fields[2], fields[0], y, m, d)) {
        SetError(true, "Could not create date object from " + key + "(" + text + ")");
        return result;
    }
    int hour = 0, minute = 0, second = 0;
    if (!timePart.empty()) {
        std::vector<std::string> hms = splitAll(timePart, ':');
        // Parts of the time that are absent become empty and read as 0, so "12:30" means 12:30:00.
        hms.resize(std::max<std::size_t>(hms.size(), 3));
        hour = toInt32(readNumber(hms[0]));
        minute = toInt32(readNumber(hms[1]));
        second = toInt32(readNumber(hms[2]));
    }
    return FwDate::fromFields(y, m, d, hour, minute, second);
}

std::string plistDict::integerText(double value)
{
    if (std::isnan(value))
        return "0";
    // Writing rounds, with halves away from zero, while GetInteger truncates: 2.5 is stored as "3"
    // and -2.5 as "-3".
    const double r = std::round(value);
    // The bound lies a little below the largest 64-bit integer, about 9.223e18, so the cast at the
    // end cannot overflow; larger values are stored as the limit itself.
    if (r >= 9.2e18)
        return std::to_string(std::numeric_limits<long long>::max());
    if (r <= -9.2e18)
        return std::to_string(std::numeric_limits<long long>::min());
    return std::to_string(static_cast<long long>(r));
}

std::string plistDict::realText(double value)
{
    char buf[64];
    // Without a precision to_chars gives the shortest text that reads back as the same double,
    // free of the locale: 0.1 becomes "0.1". That form fits easily into 64 characters.
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

// The fields are written as they are, with no time-zone conversion before the "Z": 5 March 2024,
// 7:08:09 becomes "2024-03-05T07:08:09Z".
std::string plistDict::dateText(const FwDate &value)
{
    return std::to_string(value.year()) + "-" + MakeTwo(value.month()) + "-" + MakeTwo(value.day()) + "T" +
           MakeTwo(value.hour()) + ":" + MakeTwo(value.minute()) + ":" + MakeTwo(value.second()) + "Z";
}

// Does no checks of its own. The key must not hold a dict or an array, or the child would stay
// behind next to the new text; callers go through CheckType or remove the key first.
void plistDict::storeScalar(const std::string &key, const std::string &type, const std::string &text)
{
    values.set(key, text);
    types.set(key, type);
    searched[key] = false;
}

void plistDict::SetString(const std::string &key, const std::string &value)
{
    if (CheckType(key, "string") != 0)
        storeScalar(key, "string", value);
}

// Takes a double so that whole numbers beyond the 32-bit range can be stored, although GetInteger
// clamps them when reading.
void plistDict::SetInteger(const std::string &key, double value)
{
    if (CheckType(key, "integer") != 0)
        storeScalar(key, "integer", integerText(value));
}

void plistDict::SetDouble(const std::string &key, double value)
{
    if (CheckType(key, "real") != 0)
        storeScalar(key, "real", realText(value));
}

void plistDict::SetBoolean(const std::string &key, bool value)
{
    if (CheckType(key, "boolean") != 0)
        storeScalar(key, "boolean", value ? "true" : "false");
}

void plistDict::SetDate(const std::string &key, const FwDate &value)
{
    if (CheckType(key, "date") != 0)
        storeScalar(key, "date", dateText(value));
}

void plistDict::SetData(const std::string &key, const std::string &value)
{
    // Data replaces a value of any type, where the other setters stop at a mismatch, so an old
    // container has to be removed here.
    if (isContainer(types.value(key)))
        removeKey(key); // its child goes with the old type
    storeScalar(key, "data", value);
}

// ---- Arrays and the cursor ------------------------------------------------------------------

bool plistDict::CheckArray()
{
    SetError(false, std::string());
    if (isArray)
        return true;
    SetError(true, name + " is not an array");
    return false;
}

void plistDict::appendScalar(const std::string &type, const std::string &text)
{
    if (!CheckArray())
        return;
    // The count is the next free index, as the keys run from 0 without gaps: with three elements
    // the new key is "3".
    indexOf = count();
    const std::string key = std::to_string(indexOf);
    types.set(key, type);
    values.set(key, text);
}

void plistDict::AppendInteger(std::int32_t value)
{
    appendScalar("integer", std::to_string(value));
}

void plistDict::AppendDouble(double value)
{
    appendScalar("double", realText(value));
}

void plistDict::AppendBoolean(bool value)
{
    appendScalar("boolean", value ? "true" : "false");
}

void plistDict::AppendString(const std::string &value)
{
    appendScalar("string", value);
}

void plistDict::AppendData(const std::string &value)
{
    appendScalar("data", value);
}

void plistDict::AppendDate(const FwDate &value)
{
    appendScalar("date", dateText(value));
}

void plistDict::AppendDict()
{
    if (!CheckArray())
        return;
    const int next = count();
    // The cursor of the last append moves when the child was really made; at the nesting limit it
    // keeps its old value and the error is set.
    if (makeChild(std::to_string(next), false))
        indexOf = next;
}

void plistDict::AppendArray()
{
    if (!CheckArray())
        return;
    const int next = count();
    if (makeChild(std::to_string(next), true))
        indexOf = next;
}

void plistDict::Remove(int i)
{
    if (!isArray) {
        // A dict's keys are texts, numeric ones included.
        removeKey(std::to_string(i));
        return;
    }
    removeIndex(i);
}

void plistDict::Remove(const std::string &item)
{
    int i = 0;
    // In an array a text such as "2" is a position, and the elements after it move down; a text
    // that is no number is removed as a plain key.
    if (isArray && readIndex(item, i)) {
        removeIndex(i);
        return;
    }
    removeKey(item);
}

void plistDict::removeIndex(int i)
{
    if (!CheckArray())
        return;
    const int n = count();
    if (i < 0 || i > n - 1) {
        SetError(true, "Subscript out of range");
        return;
    }
    const std::string removed = std::to_string(i);
    // The removed element's child has to go before the renaming below, or its name would clash
    // with the next element, which takes over this index.
    if (isContainer(types.value(removed))) {
        for (std::size_t j = 1; j < childrenNames.size(); ++j) {
            if (childrenNames[j] == removed) {
                childrenNames.erase(childrenNames.begin() + static_cast<std::ptrdiff_t>(j));
                children.erase(children.begin() + static_cast<std::ptrdiff_t>(j));
                break;
            }
        }
    }
    // Rebuild both tables so the keys stay 0 .. n-2 in numeric order.
    plistTable newTypes;
    plistTable newValues;
    for (int j = 0; j < n; ++j) {
        if (j == i)
            continue;
        const std::string oldKey = std::to_string(j);
        // Later elements move down by one: removing 1 from the keys 0 to 3 turns 2 into 1 and 3
        // into 2. Going upward means that a name is free again before the next child takes it.
        const std::string newKey = std::to_string(j < i ? j : j - 1);
        newTypes.set(newKey, types.value(oldKey));
        // Containers have no text, so an entry is copied into the new value table when there is
        // one.
        if (const std::string *v = values.find(oldKey))
            newValues.set(newKey, *v);
        if (j > i && isContainer(types.value(oldKey))) {
            for (std::size_t c = 1; c < childrenNames.size(); ++c) {
                if (childrenNames[c] == oldKey) {
                    childrenNames[c] = newKey;
                    // The node's own name changes along with the parent's list, since CheckArray
                    // uses it in its message.
                    children[c]->name = newKey;
                    break;
                }
            }
        }
    }
    types = std::move(newTypes);
    values = std::move(newValues);
}

void plistDict::removeChildren(const std::string &key)
{
    // Runs from the end, so that erasing does not shift entries still to be visited, and stops at
    // 1 to spare the placeholder in slot 0.
    for (std::size_t j = childrenNames.size(); j-- > 1;) {
        if (childrenNames[j] == key) {
            childrenNames.erase(childrenNames.begin() + static_cast<std::ptrdiff_t>(j));
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(j));
        }
    }
}

// Leaves the other keys as they are; an array element should go through removeIndex, which closes
// the gap.
void plistDict::removeKey(const std::string &key)
{
    values.remove(key);
    types.remove(key);
    for (std::size_t j = childrenNames.size(); j-- > 1;) {
        if (childrenNames[j] == key) {
            childrenNames.erase(childrenNames.begin() + static_cast<std::ptrdiff_t>(j));
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(j));
            break;
        }
    }
}

// Starts a walk over the keys. An empty node sets eof at once, so a loop that tests eof before
// CurrentKey handles it without a special case.
void plistDict::MoveFirst()
{
    currentIndex = 0;
    eof = count() == 0;
}

void plistDict::MoveNext()
{
    ++currentIndex;
    // After the last entry the cursor returns to 0 and eof is set, so the end shows in eof and not
    // in the index.
    if (currentIndex > count() - 1) {
        currentIndex = 0;
        eof = true;
    }
}

void plistDict::MoveLast()
{
    // In an empty node this gives -1, which CurrentKey catches.
    currentIndex = count() - 1;
}

std::string plistDict::CurrentKey()
{
    // Entries may have been removed since the cursor was set, so the index is checked again;
    // outside the range the walk ends with eof and an empty key.
    if (currentIndex < 0 || currentIndex > count() - 1) {
        eof = true;
        currentIndex = 0;
        return std::string();
    }
    return types.keys()[static_cast<std::size_t>(currentIndex)];
}
