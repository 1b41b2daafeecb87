// Helpers shared by the tests: temporary folders, files, and runs of the
// built program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zembrill::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder, removed with everything in it when the object goes.
class Scoped_temp_dir {
public:
    Scoped_temp_dir();
    Scoped_temp_dir(const Scoped_temp_dir&) = delete;
    Scoped_temp_dir& operator=(const Scoped_temp_dir&) = delete;
    ~Scoped_temp_dir();

    const std::string& path() const { return root; }
    std::string file(const std::string& name) const { return root + "/" + name; }

    // The names in the folder, sorted.
    std::vector<std::string> names() const;

private:
    std::string root;
};

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string& folder);

void write_bytes(const std::string& path, const Bytes& bytes);
std::optional<Bytes> read_bytes(const std::string& path);
Bytes bytes_of(std::initializer_list<int> values);
Bytes concat(std::initializer_list<Bytes> parts);

struct Run_result {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or 128 + the signal that ended it
};

struct Run_options {
    Bytes input;                                       // on standard input; nothing when empty
    std::optional<std::uint64_t> file_size_limit;      // the program's RLIMIT_FSIZE, in bytes
    std::optional<std::uint64_t> address_space_limit;  // the program's RLIMIT_AS, in bytes (set by prlimit)
    // Called on a thread of its own with the program's process id, while the
    // program runs and its output is collected; the run ends once both are done.
    std::function<void(pid_t)> while_running;
    // When 0 or more, the program's standard error instead of a pipe (such
    // as a pseudo-terminal); Run_result::err then stays empty.
    int error_fd = -1;
    // Words in front of the program (and of any wrapper): a command that
    // limits it and then runs it, such as `taskset -c 0` or `prlimit ... --`.
    std::vector<std::string> launcher;
    // The program to run, when not the built one (such as a copy that
    // another user may run).
    std::string program;
};

// Runs the built program with `arguments` in `folder`, with `input` on its
// standard input (nothing when empty). When the environment variable
// ZEMBRILL_WRAPPER is set, its words go in front of the program: a wrapper
// such as valgrind; the launcher's words of `options` go before those.
Run_result run_zembrill(const std::vector<std::string>& arguments, const std::string& folder,
                        const Bytes& input = {});
Run_result run_zembrill(const std::vector<std::string>& arguments, const std::string& folder,
                        const Run_options& options);

// Tells when the process `pid` has ended, without reaping it: a helper
// that `while_running` calls waits for what the program does, or for its
// end, never for a fixed time. The process must not be reaped while the
// object lives (run_zembrill reaps the program once `while_running` returns).
class Process_end {
public:
    explicit Process_end(pid_t pid);
    Process_end(const Process_end&) = delete;
    Process_end& operator=(const Process_end&) = delete;
    ~Process_end();

    // Polls readable once the process has ended.
    int fd() const { return descriptor; }
    // Whether the process has ended, waiting up to `milliseconds` for it.
    bool ended_within(int milliseconds) const;

private:
    int descriptor = -1;
};

// Opens the FIFO at `path` for writing once a reader has it open: the
// program, or nobody when the program ends first (then -1).
int open_fifo_to_write(const std::string& path, const Process_end& program);

// The user the program runs as where a limit must bind it: root is exempt
// from the limit on processes.
constexpr uid_t NOBODY = 65534;

// A copy of the built program that the user nobody can run, put in `folder`,
// since the build may lie where nobody may not enter (root's home, a private
// temporary folder). `path` is empty when nobody cannot run even the copy,
// and `why_not` says why.
struct Program_copy {
    std::string path;
    std::string why_not;
};
Program_copy program_for_nobody(const Scoped_temp_dir& folder);

// The words in front of a command that keep it to the first `count` of the
// processors this process may run on (all of them, when fewer): `taskset`
// with their numbers, as processor 0 may not be among them.
std::vector<std::string> on_processors(std::size_t count);

// What the program prints before any result: an empty line and the banner.
extern const std::string BANNER;

}  // namespace zembrill::testing
