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
    // A file is read only when it is a regular file of at most this size; anything else (a
    // folder, a FIFO, a device, a larger file) is reported and left as it is until a save moves
    // it aside.
    static constexpr std::size_t kMaxFileSize = 1024 * 1024;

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
    // Why an existing file could not be read, as the end of a sentence about it ("is a FIFO, not a
    // regular file"); empty when it was read or does not exist.
    std::string readProblem;
    bool isBinary = false;
    std::string org;    // the binary file that was read
    bool debug = false; // when set, every error a node records is also shown in a message box

    // ---- Search: one matching entry per call, in document order -------------------------------
    // Starts a new search for text in the values (not the keys) of the whole tree; true when an
    // entry was found, and then the found fields describe it.
    bool Find(const std::string &text);
    // The next entry not yet returned; a text other than the last one starts a new search.
    bool FindNext(const std::string &text);
    // Forgets which entries of node and below were returned.
    void ClearSearch(plistDict *node);
    plistDict *foundDict = nullptr;
    std::string foundKey;
    std::string foundValue;
    std::string foundType;

    // Puts the whole document, with each key's search mark, on the clipboard.
    void Dump();
    // The text Dump puts on the clipboard.
    std::string dumpText() const;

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
    bool ReadStructure(plistDict *node, const std::string &text);
    void startEmpty(bool newHeaders);
    bool backUpUnreadable();
    bool writeXml(const std::string &path, bool exclusive);

    std::string lastSearch;
    std::string m_file;
    bool m_converted = false;       // a binary file was converted and read
    std::string m_unreadableSource; // a file whose content could not be read, kept before a save
};
