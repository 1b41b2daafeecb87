// Part of the classic tile API (see classic_api.h), kept with the names it
// must have: one 8x8 tile in one of the formats of the format table, with
// its mirrors and the comparison up to mirroring that decides what a repeat is.
#pragma once

#include "model/tile_format.h"

namespace zembrill {

// Bytes per tile of the four classic formats.
constexpr int SNES_4BPP_BYTES = 32;
constexpr int NES_2BPP_BYTES = 16;
constexpr int GB_2BPP_BYTES = 16;
constexpr int NES_1BPP_BYTES = 8;

// A tile's bytes and its format code. A plain value: copy it freely.
class Tile_store {
public:
    // Format code 0 (SNES 4bpp).
    Tile_store() : Tile_store(0) {}
    explicit Tile_store(int code) { set_format(code); }

    // Sets the format code and the size that goes with it; the bytes stay.
    void set_format(int format);
    int return_size() const { return size; }
    int return_format() const { return format; }

    // One byte; `pos` must be below the size.
    void set_byte(int pos, char value) { tile_data[pos] = value; }
    char return_byte(int pos) const { return tile_data[pos]; }

    // Copies the tile's `size` bytes from `src`, or to `dst`.
    void store(const char* src);
    void return_tile(char* dst) const;

    // Sets the tile's bytes to zero.
    void set_blank();

    // Takes the other tile's format, size and bytes.
    void set_equal(Tile_store other);

    // Mirror the picture in place: left to right, top to bottom, both.
    void flip_x();
    void flip_y();
    void flip_both();

    // True when the first `size` bytes of both tiles are equal.
    bool equality_loop(Tile_store other) const;

    // True when this tile equals `other` unchanged or mirrored in either or
    // both directions.
    bool test_equality(Tile_store other) const;

private:
    char tile_data[MAX_TILE_BYTES] = {};
    int format = 0;
    int size = 0;
};

// `b` with its bit order reversed.
char flip_byte(char b);

}  // namespace zembrill
