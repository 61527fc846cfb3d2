#pragma once

#include <string>

// Small character-code helpers shared by the text formats of the program (property lists, mail
// headers, HTTP). Standard C++ only.
namespace TextCodes {

// Appends the UTF-8 form of code point cp (at most 0x10FFFF) to out.
void appendUtf8(std::string &out, char32_t cp);

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int hexDigitValue(char c);

} // namespace TextCodes
