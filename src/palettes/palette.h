// The data the palette functions share: a tile's pixels and colours as the
// console shows them, and a palette as its entries.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "palettes/console_colour.h"

namespace zembrill {

constexpr std::size_t TILE_PIXELS = 64;  // 8 x 8, row by row from the top left

// The pixels of one tile, row by row.
using Tile_pixels = std::array<Console_colour, TILE_PIXELS>;

// The distinct colours of a tile, in increasing order.
using Colour_set = std::vector<Console_colour>;

// One palette: its colours by entry number, at most 2^bpp of them. An entry
// that no tile needs is empty (the binary form writes it as 0).
using Palette = std::vector<std::optional<Console_colour>>;

// The distinct colours of `pixels`, in increasing order.
Colour_set colours_of(const Tile_pixels& pixels);

// The same for the colours given one by one, repeats and any order allowed.
Colour_set colour_set(std::span<const Console_colour> colours);

// The entry of `palette` that holds `colour`, or none.
std::optional<std::size_t> entry_of(const Palette& palette, Console_colour colour);

// Whether every colour of `colours` is an entry of `palette`.
bool holds(const Palette& palette, const Colour_set& colours);

}  // namespace zembrill
