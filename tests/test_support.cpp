/*
 * Runs the built program as a child process in a given folder and collects its standard output,
 * standard error and exit status; the rest handles the files and processes the tests need.
 * run_zembrill joins launcher, limit, wrapper, program and arguments into one command line,
 * connects three pipes and serves them from a single poll loop, so that no full pipe stalls either
 * side. A helper thread may act on the child meanwhile and is joined before the child is reaped.
 * Soft limits change for the whole test process while a child is started.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zembrill::testing {

const std::string BANNER = "\nZembrill v0.8 by Oskavar\n";

Scoped_temp_dir::Scoped_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zembrill-test-XXXXXX";
    // mkdtemp writes the unique letters over the six X in place, so the pattern must end with them
    // and be writable; the folder it makes is open to its owner only, mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

Scoped_temp_dir::~Scoped_temp_dir() {
    // remove_all deletes links themselves and does not follow them.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::vector<std::string> Scoped_temp_dir::names() const {
    return names_in(root);
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives nullopt and an empty file gives empty Bytes, so a test can
// tell the two apart.
std::optional<Bytes> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes bytes_of(std::initializer_list<int> values) {
    Bytes result;
    for (int value : values) result.push_back(static_cast<std::uint8_t>(value));
    return result;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes result;
    for (const Bytes& part : parts) result.insert(result.end(), part.begin(), part.end());
    return result;
}

namespace {

// 0 when the user `uid` may run `path`, else the error number that says why
// not: asked of the system by a child that takes that user's identity.
int run_error_as(uid_t uid, const std::string& path) {
    // In the child, groups go first and the user last, since without root's identity it could no
    // longer change its groups. _exit skips the exit handlers and stream buffers copied from the
    // parent.
    const pid_t pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        // Only calls that are safe after fork.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(EPERM);
        ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : errno);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return errno;
    // The exit status is the error number, such as 13 for EACCES; a child ended by a signal gives
    // ECHILD, not success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
}

}  // namespace

Program_copy program_for_nobody(const Scoped_temp_dir& folder) {
    Program_copy copy;
    if (::geteuid() != 0) {
        copy.why_not = "needs root, to run the program as nobody";
        return copy;
    }
    const std::string path = folder.file("zembrill");
    std::filesystem::copy_file(ZEMBRILL_BINARY, path, std::filesystem::copy_options::overwrite_existing);
    // mkdtemp made the folder for its owner alone; without 0755 on it, another user could not
    // reach the copy.
    if (::chmod(path.c_str(), 0755) != 0 || ::chmod(folder.path().c_str(), 0755) != 0)
        throw std::runtime_error("cannot open " + path + " to every user");
    if (const int error = run_error_as(NOBODY, path); error != 0) {
        copy.why_not = "the user nobody cannot run " + path + " (" + std::strerror(error) +
                       "): TMPDIR must name a folder that every user may enter, where programs may run";
        return copy;
    }
    copy.path = path;
    return copy;
}

Process_end::Process_end(pid_t pid) : descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
    if (descriptor < 0) throw std::runtime_error(std::string("pidfd_open failed: ") + std::strerror(errno));
}

Process_end::~Process_end() {
    ::close(descriptor);
}

bool Process_end::ended_within(int milliseconds) const {
    pollfd ready = {descriptor, POLLIN, 0};
    return ::poll(&ready, 1, milliseconds) > 0;
}

int open_fifo_to_write(const std::string& path, const Process_end& program) {
    for (;;) {
        // Without waiting for a reader: one that never comes cannot hang the test.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // O_NONBLOCK serves the open alone; with it off, writes wait while the FIFO is full
        // instead of failing with EAGAIN.
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        // ENXIO means that no reader has the FIFO open; then up to 5 ms go by waiting for the
        // program's end before the next try. Another error ends the attempts at once.
        if (errno != ENXIO || program.ended_within(5)) return -1;
    }
}

std::vector<std::string> on_processors(std::size_t count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        throw std::runtime_error("sched_getaffinity failed");
    std::string list;
    // With processors 2, 3 and 6 allowed and a count of 2, the list becomes 2,3.
    for (int processor = 0; processor < CPU_SETSIZE && count > 0; ++processor) {
        if (!CPU_ISSET(processor, &allowed)) continue;
        if (!list.empty()) list += ',';
        list += std::to_string(processor);
        --count;
    }
    return {"taskset", "-c", list};
}

namespace {

// The words of ZEMBRILL_WRAPPER, split at white space.
std::vector<std::string> wrapper_words() {
    std::vector<std::string> words;
    const char* wrapper = std::getenv("ZEMBRILL_WRAPPER");
    std::istringstream text(wrapper ? wrapper : "");
    // Quotes mean nothing here, so a path with a space in it falls into two words. An unset
    // variable gives no words.
    for (std::string word; text >> word;) words.push_back(word);
    return words;
}

// Sets a soft limit of this process while it lives, so that a child
// started meanwhile inherits it; nothing is written in that time.
class Scoped_limit {
public:
    Scoped_limit(int which, std::optional<std::uint64_t> limit) : resource(which) {
        if (!limit) return;
        if (::getrlimit(resource, &saved) != 0) throw std::runtime_error("getrlimit failed");
        // The hard limit stays as it was, so the destructor can raise the soft one again without
        // privileges.
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(*limit);
        if (::setrlimit(resource, &lowered) != 0) throw std::runtime_error("setrlimit failed");
        active = true;
    }
    Scoped_limit(const Scoped_limit&) = delete;
    Scoped_limit& operator=(const Scoped_limit&) = delete;
    ~Scoped_limit() {
        if (active) ::setrlimit(resource, &saved);
    }

private:
    int resource;
    rlimit saved{};
    bool active = false;
};

}  // namespace

Run_result run_zembrill(const std::vector<std::string>& arguments, const std::string& folder,
                        const Bytes& input) {
    Run_options options;
    options.input = input;
    return run_zembrill(arguments, folder, options);
}

Run_result run_zembrill(const std::vector<std::string>& arguments, const std::string& folder,
                        const Run_options& options) {
    const Bytes& input = options.input;
    // Close-on-exec keeps the child to the copies that dup2 makes below. If it inherited the write
    // end of its own input pipe, it would never see the end of its input.
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) || ::pipe2(in_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, options.error_fd >= 0 ? options.error_fd : err_pipe[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    std::vector<std::string> words = options.launcher;
    // Going through prlimit leaves the test process itself unlimited, while a wrapper falls under
    // the limit. A full command reads: taskset -c 0 prlimit --as=N -- wrapper program arguments.
    if (options.address_space_limit) {
        const std::vector<std::string> limit = {"prlimit",
                                                "--as=" + std::to_string(*options.address_space_limit), "--"};
        words.insert(words.end(), limit.begin(), limit.end());
    }
    const std::vector<std::string> wrapper = wrapper_words();
    words.insert(words.end(), wrapper.begin(), wrapper.end());
    const bool wrapped = !words.empty();
    const std::string program = options.program.empty() ? std::string(ZEMBRILL_BINARY) : options.program;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The test writes to a pipe the program may close early; the program
    // itself starts with every signal at its default.
    ::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    // An ignored signal stays ignored across exec, so without this the child would inherit the
    // SIG_IGN set above.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int spawned = 0;
    {
        const Scoped_limit file_size(RLIMIT_FSIZE, options.file_size_limit);
        // A program that a signal ends leaves no core file in the test's folder.
        const Scoped_limit no_core(RLIMIT_CORE, 0);
        // Launchers such as taskset are bare names to be found in PATH; an unwrapped program is
        // started by its path.
        spawned = wrapped ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                          : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    }
    // The child's pipe ends are closed below as well: while the parent held a write end, its
    // reading would never reach the end.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ::close(in_pipe[1]);
        throw std::runtime_error("cannot start " + words.front());
    }
    std::thread helper;
    if (options.while_running) helper = std::thread(options.while_running, pid);

    Run_result result;
    std::size_t input_sent = 0;
    int in_fd = in_pipe[1];
    // Closing at once gives the program an empty input. Otherwise the pipe is made non-blocking,
    // as a write stuck on a full pipe would keep the loop from draining the program's output.
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    } else {
        ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char chunk[65536];
        for (int k = 0; k < 2; ++k) {
            int& fd = k == 0 ? out_fd : err_fd;
            if (fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                (k == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(n));
            } else {
                ::close(fd);
                fd = -1;
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(in_fd, input.data() + input_sent, input.size() - input_sent);
            if (n > 0) input_sent += static_cast<std::size_t>(n);
            // A failed write, such as to a program that closed its input, drops the rest of the
            // input and is no error of the run.
            if (n < 0 || input_sent == input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    // Until waitpid the ended child keeps its process id, so the helper cannot meet another
    // process under that number.
    if (helper.joinable()) helper.join();
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    // A program killed by signal 9 gives 137.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

}  // namespace zembrill::testing
