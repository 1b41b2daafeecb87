/*
 * Reads a named file or standard input through a POSIX descriptor, either in order or at a given
 * place, and answers each read with a status and a byte count. A successful `open` has to come
 * first: it records the size and modification time that `skip` and `changed_since_open` compare
 * with later. `read_fully` and `skip` advance `position`, while `read_at` leaves it alone.
 * `read_whole_file` runs the whole sequence on an object of its own, whose destructor closes the
 * descriptor on every return.
 */
#include "files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/statfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/file_names.h"
namespace zembrill {
namespace {

// False for the files of file systems that make their content as it is
// read and give a size that says nothing of it: /proc says 0, sysfs 4096.
// Elsewhere (the page's file systems in WebAssembly) every size tells.
bool size_tells_content(int fd) {
#if defined(__linux__)
    struct statfs file_system;
    // If the file system can't be identified, the size is taken at its word.
    if (::fstatfs(fd, &file_system) != 0) return true;
    switch (file_system.f_type) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case EFIVARFS_MAGIC:
        case PSTOREFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC: return false;
        default: return true;
    }
#else
    (void)fd;
    return true;
#endif
}
}  // namespace

Input_file::~Input_file() {
    if (fd >= 0) ::close(fd);
}

bool Input_file::open(const std::string& path) {
    // Standard input is duplicated, so the destructor closes the copy and leaves the original
    // open; both share one file offset.
    fd = path == STANDARD_STREAM ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_number = errno;
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        error_number = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        // Keeps the destructor from closing the same descriptor number again.
        fd = -1;
        return false;
    }
    modified_at_open = info.st_mtim;
    opened_size = info.st_size;
    // For pipes, devices and generated files `size` stays empty, which makes `skip` read instead
    // of seek. With sysfs's 4096, a skip of 100 in a 5-byte file would seek and claim success.
    if (S_ISREG(info.st_mode) && size_tells_content(fd)) size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool Input_file::changed_since_open() const {
    struct stat info;
    // A file that can no longer be examined counts as changed.
    if (::fstat(fd, &info) != 0) return true;
    return info.st_size != opened_size || info.st_mtim.tv_sec != modified_at_open.tv_sec ||
           info.st_mtim.tv_nsec != modified_at_open.tv_nsec;
}

// Repeats short reads until `wanted` bytes are in. `end` can still come with bytes: 10 wanted from
// a 4-byte file gives `end` and 4.
Input_file::Read_result Input_file::read_fully(std::uint8_t* buffer, std::size_t wanted) {
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(fd, buffer + got, wanted - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            position += got;
            return {Read_status::end, got};
        } else if (errno == EISDIR) {
            error_number = errno;
            return {Read_status::not_data, 0};
        } else if (errno != EINTR) {
            error_number = errno;
            return {Read_status::error, got};
        }
    }
    position += got;
    return {Read_status::data, got};
}

Input_file::Read_result Input_file::skip(std::uint64_t count) {
    // `min` keeps the subtraction from wrapping when `position` is past the recorded size.
    if (size && count <= *size - std::min(*size, position)) {
        const auto target = static_cast<off_t>(position + count);
        if (::lseek(fd, target, SEEK_SET) == target) {
            position += count;
            return {Read_status::data, static_cast<std::size_t>(count)};
        }
    }
    // Pipes, devices and files that end early are read through.
    std::uint8_t discard[65536];
    std::uint64_t left = count;
    while (left > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof discard));
        const Read_result read = read_fully(discard, chunk);
        // Partial reads count too, so the result tells how far the skip got. `read_fully` has
        // already advanced `position`.
        left -= read.bytes;
        if (read.status != Read_status::data) return {read.status, static_cast<std::size_t>(count - left)};
    }
    return {Read_status::data, static_cast<std::size_t>(count)};
}

std::optional<std::uint64_t> Input_file::offset() const {
    // Moving by 0 only asks for the place; pipes can't seek, so they give an empty result.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

Input_file::Read_result Input_file::read_at(std::uint8_t* buffer, std::size_t wanted, std::uint64_t at,
                                            int& error) const {
    std::size_t got = 0;
    while (got < wanted) {
        // `pread` doesn't move the file offset, so in-order reading can go on undisturbed.
        const ssize_t n = ::pread(fd, buffer + got, wanted - got, static_cast<off_t>(at + got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return {Read_status::end, got};
        } else if (errno != EINTR) {
            error = errno;
            return {Read_status::error, got};
        }
    }
    return {Read_status::data, got};
}
Whole_file read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::uint64_t most) {
    Input_file file;
    if (!file.open(path)) return {Whole_file::Status::not_found, file.error()};
    constexpr std::size_t PIECE = std::size_t{1} << 20;
    const std::size_t start = bytes.size();
    for (;;) {
        const std::size_t had = bytes.size();
        // One byte past the most tells a file that holds more.
        const std::uint64_t room = most - std::min<std::uint64_t>(most, had - start) + 1;
        const std::size_t wanted =
            room == 0 ? PIECE : static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, room));
        bytes.resize(had + wanted);
        const Input_file::Read_result read = file.read_fully(bytes.data() + had, wanted);
        // Drops the unfilled tail; whatever `bytes` held before the call stays in front.
        bytes.resize(had + read.bytes);
        if (bytes.size() - start > most) return {Whole_file::Status::too_large, 0};
        switch (read.status) {
            case Input_file::Read_status::data: continue;
            case Input_file::Read_status::end: return {Whole_file::Status::read, 0};
            case Input_file::Read_status::not_data: return {Whole_file::Status::not_found, file.error()};
            case Input_file::Read_status::error: return {Whole_file::Status::unreadable, file.error()};
        }
    }
}

}  // namespace zembrill
