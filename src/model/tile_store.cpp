/*
 * Keeps a tile as raw bytes with a format code that picks its size and its mirror tables. The
 * flips look up the geometry of that code, build the mirrored bytes in a second tile and take them
 * over through `set_equal`. The repeat test flips copies of the other tile and compares bytes, so
 * neither operand changes.
 */
#include "model/tile_store.h"

#include <cstring>

namespace zembrill {

void Tile_store::set_format(int new_format) {
    format = new_format;
    // Growing from 16 to 32 bytes brings bytes 16 to 31 into the tile as they stand.
    size = layout_of_code(new_format).bytes;
}

void Tile_store::store(const char* src) {
    std::memcpy(tile_data, src, static_cast<std::size_t>(size));
}

void Tile_store::return_tile(char* dst) const {
    std::memcpy(dst, tile_data, static_cast<std::size_t>(size));
}

void Tile_store::set_blank() {
    std::memset(tile_data, 0, static_cast<std::size_t>(size));
}

void Tile_store::set_equal(Tile_store other) {
    format = other.format;
    size = other.size;
    std::memcpy(tile_data, other.tile_data, static_cast<std::size_t>(size));
}

// The mirrors are built in a fresh tile and copied back, so that no byte is
// read after it has been overwritten.
void Tile_store::flip_x() {
    const Tile_geometry& geometry = geometry_of_code(format);
    Tile_store mirrored(format);
    for (int p = 0; p < size; ++p) {
        // Plain char may be signed: without the cast, a byte of 0x80 or more could become a
        // negative index.
        const auto old_byte = static_cast<unsigned char>(tile_data[geometry.x_source[to_index(p)]]);
        mirrored.tile_data[p] = static_cast<char>(geometry.x_byte[old_byte]);
    }
    set_equal(mirrored);
}

void Tile_store::flip_y() {
    const Tile_geometry& geometry = geometry_of_code(format);
    Tile_store mirrored(format);
    for (int p = 0; p < size; ++p) mirrored.tile_data[p] = tile_data[geometry.y_source[to_index(p)]];
    set_equal(mirrored);
}

void Tile_store::flip_both() {
    flip_x();
    flip_y();
}

// This tile's size sets the length and formats are not compared, so 16 equal bytes match across
// two formats.
bool Tile_store::equality_loop(Tile_store other) const {
    for (int i = 0; i < size; ++i)
        if (tile_data[i] != other.tile_data[i]) return false;
    return true;
}

bool Tile_store::test_equality(Tile_store other) const {
    Tile_store horizontal = other;
    Tile_store vertical = other;
    Tile_store both = other;
    horizontal.flip_x();
    vertical.flip_y();
    both.flip_both();
    const bool equal_horizontal = equality_loop(horizontal);
    const bool equal_vertical = equality_loop(vertical);
    const bool equal_both = equality_loop(both);
    const bool equal_unchanged = equality_loop(other);
    return equal_horizontal || equal_vertical || equal_both || equal_unchanged;
}

// Bit n moves to bit 7 - n, so 0x01 becomes 0x80 and 0x03 becomes 0xC0.
char flip_byte(char b) {
    auto value = static_cast<unsigned char>(b);
    unsigned reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (value & (1u << bit)) reversed |= 1u << (7 - bit);
    return static_cast<char>(reversed);
}

}  // namespace zembrill
