// The built program under limits that keep it from starting threads: a
// limit on processes (as an unprivileged user, since root is exempt) and on
// address space. Each run gives the figures and outputs of a run without
// limits, ends with status 0, and leaves no temporary file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace zembrill {
namespace {

using testing::Bytes;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve terabytes of address space before main.
constexpr bool ADDRESS_SPACE_LIMITS_WORK = false;
#else
constexpr bool ADDRESS_SPACE_LIMITS_WORK = true;
#endif

// The environment for the program. The leak checker examines the program
// at its end from a thread of its own, which a limit on processes refuses:
// it is left out, as it is not what these runs test.
std::vector<std::string> program_environment() {
    std::vector<std::string> variables;
    bool have_asan_options = false;
    for (char** variable = environ; *variable; ++variable) {
        std::string text = *variable;
#if defined(__SANITIZE_ADDRESS__)
        if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
            text += ":detect_leaks=0";
            have_asan_options = true;
        }
#endif
        variables.push_back(text);
    }
#if defined(__SANITIZE_ADDRESS__)
    if (!have_asan_options) variables.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    (void)have_asan_options;
    return variables;
}

struct Limits {
    std::optional<rlim_t> processes;      // RLIMIT_NPROC, for the user that runs the program
    std::optional<rlim_t> address_bytes;  // RLIMIT_AS
};

struct Limited_run {
    std::string out;
    int status = -1;  // the exit status, or 128 + the signal that ended it
};

// Runs `program` in `folder` under `limits`; when root, as the user nobody,
// whom the limit on processes binds.
Limited_run run_limited(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& folder, const Limits& limits) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = program_environment();
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const bool root = ::geteuid() == 0;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only calls that are safe after fork, until the program starts.
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 2);
        ::close(out[0]);
        ::close(out[1]);
        if (::chdir(folder.c_str()) != 0) ::_exit(120);
        if (limits.processes && root) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(testing::NOBODY) != 0 ||
                ::setuid(testing::NOBODY) != 0)
                ::_exit(121);
        }
        // Set once the user is changed: a limit already exceeded at the
        // change would stop the program itself from starting.
        if (limits.processes) {
            const rlimit limit{*limits.processes, *limits.processes};
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(122);
        }
        if (limits.address_bytes) {
            const rlimit limit{*limits.address_bytes, *limits.address_bytes};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(123);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(124);
    }
    ::close(out[1]);
    Limited_run run;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// 16 MiB of NES 2bpp tiles: 3000 kinds and long runs of blank ones, large
// enough for the scan to start its team.
Bytes team_sized_input() {
    constexpr std::size_t TILE = 16, TILES = std::size_t{1} << 20;
    Bytes bytes(TILE * TILES, 0);
    for (std::size_t i = 0; i < TILES; i += 3) {
        const std::size_t kind = i * 7919 % 3000;
        bytes[i * TILE] = 0x80;
        bytes[i * TILE + 1] = static_cast<std::uint8_t>(kind);
        bytes[i * TILE + 2] = static_cast<std::uint8_t>(kind >> 8);
        bytes[i * TILE + 9] = 0x3C;
    }
    return bytes;
}

struct Limit_case {
    const char* name;
    Limits limits;
    bool needs_address_limits;
};

TEST(ThreadLimits, FewerThreadsGiveTheSameFiguresAndOutputs) {
    const Limit_case cases[] = {
        {"no other process or thread", {1, std::nullopt}, false},
        {"two threads at most", {3, std::nullopt}, false},
        {"about 100 MB of address space", {std::nullopt, rlim_t{100000} * 1024}, true},
    };
    struct Option_set {
        std::vector<std::string> arguments;
        std::vector<std::string> outputs;  // the files the run writes
    };
    // The blanked copy goes through the scan and its own writer; the mirror
    // and bank tallies through the detailed scan; the map through the
    // detailed scan and the threads that format its lines.
    const Option_set option_sets[] = {
        {{"in.bin", "-1", "-1"}, {"in.bin.out"}},
        {{"in.bin", "-1", "-1", "--map", "in.csv"}, {"in.bin.out", "in.csv"}},
        {{"in.bin", "-1", "--stats"}, {}},
        {{"in.bin", "-1", "--bank", "4194304", "--stats"}, {}},
    };
    // Root runs a copy that the user nobody can reach, wherever the build lies.
    const testing::Scoped_temp_dir program_folder;
    std::string program = ZEMBRILL_BINARY;
    if (::geteuid() == 0) {
        const testing::Program_copy copy = testing::program_for_nobody(program_folder);
        if (copy.path.empty()) GTEST_SKIP() << copy.why_not;
        program = copy.path;
    }
    const testing::Scoped_temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // for the user nobody
    testing::write_bytes(dir.file("in.bin"), team_sized_input());
    auto take_outputs = [&](const Option_set& options) {
        std::vector<std::optional<Bytes>> written;
        for (const std::string& output : options.outputs) {
            written.push_back(testing::read_bytes(dir.file(output)));
            ::unlink(dir.file(output).c_str());
        }
        return written;
    };
    for (const Option_set& options : option_sets) {
        const Limited_run free_run = run_limited(program, options.arguments, dir.path(), {});
        ASSERT_EQ(free_run.status, 0);
        const std::vector<std::optional<Bytes>> free_outputs = take_outputs(options);
        for (const Limit_case& limit : cases) {
            SCOPED_TRACE(options.arguments.back() + std::string(", ") + limit.name);
            if (limit.needs_address_limits && !ADDRESS_SPACE_LIMITS_WORK) continue;
            const Limited_run run = run_limited(program, options.arguments, dir.path(), limit.limits);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, free_run.out);
            EXPECT_EQ(take_outputs(options), free_outputs);
            EXPECT_EQ(dir.names(), std::vector<std::string>{"in.bin"}) << "a temporary file is left";
        }
    }
}

}  // namespace
}  // namespace zembrill
