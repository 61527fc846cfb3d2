/*
 * Checks the server's text helpers and its session store by calling static functions directly, so
 * no socket is opened. Encoding and decoding are driven by tables of input and expected output,
 * and the Mac Roman table is compared byte by byte with the system's iconv. The session test
 * relies on state shared between calls: a session made by CreateSession can be found again by its
 * identifier.
 */
#include "web/http/HTTPServer.h"
#include "web/http/HTTPSession.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <set>

using namespace std::string_literals;

TEST(HTTPText, URLEncodeKeepsOnlyItsByteSet)
{
    // Letters, digits and a few signs such as "-", "=" and "/" pass unchanged, while other bytes
    // become "%" and two uppercase hex digits. Encoding goes by byte, not by character: the two
    // UTF-8 bytes C3 A9 give "%C3%A9". The NUL case needs the s suffix, because a plain literal
    // would end at the NUL and test an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"session-id=123456", "session-id=123456"},
        {"245", "245"},
        {"a b", "a%20b"},
        {"\t", "%09"},
        {"@", "%40"},
        {"_", "%5F"},
        {"~", "%7E"},
        {"%", "%25"},
        {"&", "%26"},
        {"+/:,?;<=>", "+/:,?;<=>"},
        {"a=1; path=/x", "a=1;%20path=/x"},
        {"\r\n", "%0D%0A"},
        {"\0"s, "%00"},
        {"\xC3\xA9", "%C3%A9"},
        {"[]\\^`{|}\x7F", "%5B%5D%5C%5E%60%7B%7C%7D%7F"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(HTTPServer::URLEncode(in), out) << in;
}

TEST(HTTPText, MacRomanTextIsConvertedBeforeEncoding)
{
    // Encoding the byte 8E as it stands would give "%8E", so this result shows that the conversion
    // to UTF-8 comes first.
    EXPECT_EQ(HTTPServer::URLEncodeMacRoman("\x8E"), "%C3%A9"); // e acute
    EXPECT_EQ(HTTPServer::URLEncodeMacRoman("a b"), "a%20b");
}

// Our table against the system's converter: glibc's MACINTOSH agrees with Apple's mapping
// everywhere except at 0xC6 (increment sign) and 0xF0 (the Apple logo, a private-use point).
TEST(HTTPText, MacRomanTableAgreesWithTheSystemConverter)
{
    iconv_t cd = iconv_open("UTF-8", "MACINTOSH");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char *ip = in, *op = out;
        // iconv moves both pointers and lowers both counts, so the bytes written are the buffer
        // size less what remains: a three-byte character leaves 5 of 8.
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << b;
        const std::string system(out, sizeof out - ol);
        const std::string ours = HTTPServer::macRomanToUtf8(std::string(1, static_cast<char>(b)));
        if (b == 0xC6)
            EXPECT_EQ(ours, "\xE2\x88\x86"); // U+2206
        else if (b == 0xF0)
            EXPECT_EQ(ours, "\xEF\xA3\xBF"); // U+F8FF
        else
            EXPECT_EQ(ours, system) << std::hex << b;
    }
    iconv_close(cd);
    EXPECT_EQ(HTTPServer::macRomanToUtf8("plain ASCII"), "plain ASCII");
}

TEST(HTTPText, URLDecodeReadsPlusAndPercentSequences)
{
    // A percent sign takes up to two characters and reads hex digits until one does not fit; with
    // no digit the result is a NUL byte. "%4G" thus gives 04, while "%zz1" gives NUL and keeps the
    // "1" that follows the two characters.
    const std::pair<std::string, std::string> cases[] = {
        {"a+b%2Bc", "a b+c"},   {"%41%62", "Ab"}, {"%2f", "/"},
        {"100%", "100\0"s},     {"%4", "\x04"},   {"%zz1", "\0"s + "1"},
        {"%G1", "\0"s},         {"%4G", "\x04"},  {"plain-text_without~signs", "plain-text_without~signs"},
        {"%C3%A9", "\xC3\xA9"}, {"", ""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(HTTPServer::URLDecode(in), out) << in;
}

TEST(HTTPText, CookieDateAndZeroPad)
{
    // The last field is the weekday counted from Sunday as 1, so 7 prints "Sat" and 2 prints
    // "Mon".
    EXPECT_EQ(HTTPServer::CookieDate({2008, 1, 5, 9, 7, 3, 7}), "Sat, 05-Jan-2008 09:07:03 GMT");
    EXPECT_EQ(HTTPServer::CookieDate({2009, 11, 30, 0, 0, 0, 2}), "Mon, 30-Nov-2009 00:00:00 GMT");
    EXPECT_EQ(HTTPServer::ZeroPad(7, 2), "07");
    EXPECT_EQ(HTTPServer::ZeroPad(0, 2), "00");
    EXPECT_EQ(HTTPServer::ZeroPad(12, 2), "12");
    // The width is a minimum: a longer number is not cut.
    EXPECT_EQ(HTTPServer::ZeroPad(123, 2), "123");
    EXPECT_EQ(HTTPServer::ZeroPad(5, 0), "5");
}

TEST(HTTPSessions, IdentifiersValuesAndLookup)
{
    EXPECT_EQ(HTTPServer::FindSession(0), nullptr);
    auto a = HTTPServer::CreateSession();
    auto b = HTTPServer::CreateSession();
    for (int i = 0; i < 200; ++i) {
        HTTPSession s;
        EXPECT_GE(s.Identifier(), 100);
        EXPECT_LE(s.Identifier(), 999999);
    }
    // Identifiers are random, so a and b may share one; a lookup would then find a, and this check
    // has to be skipped.
    if (a->Identifier() != b->Identifier()) {
        EXPECT_EQ(HTTPServer::FindSession(b->Identifier()), b);
    }
    EXPECT_EQ(HTTPServer::FindSession(a->Identifier()), a); // the first made wins on a clash
    EXPECT_EQ(a->Value("k"), "");
    a->setValue("k", "1");
    a->setValue("k", "2");
    EXPECT_EQ(a->Value("k"), "2");
    // Draws spread over the range rather than repeating.
    std::set<int> seen;
    for (int i = 0; i < 50; ++i)
        seen.insert(HTTPServer::secureRandomInRange(100, 999999));
    // With 999900 possible values, 50 draws give about 0.001 clashing pairs on average, so the
    // limit leaves ample room for chance.
    EXPECT_GT(seen.size(), 45u);
}
