// Pictures read by their colours, end to end, for every console: the tile
// set, the map and its attributes, the palettes and the palette map that the
// program writes are read back here as each console's documentation lays
// them out, bit by bit, and must draw every pixel of the picture again at the
// console's depth. Palettes fed back with --use-palettes give the same files;
// the fewest palettes of a planted picture are found and proved; palettes to
// use that cannot be used are refused with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_table.h"
#include "console_maps.h"
#include "picture_fixtures.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;
using testing::Run_result;
using testing::Scoped_temp_dir;
using testing::pictures::Png_recipe;

constexpr int SIDE = 8;
constexpr std::size_t PIXELS = 64;

// A colour as a console holds it, each channel at the console's depth; or
// the transparent colour, whose channels are 0.
struct Console_rgb {
    unsigned r = 0, g = 0, b = 0;
    bool clear = false;
    friend auto operator<=>(const Console_rgb&, const Console_rgb&) = default;
};

void PrintTo(const Console_rgb& colour, std::ostream* out) {
    if (colour.clear) {
        *out << "transparent";
    } else {
        *out << "(" << colour.r << ", " << colour.g << ", " << colour.b << ")";
    }
}

// Tiles as each console's manual lays out their bits.

// Planar rows keep the left pixel in bit 7.
unsigned plane_bit(const std::uint8_t* tile, int at, int column) {
    return tile[at] >> (7 - column) & 1u;
}

// Planes 0 and 1 of row r in bytes 2r and 2r + 1, each further pair of
// planes 16 bytes on: the Game Boy's 2 bpp, and the SNES's 2, 4 and 8 bpp.
unsigned paired_planes(const std::uint8_t* tile, int row, int column, int pairs) {
    unsigned value = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        value |= plane_bit(tile, 16 * pair + 2 * row, column) << (2 * pair);
        value |= plane_bit(tile, 16 * pair + 2 * row + 1, column) << (2 * pair + 1);
    }
    return value;
}

using Pixel_reader = unsigned (*)(const std::uint8_t* tile, int row, int column);

struct Console_tiles {
    std::string_view name;
    int bits_per_pixel;
    std::size_t bytes;
    Pixel_reader read;
};

const Console_tiles TILE_LAYOUTS[] = {
    {"gb2", 2, 16, [](const std::uint8_t* t, int r, int c) { return paired_planes(t, r, c, 1); }},
    {"snes2", 2, 16, [](const std::uint8_t* t, int r, int c) { return paired_planes(t, r, c, 1); }},
    {"snes4", 4, 32, [](const std::uint8_t* t, int r, int c) { return paired_planes(t, r, c, 2); }},
    {"snes8", 8, 64, [](const std::uint8_t* t, int r, int c) { return paired_planes(t, r, c, 4); }},
    // 4 bytes a row, two pixels a byte, the left one in the low nibble.
    {"gba4", 4, 32,
     [](const std::uint8_t* t, int r, int c) { return unsigned{t[4 * r + c / 2]} >> (c % 2 * 4) & 15u; }},
    {"gba8", 8, 64, [](const std::uint8_t* t, int r, int c) { return unsigned{t[8 * r + c]}; }},
    // 4 bytes a row, two pixels a byte, the left one in the high nibble.
    {"md4", 4, 32,
     [](const std::uint8_t* t, int r, int c) { return unsigned{t[4 * r + c / 2]} >> (4 - c % 2 * 4) & 15u; }},
    // 4 bytes a row, one per plane.
    {"sms4", 4, 32,
     [](const std::uint8_t* t, int r, int c) {
         unsigned value = 0;
         for (int plane = 0; plane < 4; ++plane) value |= plane_bit(t, 4 * r + plane, c) << plane;
         return value;
     }},
};

const Console_tiles& tiles_named(std::string_view name) {
    for (const Console_tiles& layout : TILE_LAYOUTS)
        if (layout.name == name) return layout;
    throw std::runtime_error("no tile layout " + std::string(name));
}

// Palette entries as each console's manual lays out their bits.

// 0bbbbbgggggrrrrr, little-endian: Game Boy Color, SNES, GBA.
Console_rgb read_bgr15(const std::uint8_t* entry) {
    const unsigned w = testing::little_word(entry);
    return {w & 31, w >> 5 & 31, w >> 10 & 31};
}
// 0000bbb0ggg0rrr0, big-endian.
Console_rgb read_md_colour(const std::uint8_t* entry) {
    const unsigned w = testing::big_word(entry);
    return {w >> 1 & 7, w >> 5 & 7, w >> 9 & 7};
}
// 00bbggrr.
Console_rgb read_sms_colour(const std::uint8_t* entry) {
    return {entry[0] & 3u, entry[0] >> 2 & 3u, entry[0] >> 4 & 3u};
}
// 0000bbbbggggrrrr, little-endian.
Console_rgb read_gg_colour(const std::uint8_t* entry) {
    const unsigned w = testing::little_word(entry);
    return {w & 15, w >> 4 & 15, w >> 8 & 15};
}

struct Console_palettes {
    std::string_view name;
    int channel_bits;
    std::size_t entry_bytes;
    bool backdrop;  // entry 0 of every palette shows one colour: it is shared
    Console_rgb (*read)(const std::uint8_t* entry);
};

const Console_palettes PALETTE_LAYOUTS[] = {
    {"cgb", 5, 2, false, read_bgr15},      {"snes", 5, 2, true, read_bgr15},
    {"gba", 5, 2, true, read_bgr15},       {"md", 3, 2, true, read_md_colour},
    {"sms", 2, 1, false, read_sms_colour}, {"gg", 4, 2, false, read_gg_colour},
};

const Console_palettes& palettes_named(std::string_view name) {
    for (const Console_palettes& layout : PALETTE_LAYOUTS)
        if (layout.name == name) return layout;
    throw std::runtime_error("no palette layout " + std::string(name));
}

const testing::Console& console_named(std::string_view map_format) {
    for (const testing::Console& console : testing::CONSOLES)
        if (console.map_format == map_format) return console;
    throw std::runtime_error("no console " + std::string(map_format));
}

// A picture drawn from a few drawings, each recoloured in several disjoint
// sets of colours (a palette swap), placed as they are or mirrored.

enum class Turn { none, h, v, hv };
constexpr Turn TURNS[] = {Turn::none, Turn::h, Turn::v, Turn::hv};

struct Picture_plan {
    const Console_tiles& tiles;
    const Console_palettes& palettes;
    bool transparent;  // entry 0 of every drawing is see-through
    int colourings;
    int drawings;
    std::uint32_t tile_columns, tile_rows;
    unsigned seed;
};

struct Drawn_picture {
    Bytes png;
    std::vector<Console_rgb> pixels;  // row by row, at the console's depth
    std::size_t palettes = 0;         // the fewest that hold every tile
    // The unique tiles when every colouring has a palette of its own, so
    // that recoloured drawings share their tiles: those that differ in
    // drawing (or in drawing and turn, without mirrors).
    std::optional<std::size_t> unique_with_mirrors, unique_without;
};

// `count` distinct colours at `bits` bits a channel.
std::vector<Console_rgb> distinct_colours(std::size_t count, int bits, std::mt19937& random) {
    std::set<Console_rgb> seen;
    std::vector<Console_rgb> colours;
    const unsigned top = (1u << bits) - 1;
    const auto channel = [&] { return static_cast<unsigned>(random()) & top; };
    while (colours.size() < count) {
        const Console_rgb colour{channel(), channel(), channel()};
        if (seen.insert(colour).second) colours.push_back(colour);
    }
    return colours;
}

// A drawing of `indices` colours, each used at least once.
std::vector<unsigned> random_drawing(unsigned indices, std::mt19937& random) {
    std::vector<unsigned> drawing(PIXELS);
    for (std::size_t i = 0; i < PIXELS; ++i)
        drawing[i] = i < indices ? static_cast<unsigned>(i) : static_cast<unsigned>(random() % indices);
    std::shuffle(drawing.begin(), drawing.end(), random);
    return drawing;
}

// An 8-bit channel that reduces to `value` at `bits` bits: the value in
// the top bits, anything below.
std::uint16_t widened(unsigned value, int bits, std::mt19937& random) {
    const unsigned low = (1u << (8 - bits)) - 1;
    return static_cast<std::uint16_t>(value << (8 - bits) | (random() & low));
}

Drawn_picture draw_picture(const Picture_plan& plan) {
    std::mt19937 random(plan.seed);
    const std::size_t palette_size = std::size_t{1} << plan.tiles.bits_per_pixel;
    const bool shared = plan.transparent || plan.palettes.backdrop;
    // Every tile of a drawing uses all its colours: up to a whole palette.
    const auto indices = static_cast<unsigned>(std::min(palette_size, PIXELS));
    const std::size_t own = indices - (shared ? 1 : 0);
    const auto colourings = static_cast<std::size_t>(plan.colourings);

    // Entry 0 of a shared palette is the transparent colour, or the
    // backdrop: one colour, the top-left pixel's.
    std::vector<Console_rgb> colours =
        distinct_colours(colourings * own + 1, plan.palettes.channel_bits, random);
    const Console_rgb shared_colour = plan.transparent ? Console_rgb{0, 0, 0, true} : colours.back();
    auto colour_of = [&](std::size_t colouring, unsigned index) {
        if (shared) return index == 0 ? shared_colour : colours[colouring * own + index - 1];
        return colours[colouring * own + index];
    };

    std::vector<std::vector<unsigned>> drawings;
    for (int d = 0; d < plan.drawings; ++d) drawings.push_back(random_drawing(indices, random));
    // The picture's top-left pixel is entry 0: the backdrop's colour.
    std::swap(drawings[0][0], *std::find(drawings[0].begin(), drawings[0].end(), 0u));

    // Every drawing in every colouring at least once, the first as drawn at the top left.
    struct Placed {
        std::size_t drawing, colouring;
        Turn turn;
    };
    const std::size_t tile_count = std::size_t{plan.tile_columns} * plan.tile_rows;
    std::vector<Placed> placed;
    for (std::size_t d = 0; d < drawings.size(); ++d)
        for (std::size_t c = 0; c < colourings; ++c) placed.push_back({d, c, TURNS[random() % 4]});
    while (placed.size() < tile_count)
        placed.push_back({random() % drawings.size(), random() % colourings, TURNS[random() % 4]});
    std::shuffle(placed.begin() + 1, placed.end(), random);
    placed[0] = {0, 0, Turn::none};

    const std::uint32_t width = plan.tile_columns * SIDE, height = plan.tile_rows * SIDE;
    Drawn_picture out;
    out.pixels.resize(std::size_t{width} * height);
    const int channels = plan.transparent ? 4 : 3;
    std::vector<std::uint16_t> samples(out.pixels.size() * static_cast<std::size_t>(channels));
    std::set<std::pair<std::size_t, Turn>> turned_drawings;
    for (std::size_t t = 0; t < tile_count; ++t) {
        const Placed& tile = placed[t];
        turned_drawings.emplace(tile.drawing, tile.turn);
        const bool h = tile.turn == Turn::h || tile.turn == Turn::hv;
        const bool v = tile.turn == Turn::v || tile.turn == Turn::hv;
        for (int y = 0; y < SIDE; ++y) {
            for (int x = 0; x < SIDE; ++x) {
                const unsigned index =
                    drawings[tile.drawing]
                            [static_cast<std::size_t>((v ? 7 - y : y) * SIDE + (h ? 7 - x : x))];
                const Console_rgb colour = colour_of(tile.colouring, index);
                const std::size_t pixel =
                    (t / plan.tile_columns * SIDE + static_cast<std::size_t>(y)) * width +
                    t % plan.tile_columns * SIDE + static_cast<std::size_t>(x);
                out.pixels[pixel] = colour;
                std::uint16_t* sample = samples.data() + pixel * static_cast<std::size_t>(channels);
                if (colour.clear) {
                    // The colour of a see-through pixel counts for nothing.
                    for (int c = 0; c < 3; ++c) sample[c] = static_cast<std::uint16_t>(random() & 255);
                    sample[3] = 0;
                    continue;
                }
                sample[0] = widened(colour.r, plan.palettes.channel_bits, random);
                sample[1] = widened(colour.g, plan.palettes.channel_bits, random);
                sample[2] = widened(colour.b, plan.palettes.channel_bits, random);
                if (channels == 4) sample[3] = 255;
            }
        }
    }
    out.png = testing::pictures::write_png(testing::pictures::picture_spec(
        width, height, plan.transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 8,
        std::move(samples)));

    const std::size_t per_palette = (palette_size - (shared ? 1 : 0)) / own;
    out.palettes = (colourings + per_palette - 1) / per_palette;
    if (out.palettes == colourings) {
        out.unique_with_mirrors = drawings.size();
        out.unique_without = turned_drawings.size();
    }
    return out;
}

// What the program wrote, read back.
struct Written {
    Bytes tiles, map, attributes, palettes, palette_map;
};

Written read_outputs(const Scoped_temp_dir& folder, const std::string& prefix) {
    const auto read = [&](const char* suffix) {
        return testing::read_bytes(folder.file(prefix + suffix)).value_or(Bytes{});
    };
    return {read(".set"), read(".map"), read(".attr"), read(".pal"), read(".pmap")};
}

struct Round_trip_case {
    const char* name;
    std::string_view map_format;
    std::string_view tile_format;
    std::string_view palette_format;  // empty: the map's
    bool transparent;
    bool mirrors;      // the map's own; else --mirrors none
    int colourings;    // one set of drawings recoloured this many times
    int palette_base;  // --palette N; 0 leaves it out
    std::uint32_t tile_columns, tile_rows;
    unsigned seed;
};

// The program's words for a case, its outputs named from `prefix`.
std::vector<std::string> arguments_of(const Round_trip_case& c, const std::string& prefix) {
    std::vector<std::string> arguments = {"picture.png",   "--image",
                                          "--format",      std::string(c.tile_format),
                                          "--map-format",  std::string(c.map_format),
                                          "--map",         prefix + ".map",
                                          "--tileset",     prefix + ".set",
                                          "--palettes",    prefix + ".pal",
                                          "--palette-map", prefix + ".pmap"};
    if (console_named(c.map_format).attribute_bytes > 0)
        arguments.insert(arguments.end(), {"--attr-map", prefix + ".attr"});
    if (!c.palette_format.empty())
        arguments.insert(arguments.end(), {"--palette-format", std::string(c.palette_format)});
    if (!c.mirrors) arguments.insert(arguments.end(), {"--mirrors", "none"});
    if (c.palette_base != 0) arguments.insert(arguments.end(), {"--palette", std::to_string(c.palette_base)});
    return arguments;
}

// Every tile of the picture, drawn from the written files as the console
// draws it, against the picture's pixels.
void expect_picture_drawn_again(const Round_trip_case& c, const Drawn_picture& picture,
                                const Written& written) {
    const testing::Console& console = console_named(c.map_format);
    const Console_tiles& layout = tiles_named(c.tile_format);
    const Console_palettes& colours =
        palettes_named(c.palette_format.empty() ? c.map_format : c.palette_format);
    const std::size_t palette_size = std::size_t{1} << layout.bits_per_pixel;
    const std::size_t palette_bytes = palette_size * colours.entry_bytes;
    const std::size_t tile_count = std::size_t{c.tile_columns} * c.tile_rows;
    const auto entry_bytes = static_cast<std::size_t>(console.entry_bytes);

    ASSERT_EQ(written.palettes.size() % palette_bytes, 0u);
    const std::size_t palettes = written.palettes.size() / palette_bytes;
    EXPECT_EQ(palettes, picture.palettes);
    ASSERT_EQ(written.tiles.size() % layout.bytes, 0u);
    const std::size_t unique = written.tiles.size() / layout.bytes;
    const std::optional<std::size_t> expected_unique =
        c.mirrors ? picture.unique_with_mirrors : picture.unique_without;
    if (expected_unique) {
        EXPECT_EQ(unique, *expected_unique) << "recoloured drawings share their tiles";
    }
    ASSERT_EQ(written.map.size(), tile_count * entry_bytes);
    ASSERT_EQ(written.attributes.size(), console.attribute_bytes > 0 ? tile_count : 0);
    ASSERT_EQ(written.palette_map.size(), unique);

    const auto entry_colour = [&](std::size_t palette, unsigned entry) {
        return colours.read(written.palettes.data() + palette * palette_bytes + entry * colours.entry_bytes);
    };
    std::set<std::uint32_t> palettes_used;
    std::vector<std::optional<std::uint32_t>> first_palette(unique);
    bool any_h = false, any_v = false;
    int wrong_tiles = 0;
    for (std::size_t t = 0; t < tile_count; ++t) {
        const testing::Console_entry entry =
            console.read(written.map.data() + t * entry_bytes,
                         console.attribute_bytes > 0 ? &written.attributes[t] : nullptr);
        EXPECT_EQ(entry.clear_bits, 0u) << "tile " << t;
        ASSERT_LT(entry.tile, unique) << "tile " << t;
        ASSERT_GE(entry.palette, static_cast<std::uint32_t>(c.palette_base)) << "tile " << t;
        const std::uint32_t palette = entry.palette - static_cast<std::uint32_t>(c.palette_base);
        ASSERT_LT(palette, palettes) << "tile " << t;
        palettes_used.insert(palette);
        if (!first_palette[entry.tile]) first_palette[entry.tile] = palette;
        any_h = any_h || entry.h_flip;
        any_v = any_v || entry.v_flip;
        if (!c.mirrors) {
            EXPECT_FALSE(entry.h_flip || entry.v_flip) << "tile " << t;
        }

        const std::uint8_t* pattern = written.tiles.data() + entry.tile * layout.bytes;
        std::string first_wrong;
        for (int y = 0; y < SIDE && first_wrong.empty(); ++y) {
            for (int x = 0; x < SIDE && first_wrong.empty(); ++x) {
                const unsigned value =
                    layout.read(pattern, entry.v_flip ? 7 - y : y, entry.h_flip ? 7 - x : x);
                const std::size_t width = std::size_t{c.tile_columns} * SIDE;
                const Console_rgb expected =
                    picture.pixels[(t / c.tile_columns * SIDE + static_cast<std::size_t>(y)) * width +
                                   t % c.tile_columns * SIDE + static_cast<std::size_t>(x)];
                // Entry 0 is the transparent colour's in every palette of a
                // picture that has one, whatever it holds.
                const bool right = expected.clear ? value == 0
                                                  : (!c.transparent || value != 0) &&
                                                        entry_colour(palette, value) == expected;
                if (!right)
                    first_wrong = "pixel " + std::to_string(x) + "," + std::to_string(y) + " is entry " +
                                  std::to_string(value) + " of palette " + std::to_string(palette) + ", " +
                                  ::testing::PrintToString(entry_colour(palette, value)) + " for " +
                                  ::testing::PrintToString(expected);
            }
        }
        if (!first_wrong.empty() && ++wrong_tiles <= 3) ADD_FAILURE() << "tile " << t << ": " << first_wrong;
    }
    EXPECT_EQ(wrong_tiles, 0);
    EXPECT_EQ(palettes_used.size(), palettes) << "every palette draws some tile";
    if (c.mirrors) {
        EXPECT_TRUE(any_h) << "no entry flips its tile left to right";
        EXPECT_TRUE(any_v) << "no entry flips its tile top to bottom";
    }
    // Each tile of the tile set in the palette of its first entry, numbered as in the palette file.
    for (std::size_t u = 0; u < unique; ++u) {
        ASSERT_TRUE(first_palette[u]) << "tile " << u << " of the tile set is in no entry";
        EXPECT_EQ(written.palette_map[u], *first_palette[u]) << "tile " << u << " of the tile set";
    }
}

// The picture through the program, its files read back; then its palettes
// given back, which must give the same files.
void expect_round_trip(const Round_trip_case& c, const Drawn_picture& picture) {
    Scoped_temp_dir folder;
    testing::write_bytes(folder.file("picture.png"), picture.png);
    const Run_result run = testing::run_zembrill(arguments_of(c, "first"), folder.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const Written first = read_outputs(folder, "first");
    EXPECT_EQ(run.out, testing::BANNER + "Unique tiles: " +
                           std::to_string(first.tiles.size() / tiles_named(c.tile_format).bytes) + "\n");
    expect_picture_drawn_again(c, picture, first);

    std::vector<std::string> again = arguments_of(c, "again");
    again.insert(again.end(), {"--use-palettes", "first.pal"});
    const Run_result given = testing::run_zembrill(again, folder.path());
    ASSERT_EQ(given.status, 0) << given.out << given.err;
    EXPECT_EQ(given.out, run.out);
    const Written second = read_outputs(folder, "again");
    EXPECT_EQ(second.tiles, first.tiles);
    EXPECT_EQ(second.map, first.map);
    EXPECT_EQ(second.attributes, first.attributes);
    EXPECT_EQ(second.palettes, first.palettes);
    EXPECT_EQ(second.palette_map, first.palette_map);
}

TEST(PaletteRoundTrip, TheWrittenFilesDrawThePictureAgainOnEveryConsole) {
    const Round_trip_case cases[] = {
        {"cgb, opaque, one palette, no mirrors", "cgb", "gb2", "", false, false, 1, 0, 8, 8, 1},
        {"cgb, transparent, recoloured in 4 palettes", "cgb", "gb2", "", true, true, 4, 0, 8, 8, 2},
        {"cgb, opaque, 3 palettes from palette 5", "cgb", "gb2", "", false, true, 3, 5, 12, 10, 3},
        {"snes2, opaque, 2 palettes", "snes", "snes2", "", false, true, 2, 0, 8, 8, 4},
        {"snes4, transparent, 3 palettes, no mirrors", "snes", "snes4", "", true, false, 3, 0, 8, 12, 5},
        {"snes4, opaque, 2 palettes from palette 6", "snes", "snes4", "", false, true, 2, 6, 10, 8, 6},
        {"snes8, transparent, one palette", "snes", "snes8", "", true, true, 1, 0, 8, 8, 7},
        {"snes8, opaque, 5 colourings in 2 palettes, no mirrors", "snes", "snes8", "", false, false, 5, 0, 8,
         8, 8},
        {"gba4, transparent, 4 palettes from palette 10", "gba", "gba4", "", true, true, 4, 10, 16, 8, 9},
        {"gba4, opaque, 2 palettes, no mirrors", "gba", "gba4", "", false, false, 2, 0, 8, 8, 10},
        {"gba8, opaque, 5 colourings in 2 palettes", "gba", "gba8", "", false, true, 5, 0, 8, 8, 11},
        {"gba8, transparent, one palette, no mirrors", "gba", "gba8", "", true, false, 1, 0, 8, 8, 12},
        {"md4, transparent, 3 palettes", "md", "md4", "", true, true, 3, 0, 8, 8, 13},
        {"md4, opaque, all 4 palettes, no mirrors", "md", "md4", "", false, false, 4, 0, 12, 12, 14},
        {"md4, opaque, 2 palettes from palette 2", "md", "md4", "", false, true, 2, 2, 8, 8, 15},
        {"sms4, opaque, both palettes", "sms", "sms4", "", false, true, 2, 0, 8, 8, 16},
        {"sms4, transparent, the second palette, no mirrors", "sms", "sms4", "", true, false, 1, 1, 8, 8, 17},
        {"gg, transparent, both palettes", "sms", "sms4", "gg", true, true, 2, 0, 8, 8, 18},
        {"gg, opaque, one palette, no mirrors", "sms", "sms4", "gg", false, false, 1, 0, 8, 8, 19},
    };
    testing::for_each_case(cases, [](const Round_trip_case& c) {
        const Console_palettes& colours =
            palettes_named(c.palette_format.empty() ? c.map_format : c.palette_format);
        expect_round_trip(c, draw_picture({tiles_named(c.tile_format), colours, c.transparent, c.colourings,
                                           5, c.tile_columns, c.tile_rows, c.seed}));
    });
}

// A palette with room to spare has 0, black, in its empty entries in the
// file, and black is what the file gives back there: a tile of black and of
// that palette's colours then fits it too. The run that finds the palettes
// puts such a tile where the run given them back does.
TEST(PaletteRoundTrip, PalettesGivenBackPutATileOfBlackWhereTheFirstRunDid) {
    const Console_rgb red{31, 0, 0}, green{0, 31, 0}, blue{0, 0, 31}, yellow{31, 31, 0}, cyan{0, 31, 31},
        black{0, 0, 0};
    // Three colours, then four: two palettes, the first with an entry to spare.
    const std::vector<std::vector<Console_rgb>> tiles = {
        {red, green, blue}, {red, black, yellow, cyan}, {red, black}};
    Drawn_picture picture;
    std::vector<std::uint16_t> samples;
    picture.pixels.resize(tiles.size() * PIXELS);
    for (std::size_t y = 0; y < SIDE; ++y) {
        for (std::size_t x = 0; x < tiles.size() * SIDE; ++x) {
            const std::vector<Console_rgb>& colours = tiles[x / SIDE];
            const Console_rgb colour = colours[(x * 7 + y) % colours.size()];
            picture.pixels[y * tiles.size() * SIDE + x] = colour;
            for (const unsigned channel : {colour.r, colour.g, colour.b})
                samples.push_back(static_cast<std::uint16_t>(channel << 3));
        }
    }
    picture.png = testing::pictures::write_png(testing::pictures::picture_spec(
        static_cast<std::uint32_t>(tiles.size() * SIDE), SIDE, PNG_COLOR_TYPE_RGB, 8, std::move(samples)));
    picture.palettes = 2;
    picture.unique_with_mirrors = picture.unique_without = tiles.size();
    expect_round_trip({"three tiles", "cgb", "gb2", "", false, false, 1, 0, 3, 1, 0}, picture);
}

// A picture of K disjoint sets of colours, each a palette's worth, every set
// drawn over several tiles of a few of its colours: no K - 1 palettes hold
// it, and K do.
struct Planted_case {
    const char* name;
    std::string_view map_format, tile_format;
    bool transparent;
    int sets;  // K
    std::size_t colours_per_tile;
    unsigned seed;
};

Bytes planted_picture(const Planted_case& c) {
    std::mt19937 random(c.seed);
    const Console_palettes& colours = palettes_named(c.map_format);
    const std::size_t palette_size = std::size_t{1} << tiles_named(c.tile_format).bits_per_pixel;
    // Entry 0 of every palette is the transparent colour, or the backdrop
    // (the top-left pixel's colour), in every tile; else a palette's own.
    const bool shared = c.transparent || colours.backdrop;
    const std::size_t own = palette_size - (shared ? 1 : 0);
    const auto sets = static_cast<std::size_t>(c.sets);
    const std::vector<Console_rgb> set_colours =
        distinct_colours(sets * own + 1, colours.channel_bits, random);
    constexpr std::uint32_t COLUMNS = 8, ROWS = 8;
    std::vector<std::uint16_t> samples(std::size_t{COLUMNS} * ROWS * PIXELS * 4);
    for (std::size_t t = 0; t < std::size_t{COLUMNS} * ROWS; ++t) {
        // The tiles of a set take its colours in turn, so that together they use them all.
        const std::size_t set = t % sets, turn = t / sets;
        std::vector<std::optional<Console_rgb>> tile_colours;
        for (std::size_t k = 0; k < c.colours_per_tile; ++k)
            tile_colours.emplace_back(set_colours[set * own + (turn * c.colours_per_tile + k) % own]);
        if (shared) tile_colours.push_back(c.transparent ? std::nullopt : std::optional(set_colours.back()));
        std::vector<std::size_t> drawing(PIXELS);
        for (std::size_t i = 0; i < PIXELS; ++i)
            drawing[i] = i < tile_colours.size() ? i : random() % tile_colours.size();
        std::shuffle(drawing.begin(), drawing.end(), random);
        if (shared)
            std::swap(drawing[0], *std::find(drawing.begin(), drawing.end(), tile_colours.size() - 1));
        for (std::size_t i = 0; i < PIXELS; ++i) {
            const std::size_t x = t % COLUMNS * SIDE + i % SIDE, y = t / COLUMNS * SIDE + i / SIDE;
            std::uint16_t* sample = samples.data() + (y * COLUMNS * SIDE + x) * 4;
            const std::optional<Console_rgb> colour = tile_colours[drawing[i]];
            if (!colour) continue;  // see-through: alpha 0
            sample[0] = widened(colour->r, colours.channel_bits, random);
            sample[1] = widened(colour->g, colours.channel_bits, random);
            sample[2] = widened(colour->b, colours.channel_bits, random);
            sample[3] = 255;
        }
    }
    return testing::pictures::write_png(testing::pictures::picture_spec(
        COLUMNS * SIDE, ROWS * SIDE, PNG_COLOR_TYPE_RGB_ALPHA, 8, std::move(samples)));
}

TEST(PaletteRoundTrip, APlantedPictureTakesItsPalettesAndNoFewer) {
    const Planted_case cases[] = {
        {"gba4, transparent, 5 sets of 15 colours", "gba", "gba4", true, 5, 7, 21},
        {"cgb, opaque, 6 sets of 4 colours", "cgb", "gb2", false, 6, 3, 22},
        {"md4, the backdrop shared, 4 sets of 15 colours", "md", "md4", false, 4, 9, 23},
    };
    testing::for_each_case(cases, [](const Planted_case& c) {
        Scoped_temp_dir folder;
        testing::write_bytes(folder.file("picture.png"), planted_picture(c));
        std::vector<std::string> arguments = {"picture.png",   "--image",
                                              "--format",      std::string(c.tile_format),
                                              "--map-format",  std::string(c.map_format),
                                              "--map",         "out.map",
                                              "--tileset",     "out.set",
                                              "--palettes",    "out.pal",
                                              "--palette-map", "out.pmap",
                                              "--png",         "out.png"};
        if (console_named(c.map_format).attribute_bytes > 0)
            arguments.insert(arguments.end(), {"--attr-map", "out.attr"});
        // The proof ends the search long before: room for a slow or busy machine.
        arguments.insert(arguments.end(), {"--palette-time", "60"});
        const std::string sets = std::to_string(c.sets);
        const std::string fewer = std::to_string(c.sets - 1);

        std::vector<std::string> limited = arguments;
        limited.insert(limited.end(), {"--max-palettes", fewer});
        const std::vector<std::string> before = folder.names();
        const Run_result refused = testing::run_zembrill(limited, folder.path());
        EXPECT_EQ(refused.status, 3);
        EXPECT_EQ(refused.out, testing::BANNER + "Too many palettes: the picture needs " + sets +
                                   ", the console has " + fewer + ".\n");
        EXPECT_EQ(refused.err, "");
        EXPECT_EQ(folder.names(), before);

        std::vector<std::string> counted = arguments;
        counted.push_back("--stats");
        const Run_result run = testing::run_zembrill(counted, folder.path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("\nPalettes: " + sets + " (fewest possible)\n"), std::string::npos) << run.out;
        const std::size_t palette_bytes = (std::size_t{1} << tiles_named(c.tile_format).bits_per_pixel) *
                                          palettes_named(c.map_format).entry_bytes;
        EXPECT_EQ(testing::read_bytes(folder.file("out.pal")).value_or(Bytes{}).size(),
                  static_cast<std::size_t>(c.sets) * palette_bytes);
    });
}

// Game Boy Color palettes in the console's form: 0bbbbbgggggrrrrr, little-endian.
Bytes cgb_palettes(const std::vector<Console_rgb>& colours) {
    Bytes bytes;
    for (const Console_rgb& colour : colours) {
        const unsigned word = colour.r | colour.g << 5 | colour.b << 10;
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return bytes;
}

TEST(PaletteRoundTrip, PalettesToUseThatCannotBeUsedWriteNothing) {
    // Two tiles of four colours each, no colour in both.
    const std::vector<Console_rgb> left = {{31, 0, 0}, {0, 31, 0}, {0, 0, 31}, {31, 31, 31}};
    const std::vector<Console_rgb> right = {{9, 0, 0}, {0, 9, 0}, {0, 0, 9}, {9, 9, 9}};
    std::vector<std::uint16_t> samples;
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < 2 * SIDE; ++x) {
            const Console_rgb& colour = (x < SIDE ? left : right)[static_cast<std::size_t>(x + y) % 4];
            for (const unsigned channel : {colour.r, colour.g, colour.b})
                samples.push_back(static_cast<std::uint16_t>(channel << 3));
        }
    }
    const Bytes picture =
        testing::pictures::write_png(testing::pictures::picture_spec(16, 8, PNG_COLOR_TYPE_RGB, 8, samples));
    Bytes too_many;
    for (int p = 0; p < 257; ++p) too_many = testing::concat({too_many, cgb_palettes(left)});

    struct Case {
        const char* name;
        std::optional<Bytes> palettes;  // none: no file
        std::string out;
        std::string err = "";
    };
    const Case cases[] = {
        {"no file", std::nullopt, "Palette file not found: given.pal.",
         "zembrill: given.pal: No such file or directory\n"},
        {"an empty file", Bytes{}, "The palette file given.pal holds no palettes."},
        {"a palette and a half", cgb_palettes({left[0], left[1], left[2], left[3], left[0], left[1]}),
         "The palette file given.pal is not whole palettes: 12 bytes are no whole number of cgb palettes of "
         "4 "
         "colours (8 bytes each)."},
        {"a tile that fits none", cgb_palettes(left),
         "The tile at column 1, row 0 fits none of the palettes of given.pal."},
        {"more palettes than a tile's number names", too_many,
         "The palette file given.pal holds more than 256 palettes; a tile's palette number goes up to 255."},
    };
    testing::for_each_case(cases, [&](const Case& c) {
        Scoped_temp_dir folder;
        testing::write_bytes(folder.file("picture.png"), picture);
        if (c.palettes) testing::write_bytes(folder.file("given.pal"), *c.palettes);
        const std::vector<std::string> before = folder.names();
        const Run_result run =
            testing::run_zembrill({"picture.png", "--image", "--use-palettes", "given.pal", "--map-format",
                                   "cgb", "--map", "out.map", "--attr-map", "out.attr", "--tileset",
                                   "out.set", "--palettes", "out.pal", "--palette-map", "out.pmap"},
                                  folder.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, testing::BANNER + c.out + "\n");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(folder.names(), before);
    });
}

}  // namespace
}  // namespace zembrill
