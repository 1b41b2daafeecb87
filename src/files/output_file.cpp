#include "files/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/file_names.h"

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

void remove_temporaries() {
    for (Temporary_slot& slot : temporaries)
        if (slot.used.load(std::memory_order_acquire)) ::unlinkat(slot.folder, slot.name, 0);
}

extern "C" void remove_temporaries_and_die(int signal_number) {
    remove_temporaries();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Makes every signal whose default action ends the process, the faults
// among them, remove the temporary files first; SIGKILL and SIGSTOP cannot
// be caught, and SIGXFSZ is ignored (`report_writes_past_size_limit`).
void install_signal_handlers() {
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
}

// The handlers go in before the first temporary file is made: a run that
// writes no file (a count, most runs) does without the hundred system calls.
void watch_signals_once() {
    static const bool installed = (install_signal_handlers(), true);
    (void)installed;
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
    watch_signals_once();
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
void report_writes_past_size_limit() {
    ::signal(SIGXFSZ, SIG_IGN);
}

void remove_temporaries_and_exit(int status) {
    remove_temporaries();
    std::_Exit(status);
}

}  // namespace zembrill
