// Every format against its own encoding of a picture, written here from the
// hardware's documented layout rather than from the format table.
#include "model/tile_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "model/tile_store.h"

namespace zembrill {
namespace {

using Picture = std::array<std::array<int, TILE_SIDE>, TILE_SIDE>;  // [row][column] colour index
using Bytes = std::vector<std::uint8_t>;

// One row of one bitplane: bit 7 is the left pixel.
std::uint8_t plane_row(const Picture& picture, int row, int plane) {
    // Shifting the colour index right by the plane number leaves that plane's bit lowest, and 7 -
    // x moves it to the pixel's place. A row with colours 1 0 0 0 0 0 0 2 gives 0x80 for plane 0
    // and 0x01 for plane 1.
    unsigned byte = 0;
    for (int x = 0; x < TILE_SIDE; ++x) byte |= ((picture[row][x] >> plane) & 1u) << (7 - x);
    return static_cast<std::uint8_t>(byte);
}

// Planes 2g and 2g+1 of every row, two bytes per row from byte `first`.
void gb_group(const Picture& picture, Bytes& bytes, int first, int group) {
    // Group 1 at first = 16 puts plane 2 of row 3 in byte 16 + 6 = 22 and plane 3 in byte 23. The
    // bytes must already exist, since the loop writes 16 of them by index.
    for (int r = 0; r < TILE_SIDE; ++r) {
        bytes[first + 2 * r] = plane_row(picture, r, 2 * group);
        bytes[first + 2 * r + 1] = plane_row(picture, r, 2 * group + 1);
    }
}

// The hand-written counterpart of one Tile_layout. encode fills a buffer that already has `bytes`
// zeroed elements and does not resize it.
struct Format_case {
    const char* name;
    int bits_per_pixel;
    int bytes;
    std::function<void(const Picture&, Bytes&)> encode;
};

// An entry's index is its format code: the tests pass it to Tile_store and use it to index
// tile_layouts(), so reordering the entries breaks them even if each encoder is right.
const Format_case FORMATS[] = {
    {"snes4", 4, 32, [](const Picture& p, Bytes& b) { gb_group(p, b, 0, 0), gb_group(p, b, 16, 1); }},
    {"nes2", 2, 16,
     [](const Picture& p, Bytes& b) {
         for (int r = 0; r < 8; ++r) b[r] = plane_row(p, r, 0), b[8 + r] = plane_row(p, r, 1);
     }},
    {"gb2", 2, 16, [](const Picture& p, Bytes& b) { gb_group(p, b, 0, 0); }},
    {"nes1", 1, 8,
     [](const Picture& p, Bytes& b) {
         for (int r = 0; r < 8; ++r) b[r] = plane_row(p, r, 0);
     }},
    {"snes3", 3, 24,
     [](const Picture& p, Bytes& b) {
         // Planes 0 and 1 share the first 16 bytes; plane 2 follows with one byte per row in bytes
         // 16 to 23.
         gb_group(p, b, 0, 0);
         for (int r = 0; r < 8; ++r) b[16 + r] = plane_row(p, r, 2);
     }},
    {"snes8", 8, 64,
     [](const Picture& p, Bytes& b) {
         for (int g = 0; g < 4; ++g) gb_group(p, b, 16 * g, g);
     }},
    {"mode7", 8, 64,
     [](const Picture& p, Bytes& b) {
         for (int r = 0; r < 8; ++r)
             for (int x = 0; x < 8; ++x) b[8 * r + x] = static_cast<std::uint8_t>(p[r][x]);
     }},
    {"gba4", 4, 32,
     [](const Picture& p, Bytes& b) {
         // The left pixel of each pair takes the low nibble: colours 1 and 2 become 0x21.
         for (int r = 0; r < 8; ++r)
             for (int i = 0; i < 4; ++i)
                 b[4 * r + i] = static_cast<std::uint8_t>(p[r][2 * i] | p[r][2 * i + 1] << 4);
     }},
    {"gba8", 8, 64,
     [](const Picture& p, Bytes& b) {
         for (int r = 0; r < 8; ++r)
             for (int x = 0; x < 8; ++x) b[8 * r + x] = static_cast<std::uint8_t>(p[r][x]);
     }},
    {"md4", 4, 32,
     [](const Picture& p, Bytes& b) {
         // The nibbles are the other way round from gba4: here colours 1 and 2 become 0x12.
         for (int r = 0; r < 8; ++r)
             for (int i = 0; i < 4; ++i)
                 b[4 * r + i] = static_cast<std::uint8_t>(p[r][2 * i] << 4 | p[r][2 * i + 1]);
     }},
    {"sms4", 4, 32,
     [](const Picture& p, Bytes& b) {
         // All four planes of a row lie side by side, so plane 3 of row 2 is byte 11.
         for (int r = 0; r < 8; ++r)
             for (int k = 0; k < 4; ++k) b[4 * r + k] = plane_row(p, r, k);
     }},
    {"ngp2", 2, 16,
     [](const Picture& p, Bytes& b) {
         for (int r = 0; r < 8; ++r) {
             // Two bits per pixel with the left pixel at the top of the word. Colours 3 0 0 0 0 0
             // 0 1 give 0xC001, stored as 0x01 then 0xC0, so the right half of the row comes
             // first.
             unsigned word = 0;
             for (int x = 0; x < 8; ++x) word |= static_cast<unsigned>(p[r][x]) << (14 - 2 * x);
             b[2 * r] = static_cast<std::uint8_t>(word & 0xFF);  // little-endian
             b[2 * r + 1] = static_cast<std::uint8_t>(word >> 8);
         }
     }},
};

Bytes encode(const Format_case& format, const Picture& picture) {
    Bytes bytes(static_cast<std::size_t>(format.bytes), 0);
    format.encode(picture, bytes);
    return bytes;
}

// The mask keeps every colour below 2^bits_per_pixel, for example 0 to 7 at 3 bits, so that no
// pixel has bits its encoding would lose.
Picture random_picture(std::mt19937& random, int bits_per_pixel) {
    Picture picture;
    for (auto& row : picture)
        for (int& pixel : row) pixel = static_cast<int>(random() & ((1u << bits_per_pixel) - 1));
    return picture;
}

// Works on the picture, without Tile_store, so the expected result of a flip does not depend on
// the code being tested.
Picture mirrored(const Picture& picture, bool left_right, bool top_bottom) {
    Picture result;
    for (int r = 0; r < TILE_SIDE; ++r)
        for (int x = 0; x < TILE_SIDE; ++x)
            result[top_bottom ? 7 - r : r][left_right ? 7 - x : x] = picture[r][x];
    return result;
}

Bytes store_bytes(const Tile_store& tile) {
    Bytes bytes(static_cast<std::size_t>(tile.return_size()));
    tile.return_tile(reinterpret_cast<char*>(bytes.data()));
    return bytes;
}

TEST(FormatTable, EveryFormatInCodeOrder) {
    ASSERT_EQ(tile_layouts().size(), std::size(FORMATS));
    for (std::size_t code = 0; code < std::size(FORMATS); ++code) {
        SCOPED_TRACE(FORMATS[code].name);
        const Tile_layout& layout = tile_layouts()[code];
        EXPECT_EQ(layout.name, FORMATS[code].name);
        EXPECT_EQ(layout.bytes, FORMATS[code].bytes);
        EXPECT_EQ(layout.bits_per_pixel, FORMATS[code].bits_per_pixel);
        EXPECT_EQ(Tile_store(static_cast<int>(code)).return_size(), FORMATS[code].bytes);
    }
}

TEST(FormatTable, PixelsReadBackFromEachLayoutsOwnEncoding) {
    std::mt19937 random(17);
    for (std::size_t code = 0; code < std::size(FORMATS); ++code) {
        const Format_case& format = FORMATS[code];
        const Tile_layout& layout = tile_layouts()[code];
        SCOPED_TRACE(format.name);
        for (int round = 0; round < 10; ++round) {
            const Picture picture = random_picture(random, format.bits_per_pixel);
            const Bytes bytes = encode(format, picture);
            // Every bit of the tile belongs to some pixel, as 64 pixels times the bit depth fill
            // exactly the tile's bytes. After all 64 writes nothing of the 0xA5 pattern may
            // remain.
            Bytes written(bytes.size(), 0xA5);  // set_pixel_value must clear bits as well as set them
            for (int r = 0; r < TILE_SIDE; ++r) {
                for (int x = 0; x < TILE_SIDE; ++x) {
                    EXPECT_EQ(pixel_value(layout, bytes.data(), r, x), picture[r][x]) << r << "," << x;
                    set_pixel_value(layout, written.data(), r, x, picture[r][x]);
                }
            }
            EXPECT_EQ(written, bytes);
            // decode_tile gives one byte per pixel, row by row: entry 19 is row 2, column 3.
            std::uint8_t decoded[64];
            decode_tile(layout, bytes.data(), decoded);
            for (int p = 0; p < 64; ++p) EXPECT_EQ(decoded[p], picture[p / 8][p % 8]) << p;
        }
    }
}

TEST(FormatTable, MirrorsMatchTheMirroredPicture) {
    std::mt19937 random(23);
    for (std::size_t code = 0; code < std::size(FORMATS); ++code) {
        const Format_case& format = FORMATS[code];
        SCOPED_TRACE(format.name);
        for (int round = 0; round < 10; ++round) {
            const Picture picture = random_picture(random, format.bits_per_pixel);
            Tile_store x(static_cast<int>(code)), y(static_cast<int>(code)), both(static_cast<int>(code));
            const Bytes bytes = encode(format, picture);
            for (Tile_store* tile : {&x, &y, &both}) tile->store(reinterpret_cast<const char*>(bytes.data()));
            x.flip_x();
            y.flip_y();
            both.flip_both();
            // Mirroring the picture and then encoding it must give the same bytes as flipping the
            // encoded tile.
            EXPECT_EQ(store_bytes(x), encode(format, mirrored(picture, true, false)));
            EXPECT_EQ(store_bytes(y), encode(format, mirrored(picture, false, true)));
            EXPECT_EQ(store_bytes(both), encode(format, mirrored(picture, true, true)));
        }
    }
}

TEST(FormatTable, NamesAndAliases) {
    const struct {
        const char* name;
        std::optional<int> code;
    } cases[] = {
        {"snes4", 0},
        {"pce", 0},
        {"nes2", 1},
        {"gb2", 2},
        {"snes2", 2},
        {"nes1", 3},
        {"snes3", 4},
        {"snes8", 5},
        {"mode7", 6},
        {"gba4", 7},
        {"nds4", 7},
        {"gba8", 8},
        {"nds8", 8},
        {"md4", 9},
        {"genesis4", 9},
        {"sms4", 10},
        {"gg4", 10},
        {"wsc4", 10},
        {"ngp2", 11},
        {"", std::nullopt},
        {"NES2", std::nullopt},
        {"snes", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointers are compared, so an alias has to lead to the very table entry of its code,
        // and an unknown name to nullptr. Names match whole and in lower case: snes and NES2 find
        // nothing.
        EXPECT_EQ(find_layout(c.name), c.code ? &layout_of_code(*c.code) : nullptr);
    }
}

}  // namespace
}  // namespace zembrill
