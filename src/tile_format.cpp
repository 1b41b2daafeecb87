/*
 * Maps each pixel of a tile to the bit that stores it, and derives from that mapping the tables
 * that mirror a tile byte by byte. Pixel reads, pixel writes and the mirror derivation share
 * pixel_bit_place, so they cannot disagree about a layout. A code is a position in LAYOUTS, and
 * the geometries are built in the same order, so one code selects both.
 */
#include "tile_format.h"

#include <stdexcept>
#include <vector>

namespace zembrill {
namespace {

// The order of `planes` matters: entry n places the plane that holds bit n of the pixel's value,
// and the number of entries becomes the bits per pixel.
constexpr Tile_layout planar(std::string_view name, std::string_view title, int bytes,
                             std::initializer_list<Row_byte> planes) {
    Tile_layout layout{name, title, bytes, static_cast<int>(planes.size()), Row_packing::planar};
    for (const Row_byte& plane : planes) layout.row_bytes[layout.row_byte_count++] = plane;
    return layout;
}

// Reordering entries or inserting one before the end changes what existing codes mean.
constexpr Tile_layout LAYOUTS[] = {
    // Code 0: two GB-style 16-byte groups, planes 0/1 then planes 2/3.
    planar("snes4", "SNES 4bpp", 32, {{0, 2}, {1, 2}, {16, 2}, {17, 2}}),
    // Code 1: plane 0 rows 0-7, then plane 1 rows 0-7.
    planar("nes2", "NES 2bpp", 16, {{0, 1}, {8, 1}}),
    // Code 2: each row is two bytes, plane 0 then plane 1.
    planar("gb2", "GB 2bpp", 16, {{0, 2}, {1, 2}}),
    // Code 3: one byte per row.
    planar("nes1", "NES 1bpp", 8, {{0, 1}}),
};

// For snes4, plane 3 starts at byte 17 with stride 2, so its row 5 is byte 17 + 5 * 2 = 27.
int row_byte_position(const Row_byte& place, int row) { return place.first + row * place.stride; }

// Derives the byte form of a pixel permutation: `to(row, column)` is where
// the pixel at `row`, `column` goes. Throws when a byte's bits do not all
// land in one byte, or bytes disagree on how bits move.
template <typename Move>
void derive_mirror(const Tile_layout& layout, Move to, std::array<std::uint8_t, MAX_TILE_BYTES>& source,
                   std::array<std::uint8_t, 256>* byte_map) {
    // For each byte of the mirrored tile, the old byte that supplies it; -1 until a pixel settles
    // it. In nes2 a vertical mirror takes plane 1 of row 0 from byte 8 to byte 15, so from[15]
    // becomes 8.
    std::array<int, MAX_TILE_BYTES> from;
    from.fill(-1);
    // One bit movement is kept for the whole tile, because a single 256-entry map has to serve all
    // its bytes.
    std::array<int, 8> bit_move;
    bit_move.fill(-1);
    for (int row = 0; row < TILE_SIDE; ++row) {
        for (int column = 0; column < TILE_SIDE; ++column) {
            auto [to_row, to_column] = to(row, column);
            for (int plane = 0; plane < layout.bits_per_pixel; ++plane) {
                const Bit_place old_place = pixel_bit_place(layout, row, column, plane);
                const Bit_place new_place = pixel_bit_place(layout, to_row, to_column, plane);
                int& origin = from[new_place.byte];
                if (origin == -1) origin = old_place.byte;
                if (origin != old_place.byte) throw std::logic_error("a mirror splits a byte");
                int& moved = bit_move[old_place.bit];
                if (moved == -1) moved = new_place.bit;
                if (moved != new_place.bit) throw std::logic_error("a mirror moves bits unevenly");
            }
        }
    }
    for (int p = 0; p < layout.bytes; ++p) {
        if (from[p] == -1) throw std::logic_error("a layout leaves a byte unused");
        source[p] = static_cast<std::uint8_t>(from[p]);
    }
    // Without a map the caller can only move whole bytes, so each bit must have kept its place.
    if (byte_map == nullptr) {
        for (int bit = 0; bit < 8; ++bit)
            if (bit_move[bit] != bit) throw std::logic_error("a vertical mirror moves bits");
        return;
    }
    // A horizontal mirror of a planar layout sends bit b to 7 - b, so value 0x06 maps to 0x60.
    for (int value = 0; value < 256; ++value) {
        int mapped = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (value & (1 << bit)) mapped |= 1 << bit_move[bit];
        (*byte_map)[value] = static_cast<std::uint8_t>(mapped);
    }
}

std::vector<Tile_geometry> make_all_geometries() {
    std::vector<Tile_geometry> all;
    for (const Tile_layout& layout : LAYOUTS) all.push_back(make_geometry(layout));
    return all;
}

}  // namespace

Bit_place pixel_bit_place(const Tile_layout& layout, int row, int column, int plane) {
    if (layout.packing == Row_packing::planar) {
        return {row_byte_position(layout.row_bytes[plane], row), 7 - column};
    }
    // Packed layouts index row_bytes by the byte within the row, not by plane. With 4 bits per
    // pixel, column 3 is slot 1 of the row's second byte: its low bit is 0 for packed_msb and 4
    // otherwise.
    const int per_byte = 8 / layout.bits_per_pixel;
    const int slot = column % per_byte;
    const int byte = row_byte_position(layout.row_bytes[column / per_byte], row);
    const int low_bit = layout.packing == Row_packing::packed_msb
                            ? 8 - layout.bits_per_pixel * (slot + 1)
                            : layout.bits_per_pixel * slot;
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

void set_pixel_value(const Tile_layout& layout, std::uint8_t* tile, int row, int column,
                     int value) {
    // Bits of other pixels in the same bytes stay as they were, and bits of `value` beyond the
    // layout's depth are ignored.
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

Tile_geometry make_geometry(const Tile_layout& layout) {
    Tile_geometry geometry;
    geometry.bytes = layout.bytes;
    derive_mirror(
        layout, [](int row, int column) { return std::pair{row, TILE_SIDE - 1 - column}; },
        geometry.x_source, &geometry.x_byte);
    derive_mirror(
        layout, [](int row, int column) { return std::pair{TILE_SIDE - 1 - row, column}; },
        geometry.y_source, nullptr);
    return geometry;
}

std::span<const Tile_layout> tile_layouts() { return LAYOUTS; }

// The code is not checked here: it must be 0 to 3.
const Tile_layout& layout_of_code(int code) { return LAYOUTS[code]; }

const Tile_geometry& geometry_of_code(int code) {
    // Built once, on the first call, even when threads race to it; the references returned stay
    // valid until the program exits.
    static const std::vector<Tile_geometry> geometries = make_all_geometries();
    return geometries[static_cast<std::size_t>(code)];
}

}  // namespace zembrill
