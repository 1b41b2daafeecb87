/*
 * Checks the byte-level behaviour of Tile_store: formats and sizes, the three mirrors, copying,
 * and equality up to mirroring. Tiles are built from byte lists by tile_of or from a seeded
 * generator by random_tile, changed through the mirror methods, and read back as unsigned numbers
 * by bytes_of for comparison. The loops over several formats cover the four classic codes, where
 * one byte holds a whole row of a bitplane; expectations such as a left-to-right mirror reversing
 * every byte in place depend on that. Seeds are fixed, so each run sees the same tiles.
 */
#include "model/tile_store.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zembrill {
namespace {

// These are Tile_store's format codes, not the numbers classic_format_code takes: NES 1bpp is code
// 3 but number 0.
constexpr int SNES_4BPP = 0, NES_2BPP = 1, GB_2BPP = 2, NES_1BPP = 3;
constexpr int CLASSIC_CODES[] = {SNES_4BPP, NES_2BPP, GB_2BPP, NES_1BPP};

// set_blank comes first so that a list shorter than the tile still leaves its remaining bytes
// defined.
Tile_store tile_of(int code, const std::vector<int>& bytes) {
    Tile_store tile(code);
    tile.set_blank();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        tile.set_byte(static_cast<int>(i), static_cast<char>(bytes[i]));
    return tile;
}

// The cast keeps bytes from 0x80 up positive where char is signed, so that 0xFF compares equal to
// 255.
std::vector<int> bytes_of(const Tile_store& tile) {
    std::vector<int> bytes;
    for (int i = 0; i < tile.return_size(); ++i)
        bytes.push_back(static_cast<unsigned char>(tile.return_byte(i)));
    return bytes;
}

Tile_store random_tile(int code, std::mt19937& random) {
    Tile_store tile(code);
    for (int i = 0; i < tile.return_size(); ++i) tile.set_byte(i, static_cast<char>(random() & 0xFF));
    return tile;
}

TEST(FlipByte, ReversesTheBitOrder) {
    const struct {
        int in, out;
    } cases[] = {{0x80, 0x01}, {0x01, 0x80}, {0xF0, 0x0F}, {0x12, 0x48},
                 {0xA5, 0xA5}, {0x00, 0x00}, {0xFF, 0xFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(static_cast<unsigned char>(flip_byte(static_cast<char>(c.in))), c.out);
    }
}

TEST(FormatTable, NumbersCodesAndSizes) {
    const struct {
        int number, code, size;
    } cases[] = {
        {0, 3, NES_1BPP_BYTES}, {1, 1, NES_2BPP_BYTES}, {2, 2, GB_2BPP_BYTES}, {3, 0, SNES_4BPP_BYTES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const int value = classic_format_code(c.number);
        EXPECT_EQ(value, c.code);
        EXPECT_EQ(Tile_store(value).return_size(), c.size);
    }
    // The cases above take their sizes from these constants, so the constants themselves are
    // pinned to plain numbers here.
    EXPECT_EQ(SNES_4BPP_BYTES, 32);
    EXPECT_EQ(NES_2BPP_BYTES, 16);
    EXPECT_EQ(GB_2BPP_BYTES, 16);
    EXPECT_EQ(NES_1BPP_BYTES, 8);
    EXPECT_EQ(Tile_store().return_format(), 0);
    EXPECT_EQ(Tile_store().return_size(), 32);
}

TEST(TileStore, VerticalMirrorTakesEachByteFromItsRowOpposite) {
    const struct {
        const char* name;
        int code;
        std::vector<int> source;  // new byte p is old byte source[p]
    } cases[] = {
        {"SNES 4bpp: rows swap within each half, the bytes of a row keep their order",
         SNES_4BPP,
         {14, 15, 12, 13, 10, 11, 8,  9,  6,  7,  4,  5,  2,  3,  0,  1,
          30, 31, 28, 29, 26, 27, 24, 25, 22, 23, 20, 21, 18, 19, 16, 17}},
        {"NES 2bpp: rows swap within each bitplane",
         NES_2BPP,
         {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8}},
        {"GB 2bpp: two-byte rows swap", GB_2BPP, {14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1}},
        {"NES 1bpp: rows swap", NES_1BPP, {7, 6, 5, 4, 3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> identity;
        // Byte p starts out holding p, so after the flip each byte shows where it came from, and
        // the result can be compared with source directly. In the SNES tile byte 0 then holds 14,
        // the first byte of row 7.
        for (std::size_t p = 0; p < c.source.size(); ++p) identity.push_back(static_cast<int>(p));
        Tile_store tile = tile_of(c.code, identity);
        tile.flip_y();
        EXPECT_EQ(bytes_of(tile), c.source);
    }
}

TEST(TileStore, HorizontalMirrorReversesEveryByteInPlace) {
    std::mt19937 random(7);
    for (int code : CLASSIC_CODES) {
        SCOPED_TRACE(code);
        const Tile_store original = random_tile(code, random);
        Tile_store mirrored = original;
        mirrored.flip_x();
        // The position p is the same on both sides because one byte holds a whole row of a plane
        // here. Formats that pack several bits of a pixel into one byte, such as gba4, would not
        // pass this.
        for (int p = 0; p < original.return_size(); ++p)
            EXPECT_EQ(mirrored.return_byte(p), flip_byte(original.return_byte(p)));
    }
}

TEST(TileStore, EachMirrorTwiceGivesTheTileBack) {
    std::mt19937 random(11);
    for (int code : CLASSIC_CODES) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(code);
            const Tile_store original = random_tile(code, random);
            Tile_store x = original, y = original, both = original;
            x.flip_x();
            x.flip_x();
            y.flip_y();
            y.flip_y();
            both.flip_both();
            both.flip_both();
            EXPECT_EQ(bytes_of(x), bytes_of(original));
            EXPECT_EQ(bytes_of(y), bytes_of(original));
            EXPECT_EQ(bytes_of(both), bytes_of(original));
        }
    }
}

TEST(TileStore, BothMirrorsAreHorizontalThenVertical) {
    std::mt19937 random(5);
    for (int code : CLASSIC_CODES) {
        SCOPED_TRACE(code);
        const Tile_store original = random_tile(code, random);
        Tile_store both = original, steps = original;
        both.flip_both();
        // flip_y moves whole bytes and flip_x reorders bits within them, so neither disturbs the
        // other.
        steps.flip_y();
        steps.flip_x();  // the mirrors commute
        EXPECT_EQ(bytes_of(both), bytes_of(steps));
    }
}

TEST(TileStore, SetEqualAndCopiesTakeFormatSizeAndBytes) {
    const Tile_store nes = tile_of(NES_1BPP, {1, 2, 3, 4, 5, 6, 7, 8});
    // Starts as a 32-byte tile so that set_equal has to replace the format and size along with the
    // bytes.
    Tile_store target(SNES_4BPP);
    target.set_equal(nes);
    EXPECT_EQ(target.return_format(), NES_1BPP);
    EXPECT_EQ(target.return_size(), 8);
    EXPECT_EQ(bytes_of(target), bytes_of(nes));

    char buffer[8];
    nes.return_tile(buffer);
    // store receives a bare pointer without a length, so the receiving tile must already have the
    // format of the buffer.
    Tile_store loaded(NES_1BPP);
    loaded.store(buffer);
    EXPECT_EQ(bytes_of(loaded), bytes_of(nes));
}

struct Equality_case {
    const char* name;
    int code;
    std::vector<int> a, b;
    bool equal;
};

TEST(TileStore, EqualityUpToMirroring) {
    const std::vector<int> diagonal = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    const std::vector<int> anti_diagonal = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    // This shape has no symmetry, so its three mirrors all differ from it and from each other.
    const std::vector<int> corner = {0xF0, 0x80, 0x80, 0x80, 0, 0, 0, 0};  // top-left corner
    const std::vector<int> zero(8, 0), full(8, 0xFF);
    std::vector<int> one_bit(8, 0);
    one_bit[3] = 0x10;
    std::vector<int> almost_full(8, 0xFF);
    almost_full[5] = 0xFE;
    const std::vector<int> plane0_only = {0x18, 0x3C, 0x7E, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<int> plane1_only = {0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0x3C, 0x7E, 0xFF, 0, 0, 0, 0};
    std::vector<int> snes_low(32, 0), snes_high(32, 0);
    // 0x81 is its own left-to-right mirror, and a vertical flip moves byte 0 only to byte 14. No
    // mirror can reach byte 16.
    snes_low[0] = 0x81;    // row 0 of plane 0
    snes_high[16] = 0x81;  // row 0 of plane 2: another colour, not a mirror

    const Equality_case cases[] = {
        {"diagonal and anti-diagonal", NES_1BPP, diagonal, anti_diagonal, true},
        {"a corner and the opposite corner", NES_1BPP, corner, {0, 0, 0, 0, 0x01, 0x01, 0x01, 0x0F}, true},
        {"a corner and the corner mirrored top to bottom",
         NES_1BPP,
         corner,
         {0, 0, 0, 0, 0x80, 0x80, 0x80, 0xF0},
         true},
        {"all zero equals all zero", NES_1BPP, zero, zero, true},
        {"all zero differs from one set bit", NES_1BPP, zero, one_bit, false},
        {"all 0xFF equals itself", NES_1BPP, full, full, true},
        {"all 0xFF differs from one clear bit", NES_1BPP, full, almost_full, false},
        {"exchanging the NES bitplanes changes colour", NES_2BPP, plane0_only, plane1_only, false},
        {"SNES halves stay apart", SNES_4BPP, snes_low, snes_high, false},
    };
    for (const Equality_case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tile_store a = tile_of(c.code, c.a), b = tile_of(c.code, c.b);
        EXPECT_EQ(a.test_equality(b), c.equal);
        EXPECT_EQ(b.test_equality(a), c.equal);
    }
}

TEST(TileStore, QuarterTurnIsNotAMirror) {
    // An L shape and the same L turned a quarter clockwise: no mirror makes
    // one the other.
    const Tile_store l_shape = tile_of(NES_1BPP, {0x80, 0x80, 0x80, 0xE0, 0, 0, 0, 0});
    // The four-pixel stroke down the left edge becomes 0x0F along the top. Mirrors keep a vertical
    // stroke vertical, so none can produce this.
    const Tile_store turned = tile_of(NES_1BPP, {0x0F, 0x08, 0x08, 0, 0, 0, 0, 0});
    EXPECT_FALSE(l_shape.test_equality(turned));
}

TEST(TileStore, DiagonalMirrorsAgreeAndEveryTileEqualsItself) {
    Tile_store x = tile_of(NES_1BPP, {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80});
    Tile_store y = x;
    // A diagonal that runs from corner to corner gives 0x80, 0x40 and so on down to 0x01 under
    // either flip.
    x.flip_x();
    y.flip_y();
    EXPECT_EQ(bytes_of(x), bytes_of(y));

    std::mt19937 random(3);
    for (int code : CLASSIC_CODES) {
        const Tile_store tile = random_tile(code, random);
        EXPECT_TRUE(tile.test_equality(tile));
        for (auto mirror : {&Tile_store::flip_x, &Tile_store::flip_y, &Tile_store::flip_both}) {
            Tile_store mirrored = tile;
            (mirrored.*mirror)();
            EXPECT_TRUE(tile.test_equality(mirrored));
        }
    }
}

TEST(TileStore, VerticalMirrorKeepsSnesBytesInTheirHalf) {
    std::vector<int> low_half(32, 0);
    // Values 1 to 16 leave no zero in the lower half, so any byte that crossed into the upper half
    // would show up below.
    for (int p = 0; p < 16; ++p) low_half[static_cast<std::size_t>(p)] = p + 1;
    Tile_store tile = tile_of(SNES_4BPP, low_half);
    tile.flip_y();
    const std::vector<int> bytes = bytes_of(tile);
    for (int p = 16; p < 32; ++p) EXPECT_EQ(bytes[static_cast<std::size_t>(p)], 0) << p;
}

TEST(TileStore, EqualityLoopComparesTheReceiversSize) {
    std::vector<int> long_bytes(32, 0x55);
    long_bytes[20] = 0x66;  // beyond the 8 bytes of a NES 1bpp tile
    const Tile_store short_tile = tile_of(NES_1BPP, std::vector<int>(8, 0x55));
    const Tile_store long_tile = tile_of(SNES_4BPP, long_bytes);
    // The receiver has 8 bytes, so the comparison ends before byte 20, and the differing formats
    // do not count either.
    EXPECT_TRUE(short_tile.equality_loop(long_tile));
}

}  // namespace
}  // namespace zembrill
