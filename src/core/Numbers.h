#pragma once

#include <QStringView>

#include <cstdint>

// Numbers typed by a person or read from a form or a file. One reading rule for the whole
// program: C locale whatever the user's locale is, leading blanks (spaces, tabs) skipped, then an
// optional sign, digits and an optional fraction; whatever follows the number is ignored, and a
// text that does not begin with a number reads as 0.
namespace Numbers {

// The value of the number at the start of the text (0 when there is none). Huge values come
// back as the largest finite double of their sign.
double readNumber(QStringView text);

// A real number as Int32: NaN is 0, values outside the Int32 range are clamped to it, and the
// fraction is dropped (toward zero).
std::int32_t toInt32(double value);

// toInt32(readNumber(text)).
std::int32_t readInt32(QStringView text);

} // namespace Numbers
