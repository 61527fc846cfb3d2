#pragma once

#include "plist/plistDict.h"

#include <memory>
#include <string>
#include <vector>

// One property-list file in memory: the lines before its top dictionary (kept verbatim), the top
// dictionary as a tree of nodes, and an error flag with a message. Binary files are read and
// written through the platform's converter. Nothing is raised or shown: failures go to `error`
// and `errorMessage`.
class plist
{
public:
    // Reads file.
    explicit plist(const std::string &file);
    // Reads file, or fallback when file does not exist; saves to file.
    plist(const std::string &file, const std::string &fallback);
    ~plist();
    plist(const plist &) = delete;
    plist &operator=(const plist &) = delete;

    void Load(const std::string &file, const std::string &fallback);
    // Writes the document to its file (atomically); a binary document is converted back first and
    // replaces the binary file only when that conversion succeeded.
    void Save(bool cleanup);
    void Save() { Save(false); }
    // Deletes a binary document's temporary copy, when one is left.
    void Cleanup();

    std::unique_ptr<plistDict> root;
    bool error = false;
    std::string errorMessage;
    bool isBinary = false;
    std::string org;    // the binary file that was read
    bool debug = false; // when set, every error a node records is also shown in a message box

    const std::vector<std::string> &headerLines() const { return headers; }
    // The file that Save writes: the document's file, or for a binary one its temporary copy
    // (the file's name followed by " temp"), which Save converts and moves into place.
    const std::string &savePathName() const { return savePath; }
    // The file that ends up holding the saved document.
    const std::string &fileName() const { return m_file; }

    // The four header lines of a new file.
    static std::vector<std::string> newFileHeaders();

protected:
    std::string savePath;
    std::vector<std::string> headers;

private:
    void startEmpty(bool newHeaders);
    bool backUpUnreadable();
    bool writeXml(const std::string &path, bool exclusive);

    std::string m_file;
    bool m_converted = false;       // a binary file was converted and read
    std::string m_unreadableSource; // a file whose content could not be read, kept before a save
};
