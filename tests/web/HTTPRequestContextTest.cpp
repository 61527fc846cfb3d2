/*
 * Checks the per-request object on its own, with no server or socket: raw text goes in through
 * LoadRequestParameters and LoadVariables, and the tests read back the parsed headers, cookies and
 * variables, and the reply built in Buffer, StatusCode and Headers. A context begins as a complete
 * 404 reply, which page code then overwrites. Sessions outlast a single context, so one context
 * can find the session another made through the cookie's number.
 */
#include "web/http/HTTPRequestContext.h"
#include "web/http/HTTPSession.h"

#include <gtest/gtest.h>

TEST(HTTPRequestContext, StartsAsThe404Answer)
{
    HTTPRequestContext c;
    EXPECT_EQ(c.StatusCode, 404);
    EXPECT_EQ(c.Buffer.size(), 245u);
    EXPECT_EQ(c.Buffer.substr(c.Buffer.size() - 7), "</html>");
    EXPECT_EQ(c.Headers.Count(), 0);
    EXPECT_TRUE(c.Entity.empty());
    EXPECT_FALSE(c.hasSession());
    // Looking up a name that is absent gives an empty string, even before any request text has
    // been loaded.
    EXPECT_EQ(c.Header("Host"), "");
    EXPECT_EQ(c.Cookie("x"), "");
    EXPECT_EQ(c.Variable("recnum"), "");
}

TEST(HTTPRequestContext, PrintDropsThe404PageOnlyOnce)
{
    HTTPRequestContext c;
    c.Print("a");
    c.Print("b");
    EXPECT_EQ(c.Buffer, "ab");
    // Print replaces the page text but leaves the status, so a handler has to set 200 itself.
    EXPECT_EQ(c.StatusCode, 404);

    HTTPRequestContext d;
    d.Buffer = "assigned";
    d.Print("x"); // the first Print still empties the buffer
    EXPECT_EQ(d.Buffer, "x");
}

TEST(HTTPRequestContext, SetCookieBuildsOneHeader)
{
    HTTPRequestContext c;
    // A path of "/" and a domain of "." leave their attributes out, as nullopt does for the
    // expiry.
    c.SetCookie("n", "v", std::nullopt, "/", ".", false);
    EXPECT_EQ(c.Headers.Value("Set-Cookie"), "n=v");
    c.SetCookie("n", "v", HTTPServer::CivilTime{2008, 1, 5, 9, 7, 3, 7}, "/p", "d", true);
    // The second call replaced the first header instead of adding another.
    EXPECT_EQ(c.Headers.Count(), 1);
    EXPECT_EQ(c.Headers.Value("Set-Cookie"), "n=v; domain=d; path=/p; expire=Sat, 05-Jan-2008 09:07:03 GMT; secure");
    // Empty strings are not the same as "/" and ".": both attributes are written, with nothing
    // after the equals sign.
    c.SetCookie("n", "v", std::nullopt, "", "", false);
    EXPECT_EQ(c.Headers.Value("Set-Cookie"), "n=v; domain=; path=");
}

TEST(HTTPRequestContext, HeadersAndCookiesFromTheHead)
{
    HTTPRequestContext c;
    c.LoadRequestParameters("GET /a:b HTTP/1.1\r\n"
                            "X-Plus: a+b%41\r\n"
                            "X-Twice: first\r\n"
                            "x-twice: last\r\n"
                            "Content-Length:5\r\n"
                            "Cookie: a=1; session-id=77; c=%2541");
    // Five header lines give four entries, because the two spellings of X-Twice share one and the
    // later value wins.
    EXPECT_EQ(c.requestHeaders().Count(), 4); // the request line adds nothing
    EXPECT_EQ(c.Header("X-Plus"), "a bA");
    EXPECT_EQ(c.Header("X-TWICE"), "last");
    EXPECT_EQ(c.Header("Content-Length"), "5"); // no blank after the colon is read too
    EXPECT_EQ(c.Cookie("a"), "1");
    EXPECT_EQ(c.Cookie("session-id"), "77");
    EXPECT_EQ(c.Cookie("c"), "A"); // decoded with the header, then once more
    EXPECT_EQ(c.Header("Cookie"), "a=1; session-id=77; c=%41");
    EXPECT_FALSE(c.hasSession());

    HTTPRequestContext d;
    d.LoadRequestParameters("GET / HTTP/1.1\r\nCookie: a=1;b=2");
    // Cookies are split at a semicolon followed by a blank, so without the blank the rest stays in
    // the first value.
    EXPECT_EQ(d.Cookie("a"), "1;b=2");
    EXPECT_EQ(d.Cookie("b"), "");

    HTTPRequestContext e;
    e.LoadRequestParameters("GET / HTTP/1.1");
    EXPECT_EQ(e.requestHeaders().Count(), 0);
}

TEST(HTTPRequestContext, SessionIsFoundFromItsCookieOrMadeOnce)
{
    HTTPRequestContext c;
    c.LoadRequestParameters("GET / HTTP/1.1\r\nHost: x");
    auto s = c.Session();
    const std::string cookie = c.Headers.Value("Set-Cookie");
    EXPECT_EQ(cookie, "session-id=" + std::to_string(s->Identifier()) + ";Path=/;HttpOnly;SameSite=Strict");
    // A second call returns the same session and leaves the cookie header as it was.
    EXPECT_EQ(c.Session(), s);
    EXPECT_EQ(c.Headers.Value("Set-Cookie"), cookie);

    HTTPRequestContext d;
    d.LoadRequestParameters("GET / HTTP/1.1\r\nCookie: other=1; session-id=" + std::to_string(s->Identifier()));
    ASSERT_TRUE(d.hasSession());
    EXPECT_EQ(d.Session(), s);
    // The client already holds the cookie, so it is not sent again.
    EXPECT_FALSE(d.Headers.HasKey("Set-Cookie"));

    for (const char *bad : {"0", "-5", "12abc", "99999999999", ""}) {
        HTTPRequestContext e;
        e.LoadRequestParameters(std::string("GET / HTTP/1.1\r\nCookie: session-id=") + bad);
        EXPECT_FALSE(e.hasSession()) << bad;
    }
}

TEST(HTTPRequestContext, VariablesAreSplitThenDecodedAndJoined)
{
    // Splitting comes before decoding, so %26%3D stays one value, "&=". Only values are decoded,
    // not names; repeated names join with commas, keeping empty values.
    const struct
    {
        const char *text;
        const char *name;
        const char *value;
    } cases[] = {
        {"a=1&a=2&a=3", "a", "1,2,3"}, {"x=&x=5", "x", ",5"}, {"v=a+b", "v", "a b"},      {"v=%26%3D", "v", "&="},
        {"%41=1", "%41", "1"},         {"%41=1", "A", ""},    {"noequals&k=v", "k", "v"}, {"", "k", ""},
    };
    for (const auto &c : cases) {
        HTTPRequestContext ctx;
        ctx.LoadVariables(c.text);
        EXPECT_EQ(ctx.Variable(c.name), c.value) << c.text;
    }
    HTTPRequestContext ctx;
    ctx.LoadVariables("a=1");
    ctx.LoadVariables("b=2");
    // Each load replaces the variables of the one before.
    EXPECT_EQ(ctx.Variable("a"), "");
    EXPECT_EQ(ctx.Variable("b"), "2");
}
