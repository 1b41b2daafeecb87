// The input in process: what it tells of its size, and that it sees a file
// that another process changed while it was open.
#include "files/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;

TEST(InputFile, SeesAFileChangedSinceItWasOpened) {
    // Each change another process may make to the input while it is read.
    const struct {
        const char* name;
        void (*change)(const std::string& path);
        bool changed;
    } cases[] = {
        {"nothing", [](const std::string&) {}, false},
        {"bytes appended", [](const std::string& path) { testing::write_bytes(path, Bytes(48, 7)); }, true},
        {"cut short", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 16), 0); }, true},
        {"the same size, written again later",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "x", 1, 0), 1);
             ::close(fd);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Scoped_temp_dir folder;
        const std::string path = folder.file("in.bin");
        testing::write_bytes(path, Bytes(32, 1));
        // Stamped in the past, so that a change within the file clock's tick still shows.
        const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
        Input_file input;
        ASSERT_TRUE(input.open(path));
        EXPECT_EQ(input.regular_size(), std::uint64_t{32});
        c.change(path);
        EXPECT_EQ(input.changed_since_open(), c.changed);
    }
}

TEST(InputFile, TellsASizeOnlyWhereItSaysWhatTheFileHolds) {
    testing::Scoped_temp_dir folder;
    Input_file directory;
    EXPECT_FALSE(directory.open(folder.path()));
    EXPECT_EQ(directory.error(), EISDIR);
    Input_file missing;
    EXPECT_FALSE(missing.open(folder.file("missing.bin")));
    EXPECT_EQ(missing.error(), ENOENT);
    // /proc says 0 bytes of what it makes as it is read; a pipe says nothing.
    Input_file proc;
    ASSERT_TRUE(proc.open("/proc/self/status"));
    EXPECT_EQ(proc.regular_size(), std::nullopt);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string pipe_path = "/proc/self/fd/" + std::to_string(ends[0]);
    Input_file pipe;
    ASSERT_TRUE(pipe.open(pipe_path));
    EXPECT_EQ(pipe.regular_size(), std::nullopt);
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace zembrill
