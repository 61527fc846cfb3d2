#pragma once

#include <cstddef>
#include <string>

namespace PosixFile {

// Writes all size bytes to fd, going on after short writes and interrupted calls.
// Returns false on the first real error (errno tells which).
bool writeAll(int fd, const char *data, std::size_t size);

// A file opened for reading by openRegular.
struct ReadableFile
{
    int fd = -1;        // -1 when it was not opened (or is not a regular file)
    long long size = 0; // its size when it was opened
    // Which file it is (the device and inode of the opened file).
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // Why not, as the end of a sentence about the file: "cannot be read (Permission denied)",
    // "is a FIFO, not a regular file", "is a link to a character device, not a regular file",
    // "is a link to /x/y, which does not exist". Empty when fd is open.
    std::string problem;
};

// Whether a symbolic link in the last part of the path is followed.
enum class Links { Follow, Refuse };

// Opens path for reading without blocking, so that a FIFO or a device in its place can neither
// hang the caller nor feed it without end, and keeps it open only when it is a regular file (a
// symbolic link to one is followed unless links is Refuse: then a link "is a symbolic link, not a
// regular file"). The caller closes fd.
ReadableFile openRegular(const char *path, Links links = Links::Follow);

} // namespace PosixFile
