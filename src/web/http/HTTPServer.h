#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class HTTPSession;

// Text functions of the embedded HTTP server and its list of sessions. Plain C++ over byte
// strings, so the request handling can be tested and fuzzed without a network.
namespace HTTPServer {

// Carriage return + line feed.
inline constexpr std::string_view CRLF = "\r\n";

// Percent-encodes every byte outside "+,-./0-9:;<=>?", "A-Z" and "a-z" as "%XX" (upper-case hex).
// The text is taken as UTF-8 (every header value this server writes is).
std::string URLEncode(std::string_view utf8);
// The same for text held in the Mac Roman character set: converted to UTF-8 first.
std::string URLEncodeMacRoman(std::string_view macRoman);
// Mac Roman bytes to UTF-8 (our own table of the upper 128 code points).
std::string macRomanToUtf8(std::string_view macRoman);

// The text without the optional whitespace (blanks and tabs) around it, as around a header value.
inline std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// "+" becomes a blank; "%" takes the next two bytes (fewer at the end) and appends the value of
// the hex digits they begin with (0 when none). The result is raw bytes.
std::string URLDecode(std::string_view text);

// A civil date and time as fields; dayOfWeek 1 = Sunday .. 7 = Saturday.
struct CivilTime
{
    int year = 1904;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int dayOfWeek = 6;
};

// "Sat, 05-Jan-2008 09:07:03 GMT": the fields as given, labelled GMT.
std::string CookieDate(const CivilTime &date);
// The decimal value with leading zeros up to width characters.
std::string ZeroPad(std::int32_t value, std::int32_t width);

// Sessions live until the program ends. FindSession gives the first session with that
// identifier, or nullptr; CreateSession makes one and appends it to the list.
std::shared_ptr<HTTPSession> FindSession(std::int32_t identifier);
std::shared_ptr<HTTPSession> CreateSession();
const std::vector<std::shared_ptr<HTTPSession>> &Sessions();

// A whole number from the system's secure generator, lo <= n <= hi.
std::int32_t secureRandomInRange(std::int32_t lo, std::int32_t hi);

} // namespace HTTPServer
