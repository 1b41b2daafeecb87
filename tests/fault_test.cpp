// Outputs that fail for real, end to end on the built program: whatever goes
// wrong, the figures are printed, the run ends with status 1, no temporary
// file is left and an existing blanked copy stays exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "picture_compare.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::BANNER;
using testing::Bytes;

constexpr std::size_t NES_1BPP_BYTES = 8;
const std::string OUTPUT_FAILED = "Output file could not be written.\n";

// `count` NES 1bpp tiles, all distinct: each is marked by a pixel in the
// top-left corner, which every mirror moves, and numbered in three bytes.
Bytes distinct_tiles(std::size_t count) {
    Bytes bytes;
    bytes.reserve(count * NES_1BPP_BYTES);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t tile[NES_1BPP_BYTES] = {0x80,
                                                   static_cast<std::uint8_t>(i),
                                                   static_cast<std::uint8_t>(i >> 8),
                                                   static_cast<std::uint8_t>(i >> 16),
                                                   0x3C,
                                                   0,
                                                   0x10,
                                                   0};
        bytes.insert(bytes.end(), tile, tile + NES_1BPP_BYTES);
    }
    return bytes;
}

std::string count_line(std::size_t unique) {
    return "Unique tiles: " + std::to_string(unique) + "\n";
}

// What stands at a path before the run, to compare with what stands after.
struct File_identity {
    ino_t inode = 0;
    mode_t mode = 0;
    timespec modified{};
    std::optional<Bytes> bytes;  // empty for a directory
};

std::optional<File_identity> identity_of(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    File_identity identity{info.st_ino, info.st_mode, info.st_mtim, std::nullopt};
    if (S_ISREG(info.st_mode)) identity.bytes = testing::read_bytes(path);
    return identity;
}

void expect_same(const std::optional<File_identity>& before, const std::optional<File_identity>& after) {
    ASSERT_EQ(before.has_value(), after.has_value());
    if (!before) return;
    EXPECT_EQ(after->inode, before->inode);
    EXPECT_EQ(after->mode, before->mode);
    EXPECT_EQ(after->modified.tv_sec, before->modified.tv_sec);
    EXPECT_EQ(after->modified.tv_nsec, before->modified.tv_nsec);
    EXPECT_EQ(after->bytes, before->bytes);
}

// A tmpfs mounted on a folder while the object lives.
class Scoped_tmpfs {
public:
    Scoped_tmpfs(const std::string& where, const std::string& options) : path(where) {
        if (::geteuid() != 0) {
            problem = "mounting a tmpfs needs root";
        } else if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            problem = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
        } else {
            mounted = true;
        }
    }
    Scoped_tmpfs(const Scoped_tmpfs&) = delete;
    Scoped_tmpfs& operator=(const Scoped_tmpfs&) = delete;
    ~Scoped_tmpfs() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }

    // Why it could not be mounted; empty once mounted.
    const std::string& why_not() const { return problem; }

    bool make_read_only() {
        return ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                       nullptr) == 0;
    }

private:
    std::string path;
    std::string problem;
    bool mounted = false;
};

// What an existing blanked copy holds before the run: its bytes differ from
// any copy the run could write.
const Bytes OLD_COPY(100 * 1024, 0x55);

struct Fault_case {
    const char* name;
    std::size_t tiles;     // distinct tiles in tiles.bin
    bool existing_output;  // tiles.bin.out is there before the run
    const char* reason;    // what the system says, on standard error
    std::optional<std::uint64_t> file_size_limit = std::nullopt;
    // Run after the files are written, before the program starts, and after it ends.
    std::function<void(const std::string& folder)> before_run = {};
    std::function<void(const std::string& folder)> after_run = {};
};

// Writes the input and the old copy in `folder`, runs the program with the
// blanked copy asked for, and checks that the write failed and lost nothing.
void expect_failed_write_loses_nothing(const std::string& folder, const Fault_case& c) {
    const std::string input = folder + "/tiles.bin", output = input + ".out";
    testing::write_bytes(input, distinct_tiles(c.tiles));
    if (c.existing_output) testing::write_bytes(output, OLD_COPY);
    if (c.before_run) c.before_run(folder);
    const std::optional<File_identity> input_before = identity_of(input), output_before = identity_of(output);
    const std::vector<std::string> names_before = testing::names_in(folder);

    testing::Run_options options;
    options.file_size_limit = c.file_size_limit;
    const testing::Run_result run = testing::run_zembrill({"tiles.bin", "-0", "-1"}, folder, options);
    EXPECT_EQ(run.out, BANNER + count_line(c.tiles) + OUTPUT_FAILED);
    EXPECT_EQ(run.err, "zembrill: tiles.bin.out: " + std::string(c.reason) + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testing::names_in(folder), names_before) << "a temporary file is left, or a copy appeared";
    expect_same(input_before, identity_of(input));
    expect_same(output_before, identity_of(output));
    if (c.after_run) c.after_run(folder);
}

// 75000 tiles: 600000 bytes, most of the tmpfs below.
constexpr std::size_t SOME_TILES = 75000;
// A little over 3 MiB of tiles: several of the copy's writes, which are of
// a fraction of a mebibyte for a file this small.
constexpr std::size_t TILES_OF_SEVERAL_BLOCKS = 3 * 131072 + 1000;
constexpr std::uint64_t MEBIBYTE = 1 << 20;
// 16 MiB for a pipe, which is read in larger blocks, one ahead of the scan:
// after the first half has arrived, several mebibytes of the copy are out.
constexpr std::size_t TILES_FOR_A_PIPE = 2 * 1024 * 1024;
constexpr std::size_t PIPE_FIRST_PART = 8 * MEBIBYTE;

TEST(Faults, FailedWritesLoseNothing) {
    const Fault_case cases[] = {
        {"the target name is a directory", SOME_TILES, false, "Is a directory", std::nullopt,
         [](const std::string& folder) {
             ASSERT_EQ(::mkdir((folder + "/tiles.bin.out").c_str(), 0755), 0);
             testing::write_bytes(folder + "/tiles.bin.out/keep", Bytes(3, 7));
         },
         [](const std::string& folder) {
             EXPECT_EQ(testing::names_in(folder + "/tiles.bin.out"), std::vector<std::string>{"keep"});
             EXPECT_EQ(testing::read_bytes(folder + "/tiles.bin.out/keep"), Bytes(3, 7));
         }},
        {"a file size limit stops the copy within the first block", SOME_TILES, false, "File too large",
         64 * 1024},
        {"the same, with an existing copy larger than the limit", SOME_TILES, true, "File too large",
         64 * 1024},
        {"the limit falls between two writes: the next one fails", TILES_OF_SEVERAL_BLOCKS, true,
         "File too large", MEBIBYTE},
        {"the limit falls within a later write", TILES_OF_SEVERAL_BLOCKS, false, "File too large",
         2 * MEBIBYTE + 4096},
    };
    for (const Fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        expect_failed_write_loses_nothing(folder.path(), c);
    }
}

struct File_system_case {
    const char* name;
    std::string mount_options;  // of the tmpfs that holds the input and the copy
    bool existing_output;
    const char* reason;      // what the system says
    bool read_only = false;  // remounted read-only once the files are written
};

TEST(Faults, FullOrReadOnlyFileSystemLosesNothing) {
    const File_system_case cases[] = {
        // 1 MiB holds the input of 600000 bytes but not a second copy of it.
        {"the file system fills up part-way", "size=1m", false, "No space left on device"},
        {"the same, with an existing copy", "size=1m", true, "No space left on device"},
        // One inode for the folder, one for each file written before the run.
        {"no inode left for the temporary file", "size=4m,nr_inodes=2", false, "No space left on device"},
        {"the same, with an existing copy", "size=4m,nr_inodes=3", true, "No space left on device"},
        {"a read-only file system", "size=4m", false, "Read-only file system", true},
        {"the same, with an existing copy", "size=4m", true, "Read-only file system", true},
    };
    for (const File_system_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        const std::string mount_point = folder.file("mnt");
        ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
        Scoped_tmpfs tmpfs(mount_point, c.mount_options);
        if (!tmpfs.why_not().empty()) GTEST_SKIP() << "no tmpfs to fill: " << tmpfs.why_not();
        Fault_case fault{c.name, SOME_TILES, c.existing_output, c.reason};
        if (c.read_only) {
            fault.before_run = [&tmpfs](const std::string&) {
                ASSERT_TRUE(tmpfs.make_read_only()) << std::strerror(errno);
            };
        }
        expect_failed_write_loses_nothing(mount_point, fault);
    }
}

// Writes all of `bytes` to `fd`; false when the reader has gone.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The size of the program's temporary file for `target` in `folder`, once
// one is there.
std::optional<std::uint64_t> temporary_size(const std::string& folder, const std::string& target) {
    for (const std::string& name : testing::names_in(folder)) {
        if (name.rfind("." + target + ".", 0) != 0) continue;
        struct stat info;
        if (::stat((folder + "/" + name).c_str(), &info) == 0)
            return static_cast<std::uint64_t>(info.st_size);
    }
    return std::nullopt;
}

// Feeds `tiles` to the program `pid` through `fifo`: the first `sent_first`
// bytes, then, once the temporary copy in `folder` holds a mebibyte, calls
// `midway` with its size (or with what there is, should the program end
// first), then offers the rest (writes fail once the program has gone).
void feed_fifo(pid_t pid, const std::string& fifo, const std::string& folder, const Bytes& tiles,
               std::size_t sent_first, const std::function<void(std::optional<std::uint64_t>)>& midway) {
    const testing::Process_end program(pid);
    const int fd = testing::open_fifo_to_write(fifo, program);
    if (fd < 0) return;
    if (write_all(fd, tiles.data(), sent_first)) {
        // The program has read what a pipe does not buffer; wait until it has written a part.
        std::optional<std::uint64_t> partial;
        for (;;) {
            partial = temporary_size(folder, "tiles.fifo.out");
            if ((partial && *partial >= MEBIBYTE) || program.ended_within(5)) break;
        }
        midway(partial);
        write_all(fd, tiles.data() + sent_first, tiles.size() - sent_first);
    }
    ::close(fd);
}

TEST(Faults, InterruptedRunLeavesNoTemporaryAndKeepsTheOldCopy) {
    const struct {
        const char* name;
        int signal_number;
        bool existing_output;
        bool fault = false;  // a signal that reports a fault of the program itself
    } cases[] = {
        {"SIGINT", SIGINT, false},
        {"SIGINT, with an existing copy", SIGINT, true},
        {"SIGTERM", SIGTERM, false},
        {"SIGTERM, with an existing copy", SIGTERM, true},
        // Every other signal whose default action ends the process, core dumps among them.
        {"SIGHUP", SIGHUP, true},
        {"SIGQUIT", SIGQUIT, true},
        {"SIGPIPE", SIGPIPE, false},
        {"SIGUSR1", SIGUSR1, true},
        {"SIGUSR2", SIGUSR2, false},
        {"SIGALRM", SIGALRM, true},
        {"SIGVTALRM", SIGVTALRM, false},
        {"SIGXCPU", SIGXCPU, true},
        {"SIGPROF", SIGPROF, false},
        {"SIGIO", SIGIO, true},
        {"SIGPWR", SIGPWR, false},
        {"SIGSYS", SIGSYS, true, true},
        {"SIGTRAP", SIGTRAP, false, true},
        {"SIGABRT", SIGABRT, true, true},
        {"the first real-time signal", SIGRTMIN, false},
        // (Not the last: valgrind, which can run these tests, keeps that one for itself.)
        {"a later real-time signal", SIGRTMIN + 5, true},
    };
    // Half the input arrives and a part of the copy is written; then the
    // signal comes while the program waits for the rest.
    const Bytes tiles = distinct_tiles(TILES_FOR_A_PIPE);
    const std::size_t sent_first = PIPE_FIRST_PART;
    // A wrapper such as valgrind takes a fault signal sent from outside for a fault of its own.
    const bool wrapped = std::getenv("ZEMBRILL_WRAPPER") != nullptr;
    for (const auto& c : cases) {
        if (c.fault && wrapped) continue;
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        const std::string fifo = folder.file("tiles.fifo"), output = fifo + ".out";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        if (c.existing_output) testing::write_bytes(output, OLD_COPY);
        const std::optional<File_identity> output_before = identity_of(output);
        const std::vector<std::string> names_before = folder.names();

        std::optional<std::uint64_t> partial_copy;  // the temporary's size when the signal went
        testing::Run_options options;
        options.while_running = [&](pid_t pid) {
            feed_fifo(pid, fifo, folder.path(), tiles, sent_first, [&](std::optional<std::uint64_t> partial) {
                partial_copy = partial;
                ::kill(pid, c.signal_number);
            });
        };
        const testing::Run_result run =
            testing::run_zembrill({"tiles.fifo", "-0", "-1"}, folder.path(), options);
        EXPECT_EQ(run.status, 128 + c.signal_number);
        EXPECT_EQ(run.out, BANNER);
        if (wrapped) {
            // A wrapper's leak check may report what the scan's threads held
            // when the signal ended them mid-work; the program itself says nothing.
            const std::string lines = "\n" + run.err;
            EXPECT_EQ(lines.find("\nzembrill: "), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        ASSERT_TRUE(partial_copy.has_value()) << "the program made no temporary file";
        EXPECT_GE(*partial_copy, MEBIBYTE);
        EXPECT_EQ(folder.names(), names_before) << "a temporary file is left, or a copy appeared";
        expect_same(output_before, identity_of(output));
    }
}

TEST(Faults, FolderMovedAwayDuringTheRunKeepsNothingThere) {
    // The target's folder goes missing while the input still arrives: the
    // copy cannot be put under its name, and nothing is left in the folder
    // that was moved either.
    const Bytes tiles = distinct_tiles(TILES_FOR_A_PIPE);
    const std::size_t sent_first = PIPE_FIRST_PART;
    for (const bool existing_output : {false, true}) {
        SCOPED_TRACE(existing_output ? "with an existing copy" : "without a copy");
        testing::Scoped_temp_dir root;
        const std::string folder = root.file("tiles"), moved = root.file("moved");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string fifo = folder + "/tiles.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        if (existing_output) testing::write_bytes(fifo + ".out", OLD_COPY);
        const std::optional<File_identity> output_before = identity_of(fifo + ".out");
        const std::vector<std::string> names_before = testing::names_in(folder);

        bool renamed = false;
        testing::Run_options options;
        options.while_running = [&](pid_t pid) {
            feed_fifo(pid, fifo, folder, tiles, sent_first, [&](std::optional<std::uint64_t>) {
                renamed = ::rename(folder.c_str(), moved.c_str()) == 0;
            });
        };
        const testing::Run_result run = testing::run_zembrill({fifo, "-0", "-1"}, root.path(), options);
        ASSERT_TRUE(renamed);
        EXPECT_EQ(run.out, BANNER + count_line(TILES_FOR_A_PIPE) + OUTPUT_FAILED);
        EXPECT_EQ(run.err, "zembrill: " + fifo + ".out: No such file or directory\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(root.names(), std::vector<std::string>{"moved"});
        EXPECT_EQ(testing::names_in(moved), names_before) << "a temporary file is left, or a copy appeared";
        expect_same(output_before, identity_of(moved + "/tiles.fifo.out"));
    }
}

TEST(Faults, AHugePictureUnderAMemoryLimitWritesEveryOutput) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    if (std::getenv("ZEMBRILL_WRAPPER") != nullptr)
        GTEST_SKIP() << "a wrapper such as valgrind needs more memory";
    // 100 distinct GBA 8bpp tiles in one row of 1024 columns at scale 32: one
    // tile row of the picture is 200 MB of pixels, and the run may have 100 MB.
    // The picture is drawn in bands small enough for that, so every output is
    // written, all together.
    testing::Scoped_temp_dir folder;
    std::mt19937 random(5);
    Bytes tiles(6400);
    for (std::uint8_t& byte : tiles) byte = static_cast<std::uint8_t>(random());
    testing::write_bytes(folder.file("s.bin"), tiles);
    testing::write_bytes(folder.file("s.bin.out"), OLD_COPY);
    testing::Run_options options;
    options.address_space_limit = 100'000'000;
    const testing::Run_result run = testing::run_zembrill(
        {"s.bin", "--format", "gba8", "--blank", "--png", "p.png", "--columns", "1024", "--scale", "32"},
        folder.path(), options);
    EXPECT_EQ(run.out, BANNER + "Unique tiles: 100\n");
    // 1024 tiles of 256 pixels across: a picture that few viewers open, and says so.
    EXPECT_EQ(run.err,
              "zembrill: p.png is 262144 × 256 pixels, more than most viewers open; --offset and --length "
              "draw fewer tiles, --columns and --scale change its shape\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"p.png", "s.bin", "s.bin.out"}))
        << "a temporary file is left";
    EXPECT_EQ(testing::read_bytes(folder.file("s.bin.out")), tiles);
}

// Reads the map from the FIFO at `path`; calls `meanwhile` once the first
// line after the header has come (the program has read the file's first
// tiles then, and cannot read far ahead of what the map has given out), then
// reads the rest, until the writer closes it or the program `pid` ends.
void read_map_with_a_pause(pid_t pid, const std::string& path, const std::function<void()>& meanwhile) {
    const testing::Process_end program(pid);
    // Opening without waiting for a writer: a program that never opens the FIFO cannot hang the test.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    bool paused = false, writer_seen = false;
    std::ptrdiff_t lines = 0;
    for (bool ended = false; !ended;) {
        pollfd ready[2] = {{fd, POLLIN, 0}, {program.fd(), POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0 && errno != EINTR) break;
        // What the program wrote before it ended is all there by now.
        ended = ready[1].revents != 0;
        std::uint8_t chunk[65536];
        ssize_t n = 0;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
            writer_seen = true;
            if (paused) continue;
            lines += std::count(chunk, chunk + n, '\n');
            if (lines >= 2) {
                meanwhile();
                paused = true;
            }
        }
        // A FIFO reads as ended while no writer has it open: before the
        // first one comes, or once it has gone.
        if (n == 0 && (writer_seen || (ready[0].revents & POLLHUP))) break;
    }
    ::close(fd);
}

TEST(Faults, AFileThatChangesWhileItIsReadWritesNothing) {
    // The map goes to a FIFO that the test does not read at first, which
    // holds the scan a few mebibytes into the file while the file changes.
    // The file is larger than the blocks the map's threads may hold between
    // them, so that the scan cannot have read it all before the change.
    constexpr off_t SIZE = 128 * MEBIBYTE;
    const struct {
        const char* name;
        std::function<void(const std::string& input)> change;
    } cases[] = {
        {"truncated to half its size",
         [](const std::string& input) { ASSERT_EQ(::truncate(input.c_str(), SIZE / 2), 0); }},
        {"appended to",
         [](const std::string& input) {
             const int fd = ::open(input.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::write(fd, "more", 4), 4);
             ::close(fd);
         }},
        {"shrunk and grown back to its size",
         [](const std::string& input) {
             ASSERT_EQ(::truncate(input.c_str(), SIZE / 2), 0);
             ASSERT_EQ(::truncate(input.c_str(), SIZE), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        const std::string input = folder.file("big.bin");
        testing::write_bytes(input, {});
        ASSERT_EQ(::truncate(input.c_str(), SIZE), 0);
        // Stamped long ago, so that the change shows in the time of change
        // even when it comes within one tick of the clock that stamps files.
        const timespec long_ago[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), long_ago, 0), 0);
        ASSERT_EQ(::mkfifo(folder.file("map.fifo").c_str(), 0644), 0);
        testing::Run_options options;
        options.while_running = [&](pid_t pid) {
            read_map_with_a_pause(pid, folder.file("map.fifo"), [&] { c.change(input); });
        };
        const testing::Run_result run = testing::run_zembrill(
            {"big.bin", "-0", "-1", "--map", "map.fifo", "--tileset", "set.bin"}, folder.path(), options);
        EXPECT_EQ(run.out, BANNER + "The file changed while it was read.\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"big.bin", "map.fifo"}))
            << "an output was written";
    }
}

TEST(Faults, FilesWhoseSizeSaysNothingAreReadAsTheyCome) {
    // /proc/version says it has 0 bytes, and holds a line of text.
    const std::optional<Bytes> version = testing::read_bytes("/proc/version");
    if (!version || version->size() < 64) GTEST_SKIP() << "no /proc/version to read";
    const std::vector<std::vector<std::string>> runs = {
        {"-0"},
        {"-0", "--length", "32"},
        {"-1", "--offset", "16", "--length", "32", "--stats"},
        {"-0", "--offset", "8", "--png", "p.png"},
        {"-0", "--png", "p.png", "--length", "48"},
        {"-0", "--offset", std::to_string(version->size() + 8)},
        {"-0", "--length", std::to_string(version->size() + 8)},
    };
    for (const std::vector<std::string>& words : runs) {
        std::string line;
        for (const std::string& word : words) line += word + " ";
        SCOPED_TRACE(line);
        // The same run on a regular copy of the same bytes says the same.
        testing::Scoped_temp_dir from_proc, from_copy;
        testing::write_bytes(from_copy.file("version"), *version);
        std::vector<std::string> proc_arguments = {"/proc/version"}, copy_arguments = {"version"};
        proc_arguments.insert(proc_arguments.end(), words.begin(), words.end());
        copy_arguments.insert(copy_arguments.end(), words.begin(), words.end());
        const testing::Run_result proc_run = testing::run_zembrill(proc_arguments, from_proc.path());
        const testing::Run_result copy_run = testing::run_zembrill(copy_arguments, from_copy.path());
        EXPECT_EQ(proc_run.out, copy_run.out);
        EXPECT_EQ(proc_run.err, copy_run.err);
        EXPECT_EQ(proc_run.status, copy_run.status);
        EXPECT_TRUE(testing::same_picture(testing::read_bytes(from_proc.file("p.png")),
                                          testing::read_bytes(from_copy.file("p.png"))));
    }
}

// On a system without libpng (here shadowed by an empty file of its name),
// counting raw tiles still works; a run that needs a picture ends with one
// line that names the library, and writes nothing.
TEST(Faults, WithoutLibpngOnlyPicturesFail) {
    testing::Scoped_temp_dir folder;
    const std::string libraries = folder.file("libraries");
    ASSERT_EQ(::mkdir(libraries.c_str(), 0755), 0);
    const std::string libpng_name =
        "libpng" + std::to_string(PNG_LIBPNG_VER_DLLNUM) + ".so." + std::to_string(PNG_LIBPNG_VER_SONUM);
    testing::write_bytes(libraries + "/" + libpng_name, {});
    testing::write_bytes(folder.file("tiles.bin"), distinct_tiles(20));
    testing::write_bytes(folder.file("old.png"), OLD_COPY);
    const std::string picture = std::string(ZEMBRILL_SOURCE_DIR) + "/samples/screen.png";
    testing::Run_options options;
    options.launcher = {"env", "LD_LIBRARY_PATH=" + libraries};

    const testing::Run_result count = testing::run_zembrill({"tiles.bin", "-0"}, folder.path(), options);
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_EQ(count.out, BANNER + count_line(20));

    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"a picture read", {picture, "--image", "-3"}},
        {"a picture written over an old one", {"tiles.bin", "-0", "--png", "old.png"}},
        {"a blanked copy and a picture", {"tiles.bin", "-0", "-1", "--png", "new.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<File_identity> old_before = identity_of(folder.file("old.png"));
        const std::vector<std::string> names_before = folder.names();
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path(), options);
        EXPECT_EQ(run.status, 1);
        const std::string said = "zembrill: pictures cannot be read or written without " + libpng_name + ": ";
        EXPECT_EQ(run.err.rfind(said, 0), 0U) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(folder.names(), names_before) << "a temporary file is left, or an output appeared";
        expect_same(old_before, identity_of(folder.file("old.png")));
    }
}

}  // namespace
}  // namespace zembrill
