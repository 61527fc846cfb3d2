#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

class HTTPRequestContext;
class HTTPRequestHandler;

// The server's URL table: request paths (as they arrive, not decoded) to a static file or folder,
// or to a page handler. The table is filled before the server listens and is a whitelist: a path
// reaches a file only when that file was registered by name.
class HTTPURLTable
{
public:
    static constexpr std::string_view kPage500 =
        "<html><head><title>500: Internal Server Error</title></head><body><h2>500: Internal Server "
        "Error</h2><p>The requested URL encountered an unhandled exception can cannot continue. Please "
        "contact the site's administrator.</p><hr /><p><em>Powered by: Calverine HTTP Server "
        "0.1</em></p></body></html>";

    HTTPURLTable();

    // Names tried, in order, for a request path that ends in "/".
    std::vector<std::string> IndexFiles;

    // Registers item under path and, for a folder, every entry below it (sub-folders as
    // path + name + "/", files as path + name), once, now. Symbolic links are not followed.
    // An empty item registers a key that answers like a missing one.
    void AddURL(const std::string &path, const std::filesystem::path &item);
    void AddURL(const std::string &path, std::shared_ptr<HTTPRequestHandler> handler);
    void RemoveURL(const std::string &path);
    bool HasURL(std::string_view path) const;
    // The registered keys in the order they were first added (for tests and diagnostics).
    const std::vector<std::string> &keys() const { return m_order; }

    // Answers a file itself, hands the context to a page handler, or leaves its 404 answer.
    // Every exception becomes the 500 page with status 500; nothing else of the context is reset.
    void ForwardContext(std::string_view path, HTTPRequestContext &context) const;

private:
    using Value = std::variant<std::monostate, std::filesystem::path, std::shared_ptr<HTTPRequestHandler>>;
    void put(const std::string &path, Value value);
    void walk(const std::string &path, const std::filesystem::path &folder, int depth);
    const Value *lookup(std::string_view key) const;

    std::unordered_map<std::string, Value> m_urls; // keyed by the lower-case path
    std::vector<std::string> m_order;
};
