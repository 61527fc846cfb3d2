/*
 * Checks how single code points are encoded as UTF-8 on both sides of each sequence-length
 * boundary, and how hexadecimal digits of either case map to 0 to 15, with -1 for other
 * characters.
 */
#include "text/TextCodes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>

TEST(TextCodes, Utf8AtEachLengthBoundary)
{
    const std::pair<char32_t, std::string> cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto &[cp, bytes] : cases) {
        // The leading "x" shows that the bytes are appended and the existing text is kept.
        std::string out = "x";
        TextCodes::appendUtf8(out, cp);
        EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(TextCodes, HexDigitValues)
{
    const std::string digits = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(TextCodes::hexDigitValue(digits[i]), i);
        EXPECT_EQ(TextCodes::hexDigitValue(static_cast<char>(std::toupper(digits[i]))), i);
    }
    // In ASCII, '/' and ':' border the digits, '@' and 'G' the upper-case digits, '`' and 'g' the
    // lower-case ones.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC3'})
        EXPECT_EQ(TextCodes::hexDigitValue(c), -1) << int(c);
}
