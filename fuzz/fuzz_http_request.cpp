// Feeds arbitrary bytes to the request loop of one web-server connection, whole and in chunks,
// and checks what it answers.
#include "web/http/HTTPConnection.h"
#include "web/http/HTTPRequestContext.h"
#include "web/http/HTTPRequestHandler.h"
#include "web/http/HTTPURLTable.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// A page that answers with the sizes of what it read of the request (not the bytes themselves,
// so that no request text can look like a status line inside an answer's body).
class EchoPage : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &c) override
    {
        c.Buffer = std::to_string(c.Variable("a").size()) + "|" + std::to_string(c.Variable("recnum").size()) + "|" +
                   std::to_string(c.Cookie("session-id").size()) + "|" + std::to_string(c.Entity.size());
        if (c.Variable("cookie") == "1")
            c.SetCookie("n", c.Variable("a"), std::nullopt, c.Variable("path"), ".", false);
        c.StatusCode = 200;
    }
};

class FailingPage : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &c) override
    {
        c.Print("partial");
        throw std::runtime_error("failing page");
    }
};

const HTTPURLTable &table()
{
    static HTTPURLTable *t = [] {
        auto *u = new HTTPURLTable;
        auto echo = std::make_shared<EchoPage>();
        u->AddURL("/echo", echo);
        u->AddURL("/index.htm", echo);
        u->AddURL("/submitform.html", echo);
        u->AddURL("/boom", std::make_shared<FailingPage>());
        return u;
    }();
    return *t;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Every answer begins with a status line of a code this server uses and " N/A", followed by its
// Content-Length, a cookie, or the notice that the connection ends with it.
void checkAnswers(std::string_view out)
{
    size_t pos = 0;
    while ((pos = out.find("HTTP/1.1 ", pos)) != std::string_view::npos) {
        if (pos + 16 > out.size())
            break;
        const std::string_view code = out.substr(pos + 9, 7);
        if (code.substr(3) == " N/A") {
            const std::string_view c = code.substr(0, 3);
            check(c == "200" || c == "400" || c == "403" || c == "404" || c == "413" || c == "431" || c == "500" ||
                  c == "501");
            check(out.substr(pos + 16, 18) == "\r\nContent-Length: " ||
                  out.substr(pos + 16, 14) == "\r\nSet-Cookie: " ||
                  out.substr(pos + 16, 21) == "\r\nConnection: close\r\n");
        }
        pos += 9;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned seed = data[0];
    const std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);
    const HTTPLimits limits{2048, 2048};

    HTTPConnection whole(table(), 8080, limits);
    const std::string outWhole = whole.feed(input);
    check(outWhole.empty() || outWhole.compare(0, 9, "HTTP/1.1 ") == 0);
    checkAnswers(outWhole);
    check(whole.pending() <= input.size());

    // The same bytes in pieces must give the same answers: framing does not depend on how the
    // bytes arrive.
    HTTPConnection pieces(table(), 8080, limits);
    std::string outPieces;
    size_t pos = 0;
    unsigned step = seed | 1;
    while (pos < input.size()) {
        const size_t n = std::min<size_t>(input.size() - pos, 1 + (step % 97));
        outPieces += pieces.feed(input.substr(pos, n));
        pos += n;
        step = step * 1103515245u + 12345u;
    }
    check(outPieces == outWhole);
    check(pieces.pending() == whole.pending());
    check(pieces.closeRequested() == whole.closeRequested());
    if (whole.closeRequested())
        check(whole.feed("GET /echo HTTP/1.1\r\nX: 1\r\n\r\n").empty());
    return 0;
}
