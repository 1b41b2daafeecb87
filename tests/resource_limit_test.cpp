// The outputs drawn and written on threads, under limits that keep threads
// from starting or memory from growing: the built program must give the same
// outputs as without the limit, exit 0 and leave no temporary file, and the
// picture must not depend on the number of cores it ran on.
//
// Pictures are compared by what they hold: every chunk byte for byte but the
// image data, which is compared inflated. The deflate library very rarely
// (about one 1 MiB band in 20000, on one thread as on many) chooses other
// matches for the same rows between two runs of the same build, which
// changes the compressed bytes and nothing else.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files/ordered_pool.h"
#include "picture_compare.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;
using testing::same_picture;

// Address space limits mean nothing to a program built with the address or
// thread sanitizer (they reserve terabytes) or run under a wrapper such as valgrind.
std::string why_address_limits_cannot_work() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return "built with a sanitizer";
#else
    const char* wrapper = std::getenv("ZEMBRILL_WRAPPER");
    if (wrapper != nullptr && *wrapper != '\0') return "run under a wrapper";
    return "";
#endif
}

// Runs the program with its address space limited to `kib` KiB, as `ulimit -v` does.
std::vector<std::string> address_space_of(int kib) {
    return {"bash", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\""};
}

// Runs the program as user nobody, allowed `processes` processes and threads
// in all (itself included); the limit means nothing to root.
std::vector<std::string> as_nobody_with_processes(int processes) {
    const std::string nobody = std::to_string(testing::NOBODY);
    std::vector<std::string> words = {"setpriv",
                                      "--reuid=" + nobody,
                                      "--regid=" + nobody,
                                      "--clear-groups",
                                      "prlimit",
                                      "--nproc=" + std::to_string(processes),
                                      "--"};
#if defined(__SANITIZE_ADDRESS__)
    // The leak check at exit needs a thread of its own, which the limit forbids.
    words.insert(words.begin(), {"env", "ASAN_OPTIONS=detect_leaks=0"});
#endif
    return words;
}

// 2 MiB of NES 2bpp tiles, the second mebibyte a copy of the first, so that
// the map has repeats and every output takes several blocks of the scan.
Bytes tiles_with_repeats() {
    std::mt19937 random(10);
    Bytes half(std::size_t{1} << 20);
    for (std::uint8_t& byte : half) byte = static_cast<std::uint8_t>(random());
    return testing::concat({half, half});
}

const std::vector<std::string> THREADED_OUTPUTS = {"in.bin", "-1", "-1", "--map", "m.csv", "--png", "p.png"};

struct Outputs {
    testing::Run_result run;
    std::vector<std::string> names;
    std::optional<Bytes> copy, map, picture;
};

// Runs the program (the built one, when `program` is empty) on `input` with
// `arguments` in a fresh folder, open to every user, and collects what it wrote.
Outputs run_outputs(const Bytes& input, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& launcher = {}, const std::string& program = {}) {
    testing::Scoped_temp_dir folder;
    ::chmod(folder.path().c_str(), 0777);
    testing::write_bytes(folder.file("in.bin"), input);
    testing::Run_options options;
    options.launcher = launcher;
    options.program = program;
    Outputs outputs;
    outputs.run = testing::run_zembrill(arguments, folder.path(), options);
    outputs.names = folder.names();
    outputs.copy = testing::read_bytes(folder.file("in.bin.out"));
    outputs.map = testing::read_bytes(folder.file("m.csv"));
    outputs.picture = testing::read_bytes(folder.file("p.png"));
    return outputs;
}

void expect_same_outputs(const Outputs& limited, const Outputs& free) {
    EXPECT_EQ(limited.run.status, 0) << limited.run.err;
    // No error, and the same hints (a tall picture's) as without the limit.
    EXPECT_EQ(limited.run.err, free.run.err);
    EXPECT_EQ(limited.run.out, free.run.out);
    // Every output in place and nothing else: no temporary `.NAME.XXXXXX` left.
    EXPECT_EQ(limited.names, (std::vector<std::string>{"in.bin", "in.bin.out", "m.csv", "p.png"}));
    EXPECT_TRUE(limited.copy == free.copy);
    EXPECT_TRUE(limited.map == free.map);
    EXPECT_TRUE(same_picture(limited.picture, free.picture));
}

struct Limit_case {
    const char* name;
    std::vector<std::string> launcher;
};

TEST(ThreadLimits, TooFewProcessesForTheUserChangeNoOutput) {
    const testing::Scoped_temp_dir program_folder;
    const testing::Program_copy program = testing::program_for_nobody(program_folder);
    if (program.path.empty()) GTEST_SKIP() << program.why_not;
    const Bytes input = tiles_with_repeats();
    const Outputs free = run_outputs(input, THREADED_OUTPUTS);
    ASSERT_EQ(free.run.status, 0) << free.run.err;
    const Limit_case cases[] = {
        {"no thread beside the first", as_nobody_with_processes(1)},
        {"one more thread", as_nobody_with_processes(2)},
        // A pool that gets its deliverer and one worker, or two.
        {"two threads beside the first", as_nobody_with_processes(3)},
        {"three threads beside the first", as_nobody_with_processes(4)},
        {"a few threads, fewer than the pools ask for", as_nobody_with_processes(5)},
    };
    for (const Limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_outputs(run_outputs(input, THREADED_OUTPUTS, c.launcher, program.path), free);
    }
}

TEST(ThreadLimits, ALimitedAddressSpaceChangesNoOutput) {
    if (const std::string why = why_address_limits_cannot_work(); !why.empty()) GTEST_SKIP() << why;
    const Bytes input = tiles_with_repeats();
    const Outputs free = run_outputs(input, THREADED_OUTPUTS);
    ASSERT_EQ(free.run.status, 0) << free.run.err;
    const Limit_case cases[] = {
        // Room for the work on one thread, not for a thread's stack and arena beside it.
        {"30 MB", address_space_of(30000)},
        {"60 MB", address_space_of(60000)},
        // Room for a few threads, fewer than the cores.
        {"150 MB", address_space_of(150000)},
        {"400 MB", address_space_of(400000)},
    };
    for (const Limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_outputs(run_outputs(input, THREADED_OUTPUTS, c.launcher), free);
    }
}

// 600 times one tile of 8 bits per pixel, drawn 1024 tiles to a row at
// scale 32: one tile row of 256 PNG rows of 768 KiB each (192 MiB, the rest
// background), which used to be drawn and compressed whole.
const Bytes HUGE_ROWS_INPUT(600 * 64, 0);
const std::vector<std::string> HUGE_ROWS_PICTURE = {"in.bin",    "--format", "gba8",    "--png", "p.png",
                                                    "--columns", "1024",     "--scale", "32"};

TEST(PictureMemory, HugeTileRowsFitInAFewHundredMegabytes) {
    if (const std::string why = why_address_limits_cannot_work(); !why.empty()) GTEST_SKIP() << why;
    const Outputs free = run_outputs(HUGE_ROWS_INPUT, HUGE_ROWS_PICTURE);
    ASSERT_EQ(free.run.status, 0) << free.run.err;
    ASSERT_TRUE(free.picture.has_value());
    for (const int kib : {100000, 300000}) {
        SCOPED_TRACE(kib);
        const Outputs limited = run_outputs(HUGE_ROWS_INPUT, HUGE_ROWS_PICTURE, address_space_of(kib));
        EXPECT_EQ(limited.run.status, 0) << limited.run.err;
        EXPECT_EQ(limited.run.out, free.run.out);
        EXPECT_EQ(limited.names, (std::vector<std::string>{"in.bin", "p.png"}));
        EXPECT_TRUE(same_picture(limited.picture, free.picture));
    }
}

// Tiles of a few colours, `bytes` of them.
Bytes few_colour_tiles(std::size_t bytes) {
    std::mt19937 random(11);
    Bytes tiles(bytes);
    for (std::uint8_t& byte : tiles) byte = static_cast<std::uint8_t>(random() % 7);
    return tiles;
}

// The picture is cut into bands the same way on any number of cores, so it
// comes out the same.
TEST(PictureMemory, TheSamePictureOnOneTwoAndAllCores) {
    if (available_threads() < 2) GTEST_SKIP() << "one core only";
    const struct {
        const char* name;
        Bytes input;
        std::vector<std::string> arguments;
    } cases[] = {
        {"seven bands of whole tile rows",
         few_colour_tiles(std::size_t{3} << 18),
         {"in.bin", "--format", "nes2", "--png", "p.png"}},
        // Tile rows of 12 MiB, in bands of 21 PNG rows.
        {"tile rows cut into bands of PNG rows",
         few_colour_tiles(300 * 64),
         {"in.bin", "--format", "gba8", "--png", "p.png", "--columns", "64", "--scale", "32"}},
        {"huge tile rows", HUGE_ROWS_INPUT, HUGE_ROWS_PICTURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& input = c.input;
        const Outputs all = run_outputs(input, c.arguments);
        ASSERT_EQ(all.run.status, 0) << all.run.err;
        ASSERT_TRUE(all.picture.has_value());
        for (const std::size_t cores : {1, 2}) {
            SCOPED_TRACE(cores);
            const Outputs few = run_outputs(input, c.arguments, testing::on_processors(cores));
            EXPECT_EQ(few.run.status, 0) << few.run.err;
            EXPECT_TRUE(same_picture(few.picture, all.picture));
        }
    }
}

// The comparison of pictures above tells a changed tile from the same picture.
TEST(PictureMemory, PicturesCompareByWhatTheyShow) {
    const std::vector<std::string> arguments = {"in.bin", "--format", "nes2", "--png", "p.png"};
    Bytes input = few_colour_tiles(std::size_t{3} << 18);
    const Outputs first = run_outputs(input, arguments);
    const Outputs again = run_outputs(input, arguments);
    input[input.size() / 2] ^= 1;
    const Outputs changed = run_outputs(input, arguments);
    EXPECT_TRUE(same_picture(again.picture, first.picture));
    EXPECT_FALSE(same_picture(changed.picture, first.picture));
    EXPECT_FALSE(same_picture(std::nullopt, first.picture));
}

// The pool in process: results in order on any number of threads, and a
// job's failure reaching the caller, whatever thread it ran on.
TEST(OrderedPool, DeliversInOrderAndPassesOnAFailure) {
    for (const unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        std::vector<int> delivered;
        Ordered_pool<int, int> pool(
            threads, [](int& job) { return job * 3; }, [&](int& result) { delivered.push_back(result); });
        std::vector<int> expected;
        for (int job = 0; job < 200; ++job) {
            pool.submit(job);
            expected.push_back(job * 3);
        }
        pool.finish();
        EXPECT_EQ(delivered, expected);

        Ordered_pool<int, int> failing(
            threads,
            [](int& job) -> int {
                if (job == 40) throw std::bad_alloc();
                return job;
            },
            [](int&) {});
        EXPECT_THROW(
            {
                for (int job = 0; job < 100; ++job) failing.submit(job);
                failing.finish();
            },
            std::bad_alloc);
    }
}

// Lowers this process's address space limit while the object lives.
class Scoped_address_space_limit {
public:
    explicit Scoped_address_space_limit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_AS, &saved) != 0) throw std::runtime_error("getrlimit failed");
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_AS, &lowered) != 0) throw std::runtime_error("setrlimit failed");
    }
    Scoped_address_space_limit(const Scoped_address_space_limit&) = delete;
    Scoped_address_space_limit& operator=(const Scoped_address_space_limit&) = delete;
    ~Scoped_address_space_limit() { ::setrlimit(RLIMIT_AS, &saved); }

private:
    rlimit saved{};
};

// The address space this process takes now.
rlim_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    if (!(statm >> pages)) throw std::runtime_error("cannot read /proc/self/statm");
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

TEST(OrderedPool, StartsNoThreadsWithoutRoomForThem) {
    rlimit current{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &current), 0);
    if (current.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "the address space is limited already";
    EXPECT_EQ(threads_with_room(12), 12u);
    // Room for this test's own allocations, not for a thread's stack and arena.
    const rlim_t tight = address_space_in_use() + (rlim_t{64} << 20);
    unsigned room = 12;
    {
        const Scoped_address_space_limit limit(tight);
        room = threads_with_room(12);
    }
    EXPECT_EQ(room, 0u);

    // And a pool that may start none still does all the work, here.
    std::vector<std::thread::id> ran_on;
    ran_on.reserve(20);
    {
        const Scoped_address_space_limit limit(tight);
        Ordered_pool<int, int> pool(
            8,
            [&](int& job) {
                ran_on.push_back(std::this_thread::get_id());
                return job;
            },
            [](int&) {});
        for (int job = 0; job < 20; ++job) pool.submit(job);
        pool.finish();
    }
    EXPECT_EQ(ran_on, std::vector<std::thread::id>(20, std::this_thread::get_id()));
}

}  // namespace
}  // namespace zembrill
