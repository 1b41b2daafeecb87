// Which palettes hold each tile's colours: for palettes found by the packer
// and for palettes the user gives (in their order, read from a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "palettes/palette.h"

namespace zembrill {

// For each tile, the numbers of the palettes that hold all its colours, in
// increasing order; empty for a tile that fits none.
using Fitting_palettes = std::vector<std::vector<std::uint32_t>>;

Fitting_palettes fitting_palettes(std::span<const Colour_set> tiles, std::span<const Palette> palettes);

// Palettes read from a file have a colour in every entry. For a picture
// with transparent pixels, entry 0 of each is theirs: this puts the
// transparent colour there, so that an opaque colour is looked for only in
// the other entries (whatever value entry 0 was written with).
std::vector<Palette> with_transparent_entry_zero(std::vector<Palette> palettes);

// The first tile, in the tiles' order, that no palette given holds.
struct Unfitting_tile {
    std::size_t tile = 0;
};

// Each tile's fitting palettes among `palettes` (given, so fixed in their
// order), or the first tile that fits none.
std::variant<Fitting_palettes, Unfitting_tile> fit_given_palettes(std::span<const Colour_set> tiles,
                                                                  std::span<const Palette> palettes);

}  // namespace zembrill
