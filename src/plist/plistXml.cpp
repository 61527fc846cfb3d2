/*
 * Reads property list XML into a plistDict, and checks or repairs single texts by the same rules.
 * plistReadXml runs one plistXmlReader: read() checks the characters, passes the prolog, and then
 * readContainer and readValue call each other down the tree. The steps share one position, m_pos,
 * and must run in the order of the text. The first failure is kept in m_why and goes up through
 * the callers as false. Entries are gathered in a temporary node and moved to the caller's node at
 * the very end, so a failed read leaves that node's entries alone.
 */
#include "plist/plistXml.h"

#include "plist/plist.h"
#include "plist/plistDict.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSpace(char c)
{
    // Compared by hand, so the result does not depend on the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isBase64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '+' || c == '/';
}

// The result points into the text of s and is valid only as long as that text is.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Length of the UTF-8 character at s[i] that XML can hold, or 0.
std::size_t xmlCharAt(std::string_view s, std::size_t i)
{
    // The caller makes sure that i is inside the text. Below 0x80 a byte is a whole character, and
    // of the control characters only tab, LF and CR are allowed.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80)
        return (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') ? 1 : 0;
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // The first byte gives the length and the top bits of the code point. For C3 A9, n is 2 and cp
    // starts as 3; the second byte adds 0x29, which makes 0xE9.
    if ((b & 0xE0) == 0xC0)
        n = 2, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0)
        n = 3, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0)
        n = 4, cp = b & 0x07;
    else
        return 0;
    // A character cut off by the end of the text is refused before its bytes are read.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point for each length, indexed by n. It refuses characters written longer than
    // needed: C0 80 gives 0, which is below 0x80. Surrogates and the two noncharacters FFFE and
    // FFFF are refused too.
    static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return n;
}

// A plain decimal number: what the store's own reals look like.
bool plainReal(std::string_view t)
{
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    // Digits before and after the point are counted together, so "5." and ".5" pass but "." does
    // not.
    std::size_t digits = 0;
    while (i < t.size() && isDigit(t[i]))
        ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        std::size_t exp = 0;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++exp;
        // An "e" needs at least one digit behind it: "1e5" passes, "1e" and "1e+" do not.
        if (exp == 0)
            return false;
    }
    // Anything left over, even a blank, makes the text no plain number.
    return i == t.size();
}

std::string lower(std::string_view s)
{
    std::string out(s);
    // Changes ASCII letters only; bytes of longer UTF-8 characters stay as they are.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The number a strict reader makes of a real's text (surrounding blanks, "_" between digits,
// "inf" and "nan" allowed), as the text the store writes for it.
std::optional<std::string> realValue(std::string_view raw)
{
    std::string_view t = trimmed(raw);
    // A plain number without blanks around it is kept as written, so "1.50" does not turn into
    // another spelling of the same value.
    if (plainReal(t) && t.size() == raw.size())
        return std::string(t);
    std::string s;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '_') {
            // "1_000" becomes "1000", while "_1", "1_" and "1__0" are refused because a neighbour
            // of the "_" is no digit.
            if (i == 0 || i + 1 == t.size() || !isDigit(t[i - 1]) || !isDigit(t[i + 1]))
                return std::nullopt;
            continue;
        }
        s.push_back(t[i]);
    }
    std::string body = lower(s);
    bool negative = false;
    // The sign is taken off because from_chars accepts no "+"; it is applied again when the value
    // is written.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.erase(0, 1);
    }
    double v = 0;
    if (body == "inf" || body == "infinity") {
        v = INFINITY;
    } else if (body == "nan") {
        v = NAN;
    } else {
        // from_chars would stop at the first character it can't use and still report success, so
        // the whole form is checked before.
        if (!plainReal(body))
            return std::nullopt;
        const auto res = std::from_chars(body.data(), body.data() + body.size(), v);
        if (res.ec == std::errc::result_out_of_range)
            v = INFINITY;
        else if (res.ec != std::errc())
            return std::nullopt;
    }
    return plistDict::realText(negative ? -v : v);
}

// Decimal digits of an unsigned number in base 10 or 16, without leading zeros.
std::string toDecimal(std::string_view digits, int base)
{
    // The number is kept as decimal text, so its length is not limited by an integer type. For
    // "1F" in base 16, the first digit gives "1"; then 1 * 16 + 15 = 31 leaves "1" and carries 3,
    // which gives "31".
    std::string dec = "0"; // most significant digit first
    for (char c : digits) {
        // Setting bit 0x20 turns an upper case letter into lower case, so "F" and "f" both give
        // 15. The caller has already checked the digits.
        int d = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        for (std::size_t k = dec.size(); k-- > 0;) {
            const int v = (dec[k] - '0') * base + d;
            dec[k] = static_cast<char>('0' + v % 10);
            d = v / 10;
        }
        // In base 16 the carry can reach 15, which needs two more digits, hence a loop.
        while (d > 0) {
            dec.insert(dec.begin(), static_cast<char>('0' + d % 10));
            d /= 10;
        }
    }
    // "0042" becomes "42"; zeros alone, or no digits, become "0".
    const std::size_t nz = dec.find_first_not_of('0');
    return nz == std::string::npos ? "0" : dec.substr(nz);
}

// The number a strict reader makes of an integer's text ("0x" for hexadecimal, surrounding
// blanks, a sign, "_" between digits), as decimal text.
std::optional<std::string> integerValue(std::string_view raw)
{
    int base = 10;
    std::string_view t;
    bool negative = false;
    // The prefix is looked for before blanks are cut off and without a sign. So " 0x1F" and
    // "-0x1F" are read as decimal and refused at the "x".
    if (raw.size() >= 2 && raw[0] == '0' && (raw[1] == 'x' || raw[1] == 'X')) {
        base = 16;
        t = trimmed(raw.substr(2));
        // One "_" may stand right behind the prefix, as in "0x_1F".
        if (!t.empty() && t[0] == '_')
            t.remove_prefix(1);
    } else {
        t = trimmed(raw);
        if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
    }
    std::string digits;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        const bool digit = base == 10 ? isDigit(c) : (isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'));
        if (digit) {
            digits.push_back(c);
        } else if (c != '_' || i == 0 || i + 1 == t.size() || t[i + 1] == '_') {
            return std::nullopt;
        }
    }
    // Also catches an empty text, a sign alone and "0x" with nothing behind it.
    if (digits.empty())
        return std::nullopt;
    const std::string dec = toDecimal(digits, base);
    // Zero never gets a sign: "-0" is stored as "0".
    return negative && dec != "0" ? "-" + dec : dec;
}

int daysIn(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024 and 2000 are leap years, 1900 is not.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    // The month must be 1 to 12, since it indexes the table.
    return days[month - 1];
}

int number(std::string_view s)
{
    // Takes digits only, and at most nine of them, so the value fits an int; dateValue checks both
    // before it calls.
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

bool digitsAt(std::string_view s, std::size_t i, std::size_t n)
{
    // Checked first, so a caller may ask about places beyond the end. With n of 0 the answer is
    // true, so callers that need a digit test for an empty text themselves.
    if (i + n > s.size())
        return false;
    for (std::size_t k = i; k < i + n; ++k)
        if (!isDigit(s[k]))
            return false;
    return true;
}

// A date as a strict reader takes it: four-digit year, then optionally month, day, hour,
// minute, second, then "Z"; missing parts are the first month, day and 00. The store's own
// dates with a year of other length are taken too. Gives the store's date text.
std::optional<std::string> dateValue(std::string_view t)
{
    std::size_t yearDigits = 0;
    while (yearDigits < t.size() && isDigit(t[yearDigits]))
        ++yearDigits;
    // Year, month, day, hour, minute and second, preset to what a left-out part means.
    int f[6] = {0, 1, 1, 0, 0, 0};
    std::size_t i = 0;
    // Behind the year come 16 more characters, "-MM-DDTHH:MM:SSZ". The length is compared before
    // they are indexed. More than nine year digits could overflow the int.
    if (yearDigits != 4) {
        // the store's own form with any year: the whole form, nothing left out
        if (yearDigits == 0 || yearDigits > 9 || t.size() != yearDigits + 16 || t[yearDigits] != '-' ||
            !digitsAt(t, yearDigits + 1, 2) || t[yearDigits + 3] != '-' || !digitsAt(t, yearDigits + 4, 2) ||
            t[yearDigits + 6] != 'T' || !digitsAt(t, yearDigits + 7, 2) || t[yearDigits + 9] != ':' ||
            !digitsAt(t, yearDigits + 10, 2) || t[yearDigits + 12] != ':' || !digitsAt(t, yearDigits + 13, 2) ||
            t[yearDigits + 15] != 'Z')
            return std::nullopt;
        f[0] = number(t.substr(0, yearDigits));
        for (int k = 1; k < 6; ++k)
            f[k] = number(t.substr(yearDigits + 1 + 3 * static_cast<std::size_t>(k - 1), 2));
        i = t.size();
    } else {
        f[0] = number(t.substr(0, 4));
        i = 4;
        static const char seps[] = {'-', '-', 'T', ':', ':'};
        for (int k = 1; k < 6; ++k) {
            // Takes separator and two digits together and stops at the first part that is missing.
            // "2024-03Z" sets the month to 3, stops at "Z" and gives "2024-03-01T00:00:00Z".
            if (i < t.size() && t[i] == seps[k - 1] && digitsAt(t, i + 1, 2)) {
                f[k] = number(t.substr(i + 1, 2));
                i += 3;
            } else {
                break;
            }
        }
        // The "Z" is required however many parts were left out.
        if (i >= t.size() || t[i] != 'Z')
            return std::nullopt;
    }
    // The month is tested before daysIn uses it as an index, so the order of these tests matters.
    if (f[0] < 1 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > daysIn(f[0], f[1]) || f[3] > 23 || f[4] > 59 ||
        f[5] > 59)
        return std::nullopt;
    // The year is written without leading zeros: "0099" comes out as "99", a form that the branch
    // for other year lengths reads again.
    return std::to_string(f[0]) + "-" + plistDict::MakeTwo(f[1]) + "-" + plistDict::MakeTwo(f[2]) + "T" +
           plistDict::MakeTwo(f[3]) + ":" + plistDict::MakeTwo(f[4]) + ":" + plistDict::MakeTwo(f[5]) + "Z";
}

// Base64 as a lenient decoder takes it: other characters are passed over, the text ends at
// its padding. Gives the base64 characters up to the padding.
std::optional<std::string> dataValue(std::string_view raw)
{
    std::string out;
    // Counts the base64 characters without padding; the remainder by 4 tells how much padding the
    // last group needs.
    std::size_t dataChars = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (isBase64(c)) {
            out.push_back(c);
            ++dataChars;
        } else if (c == '=') {
            // Two characters in the last group need "==", three need one "=". After none or one,
            // no padding can follow.
            const std::size_t rest = dataChars % 4;
            if (rest < 2)
                continue; // padding where none can be: passed over
            out.push_back('=');
            if (rest == 2) {
                std::size_t j = i + 1;
                // Other characters may stand between the two "=": "ab= =" gives "ab==". A base64
                // character there or the end of the text is refused.
                while (j < raw.size() && raw[j] != '=' && !isBase64(raw[j]))
                    ++j;
                if (j >= raw.size() || raw[j] != '=')
                    return std::nullopt;
                out.push_back('=');
            }
            return out;
        }
    }
    // Without padding the last group must be full, so "abcd" is taken and "abc" is not.
    if (dataChars % 4 != 0)
        return std::nullopt;
    return out;
}

} // namespace

// Tells whether a text already has the form in which a value of this type is stored. This is
// stricter than reading: blanks, "_" and hexadecimal are not accepted for numbers.
bool plistValidValue(const std::string &type, std::string_view text)
{
    if (type == "string" || type == "boolean")
        return true;
    if (type == "integer") {
        std::string_view t = text;
        if (!t.empty() && (t[0] == '-' || t[0] == '+'))
            t.remove_prefix(1);
        // The test for an empty text is needed because digitsAt is true for zero digits.
        return !t.empty() && digitsAt(t, 0, t.size());
    }
    if (type == "real" || type == "double") {
        const std::string body = lower(!text.empty() && (text[0] == '-' || text[0] == '+') ? text.substr(1) : text);
        return plainReal(text) || body == "inf" || body == "infinity" || body == "nan";
    }
    if (type == "date") {
        const auto v = dateValue(text);
        // The text must come back unchanged: "2024-03Z" can be read as a date, but its stored form
        // is longer, so it is not valid here.
        return v && *v == text;
    }
    if (type == "data") {
        const auto v = dataValue(text);
        // Base64 with line breaks in it is refused here, since dataValue would leave them out.
        return v && *v == text;
    }
    // Containers and unknown types have no text that could be valid.
    return false;
}

// Makes text that the reader's character check accepts, by putting U+FFFD in place of each byte
// that starts no valid character.
std::string plistXmlSafeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = xmlCharAt(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a good character right behind a broken one is kept.
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// A small, strict XML reader for property lists (one pass over the text, no DTD processing).
class plistXmlReader
{
public:
    plistXmlReader(std::string_view text, plist *doc) : m_doc(doc)
    {
        // XML line ends: CR LF and a lone CR read as LF.
        m_text.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                m_text.push_back('\n');
                if (i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
            } else {
                m_text.push_back(text[i]);
            }
        }
    }

    bool read(plistDict &root, std::string &why);

private:
    using Node = plistDict;

    // Returns false so that a caller can report and leave in one statement, also as "condition ||
    // fail(...)". The callers above report again at times; the first message is the most exact and
    // stays.
    bool fail(const std::string &message)
    {
        if (m_why.empty())
            m_why = message + " at byte " + std::to_string(m_pos);
        return false;
    }
    // m_pos may equal the size, where no non-empty s matches, but must not pass it: compare throws
    // then.
    bool at(std::string_view s) const { return m_text.compare(m_pos, s.size(), s) == 0; }
    bool atEnd() const { return m_pos >= m_text.size(); }
    void skipSpace()
    {
        while (!atEnd() && isSpace(m_text[m_pos]))
            ++m_pos;
    }
    bool skipPast(std::string_view end)
    {
        const std::size_t e = m_text.find(end, m_pos);
        if (e == std::string::npos)
            return fail("unterminated markup");
        // On failure m_pos stays where the markup began, so the message points there.
        m_pos = e + end.size();
        return true;
    }
    // Comments and processing instructions; false on a broken one.
    bool skipMisc(bool &skipped);
    bool skipMiscAndSpace();
    bool readName(std::string &name);
    bool readXmlDeclaration();
    bool readDoctype();
    // After "<": the element's name and whether it closes itself ("<x/>").
    bool readStartTag(std::string &name, bool &empty);
    bool readEndTag(const std::string &name);
    bool readReference(std::string &out);
    // The text content of an element up to its end tag; elements inside are not allowed.
    bool readText(const std::string &name, std::string &out);
    // The content of a container up to its end tag: whitespace, comments, stray text.
    bool nextInContainer(const std::string &name, bool &ended);
    bool readValue(Node &parent, const std::string &key, const std::string &name, bool empty);
    bool readContainer(Node &node, bool array);

    // The text after the line ends were changed. Positions in messages count bytes of this text,
    // so each CR LF before them counts as one.
    std::string m_text;
    std::size_t m_pos = 0;
    std::string m_why;
    // Only handed on to the temporary node in read().
    plist *m_doc;
};

bool plistXmlReader::skipMisc(bool &skipped)
{
    // True with skipped still false means that something else stands here and m_pos has not moved;
    // the caller decides what to do with it.
    skipped = false;
    if (at("<!--")) {
        m_pos += 4;
        // XML allows "--" in a comment only as part of its end, so the first one found must be
        // followed by ">".
        const std::size_t e = m_text.find("--", m_pos);
        if (e == std::string::npos || m_text.compare(e, 3, "-->") != 0)
            return fail("broken comment");
        m_pos = e + 3;
        skipped = true;
    } else if (at("<?")) {
        // a processing instruction: a target other than "xml", then anything up to "?>"
        m_pos += 2;
        std::string target;
        if (!readName(target))
            return false;
        // A declaration at the very start is taken by read() before, so one met here is misplaced.
        if (lower(target) == "xml")
            return fail("XML declaration not at the start");
        // Without this, a name with a character that readName does not take would pass as a
        // shorter name.
        if (!at("?>") && (atEnd() || !isSpace(m_text[m_pos])))
            return fail("broken processing instruction");
        if (!skipPast("?>"))
            return false;
        skipped = true;
    }
    return true;
}

bool plistXmlReader::readXmlDeclaration()
{
    // <?xml version="1.n" [encoding="..."] [standalone="yes|no"] ?>
    m_pos += 5;
    const char *const names[] = {"version", "encoding", "standalone"};
    // Index of the earliest attribute that may still come. It only grows, which enforces the
    // order: after "standalone" it is 3, so a following "encoding" is refused. "encoding" may be
    // left out.
    std::size_t next = 0;
    for (;;) {
        // Has to be noted before the blanks are skipped; an attribute needs a blank before it,
        // "?>" does not.
        const bool spaced = !atEnd() && isSpace(m_text[m_pos]);
        skipSpace();
        if (at("?>")) {
            m_pos += 2;
            return next > 0 || fail("XML declaration without a version");
        }
        std::string name;
        if (!spaced || !readName(name))
            return fail("broken XML declaration");
        while (next < 3 && name != names[next])
            ++next;
        if (next == 3 || (next > 0 && name == "version") || (next == 0 && name != "version"))
            return fail("broken XML declaration");
        ++next;
        skipSpace();
        if (atEnd() || m_text[m_pos] != '=')
            return fail("broken XML declaration");
        ++m_pos;
        skipSpace();
        if (atEnd() || (m_text[m_pos] != '"' && m_text[m_pos] != '\''))
            return fail("broken XML declaration");
        const char quote = m_text[m_pos++];
        const std::size_t end = m_text.find(quote, m_pos);
        if (end == std::string::npos)
            return fail("broken XML declaration");
        const std::string value = m_text.substr(m_pos, end - m_pos);
        m_pos = end + 1;
        bool good = false;
        if (name == "version") {
            // Takes "1." and at least one digit, such as "1.0" or "1.1".
            good = value.size() > 2 && value.compare(0, 2, "1.") == 0 && digitsAt(value, 2, value.size() - 2);
        } else if (name == "encoding") {
            const std::string enc = lower(value);
            // The bytes are never converted, so only UTF-8 and its subset ASCII are accepted.
            good = enc == "utf-8" || enc == "utf8" || enc == "us-ascii" || enc == "ascii";
        } else {
            good = value == "yes" || value == "no";
        }
        if (!good)
            return fail("XML declaration with " + name + " \"" + value + "\"");
    }
}

bool plistXmlReader::readDoctype()
{
    // <!DOCTYPE Name [SYSTEM "..." | PUBLIC "..." "..."] > (no internal subset)
    m_pos += 9;
    // Skips blanks and tells whether there were any, for the places where XML requires one.
    auto spaceThen = [&] {
        const bool spaced = !atEnd() && isSpace(m_text[m_pos]);
        skipSpace();
        return spaced;
    };
    // Reads a quoted text and drops it; nothing is loaded from the address in it. With pubid, only
    // the characters XML allows in a public identifier pass.
    auto literal = [&](bool pubid) {
        if (atEnd() || (m_text[m_pos] != '"' && m_text[m_pos] != '\''))
            return false;
        const char quote = m_text[m_pos++];
        const std::size_t end = m_text.find(quote, m_pos);
        if (end == std::string::npos)
            return false;
        if (pubid) {
            static const std::string_view extra = " \n-'()+,./:=?;!*#@$_%";
            for (std::size_t i = m_pos; i < end; ++i) {
                const char c = m_text[i];
                const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c);
                if (!alnum && extra.find(c) == std::string_view::npos)
                    return false;
            }
        }
        m_pos = end + 1;
        return true;
    };
    std::string name;
    if (!spaceThen() || !readName(name))
        return fail("broken document type");
    // A document type may end right after the name, with or without a blank.
    if (spaceThen() && !at(">")) {
        std::string kind;
        if (!readName(kind))
            return false;
        if (kind == "SYSTEM") {
            if (!spaceThen() || !literal(false))
                return fail("broken document type");
        } else if (kind == "PUBLIC") {
            if (!spaceThen() || !literal(true) || !spaceThen() || !literal(false))
                return fail("broken document type");
        } else {
            return fail("broken document type");
        }
        skipSpace();
    }
    // An internal subset starts with "[" and is refused here, so no document can declare entities
    // of its own.
    if (atEnd() || m_text[m_pos] != '>')
        return fail("document type with an internal subset or junk");
    ++m_pos;
    return true;
}

bool plistXmlReader::skipMiscAndSpace()
{
    // Comments, instructions and blanks may follow each other in any order, so this goes on until
    // a round finds no more markup.
    for (;;) {
        skipSpace();
        bool skipped = false;
        if (!skipMisc(skipped))
            return false;
        if (!skipped)
            return true;
    }
}

bool plistXmlReader::readName(std::string &name)
{
    name.clear();
    while (!atEnd()) {
        const char c = m_text[m_pos];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        // Digits, "-" and "." may not come first. Names are ASCII only: any other character ends
        // the name, and the caller then refuses what follows.
        if (!letter && (name.empty() || !(isDigit(c) || c == '-' || c == '.')))
            break;
        name.push_back(c);
        ++m_pos;
    }
    return !name.empty() || fail("missing name");
}

bool plistXmlReader::readStartTag(std::string &name, bool &empty)
{
    if (!readName(name))
        return false;
    // Attributes are checked for correct form and for doubles, but their values are not used.
    std::vector<std::string> attributes;
    for (;;) {
        const bool spaced = !atEnd() && isSpace(m_text[m_pos]);
        skipSpace();
        if (atEnd())
            return fail("unterminated tag");
        // "/>" ends the element at once: with empty set, the caller must not look for content or
        // an end tag.
        if (at("/>")) {
            m_pos += 2;
            empty = true;
            return true;
        }
        if (m_text[m_pos] == '>') {
            ++m_pos;
            empty = false;
            return true;
        }
        std::string attr;
        if (!spaced || !readName(attr))
            return fail("broken tag");
        if (std::find(attributes.begin(), attributes.end(), attr) != attributes.end())
            return fail("attribute " + attr + " given twice");
        attributes.push_back(attr);
        skipSpace();
        if (atEnd() || m_text[m_pos] != '=')
            return fail("attribute without value");
        ++m_pos;
        skipSpace();
        if (atEnd() || (m_text[m_pos] != '"' && m_text[m_pos] != '\''))
            return fail("attribute value without quotes");
        const char quote = m_text[m_pos++];
        while (!atEnd() && m_text[m_pos] != quote) {
            // XML forbids a bare "<" in an attribute value.
            if (m_text[m_pos] == '<')
                return fail("\"<\" in an attribute value");
            if (m_text[m_pos] == '&') {
                std::string ignored;
                // readReference moves m_pos behind the ";" itself, so the loop goes on without
                // another step. A quote written as a reference therefore does not end the value.
                if (!readReference(ignored))
                    return false;
                continue;
            }
            ++m_pos;
        }
        if (atEnd())
            return fail("unterminated attribute value");
        ++m_pos;
    }
}

bool plistXmlReader::readEndTag(const std::string &name)
{
    // at "</"
    m_pos += 2;
    std::string closing;
    if (!readName(closing))
        return false;
    skipSpace();
    // The names must match exactly, including case, and only blanks may follow the name.
    if (closing != name || atEnd() || m_text[m_pos] != '>')
        return fail("</" + closing + "> does not close <" + name + ">");
    ++m_pos;
    return true;
}

bool plistXmlReader::readReference(std::string &out)
{
    // at "&"
    const std::size_t semi = m_text.find(';', m_pos);
    // The ";" may be at most 12 bytes behind the "&". So a stray "&" is reported as such and not
    // joined with a ";" far behind it.
    if (semi == std::string::npos || semi - m_pos > 12)
        return fail("\"&\" that starts no reference");
    const std::string ref = m_text.substr(m_pos, semi + 1 - m_pos);
    std::string decoded = plistDict::CodeToBrackets(ref);
    // A text that comes back unchanged is taken as a reference that CodeToBrackets does not know.
    if (decoded == ref)
        return fail("unknown reference " + ref);
    out += decoded;
    m_pos = semi + 1;
    return true;
}

bool plistXmlReader::readText(const std::string &name, std::string &out)
{
    out.clear();
    // Pieces between comments are joined: "a<!-- x -->b" gives "ab". Blanks and line ends are
    // kept; the converters decide about them.
    for (;;) {
        if (atEnd())
            return fail("<" + name + "> is not closed");
        const char c = m_text[m_pos];
        if (c == '&') {
            if (!readReference(out))
                return false;
        } else if (c == '<') {
            // The end tag is consumed here, so after a success m_pos is behind the whole element.
            if (at("</"))
                return readEndTag(name);
            if (at("<![CDATA[")) {
                m_pos += 9;
                const std::size_t e = m_text.find("]]>", m_pos);
                if (e == std::string::npos)
                    return fail("unterminated CDATA");
                // Taken as it stands: "&" and "<" have no meaning inside CDATA.
                out.append(m_text, m_pos, e - m_pos);
                m_pos = e + 3;
                continue;
            }
            bool skipped = false;
            if (!skipMisc(skipped))
                return false;
            if (!skipped)
                return fail("element inside <" + name + ">");
        } else if (at("]]>")) {
            // XML allows "]]>" in text only as the end of a CDATA section.
            return fail("\"]]>\" in text");
        } else {
            out.push_back(c);
            ++m_pos;
        }
    }
}

bool plistXmlReader::nextInContainer(const std::string &name, bool &ended)
{
    // On success there are two cases. Either ended is set and the end tag has been consumed, or
    // m_pos is at the "<" of the next element, which the caller must step over before
    // readStartTag.
    ended = false;
    for (;;) {
        if (atEnd())
            return fail("<" + name + "> is not closed");
        const char c = m_text[m_pos];
        if (c == '&') {
            std::string ignored;
            // The text is dropped, but a broken reference in it still makes the document invalid.
            if (!readReference(ignored))
                return false;
            continue;
        }
        if (c != '<') {
            if (at("]]>"))
                return fail("\"]]>\" in text");
            ++m_pos; // text between elements is passed over
            continue;
        }
        if (at("</")) {
            ended = true;
            return readEndTag(name);
        }
        if (at("<![CDATA[")) {
            m_pos += 9;
            if (!skipPast("]]>"))
                return false;
            continue;
        }
        bool skipped = false;
        if (!skipMisc(skipped))
            return false;
        if (!skipped)
            return true; // at the next element
    }
}

bool plistXmlReader::readContainer(Node &node, bool array)
{
    const std::string tag = array ? "array" : "dict";
    std::string key;
    // A separate flag is needed because an empty key is allowed and could not be told from no key.
    bool haveKey = false;
    for (;;) {
        bool ended = false;
        if (!nextInContainer(tag, ended))
            return false;
        if (ended) {
            if (haveKey)
                return fail("key " + key + " without a value");
            return true;
        }
        ++m_pos; // "<"
        std::string name;
        bool empty = false;
        if (!readStartTag(name, empty))
            return false;
        if (name == "key") {
            // Refuses a key in an array and two keys in a row, so each key in a dict is followed
            // by one value.
            if (array || haveKey)
                return fail("unexpected key");
            key.clear();
            if (!empty && !readText("key", key))
                return false;
            haveKey = true;
            continue;
        }
        if (!array && !haveKey)
            return fail("value without a key");
        // Array elements are stored under their index as text. With two elements read, the next
        // gets the key "2".
        const std::string elementKey = array ? std::to_string(node.count()) : key;
        haveKey = false;
        if (!readValue(node, elementKey, name, empty))
            return false;
        // Set after the element is stored, so that it points at the last one.
        if (array)
            node.indexOf = node.count() - 1;
    }
}

bool plistXmlReader::readValue(Node &parent, const std::string &key, const std::string &name, bool empty)
{
    // A key given twice keeps its place and takes the later value.
    parent.values.remove(key);
    // The later value may be of another kind, so both the old text and the old nodes go. The entry
    // in types stays, and that keeps the key's place.
    parent.removeChildren(key);
    if (name == "dict" || name == "array") {
        // Also bounds the recursion between readValue and readContainer, so a deeply nested
        // document can't exhaust the stack.
        if (parent.depth() + 1 > plistDict::MaxDepth)
            return fail("nesting too deep");
        plistDict *child = parent.makeChild(key, name == "array");
        if (!child)
            return fail("nesting too deep");
        // Stays -1 until an array has read its first element.
        child->indexOf = -1;
        return empty || readContainer(*child, name == "array");
    }
    std::string text;
    if (name == "true" || name == "false") {
        // "<true></true>" is the same as "<true/>"; text between the tags is checked for form and
        // dropped.
        if (!empty && !readText(name, text))
            return false;
        parent.types.set(key, "boolean");
        // The element's name, "true" or "false", is itself the stored value.
        parent.values.set(key, name);
        return true;
    }
    if (!empty && !readText(name, text))
        return false;
    // Stays without a value if a converter refuses the text. An empty string or data element is
    // accepted, while an empty number or date is not.
    std::optional<std::string> value;
    if (name == "string")
        value = text;
    else if (name == "integer")
        value = integerValue(text);
    else if (name == "real" || name == "double")
        value = realValue(text);
    else if (name == "date")
        value = dateValue(text);
    else if (name == "data")
        value = dataValue(text);
    else
        return fail("unknown element <" + name + ">");
    if (!value)
        return fail("<" + name + "> holds no valid value: " + text);
    parent.types.set(key, name);
    // The converted text is stored, not the one read: an integer "0x1F" is kept as "31".
    parent.values.set(key, *value);
    return true;
}

bool plistXmlReader::read(plistDict &root, std::string &why)
{
    // A byte order mark is passed over; the XML declaration must then follow directly.
    if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        m_pos = 3;
    // Checks the whole text before anything is parsed, so the later steps can go byte by byte
    // without looking at UTF-8 again.
    for (std::size_t i = m_pos; i < m_text.size();) {
        const std::size_t n = xmlCharAt(m_text, i);
        if (n == 0) {
            // Set so that the message names the place of the bad byte.
            m_pos = i;
            fail("a byte that is no UTF-8 character XML can hold");
            why = m_why;
            return false;
        }
        i += n;
    }
    // The character behind "<?xml" is looked at because a processing instruction such as
    // "<?xml-stylesheet ...?>" starts alike and belongs to skipMisc. The declaration itself may be
    // left out.
    if (at("<?xml") && m_text.size() > m_pos + 5 && (isSpace(m_text[m_pos + 5]) || m_text[m_pos + 5] == '?') &&
        !readXmlDeclaration()) {
        why = m_why;
        return false;
    }
    auto sub = std::make_unique<plistDict>();
    sub->Load(nullptr, "root", false, nullptr, m_doc, false);
    // From here each step runs only while ok is true, so the position is never used after a
    // failure.
    bool ok = skipMiscAndSpace();
    if (ok && at("<!DOCTYPE"))
        ok = readDoctype() && skipMiscAndSpace();
    std::string name;
    bool empty = false;
    if (ok && (atEnd() || m_text[m_pos] != '<'))
        ok = fail("no element");
    if (ok) {
        ++m_pos;
        ok = readStartTag(name, empty);
    }
    bool wrapped = false;
    // The plist element is optional; a dict as the outermost element is read the same way.
    if (ok && name == "plist") {
        wrapped = true;
        if (empty) {
            ok = fail("an empty plist");
        } else {
            bool ended = false;
            ok = nextInContainer("plist", ended);
            // Ended without an element: only blanks, text or comments stood between the tags.
            if (ok && ended)
                ok = fail("an empty plist");
            if (ok) {
                ++m_pos;
                ok = readStartTag(name, empty);
            }
        }
    }
    if (ok && name != "dict")
        ok = fail("the top value is no dictionary");
    // "<dict/>" is a valid document without entries.
    if (ok && !empty)
        ok = readContainer(*sub, false);
    if (ok && wrapped) {
        bool ended = false;
        // Behind the dict only the end tag of the plist may come. If nextInContainer stops at
        // another element, ended is false and the document is refused.
        ok = nextInContainer("plist", ended) && (ended || fail("more than one value in the plist"));
    }
    if (ok) {
        // Comments and instructions may follow the last end tag, but nothing else.
        ok = skipMiscAndSpace();
        if (ok && !atEnd())
            ok = fail("text after the document");
    }
    if (!ok) {
        why = m_why;
        return false;
    }
    // The node takes the read entries; its own place in a tree stays as it is.
    root.values = std::move(sub->values);
    root.types = std::move(sub->types);
    root.children = std::move(sub->children);
    root.childrenNames = std::move(sub->childrenNames);
    // The moved children still point to the temporary node, which is destroyed on return, so they
    // get their new parent here.
    for (std::size_t j = 1; j < root.children.size(); ++j)
        root.children[j]->parent = &root;
    // The old position could lie outside the new entries.
    root.indexOf = -1;
    return true;
}

bool plistReadXml(std::string_view text, plistDict &root, plist *doc, std::string *why)
{
    // The reader makes its own copy of the text, so nothing refers to it after the call.
    plistXmlReader reader(text, doc);
    std::string reason;
    const bool ok = reader.read(root, reason);
    // The caller may pass null for why; after a success it receives an empty text.
    if (why)
        *why = reason;
    return ok;
}
