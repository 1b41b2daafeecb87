#include "files/tile_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zembrill {
namespace {

// The temporary files of outputs in progress, for the signal handler,
// which may only use what is safe in a handler: fixed storage and unlinkat.
struct Temporary_slot {
    std::atomic<bool> used{false};
    int folder = -1;               // the folder that holds the file
    char name[NAME_MAX + 1] = {};  // the file's name in it
};

std::array<Temporary_slot, 16> temporaries;

int register_temporary(int folder, const std::string& name) {
    if (name.size() > NAME_MAX) return -1;
    for (std::size_t i = 0; i < temporaries.size(); ++i) {
        Temporary_slot& slot = temporaries[i];
        if (slot.used.load(std::memory_order_acquire)) continue;
        slot.folder = folder;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.used.store(true, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void unregister_temporary(int slot) {
    if (slot >= 0) temporaries[static_cast<std::size_t>(slot)].used.store(false, std::memory_order_release);
}

extern "C" void remove_temporaries_and_die(int signal_number) {
    for (Temporary_slot& slot : temporaries)
        if (slot.used.load(std::memory_order_acquire)) ::unlinkat(slot.folder, slot.name, 0);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// The mode a plainly created file gets: 0666 less the umask.
mode_t plain_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Where the temporary file of `target` goes: the target's folder, and a
// name ".NAME.XXXXXX" in it whose X are to be replaced.
struct Temporary_place {
    std::string folder;
    std::string name_template;
};

Temporary_place temporary_place(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // A name that leaves no room for the suffix gets a short one instead.
    const std::string base = name.size() + 8 <= NAME_MAX ? name : std::string("zembrill");
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    return {folder, "." + base + ".XXXXXX"};
}

// Creates a new file in `folder`, readable and writable by its owner alone,
// named by `name_template` with its last six characters replaced by random
// letters and digits; the file descriptor, or -1.
int create_temporary(int folder, std::string& name_template) {
    static constexpr char SYMBOLS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t SUFFIX = 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint8_t random[SUFFIX];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        for (std::size_t i = 0; i < SUFFIX; ++i)
            name_template[name_template.size() - SUFFIX + i] = SYMBOLS[random[i] % (sizeof SYMBOLS - 1)];
        const int fd = ::openat(folder, name_template.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The absolute place of a path whose folder exists, or the path as given.
std::string place_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(folder_of(path).c_str(), resolved) == nullptr) return path;
    return std::string(resolved) + "/" + name;
}

// False for the files of file systems that make their content as it is
// read and give a size that says nothing of it: /proc says 0, sysfs 4096.
bool size_tells_content(int fd) {
    struct statfs file_system;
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
}

// Connects to the Unix socket at `path`, for writing; the descriptor, or -1.
int connect_to_socket(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

Input_file::~Input_file() {
    if (fd >= 0) ::close(fd);
}

bool Input_file::open(const std::string& path) {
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
        fd = -1;
        return false;
    }
    modified_at_open = info.st_mtim;
    opened_size = info.st_size;
    if (S_ISREG(info.st_mode) && size_tells_content(fd)) size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool Input_file::changed_since_open() const {
    struct stat info;
    if (::fstat(fd, &info) != 0) return true;
    return info.st_size != opened_size || info.st_mtim.tv_sec != modified_at_open.tv_sec ||
           info.st_mtim.tv_nsec != modified_at_open.tv_nsec;
}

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
        left -= read.bytes;
        if (read.status != Read_status::data) return {read.status, static_cast<std::size_t>(count - left)};
    }
    return {Read_status::data, static_cast<std::size_t>(count)};
}

std::optional<std::uint64_t> Input_file::offset() const {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

Input_file::Read_result Input_file::read_at(std::uint8_t* buffer, std::size_t wanted, std::uint64_t at,
                                            int& error) const {
    std::size_t got = 0;
    while (got < wanted) {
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

Output_file::Output_file(std::string target_path) : target(std::move(target_path)) {}

Output_file::~Output_file() {
    if (in_place && fd >= 0) ::close(fd);
    if (!temporary.empty()) discard();
}

bool Output_file::open() {
    if (target == STANDARD_STREAM) {
        // Standard output is written as it is, like a device: it cannot be put in place.
        fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            fail(errno);
            return false;
        }
        in_place = true;
        return true;
    }
    // A device, a FIFO or a socket cannot be replaced by a file: it is what the user wants written.
    struct stat existing;
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
        if (open_in_place()) return true;
        if (has_failed) return false;
        // It became a regular file meanwhile: that one is replaced as usual.
    }
    Temporary_place place = temporary_place(target);
    // The temporary file is reached through its folder from now on, so that
    // it can be removed even when the folder is moved meanwhile.
    folder_fd = ::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) fd = create_temporary(folder_fd, place.name_template);
    if (fd < 0) {
        fail(errno);
        if (folder_fd >= 0) ::close(folder_fd);
        folder_fd = -1;
        return false;
    }
    temporary = std::move(place.name_template);
    registry_slot = register_temporary(folder_fd, temporary);
    return true;
}

bool Output_file::open_in_place() {
    struct stat existing;
    const bool socket = ::stat(target.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode);
    // Opening a FIFO waits for its reader, as a shell's redirection does.
    fd = socket ? connect_to_socket(target) : ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        ::close(fd);
        fd = -1;
        return false;
    }
    in_place = true;
    return true;
}

void Output_file::fail(int error) {
    has_failed = true;
    if (error_number == 0) error_number = error;
}

bool Output_file::write(const void* data, std::size_t size) {
    if (has_failed || fd < 0) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Output_file::complete() {
    if (has_failed || fd < 0) {
        abandon();
        return false;
    }
    if (in_place) {
        const bool closed = ::close(fd) == 0;
        if (!closed) fail(errno);
        fd = -1;
        return closed;
    }
    // A file that is replaced keeps its permissions; a new one gets the usual ones.
    struct stat existing;
    const bool replaces_file = ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const mode_t mode = replaces_file ? (existing.st_mode & 0777) : plain_file_mode();
    if (replaces_file && ::geteuid() == 0) {
        // Only root can give the file back to its owner; a failure here loses nothing.
        [[maybe_unused]] int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
    }
    if (::fchmod(fd, mode) != 0) fail(errno);
    if (::close(fd) != 0) fail(errno);
    fd = -1;
    if (has_failed) discard();
    return !has_failed;
}

bool Output_file::place() {
    if (in_place) return !has_failed;
    if (has_failed || temporary.empty() || fd >= 0) return false;
    struct stat existing;
    if (::lstat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        fail(EISDIR);
        discard();
        return false;
    }
    // The copy goes under the name it was asked for, from wherever its folder
    // is now. An existing target is swapped out to the temporary name rather
    // than replaced, so that it can be swapped back should another output fail.
    if (::renameat2(folder_fd, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        placed = swapped = undoable = true;
        return true;
    }
    int error = errno;
    if (error == ENOENT &&
        ::renameat2(folder_fd, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        placed = undoable = true;
        return true;
    }
    if (error == ENOENT) error = errno;
    // File systems that cannot swap or refuse to replace get a plain rename, which cannot be taken back.
    if ((error == EINVAL || error == ENOSYS) &&
        ::renameat(folder_fd, temporary.c_str(), AT_FDCWD, target.c_str()) == 0) {
        placed = true;
        return true;
    }
    if (error == EINVAL || error == ENOSYS) error = errno;
    fail(error);
    discard();
    return false;
}

void Output_file::unplace() {
    if (!placed || !undoable) return;
    const bool back =
        swapped ? ::renameat2(AT_FDCWD, target.c_str(), folder_fd, temporary.c_str(), RENAME_EXCHANGE) == 0
                : ::renameat(AT_FDCWD, target.c_str(), folder_fd, temporary.c_str()) == 0;
    if (!back) return;
    // The temporary name holds the new file again, which goes with it.
    placed = swapped = false;
    has_failed = true;
    discard();
}

void Output_file::let_go() {
    if (placed && !temporary.empty()) discard();
}

void Output_file::abandon() {
    has_failed = true;
    if (in_place && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temporary.empty() && !placed) discard();
}

void Output_file::discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    // Once placed, the temporary name holds the old target when it was
    // swapped out, and nothing otherwise.
    if (!placed || swapped) ::unlinkat(folder_fd, temporary.c_str(), 0);
    unregister_temporary(registry_slot);
    registry_slot = -1;
    temporary.clear();
    ::close(folder_fd);
    folder_fd = -1;
}

Spool_file::~Spool_file() {
    if (fd >= 0) ::close(fd);
}

bool Spool_file::open(const std::string& folder) {
    fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) return true;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/.zembrill-spool.XXXXXX";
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
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// What `use` reaches, when it reaches a file that exists; a standard stream
// only when it is open on a file whose bytes writing it could lose.
std::optional<struct stat> reached_file(Path_use use) {
    struct stat status;
    if (use.path == STANDARD_STREAM) {
        if (::fstat(use.output ? STDOUT_FILENO : STDIN_FILENO, &status) != 0) return std::nullopt;
        if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) return std::nullopt;
        return status;
    }
    if (::stat(use.path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

}  // namespace

bool same_file(Path_use a, Path_use b) {
    const std::optional<struct stat> first = reached_file(a), second = reached_file(b);
    if (first && second) return first->st_dev == second->st_dev && first->st_ino == second->st_ino;
    // A standard stream that is no file, or a file not there yet, is no other path's.
    if (a.path == STANDARD_STREAM || b.path == STANDARD_STREAM) return false;
    return place_of(a.path) == place_of(b.path);
}

void remove_temporaries_on_signals() {
    // Every signal whose default action ends the process, the faults among
    // them; SIGKILL and SIGSTOP cannot be caught, and SIGXFSZ is ignored below.
    std::vector<int> fatal = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) fatal.push_back(real_time);
    struct sigaction action = {};
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    for (int signal_number : fatal) {
        // A signal the caller ignores stays ignored (nohup, a background job),
        // and one a tool such as a sanitizer already handles stays with it.
        struct sigaction current;
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
    // Past a file size limit, a write should fail and be reported, not kill the process.
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace zembrill
