// The folder model/ is the tile model: the tile formats, a tile's keys and
// mirrors, the consoles' map formats and the classic tile. It includes
// nothing of the program's.
//
// The tile formats: how the 64 pixels of an 8x8 tile sit in its bytes.
//
// A format is data, not code: the bytes that hold each row and how the
// pixels of a row are packed. Everything else (the mirrors, the pixel
// values) is derived from that description.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zembrill {

constexpr int TILE_SIDE = 8;
constexpr int MAX_TILE_BYTES = 64;

// A place in the arrays below, which count their bytes, rows and planes as int.
constexpr std::size_t to_index(int place) {
    return static_cast<std::size_t>(place);
}

// How the pixels of one row are spread over the row's bytes.
enum class Row_packing {
    planar,      // one byte per bitplane; bit 7 is the left pixel
    packed_msb,  // pixels side by side, the left pixel in the high bits
    packed_lsb,  // pixels side by side, the left pixel in the low bits
};

// Byte `first + row * stride` of the tile, for rows 0 to 7.
struct Row_byte {
    int first = 0;
    int stride = 0;
};

struct Tile_layout {
    std::string_view name;   // the name a user types: "nes2"
    std::string_view title;  // the name shown to people: "NES 2bpp"
    int bytes = 0;           // bytes per tile
    int bits_per_pixel = 0;
    Row_packing packing = Row_packing::planar;
    // Planar: one entry per bitplane, plane 0 first. Packed: the bytes of
    // a row from left to right.
    std::array<Row_byte, 8> row_bytes{};
    int row_byte_count = 0;
    std::array<std::string_view, 2> aliases{};  // other names for the same layout
    std::string_view description;               // the layout in one line, for people
};

// Which end of the greys a pixel value of 0 is, where tiles are drawn in
// greys or read from a picture drawn in them. The Game Boy shows value 0
// as its lightest shade; tile viewers draw the other consoles' tiles with
// 0 as black.
enum class Grey_order { dark_first, light_first };

// The mirrors of a layout as byte operations, derived from its description:
// a mirrored tile's byte p is `byte_map[source[p]]` of the original, with
// `byte_map` the identity for the vertical mirror.
struct Tile_geometry {
    int bytes = 0;
    std::array<std::uint8_t, MAX_TILE_BYTES> x_source{};
    std::array<std::uint8_t, 256> x_byte{};
    std::array<std::uint8_t, MAX_TILE_BYTES> y_source{};
};

// Where one bit of one pixel is stored.
struct Bit_place {
    int byte = 0;
    int bit = 0;  // 0 is the least significant bit
};

// The place of bit `plane` of the pixel at `row`, `column`.
Bit_place pixel_bit_place(const Tile_layout& layout, int row, int column, int plane);

// The colour index of one pixel of `tile`, which holds `layout.bytes` bytes.
int pixel_value(const Tile_layout& layout, const std::uint8_t* tile, int row, int column);

// Sets the colour index of one pixel; bits above the layout's depth are ignored.
void set_pixel_value(const Tile_layout& layout, std::uint8_t* tile, int row, int column, int value);

// All 64 colour indices of `tile`, row by row from the top left.
void decode_tile(const Tile_layout& layout, const std::uint8_t* tile, std::uint8_t* pixels);

// The mirrors of `layout` as byte permutations. Every layout of the table
// keeps whole bytes within rows, so this always succeeds for them.
Tile_geometry make_geometry(const Tile_layout& layout);

// The format table. Its order is that of the format codes of the classic
// tile (Tile_store): codes 0 to 3 are the classic formats in the order
// SNES 4bpp, NES 2bpp, GB 2bpp, NES 1bpp, which is not the order of their
// numbers on the command line; so callers name a format by its layout, by
// `find_layout`, or by its classic number through `classic_layout`.
std::span<const Tile_layout> tile_layouts();

// The layout of a name or an alias; null for an unknown name.
const Tile_layout* find_layout(std::string_view name);

// The layout of a classic format number: 0 NES 1bpp, 1 NES 2bpp, 2 GB
// 2bpp, 3 SNES 4bpp. The number must be one of those.
const Tile_layout& classic_layout(int number);

// The format code of a classic format number, for the classic tile: 0 and
// 3 change places, so that the swap is its own inverse.
int classic_format_code(int number);

// The order of the greys for tiles of `layout`: light first for the Game
// Boy's (gb2), dark first for the others.
Grey_order grey_order_of(const Tile_layout& layout);

// The format code of a layout of the table, for the classic tile.
int format_code(const Tile_layout& layout);

// The layout and geometry of a format code; the code must be valid.
const Tile_layout& layout_of_code(int code);
const Tile_geometry& geometry_of_code(int code);

}  // namespace zembrill
