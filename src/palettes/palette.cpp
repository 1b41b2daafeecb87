/*
 * Reduces colours to sorted sets without repeats and finds them in palettes by linear scan; the
 * test of a whole set runs that scan per colour.
 */
#include "palettes/palette.h"

#include <algorithm>

namespace zembrill {

Colour_set colour_set(std::span<const Console_colour> colours) {
    Colour_set set(colours.begin(), colours.end());
    // `std::unique` drops only neighbouring repeats, so the sort comes first: 5, 2, 5 becomes 2,
    // 5, 5, then 2, 5.
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
}

Colour_set colours_of(const Tile_pixels& pixels) {
    return colour_set(pixels);
}

std::optional<std::size_t> entry_of(const Palette& palette, Console_colour colour) {
    for (std::size_t entry = 0; entry < palette.size(); ++entry)
        if (palette[entry] == colour) return entry;
    return std::nullopt;
}

bool holds(const Palette& palette, const Colour_set& colours) {
    // True for an empty set, whatever the palette.
    return std::all_of(colours.begin(), colours.end(),
                       [&](Console_colour colour) { return entry_of(palette, colour).has_value(); });
}

}  // namespace zembrill
