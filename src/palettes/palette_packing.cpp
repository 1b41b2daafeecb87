/*
 * Turns the tiles' colour sets into palettes and gives each tile one of them. A tile with too many
 * colours ends the work at once; otherwise the sets are packed, each group's colours become a
 * sorted palette, and the tiles are matched to the finished palettes. That last step also reorders
 * the palettes, so it needs them complete.
 */
#include "palettes/palette_packing.h"

#include <algorithm>

#include "palettes/packing_problem.h"

namespace zembrill {

namespace {

std::vector<Palette> palettes_of(const Packing_problem& problem, const Set_palettes& packing,
                                 const std::optional<Console_colour>& shared) {
    // Tiles may exist while the packing uses no palette; one is still made, because `place_tiles`
    // needs a palette 0 to point at.
    std::vector<Colour_bits> colours(std::max<std::size_t>(palettes_used(packing), problem.has_tiles ? 1 : 0),
                                     Colour_bits(problem.colours.size()));
    for (std::size_t s = 0; s < packing.size(); ++s) colours[packing[s]].add_all(problem.sets[s]);
    std::vector<Palette> palettes;
    for (const Colour_bits& bits : colours) {
        std::vector<Console_colour> own;
        for (std::size_t c : bits.colours()) own.push_back(problem.colours[c]);
        // Only the palette's own colours are sorted, which leaves the shared one at entry 0.
        std::sort(own.begin(), own.end(), lighter);
        Palette palette;
        if (shared) palette.push_back(*shared);
        palette.insert(palette.end(), own.begin(), own.end());
        palettes.push_back(std::move(palette));
    }
    return palettes;
}

// Each tile's palette: the first that holds its colours. Palettes are then
// renumbered in the order of their first tile.
void place_tiles(std::span<const Colour_set> tiles, Palette_packing& result) {
    const std::size_t count = result.palettes.size();
    std::vector<std::uint32_t> first(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        // The last palette is taken untested when the others fail, which relies on the packing
        // having a place for every tile.
        std::uint32_t p = 0;
        while (p + 1 < count && !holds(result.palettes[p], tiles[t])) ++p;
        first[t] = p;
    }
    // UINT32_MAX marks a palette no tile has reached yet. First choices 2, 0, 2 become 0, 1, 0:
    // old palette 2 moves to the front and old palette 1, chosen by no tile, is dropped.
    std::vector<std::uint32_t> number(count, UINT32_MAX);
    std::vector<Palette> renumbered;
    for (std::uint32_t& p : first) {
        if (number[p] == UINT32_MAX) {
            number[p] = static_cast<std::uint32_t>(renumbered.size());
            renumbered.push_back(std::move(result.palettes[p]));
        }
        p = number[p];
    }
    result.palettes = std::move(renumbered);
    result.tile_palettes = std::move(first);
}

}  // namespace

Packing_result pack_palettes(std::span<const Colour_set> tiles, const Packing_rules& rules) {
    // The subtraction is unsigned, so a shared colour needs a palette size of at least 1.
    const std::size_t room = rules.palette_size - (rules.shared ? 1 : 0);
    if (std::optional<std::size_t> overfull = first_overfull_tile(tiles, room, rules.shared)) {
        const Colour_set& set = tiles[*overfull];
        // The shared colour is left out of the count so that it compares with `room`: five colours
        // including it, against palettes of 4, are reported as 4 colours for a room of 3.
        const bool has_shared = rules.shared && std::find(set.begin(), set.end(), *rules.shared) != set.end();
        return Overfull_tile{*overfull, set.size() - (has_shared ? 1 : 0), room};
    }
    const Packing_problem problem = packing_problem(tiles, rules.palette_size, rules.shared);
    const Fewest_palettes fewest = fewest_palettes(problem, rules.time_budget);

    Palette_packing result;
    result.palettes = palettes_of(problem, fewest.packing, rules.shared);
    result.lower_bound = fewest.lower_bound;
    result.proved = fewest.proved;
    place_tiles(tiles, result);
    return result;
}

}  // namespace zembrill
