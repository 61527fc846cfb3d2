/*
 * Wraps the POSIX calls for complete writes and for opening regular files only. openRegular()
 * opens first and then inspects the descriptor, so the checks apply to the very file that will be
 * read. On each failure it fills problem and leaves fd at -1.
 */
#include "platform/PosixFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PosixFile {

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write moves the start forward: 4096 bytes asked and 1000 taken leaves 3096 for
        // the next round.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

bool isLink(const char *path)
{
    // lstat looks at the link itself, so a link whose target is gone still counts.
    struct stat st = {};
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

ReadableFile openRegular(const char *path, Links links)
{
    ReadableFile file;
    const int fd =
        ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) {
        // Saved at once, because the lstat in isLink() can overwrite errno.
        const int error = errno;
        // ELOOP can also come from a loop of links in the folders above, so the last part is
        // checked too.
        if (error == ELOOP && links == Links::Refuse && isLink(path)) {
            file.problem = "is a symbolic link, not a regular file";
        } else if (error == ENOENT && isLink(path)) {
            char target[4096];
            // readlink adds no terminating zero, so the string is built from the returned length;
            // a failure gives an empty name.
            const ssize_t n = ::readlink(path, target, sizeof target - 1);
            file.problem = "is a link to " + std::string(target, n > 0 ? std::size_t(n) : 0) + ", which does not exist";
        } else {
            file.problem = std::string("cannot be read (") + std::strerror(error) + ")";
        }
        return file;
    }
    struct stat st = {};
    // Asks about the open descriptor, not the path, which could name another file by now.
    if (::fstat(fd, &st) != 0) {
        file.problem = std::string("cannot be read (") + std::strerror(errno) + ")";
        ::close(fd);
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        // The descriptor already decided the refusal; isLink() only chooses the wording.
        file.problem =
            std::string(isLink(path) ? "is a link to " : "is ") + kindOf(st.st_mode) + ", not a regular file";
        ::close(fd);
        return file;
    }
    // From here the descriptor belongs to the caller; the failure paths above have closed theirs.
    file.fd = fd;
    file.size = st.st_size;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    return file;
}

} // namespace PosixFile
