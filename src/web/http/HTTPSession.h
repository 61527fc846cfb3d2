#pragma once

#include "web/http/HTTPDictionary.h"

#include <cstdint>
#include <string>

// Values kept for one browser across requests, found again by the identifier that travels in
// the browser's "session-id" cookie.
class HTTPSession
{
public:
    // Draws the identifier (100 .. 999999) from the system's secure generator.
    HTTPSession();

    std::int32_t Identifier() const { return m_uid; }
    // The value stored under key, or the empty text.
    std::string Value(const std::string &key) const;
    void setValue(const std::string &key, const std::string &value);

private:
    std::int32_t m_uid;
    HTTPDictionary m_data;
};
