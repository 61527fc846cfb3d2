/*
 * Maps request paths to files or page handlers and answers requests from the entry found.
 * Registrations go through one insert step that stores the value under the folded path and records
 * the path as written in an order list; the two containers must change together. A folder is
 * walked once when added, so files created later stay unknown, while file content is read again
 * for each request.
 */
#include "web/http/HTTPURLTable.h"

#include "web/http/HTTPDictionary.h"
#include "web/http/HTTPRequestContext.h"
#include "web/http/HTTPRequestHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Folder trees deeper than this are not walked further.
constexpr int kMaxDepth = 32;

// The whole content of a regular file, read anew for every request. A file that is gone, is no
// longer a regular file, or has become a symbolic link raises. Opened without waiting, so that a
// named pipe in the folder cannot hold up the server until someone writes to it.
std::string readWholeFile(const fs::path &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + file.string());
    struct stat st
    {};
    // Checks the open descriptor rather than the path, so the file tested is the very one that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("not a regular file: " + file.string());
    }
    std::string content;
    // The size is only a hint for the allocation; the loop reads to the end even if the file has
    // grown or shrunk since.
    content.reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first because close can overwrite errno.
            const int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "read " + file.string());
        }
        if (n == 0)
            break;
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

} // namespace

HTTPURLTable::HTTPURLTable() : IndexFiles{"index.html", "index.htm"} {}

void HTTPURLTable::put(const std::string &path, Value value)
{
    const std::string key = HTTPDictionary::folded(path);
    auto it = m_urls.find(key);
    if (it == m_urls.end()) {
        m_urls.emplace(key, std::move(value));
        m_order.push_back(path);
    } else {
        // The order list is left alone, so a replaced key keeps its first position and spelling:
        // adding "/A" and then "/a" leaves one entry, listed as "/A".
        it->second = std::move(value);
    }
}

void HTTPURLTable::AddURL(const std::string &path, const fs::path &item)
{
    if (item.empty()) {
        // HasURL finds such a key, but ForwardContext matches neither kind of value and leaves the
        // context as it was.
        put(path, std::monostate{});
        return;
    }
    put(path, item);
    std::error_code ec;
    // With the error code overload, an item that does not exist is simply not walked; its path
    // stays registered and fails when requested.
    if (fs::is_directory(item, ec))
        walk(path, item, 0);
}

// Names are appended to path without a separator, so a folder's path has to end in "/": "/img/"
// gives "/img/a.png", but "/img" would give "/imga.png".
void HTTPURLTable::walk(const std::string &path, const fs::path &folder, int depth)
{
    if (depth >= kMaxDepth)
        return;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // Collecting the entries first closes the directory before the recursion, so nested levels do
    // not each hold one open. After a read error, the entries gathered so far are still
    // registered.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    for (const auto &entry : entries) {
        std::error_code sec;
        const fs::file_status st = entry.symlink_status(sec);
        if (sec || fs::is_symlink(st))
            continue; // links could lead out of the folder or into a loop
        const std::string name = entry.path().filename().string();
        if (fs::is_directory(st)) {
            put(path + name + "/", entry.path());
            walk(path + name + "/", entry.path(), depth + 1);
        } else {
            // Whatever is neither link nor folder lands here, even a named pipe; readWholeFile
            // turns those away on request.
            put(path + name, entry.path());
        }
    }
}

void HTTPURLTable::AddURL(const std::string &path, std::shared_ptr<HTTPRequestHandler> handler)
{
    put(path, std::move(handler));
}

void HTTPURLTable::RemoveURL(const std::string &path)
{
    // Removes this one key only; entries registered below a folder stay.
    const std::string key = HTTPDictionary::folded(path);
    if (m_urls.erase(key) == 0)
        return;
    for (auto it = m_order.begin(); it != m_order.end(); ++it)
        if (HTTPDictionary::equalNoCase(*it, path)) {
            m_order.erase(it);
            break;
        }
}

bool HTTPURLTable::HasURL(std::string_view path) const
{
    return lookup(path) != nullptr;
}

const HTTPURLTable::Value *HTTPURLTable::lookup(std::string_view key) const
{
    auto it = m_urls.find(HTTPDictionary::folded(key));
    // The pointer refers into the map and is valid until that entry is removed.
    return it == m_urls.end() ? nullptr : &it->second;
}

void HTTPURLTable::ForwardContext(std::string_view path, HTTPRequestContext &context) const
{
    try {
        const Value *value = nullptr;
        if (path.empty() || path.back() != '/') {
            value = lookup(path);
        } else {
            // A folder's own key is never served: only its index files are.
            for (const auto &name : IndexFiles) {
                std::string candidate(path);
                candidate += name;
                // The first registered name wins: "/docs/" tries "/docs/index.html", then
                // "/docs/index.htm". If the chosen file cannot be read, the next name is not
                // tried.
                if ((value = lookup(candidate)))
                    break;
            }
        }
        if (!value)
            return;
        if (const auto *file = std::get_if<fs::path>(value)) {
            context.Buffer = readWholeFile(*file);
            context.StatusCode = 200;
        } else if (const auto *handler = std::get_if<std::shared_ptr<HTTPRequestHandler>>(value)) {
            (*handler)->HandleRequest(context);
        }
    } catch (...) {
        // A handler may have set a body before it threw, so both body fields are replaced along
        // with the status.
        context.SharedBody.clear();
        context.Buffer = std::string(kPage500);
        context.StatusCode = 500;
    }
}
