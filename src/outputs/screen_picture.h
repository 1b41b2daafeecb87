// The picture of a screen as the console shows it: the entries of a map
// laid out `columns` to a row, each drawing the tile it names flipped as it
// says, in the palette it names. The scanned tiles are the tile set the map
// numbers its tiles in, in file order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/tile_picture.h"
#include "model/map_format.h"
#include "model/tile_format.h"
#include "outputs/tile_output.h"

namespace zembrill {

struct Screen_map {
    std::vector<Map_entry_fields> entries;  // in the map's order
    std::uint64_t tile_base = 0;            // the tile number of the tile set's first tile
    std::uint32_t palette_base = 0;         // the palette number of the first palette
    // The palettes given to colour the tiles (each 2^bpp colours), by
    // palette number less the base; empty: each palette number in greys of
    // its own tint, palette 0 in plain greys.
    std::vector<std::vector<Rgb>> palettes;

    // The tiles of the tile set the entries can use: past the highest
    // tile number less the base, none is kept.
    std::uint64_t tiles_needed() const;
};

// The drawing is `options` (columns, scale, grid, colours, greys), with no
// tint for repeats: a map repeats its tiles on purpose.
std::unique_ptr<Tile_output> make_screen_picture(const std::string& path, const Tile_layout& layout,
                                                 const Picture_options& options, const Screen_map& screen);

// The palettes of `count` palette numbers told apart without palettes
// given: palette 0 the greys of `bits_per_pixel`, each other the same
// levels as shades of a tint of its own, from dark for black to the tint
// for white, so that no colour is in two of them (up to 16 palettes).
std::vector<std::vector<Rgb>> tinted_greys(int bits_per_pixel, Grey_order greys, std::size_t count);

}  // namespace zembrill
