/*
 * Feeds raw request bytes to an HTTPConnection and compares the exact bytes that come back, so a
 * change in a status line, a header or the header order shows up as a failure. Most tests share a
 * fixture in which a route table sends requests to an echo page that reports the variables and
 * body it received and counts its calls. A connection keeps unfinished input between calls, so the
 * order of feeds within a test matters, and a connection that has asked to close gives no more
 * answers. One test needs no connection: it checks the request line parser against a regular
 * expression.
 */
#include "web/http/HTTPConnection.h"
#include "web/http/HTTPRequestContext.h"
#include "web/http/HTTPRequestHandler.h"
#include "web/http/HTTPURLTable.h"

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

namespace {

// A page that shows what it was given: method-independent, variables and body.
class EchoHandler : public HTTPRequestHandler
{
public:
    // The text has a fixed shape, so a test can tell a variable that was parsed from a body that
    // merely arrived. An absent variable shows as nothing after its equals sign: a request for
    // /echo?a=1 gives "a=1;b=;entity=".
    void HandleRequest(HTTPRequestContext &c) override
    {
        ++calls;
        c.Buffer = "a=" + c.Variable("a") + ";b=" + c.Variable("b") + ";entity=" + c.Entity;
        c.StatusCode = 200;
    }
    // Tests compare this count before and after a feed to see whether a request reached the page
    // at all, which the answer alone does not prove.
    int calls = 0;
};

// Builds the full expected answer for a page that sets no headers of its own. The length is
// body.size(), which counts bytes, so a two-byte UTF-8 character adds two.
std::string response(int code, const std::string &body)
{
    return "HTTP/1.1 " + std::to_string(code) + " N/A\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// Members are built in declaration order, so table must stay above conn, which takes it in its
// constructor. GoogleTest makes a new fixture for each test, so routes, buffered bytes and the
// call count do not carry over.
struct ConnectionTest : ::testing::Test
{
    void SetUp() override
    {
        // The routes are added after conn was built, so these tests also rely on the connection
        // seeing later additions to the table. Both paths lead to the same page; they differ in
        // that /submitform.html is refused when a request comes from another site.
        table.AddURL("/echo", echo);
        table.AddURL("/submitform.html", echo);
    }
    // The fixture keeps its own pointer beside the one given to the table, so that tests can read
    // the call count.
    std::shared_ptr<EchoHandler> echo = std::make_shared<EchoHandler>();
    HTTPURLTable table;
    // The first limit is for the head of a request and the second for its body, both in bytes.
    // They are small so that the tests can reach them with short strings.
    HTTPConnection conn{table, 8080, HTTPLimits{1024, 100}};
};

} // namespace

TEST_F(ConnectionTest, AnswersWithTheStatusLineAndOneHeader)
{
    // Nothing may stay in the buffer after a complete request, or the next one would be read from
    // the wrong byte. The 404 that follows on the same connection depends on this.
    EXPECT_EQ(conn.feed("GET /echo?a=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"), response(200, "a=1;b=;entity="));
    EXPECT_EQ(conn.pending(), 0u);
    EXPECT_EQ(conn.feed("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX: y\r\n\r\n"),
              response(404, std::string(HTTPRequestContext::kPage404)));
}

TEST_F(ConnectionTest, PostBodyJoinsTheQuery)
{
    // The third case has the same body as the first but uses GET: the body still reaches Entity,
    // yet its b=2 does not become a variable. The last body is three characters but four bytes, so
    // counting characters would leave the request waiting or cut it wrongly.
    const std::pair<std::string, std::string> cases[] = {
        {"POST /echo?a=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 3\r\n\r\nb=2", "a=1;b=2;entity=b=2"},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 3\r\n\r\nb=2", "a=;b=2;entity=b=2"},
        {"GET /echo?a=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 3\r\n\r\nb=2", "a=1;b=;entity=b=2"},
        // Lengths count bytes, not characters.
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 4\r\n\r\nb=\xC3\xA9",
         "a=;b=\xC3\xA9;entity=b=\xC3\xA9"},
    };
    for (const auto &[req, body] : cases)
        EXPECT_EQ(conn.feed(req), response(200, body)) << req;
}

TEST_F(ConnectionTest, PartialRequestsWaitAndPipelinedOnesAreAnsweredInOrder)
{
    // The body is exactly ten bytes. The first cut, after 20 bytes, falls between the CR and LF
    // that end the request line; the second leaves six body bytes to come, so the head is complete
    // and only "b=12" of the body has arrived. The page must not run until the last piece is in.
    const std::string post = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 10\r\n\r\nb=12345678";
    EXPECT_EQ(conn.feed(post.substr(0, 20)), "");
    EXPECT_EQ(conn.feed(post.substr(20, post.size() - 20 - 6)), "");
    EXPECT_EQ(echo->calls, 0);
    EXPECT_EQ(conn.feed(post.substr(post.size() - 6)), response(200, "a=;b=12345678;entity=b=12345678"));
    EXPECT_EQ(echo->calls, 1);

    // Two whole requests and a third cut inside its version. One call must return both answers
    // joined in order and keep the rest, which the next feed completes with "TP/1.1".
    const std::string three = "GET /echo?a=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\nGET /echo?a=2 "
                              "HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\nGET /echo?a=3 HT";
    EXPECT_EQ(conn.feed(three), response(200, "a=1;b=;entity=") + response(200, "a=2;b=;entity="));
    EXPECT_EQ(conn.feed("TP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"), response(200, "a=3;b=;entity="));
    // Body bytes without a Content-Length are taken as the start of the next request.
    EXPECT_EQ(conn.feed("GET /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\nxyz"),
              response(200, "a=;b=;entity="));
    // The three bytes left are "xyz".
    EXPECT_EQ(conn.pending(), 3u);
}

// Header values a page stores go out percent-encoded, after which the length follows; a CR LF in
// a value cannot start a header line of its own.
TEST_F(ConnectionTest, ResponseHeaderValuesAreEncoded)
{
    class CookiePage : public HTTPRequestHandler
    {
    public:
        void HandleRequest(HTTPRequestContext &c) override
        {
            // The blank before "path" comes out as %20 in the expected header, so encoding covers
            // the whole assembled value and not just the part taken from the request. The nullopt,
            // "." and false arguments leave no trace in the header.
            c.SetCookie("a", c.Variable("v"), std::nullopt, "/x", ".", false);
            // The page's own length must be overridden by the real size of the buffer, here 2 for
            // "ok". If 999 went out, a client would wait for bytes that do not come or take later
            // answers as part of this body.
            c.Headers.setValue("Content-Length", "999");
            c.Buffer = "ok";
            c.StatusCode = 200;
        }
    };
    table.AddURL("/cookie", std::make_shared<CookiePage>());
    EXPECT_EQ(conn.feed("GET /cookie?v=1%0D%0AX-Evil:%201 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\n"),
              "HTTP/1.1 200 N/A\r\nSet-Cookie: a=1%0D%0AX-Evil:%201;%20path=/x\r\nContent-Length: 2\r\n\r\nok");
}

// With an output budget, complete requests beyond it wait in the buffer and are answered, in
// order, by later calls.
TEST_F(ConnectionTest, OutputBudgetHoldsBackTheRest)
{
    // Three whole requests and the first eight bytes of a fourth, so the test can tell requests
    // held back by the budget from one that is simply incomplete.
    const std::string three = "GET /echo?a=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\nGET /echo?a=2 "
                              "HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\n"
                              "GET /echo?a=3 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\nGET /ech";
    std::vector<HTTPPiece> pieces;
    // Captures by reference, so each call reads what pieces holds at that moment. The comparisons
    // expect one piece for each answer, not one for all of them.
    const auto out = [&] {
        std::vector<std::string> texts;
        for (const HTTPPiece &p : pieces)
            texts.emplace_back(p.view());
        return texts;
    };
    // The first answer is far longer than a budget of 1 and is still sent whole. The budget stops
    // further answers but does not cut or block the first, so even a tiny budget makes progress.
    conn.feed(three, pieces, 1);
    EXPECT_EQ(out(), std::vector<std::string>{response(200, "a=1;b=;entity=")});
    EXPECT_TRUE(conn.heldBack());
    pieces.clear();
    // An empty feed adds no input and just resumes the waiting requests. The budget is the exact
    // size of the two remaining answers, which have equal length, so both must fit.
    conn.feed("", pieces, 2 * response(200, "a=2;b=;entity=").size());
    EXPECT_EQ(out(), (std::vector<std::string>{response(200, "a=2;b=;entity="), response(200, "a=3;b=;entity=")}));
    EXPECT_TRUE(conn.heldBack()); // the start of a fourth request is left
    pieces.clear();
    // This completes "GET /ech" and leaves nothing behind it, so heldBack turns false although the
    // answer again exceeds the budget.
    conn.feed("o HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\n", pieces, 1);
    EXPECT_EQ(out(), std::vector<std::string>{response(200, "a=;b=;entity=")});
    EXPECT_FALSE(conn.heldBack());
    // Four answers and four calls: a request that had to wait is not run a second time when it is
    // resumed.
    EXPECT_EQ(echo->calls, 4);
}

// The length is that of the body a GET would have received, 13 bytes for "a=;b=;entity=", but no
// body follows. The answer to the next request must therefore start right after the empty line, or
// the client would lose its place.
TEST_F(ConnectionTest, HeadGetsHeadersWithoutTheBody)
{
    EXPECT_EQ(conn.feed("HEAD /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\nGET /echo?a=9 HTTP/1.1\r\nHost: "
                        "127.0.0.1:8080\r\nH: 1\r\n\r\n"),
              "HTTP/1.1 200 N/A\r\nContent-Length: 13\r\n\r\n" + response(200, "a=9;b=;entity="));
}

// The end of each of these requests is still known, so the connection can refuse it and read on.
// All cases share one connection, which makes each later case a check that the one before left no
// bytes behind.
TEST_F(ConnectionTest, MalformedRequestsGet400AndTheConnectionGoesOn)
{
    const std::string page400 = response(400, std::string(HTTPConnection::kPage400));
    // In order: no Host, no path, and a question mark with no query after it. In the fourth, the
    // second line would pass as a request line by itself, so a search that went beyond the first
    // line would wrongly serve /echo.
    for (const char *bad :
         {"GET /echo HTTP/1.1\r\n\r\n", "GET\r\nH: 1\r\n\r\n",
          "GET /echo? HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\n", "junk line\r\nX-A: /echo HTTP/1.1\r\n\r\n",
          // Two Host lines: which one is meant is not known, whichever comes last.
          "GET /echo HTTP/1.1\r\nHost: evil.example\r\nhost: 127.0.0.1:8080\r\n\r\n",
          "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nHOST: 127.0.0.1:8080\r\n\r\n"}) {
        EXPECT_EQ(conn.feed(bad), page400) << bad;
        EXPECT_FALSE(conn.closeRequested());
    }
    EXPECT_EQ(echo->calls, 0); // a header line never stands in for the request line
    // Empty lines before a request are skipped.
    EXPECT_EQ(conn.feed("\r\n\r\nGET /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\n"),
              response(200, "a=;b=;entity="));
}

// The limits must hold on what has been received or announced, without waiting for the rest. After
// such a refusal the start of the next request is unknown, so the connection has to end.
TEST_F(ConnectionTest, OversizedHeadsAndBodiesAreRefusedAndClosed)
{
    // The head has no empty line yet, but at 45 + 1100 = 1145 bytes it is already beyond 1024, so
    // it is refused at once. Later input, even a valid request, gets no answer.
    HTTPConnection longHead(table, 8080, HTTPLimits{1024, 100});
    EXPECT_EQ(longHead.feed("GET /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX: " + std::string(1100, 'a')),
              response(431, std::string(HTTPConnection::kPage431)));
    EXPECT_TRUE(longHead.closeRequested());
    EXPECT_EQ(longHead.feed("GET /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\n"), "");

    // A head of exactly the limit is served, also when its empty line arrives byte by byte; one
    // byte more is refused.
    for (const size_t size : {size_t(1024), size_t(1025)}) {
        std::string head = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX: ";
        // The text before the filler is 45 bytes, so 979 or 980 letters are added. The limit does
        // not count the closing CR LF CR LF: with 1024 bytes in and "\r\n\r" behind them, the
        // buffer holds 1027 bytes and must still wait for the last LF instead of refusing.
        head.append(size - head.size(), 'a');
        HTTPConnection conn(table, 8080, HTTPLimits{1024, 100});
        std::string out = conn.feed(head);
        for (const char c : std::string("\r\n\r\n"))
            out += conn.feed(std::string(1, c));
        EXPECT_EQ(out.substr(0, 16), size == 1024 ? "HTTP/1.1 200 N/A" : "HTTP/1.1 431 N/A") << size;
    }

    // Only the head is sent. The announced 101 bytes are enough for the refusal, so the body need
    // not be received first.
    HTTPConnection bigBody(table, 8080, HTTPLimits{1024, 100});
    EXPECT_EQ(bigBody.feed("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 101\r\n\r\n"),
              response(413, std::string(HTTPConnection::kPage413)));
    EXPECT_TRUE(bigBody.closeRequested());

    // This length does not fit in 64 bits. It must count as too large and give 413; a value that
    // wrapped around could look small and be accepted.
    HTTPConnection huge(table, 8080, HTTPLimits{1024, 100});
    EXPECT_EQ(
        huge.feed("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 99999999999999999999999999\r\n\r\n"),
        response(413, std::string(HTTPConnection::kPage413)));

    // A sign makes the length invalid, not too large, hence 400. The connection also closes,
    // because nothing tells whether "abc" is a body or the next request.
    HTTPConnection negative(table, 8080, HTTPLimits{1024, 100});
    EXPECT_EQ(negative.feed("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: -3\r\n\r\nabc"),
              response(400, std::string(HTTPConnection::kPage400)));
    EXPECT_TRUE(negative.closeRequested());

    // A body of exactly 100 bytes is accepted, so the limit is inclusive. The first 16 characters
    // are the whole status line, which is all this check needs.
    HTTPConnection atLimit(table, 8080, HTTPLimits{1024, 100});
    EXPECT_EQ(
        atLimit
            .feed("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'z'))
            .substr(0, 16),
        "HTTP/1.1 200 N/A");
}

TEST_F(ConnectionTest, ForeignHostsAndCrossSiteSubmissionsGet403)
{
    const std::string page403 = response(403, std::string(HTTPConnection::kPage403));
    const struct
    {
        // One or more header lines joined by CR LF, without the last line end, which the loop adds
        // together with the empty line.
        const char *headers;
        const char *path;
        bool allowed;
    } cases[] = {
        {"Host: 127.0.0.1:8080", "/echo", true},
        {"Host: LOCALHOST:8080", "/echo", true},
        {"Host: [::1]:8080", "/echo", true},
        {"Host: evil.example:8080", "/echo", false},
        {"Host: 127.0.0.1:8081", "/echo", false},
        {"Host: 127.0.0.1", "/echo", false},
        {"Host: 127.0.0.1.evil.example:8080", "/echo", false},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://evil.example", "/echo", true},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080", "/submitform.html", true},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://evil.example", "/submitform.html", false},
        {"Host: 127.0.0.1:8080\r\nOrigin: null", "/submitform.html", false},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://localhost:8080", "/submitform.html", false},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:9999", "/SubmitForm.html", false},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-origin", "/submitform.html", true},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: none", "/submitform.html", true},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-site", "/submitform.html", false},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: cross-site", "/submitform.html", false},
        // Without Origin, the Referer tells where a form came from.
        {"Host: 127.0.0.1:8080\r\nReferer: http://127.0.0.1:8080/schedule.html?recnum=1", "/submitform.html", true},
        {"Host: 127.0.0.1:8080\r\nReferer: http://evil.example/form.html", "/submitform.html", false},
        {"Host: 127.0.0.1:8080\r\nReferer: http://127.0.0.1:8080.evil.example/", "/submitform.html", false},
        {"Host: 127.0.0.1:8080\r\nReferer: http://127.0.0.1:9999/", "/submitform.html", false},
        {"Host: 127.0.0.1:8080\r\nReferer: evil", "/submitform.html", false},
        {"Host: 127.0.0.1:8080\r\nReferer: http://evil.example/", "/echo", true},
    };
    for (const auto &c : cases) {
        // The count proves that a refusal is decided before the page runs; a 403 sent after the
        // form had been acted on would be too late. The connection is shared by all cases, so a
        // 403 must also leave it open.
        const int before = echo->calls;
        const std::string out = conn.feed(std::string("GET ") + c.path + " HTTP/1.1\r\n" + c.headers + "\r\n\r\n");
        if (c.allowed)
            EXPECT_EQ(out.substr(0, 16), "HTTP/1.1 200 N/A") << c.headers << " " << c.path;
        else
            EXPECT_EQ(out, page403) << c.headers << " " << c.path;
        EXPECT_EQ(echo->calls, before + (c.allowed ? 1 : 0));
    }
}

// The request line is read by hand; it must split a line exactly as the pattern
// ^([^\s\r\n]+) ([^\?\r\n]+)(\?([^\r\n]+))? ([^\r\n]+)$ does when matched against that line.
TEST(HTTPRequestLine, SplitsLikeTheRequestLinePattern)
{
    const QRegularExpression pattern(QStringLiteral(R"(^([^\s\r\n]+) ([^\?\r\n]+)(\?([^\r\n]+))? ([^\r\n]+)$)"));
    // The odd lines test how greedy matching and backtracking divide the blanks. "GET /a b c
    // HTTP/1.1" has the path "/a b c", because the last blank starts the version. "GET /a b?q" has
    // no blank after the question mark, so no query is possible and it splits into the path "/a"
    // and the version "b?q". "GET /a?x" has no version left and does not match.
    const char *lines[] = {
        "GET /index.htm HTTP/1.1",
        "GET /schedule.html?recnum=5 HTTP/1.1",
        "GET /a b c HTTP/1.1",
        "GET /a?b c d HTTP/1.1",
        "GET /a? HTTP/1.1",
        "GET /a?x HTTP/1.1",
        "GET /a?x",
        "GET ?x HTTP/1.1",
        "GET /a?b?c HTTP/1.1",
        "GET /a HTTP/1.1 ",
        "GET  /a HTTP/1.1",
        "GET\t/a HTTP/1.1",
        "GET /a",
        "GET /a?q HTTP 1",
        "GET /a?q  ",
        "GET /a?q r  ",
        "GET /a b?q",
        "GET /a?q x?y z",
        "GET /a ?q x",
        "GET /a ? x",
        " GET /a HTTP/1.1",
        "",
        "POST /submitform.html?a=1 HTTP/1.0",
    };
    for (const char *l : lines) {
        const auto m = pattern.match(QString::fromLatin1(l));
        const auto ours = parseRequestLine(l);
        // ASSERT ends the test on a disagreement, so the comparisons below run only when both
        // sides found a match.
        ASSERT_EQ(m.hasMatch(), ours.has_value()) << '"' << l << '"';
        if (!ours)
            continue;
        EXPECT_EQ(m.captured(1).toStdString(), ours->method) << l;
        EXPECT_EQ(m.captured(2).toStdString(), ours->path) << l;
        // Group 3 includes the question mark and group 4 is the query without it. A group that
        // took no part gives an empty string, so a line without a query must leave ours->query
        // empty.
        EXPECT_EQ(m.captured(4).toStdString(), ours->query) << l;
        EXPECT_EQ(m.captured(5).toStdString(), ours->version) << l;
    }
}

// The connection ends with the answer when the client asked for that: HTTP/1.0 unless it asked
// to keep the connection, any version with "Connection: close". Pipelined requests behind such
// a request are not answered.
TEST_F(ConnectionTest, ClosesAfterTheAnswerWhenTheClientAsksForIt)
{
    // The Connection line comes before the length, and the body is the 13-byte echo without
    // variables.
    const std::string closing = "HTTP/1.1 200 N/A\r\nConnection: close\r\nContent-Length: 13\r\n\r\na=;b=;entity=";
    // The header is a comma-separated list whose items are compared whole, ignoring case and outer
    // blanks: "TE, close" closes but "closed" does not. When both keep-alive and close are given,
    // close wins.
    const struct
    {
        const char *version;
        const char *headers;
        bool closes;
    } cases[] = {
        {"HTTP/1.0", "", true},
        {"HTTP/1.0", "Connection: keep-alive\r\n", false},
        {"HTTP/1.0", "connection: Keep-Alive\r\n", false},
        {"HTTP/1.0", "Connection: Upgrade, keep-alive\r\n", false},
        {"HTTP/1.0", "Connection: keep-alive, close\r\n", true},
        {"HTTP/1.1", "", false},
        {"HTTP/1.1", "Connection: close\r\n", true},
        {"HTTP/1.1", "CONNECTION:  Close \r\n", true},
        {"HTTP/1.1", "Connection: TE, close\r\n", true},
        {"HTTP/1.1", "Connection: closed\r\n", false},
        {"HTTP/1.1", "Connection: keep-alive\r\n", false},
    };
    for (const auto &c : cases) {
        // Each case needs its own connection, since one that has closed would answer nothing in
        // the next case.
        HTTPConnection one(table, 8080);
        // The headers field brings its own line end, so an empty one adds no line and the final CR
        // LF still forms the empty line that ends the head.
        const std::string request =
            std::string("GET /echo ") + c.version + "\r\nHost: 127.0.0.1:8080\r\n" + c.headers + "\r\n";
        const std::string out = one.feed(request + "GET /echo?a=2 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nH: 1\r\n\r\n");
        if (c.closes) {
            EXPECT_EQ(out, closing) << request;
        } else {
            EXPECT_EQ(out, response(200, "a=;b=;entity=") + response(200, "a=2;b=;entity=")) << request;
        }
        EXPECT_EQ(one.closeRequested(), c.closes) << request;
    }
}

// Requests are framed by RFC 9112: a length that cannot be trusted ends the connection, an
// unsupported method or a missing Host is refused, and bare LF line ends are read like CR LF.
TEST_F(ConnectionTest, FramingFollowsRfc9112)
{
    // Sent behind each case to show where the connection thinks the request ended. If a body were
    // framed wrongly, this request would be swallowed or read from the middle, and its "a=next"
    // answer would be missing.
    const std::string next = "GET /echo?a=next HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
    // The status alone does not decide whether the connection closes. A 501 for Transfer-Encoding
    // closes, since the body's end is unknown, while a 501 for a method does not; likewise a 400
    // for a bad length closes but one for a missing Host does not. Method names are
    // case-sensitive, so "get" is refused. Two equal Content-Length lines pass, but the list "3,
    // 3" in one line is refused.
    const struct
    {
        std::string request;
        int status;
        bool closes;
        const char *body; // the echo's answer for a 200
    } cases[] = {
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nb=2\r\n0\r\n\r\n", 501,
         true, nullptr},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 3\r\ntransfer-encoding: gzip\r\n\r\nb=2", 501,
         true, nullptr},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 3\r\nContent-Length: 0\r\n\r\nb=2", 400, true,
         nullptr},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 5, 0\r\n\r\nb=2&c", 400, true, nullptr},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 3, 3\r\n\r\nb=2", 400, true, nullptr},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: x\r\n\r\n", 400, true, nullptr},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 3x\r\n\r\nb=2", 400, true, nullptr},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length:\r\n\r\n", 400, true, nullptr},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: +3\r\n\r\nb=2", 400, true, nullptr},
        // A blank or tab before a header name's colon, or a folded line, is read differently by
        // different recipients: here one would see a chunked body, another none at all.
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nTransfer-Encoding : chunked\r\n\r\n3\r\nb=2\r\n0\r\n\r\n", 400,
         true, nullptr},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length\t: 3\r\n\r\nb=2", 400, true, nullptr},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Note: a\r\n Transfer-Encoding: "
         "chunked\r\n\r\n3\r\nb=2\r\n0\r\n\r\n",
         400, true, nullptr},
        {"GET /echo?a=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Note: a\r\n\tb\r\n\r\n", 400, true, nullptr},
        {"GET /echo?a=1 HTTP/1.1\n Host: 127.0.0.1:8080\nX: 1\n\n", 400, true, nullptr},
        // Blanks after the colon, and inside a value, are the value's own.
        {"GET /echo?a=1 HTTP/1.1\r\nHost:127.0.0.1:8080\r\nX-Note: a b :c\r\n\r\n", 200, false, "a=1;b=;entity="},
        // The same length twice is one length; blanks and tabs around it are not part of it.
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 3\r\ncontent-length:\t3 \r\n\r\nb=2", 200,
         false, "a=;b=2;entity=b=2"},
        {"PUT /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 501, false, nullptr},
        {"TRACE /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 501, false, nullptr},
        {"FOO /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 501, false, nullptr},
        {"get /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 501, false, nullptr},
        // A body sent with a refused method is framed, and not taken as the next request.
        {"DELETE /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 5\r\n\r\nGET /", 501, false, nullptr},
        {"GET /echo HTTP/1.1\r\nX: 1\r\n\r\n", 400, false, nullptr},
        {"GET /echo?a=old HTTP/1.0\r\nX: 1\r\nConnection: keep-alive\r\n\r\n", 200, false, "a=old;b=;entity="},
        {"GET /echo?a=lf HTTP/1.1\nHost: 127.0.0.1:8080\n\n", 200, false, "a=lf;b=;entity="},
        {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\nContent-Length: 3\n\r\nb=2", 200, false, "a=;b=2;entity=b=2"},
        {"POST /echo HTTP/1.1\nHost: 127.0.0.1:8080\nContent-Length: 3\r\n\nb=2", 200, false, "a=;b=2;entity=b=2"},
    };
    const std::string page400 = response(400, std::string(HTTPConnection::kPage400));
    const std::string page501 = response(501, std::string(HTTPConnection::kPage501));
    for (const auto &c : cases) {
        // Only a 200 reads c.body, which is null in the other cases and must not be turned into a
        // std::string.
        const std::string answer = c.status == 200 ? response(200, c.body) : c.status == 400 ? page400 : page501;
        // A request cut anywhere is framed the same as one that arrives whole.
        for (size_t cut : {c.request.size(), c.request.size() / 2}) {
            // With the first cut the whole request arrives alone and the second feed is just the
            // next one; substr at the full size gives an empty string. With the second cut the
            // request is split at its middle, wherever that falls, and its tail arrives together
            // with the next request.
            HTTPConnection conn(table, 8080);
            std::string out = conn.feed(c.request.substr(0, cut));
            out += conn.feed(c.request.substr(cut) + next);
            // A closing case expects the refusal and nothing more, whether the next request came
            // in the same feed as the end of the refused one or in a later feed.
            EXPECT_EQ(out, c.closes ? answer : answer + response(200, "a=next;b=;entity=")) << c.request << cut;
            EXPECT_EQ(conn.closeRequested(), c.closes) << c.request;
        }
    }
}
