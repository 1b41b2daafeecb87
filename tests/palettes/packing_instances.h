// Colour sets to pack whose fewest palettes are known by construction, for
// the tests and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "palettes/palette.h"

namespace zembrill::testing {

// The n-th of as many distinct opaque colours as needed, at 5 bits a channel.
Console_colour numbered_colour(std::size_t n);

// Tiles' colour sets and the fewest palettes that hold them.
struct Planted_packing {
    std::vector<Colour_set> tiles;
    std::size_t fewest = 0;
};

// K palettes of `room` colours each, no colour in two, and as tiles every
// pair of colours of each palette, the palettes taken in turn: {0,1} of the
// first, {0,1} of the second, ..., {0,2} of the first, ... Every pair fits
// beside any other, so a packer that fills palettes in order pairs colours
// of different palettes and needs many more than K (first fit: 6 for 2
// palettes of 4).
Planted_packing interleaved_pairs(std::size_t palettes, std::size_t room);

// The same with neighbouring palettes sharing `overlap` colours (less than
// room / 2), and as tiles the pairs and the triples of each palette in
// turn. The colours still force K: K * (room - overlap) + overlap of them
// are more than K - 1 palettes hold while overlap * K < room.
Planted_packing overlapping_palettes(std::size_t palettes, std::size_t room, std::size_t overlap);

// K palettes of `room` colours drawn at random from a pool just large
// enough, so that they overlap but have more colours together than K - 1
// palettes hold; `tiles` tiles, each a random part (at least one colour) of
// a random palette, every colour of every palette in one tile at least.
Planted_packing random_planted(std::size_t palettes, std::size_t room, std::size_t tiles, std::uint32_t seed);

// `tiles` random sets of `smallest` to `room` colours from `colours`
// colours: no known answer, and the clash bound often below it, so proving
// the fewest takes a search.
std::vector<Colour_set> random_sets(std::size_t tiles, std::size_t colours, std::size_t smallest,
                                    std::size_t room, std::uint32_t seed);

}  // namespace zembrill::testing
