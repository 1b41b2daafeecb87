// The tile map as CSV text: a line per scanned tile, with the tile's
// index, its tile in the tile set, that tile's first index and the mirror
// that turns it into this one. The lines are formatted on threads of the
// map's own and written in tile order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "model/map_format.h"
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

// Why a text is not a CSV map: the line at fault (from 1) and what it lacks.
struct Csv_map_error {
    std::uint64_t line = 0;
    std::string problem;
};

// The entries of a CSV map as the map writes it, for drawing: each line's
// tile-set tile and mirror (palette 0). Lines end with "\n" or "\r\n"; the
// header line must be the map's own; the other fields are checked as
// numbers (`first` may be empty, as for a repeat of a known tile).
std::variant<std::vector<Map_entry_fields>, Csv_map_error> read_csv_map(std::span<const std::uint8_t> text);

}  // namespace zembrill
