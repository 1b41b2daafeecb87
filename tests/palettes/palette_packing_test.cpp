/*
 * Tests the packer against an exhaustive search on small pictures, against pictures whose fewest
 * palettes are known by construction, and against two simple greedy packers. Successful results
 * pass through packed, which unwraps them, and in the random and planted tests through
 * expect_valid, which checks the rules that a packing keeps whatever its size. The last tests call
 * the stages beneath directly: packing_problem reduces the tiles to the sets that matter,
 * clashing_group and colour_count_bound give lower bounds, and the searches decide whether a given
 * number of palettes is enough.
 */
#include "palettes/palette_packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "packing_instances.h"
#include "palettes/packing_problem.h"

namespace zembrill {
namespace {

using testing::numbered_colour;

constexpr std::chrono::milliseconds GENEROUS{60'000};  // never reached: these instances take milliseconds

Colour_set numbered(std::initializer_list<std::size_t> numbers) {
    std::vector<Console_colour> colours;
    for (std::size_t n : numbers) colours.push_back(numbered_colour(n));
    return colour_set(colours);
}

// Does not throw on a wrong result: the failure is recorded and an empty packing returned, so the
// caller's other checks still run.
Palette_packing packed(const Packing_result& result) {
    EXPECT_TRUE(std::holds_alternative<Palette_packing>(result));
    if (const auto* packing = std::get_if<Palette_packing>(&result)) return *packing;
    return {};
}

// The fewest palettes by trying every partition of the distinct sets (the
// shared colour left out): each block's colours must fit the room.
std::size_t fewest_by_brute_force(const std::vector<Colour_set>& tiles, std::size_t room,
                                  const std::optional<Console_colour>& shared) {
    // Sets of colour keys without the shared colour, which has an entry of its own in each
    // palette. Equal sets can always share a palette, so one of them is enough, and fewer sets
    // mean far fewer partitions.
    std::vector<std::set<std::uint32_t>> sets;
    for (const Colour_set& tile : tiles) {
        std::set<std::uint32_t> set;
        for (Console_colour c : tile)
            if (!shared || c != *shared) set.insert(c.key());
        if (std::find(sets.begin(), sets.end(), set) == sets.end()) sets.push_back(set);
    }
    // One palette for each distinct set is a known answer, so place only looks for fewer. No tiles
    // give 0.
    std::size_t best = sets.size();
    std::vector<std::set<std::uint32_t>> blocks;
    std::function<void(std::size_t)> place = [&](std::size_t i) {
        // Placing more sets never lowers the number of blocks, so a partial partition that already
        // has as many as the best cannot win. A full partition that gets past this line is
        // therefore an improvement.
        if (blocks.size() >= best) return;
        if (i == sets.size()) {
            best = blocks.size();
            return;
        }
        // By index: the deeper calls add blocks, which moves them.
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            // together has the enlarged block before the first swap and the old one after it, so
            // the second swap restores the block before the next one is tried.
            std::set<std::uint32_t> together = blocks[b];
            together.insert(sets[i].begin(), sets[i].end());
            if (together.size() > room) continue;
            std::swap(blocks[b], together);
            place(i + 1);
            std::swap(blocks[b], together);
        }
        // Set i opens a block of its own once the existing blocks have been tried, so no partition
        // is met twice. The room is not checked here: the caller must pass no set larger than
        // room.
        blocks.push_back(sets[i]);
        place(i + 1);
        blocks.pop_back();
    };
    place(0);
    return std::max<std::size_t>(best, tiles.empty() ? 0 : 1);
}

// What every packing must be: each tile's palette holds its colours, entry
// 0 is the shared colour, no palette is longer than its size or has a
// colour twice, and the bound is no more than the count.
void expect_valid(const std::vector<Colour_set>& tiles, const Packing_rules& rules,
                  const Palette_packing packing) {
    // The ASSERTs guard the reads that follow them: equal counts before tile_palettes[t], a valid
    // palette number before the palette, a value before its key.
    ASSERT_EQ(packing.tile_palettes.size(), tiles.size());
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        ASSERT_LT(packing.tile_palettes[t], packing.palettes.size());
        Colour_set needed = tiles[t];
        EXPECT_TRUE(holds(packing.palettes[packing.tile_palettes[t]], needed)) << "tile " << t;
    }
    for (const Palette& palette : packing.palettes) {
        EXPECT_LE(palette.size(), rules.palette_size);
        ASSERT_FALSE(palette.empty());
        if (rules.shared) {
            EXPECT_EQ(palette[0], rules.shared);
        }
        std::set<std::uint32_t> distinct;
        for (const auto& entry : palette) {
            ASSERT_TRUE(entry.has_value());
            distinct.insert(entry->key());
        }
        EXPECT_EQ(distinct.size(), palette.size());
    }
    EXPECT_LE(packing.lower_bound, packing.palettes.size());
    if (packing.proved) {
        EXPECT_EQ(packing.lower_bound, packing.palettes.size());
    }
}

struct Random_case {
    std::uint32_t seed;
    std::size_t tiles, colours, palette_size;
    bool transparent;
};

TEST(Palette_packing, MatchesBruteForceOnSmallRandomPictures) {
    // At most 9 tiles in each case, because 9 sets can be partitioned in 21147 ways and the
    // exhaustive search may have to go through many of them.
    const Random_case cases[] = {
        {1, 6, 6, 4, false},  {2, 8, 7, 4, false},  {3, 9, 8, 4, true},     {4, 7, 10, 4, false},
        {5, 9, 9, 4, true},   {6, 8, 12, 8, false}, {7, 9, 14, 8, true},    {8, 9, 10, 8, false},
        {9, 6, 5, 2, false},  {10, 9, 6, 2, true},  {11, 9, 16, 16, false}, {12, 9, 24, 16, true},
        {13, 9, 9, 4, false}, {14, 9, 11, 4, true}, {15, 8, 20, 8, true},   {16, 9, 7, 4, false},
    };
    for (const Random_case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        std::mt19937 random(c.seed);
        const std::optional<Console_colour> shared =
            c.transparent ? std::optional(Console_colour::transparent()) : std::nullopt;
        const std::size_t room = c.palette_size - (c.transparent ? 1 : 0);
        std::vector<Colour_set> tiles;
        for (std::size_t t = 0; t < c.tiles; ++t) {
            std::vector<Console_colour> colours;
            // Drawn with repeats, so a tile may end up with fewer different colours than size but
            // never with more than room. No tile can be overfull.
            const std::size_t size = 1 + random() % room;
            while (colours.size() < size) colours.push_back(numbered_colour(random() % c.colours));
            if (c.transparent && random() % 2) colours.push_back(Console_colour::transparent());
            tiles.push_back(colour_set(colours));
        }
        const Packing_rules rules{c.palette_size, shared, GENEROUS};
        const Palette_packing packing = packed(pack_palettes(tiles, rules));
        expect_valid(tiles, rules, packing);
        EXPECT_EQ(packing.palettes.size(), fewest_by_brute_force(tiles, room, shared));
        EXPECT_TRUE(packing.proved);
    }
}

TEST(Palette_packing, FindsAndProvesPlantedPalettes) {
    struct Case {
        std::uint32_t seed;
        std::size_t palettes, room, tiles;
    };
    const Case cases[] = {
        {1, 2, 3, 12},   {2, 3, 3, 30},    {3, 8, 3, 80}, {4, 4, 15, 60},
        {5, 8, 15, 120}, {8, 16, 15, 200}, {7, 5, 7, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const testing::Planted_packing planted = testing::random_planted(c.palettes, c.room, c.tiles, c.seed);
        // Half of them with the transparent colour in some tiles, taking entry 0.
        std::vector<Colour_set> tiles = planted.tiles;
        const bool transparent = c.seed % 2 == 1;
        if (transparent)
            for (std::size_t t = 0; t < tiles.size(); t += 3)
                tiles[t] = colour_set([&] {
                    auto colours = tiles[t];
                    colours.push_back(Console_colour::transparent());
                    return colours;
                }());
        // The transparent colour takes entry 0, so palettes get one entry more when it is shared:
        // for a room of 3, size 4 with it and 3 without. The planted colours have the same room
        // either way, so the planted count is the answer in both.
        const Packing_rules rules{
            c.room + 1, transparent ? std::optional(Console_colour::transparent()) : std::nullopt, GENEROUS};
        Packing_rules without_shared = rules;
        if (!transparent) without_shared.palette_size = c.room;
        const Palette_packing packing = packed(pack_palettes(tiles, transparent ? rules : without_shared));
        expect_valid(tiles, transparent ? rules : without_shared, packing);
        EXPECT_EQ(packing.palettes.size(), planted.fewest);
        EXPECT_TRUE(packing.proved);
    }
}

// A packer that fills palettes in the order the tiles come, and one that
// takes the largest first: the yardsticks that the packing must never lose to.
std::size_t first_fit_palettes(std::vector<Colour_set> tiles, std::size_t room, bool largest_first) {
    // tiles is a copy, so the caller's order is kept. The sort is stable: where all sets have one
    // size, as with pairs, both yardsticks pack in the same order.
    if (largest_first)
        std::stable_sort(tiles.begin(), tiles.end(),
                         [](const Colour_set& a, const Colour_set& b) { return a.size() > b.size(); });
    std::vector<std::set<std::uint32_t>> palettes;
    // Traced for the pairs of 2 palettes of 4: {0,1} opens a palette and {4,5} fills it. {0,2} no
    // longer fits, opens the second and is joined by {4,6}, and so on through six such couples, 6
    // palettes where 2 do. A transparent colour would count towards room like any other.
    for (const Colour_set& tile : tiles) {
        bool placed = false;
        for (auto& palette : palettes) {
            std::set<std::uint32_t> together = palette;
            for (Console_colour c : tile) together.insert(c.key());
            if (together.size() <= room) {
                palette = together;
                placed = true;
                break;
            }
        }
        if (!placed) {
            palettes.emplace_back();
            for (Console_colour c : tile) palettes.back().insert(c.key());
        }
    }
    return palettes.size();
}

TEST(Palette_packing, FindsTheFewestWherePackingGreedilyGoesWrong) {
    struct Case {
        const char* name;
        testing::Planted_packing planted;
        std::size_t room;
    };
    // One palette fewer cannot hold the colours of the overlapping cases either: 3 palettes of 8
    // sharing 2 have 20, where two hold 16, and 4 of 16 sharing 3 have 55, where three hold 48.
    const Case cases[] = {
        {"pairs of 2 palettes of 4", testing::interleaved_pairs(2, 4), 4},
        {"pairs of 8 palettes of 4", testing::interleaved_pairs(8, 4), 4},
        {"pairs of 4 palettes of 15", testing::interleaved_pairs(4, 15), 15},
        {"pairs and triples of 3 overlapping palettes of 8", testing::overlapping_palettes(3, 8, 2), 8},
        {"pairs and triples of 4 overlapping palettes of 16", testing::overlapping_palettes(4, 16, 3), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Colour_set>& tiles = c.planted.tiles;
        // The picture does defeat both yardsticks.
        EXPECT_GT(first_fit_palettes(tiles, c.room, false), c.planted.fewest);
        EXPECT_GT(first_fit_palettes(tiles, c.room, true), c.planted.fewest);
        const Packing_rules rules{c.room, std::nullopt, GENEROUS};
        const Palette_packing packing = packed(pack_palettes(tiles, rules));
        expect_valid(tiles, rules, packing);
        EXPECT_EQ(packing.palettes.size(), c.planted.fewest);
        EXPECT_TRUE(packing.proved);
    }
}

TEST(Palette_packing, IsNeverWorseThanFirstFit) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Colour_set> tiles = testing::random_sets(40, 30, 2, 6, seed);
        // The time limit is zero, so the packing must be as good as both yardsticks without
        // relying on a search. The sets have at most 6 colours, so each fits a palette of 8.
        const Packing_rules rules{8, std::nullopt, std::chrono::milliseconds{0}};
        const Palette_packing packing = packed(pack_palettes(tiles, rules));
        expect_valid(tiles, rules, packing);
        EXPECT_LE(packing.palettes.size(), first_fit_palettes(tiles, 8, false));
        EXPECT_LE(packing.palettes.size(), first_fit_palettes(tiles, 8, true));
    }
}

TEST(Palette_packing, WithoutTimeGivesTheGreedyPackingAndTheBound) {
    // Two clashing groups of sets that greedy packing mixes, and no time to search.
    const std::vector<Colour_set> tiles = testing::random_sets(40, 48, 3, 8, 1);
    // No tile has the transparent colour, yet it keeps entry 0 of every palette, which leaves 15
    // entries for the 3 to 8 colours of a tile.
    const Packing_rules rules{16, Console_colour::transparent(), std::chrono::milliseconds{0}};
    const Palette_packing packing = packed(pack_palettes(tiles, rules));
    expect_valid(tiles, rules, packing);
    // Holds only for a picture whose bound stays below the greedy count. With another seed the two
    // might meet, and this check could fail.
    EXPECT_FALSE(packing.proved);
    EXPECT_LT(packing.lower_bound, packing.palettes.size());
    EXPECT_GE(packing.lower_bound, 1u);
}

TEST(Palette_packing, NamesTheFirstTileWithMoreColoursThanAPaletteHolds) {
    struct Case {
        const char* name;
        std::vector<Colour_set> tiles;
        std::size_t palette_size;
        std::optional<Console_colour> shared;
        std::size_t tile, colours, room;
    };
    const Colour_set five = numbered({0, 1, 2, 3, 4});
    const Colour_set four = numbered({0, 1, 2, 3});
    Colour_set four_and_transparent = four;
    four_and_transparent.push_back(Console_colour::transparent());
    four_and_transparent = colour_set(four_and_transparent);
    // In the first case tiles 1 and 2 are both overfull and the earlier is named. In the second
    // the shared colour takes one of 4 entries, so 4 colours meet a room of 3. In the third the
    // room is 5 - 1 = 4: tile 0 has five colours, but the transparent one is not counted, so tile
    // 1 is named.
    const Case cases[] = {
        {"five colours in four entries", {four, five, five}, 4, std::nullopt, 1, 5, 4},
        {"four colours beside the shared colour",
         {numbered({0}), four},
         4,
         Console_colour::transparent(),
         1,
         4,
         3},
        {"the shared colour itself takes no room",
         {four_and_transparent, five},
         5,
         Console_colour::transparent(),
         1,
         5,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Packing_result result = pack_palettes(c.tiles, {c.palette_size, c.shared, GENEROUS});
        ASSERT_TRUE(std::holds_alternative<Overfull_tile>(result));
        const auto& overfull = std::get<Overfull_tile>(result);
        EXPECT_EQ(overfull.tile, c.tile);
        EXPECT_EQ(overfull.colours, c.colours);
        EXPECT_EQ(overfull.room, c.room);
    }
}

TEST(Palette_packing, PutsTheSharedColourFirstAndTheRestLightestFirst) {
    const Console_colour white{31, 31, 31, false}, grey{15, 15, 15, false}, black{0, 0, 0, false},
        red{31, 0, 0, false};
    const std::vector<Colour_set> tiles{colour_set(std::vector{black, white}),
                                        colour_set(std::vector{red, grey}),
                                        colour_set(std::vector{white, red, Console_colour::transparent()})};
    const Packing_rules rules{8, Console_colour::transparent(), GENEROUS};
    const Palette_packing packing = packed(pack_palettes(tiles, rules));
    ASSERT_EQ(packing.palettes.size(), 1u);
    // Five colours fit in 8 entries, so one palette is enough. Grey (15, 15, 15) ahead of red (31,
    // 0, 0) shows that the order does not go by the largest channel.
    EXPECT_EQ(packing.palettes[0], (Palette{Console_colour::transparent(), white, grey, red, black}));
    EXPECT_EQ(packing.tile_palettes, (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_TRUE(packing.proved);
}

TEST(Palette_packing, NumbersPalettesInTheOrderOfTheirFirstTile) {
    // Each tile of four colours needs a palette of its own; the third fits the second's.
    const std::vector<Colour_set> tiles{numbered({0, 1}), numbered({4, 5, 6, 7}), numbered({4, 5}),
                                        numbered({0, 1, 2, 3})};
    const Palette_packing packing = packed(pack_palettes(tiles, {4, std::nullopt, GENEROUS}));
    EXPECT_EQ(packing.palettes.size(), 2u);
    // Tile 0 comes first, so the palette it shares with tile 3 is number 0, although {4,5,6,7} is
    // the earlier of the two large sets.
    EXPECT_EQ(packing.tile_palettes, (std::vector<std::uint32_t>{0, 1, 1, 0}));
}

TEST(Palette_packing, NeedsOnePaletteForTilesOfTheSharedColourAloneAndNoneForNoTiles) {
    const std::vector<Colour_set> clear{{Console_colour::transparent()}, {Console_colour::transparent()}};
    // Apart from the shared colour these tiles have none, but they still need a palette whose
    // entry 0 they can use, so the answer is 1 and not 0.
    const Palette_packing one = packed(pack_palettes(clear, {4, Console_colour::transparent(), GENEROUS}));
    EXPECT_EQ(one.palettes, std::vector<Palette>{Palette{Console_colour::transparent()}});
    EXPECT_EQ(one.tile_palettes, (std::vector<std::uint32_t>{0, 0}));
    EXPECT_TRUE(one.proved);

    // Without tiles the bound and the count are both 0, so the empty packing is proved.
    const Palette_packing none = packed(pack_palettes({}, {4, std::nullopt, GENEROUS}));
    EXPECT_TRUE(none.palettes.empty());
    EXPECT_TRUE(none.proved);
    EXPECT_EQ(none.lower_bound, 0u);
}

TEST(Packing_problem, KeepsOnlyTheMaximalSetsLargestFirst) {
    const std::vector<Colour_set> tiles{numbered({0, 1}), numbered({0, 1, 2}), numbered({3}),
                                        numbered({0, 1}), numbered({1, 2}),    numbered({2, 3})};
    // {0,1,2} and {2,3} remain. {0,1} and {1,2} are parts of the first and {3} of the second, so a
    // palette that holds the large sets holds these too, and leaving them out does not change the
    // answer. All four colours still occur.
    const Packing_problem problem = packing_problem(tiles, 4, std::nullopt);
    ASSERT_EQ(problem.sets.size(), 2u);
    EXPECT_EQ(problem.sets[0].count(), 3u);
    EXPECT_EQ(problem.sets[1].count(), 2u);
    EXPECT_EQ(problem.colours.size(), 4u);
    EXPECT_FALSE(problem.sets[0].is_subset_of(problem.sets[1]));
}

TEST(Packing_problem, TheClashingGroupIsPairwiseClashingAndLargest) {
    // Sets 0-3 clash pairwise (3 colours each, 4 in a palette, no two sharing
    // two); 4 and 5 clash with nothing.
    const std::vector<Colour_set> tiles{numbered({0, 1, 2}), numbered({3, 4, 5}), numbered({0, 3, 6}),
                                        numbered({1, 4, 7}), numbered({8}),       numbered({9})};
    const Packing_problem problem = packing_problem(tiles, 4, std::nullopt);
    // Any two of sets 0-3 have 5 or 6 colours together, more than 4, so each needs a palette of
    // its own and the group's size is a lower bound. Here it beats the colour count, which gives
    // 3. The indices in group refer to problem.sets, not to the tiles.
    const auto group = clashing_group(problem, std::chrono::steady_clock::now() + GENEROUS);
    EXPECT_EQ(group.size(), 4u);
    for (std::size_t a : group)
        for (std::size_t b : group)
            if (a != b) {
                EXPECT_TRUE(clash(problem, a, b));
            }
    EXPECT_EQ(colour_count_bound(problem), 3u);  // 10 colours, 4 a palette
}

TEST(Packing_problem, EachSearchFindsOrRulesOutAPackingIntoK) {
    // The fewest is 6 (seed 3 of the benchmark's random pictures): 5 is impossible.
    const std::vector<Colour_set> tiles = testing::random_sets(30, 36, 3, 8, 3);
    const Packing_problem problem = packing_problem(tiles, 16, Console_colour::transparent());
    // One deadline covers the group and all three searches together; it does not start anew for
    // each.
    const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    const auto group = clashing_group(problem, deadline);
    for (Packing_search search : {solver_search_packing, branching_search_packing, search_packing}) {
        // found is asserted before the packing is read. The last check makes 6 exact: as 5
        // palettes are impossible, a packing that fits cannot use fewer than 6.
        const Search_outcome six = search(problem, 6, group, {}, deadline);
        ASSERT_EQ(six.verdict, Search_verdict::found);
        EXPECT_TRUE(packing_fits(problem, six.packing));
        EXPECT_EQ(palettes_used(six.packing), 6u);
        EXPECT_EQ(search(problem, 5, group, {}, deadline).verdict, Search_verdict::impossible);
    }
}

}  // namespace
}  // namespace zembrill
