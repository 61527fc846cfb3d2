#include "plist/plist.h"

#include "platform/PlistConverter.h"
#include "platform/PosixFile.h"
#include "plist/plistXml.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kSaveError = "Error saving Preferences";
const char *const kNotAPlist = "Not a plist file";

// Reads the whole file when it is a regular file of at most plist::kMaxFileSize bytes; otherwise
// false, with why (as the end of a sentence about the file) in *why. The file is opened without
// blocking, so a FIFO or a device in its place neither hangs the program nor feeds it without
// end. Nothing is thrown.
bool readFile(const std::string &path, std::string &out, std::string *why = nullptr)
{
    out.clear();
    const auto fail = [&](const std::string &reason) {
        out.clear();
        if (why)
            *why = reason;
        return false;
    };
    const PosixFile::ReadableFile file = PosixFile::openRegular(path.c_str());
    if (file.fd < 0)
        return fail(file.problem);
    const auto tooLarge = [&](long long size) {
        ::close(file.fd);
        return fail("is larger than 1 MiB (" + std::to_string(size) + " bytes)");
    };
    if (file.size > static_cast<long long>(plist::kMaxFileSize))
        return tooLarge(file.size);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            ::close(file.fd);
            return fail(std::string("cannot be read (") + std::strerror(error) + ")");
        }
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > plist::kMaxFileSize)
            return tooLarge(static_cast<long long>(out.size())); // it grew while it was read
    }
    ::close(file.fd);
    return true;
}

// Creates path anew (an old file of that name is removed first) for this user only, without
// following a symbolic link, and writes data into it.
bool writeExclusive(const std::string &path, std::string_view data)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = PosixFile::writeAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// Replaces path with data in one step: a new file (0600) beside it is written in full and then
// renamed over it, so a failure leaves the old file as it was.
bool replaceAtomically(const std::string &path, std::string_view data)
{
    std::string tmpl = path + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && PosixFile::writeAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmpl.c_str(), path.c_str()) != 0) {
        ::unlink(tmpl.c_str());
        return false;
    }
    return true;
}

std::string absolutePath(const std::string &path)
{
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

bool exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec)) && !ec;
}

// A line break and the control characters after it, as the line reading joins continued lines.
std::string joinedLines(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\r' || text[i] == '\n') {
            out.push_back('\n');
            while (i < text.size() && static_cast<unsigned char>(text[i]) < 32)
                ++i;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// Whether both trees hold the same keys in the same order with the same types and values (line
// breaks inside values compared as the line reading keeps them).
bool sameEntries(const plistDict &a, const plistDict &b)
{
    if (a.types.keys() != b.types.keys())
        return false;
    for (const std::string &key : a.types.keys()) {
        const std::string type = a.types.value(key);
        if (type != b.types.value(key))
            return false;
        if (type != "dict" && type != "array") {
            const std::string *va = a.values.find(key);
            const std::string *vb = b.values.find(key);
            if (!va || !vb || joinedLines(*va) != joinedLines(*vb))
                return false;
            continue;
        }
        std::vector<const plistDict *> ca, cb;
        for (std::size_t j = 1; j < a.childNames().size(); ++j)
            if (a.childNames()[j] == key)
                ca.push_back(a.childNodes()[j].get());
        for (std::size_t j = 1; j < b.childNames().size(); ++j)
            if (b.childNames()[j] == key)
                cb.push_back(b.childNodes()[j].get());
        if (ca.size() != 1 || cb.size() != 1 || ca[0]->isArray != cb[0]->isArray || !sameEntries(*ca[0], *cb[0]))
            return false;
    }
    return true;
}

// Whether header lines, followed by the closing lines the writer adds, make a property list
// that readers recognise as XML (it starts with the XML declaration or the plist element).
bool validHeaders(const std::vector<std::string> &headers)
{
    if (headers.empty())
        return false;
    std::string_view first = headers.front();
    if (first.substr(0, 3) == "\xEF\xBB\xBF")
        first.remove_prefix(3);
    if (first.substr(0, 5) != "<?xml" && first.substr(0, 6) != "<plist")
        return false;
    std::string text;
    for (const std::string &line : headers)
        text += line + "\n";
    text += "</dict>\n</plist>\n";
    plistDict probe;
    probe.Load(nullptr, "root", false, nullptr, nullptr, false);
    return plistReadXml(text, probe, nullptr);
}

} // namespace

plist::plist(const std::string &file)
{
    Load(file, file);
}

plist::plist(const std::string &file, const std::string &fallback)
{
    Load(file, fallback);
}

plist::~plist() = default;

std::vector<std::string> plist::newFileHeaders()
{
    return {
        R"(<?xml version="1.0" encoding="UTF-8"?>)",
        R"(<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)",
        R"(<plist version="1.0">)",
        "<dict>",
    };
}

void plist::startEmpty(bool newHeaders)
{
    if (newHeaders)
        headers = newFileHeaders();
    root = std::make_unique<plistDict>();
    root->Load(nullptr, "root", false, nullptr, this, false);
}

void plist::Load(const std::string &file, const std::string &fallback)
{
    foundDict = nullptr;
    root = std::make_unique<plistDict>();
    error = false;
    errorMessage.clear();
    headers.clear();
    isBinary = false;
    org.clear();
    m_converted = false;
    m_unreadableSource.clear();
    readProblem.clear();
    m_file = file;
    savePath = file;

    const std::string source = exists(file) ? file : fallback;
    if (!exists(source)) {
        error = true;
        errorMessage = absolutePath(source) + " does not exist";
        startEmpty(true);
        return;
    }

    std::string text;
    if (std::string why; !readFile(source, text, &why)) {
        // Kept as it is: a save first puts it aside.
        error = true;
        readProblem = why;
        errorMessage = absolutePath(source) + " " + why;
        m_unreadableSource = source;
        startEmpty(true);
        return;
    }

    if (text.compare(0, 6, "bplist") == 0) {
        isBinary = true;
        org = source;
        savePath = m_file + " temp";
        const std::string copy = source + " temp";
        const bool converted = writeExclusive(copy, text) &&
                               PlistConverter::current().convert(copy, PlistConverter::Format::Xml) &&
                               readFile(copy, text);
        // The converted copy holds every setting in clear text: it is not left behind.
        ::unlink(copy.c_str());
        if (!converted) {
            // Read like any other unreadable file: the binary file is kept aside at the next save
            // and the settings go on as a new XML file, so they are not lost at every save.
            isBinary = false;
            org.clear();
            savePath = m_file;
            error = true;
            errorMessage = kNotAPlist;
            m_unreadableSource = source;
            startEmpty(true);
            return;
        }
        m_converted = true;
    }

    // The program's own form: header lines up to the exact line "<dict>", then one element per
    // line.
    plistLineReader reader(text);
    bool found = false;
    while (!reader.atEnd()) {
        headers.push_back(reader.readLine());
        if (headers.back() == "<dict>") {
            found = true;
            break;
        }
    }
    const bool complete = found && root->Load(&reader, "root", false, nullptr, this, true);

    // Any other form of XML (a file edited by hand or written by another tool) is read as XML
    // when the line reading of it gives other entries.
    auto xmlRoot = std::make_unique<plistDict>();
    xmlRoot->Load(nullptr, "root", false, nullptr, this, false);
    if (plistReadXml(text, *xmlRoot, this) && !(complete && sameEntries(*root, *xmlRoot))) {
        root = std::move(xmlRoot);
        if (!found || !validHeaders(headers))
            headers = newFileHeaders();
        return;
    }

    if (!found) {
        error = true;
        errorMessage = kNotAPlist;
        m_unreadableSource = source;
        startEmpty(true);
        return;
    }
    if (!complete) {
        // Cut short: what was read is kept, and the file is copied aside before it is replaced.
        error = true;
        errorMessage = kNotAPlist;
        m_unreadableSource = source;
    }
    if (!validHeaders(headers)) {
        // Lines before the top dictionary that are no XML prolog cannot be written back: Save
        // writes the usual header lines instead, and keeps the file aside first.
        m_unreadableSource = source;
    }
}

bool plist::backUpUnreadable()
{
    if (m_unreadableSource.empty())
        return true;
    std::string bytes;
    if (!exists(m_unreadableSource)) {
        m_unreadableSource.clear();
        return true;
    }
    const std::string backup = m_unreadableSource + " unreadable";
    if (!readFile(m_unreadableSource, bytes)) {
        // What cannot be read cannot be copied: it is moved aside as it is.
        ::unlink(backup.c_str());
        if (::rename(m_unreadableSource.c_str(), backup.c_str()) != 0)
            return false;
        m_unreadableSource.clear();
        return true;
    }
    if (!bytes.empty() && !writeExclusive(backup, bytes))
        return false;
    m_unreadableSource.clear();
    return true;
}

void plist::Save(bool cleanup)
{
    if (isBinary && !m_converted) {
        error = true;
        errorMessage = kSaveError;
        return;
    }
    if (!backUpUnreadable()) {
        error = true;
        errorMessage = kSaveError;
        return;
    }

    plistStringWriter out;
    for (const std::string &line : validHeaders(headers) ? headers : newFileHeaders())
        out.writeLine(line);
    root->Write(out, 1);
    out.writeLine("</dict>");
    out.writeLine("</plist>");

    if (!isBinary) {
        if (!replaceAtomically(m_file, out.text)) {
            error = true;
            errorMessage = kSaveError;
        }
        return;
    }

    const bool ok = writeExclusive(savePath, out.text) &&
                    PlistConverter::current().convert(savePath, PlistConverter::Format::Binary) &&
                    ::rename(savePath.c_str(), m_file.c_str()) == 0;
    if (!ok) {
        ::unlink(savePath.c_str());
        error = true;
        errorMessage = kSaveError;
    }
    if (cleanup)
        Cleanup();
}

void plist::Cleanup()
{
    if (isBinary)
        ::unlink(savePath.c_str());
}
