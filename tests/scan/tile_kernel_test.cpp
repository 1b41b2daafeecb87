/*
 * Compares the shuffle and batch code of an orientation kernel with its byte tables, which serve
 * as the reference. The first two tests walk the tile layouts, turn each geometry's byte count
 * into a template argument through a switch, and call a checker that builds one kernel per mirror
 * set and feeds it tiles from test_tiles. Each of these tests passes a single generator with a
 * fixed seed through all its checks, so the tiles a case gets depend on the cases run before it.
 * The last test draws no tiles and checks which layouts and processors the wide path is chosen
 * for.
 */
#include "scan/tile_kernel.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zembrill {
namespace {

constexpr Mirror_set ALL_CHOICES[] = {Mirror_set::none, Mirror_set::h, Mirror_set::v, Mirror_set::hv};

// Random tiles, and tiles made symmetric one way or another, where the
// orientations tie and the symmetry bits matter.
std::vector<std::uint8_t> test_tiles(const Tile_geometry& geometry, std::mt19937& random, int count) {
    // The tiles come back end to end with no padding, count * geometry.bytes bytes in all, so
    // callers must step by exactly that size.
    const auto size = static_cast<std::size_t>(geometry.bytes);
    std::vector<std::uint8_t> tiles;
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> tile(size);
        for (auto& byte : tile) byte = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random());
        // Mirroring twice gives the tile back, so mirroring (tile | mirrored) only swaps the two
        // halves of the OR. The draw picks mirror values 1 to 3 and leaves out 0.
        if (i % 5 == 1) {  // OR with a mirror: symmetric under it
            std::vector<std::uint8_t> mirrored(size);
            mirror_tile(geometry, static_cast<Mirror>(1 + random() % 3), tile.data(), mirrored.data());
            for (std::size_t b = 0; b < size; ++b) tile[b] |= mirrored[b];
        }
        // The fill value is drawn once, so all bytes of the tile are equal. This comes after the
        // OR and wins where both apply, as at i = 31 (31 % 5 = 1, 31 % 7 = 3).
        if (i % 7 == 3) std::fill(tile.begin(), tile.end(), static_cast<std::uint8_t>(random()));
        tiles.insert(tiles.end(), tile.begin(), tile.end());
    }
    return tiles;
}

// Bytes must equal geometry.bytes, since it is also the stride through the tiles.
template <std::size_t Bytes>
void check_shuffles_match_tables(const Tile_geometry& geometry, std::mt19937& random) {
#if ZEMBRILL_SIMD
    for (Mirror_set mirrors : ALL_CHOICES) {
        SCOPED_TRACE(static_cast<int>(mirrors));
        const Orientation_kernel kernel(geometry, mirrors);
        const std::vector<std::uint8_t> tiles = test_tiles(geometry, random, 500);
        for (std::size_t at = 0; at < tiles.size(); at += Bytes) {
            const std::uint8_t* tile = tiles.data() + at;
            EXPECT_EQ(kernel.canonical_by_shuffles<Bytes>(tile), kernel.canonical_by_tables<Bytes>(tile));
            const Oriented_key<Bytes> fast = kernel.oriented_by_shuffles<Bytes>(tile);
            const Oriented_key<Bytes> slow = kernel.oriented_by_tables<Bytes>(tile);
            EXPECT_EQ(fast.key, slow.key);
            EXPECT_EQ(fast.orientation, slow.orientation);
            EXPECT_EQ(fast.symmetry, slow.symmetry);
        }
    }
#else
    (void)geometry;
    (void)random;
    // The skip returns from this helper alone; the calling test goes on to its next layout.
    GTEST_SKIP() << "no byte shuffles on this processor family";
#endif
}

TEST(OrientationKernel, ShufflesMatchTheByteTablesInEveryFormat) {
    // This has to come before any kernel call, as the shuffles would run instructions the
    // processor lacks.
    if (!simd_available()) GTEST_SKIP() << "this processor has no SSSE3";
    std::mt19937 random(4242);
    for (std::size_t code = 0; code < tile_layouts().size(); ++code) {
        const Tile_geometry& geometry = geometry_of_code(static_cast<int>(code));
        SCOPED_TRACE(tile_layouts()[code].name);
        // The size is known only at run time but the checker needs it as a constant, hence one
        // case per size. A layout of another size fails and ends the test there.
        switch (geometry.bytes) {
            case 8: check_shuffles_match_tables<8>(geometry, random); break;
            case 16: check_shuffles_match_tables<16>(geometry, random); break;
            case 24: check_shuffles_match_tables<24>(geometry, random); break;
            case 32: check_shuffles_match_tables<32>(geometry, random); break;
            case 64: check_shuffles_match_tables<64>(geometry, random); break;
            default: FAIL() << "tile size " << geometry.bytes;
        }
    }
}

// Every path this processor runs, on batches of every length up to a few
// registers (so that the wide path's partial last register is covered),
// against the byte tables one tile at a time.
template <std::size_t Bytes>
void check_paths_match_tables(const Tile_geometry& geometry, std::mt19937& random, Key_path path) {
    for (Mirror_set mirrors : ALL_CHOICES) {
        SCOPED_TRACE(static_cast<int>(mirrors));
        const Orientation_kernel kernel(geometry, mirrors);
        const std::vector<std::uint8_t> tiles = test_tiles(geometry, random, 300);
        const std::size_t count = tiles.size() / Bytes;
        // A 64-byte register holds eight 8-byte tiles, so 7 and 9 fall on either side of one full
        // register and 17 is two registers and one tile.
        for (std::size_t length :
             {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{9}, std::size_t{17}, count}) {
            std::vector<Tile_key<Bytes>> keys(length + 1);
            const Tile_key<Bytes> guard{};  // after the batch: must stay as it is
            keys[length] = guard;
            // Only whole batches run: at length 7, 42 batches cover 294 of the 300 tiles and the
            // last 6 are left out. At length count there is a single batch.
            for (std::size_t start = 0; start + length <= count; start += length) {
                kernel.canonical_keys<Bytes>(path, tiles.data() + start * Bytes, length, keys.data());
                // A failed ASSERT leaves this helper at once, but the caller still goes on to the
                // next layout.
                for (std::size_t i = 0; i < length; ++i)
                    ASSERT_EQ(keys[i], kernel.canonical_by_tables<Bytes>(tiles.data() + (start + i) * Bytes))
                        << "tile " << start + i << " of a batch of " << length;
                ASSERT_EQ(keys[length], guard);
                std::vector<Oriented_key<Bytes>> oriented(length);
                kernel.oriented_keys<Bytes>(path, tiles.data() + start * Bytes, length, oriented.data());
                for (std::size_t i = 0; i < length; ++i) {
                    const Oriented_key<Bytes> slow =
                        kernel.oriented_by_tables<Bytes>(tiles.data() + (start + i) * Bytes);
                    ASSERT_EQ(oriented[i].key, slow.key) << "tile " << start + i;
                    ASSERT_EQ(oriented[i].orientation, slow.orientation) << "tile " << start + i;
                    ASSERT_EQ(oriented[i].symmetry, slow.symmetry) << "tile " << start + i;
                }
            }
        }
    }
}

TEST(OrientationKernel, EveryPathThisProcessorRunsMatchesTheByteTables) {
    struct Path_case {
        Key_path path;
        const char* name;
    };
    const Path_case paths[] = {{Key_path::shuffles, "SSSE3 shuffles"},
                               {Key_path::avx2, "AVX2 shuffles"},
                               {Key_path::wide, "AVX-512 and GFNI"}};
    std::mt19937 random(77);
    int checked = 0;
    for (const Path_case& path : paths) {
        // Paths the processor cannot run are passed over before any kernel call, and do not count
        // as checked.
        if (!path_available(path.path)) continue;
        SCOPED_TRACE(path.name);
        ++checked;
        for (std::size_t code = 0; code < tile_layouts().size(); ++code) {
            const Tile_geometry& geometry = geometry_of_code(static_cast<int>(code));
            SCOPED_TRACE(tile_layouts()[code].name);
            switch (geometry.bytes) {
                case 8: check_paths_match_tables<8>(geometry, random, path.path); break;
                case 16: check_paths_match_tables<16>(geometry, random, path.path); break;
                case 24: check_paths_match_tables<24>(geometry, random, path.path); break;
                case 32: check_paths_match_tables<32>(geometry, random, path.path); break;
                case 64: check_paths_match_tables<64>(geometry, random, path.path); break;
                default: FAIL() << "tile size " << geometry.bytes;
            }
        }
    }
    // With no path compared, the test reports a skip instead of a pass.
    if (checked == 0) GTEST_SKIP() << "this processor runs the byte tables alone";
}

// Every layout of 8, 16 or 32 bytes goes the wide way, since the
// left-right mirror of a byte moves its bits in all of them; where the
// processor has the wide path, the scan takes it.
TEST(OrientationKernel, TheWidePathTakesEveryLayoutOfWholeRegisters) {
    for (std::size_t code = 0; code < tile_layouts().size(); ++code) {
        const Tile_geometry& geometry = geometry_of_code(static_cast<int>(code));
        SCOPED_TRACE(tile_layouts()[code].name);
        // Sizes 8, 16 and 32 must suit; 24 does not divide a 64-byte register evenly, and 64 is
        // ruled out by the upper bound.
        EXPECT_EQ(Orientation_kernel(geometry, Mirror_set::hv).wide_suits(),
                  geometry.bytes != 24 && geometry.bytes <= 32);
    }
    if (path_available(Key_path::wide)) {
        EXPECT_EQ(fastest_path(), Key_path::wide);
    }
}

}  // namespace
}  // namespace zembrill
