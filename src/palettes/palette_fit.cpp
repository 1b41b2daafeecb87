/*
 * Lists the palettes that cover each tile's colours, and reports the first uncovered tile when the
 * palettes are given.
 */
#include "palettes/palette_fit.h"

namespace zembrill {

Fitting_palettes fitting_palettes(std::span<const Colour_set> tiles, std::span<const Palette> palettes) {
    Fitting_palettes fitting(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        // Tiles of one colour set fit the same palettes: most pictures repeat sets.
        if (t > 0 && tiles[t] == tiles[t - 1]) {
            // Only the tile just before is compared, so equal sets further apart are tested again.
            fitting[t] = fitting[t - 1];
            continue;
        }
        // Going up through the palettes keeps each list in increasing order, so its front is the
        // first palette that fits.
        for (std::size_t p = 0; p < palettes.size(); ++p)
            if (holds(palettes[p], tiles[t])) fitting[t].push_back(static_cast<std::uint32_t>(p));
    }
    return fitting;
}

std::vector<Palette> with_transparent_entry_zero(std::vector<Palette> palettes) {
    // Whatever colour entry 0 held is lost; an empty palette stays empty.
    for (Palette& palette : palettes)
        if (!palette.empty()) palette[0] = Console_colour::transparent();
    return palettes;
}

std::variant<Fitting_palettes, Unfitting_tile> fit_given_palettes(std::span<const Colour_set> tiles,
                                                                  std::span<const Palette> palettes) {
    Fitting_palettes fitting = fitting_palettes(tiles, palettes);
    for (std::size_t t = 0; t < fitting.size(); ++t)
        if (fitting[t].empty()) return Unfitting_tile{t};
    return fitting;
}

}  // namespace zembrill
