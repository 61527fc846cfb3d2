/*
 * Converts text for HTTP headers and URLs, formats cookie dates and keeps the process-wide list of
 * sessions. The text functions build new strings from their arguments and share no state; Mac
 * Roman input becomes UTF-8 before it is percent-encoded. The functions that find, create and list
 * sessions all reach one list through the same accessor. A new session draws its identifier from
 * the secure random function below, so creating a session can throw.
 */
#include "web/http/HTTPServer.h"

#include "web/http/HTTPSession.h"

#include "text/TextCodes.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace HTTPServer {

namespace {

// Unicode code points of the Mac Roman bytes 0x80 .. 0xFF.
constexpr std::array<char32_t, 128> kMacRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, // E8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7, // F8
};

bool keptByEncode(unsigned char b)
{
    // "%" (37) lies outside these ranges, so a literal percent sign is written as "%25" and cannot
    // be mistaken for the start of an escape.
    return (b >= 43 && b <= 63) || (b >= 65 && b <= 90) || (b >= 97 && b <= 122);
}

std::vector<std::shared_ptr<HTTPSession>> &sessionList()
{
    // Built on the first call, so its use does not depend on the order in which static objects of
    // different files are initialised.
    static std::vector<std::shared_ptr<HTTPSession>> sessions;
    return sessions;
}

} // namespace

std::string macRomanToUtf8(std::string_view macRoman)
{
    std::string out;
    out.reserve(macRoman.size());
    for (char c : macRoman) {
        const auto b = static_cast<unsigned char>(c);
        // Byte 0x8A, for example, is index 10 of the table, U+00E4, which takes two bytes in
        // UTF-8. The output can therefore outgrow the reserved size, which is only a starting
        // point.
        TextCodes::appendUtf8(out, b < 0x80 ? char32_t(b) : kMacRomanHigh[b - 0x80]);
    }
    return out;
}

std::string URLEncode(std::string_view utf8)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        // Where char is signed, a byte from 0x80 up would be negative without this cast, and the
        // shift below would index outside kHex.
        const auto b = static_cast<unsigned char>(c);
        if (keptByEncode(b)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

std::string URLEncodeMacRoman(std::string_view macRoman)
{
    return URLEncode(macRomanToUtf8(macRoman));
}

std::string URLDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '%') {
            // The two bytes after "%" are consumed whatever they hold; their value is that of the
            // hex digits they begin with.
            const std::string_view digits = text.substr(i + 1, 2);
            // "%41" gives 4 * 16 + 1 = 65, "A"; "%4G" stops at the G and gives 4; "%ZZ" gives a
            // zero byte.
            int value = 0;
            for (char d : digits) {
                const int h = TextCodes::hexDigitValue(d);
                if (h < 0)
                    break;
                value = value * 16 + h;
            }
            out.push_back(static_cast<char>(value));
            // A "%" at the very end has no digits after it, so the index moves by one and the loop
            // ends.
            i += 1 + digits.size();
        } else {
            out.push_back(c == '+' ? ' ' : c);
            ++i;
        }
    }
    return out;
}

std::string ZeroPad(std::int32_t value, std::int32_t width)
{
    std::string digits = std::to_string(value);
    // A value that is already wide enough is returned uncut: 2008 with width 2 stays "2008". Past
    // this test width exceeds the length, so the unsigned subtraction below cannot wrap; 7 with
    // width 2 gets one zero, "07".
    if (width <= 0 || static_cast<std::int64_t>(digits.size()) >= width)
        return digits;
    return std::string(static_cast<size_t>(width) - digits.size(), '0') + digits;
}

std::string CookieDate(const CivilTime &date)
{
    static constexpr const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string out;
    // A day or month number out of range leaves its name out instead of indexing past the array.
    if (date.dayOfWeek >= 1 && date.dayOfWeek <= 7)
        out += kDays[date.dayOfWeek - 1];
    out += ", ";
    out += ZeroPad(date.day, 2);
    out += "-";
    if (date.month >= 1 && date.month <= 12)
        out += kMonths[date.month - 1];
    out += "-";
    out += std::to_string(date.year);
    out += " ";
    out += ZeroPad(date.hour, 2) + ":" + ZeroPad(date.minute, 2) + ":" + ZeroPad(date.second, 2);
    out += " GMT";
    return out;
}

std::int32_t secureRandomInRange(std::int32_t lo, std::int32_t hi)
{
    if (hi < lo)
        throw std::invalid_argument("secureRandomInRange: empty range");
    // Widened before subtracting, because hi - lo can overflow 32 bits; the full range gives a
    // span of 2^32. For 100 to 999999 the span is 999900.
    const std::uint64_t span = static_cast<std::uint64_t>(std::int64_t(hi) - std::int64_t(lo)) + 1;
    // Rejection sampling keeps the draw uniform.
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % span);
    for (;;) {
        std::uint64_t r = 0;
        const ssize_t got = getrandom(&r, sizeof r, 0);
        if (got != static_cast<ssize_t>(sizeof r)) {
            // Only an interrupted call is tried again. Other errors and short reads throw, so a
            // partly filled r is never used.
            if (got < 0 && errno == EINTR)
                continue;
            throw std::runtime_error("the system's random generator failed");
        }
        // The limit is a multiple of span, so each remainder is equally likely among the accepted
        // values. With lo 100 and span 999900, r = 999901 leaves 1 and gives 101.
        if (r < limit)
            return static_cast<std::int32_t>(std::int64_t(lo) + static_cast<std::int64_t>(r % span));
    }
}

std::shared_ptr<HTTPSession> FindSession(std::int32_t identifier)
{
    for (const auto &s : sessionList())
        if (s->Identifier() == identifier)
            return s;
    return nullptr;
}

std::shared_ptr<HTTPSession> CreateSession()
{
    auto s = std::make_shared<HTTPSession>();
    // Reached only when the constructor succeeded, so a failed draw leaves the list unchanged. The
    // list keeps its own reference beside the caller's.
    sessionList().push_back(s);
    return s;
}

const std::vector<std::shared_ptr<HTTPSession>> &Sessions()
{
    // This is the live list, not a copy: calling CreateSession while iterating over it can
    // invalidate the iterators.
    return sessionList();
}

} // namespace HTTPServer
