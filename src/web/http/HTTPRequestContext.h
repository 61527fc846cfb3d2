#pragma once

#include "web/http/HTTPDictionary.h"
#include "web/http/HTTPServer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HTTPSession;

// One request and its answer. It starts as the complete 404 answer; the URL table or a page
// handler replaces Buffer and StatusCode, and the connection writes them back.
class HTTPRequestContext
{
public:
    static constexpr std::string_view kPage404 =
        "<html><head><title>404: File Not Found</title></head><body><h2>404: File Not Found</h2><p>The "
        "requested URL could not be found. Please check your request and try again.</p><hr /><p><em>Powered "
        "by: Calverine HTTP Server 0.1</em></p></body></html>";

    HTTPRequestContext();

    // Response side and request body, written directly by the code that answers.
    std::string Buffer;
    // A body kept by the page that made it (a large page answered again and again), in pieces:
    // when there are any, they are the answer's body in place of Buffer, one after the other,
    // and each is sent without a copy.
    std::vector<std::shared_ptr<const std::string>> SharedBody;
    std::size_t bodySize() const;
    // The body as one text (a copy of the pieces).
    std::string bodyText() const;
    std::int32_t StatusCode = 404;
    HTTPDictionary Headers;
    std::string Entity;

    // Appends to Buffer; the first call drops the 404 page first.
    void Print(std::string_view text);
    // Stores one "Set-Cookie" text: name=value, then "; domain=", "; path=", "; expire=" and
    // "; secure" where they apply.
    void SetCookie(const std::string &name, const std::string &value,
                   const std::optional<HTTPServer::CivilTime> &expiry, const std::string &path,
                   const std::string &domain, bool secure);
    // The request's session; makes one (and its cookie) when the request has none.
    std::shared_ptr<HTTPSession> Session();

    // Lookups; a name the request did not bring gives the empty text.
    std::string Header(std::string_view name) const { return m_requestHeaders.Value(name); }
    std::string Cookie(std::string_view name) const { return m_cookies.Value(name); }
    std::string Variable(std::string_view name) const { return m_variables.Value(name); }

    // Reads the header lines and cookies of a request head (request line and header lines joined
    // by CR LF, without the empty line).
    void LoadRequestParameters(std::string_view head);
    // Reads "name=value&..." pieces; repeated names are joined with ",".
    void LoadVariables(std::string_view text);

    const HTTPDictionary &requestHeaders() const { return m_requestHeaders; }
    const HTTPDictionary &variables() const { return m_variables; }
    bool hasSession() const { return m_session != nullptr; }

private:
    HTTPDictionary m_requestHeaders;
    std::shared_ptr<HTTPSession> m_session;
    HTTPDictionary m_cookies;
    HTTPDictionary m_variables;
    bool m_unused = true;
};
