/*
 * Holds one request and its answer while the request is being served. LoadRequestParameters turns
 * the request head into header and cookie dictionaries and looks up the session that the cookie
 * names, while LoadVariables does the same for name=value text. On the answer side the object
 * starts with the 404 page in Buffer, which the first Print drops. Session() reuses the session
 * found while loading or creates one and announces it in a Set-Cookie header, so the head has to
 * be loaded first.
 */
#include "web/http/HTTPRequestContext.h"

#include "web/http/HTTPSession.h"

#include <charconv>

namespace {

// A session identifier from its cookie text: plain decimal digits within 32 bits, else 0
// (no session has the identifier 0).
std::int32_t sessionNumber(std::string_view text)
{
    std::int32_t n = 0;
    const auto *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, n);
    // from_chars stops at the first non-digit, so "12x" fails on ptr != end, and 2147483648 fails
    // on ec. It does accept a minus sign, hence the separate test for "-5".
    if (ec != std::errc() || ptr != end || text.empty() || text.front() == '-')
        return 0;
    return n;
}

} // namespace

HTTPRequestContext::HTTPRequestContext() : Buffer(kPage404) {}

std::size_t HTTPRequestContext::bodySize() const
{
    // Pieces win over Buffer even when Buffer still holds text; bodyText() follows the same rule,
    // so size and text agree.
    if (SharedBody.empty())
        return Buffer.size();
    std::size_t size = 0;
    for (const auto &piece : SharedBody)
        size += piece->size();
    return size;
}

std::string HTTPRequestContext::bodyText() const
{
    if (SharedBody.empty())
        return Buffer;
    std::string text;
    text.reserve(bodySize());
    for (const auto &piece : SharedBody)
        text += *piece;
    return text;
}

void HTTPRequestContext::Print(std::string_view text)
{
    // Only the first call clears, and it also drops anything written straight into Buffer or
    // SharedBody before it.
    if (m_unused) {
        m_unused = false;
        Buffer.clear();
        SharedBody.clear();
    }
    Buffer.append(text);
}

void HTTPRequestContext::SetCookie(const std::string &name, const std::string &value,
                                   const std::optional<HTTPServer::CivilTime> &expiry, const std::string &path,
                                   const std::string &domain, bool secure)
{
    std::string text = name + "=" + value;
    // "." for the domain and "/" for the path mean that the attribute is left out.
    if (domain != ".")
        text += "; domain=" + domain;
    if (path != "/")
        text += "; path=" + path;
    if (expiry)
        text += "; expire=" + HTTPServer::CookieDate(*expiry);
    if (secure)
        text += "; secure";
    Headers.setValue("Set-Cookie", std::move(text));
}

std::shared_ptr<HTTPSession> HTTPRequestContext::Session()
{
    if (m_session)
        return m_session;
    m_session = HTTPServer::CreateSession();
    // With these defaults session 7 is stored as "session-id=7", and the attributes below are
    // appended to that entry. The entry was just set, so find() cannot return nullptr here.
    SetCookie("session-id", std::to_string(m_session->Identifier()), std::nullopt, "/", ".", false);
    // The cookie is for this server's own pages only: no script reads it and no other site sends
    // it. Written without blanks so that the header encoding leaves it intact.
    *Headers.find("Set-Cookie") += ";Path=/;HttpOnly;SameSite=Strict";
    return m_session;
}

void HTTPRequestContext::LoadRequestParameters(std::string_view head)
{
    m_requestHeaders.clear();
    size_t pos = head.find(HTTPServer::CRLF);
    // The first line is the request line; the connection parses it itself.
    while (pos != std::string_view::npos) {
        pos += HTTPServer::CRLF.size();
        size_t end = head.find(HTTPServer::CRLF, pos);
        const std::string_view line = head.substr(pos, end == std::string_view::npos ? head.size() - pos : end - pos);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view name = line.substr(0, colon);
            // A repeated header name replaces the earlier value, so the last line counts.
            m_requestHeaders.setValue(name, HTTPServer::URLDecode(HTTPServer::trimmed(line.substr(colon + 1))));
        }
        pos = end;
    }

    m_cookies.clear();
    const std::string cookieHeader = Header("Cookie");
    std::string_view rest = cookieHeader;
    while (!rest.empty()) {
        const size_t sep = rest.find("; ");
        const std::string_view piece = rest.substr(0, sep);
        const size_t eq = piece.find('=');
        if (eq != std::string_view::npos)
            m_cookies.setValue(piece.substr(0, eq), HTTPServer::URLDecode(piece.substr(eq + 1)));
        if (sep == std::string_view::npos)
            break;
        // Skips the piece and its two-character separator: in "a=1; b=2" sep is 3, and removing 5
        // leaves "b=2".
        rest.remove_prefix(sep + 2);
    }

    // Has to follow the cookie loop, since it reads m_cookies; without the cookie the text is
    // empty and the number 0.
    m_session = HTTPServer::FindSession(sessionNumber(Cookie("session-id")));
}

void HTTPRequestContext::LoadVariables(std::string_view text)
{
    m_variables.clear();
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        const size_t eq = piece.find('=');
        if (eq != std::string_view::npos) {
            const std::string_view name = piece.substr(0, eq);
            std::string value = HTTPServer::URLDecode(piece.substr(eq + 1));
            // Names match without regard to case and values join in order of arrival:
            // "a=1&b=2&A=3" gives a the value "1,3". A piece without "=" is skipped.
            if (std::string *old = m_variables.find(name)) {
                old->push_back(',');
                old->append(value);
            } else {
                m_variables.setValue(name, std::move(value));
            }
        }
        if (amp == std::string_view::npos)
            break;
        text.remove_prefix(amp + 1);
    }
}
