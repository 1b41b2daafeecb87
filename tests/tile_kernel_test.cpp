/*
 * Compares the two ways Orientation_kernel turns a tile into a key, by byte shuffles and by lookup
 * tables, on the same generated tiles. The test goes through the tile layouts and picks the check
 * built for each layout's tile size, which then runs once per mirror set. One generator, seeded
 * with 4242, passes through the whole test, so a new layout or mirror set changes the tiles drawn
 * after it.
 */
#include "tile_kernel.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zembrill {
namespace {

constexpr Mirror_set ALL_CHOICES[] = {Mirror_set::none, Mirror_set::h, Mirror_set::v, Mirror_set::hv};

// Random tiles, and tiles made symmetric one way or another, where the
// orientations tie and the symmetry bits matter.
std::vector<std::uint8_t> test_tiles(const Tile_geometry& geometry, std::mt19937& random, int count) {
    const auto size = static_cast<std::size_t>(geometry.bytes);
    std::vector<std::uint8_t> tiles;
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> tile(size);
        for (auto& byte : tile) byte = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random());
        if (i % 5 == 1) {  // OR with a mirror: symmetric under it
            std::vector<std::uint8_t> mirrored(size);
            mirror_tile(geometry, static_cast<Mirror>(1 + random() % 3), tile.data(), mirrored.data());
            for (std::size_t b = 0; b < size; ++b) tile[b] |= mirrored[b];
        }
        // Comes after the OR step, so a tile that meets both conditions, such as number 31, ends
        // up with one byte value throughout.
        if (i % 7 == 3) std::fill(tile.begin(), tile.end(), static_cast<std::uint8_t>(random()));
        tiles.insert(tiles.end(), tile.begin(), tile.end());
    }
    return tiles;
}

// Bytes must equal geometry.bytes: it is both the size of the key and the stride through the
// tiles.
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
            // Tied orientations give the same key, so the orientation chosen and the symmetry bits
            // are compared on their own.
            EXPECT_EQ(fast.orientation, slow.orientation);
            EXPECT_EQ(fast.symmetry, slow.symmetry);
        }
    }
#else
    (void)geometry;
    (void)random;
    GTEST_SKIP() << "no byte shuffles on this processor family";
#endif
}

TEST(OrientationKernel, ShufflesMatchTheByteTablesInEveryFormat) {
    // Tested before any shuffle runs: an SSSE3 instruction would end the test program on a
    // processor without it.
    if (!simd_available()) GTEST_SKIP() << "this processor has no SSSE3";
    std::mt19937 random(4242);
    for (std::size_t code = 0; code < tile_layouts().size(); ++code) {
        const Tile_geometry& geometry = geometry_of_code(static_cast<int>(code));
        SCOPED_TRACE(tile_layouts()[code].name);
        switch (geometry.bytes) {
            case 8: check_shuffles_match_tables<8>(geometry, random); break;
            case 16: check_shuffles_match_tables<16>(geometry, random); break;
            case 24: check_shuffles_match_tables<24>(geometry, random); break;
            case 32: check_shuffles_match_tables<32>(geometry, random); break;
            case 64: check_shuffles_match_tables<64>(geometry, random); break;
            // The size is a template argument, so a layout with a new tile size needs a case here;
            // until then the test fails.
            default: FAIL() << "tile size " << geometry.bytes;
        }
    }
}

}  // namespace
}  // namespace zembrill
