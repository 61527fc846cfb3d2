#pragma once

#include <cstddef>

namespace PosixFile {

// Writes all size bytes to fd, going on after short writes and interrupted calls.
// Returns false on the first real error (errno tells which).
bool writeAll(int fd, const char *data, std::size_t size);

} // namespace PosixFile
