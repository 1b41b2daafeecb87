// The picture's bytes, run after run of the built program while every core is
// busy: a function of the input and the options alone. A fault that strikes
// one run in a few hundred needs thousands of runs, a few minutes, so this
// test is kept out of the quick suite (label slow).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;

// Processes that keep the processors busy, so that the runs share them with
// others, as on a loaded machine. They end with the object, or with the test.
class Busy_processes {
public:
    explicit Busy_processes(int count) {
        const pid_t parent = ::getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) spin_until_killed(parent);
            if (pid > 0) pids.push_back(pid);
        }
    }
    Busy_processes(const Busy_processes&) = delete;
    Busy_processes& operator=(const Busy_processes&) = delete;
    ~Busy_processes() {
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }

    std::size_t size() const { return pids.size(); }

private:
    [[noreturn]] static void spin_until_killed(pid_t parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);  // the test ended before the signal was asked for
        volatile std::uint64_t spins = 0;
        for (;;) spins = spins + 1;
    }

    std::vector<pid_t> pids;
};

// GB 2bpp tiles drawn from a pool, so that the picture has repeats to find.
Bytes pool_tiles(std::mt19937& random, std::size_t pool_size, std::size_t count) {
    std::vector<Bytes> pool(pool_size, Bytes(16));
    for (Bytes& tile : pool)
        for (auto& byte : tile) byte = static_cast<std::uint8_t>(random());
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes& tile = pool[random() % pool.size()];
        data.insert(data.end(), tile.begin(), tile.end());
    }
    return data;
}

constexpr int RUNS = 2000;
constexpr int BUSY_PROCESSES = 20;

TEST(PictureRepeat, EveryRunOnABusyMachineWritesTheSameBytes) {
    // 8192 tiles at scale 8: about 17 MB of rows, deflated in 17 bands, each
    // a new stream; with the fault of isa-l's start of a stream that the
    // picture avoids, about 1 run in 200 wrote other bytes.
    std::mt19937 random(21);
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("in.bin"), pool_tiles(random, 1000, 8192));
    const std::vector<std::string> arguments = {"in.bin", "-2", "--png", "p.png", "--scale", "8"};

    Busy_processes busy(BUSY_PROCESSES);
    ASSERT_EQ(busy.size(), static_cast<std::size_t>(BUSY_PROCESSES));
    std::vector<Bytes> distinct;  // the first run's bytes, then any other bytes seen
    std::vector<int> runs_of;     // how many runs wrote each
    for (int run = 0; run < RUNS; ++run) {
        const testing::Run_result result = testing::run_zembrill(arguments, folder.path());
        ASSERT_EQ(result.status, 0) << "run " << run << ": " << result.out << result.err;
        const std::optional<Bytes> picture = testing::read_bytes(folder.file("p.png"));
        ASSERT_TRUE(picture && !picture->empty()) << "run " << run;
        std::size_t seen = 0;
        while (seen < distinct.size() && distinct[seen] != *picture) ++seen;
        if (seen == distinct.size()) {
            distinct.push_back(*picture);
            runs_of.push_back(0);
        }
        ++runs_of[seen];
    }
    EXPECT_EQ(distinct.size(), 1u) << RUNS - runs_of[0] << " of " << RUNS
                                   << " runs wrote other bytes than the first";
}

}  // namespace
}  // namespace zembrill
