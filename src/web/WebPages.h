#pragma once

#include "web/FormHandler.h"
#include "web/IndexHandler.h"
#include "web/ScheduleHandler.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

class Database;

// A record number from a request: only an optional "-" and decimal digits within the 32-bit
// signed range; anything else names no row.
std::optional<std::int32_t> acceptRecNum(std::string_view text);
// "&", "<", ">" and the double quote as character references, as UTF-8.
QByteArray htmlEscape(const QString &text);
// The application's version, its four numbers joined by ".".
QByteArray webVersionText();

// The database the pages use; throws when the program has none (the page then answers 500).
Database &webDatabase();
