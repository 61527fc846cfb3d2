/*
 * Helpers shared by the page handlers: checking record numbers, escaping text for HTML, and
 * reaching the open database or throwing.
 */
#include "web/WebPages.h"

#include "core/Database.h"
#include "core/MainModule.h"

#include <charconv>
#include <stdexcept>

#ifndef TESSAVAR_VERSION_TEXT
#define TESSAVAR_VERSION_TEXT "0.0.0.0"
#endif

std::optional<std::int32_t> acceptRecNum(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-')
        digits.remove_prefix(1);
    // Rejects both the empty text and a lone "-".
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::int32_t value = 0;
    const auto *end = text.data() + text.size();
    // Parses the text with its sign, so -2147483648 is accepted while 2147483648 is out of range
    // and gives nothing.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

QByteArray htmlEscape(const QString &text)
{
    QByteArray out = text.toUtf8();
    // "&" has to go first; later it would turn the "&lt;" made from "<" into "&amp;lt;".
    out.replace('&', "&amp;");
    out.replace('<', "&lt;");
    out.replace('>', "&gt;");
    out.replace('"', "&quot;");
    return out;
}

QByteArray webVersionText()
{
    return QByteArrayLiteral(TESSAVAR_VERSION_TEXT);
}

Database &webDatabase()
{
    Database *db = MainModule::RealDB();
    if (!db || !db->isOpen())
        throw std::runtime_error("the message database is not open");
    return *db;
}
