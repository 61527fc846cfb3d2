/*
 * Fills a URL table with files, folders and handlers and checks what a request path gets back.
 * Paths are looked up as registered keys: a folder is walked once when it is added, while file
 * contents are read at each request. The fixture builds a temporary folder with links that lead
 * out of it and back into it, and requests go straight to ForwardContext without a connection.
 * Unknown paths end in the 404 page; failures while answering end in the 500 page.
 */
#include "web/http/HTTPURLTable.h"
#include "web/http/HTTPRequestContext.h"
#include "web/http/HTTPRequestHandler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class PageHandler : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &c) override
    {
        c.Buffer = "page";
        c.StatusCode = 200;
    }
};

// Sets a body and a cookie before it throws, so a test can see which of them survive: the body
// gives way to the 500 page, the cookie header stays.
class FailingHandler : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &c) override
    {
        c.Buffer = "half";
        c.SetCookie("a", "1", std::nullopt, "/", ".", false);
        throw std::runtime_error("broken page");
    }
};

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    // A failed ASSERT leaves just this helper; the calling SetUp goes on with its next line.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

struct URLTableTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir d(dir.path());
        d.mkpath("css/deeper");
        // The length is given because the content holds a NUL: five letters, the NUL and FF make 7
        // bytes. Without it the file would end at "probe" and the binary case would go untested.
        writeFile(dir.filePath("probe.txt"), QByteArray("probe\0\xff", 7));
        writeFile(dir.filePath(".hidden"), "hidden");
        writeFile(dir.filePath("my page.html"), "spaced");
        writeFile(dir.filePath("css/site.css"), "body{}");
        writeFile(dir.filePath("css/index.htm"), "css index");
        writeFile(dir.filePath("css/deeper/x.txt"), "x");
        outside.setAutoRemove(true);
        writeFile(outside.filePath("secret.txt"), "secret");
        // Three kinds of link: to a file outside, to a folder outside, and from a subfolder back
        // to the top. A walk that followed the last one would keep meeting the same folders.
        QFile::link(outside.filePath("secret.txt"), dir.filePath("link.txt"));
        QFile::link(outside.path(), dir.filePath("linkdir"));
        QFile::link(dir.path(), dir.filePath("css/loop"));
    }
    HTTPRequestContext get(const std::string &path)
    {
        HTTPRequestContext c;
        table.ForwardContext(path, c);
        return c;
    }
    QTemporaryDir dir, outside;
    HTTPURLTable table;
};

} // namespace

TEST_F(URLTableTest, FolderWalkRegistersFilesByNameAndFollowsNoLinks)
{
    // The walk happens here, so files written later need a registration of their own.
    table.AddURL("/", fs::path(dir.path().toStdString()));
    for (const char *key : {"/", "/probe.txt", "/.hidden", "/my page.html", "/css/", "/css/site.css", "/css/index.htm",
                            "/css/deeper/", "/css/deeper/x.txt"})
        EXPECT_TRUE(table.HasURL(key)) << key;
    for (const char *key : {"/link.txt", "/linkdir/", "/linkdir/secret.txt", "/css/loop/"})
        EXPECT_FALSE(table.HasURL(key)) << key;

    auto probe = get("/probe.txt");
    EXPECT_EQ(probe.StatusCode, 200);
    EXPECT_EQ(probe.Buffer, std::string("probe\0\xff", 7));
    EXPECT_EQ(get("/.hidden").Buffer, "hidden");
    EXPECT_EQ(get("/css/").Buffer, "css index");

    // Keys are compared as they stand: no percent decoding, no resolving of "..", no merging of
    // slashes and no adding of a final slash. "/css/deeper/" is a key, but it has no index file,
    // so it gets the 404 page too.
    for (const char *path : {"/css", "/my%20page.html", "/css/deeper/", "/../probe.txt", "/%2e%2e/probe.txt",
                             "/css/../probe.txt", "//probe.txt", "", "/link.txt", "/nothing"}) {
        auto c = get(path);
        EXPECT_EQ(c.StatusCode, 404) << path;
        EXPECT_EQ(c.Buffer, HTTPRequestContext::kPage404) << path;
    }
}

TEST_F(URLTableTest, IndexFilesAndHandlersResolveInOrder)
{
    auto page = std::make_shared<PageHandler>();
    // The order matters: for a folder the first name that is registered wins, so index.html comes
    // before index.htm.
    EXPECT_EQ(table.IndexFiles, (std::vector<std::string>{"index.html", "index.htm"}));
    EXPECT_EQ(get("/").StatusCode, 404);
    table.AddURL("/", fs::path(dir.path().toStdString()));
    table.AddURL("/index.htm", page);
    EXPECT_EQ(get("/").Buffer, "page"); // no index.html in the folder: the handler

    writeFile(dir.filePath("index.html"), "static index");
    // The folder was walked before this file existed, so writing it to disk is not enough to have
    // it served.
    table.AddURL("/index.html", fs::path(dir.filePath("index.html").toStdString()));
    EXPECT_EQ(get("/").Buffer, "static index");

    table.RemoveURL("/index.html");
    // Removing an unknown key does nothing.
    table.RemoveURL("/never-there");
    EXPECT_EQ(get("/").Buffer, "page");
    table.AddURL("/probe.txt", page); // a later registration replaces the file
    EXPECT_EQ(get("/probe.txt").Buffer, "page");
    // An empty path is answered like an address nobody registered, not with the 500 page.
    table.AddURL("/none", fs::path());
    EXPECT_EQ(get("/none").StatusCode, 404);
}

TEST_F(URLTableTest, FailuresBecomeThe500Page)
{
    EXPECT_EQ(HTTPURLTable::kPage500.size(), 295u);
    table.AddURL("/", fs::path(dir.path().toStdString()));
    table.AddURL("/broken", std::make_shared<FailingHandler>());
    // The key outlives the file. The lookup still succeeds and the failure comes at reading, hence
    // 500 and not 404.
    ASSERT_TRUE(QFile::remove(dir.filePath("probe.txt")));
    auto gone = get("/probe.txt");
    EXPECT_EQ(gone.StatusCode, 500);
    EXPECT_EQ(gone.Buffer, HTTPURLTable::kPage500);

    auto broken = get("/broken");
    EXPECT_EQ(broken.StatusCode, 500);
    EXPECT_EQ(broken.Buffer, HTTPURLTable::kPage500);
    EXPECT_EQ(broken.Headers.Value("Set-Cookie"), "a=1");

    // A registered file that was replaced by a link is not read through it.
    ASSERT_TRUE(QFile::link(outside.filePath("secret.txt"), dir.filePath("probe.txt")));
    EXPECT_EQ(get("/probe.txt").StatusCode, 500);
}

// A named pipe in the folder is answered with the 500 page at once instead of waiting for a
// writer (which would stop every connection of the one-threaded server).
TEST_F(URLTableTest, NamedPipeIsNotWaitedFor)
{
    const QByteArray pipe = QFile::encodeName(dir.filePath("pipe"));
    // The pipe has to exist before the folder is walked, or it would get no key.
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    table.AddURL("/", fs::path(dir.path().toStdString()));
    ASSERT_TRUE(table.HasURL("/pipe"));

    HTTPRequestContext c;
    // Atomic because the request thread writes it while the test polls it. The context has no such
    // protection and is read only after the join.
    std::atomic<bool> done{false};
    std::thread request([&] {
        table.ForwardContext("/pipe", c);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken before the reader is released, since the release lets a stuck request finish and would
    // make it look as if it had answered in time.
    const bool answeredAtOnce = done;
    if (!done) { // release the waiting reader so the test ends
        // Opening the write end frees a reader that is blocked in open, and closing it gives that
        // reader an end of file. With O_NONBLOCK this open fails instead of waiting when no reader
        // is there, so the test cannot hang here itself.
        const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    request.join();
    EXPECT_TRUE(answeredAtOnce);
    EXPECT_EQ(c.StatusCode, 500);
    EXPECT_EQ(c.Buffer, HTTPURLTable::kPage500);
}
