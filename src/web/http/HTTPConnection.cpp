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
        if (HTTPDictionary::equalNoCase(HTTPServer::trimmed(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The values of the header lines of a request head (lines end in CR LF) that carry the given
// name, as sent (not decoded), blanks and tabs around them removed.
std::vector<std::string_view> headerValues(std::string_view head, std::string_view name)
{
    std::vector<std::string_view> values;
    size_t pos = head.find(HTTPServer::CRLF);
    while (pos != std::string_view::npos) {
        pos += HTTPServer::CRLF.size();
        const size_t end = head.find(HTTPServer::CRLF, pos);
        const std::string_view line = head.substr(pos, end == std::string_view::npos ? head.size() - pos : end - pos);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && HTTPDictionary::equalNoCase(line.substr(0, colon), name)) {
            values.push_back(HTTPServer::trimmed(line.substr(colon + 1)));
        }
        pos = end;
    }
    return values;
}

// Whether every header line of a request head (lines end in CR LF) is one field as RFC 9112
// has it: no blank or tab right before the colon that ends its name, and no line that begins
// with one (an obsolete fold, the rest of the line before). Heads that break this are read
// differently by different recipients.
bool headerLinesWellFormed(std::string_view head)
{
    size_t pos = head.find(HTTPServer::CRLF);
    while (pos != std::string_view::npos) {
        pos += HTTPServer::CRLF.size();
        const size_t end = head.find(HTTPServer::CRLF, pos);
        const std::string_view line = head.substr(pos, end == std::string_view::npos ? head.size() - pos : end - pos);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            return false;
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0 && (line[colon - 1] == ' ' || line[colon - 1] == '\t'))
            return false;
        pos = end;
    }
    return true;
}

// The origin ("http://host:port") that a Referer names: its text up to the path.
std::string_view refererOrigin(std::string_view referer)
{
    const size_t scheme = referer.find("://");
    if (scheme == std::string_view::npos)
        return referer;
    const size_t path = referer.find_first_of("/?#", scheme + 3);
    return referer.substr(0, path);
}

// Whether an origin ("http://host[:port]") is this server's, under the name the request used.
bool isOwnOrigin(std::string_view origin, const std::string *host, std::uint16_t serverPort)
{
    constexpr std::string_view scheme = "http://";
    if (origin.size() <= scheme.size() || !HTTPDictionary::equalNoCase(origin.substr(0, scheme.size()), scheme))
        return false;
    const std::string_view hostPort = origin.substr(scheme.size());
    if (!namesThisServer(hostPort, serverPort))
        return false;
    return !host || HTTPDictionary::equalNoCase(hostPort, *host);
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
        if (!isOwnOrigin(*origin, host, serverPort))
            return false;
    } else if (const std::string *referer = headers.find("Referer")) {
        // A browser that sends no Origin still names the page the request came from.
        if (!isOwnOrigin(refererOrigin(*referer), host, serverPort))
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

    // The head ends at the first empty line; a line may end in CR LF or in a bare LF.
    size_t lineStart = 0;
    size_t contentEnd = 0; // where the last line's text ended, before its line end
    bool bareLf = false;
    for (;;) {
        const size_t lf = buf.find('\n', lineStart);
        if (lf == std::string_view::npos || lf > limits.maxHead + 3) {
            // Up to three bytes of the empty line may already be here: a head of exactly the limit
            // is refused only once it cannot end within it, however the bytes arrive.
            frame.status =
                buf.size() > limits.maxHead + 3 ? HTTPFrame::Status::HeadTooLarge : HTTPFrame::Status::NeedHead;
            return frame;
        }
        const bool cr = lf > lineStart && buf[lf - 1] == '\r';
        const size_t textEnd = cr ? lf - 1 : lf;
        if (textEnd == lineStart && lineStart > 0) {
            frame.headSize = contentEnd;
            frame.endSize = lf + 1 - contentEnd;
            break;
        }
        bareLf = bareLf || !cr;
        contentEnd = textEnd;
        lineStart = lf + 1;
    }
    if (frame.headSize > limits.maxHead) {
        frame.status = HTTPFrame::Status::HeadTooLarge;
        return frame;
    }
    std::string_view head = buf.substr(0, frame.headSize);
    if (bareLf) {
        for (size_t i = 0; i < head.size(); ++i) {
            if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r'))
                frame.crlfHead += '\r';
            frame.crlfHead += head[i];
        }
        head = frame.crlfHead;
    }
    if (!headerLinesWellFormed(head)) {
        frame.status = HTTPFrame::Status::BadHeader;
        return frame;
    }
    context.LoadRequestParameters(head);

    // A coded body (chunked, ...) is not decoded here; its length cannot be known.
    if (!headerValues(head, "Transfer-Encoding").empty()) {
        frame.status = HTTPFrame::Status::Coded;
        return frame;
    }
    // Body framing by Content-Length: digits only; several lines must agree.
    const std::vector<std::string_view> lengths = headerValues(head, "Content-Length");
    for (std::string_view value : lengths) {
        const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digits || value != lengths.front()) {
            frame.status = HTTPFrame::Status::BadLength;
            return frame;
        }
    }
    if (!lengths.empty()) {
        for (char c : lengths.front()) {
            frame.bodySize = frame.bodySize * 10 + static_cast<size_t>(c - '0');
            if (frame.bodySize > limits.maxBody) {
                frame.status = HTTPFrame::Status::BodyTooLarge;
                return frame;
            }
        }
    }
    frame.status = buf.size() < frame.headSize + frame.endSize + frame.bodySize ? HTTPFrame::Status::NeedBody
                                                                                : HTTPFrame::Status::Complete;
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
    m_waitingForRequest = false;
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
        if (frame.status == HTTPFrame::Status::BadLength || frame.status == HTTPFrame::Status::BadHeader) {
            refuse(out, 400, kPage400, true);
            break;
        }
        if (frame.status == HTTPFrame::Status::Coded) {
            refuse(out, 501, kPage501, true);
            break;
        }
        if (frame.status != HTTPFrame::Status::Complete) {
            m_waitingForHead = frame.status == HTTPFrame::Status::NeedHead;
            m_waitingForRequest = frame.status != HTTPFrame::Status::Empty;
            break;
        }
        m_pos += frame.total() - frame.skip;
        const std::string_view head =
            frame.crlfHead.empty() ? buf.substr(frame.skip, frame.headSize) : std::string_view(frame.crlfHead);
        answerRequest(out, context, head, buf.substr(frame.skip + frame.headSize + frame.endSize, frame.bodySize));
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
    const size_t hosts = headerValues(head, "Host").size();
    // HTTP/1.1 names its host, once: with none or two it is not known which one is meant.
    if (!line || !hasHeaderLine || hosts > 1 || (line->version == "HTTP/1.1" && hosts == 0)) {
        refuse(out, 400, kPage400, false);
        return;
    }
    if (line->method != "GET" && line->method != "HEAD" && line->method != "POST") {
        refuse(out, 501, kPage501, false);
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
