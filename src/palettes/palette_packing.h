// The folder palettes/ is the colours of pictures as the consoles show
// them: console colours and palette files, the fewest palettes that hold
// the tiles, and the orders of their colours. It includes model/ only.
//
// The fewest palettes that hold every tile's colours.
//
// The tiles' colour sets are reduced to the maximal ones, packed greedily
// (first fit and best fit, the better of the two), then bounded from below
// (a largest group of pairwise clashing sets; the colours over a palette's
// room) and, where the two differ, searched exactly by a satisfiability
// solver (CaDiCaL): first into as many palettes as the lower bound (a
// success proves the minimum at once), then into one fewer than the best
// packing so far, down to the bound, until the time budget runs out. The
// result is never worse than the greedy packing, and says whether it is
// proved the fewest. See packing_problem.h for the pieces.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "palettes/palette.h"

namespace zembrill {

struct Packing_rules {
    std::size_t palette_size = 4;  // the entries of a palette: 2^bpp
    // The colour in entry 0 of every palette (see `shared_colour`), or none:
    // entry 0 then holds a colour of its palette's own.
    std::optional<Console_colour> shared;
    // The time the exact search may take once the greedy packing and the
    // bounds are known; zero for none (the greedy packing, proved only when
    // it meets the bound).
    std::chrono::milliseconds time_budget{2000};
};

struct Palette_packing {
    // The palettes, in the order of their first tile: entry 0 the shared
    // colour where there is one, then the palette's colours lightest first
    // (see `lighter`). No entry is empty.
    std::vector<Palette> palettes;
    // Each tile's palette: the first that holds its colours.
    std::vector<std::uint32_t> tile_palettes;
    bool proved = false;          // no packing has fewer palettes
    std::size_t lower_bound = 0;  // no packing has fewer palettes than this (the count, when proved)
};

// A tile with more colours than a palette holds, which no packing can help.
struct Overfull_tile {
    std::size_t tile = 0;     // the first such tile
    std::size_t colours = 0;  // its colours, the shared colour aside
    std::size_t room = 0;     // the colours a palette holds besides the shared one
};

using Packing_result = std::variant<Palette_packing, Overfull_tile>;

// The fewest palettes of `rules.palette_size` entries that hold the colours
// of each of `tiles` (each sorted and without repeats, as `colour_set`
// makes them); or the first tile that fits no palette at all.
Packing_result pack_palettes(std::span<const Colour_set> tiles, const Packing_rules& rules);

}  // namespace zembrill
