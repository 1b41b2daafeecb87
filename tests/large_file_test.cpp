// Inputs past 4 GiB, end to end on the built program: sparse files, which
// take no disk space for their holes. Each whole-file scan takes tens of
// seconds, so these tests are kept out of the quick suite (label slow).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "test_support.h"

namespace zembrill {
namespace {

using testing::BANNER;
using testing::Bytes;

constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;
constexpr std::uint64_t SIZE = FOUR_GIB + 4096;

// A NES 1bpp tile that no mirror leaves as it is, and its mirror left to right.
const Bytes MARK = {0x80, 0x40, 0x20, 0x10, 0, 0, 0, 0x0F};
const Bytes MARK_H = {0x01, 0x02, 0x04, 0x08, 0, 0, 0, 0xF0};

// A file of SIZE zero bytes with `tiles` written at their offsets.
void make_sparse_file(const std::string& path,
                      std::initializer_list<std::pair<std::uint64_t, Bytes>> tiles = {}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    bool ok = ::ftruncate(fd, static_cast<off_t>(SIZE)) == 0;
    for (const auto& [offset, bytes] : tiles)
        ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                       static_cast<ssize_t>(bytes.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write " + path);
}

std::string stats(std::uint64_t unique, std::uint64_t tiles, std::uint64_t exact, std::uint64_t h,
                  std::uint64_t tile_bytes) {
    const std::uint64_t repeats = tiles - unique;
    return "Unique tiles: " + std::to_string(unique) + "\nTiles: " + std::to_string(tiles) +
           "\nRepeats: " + std::to_string(repeats) + "\n  exact: " + std::to_string(exact) +
           "\n  mirrored left to right: " + std::to_string(h) +
           "\n  mirrored top to bottom: 0\n  mirrored both ways: 0\nBytes saved: " +
           std::to_string(repeats * tile_bytes) + "\n";
}

struct Whole_file_case {
    const char* format;
    std::uint64_t tile_bytes;
};

void expect_whole_file_counted(const Whole_file_case& c) {
    testing::Scoped_temp_dir folder;
    make_sparse_file(folder.file("big.bin"));
    const testing::Run_result run = testing::run_zembrill({"big.bin", c.format, "--stats"}, folder.path());
    const std::uint64_t tiles = SIZE / c.tile_bytes;
    EXPECT_EQ(run.out, BANNER + stats(1, tiles, tiles - 1, 0, c.tile_bytes));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// The two run as tests of their own, so that CTest can run them side by side.
TEST(LargeFile, CountsNes1bppTilesOfA4GibFile) {
    expect_whole_file_counted({"-0", 8});
}
TEST(LargeFile, CountsSnes4bppTilesOfA4GibFile) {
    expect_whole_file_counted({"-3", 32});
}

TEST(LargeFile, ScansRegionsPast4Gib) {
    // Past 4 GiB: the mark, its mirror and the mark again, zeros all around.
    const std::uint64_t mark_at = FOUR_GIB + 1024;
    testing::Scoped_temp_dir folder;
    make_sparse_file(folder.file("big.bin"),
                     {{mark_at, MARK}, {mark_at + 1024, MARK_H}, {mark_at + 2048, MARK}});
    Bytes blanked(4096, 0);  // the first zero tile and the first mark keep their bytes
    std::copy(MARK.begin(), MARK.end(), blanked.begin() + 1024);
    const std::string outside =
        "The region lies outside the file, which has " + std::to_string(SIZE) + " bytes.\n";

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string out;  // after the banner
        int status;
        std::optional<Bytes> copy;  // big.bin.out afterwards
    } cases[] = {
        {"the last 4096 bytes, with the blanked copy",
         {"big.bin", "-0", "-1", "--offset", "0x100000000", "--stats"},
         stats(2, 512, 509, 1, 8),
         0,
         blanked},
        {"one tile past 4 GiB",
         {"big.bin", "-0", "--offset", std::to_string(mark_at + 1024), "--length", "8"},
         "Unique tiles: 1\n",
         0,
         std::nullopt},
        {"the last whole tile",
         {"big.bin", "-0", "--offset", std::to_string(SIZE - 8), "--length=8", "--stats"},
         stats(1, 1, 0, 0, 8),
         0,
         std::nullopt},
        {"an offset at the very end is outside",
         {"big.bin", "-0", "-1", "--offset", std::to_string(SIZE)},
         outside,
         1,
         std::nullopt},
        {"an offset far past the end",
         {"big.bin", "-0", "--offset", "0x200000000"},
         outside,
         1,
         std::nullopt},
        {"a length that runs past the end",
         {"big.bin", "-3", "--offset", "0x100000000", "--length", "8192"},
         outside,
         1,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::Run_result run = testing::run_zembrill(c.arguments, folder.path());
        EXPECT_EQ(run.out, BANNER + c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(testing::read_bytes(folder.file("big.bin.out")), c.copy);
        ::unlink(folder.file("big.bin.out").c_str());
    }

    // The region's figures in JSON keep their 64 bits.
    const testing::Run_result json =
        testing::run_zembrill({"big.bin", "-0", "--offset", "0x100000000", "--json"}, folder.path());
    EXPECT_EQ(json.status, 0);
    const nlohmann::json object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["region"]["offset"], FOUR_GIB);
    EXPECT_EQ(object["region"]["length"], 4096);
    EXPECT_EQ(object["tiles"], 512);
    EXPECT_EQ(object["unique"], 2);
}

}  // namespace
}  // namespace zembrill
