#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HTTPDictionary;
class HTTPRequestContext;
class HTTPURLTable;

// Bounds on what one request may hold.
struct HTTPLimits
{
    size_t maxHead = 64 * 1024;   // request line and header lines; more gets 431
    size_t maxBody = 1024 * 1024; // Content-Length; more gets 413
};

// The parts of a request line "METHOD PATH[?QUERY] VERSION". The path runs up to the first "?"
// or, without one, up to the last blank; the query (never empty when present) up to the last blank.
struct HTTPRequestLine
{
    std::string_view method;
    std::string_view path;
    std::string_view query;
    std::string_view version;
};
std::optional<HTTPRequestLine> parseRequestLine(std::string_view line);

// Whether the connection ends after the answer to a request: HTTP/1.0 without "Connection:
// keep-alive", or any request with "Connection: close".
bool closesAfterAnswer(std::string_view version, const HTTPDictionary &headers);

// Where the next request in the received bytes stands. Sizes count from the start of the bytes
// given to frameRequest.
struct HTTPFrame
{
    enum class Status {
        Empty,        // nothing but empty lines yet
        NeedHead,     // the head has not ended yet
        NeedBody,     // the head is complete, the body is not
        Complete,     // a whole request: skip + headSize + 4 + bodySize bytes
        HeadTooLarge, // 431, then close
        BodyTooLarge, // 413, then close
        BadLength,    // a Content-Length that is not all digits, or two that differ: 400, then close
        BadHeader,    // a blank before a header name's colon, or a folded header line: 400, then close
        Coded,        // a Transfer-Encoding, which this server does not decode: 501, then close
    };
    Status status = Status::Empty;
    size_t skip = 0;     // empty lines before the request line
    size_t headSize = 0; // request line and header lines, without the empty line after them
    size_t endSize = 4;  // the line end after the head and the empty line (CR LF or a bare LF each)
    size_t bodySize = 0; // from Content-Length (none: no body)
    // The head with every line ending in CR LF, when some of its lines end in a bare LF.
    std::string crlfHead;

    size_t total() const { return skip + headSize + endSize + bodySize; }
};
// Frames the next request of buf by RFC 9112: a head whose lines end in CR LF or a bare LF, then
// as many body bytes as Content-Length says. The head's header lines and cookies are loaded into
// context on the way.
HTTPFrame frameRequest(std::string_view buf, const HTTPLimits &limits, HTTPRequestContext &context);

// Whether a request may be answered: a Host header, when present, must name this computer
// (127.0.0.1, localhost or [::1]) with the server's port; the form submission must also not come
// from another origin or another site (by Origin, or by Referer when Origin is absent).
bool requestAllowed(const HTTPRequestContext &context, std::string_view path, std::uint16_t serverPort);

// One piece of the bytes to send: bytes of its own, or a body shared with the page that keeps it.
struct HTTPPiece
{
    std::string bytes;
    std::shared_ptr<const std::string> shared;
    std::string_view view() const { return shared ? std::string_view(*shared) : std::string_view(bytes); }
};

// The request loop of one connection, without the socket: bytes go in through feed(), every
// complete request in them is framed, parsed, answered through the URL table, and the answers
// come back in order. A partial request waits in the buffer for more bytes.
class HTTPConnection
{
public:
    HTTPConnection(const HTTPURLTable &table, std::uint16_t serverPort, HTTPLimits limits = {});

    // Takes the bytes that arrived and returns the bytes to send back (possibly none).
    std::string feed(std::string_view data);
    // The same, with the answers appended to out as pieces to send in order (a large body is a
    // piece of its own, handed over without a copy; a shared body stays shared). Once the answers of this call reach
    // outputBudget bytes, further complete requests wait in the buffer (heldBack()); a later
    // call, with or without new bytes, goes on with them.
    void feed(std::string_view data, std::vector<HTTPPiece> &out, size_t outputBudget = SIZE_MAX);
    // True when the last feed() stopped at its output budget with a complete request left.
    bool heldBack() const { return m_heldBack; }
    // True once a request was refused in a way that ends the connection (431, 413, a bad
    // Content-Length) or asked for the connection to end with its answer: send what feed()
    // returned, then close. Later bytes are ignored.
    bool closeRequested() const { return m_close; }
    // Bytes received and not yet consumed by a complete request.
    size_t pending() const { return m_buffer.size() - m_pos; }
    // True when the bytes received so far end in a request head that is not complete yet.
    bool waitingForHead() const { return m_waitingForHead; }
    // True when they end in a request whose head or body is not complete yet.
    bool waitingForRequest() const { return m_waitingForRequest; }

    static constexpr std::string_view kPage400 =
        "<html><head><title>400: Bad Request</title></head><body><h2>400: Bad Request</h2><p>The request "
        "could not be understood.</p></body></html>";
    static constexpr std::string_view kPage403 =
        "<html><head><title>403: Forbidden</title></head><body><h2>403: Forbidden</h2><p>This server "
        "answers only its own pages on this computer.</p></body></html>";
    static constexpr std::string_view kPage413 =
        "<html><head><title>413: Content Too Large</title></head><body><h2>413: Content Too Large</h2><p>The "
        "request body is too large.</p></body></html>";
    static constexpr std::string_view kPage501 =
        "<html><head><title>501: Not Implemented</title></head><body><h2>501: Not Implemented</h2><p>This server "
        "does not support the request.</p></body></html>";
    static constexpr std::string_view kPage431 =
        "<html><head><title>431: Request Header Fields Too Large</title></head><body><h2>431: Request Header "
        "Fields Too Large</h2><p>The request head is too large.</p></body></html>";

private:
    void answer(std::vector<HTTPPiece> &out, HTTPRequestContext &context, bool withBody);
    void answerRequest(std::vector<HTTPPiece> &out, HTTPRequestContext &context, std::string_view head,
                       std::string_view body);
    void refuse(std::vector<HTTPPiece> &out, std::int32_t code, std::string_view page, bool close);

    const HTTPURLTable &m_table;
    std::uint16_t m_port;
    HTTPLimits m_limits;
    std::string m_buffer;
    size_t m_pos = 0;
    bool m_close = false;
    bool m_heldBack = false;
    bool m_waitingForHead = false;
    bool m_waitingForRequest = false;
};
