/*
 * Holds the table of tile formats and turns each row into ways to read, write, decode and mirror
 * 8x8 tiles. The helper pixel_bit_place says which byte and bit hold one plane of one pixel;
 * reading, writing and the mirror tables all go through it. decode_tile works out the same places
 * for a whole tile by a faster route, so a new packing must be taught to both. A format's code is
 * its index in the table, and the geometries, built together on first use, are kept in that same
 * order.
 */
#include "model/tile_format.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zembrill {
namespace {

// The list gives one place per plane, plane 0 first, so its length is also the depth. Each place
// is the plane's byte in row 0 and the step to the next row: {17, 2} puts row 3 in byte 17 + 3 * 2
// = 23.
constexpr Tile_layout planar(std::string_view name, std::string_view title, int bytes,
                             std::initializer_list<Row_byte> planes, std::string_view description) {
    Tile_layout layout;
    layout.name = name;
    layout.title = title;
    layout.bytes = bytes;
    layout.bits_per_pixel = static_cast<int>(planes.size());
    layout.packing = Row_packing::planar;
    for (const Row_byte& plane : planes) layout.row_bytes[to_index(layout.row_byte_count++)] = plane;
    layout.description = description;
    return layout;
}

// A packed layout whose rows are `row_bytes` bytes one after the other,
// listed from the left of the row to the right.
constexpr Tile_layout packed(std::string_view name, std::string_view title, int bits_per_pixel,
                             Row_packing packing, std::initializer_list<int> row_order,
                             std::string_view description) {
    const int row_bytes = static_cast<int>(row_order.size());
    Tile_layout layout;
    layout.name = name;
    layout.title = title;
    layout.bytes = row_bytes * TILE_SIDE;
    layout.bits_per_pixel = bits_per_pixel;
    layout.packing = packing;
    // The stride is the row's length, so the list sets just the order within a row: with {1, 0},
    // row 2 reads byte 5 for its left half, then byte 4.
    for (int first : row_order) layout.row_bytes[to_index(layout.row_byte_count++)] = {first, row_bytes};
    layout.description = description;
    return layout;
}

// With one alias the second stays empty, which is why find_layout turns an empty name away before
// comparing.
constexpr Tile_layout with_aliases(Tile_layout layout, std::string_view first, std::string_view second = {}) {
    layout.aliases = {first, second};
    return layout;
}

// In format-code order: the classic four first, with the codes they have
// always had.
constexpr Tile_layout LAYOUTS[] = {
    with_aliases(planar("snes4", "SNES 4bpp", 32, {{0, 2}, {1, 2}, {16, 2}, {17, 2}},
                        "bytes 0-15 planes 0/1 as GB 2bpp, bytes 16-31 planes 2/3 the same way"),
                 "pce"),
    planar("nes2", "NES 2bpp", 16, {{0, 1}, {8, 1}},
           "bytes 0-7 plane 0 rows 0-7, bytes 8-15 plane 1 rows 0-7"),
    with_aliases(planar("gb2", "GB 2bpp", 16, {{0, 2}, {1, 2}}, "two bytes per row: plane 0, then plane 1"),
                 "snes2"),
    planar("nes1", "NES 1bpp", 8, {{0, 1}}, "one byte per row"),
    planar("snes3", "SNES 3bpp", 24, {{0, 2}, {1, 2}, {16, 1}},
           "bytes 0-15 planes 0/1 as GB 2bpp, bytes 16-23 plane 2, one byte per row"),
    planar("snes8", "SNES 8bpp", 64, {{0, 2}, {1, 2}, {16, 2}, {17, 2}, {32, 2}, {33, 2}, {48, 2}, {49, 2}},
           "four 16-byte groups, planes 0/1, 2/3, 4/5, 6/7, each as GB 2bpp"),
    packed("mode7", "SNES Mode 7", 8, Row_packing::packed_msb, {0, 1, 2, 3, 4, 5, 6, 7},
           "one byte per pixel, rows top to bottom, pixels left to right"),
    with_aliases(packed("gba4", "GBA 4bpp", 4, Row_packing::packed_lsb, {0, 1, 2, 3},
                        "4 bytes per row, two pixels per byte, the low nibble on the left"),
                 "nds4"),
    with_aliases(packed("gba8", "GBA 8bpp", 8, Row_packing::packed_msb, {0, 1, 2, 3, 4, 5, 6, 7},
                        "8 bytes per row, one byte per pixel"),
                 "nds8"),
    with_aliases(packed("md4", "Mega Drive 4bpp", 4, Row_packing::packed_msb, {0, 1, 2, 3},
                        "4 bytes per row, two pixels per byte, the high nibble on the left"),
                 "genesis4"),
    with_aliases(planar("sms4", "Master System 4bpp", 32, {{0, 4}, {1, 4}, {2, 4}, {3, 4}},
                        "4 bytes per row, one per plane"),
                 "gg4", "wsc4"),
    // A row is a little-endian word with the left pixel in its top bits, so
    // the row's second byte holds the left half.
    packed("ngp2", "Neo Geo Pocket 2bpp", 2, Row_packing::packed_msb, {1, 0},
           "2 bytes per row, a little-endian word, 2 bits per pixel, the left pixel in the high bits"),
};

int row_byte_position(const Row_byte& place, int row) {
    return place.first + row * place.stride;
}

// Derives the byte form of a pixel permutation: `to(row, column)` is where
// the pixel at `row`, `column` goes. Throws when a byte's bits do not all
// land in one byte, or bytes disagree on how bits move.
template <typename Move>
void derive_mirror(const Tile_layout& layout, Move to, std::array<std::uint8_t, MAX_TILE_BYTES>& source,
                   std::array<std::uint8_t, 256>* byte_map) {
    // For each byte of the mirrored tile, the byte of the old tile it comes from; -1 until a pixel
    // lands there.
    std::array<int, MAX_TILE_BYTES> from;
    from.fill(-1);
    // One bit move is shared by the whole tile, because a single 256-entry table has to serve all
    // its bytes.
    std::array<int, 8> bit_move;
    bit_move.fill(-1);
    for (int row = 0; row < TILE_SIDE; ++row) {
        for (int column = 0; column < TILE_SIDE; ++column) {
            auto [to_row, to_column] = to(row, column);
            for (int plane = 0; plane < layout.bits_per_pixel; ++plane) {
                const Bit_place old_place = pixel_bit_place(layout, row, column, plane);
                const Bit_place new_place = pixel_bit_place(layout, to_row, to_column, plane);
                int& origin = from[to_index(new_place.byte)];
                if (origin == -1) origin = old_place.byte;
                if (origin != old_place.byte) throw std::logic_error("a mirror splits a byte");
                int& moved = bit_move[to_index(old_place.bit)];
                if (moved == -1) moved = new_place.bit;
                if (moved != new_place.bit) throw std::logic_error("a mirror moves bits unevenly");
            }
        }
    }
    // A byte no pixel reached would still be -1, and the cast below would turn it into index 255.
    for (int p = 0; p < layout.bytes; ++p) {
        if (from[to_index(p)] == -1) throw std::logic_error("a layout leaves a byte unused");
        source[to_index(p)] = static_cast<std::uint8_t>(from[to_index(p)]);
    }
    // Without a table the caller can move whole bytes but not change them, so each bit must stay
    // where it was.
    if (byte_map == nullptr) {
        for (int bit = 0; bit < 8; ++bit)
            if (bit_move[to_index(bit)] != bit) throw std::logic_error("a vertical mirror moves bits");
        return;
    }
    // For a planar format mirrored left to right, bit 0 goes to bit 7 and 0x01 maps to 0x80; for
    // gba4 the two pixels of a byte trade places and 0x12 maps to 0x21.
    for (int value = 0; value < 256; ++value) {
        int mapped = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (value & (1 << bit)) mapped |= 1 << bit_move[to_index(bit)];
        (*byte_map)[to_index(value)] = static_cast<std::uint8_t>(mapped);
    }
}

std::vector<Tile_geometry> make_all_geometries() {
    std::vector<Tile_geometry> all;
    for (const Tile_layout& layout : LAYOUTS) all.push_back(make_geometry(layout));
    return all;
}

}  // namespace

// Planes count from the lowest bit of the pixel's value, in planar and packed formats alike.
Bit_place pixel_bit_place(const Tile_layout& layout, int row, int column, int plane) {
    if (layout.packing == Row_packing::planar) {
        return {row_byte_position(layout.row_bytes[to_index(plane)], row), 7 - column};
    }
    // Pixels must not straddle bytes, so the depth has to divide 8. In gba4, row 1, column 5,
    // plane 2: two pixels per byte, the second one of row byte 2, so byte 2 + 1 * 4 = 6 and bit 4
    // + 2 = 6. In md4 the same pixel starts at bit 8 - 4 * 2 = 0, so the plane is bit 2.
    const int per_byte = 8 / layout.bits_per_pixel;
    const int place_in_byte = column % per_byte;
    const int byte = row_byte_position(layout.row_bytes[to_index(column / per_byte)], row);
    const int low_bit = layout.packing == Row_packing::packed_msb
                            ? 8 - layout.bits_per_pixel * (place_in_byte + 1)
                            : layout.bits_per_pixel * place_in_byte;
    return {byte, low_bit + plane};
}

int pixel_value(const Tile_layout& layout, const std::uint8_t* tile, int row, int column) {
    int value = 0;
    for (int plane = 0; plane < layout.bits_per_pixel; ++plane) {
        const Bit_place place = pixel_bit_place(layout, row, column, plane);
        value |= ((tile[place.byte] >> place.bit) & 1) << plane;
    }
    return value;
}

// Changes just this pixel's bits and keeps its neighbours in the same bytes; bits of the value
// above the depth are ignored.
void set_pixel_value(const Tile_layout& layout, std::uint8_t* tile, int row, int column, int value) {
    for (int plane = 0; plane < layout.bits_per_pixel; ++plane) {
        const Bit_place place = pixel_bit_place(layout, row, column, plane);
        const auto mask = static_cast<std::uint8_t>(1u << place.bit);
        if ((value >> plane) & 1) {
            tile[place.byte] = static_cast<std::uint8_t>(tile[place.byte] | mask);
        } else {
            tile[place.byte] = static_cast<std::uint8_t>(tile[place.byte] & ~mask);
        }
    }
}

namespace {

// Byte x of entry b is bit 7 - x of b: one bitplane byte as eight pixels.
constexpr std::array<std::uint64_t, 256> make_plane_spread() {
    // Entry 0xC0 is 0x0101: the two leftmost pixels are set, in the two lowest bytes.
    std::array<std::uint64_t, 256> spread{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned x = 0; x < 8; ++x)
            if (byte & (0x80u >> x)) spread[byte] |= std::uint64_t{1} << (8 * x);
    return spread;
}

constexpr std::array<std::uint64_t, 256> PLANE_SPREAD = make_plane_spread();

}  // namespace

// Writes 64 bytes to `pixels`, one value per pixel, row after row.
void decode_tile(const Tile_layout& layout, const std::uint8_t* tile, std::uint8_t* pixels) {
    if (layout.packing == Row_packing::planar) {
        for (int row = 0; row < TILE_SIDE; ++row) {
            // Eight pixels are built at once. Each spread byte is 0 or 1 and the plane is at most
            // 7, so the shift cannot carry a bit into the next pixel.
            std::uint64_t values = 0;
            for (int plane = 0; plane < layout.row_byte_count; ++plane)
                values |= PLANE_SPREAD[tile[row_byte_position(layout.row_bytes[to_index(plane)], row)]]
                          << plane;
            // The spread puts the left pixel in the lowest byte of the word, which comes first in
            // memory on little-endian machines alone.
            if constexpr (std::endian::native != std::endian::little) values = __builtin_bswap64(values);
            std::memcpy(pixels + static_cast<std::size_t>(row) * TILE_SIDE, &values, 8);  // byte x is pixel x
        }
        return;
    }
    const int depth = layout.bits_per_pixel;
    const int per_byte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    for (int row = 0; row < TILE_SIDE; ++row) {
        std::uint8_t* out = pixels + static_cast<std::size_t>(row) * TILE_SIDE;
        // Here j counts row bytes from the left of the picture, not in memory order: ngp2 takes
        // pixels 0-3 from the row's second byte.
        for (int j = 0; j < layout.row_byte_count; ++j) {
            const unsigned byte = tile[row_byte_position(layout.row_bytes[to_index(j)], row)];
            for (int slot = 0; slot < per_byte; ++slot) {
                const int shift =
                    layout.packing == Row_packing::packed_msb ? 8 - depth * (slot + 1) : depth * slot;
                out[j * per_byte + slot] = static_cast<std::uint8_t>((byte >> shift) & mask);
            }
        }
    }
}

// Each source table is indexed by the byte of the mirrored tile. In gba4, byte 0 comes from byte 3
// when mirrored left to right, and from byte 28 when mirrored top to bottom.
Tile_geometry make_geometry(const Tile_layout& layout) {
    Tile_geometry geometry;
    geometry.bytes = layout.bytes;
    derive_mirror(
        layout,
        [](int row, int column) {
            return std::pair{row, TILE_SIDE - 1 - column};
        },
        geometry.x_source, &geometry.x_byte);
    derive_mirror(
        layout,
        [](int row, int column) {
            return std::pair{TILE_SIDE - 1 - row, column};
        },
        geometry.y_source, nullptr);
    return geometry;
}

std::span<const Tile_layout> tile_layouts() {
    return LAYOUTS;
}

// Names match exactly, case included. The result points into the table itself, as format_code
// needs.
const Tile_layout* find_layout(std::string_view name) {
    if (name.empty()) return nullptr;
    for (const Tile_layout& layout : LAYOUTS)
        if (layout.name == name || layout.aliases[0] == name || layout.aliases[1] == name) return &layout;
    return nullptr;
}

// Goes by the layout's main name, so a user who typed the alias "snes2" gets the same order as one
// who typed "gb2".
Grey_order grey_order_of(const Tile_layout& layout) {
    return layout.name == "gb2" ? Grey_order::light_first : Grey_order::dark_first;
}

// The code is the distance from the start of the table, so `layout` must be a table entry and not
// a copy of one.
int format_code(const Tile_layout& layout) {
    return static_cast<int>(&layout - LAYOUTS);
}

const Tile_layout& classic_layout(int number) {
    return layout_of_code(classic_format_code(number));
}

// Swaps 0 and 3 and leaves other numbers alone: 0 gives nes1 and 3 gives snes4. The swap undoes
// itself, so the same function also turns a code back into its number.
int classic_format_code(int number) {
    if (number == 0) return 3;
    if (number == 3) return 0;
    return number;
}

// `code` must be an index of the table, as format_code returns it.
const Tile_layout& layout_of_code(int code) {
    return LAYOUTS[code];
}

const Tile_geometry& geometry_of_code(int code) {
    // Built by the first call, with other threads waiting until it is done. The vector does not
    // change afterwards, so the returned references stay valid. A layout that derive_mirror
    // rejects makes this call throw, whichever code was asked for.
    static const std::vector<Tile_geometry> geometries = make_all_geometries();
    return geometries[static_cast<std::size_t>(code)];
}

}  // namespace zembrill
