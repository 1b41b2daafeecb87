/*
 * Checks the ordering of palette entries that lets recoloured tiles share stored data, and the
 * matching of tiles to given palettes. Most arrangement tests make random drawings of colour
 * numbers, paint them with different colour lists and send the tiles through pack_and_arrange:
 * packing, the list of palettes that each tile fits, then the arrangement. What counts afterwards
 * is the tiles' index data, not their colours, since two tiles repeat when their pixels point to
 * the same entries. The fit tests use palettes written by hand.
 */
#include "palettes/palette_arrangement.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "palettes/palette_fit.h"
#include "palettes/palette_packing.h"

namespace zembrill {
namespace {

const Console_colour CLEAR = Console_colour::transparent();

Console_colour rgb(int r, int g, int b) {
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), false};
}

// A drawing: each pixel a colour number, 0 to colours - 1.
using Drawing = std::array<std::uint8_t, TILE_PIXELS>;

// colours must not exceed TILE_PIXELS, as the first pixels are overwritten in order: with 4
// colours, pixels 0 to 3 hold 0, 1, 2, 3 in each drawing and only the rest are random.
std::vector<Drawing> random_drawings(std::size_t count, std::size_t colours, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Drawing> out(count);
    for (Drawing& drawing : out) {
        for (auto& pixel : drawing) pixel = static_cast<std::uint8_t>(random() % colours);
        // Every colour once at least, so that each tile needs the whole palette.
        for (std::size_t c = 0; c < colours; ++c) drawing[c] = static_cast<std::uint8_t>(c);
    }
    return out;
}

// The colour list must reach the highest number in the drawing; colours that the drawing does not
// use never get into the tile.
Tile_pixels coloured(const Drawing& drawing, const std::vector<Console_colour>& colours) {
    Tile_pixels pixels{};
    for (std::size_t i = 0; i < TILE_PIXELS; ++i) pixels[i] = colours[drawing[i]];
    return pixels;
}

Tile_pixels mirrored_h(const Tile_pixels& pixels) {
    Tile_pixels out{};
    // Pixels are stored row by row, eight to a row, so in row 1 the first pixel, 8, takes the
    // value of pixel 15.
    for (std::size_t y = 0; y < 8; ++y)
        for (std::size_t x = 0; x < 8; ++x) out[y * 8 + x] = pixels[y * 8 + 7 - x];
    return out;
}

std::vector<Colour_set> colour_sets(const std::vector<Tile_pixels>& tiles) {
    std::vector<Colour_set> sets;
    for (const Tile_pixels& tile : tiles) sets.push_back(colours_of(tile));
    return sets;
}

// The tiles the console stores: the distinct data up to the mirrors.
std::size_t distinct_tiles(const std::vector<Tile_pixels>& tiles, const std::vector<Palette>& palettes,
                           const std::vector<std::uint32_t>& tile_palettes, Mirror_set mirrors) {
    // The keys are made from entry numbers, so tiles in different colours count once if their
    // palettes have the matching colours at the same places. Each tile's palette must hold it, as
    // tile_indices throws for a missing colour.
    std::set<Tile_indices> keys;
    for (std::size_t t = 0; t < tiles.size(); ++t)
        keys.insert(repeat_key(tile_indices(tiles[t], palettes[tile_palettes[t]]), mirrors));
    return keys.size();
}

struct Arranged {
    Palette_packing packing;
    Palette_arrangement arrangement;
};

Arranged pack_and_arrange(const std::vector<Tile_pixels>& tiles, std::size_t palette_size,
                          std::optional<Console_colour> shared, Mirror_set mirrors) {
    const std::vector<Colour_set> sets = colour_sets(tiles);
    const Packing_result result =
        pack_palettes(sets, {palette_size, shared, std::chrono::milliseconds{60'000}});
    // A failed packing is recorded here, and std::get then throws, so no test goes on without a
    // packing.
    EXPECT_TRUE(std::holds_alternative<Palette_packing>(result));
    Arranged out{std::get<Palette_packing>(result), {}};
    // Lists all palettes that each tile fits, not just the packer's choice. The arrangement may
    // pick another one, so its palettes go with arrangement.tile_palettes and not with
    // packing.tile_palettes.
    const Fitting_palettes fitting = fitting_palettes(sets, out.packing.palettes);
    out.arrangement =
        arrange_palettes(tiles, out.packing.palettes, fitting, mirrors, palette_size, shared.has_value());
    return out;
}

// Each tile's palette holds it, entry 0 keeps the shared colour, and the
// palettes keep their colours (in some order).
void expect_same_colours(const Arranged& arranged, const std::vector<Tile_pixels>& tiles,
                         const std::optional<Console_colour>& shared, std::size_t palette_size) {
    // The loop below reads both lists at p. A failed ASSERT leaves this helper only, not the
    // calling test.
    ASSERT_EQ(arranged.arrangement.palettes.size(), arranged.packing.palettes.size());
    for (std::size_t p = 0; p < arranged.packing.palettes.size(); ++p) {
        const Palette& palette = arranged.arrangement.palettes[p];
        EXPECT_LE(palette.size(), palette_size);
        if (shared) {
            EXPECT_EQ(palette[0], shared);
        }
        // Multisets show a colour written twice as well as one lost. Empty entries of the arranged
        // palette are skipped, because moving a colour to a later entry can leave a gap; packed
        // palettes are expected to have none.
        std::multiset<std::uint32_t> before, after;
        for (const auto& c : arranged.packing.palettes[p]) before.insert(c->key());
        for (const auto& c : palette)
            if (c) after.insert(c->key());
        EXPECT_EQ(before, after) << "palette " << p;
    }
    for (std::size_t t = 0; t < tiles.size(); ++t)
        EXPECT_TRUE(holds(arranged.arrangement.palettes[arranged.arrangement.tile_palettes[t]],
                          colours_of(tiles[t])));
}

// In the first case 48 tiles, 12 drawings in 4 colourings, must come down to 12 stored tiles.
// Every drawing uses as many colours as a palette holds, so only the order of the entries is left
// to choose.
TEST(Palette_arrangement, ADrawingRecolouredInKPalettesGivesTheTilesOfOneDrawing) {
    struct Case {
        const char* name;
        std::size_t palette_size;
        bool transparent;  // colour 0 of the drawing is the transparent colour
        std::size_t recolourings;
        std::uint32_t seed;
    };
    const Case cases[] = {
        {"4 colourings of 3 colours and transparent", 4, true, 4, 1},
        {"8 colourings of 4 colours, entry 0 free", 4, false, 8, 2},
        {"3 colourings of 15 colours and transparent", 16, true, 3, 3},
        {"2 colourings of 16 colours, entry 0 free", 16, false, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(c.seed);
        const std::vector<Drawing> drawings = random_drawings(12, c.palette_size, c.seed);
        std::vector<Tile_pixels> tiles;
        // Opaque colours already given out, over all colourings. As none is in two colourings, a
        // tile fits the palette of its own colouring and no other, and the packer needs exactly
        // one palette for each.
        std::set<std::uint32_t> used;
        for (std::size_t k = 0; k < c.recolourings; ++k) {
            // Colours at random, so that lightest first orders each colouring differently.
            std::vector<Console_colour> colours;
            if (c.transparent) colours.push_back(CLEAR);
            while (colours.size() < c.palette_size) {
                const Console_colour colour = rgb(random() % 32, random() % 32, random() % 32);
                if (used.insert(colour.key()).second) colours.push_back(colour);
            }
            for (const Drawing& drawing : drawings) tiles.push_back(coloured(drawing, colours));
        }
        const std::optional<Console_colour> shared = c.transparent ? std::optional(CLEAR) : std::nullopt;
        const Arranged arranged = pack_and_arrange(tiles, c.palette_size, shared, Mirror_set::none);
        ASSERT_EQ(arranged.packing.palettes.size(), c.recolourings);
        expect_same_colours(arranged, tiles, shared, c.palette_size);
        // Lightest first alone does not share the tiles: the case tests the ordering.
        EXPECT_GT(distinct_tiles(tiles, arranged.packing.palettes, arranged.packing.tile_palettes,
                                 Mirror_set::none),
                  drawings.size());
        EXPECT_EQ(distinct_tiles(tiles, arranged.arrangement.palettes, arranged.arrangement.tile_palettes,
                                 Mirror_set::none),
                  drawings.size());
        // The first palette keeps the lightest-first order.
        EXPECT_EQ(arranged.arrangement.palettes[0], arranged.packing.palettes[0]);
    }
}

// The last six tiles are the first six recoloured and flipped left to right, so they repeat only
// through the horizontal mirror: 6 stored tiles where it is allowed, 12 where it is not. The
// vertical mirror alone must not help.
TEST(Palette_arrangement, AMirroredRecolouringRepeatsOnlyWhereMirrorsAreAllowed) {
    const std::vector<Drawing> drawings = random_drawings(6, 4, 7);
    const std::vector<Console_colour> first{CLEAR, rgb(31, 0, 0), rgb(20, 0, 0), rgb(5, 0, 0)};
    const std::vector<Console_colour> second{CLEAR, rgb(0, 3, 30), rgb(0, 31, 8), rgb(9, 9, 9)};
    std::vector<Tile_pixels> tiles;
    for (const Drawing& drawing : drawings) tiles.push_back(coloured(drawing, first));
    for (const Drawing& drawing : drawings) tiles.push_back(mirrored_h(coloured(drawing, second)));
    struct Case {
        const char* name;
        Mirror_set mirrors;
        std::size_t distinct;
    };
    const Case cases[] = {{"h allowed", Mirror_set::h, 6},
                          {"all allowed", Mirror_set::hv, 6},
                          {"v only", Mirror_set::v, 12},
                          {"none", Mirror_set::none, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Arranged arranged = pack_and_arrange(tiles, 4, CLEAR, c.mirrors);
        expect_same_colours(arranged, tiles, CLEAR, 4);
        EXPECT_EQ(distinct_tiles(tiles, arranged.arrangement.palettes, arranged.arrangement.tile_palettes,
                                 c.mirrors),
                  c.distinct);
    }
}

TEST(Palette_arrangement, WhereOrdersConflictTheOrderSharingMostTilesWins) {
    // Drawings A (three times) and B (once) in palette 1; in palette 2, A's
    // colours swapped for c and d, B's the other way round. Only one of the
    // two can repeat: A's, which shares three tiles.
    const std::vector<Drawing> drawings = random_drawings(4, 3, 11);
    const Console_colour a = rgb(31, 31, 31), b = rgb(1, 1, 1), c = rgb(2, 30, 2), d = rgb(30, 2, 2);
    std::vector<Tile_pixels> tiles;
    for (std::size_t i = 0; i < 3; ++i) tiles.push_back(coloured(drawings[i], {CLEAR, a, b}));
    tiles.push_back(coloured(drawings[3], {CLEAR, a, b}));
    // Tiles 4 to 6 repeat tiles 0 to 2 if c stands where a does and d where b does; tile 7 repeats
    // tile 3 only with c and d exchanged.
    for (std::size_t i = 0; i < 3; ++i) tiles.push_back(coloured(drawings[i], {CLEAR, c, d}));
    tiles.push_back(coloured(drawings[3], {CLEAR, d, c}));
    // Three colours each, so that the two colourings need two palettes.
    tiles.push_back(coloured(drawings[0], {CLEAR, a, rgb(16, 16, 16)}));
    // Now a, b and grey fill one palette beside the transparent entry and c, d and blue the other,
    // and no other split into two palettes fits.
    tiles.push_back(coloured(drawings[0], {CLEAR, c, rgb(0, 0, 31)}));
    const Arranged arranged = pack_and_arrange(tiles, 4, CLEAR, Mirror_set::none);
    ASSERT_EQ(arranged.packing.palettes.size(), 2u);
    const auto& palettes = arranged.arrangement.palettes;
    // Both palettes are looked up through their tiles, so the test does not depend on which comes
    // first in the list.
    const std::uint32_t second = arranged.arrangement.tile_palettes[4];
    const std::uint32_t first = arranged.arrangement.tile_palettes[0];
    ASSERT_NE(first, second);
    EXPECT_EQ(entry_of(palettes[second], c), entry_of(palettes[first], a));
    EXPECT_EQ(entry_of(palettes[second], d), entry_of(palettes[first], b));
    // A's three tiles repeat, B's does not.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(tile_indices(tiles[4 + i], palettes[second]), tile_indices(tiles[i], palettes[first]));
    // With c at a's entry, the pixels that tile 7 has in d point to b's entry, where those of tile
    // 3 point to a's.
    EXPECT_NE(tile_indices(tiles[7], palettes[second]), tile_indices(tiles[3], palettes[first]));
}

TEST(Palette_arrangement, ATileThatFitsSeveralPalettesTakesOneWhereItRepeats) {
    // P0 = [clear, b, a], P1 = [clear, a, c]. Y, in b, fits P0 only: data 0/1.
    // X, in a, fits both: data 0/2 in P0, 0/1 in P1, Y's data.
    const Console_colour a = rgb(10, 10, 10), b = rgb(20, 20, 20), c = rgb(0, 0, 31);
    const std::vector<Palette> palettes{{CLEAR, b, a}, {CLEAR, a, c}};
    const Drawing drawing = random_drawings(1, 2, 5)[0];
    const Tile_pixels y = coloured(drawing, {CLEAR, b});
    const Tile_pixels x = coloured(drawing, {CLEAR, a});
    struct Case {
        const char* name;
        std::vector<Tile_pixels> tiles;
        std::vector<std::uint32_t> palettes;
    };
    // The first two cases hold the same tiles in both orders. Y can only go to palette 0, and X
    // must go to palette 1 to share its data, even when Y comes later: taking the first fitting
    // palette tile by tile would give X palette 0 there.
    const Case cases[] = {
        {"where it repeats a tile before it", {y, x}, {0, 1}},
        {"where it repeats a tile after it that fits one palette only", {x, y}, {1, 0}},
        {"the first palette when it repeats nothing", {x}, {0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<Colour_set> sets = colour_sets(k.tiles);
        EXPECT_EQ(choose_tile_palettes(k.tiles, palettes, fitting_palettes(sets, palettes), Mirror_set::none),
                  k.palettes);
    }
}

TEST(Palette_arrangement, MovesAColourPastTheLastToMatchAnotherPalette) {
    // The second colouring uses only the first drawing's colours 1 and 3:
    // its palette has three colours but needs the entry 3 of the first.
    const std::vector<Drawing> drawings = random_drawings(1, 4, 9);
    Drawing two_colour = drawings[0];
    // Numbers 0, 1 and 2 all become 1, so this drawing has no transparent pixel, and colours 0 and
    // 2 of each list are never painted with it.
    for (auto& pixel : two_colour) pixel = pixel == 3 ? 3 : 1;
    const std::vector<Console_colour> first{CLEAR, rgb(31, 31, 31), rgb(15, 15, 15), rgb(3, 3, 3)};
    const std::vector<Console_colour> second{CLEAR, rgb(0, 31, 0), rgb(0, 0, 0), rgb(31, 0, 31)};
    // The last tile has green and two more colours; magenta would make four beside the transparent
    // one, too many for a palette of 4. So tile 2 gets its own palette of transparent, green and
    // magenta. If the first palette runs clear, 31, 15, 3, tile 1 has the data 1/3, and to match
    // it magenta must go to entry 3, leaving entry 2 empty.
    const std::vector<Tile_pixels> tiles{
        coloured(drawings[0], first), coloured(two_colour, first), coloured(two_colour, second),
        coloured(drawings[0], {CLEAR, rgb(0, 31, 0), rgb(7, 0, 9), rgb(0, 0, 0)})};
    const Arranged arranged = pack_and_arrange(tiles, 4, CLEAR, Mirror_set::none);
    expect_same_colours(arranged, tiles, CLEAR, 4);
    const auto& chosen = arranged.arrangement.tile_palettes;
    EXPECT_EQ(tile_indices(tiles[2], arranged.arrangement.palettes[chosen[2]]),
              tile_indices(tiles[1], arranged.arrangement.palettes[chosen[1]]));
}

TEST(Palette_arrangement, IndicesNeedEveryColourInThePalette) {
    Tile_pixels pixels{};
    pixels.fill(rgb(1, 2, 3));
    // One pixel apart from the rest: it must give 0 and the others 1, and a palette without the
    // transparent colour must throw because of it.
    pixels[9] = CLEAR;
    const Tile_indices indices = tile_indices(pixels, {CLEAR, rgb(1, 2, 3)});
    EXPECT_EQ(indices[9], 0);
    EXPECT_EQ(indices[0], 1);
    EXPECT_THROW(tile_indices(pixels, {rgb(1, 2, 3)}), std::logic_error);
}

TEST(Palette_fit, GivenPalettesNameTheFirstTileThatFitsNone) {
    const Console_colour a = rgb(1, 0, 0), b = rgb(2, 0, 0), c = rgb(3, 0, 0);
    const std::vector<Palette> given{{a, b}, {b, c}};
    struct Case {
        const char* name;
        std::vector<Colour_set> tiles;
        std::optional<std::size_t> unfitting;
        Fitting_palettes fitting;
    };
    // b is in both palettes, so its tile lists 0 and 1. In the second case a and c are each in
    // some palette but never in the same one; tile 3 fits none either, yet the earlier one, 2, is
    // reported. fitting stays empty where unfitting is set, since it is not compared there.
    const Case cases[] = {
        {"every tile fits", {{a}, {b}, {b, c}}, std::nullopt, {{0}, {0, 1}, {1}}},
        {"the third tile fits none", {{a}, {b}, {a, c}, {a, b, c}}, 2, {}},
        {"a transparent pixel where no palette has it", {{CLEAR, a}}, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto result = fit_given_palettes(k.tiles, given);
        if (k.unfitting) {
            ASSERT_TRUE(std::holds_alternative<Unfitting_tile>(result));
            EXPECT_EQ(std::get<Unfitting_tile>(result).tile, *k.unfitting);
        } else {
            ASSERT_TRUE(std::holds_alternative<Fitting_palettes>(result));
            EXPECT_EQ(std::get<Fitting_palettes>(result), k.fitting);
        }
    }
}

TEST(Palette_fit, WithTransparencyEntryZeroHoldsOnlyTheTransparentColour) {
    const Console_colour black = rgb(0, 0, 0), white = rgb(31, 31, 31);
    // As a file holds them: entry 0 written as black.
    const std::vector<Palette> read{{black, white}, {white, black}};
    // Entry 0 is replaced whatever it held, so the first palette loses black and the second white.
    // That is why the black tile below fits palette 1 only and the white one palette 0 only,
    // though both palettes as read had both colours.
    const std::vector<Palette> given = with_transparent_entry_zero(read);
    EXPECT_EQ(given, (std::vector<Palette>{{CLEAR, white}, {CLEAR, black}}));
    const std::vector<Colour_set> tiles{colour_set(std::vector{CLEAR, black}),
                                        colour_set(std::vector{CLEAR, white})};
    const auto result = fit_given_palettes(tiles, given);
    ASSERT_TRUE(std::holds_alternative<Fitting_palettes>(result));
    EXPECT_EQ(std::get<Fitting_palettes>(result), (Fitting_palettes{{1}, {0}}));
}

}  // namespace
}  // namespace zembrill
