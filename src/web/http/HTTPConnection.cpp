#include "web/http/HTTPConnection.h"

#include "web/http/HTTPDictionary.h"
#include "web/http/HTTPRequestContext.h"
#include "web/http/HTTPServer.h"
#include "web/http/HTTPURLTable.h"

namespace {

bool isSpace(char c)
{
    // What the request-line pattern counts as white space.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Host names under which this server answers.
bool isLoopbackName(std::string_view host)
{
    return HTTPDictionary::equalNoCase(host, "127.0.0.1") || HTTPDictionary::equalNoCase(host, "localhost") ||
           host == "[::1]";
}

// "name[:port]" naming this computer with the given port (no port means 80).
bool namesThisServer(std::string_view hostPort, std::uint16_t port)
{
    std::string_view host = hostPort;
    std::string_view portText;
    const size_t bracket = hostPort.rfind(']');
    const size_t colon = hostPort.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = hostPort.substr(0, colon);
        portText = hostPort.substr(colon + 1);
    }
    if (!isLoopbackName(host))
        return false;
    if (portText.empty())
        return colon == std::string_view::npos && port == 80;
    if (portText.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : portText) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value == port;
}

// Whether a comma-separated header value holds token (any case, blanks around it allowed).
bool hasToken(std::string_view list, std::string_view token)
{
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (HTTPDictionary::equalNoCase(item, token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// How many header lines of a request head carry the given name (in any case).
size_t headerLineCount(std::string_view head, std::string_view name)
{
    size_t count = 0;
    size_t pos = head.find(HTTPServer::CRLF);
    while (pos != std::string_view::npos) {
        pos += HTTPServer::CRLF.size();
        const size_t end = head.find(HTTPServer::CRLF, pos);
        const std::string_view line = head.substr(pos, end == std::string_view::npos ? head.size() - pos : end - pos);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && HTTPDictionary::equalNoCase(line.substr(0, colon), name))
            ++count;
        pos = end;
    }
    return count;
}

} // namespace

bool closesAfterAnswer(std::string_view version, const HTTPDictionary &headers)
{
    const std::string *connection = headers.find("Connection");
    if (connection && hasToken(*connection, "close"))
        return true;
    return version == "HTTP/1.0" && !(connection && hasToken(*connection, "keep-alive"));
}

std::optional<HTTPRequestLine> parseRequestLine(std::string_view line)
{
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return std::nullopt;
    size_t m = 0;
    while (m < line.size() && !isSpace(line[m]))
        ++m;
    if (m == 0 || m >= line.size() || line[m] != ' ')
        return std::nullopt;
    HTTPRequestLine out;
    out.method = line.substr(0, m);
    const std::string_view rest = line.substr(m + 1);

    const size_t q = rest.find('?');
    if (q != std::string_view::npos && q >= 1) {
        // With a query: the query must hold at least one byte before the last blank that still
        // has a version after it.
        const size_t s = rest.size() >= 2 ? rest.rfind(' ', rest.size() - 2) : std::string_view::npos;
        if (s != std::string_view::npos && s >= q + 2) {
            out.path = rest.substr(0, q);
            out.query = rest.substr(q + 1, s - q - 1);
            out.version = rest.substr(s + 1);
            return out;
        }
    }
    // Without a query part: the path runs up to the last blank before any "?".
    const size_t limit = q == std::string_view::npos ? rest.size() : q;
    for (size_t k = limit; k-- > 1;) {
        if (rest[k] == ' ' && k + 1 < rest.size()) {
            out.path = rest.substr(0, k);
            out.version = rest.substr(k + 1);
            return out;
        }
    }
    return std::nullopt;
}

bool requestAllowed(const HTTPRequestContext &context, std::string_view path, std::uint16_t serverPort)
{
    const HTTPDictionary &headers = context.requestHeaders();
    const std::string *host = headers.find("Host");
    if (host && !namesThisServer(*host, serverPort))
        return false;
    if (!HTTPDictionary::equalNoCase(path, "/submitform.html"))
        return true;
    if (const std::string *origin = headers.find("Origin")) {
        constexpr std::string_view scheme = "http://";
        const std::string_view o = *origin;
        if (o.size() <= scheme.size() || !HTTPDictionary::equalNoCase(o.substr(0, scheme.size()), scheme))
            return false;
        const std::string_view hostPort = o.substr(scheme.size());
        if (!namesThisServer(hostPort, serverPort))
            return false;
        if (host && !HTTPDictionary::equalNoCase(hostPort, *host))
            return false;
    }
    if (const std::string *site = headers.find("Sec-Fetch-Site")) {
        if (HTTPDictionary::equalNoCase(*site, "cross-site") || HTTPDictionary::equalNoCase(*site, "same-site"))
            return false;
    }
    return true;
}

HTTPFrame frameRequest(std::string_view buf, const HTTPLimits &limits, HTTPRequestContext &context)
{
    HTTPFrame frame;
    // Empty lines before a request line are skipped.
    while (frame.skip < buf.size() && (buf[frame.skip] == '\r' || buf[frame.skip] == '\n'))
        ++frame.skip;
    buf.remove_prefix(frame.skip);
    if (buf.empty())
        return frame;

    const size_t p = buf.find("\r\n\r\n");
    if (p == std::string_view::npos) {
        // Up to three bytes of the empty line may already be here: a head of exactly the limit is
        // refused only once it cannot end within it, however the bytes arrive.
        frame.status = buf.size() > limits.maxHead + 3 ? HTTPFrame::Status::HeadTooLarge : HTTPFrame::Status::NeedHead;
        return frame;
    }
    if (p > limits.maxHead) {
        frame.status = HTTPFrame::Status::HeadTooLarge;
        return frame;
    }
    frame.headSize = p;
    context.LoadRequestParameters(buf.substr(0, p));

    // Body framing by Content-Length: its leading digits (none: no body).
    if (const std::string *cl = context.requestHeaders().find("Content-Length"); cl && !cl->empty()) {
        if ((*cl)[0] == '-' || (*cl)[0] == '+') {
            frame.status = HTTPFrame::Status::BadLength;
            return frame;
        }
        for (char c : *cl) {
            if (c < '0' || c > '9')
                break;
            frame.bodySize = frame.bodySize * 10 + static_cast<size_t>(c - '0');
            if (frame.bodySize > limits.maxBody) {
                frame.status = HTTPFrame::Status::BodyTooLarge;
                return frame;
            }
        }
    }
    frame.status = buf.size() < p + 4 + frame.bodySize ? HTTPFrame::Status::NeedBody : HTTPFrame::Status::Complete;
    return frame;
}

HTTPConnection::HTTPConnection(const HTTPURLTable &table, std::uint16_t serverPort, HTTPLimits limits)
    : m_table(table), m_port(serverPort), m_limits(limits)
{}

void HTTPConnection::answer(std::vector<HTTPPiece> &pieces, HTTPRequestContext &context, bool withBody)
{
    const std::size_t bodySize = context.bodySize();
    context.Headers.setValue("Content-Length", std::to_string(bodySize));
    std::string out;
    out += "HTTP/1.1 ";
    out += std::to_string(context.StatusCode);
    out += " N/A";
    out += HTTPServer::CRLF;
    for (int i = 0; i < context.Headers.Count(); ++i) {
        out += context.Headers.Key(i);
        out += ": ";
        out += HTTPServer::URLEncode(context.Headers.valueAt(i));
        out += HTTPServer::CRLF;
    }
    out += HTTPServer::CRLF;
    constexpr size_t kSmallBody = 4096;
    if (withBody && bodySize <= kSmallBody)
        out += context.bodyText();
    pieces.push_back({std::move(out), nullptr});
    if (withBody && bodySize > kSmallBody) {
        if (!context.SharedBody.empty()) {
            for (auto &piece : context.SharedBody)
                pieces.push_back({{}, std::move(piece)});
            context.SharedBody.clear();
        } else {
            pieces.push_back({std::move(context.Buffer), nullptr});
        }
    }
}

void HTTPConnection::refuse(std::vector<HTTPPiece> &out, std::int32_t code, std::string_view page, bool close)
{
    HTTPRequestContext context;
    context.StatusCode = code;
    context.Buffer = std::string(page);
    answer(out, context, true);
    if (close) {
        m_close = true;
        m_buffer.clear();
        m_pos = 0;
    }
}

std::string HTTPConnection::feed(std::string_view data)
{
    std::vector<HTTPPiece> pieces;
    feed(data, pieces);
    std::string out;
    for (const auto &p : pieces)
        out += p.view();
    return out;
}

void HTTPConnection::feed(std::string_view data, std::vector<HTTPPiece> &out, size_t outputBudget)
{
    m_heldBack = false;
    m_waitingForHead = false;
    if (m_close)
        return;
    m_buffer.append(data);

    size_t produced = 0;
    size_t counted = out.size();
    while (!m_close) {
        for (; counted < out.size(); ++counted)
            produced += out[counted].view().size();
        if (produced >= outputBudget) {
            // What is left waits until the answers so far have gone out.
            m_heldBack = m_pos < m_buffer.size();
            break;
        }
        const std::string_view buf = std::string_view(m_buffer).substr(m_pos);
        HTTPRequestContext context;
        const HTTPFrame frame = frameRequest(buf, m_limits, context);
        m_pos += frame.skip;
        if (frame.status == HTTPFrame::Status::HeadTooLarge) {
            refuse(out, 431, kPage431, true);
            break;
        }
        if (frame.status == HTTPFrame::Status::BodyTooLarge) {
            refuse(out, 413, kPage413, true);
            break;
        }
        if (frame.status == HTTPFrame::Status::BadLength) {
            refuse(out, 400, kPage400, true);
            break;
        }
        if (frame.status != HTTPFrame::Status::Complete) {
            m_waitingForHead = frame.status == HTTPFrame::Status::NeedHead;
            break;
        }
        m_pos += frame.total() - frame.skip;
        answerRequest(out, context, buf.substr(frame.skip, frame.headSize),
                      buf.substr(frame.skip + frame.headSize + 4, frame.bodySize));
    }

    // Drop what has been consumed once it is a large part of the buffer.
    if (m_pos > 0 && (m_pos == m_buffer.size() || m_pos > 65536)) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
}

void HTTPConnection::answerRequest(std::vector<HTTPPiece> &out, HTTPRequestContext &context, std::string_view head,
                                   std::string_view bodyBytes)
{
    const std::string body(bodyBytes);
    const size_t lineEnd = head.find(HTTPServer::CRLF);
    const std::string requestLine(head.substr(0, lineEnd));
    const bool hasHeaderLine = lineEnd != std::string_view::npos;

    const auto line = parseRequestLine(requestLine);
    // A request names one host: with two Host lines it is not known which one is meant.
    if (!line || !hasHeaderLine || headerLineCount(head, "Host") > 1) {
        refuse(out, 400, kPage400, false);
        return;
    }
    std::string query(line->query);
    if (line->method == "POST")
        query = query.empty() ? body : query + "&" + body;
    context.LoadVariables(query);
    context.Entity = body;

    if (requestAllowed(context, line->path, m_port)) {
        m_table.ForwardContext(line->path, context);
    } else {
        context.StatusCode = 403;
        context.SharedBody.clear();
        context.Buffer = std::string(kPage403);
    }
    // The client asked for the connection to end with this answer (HTTP/1.0 without keep-alive,
    // or "Connection: close"): whatever it sent after the request is not read.
    const bool last = closesAfterAnswer(line->version, context.requestHeaders());
    if (last)
        context.Headers.setValue("Connection", "close");
    // A HEAD answer has the headers of the page but not its body.
    answer(out, context, line->method != "HEAD");
    if (last) {
        m_close = true;
        m_buffer.clear();
        m_pos = 0;
    }
}
