/*
 * Keeps bytes in a temporary file without a name, which the system frees once the descriptor is
 * closed. Writing and reading share one file offset, so `rewind` must come between them. A call
 * that fails leaves its reason in `error_number`.
 */
#include "files/spool_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zembrill {

Spool_file::~Spool_file() {
    if (fd >= 0) ::close(fd);
}

bool Spool_file::open(const std::string& folder) {
    fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) return true;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/.zembrill-spool.XXXXXX";
    // Fills in the X's of `name` in place, so that `unlink` below gets the real path.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error_number = errno;
        return false;
    }
    ::unlink(name.c_str());
    return true;
}

bool Spool_file::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO is reported instead of looping forever.
            error_number = n < 0 ? errno : EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Spool_file::rewind() {
    if (::lseek(fd, 0, SEEK_SET) == 0) return true;
    error_number = errno;
    return false;
}

std::optional<std::size_t> Spool_file::read(std::uint8_t* buffer, std::size_t wanted) {
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(fd, buffer + got, wanted - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_number = errno;
            return std::nullopt;
        }
        // The end of the file is no error: the result is then short, or 0.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}
}  // namespace zembrill
