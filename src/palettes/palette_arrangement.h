// Palettes that make repeats: the order of the colours within each palette,
// and each tile's palette where several hold it, chosen so that tiles give
// the same index data (the tile data the console stores) as often as can be.
//
// A tile's index data is its pixels' entry numbers in its palette. Two
// tiles of different palettes give the same data when their drawings have
// the same shape and each colour of one sits at the entry of the matching
// colour of the other: a palette swap, as a drawing recoloured in K palettes
// is. The order of each palette is chosen for that:
//  1. each tile takes, for now, the first palette that holds it;
//  2. the palettes in turn: the first keeps the lightest-first order; for
//     each later palette, each of its tiles that has the shape of a tile of
//     an earlier palette (up to the mirrors allowed) asks that its colours
//     take the entries of that tile's matching colours. The requests are
//     granted most asked first (the one that makes the most tiles repeats),
//     each as long as it agrees with those granted before; the colours no
//     request placed take the free entries lightest first. Entry 0 stays
//     where it is when it is the shared colour; a colour may move past the
//     palette's last colour, leaving empty entries between;
//  3. with the orders fixed, each tile that several palettes hold takes one
//     where its data repeats that of a tile whose palette is settled (those
//     that only one palette holds, and those before it), the first such in
//     palette order; else the first palette that holds it.
// This is greedy: finding the orders that make the most repeats is a hard
// problem of its own, and a recoloured drawing (the case people arrange by
// hand) asks for one order that every tile agrees with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "model/tile_key.h"
#include "palettes/palette.h"
#include "palettes/palette_fit.h"

namespace zembrill {

// A tile's entry numbers, pixel by pixel.
using Tile_indices = std::array<std::uint8_t, TILE_PIXELS>;

// The data of `pixels` in `palette`, which must hold every colour of them
// (std::logic_error otherwise).
Tile_indices tile_indices(const Tile_pixels& pixels, const Palette& palette);

// The least of the data's allowed mirrors: equal for two tiles exactly when
// one repeats the other up to `mirrors`.
Tile_indices repeat_key(const Tile_indices& indices, Mirror_set mirrors);

struct Palette_arrangement {
    std::vector<Palette> palettes;             // each palette's colours in their chosen entries
    std::vector<std::uint32_t> tile_palettes;  // each tile's palette
};

// Arranges `palettes` (as the packer gives them) of up to `palette_size`
// entries for `tiles`, whose fitting palettes are `fitting` (none empty),
// as steps 1 to 3 above say. With `entry_zero_fixed`, entry 0 (the shared
// colour) stays in place.
Palette_arrangement arrange_palettes(std::span<const Tile_pixels> tiles, std::span<const Palette> palettes,
                                     const Fitting_palettes& fitting, Mirror_set mirrors,
                                     std::size_t palette_size, bool entry_zero_fixed);

// Step 3 alone, for palettes whose order is fixed (palettes given): each
// tile's palette among those of `fitting` (none empty).
std::vector<std::uint32_t> choose_tile_palettes(std::span<const Tile_pixels> tiles,
                                                std::span<const Palette> palettes,
                                                const Fitting_palettes& fitting, Mirror_set mirrors);

}  // namespace zembrill
