/*
 * Builds lists of tile colour sets for packing, written as colour numbers that numbered_colour
 * turns into colours at the end. The planted builders lay out K palettes of numbers first and cut
 * the tiles from them, so K palettes are enough by construction; the number of colours in use is
 * what rules out K - 1. The random builders draw from a generator seeded by the caller.
 * std::shuffle may use it differently in another standard library, so a seed names the same
 * picture only within one library.
 */
#include "packing_instances.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>

namespace zembrill::testing {

// Reads n as three digits in base 32, red the lowest: 1057 = 1 + 1 * 32 + 1 * 1024 gives (1, 1,
// 1), and 32767, the last number allowed, gives (31, 31, 31).
Console_colour numbered_colour(std::size_t n) {
    if (n >= 32 * 32 * 32) throw std::logic_error("more colours than 5 bits a channel hold");
    return {static_cast<std::uint8_t>(n % 32), static_cast<std::uint8_t>(n / 32 % 32),
            static_cast<std::uint8_t>(n / 1024), false};
}

namespace {

Colour_set numbered_set(const std::vector<std::size_t>& numbers) {
    std::vector<Console_colour> colours;
    for (std::size_t n : numbers) colours.push_back(numbered_colour(n));
    return colour_set(colours);
}

// Every subset of `size` of `palette`, in increasing order.
std::vector<std::vector<std::size_t>> subsets(const std::vector<std::size_t>& palette, std::size_t size) {
    std::vector<std::vector<std::size_t>> out;
    std::vector<bool> pick(palette.size(), false);
    // The marks start at the far left and prev_permutation moves them right, so pairs of {0, 1, 2,
    // 3} come out as {0,1}, {0,2}, {0,3}, {1,2}, {1,3}, {2,3}. size must not exceed the palette's
    // length, or the fill runs past the end.
    std::fill(pick.begin(), pick.begin() + static_cast<std::ptrdiff_t>(size), true);
    do {
        std::vector<std::size_t> subset;
        for (std::size_t i = 0; i < palette.size(); ++i)
            if (pick[i]) subset.push_back(palette[i]);
        out.push_back(std::move(subset));
    } while (std::prev_permutation(pick.begin(), pick.end()));
    return out;
}

// The subsets of each palette, the palettes taken in turn.
std::vector<Colour_set> interleaved(const std::vector<std::vector<std::size_t>>& palettes,
                                    std::initializer_list<std::size_t> sizes) {
    std::vector<Colour_set> tiles;
    for (std::size_t size : sizes) {
        std::vector<std::vector<std::vector<std::size_t>>> parts;
        for (const auto& palette : palettes) parts.push_back(subsets(palette, size));
        // The first palette's count drives the loop, so there must be at least one palette and all
        // must have the same length.
        for (std::size_t i = 0; i < parts.front().size(); ++i)
            for (const auto& part : parts) tiles.push_back(numbered_set(part[i]));
    }
    return tiles;
}

}  // namespace

Planted_packing interleaved_pairs(std::size_t palettes, std::size_t room) {
    std::vector<std::vector<std::size_t>> planted(palettes);
    for (std::size_t p = 0; p < palettes; ++p)
        for (std::size_t c = 0; c < room; ++c) planted[p].push_back(p * room + c);
    return {interleaved(planted, {2}), palettes};
}

Planted_packing overlapping_palettes(std::size_t palettes, std::size_t room, std::size_t overlap) {
    std::vector<std::vector<std::size_t>> planted(palettes);
    // 3 palettes of 8 with overlap 2 start at 0, 6 and 12: 0-7, 6-13 and 12-19 hold 20 colours
    // together, where two palettes hold 16.
    for (std::size_t p = 0; p < palettes; ++p)
        for (std::size_t c = 0; c < room; ++c) planted[p].push_back(p * (room - overlap) + c);
    return {interleaved(planted, {2, 3}), palettes};
}

Planted_packing random_planted(std::size_t palettes, std::size_t room, std::size_t tiles,
                               std::uint32_t seed) {
    std::mt19937 random(seed);
    // More colours than K - 1 palettes hold, fewer than K hold apart.
    const std::size_t pool = (palettes - 1) * room + 1 + random() % room;
    std::vector<std::vector<std::size_t>> planted;
    std::vector<std::size_t> numbers(pool);
    std::iota(numbers.begin(), numbers.end(), std::size_t{0});
    std::shuffle(numbers.begin(), numbers.end(), random);
    // Deal the pool out so that every colour is in a palette, then fill
    // each palette up with colours of the others.
    planted.resize(palettes);
    // The pool has at most K * room colours, so no palette gets more than room of them here.
    for (std::size_t i = 0; i < pool; ++i) planted[i % palettes].push_back(numbers[i]);
    for (auto& palette : planted) {
        // Needs K of at least 2: the pool is then larger than room, so there is a colour left to
        // find and the loop ends.
        while (palette.size() < room) {
            const std::size_t extra = numbers[random() % pool];
            if (std::find(palette.begin(), palette.end(), extra) == palette.end()) palette.push_back(extra);
        }
    }
    Planted_packing out{{}, palettes};
    for (const auto& palette : planted) {
        // One tile for each colour first, so that every colour is used.
        for (std::size_t c = 0; c < room; c += 2)
            out.tiles.push_back(numbered_set({palette[c], palette[(c + 1) % room]}));
    }
    // The covering tiles above all stay, even when they already number more than tiles.
    while (out.tiles.size() < tiles) {
        std::vector<std::size_t> palette = planted[random() % palettes];
        std::shuffle(palette.begin(), palette.end(), random);
        // The palette is a shuffled copy, so its first 1 to room colours are a random part of the
        // planted one.
        palette.resize(1 + random() % room);
        out.tiles.push_back(numbered_set(palette));
    }
    std::shuffle(out.tiles.begin(), out.tiles.end(), random);
    return out;
}

std::vector<Colour_set> random_sets(std::size_t tiles, std::size_t colours, std::size_t smallest,
                                    std::size_t room, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::size_t> numbers(colours);
    std::iota(numbers.begin(), numbers.end(), std::size_t{0});
    std::vector<Colour_set> out;
    for (std::size_t t = 0; t < tiles; ++t) {
        std::shuffle(numbers.begin(), numbers.end(), random);
        // With smallest 3 and room 8 this is 3 plus 0 to 5. The caller must keep smallest <= room
        // <= colours.
        const std::size_t size = smallest + random() % (room - smallest + 1);
        out.push_back(numbered_set(
            std::vector<std::size_t>(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(size))));
    }
    return out;
}

}  // namespace zembrill::testing
