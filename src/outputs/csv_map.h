// The tile map as CSV text: a line per scanned tile, with the tile's
// index, its tile in the tile set, that tile's first index and the mirror
// that turns it into this one. The lines are formatted on threads of the
// map's own and written in tile order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "outputs/tile_output.h"

namespace zembrill {

// Tile numbers below `known_tiles` are those of known tiles (--known),
// which have no scan index of their own: their `first` is left empty.
std::unique_ptr<Tile_output> make_csv_map(const std::string& path, std::uint64_t known_tiles);

// The threads the CSV map formats its lines on, out of the `available`
// processors; one more writes them. A share of the processors rather than
// all of them, which the scan's team leaves free: a team that takes turns on
// its cores with the formatting waits at every block for the one it lost.
unsigned csv_map_threads(unsigned available);

}  // namespace zembrill
