/*
 * Gives each session a random identifier when constructed and passes its values to and from a
 * dictionary.
 */
#include "web/http/HTTPSession.h"

#include "web/http/HTTPServer.h"

HTTPSession::HTTPSession() : m_uid(HTTPServer::secureRandomInRange(100, 999999)) {}

std::string HTTPSession::Value(const std::string &key) const
{
    return m_data.Value(key);
}

void HTTPSession::setValue(const std::string &key, const std::string &value)
{
    m_data.setValue(key, value);
}
