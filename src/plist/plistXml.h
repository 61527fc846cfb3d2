#pragma once

#include <string>
#include <string_view>

class plist;
class plistDict;

// Reads a property list whose top value is a dictionary from any well-formed XML form of it:
// indented by blanks, tabs or nothing, with comments, processing instructions and CDATA
// anywhere, several elements on a line, empty elements in either form. Values read as a strict
// XML property-list reader reads them; integers, reals and dates are stored in the texts the
// typed setters write. root is filled as the parser fills it (no search marks); nothing is
// changed when the text is not such a property list, and then why (when given) says what is
// wrong. "double" elements and dates with a year of other than four digits, which the store
// writes itself, are read as well.
bool plistReadXml(std::string_view text, plistDict &root, plist *doc, std::string *why = nullptr);

// Whether text is a value that the XML format can hold under type (the texts that a strict
// reader turns into a value of that type); the writer writes any other scalar as a string.
bool plistValidValue(const std::string &type, std::string_view text);
// text with every byte sequence that is not UTF-8, and every character that XML cannot hold,
// replaced by U+FFFD.
std::string plistXmlSafeText(std::string_view text);
