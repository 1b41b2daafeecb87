#include "palettes/palette_arrangement.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace zembrill {

namespace {

constexpr std::size_t SIDE = 8;

template <typename T>
std::array<T, TILE_PIXELS> mirrored(const std::array<T, TILE_PIXELS>& grid, Mirror mirror) {
    const bool h = mirror == Mirror::h || mirror == Mirror::hv;
    const bool v = mirror == Mirror::v || mirror == Mirror::hv;
    std::array<T, TILE_PIXELS> out{};
    for (std::size_t y = 0; y < SIDE; ++y)
        for (std::size_t x = 0; x < SIDE; ++x)
            out[y * SIDE + x] = grid[(v ? SIDE - 1 - y : y) * SIDE + (h ? SIDE - 1 - x : x)];
    return out;
}

constexpr Mirror MIRRORS[] = {Mirror::none, Mirror::h, Mirror::v, Mirror::hv};

// A drawing without its colours: each pixel the number of its colour in
// the order the colours first come.
using Shape = std::array<std::uint8_t, TILE_PIXELS>;
// The entry of each colour of a shape, in the shape's order, a byte each
// (a string: g++ 12 warns wrongly on comparing vectors of bytes).
using Entry_tuple = std::string;

struct Shaped {
    Shape shape{};
    std::vector<Console_colour> colours;  // in the order they first come
};

Shaped shaped(const Tile_pixels& pixels) {
    Shaped out;
    for (std::size_t i = 0; i < TILE_PIXELS; ++i) {
        auto at = std::find(out.colours.begin(), out.colours.end(), pixels[i]);
        if (at == out.colours.end()) at = out.colours.insert(at, pixels[i]);
        out.shape[i] = static_cast<std::uint8_t>(at - out.colours.begin());
    }
    return out;
}

// A tile's least shape over the allowed mirrors, and the colours of every
// mirror that draws that shape: a drawing symmetric in shape has several.
struct Tile_form {
    Shape shape{};
    std::vector<std::vector<Console_colour>> colourings;
};

Tile_form tile_form(const Tile_pixels& pixels, Mirror_set mirrors) {
    Tile_form form;
    bool first = true;
    for (Mirror mirror : MIRRORS) {
        if (!allows(mirrors, mirror)) continue;
        Shaped s = shaped(mirrored(pixels, mirror));
        if (first || s.shape < form.shape) {
            form.shape = s.shape;
            form.colourings.clear();
            first = false;
        }
        if (s.shape == form.shape &&
            std::find(form.colourings.begin(), form.colourings.end(), s.colours) == form.colourings.end())
            form.colourings.push_back(std::move(s.colours));
    }
    return form;
}

// A palette as colour -> entry.
class Entry_lookup {
public:
    explicit Entry_lookup(const Palette& palette) {
        for (std::size_t e = 0; e < palette.size(); ++e)
            if (palette[e]) entries.emplace(palette[e]->key(), static_cast<std::uint8_t>(e));
    }
    std::uint8_t entry(Console_colour colour) const {
        const auto at = entries.find(colour.key());
        if (at == entries.end()) throw std::logic_error("a tile's colour that its palette lacks");
        return at->second;
    }

private:
    std::unordered_map<std::uint32_t, std::uint8_t> entries;
};

// Colours placed at entries, each colour and each entry once.
using Placement = std::vector<std::pair<std::uint32_t, std::uint8_t>>;  // (colour key, entry), by colour

// The order of one palette from the requests of its tiles, as step 2 says.
class Palette_order {
public:
    Palette_order(const Palette& colours, std::size_t palette_size, bool entry_zero_fixed)
        : palette(colours), size(palette_size), fixed_zero(entry_zero_fixed && !colours.empty()) {}

    // A tile's request: its colours at the entries of `entries`; counted
    // once per tile. Requests that break the palette's rules are dropped.
    void request(const std::vector<Console_colour>& colours, const Entry_tuple& entries) {
        Placement wanted;
        for (std::size_t k = 0; k < colours.size(); ++k) {
            const auto entry = static_cast<std::uint8_t>(entries[k]);
            const bool is_zero_colour = fixed_zero && colours[k] == *palette[0];
            if (entry >= size || is_zero_colour != (fixed_zero && entry == 0)) return;
            wanted.emplace_back(colours[k].key(), entry);
        }
        std::sort(wanted.begin(), wanted.end());
        ++asked[wanted];
    }

    Palette ordered() const {
        std::map<std::uint32_t, std::uint8_t> entry_of;  // colour key -> entry
        std::vector<bool> taken(size, false);
        if (fixed_zero) {
            entry_of[palette[0]->key()] = 0;
            taken[0] = true;
        }
        for (const Placement* placement : most_asked_first()) {
            const bool agrees = std::all_of(placement->begin(), placement->end(), [&](const auto& wanted) {
                const auto at = entry_of.find(wanted.first);
                return at != entry_of.end() ? at->second == wanted.second : !taken[wanted.second];
            });
            if (!agrees) continue;
            for (const auto& [colour, entry] : *placement) {
                if (entry_of.emplace(colour, entry).second) taken[entry] = true;
            }
        }
        std::vector<Console_colour> rest;
        for (const auto& colour : palette)
            if (colour && !entry_of.count(colour->key())) rest.push_back(*colour);
        std::sort(rest.begin(), rest.end(), lighter);
        Palette out(size);
        for (const auto& colour : palette)
            if (colour && entry_of.count(colour->key())) out[entry_of.at(colour->key())] = colour;
        std::size_t free = 0;
        for (Console_colour colour : rest) {
            while (taken[free]) ++free;
            out[free] = colour;
            taken[free] = true;
        }
        while (!out.empty() && !out.back()) out.pop_back();
        return out;
    }

private:
    // Ties by the placements themselves (the map's order, which the stable
    // sort keeps), so that the order is the same on every run. The counts
    // are sorted beside their placements: a picture of many tiles of many
    // colours asks for hundreds of thousands of placements, and looking
    // each count up in the map at every comparison took most of its run.
    std::vector<const Placement*> most_asked_first() const {
        std::vector<std::pair<std::size_t, const Placement*>> counted;
        counted.reserve(asked.size());
        for (const auto& [placement, count] : asked) counted.emplace_back(count, &placement);
        std::stable_sort(counted.begin(), counted.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<const Placement*> order;
        order.reserve(counted.size());
        for (const auto& [count, placement] : counted) order.push_back(placement);
        return order;
    }

    const Palette& palette;
    std::size_t size;
    bool fixed_zero;
    std::map<Placement, std::size_t> asked;
};

// The entry tuples that the tiles of the palettes ordered so far give, by shape.
using Given_data = std::map<Shape, std::set<Entry_tuple>>;

void add_given_data(const Tile_form& form, const Entry_lookup& lookup, Given_data& given) {
    std::set<Entry_tuple>& tuples = given[form.shape];
    for (const auto& colours : form.colourings) {
        Entry_tuple tuple;
        for (Console_colour colour : colours) tuple.push_back(static_cast<char>(lookup.entry(colour)));
        tuples.insert(std::move(tuple));
    }
}

std::vector<Palette> ordered_palettes(std::span<const Tile_form> forms, std::span<const Palette> palettes,
                                      const std::vector<std::uint32_t>& first_choice,
                                      std::size_t palette_size, bool entry_zero_fixed) {
    std::vector<std::vector<std::size_t>> tiles_of(palettes.size());
    for (std::size_t t = 0; t < first_choice.size(); ++t) tiles_of[first_choice[t]].push_back(t);
    std::vector<Palette> ordered;
    Given_data given;
    for (std::size_t p = 0; p < palettes.size(); ++p) {
        Palette_order order(palettes[p], palette_size, entry_zero_fixed);
        for (std::size_t t : tiles_of[p]) {
            const auto at = given.find(forms[t].shape);
            if (at == given.end()) continue;
            for (const Entry_tuple& tuple : at->second) order.request(forms[t].colourings.front(), tuple);
        }
        ordered.push_back(order.ordered());
        const Entry_lookup lookup(ordered.back());
        for (std::size_t t : tiles_of[p]) add_given_data(forms[t], lookup, given);
    }
    return ordered;
}

}  // namespace

Tile_indices tile_indices(const Tile_pixels& pixels, const Palette& palette) {
    const Entry_lookup lookup(palette);
    Tile_indices out{};
    for (std::size_t i = 0; i < TILE_PIXELS; ++i) out[i] = lookup.entry(pixels[i]);
    return out;
}

Tile_indices repeat_key(const Tile_indices& indices, Mirror_set mirrors) {
    Tile_indices key = indices;
    for (Mirror mirror : MIRRORS)
        if (allows(mirrors, mirror)) key = std::min(key, mirrored(indices, mirror));
    return key;
}

std::vector<std::uint32_t> choose_tile_palettes(std::span<const Tile_pixels> tiles,
                                                std::span<const Palette> palettes,
                                                const Fitting_palettes& fitting, Mirror_set mirrors) {
    std::vector<Entry_lookup> lookups;
    for (const Palette& palette : palettes) lookups.emplace_back(palette);
    auto key_in = [&](std::size_t tile, std::uint32_t palette) {
        Tile_indices indices{};
        for (std::size_t i = 0; i < TILE_PIXELS; ++i) indices[i] = lookups[palette].entry(tiles[tile][i]);
        return repeat_key(indices, mirrors);
    };
    // The data of the tiles settled so far. Data repeats across palettes
    // too: the console stores index data, whatever palette draws it.
    std::set<Tile_indices> settled;
    std::vector<std::uint32_t> chosen(tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        if (fitting[t].empty()) throw std::logic_error("a tile that no palette holds");
        chosen[t] = fitting[t].front();
        if (fitting[t].size() == 1) settled.insert(key_in(t, chosen[t]));
    }
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        if (fitting[t].size() == 1) continue;
        for (std::uint32_t p : fitting[t]) {
            if (settled.count(key_in(t, p))) {
                chosen[t] = p;
                break;
            }
        }
        settled.insert(key_in(t, chosen[t]));
    }
    return chosen;
}

Palette_arrangement arrange_palettes(std::span<const Tile_pixels> tiles, std::span<const Palette> palettes,
                                     const Fitting_palettes& fitting, Mirror_set mirrors,
                                     std::size_t palette_size, bool entry_zero_fixed) {
    std::vector<Tile_form> forms;
    forms.reserve(tiles.size());
    for (const Tile_pixels& pixels : tiles) forms.push_back(tile_form(pixels, mirrors));
    std::vector<std::uint32_t> first_choice;
    for (const auto& fits : fitting) {
        if (fits.empty()) throw std::logic_error("a tile that no palette holds");
        first_choice.push_back(fits.front());
    }
    Palette_arrangement out;
    out.palettes = ordered_palettes(forms, palettes, first_choice, palette_size, entry_zero_fixed);
    out.tile_palettes = choose_tile_palettes(tiles, out.palettes, fitting, mirrors);
    return out;
}

}  // namespace zembrill
