// Screens drawn back through a map (--png-map), end to end: every pixel of
// the picture the program writes against a drawing made here from the
// consoles' documented layouts of tiles, map entries and palette entries;
// pictures converted to tiles, a map and palettes and drawn back; the
// inputs that cannot be drawn from, which leave the folder as it was; and a
// large screen drawn without the program holding its picture.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "case_table.h"
#include "console_maps.h"
#include "files/tile_picture.h"
#include "picture_fixtures.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;
using testing::Console;
using testing::Console_entry;
using testing::Run_result;
using testing::Scoped_temp_dir;

// The seed of a fixture's noise, drawn from the case's own generator.
unsigned seed_from(std::mt19937& random) {
    return static_cast<unsigned>(random());
}

// --- Tiles, bit by bit as each console's documentation lays them out ---

// Planar formats: bit 7 of a plane's byte is the left pixel.
int plane_bit(std::uint8_t byte, int column) {
    return byte >> (7 - column) & 1;
}

// Planes in pairs, each pair 16 bytes of two bytes a row, the even plane first (GB 2bpp, SNES 2, 4, 8bpp).
int paired_planes(const std::uint8_t* tile, int row, int column, int planes) {
    int value = 0;
    for (int plane = 0; plane < planes; ++plane)
        value |= plane_bit(tile[16 * (plane / 2) + 2 * row + plane % 2], column) << plane;
    return value;
}

int gb2_pixel(const std::uint8_t* tile, int row, int column) {
    return paired_planes(tile, row, column, 2);
}
// Bytes 0-7 plane 0, 8-15 plane 1.
int nes2_pixel(const std::uint8_t* tile, int row, int column) {
    return plane_bit(tile[row], column) | plane_bit(tile[8 + row], column) << 1;
}
int nes1_pixel(const std::uint8_t* tile, int row, int column) {
    return plane_bit(tile[row], column);
}
// Planes 0 and 1 as GB 2bpp, then plane 2 a byte a row.
int snes3_pixel(const std::uint8_t* tile, int row, int column) {
    return paired_planes(tile, row, column, 2) | plane_bit(tile[16 + row], column) << 2;
}
int snes4_pixel(const std::uint8_t* tile, int row, int column) {
    return paired_planes(tile, row, column, 4);
}
int snes8_pixel(const std::uint8_t* tile, int row, int column) {
    return paired_planes(tile, row, column, 8);
}
// Four bytes a row, two pixels a byte, the left one in the low nibble.
int gba4_pixel(const std::uint8_t* tile, int row, int column) {
    const std::uint8_t byte = tile[4 * row + column / 2];
    return column % 2 == 0 ? byte & 0x0F : byte >> 4;
}
int gba8_pixel(const std::uint8_t* tile, int row, int column) {
    return tile[8 * row + column];
}
// Four bytes a row, two pixels a byte, the left one in the high nibble.
int md4_pixel(const std::uint8_t* tile, int row, int column) {
    const std::uint8_t byte = tile[4 * row + column / 2];
    return column % 2 == 0 ? byte >> 4 : byte & 0x0F;
}
// Four bytes a row, one for each plane.
int sms4_pixel(const std::uint8_t* tile, int row, int column) {
    int value = 0;
    for (int plane = 0; plane < 4; ++plane) value |= plane_bit(tile[4 * row + plane], column) << plane;
    return value;
}

struct Tile_format {
    std::string_view name;
    int bytes;
    int bits_per_pixel;
    int (*pixel)(const std::uint8_t* tile, int row, int column);
};

const Tile_format TILE_FORMATS[] = {
    {"gb2", 16, 2, gb2_pixel},     {"snes2", 16, 2, gb2_pixel},   {"nes2", 16, 2, nes2_pixel},
    {"nes1", 8, 1, nes1_pixel},    {"snes3", 24, 3, snes3_pixel}, {"snes4", 32, 4, snes4_pixel},
    {"snes8", 64, 8, snes8_pixel}, {"gba4", 32, 4, gba4_pixel},   {"gba8", 64, 8, gba8_pixel},
    {"md4", 32, 4, md4_pixel},     {"sms4", 32, 4, sms4_pixel},
};

const Tile_format& tile_format(std::string_view name) {
    for (const Tile_format& format : TILE_FORMATS)
        if (format.name == name) return format;
    throw std::runtime_error("no tile format " + std::string(name));
}

// --- Palette entries as the consoles' documentation lays them out ---

struct Palette_format {
    std::string_view name;
    int entry_bytes;
    bool big_endian;
    int channel_bits;
    int red_shift, green_shift, blue_shift;  // the lowest bit of each channel in the entry
};

const Palette_format PALETTE_FORMATS[] = {
    {"cgb", 2, false, 5, 0, 5, 10},  // 0bbbbbgggggrrrrr
    {"snes", 2, false, 5, 0, 5, 10}, {"gba", 2, false, 5, 0, 5, 10},
    {"md", 2, true, 3, 1, 5, 9},    // 0000bbb0ggg0rrr0
    {"sms", 1, false, 2, 0, 2, 4},  // 00bbggrr
    {"gg", 2, false, 4, 0, 4, 8},   // 0000bbbbggggrrrr
};

const Palette_format& palette_format(std::string_view name) {
    for (const Palette_format& format : PALETTE_FORMATS)
        if (format.name == name) return format;
    throw std::runtime_error("no palette format " + std::string(name));
}

// A channel of `bits` bits as a screen shows it in 8: its bits repeated
// downwards, so that the darkest is 0 and the lightest 255.
std::uint8_t shown_channel(unsigned value, int bits) {
    switch (bits) {
        case 5: return static_cast<std::uint8_t>(value << 3 | value >> 2);
        case 4: return static_cast<std::uint8_t>(value << 4 | value);
        case 3: return static_cast<std::uint8_t>(value << 5 | value << 2 | value >> 1);
        case 2: return static_cast<std::uint8_t>(value << 6 | value << 4 | value << 2 | value);
        default: throw std::runtime_error("no channel of " + std::to_string(bits) + " bits");
    }
}

using Colours = std::vector<Rgb>;

// The palettes of a palette file, `entries` colours each, as a screen shows them.
std::vector<Colours> read_palette_file(const Palette_format& format, const Bytes& bytes,
                                       std::size_t entries) {
    std::vector<Colours> palettes;
    const auto entry_bytes = static_cast<std::size_t>(format.entry_bytes);
    const unsigned mask = (1u << format.channel_bits) - 1;
    for (std::size_t at = 0; at + entries * entry_bytes <= bytes.size();) {
        Colours& palette = palettes.emplace_back();
        for (std::size_t e = 0; e < entries; ++e, at += entry_bytes) {
            const unsigned entry = entry_bytes == 1    ? bytes[at]
                                   : format.big_endian ? testing::big_word(&bytes[at])
                                                       : testing::little_word(&bytes[at]);
            palette.push_back({shown_channel(entry >> format.red_shift & mask, format.channel_bits),
                               shown_channel(entry >> format.green_shift & mask, format.channel_bits),
                               shown_channel(entry >> format.blue_shift & mask, format.channel_bits)});
        }
    }
    return palettes;
}

const Console& console_named(std::string_view map_format) {
    for (const Console& console : testing::CONSOLES)
        if (console.map_format == map_format) return console;
    throw std::runtime_error("no console map " + std::string(map_format));
}

// The entries of a map file (and its attribute file) as the console reads them.
std::vector<Console_entry> read_map_file(const Console& console, const Bytes& map, const Bytes& attributes) {
    std::vector<Console_entry> entries;
    const auto entry_bytes = static_cast<std::size_t>(console.entry_bytes);
    for (std::size_t i = 0; i * entry_bytes < map.size(); ++i)
        entries.push_back(console.read(&map[i * entry_bytes], attributes.empty() ? nullptr : &attributes[i]));
    return entries;
}

// --- Pictures ---

struct Picture {
    std::uint32_t width = 0, height = 0;
    Colours pixels;  // row by row

    Rgb& at(std::size_t x, std::size_t y) { return pixels[y * width + x]; }
    const Rgb& at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
};

// A PNG file decoded by libpng into 8-bit RGB.
std::optional<Picture> decode_png(const std::optional<Bytes>& file) {
    if (!file) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file->data(), file->size())) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    Bytes samples(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    Picture picture{image.width, image.height, {}};
    for (std::size_t i = 0; i + 2 < samples.size(); i += 3)
        picture.pixels.push_back({samples[i], samples[i + 1], samples[i + 2]});
    return picture;
}

std::string colour_text(const Rgb& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

// Every pixel of `got` as `expected` has it; the first few that differ, by place.
::testing::AssertionResult same_pixels(const std::optional<Picture>& got, const Picture& expected) {
    if (!got) return ::testing::AssertionFailure() << "no picture to decode";
    if (got->width != expected.width || got->height != expected.height)
        return ::testing::AssertionFailure() << got->width << " x " << got->height << " pixels, not "
                                             << expected.width << " x " << expected.height;
    std::size_t wrong = 0;
    std::string first;
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
        if (got->pixels[i] == expected.pixels[i]) continue;
        if (++wrong <= 4)
            first += " (" + std::to_string(i % expected.width) + ", " + std::to_string(i / expected.width) +
                     ") is " + colour_text(got->pixels[i]) + ", not " + colour_text(expected.pixels[i]) + ";";
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels differ:" << first;
}

// Calls `visit(x, y, entry, value)` for each pixel of the screen as the
// console shows it: entry i in tile row i / columns, tile column i % columns,
// its tile (tile number less the base) flipped as it says, each pixel
// `scale` screen pixels each way.
template <typename Visit>
void for_each_screen_pixel(const Tile_format& format, const Bytes& tiles,
                           const std::vector<Console_entry>& entries, std::uint64_t tile_base, int columns,
                           int scale, Visit&& visit) {
    const auto side = static_cast<std::size_t>(TILE_SIDE * scale);
    const auto across = static_cast<std::size_t>(columns);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Console_entry& entry = entries[i];
        const std::uint8_t* tile = &tiles[(entry.tile - tile_base) * static_cast<std::size_t>(format.bytes)];
        for (std::size_t y = 0; y < side; ++y) {
            for (std::size_t x = 0; x < side; ++x) {
                const int row = static_cast<int>(y) / scale, column = static_cast<int>(x) / scale;
                const int value =
                    format.pixel(tile, entry.v_flip ? 7 - row : row, entry.h_flip ? 7 - column : column);
                visit(i % across * side + x, i / across * side + y, entry, value);
            }
        }
    }
}

// The screen's picture: each pixel in `colour_of(entry, value)`, the rest of the last row the background.
template <typename Colour_of>
Picture drawn_screen(const Tile_format& format, const Bytes& tiles, const std::vector<Console_entry>& entries,
                     std::uint64_t tile_base, int columns, int scale, Colour_of&& colour_of) {
    const auto side = static_cast<std::uint32_t>(TILE_SIDE * scale);
    const auto rows = static_cast<std::uint32_t>((entries.size() + static_cast<std::size_t>(columns) - 1) /
                                                 static_cast<std::size_t>(columns));
    Picture picture{side * static_cast<std::uint32_t>(columns), side * rows, {}};
    picture.pixels.assign(std::size_t{picture.width} * picture.height, PICTURE_BACKGROUND);
    for_each_screen_pixel(format, tiles, entries, tile_base, columns, scale,
                          [&](std::size_t x, std::size_t y, const Console_entry& entry, int value) {
                              picture.at(x, y) = colour_of(entry, value);
                          });
    return picture;
}

// --- Maps ---

struct Screen_files {
    Bytes map, attributes;
    std::vector<Console_entry> entries;
};

// `count` entries of `console`'s map, of random bytes drawn again until they
// name one of `tiles` tiles from `tile_base` and one of `palettes` palettes
// from `palette_base`: every bit of an entry, flips and priority included,
// takes both values.
Screen_files random_map(const Console& console, std::size_t count, std::uint64_t tile_base,
                        std::uint64_t tiles, std::uint32_t palette_base, std::uint32_t palettes,
                        std::mt19937& random) {
    Screen_files files;
    while (files.entries.size() < count) {
        std::uint8_t map[2] = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
        const auto attribute = static_cast<std::uint8_t>(random());
        const Console_entry entry = console.read(map, &attribute);
        if (entry.tile < tile_base || entry.tile >= tile_base + tiles) continue;
        if (entry.palette < palette_base || entry.palette >= palette_base + palettes) continue;
        files.map.insert(files.map.end(), map, map + console.entry_bytes);
        if (console.attribute_bytes > 0) files.attributes.push_back(attribute);
        files.entries.push_back(entry);
    }
    return files;
}

// A CSV map as --map writes it: each line's tile-set tile and mirror, which
// are what a drawing reads.
Screen_files random_csv_map(std::size_t count, std::uint64_t tiles, std::mt19937& random) {
    static const char* const MIRRORS[] = {"none", "h", "v", "hv"};
    Screen_files files;
    std::string text = "tile,unique,first,mirror\n";
    for (std::size_t i = 0; i < count; ++i) {
        const Console_entry entry{
            .tile = random() % tiles, .h_flip = (random() & 1) != 0, .v_flip = (random() & 1) != 0};
        const int mirror = (entry.h_flip ? 1 : 0) | (entry.v_flip ? 2 : 0);
        text += std::to_string(i) + "," + std::to_string(entry.tile) + "," +
                std::to_string(random() % (i + 1)) + "," + MIRRORS[mirror] + (i % 3 == 0 ? "\r\n" : "\n");
        files.entries.push_back(entry);
    }
    files.map.assign(text.begin(), text.end());
    return files;
}

// What the drawing of `entries` must cover for the tests to mean anything:
// every flip where the map has flips, and more than one palette where it may name several.
void expect_every_flip_and_palette(const std::vector<Console_entry>& entries, bool flips,
                                   std::uint32_t palettes) {
    std::set<int> mirrors;
    std::set<std::uint32_t> named;
    for (const Console_entry& entry : entries) {
        mirrors.insert((entry.h_flip ? 1 : 0) | (entry.v_flip ? 2 : 0));
        named.insert(entry.palette);
    }
    if (flips) {
        EXPECT_EQ(mirrors.size(), 4u) << "the map lacks a flip";
    }
    if (palettes > 1) {
        EXPECT_EQ(named.size(), palettes) << "the map lacks a palette";
    }
}

// The arguments that draw the screen of `map` (and `attr`, with cgb) from the tile set `tiles.bin`.
std::vector<std::string> drawing_arguments(std::string_view tile_format, std::string_view map_format,
                                           int columns) {
    std::vector<std::string> arguments = {
        "tiles.bin", "--format",  std::string(tile_format), "--png",  "screen.png", "--png-map",
        "map.bin",   "--columns", std::to_string(columns),  "--quiet"};
    if (!map_format.empty()) {
        arguments.insert(arguments.end(), {"--map-format", std::string(map_format)});
        if (map_format == "cgb") arguments.insert(arguments.end(), {"--png-attr-map", "attr.bin"});
    }
    return arguments;
}

void add_bases(std::vector<std::string>& arguments, std::uint64_t tile_base, std::uint32_t palette_base) {
    if (tile_base > 0) arguments.insert(arguments.end(), {"--tile-base", std::to_string(tile_base)});
    if (palette_base > 0) arguments.insert(arguments.end(), {"--palette", std::to_string(palette_base)});
}

struct Map_case {
    const char* name;
    std::string_view map_format;  // empty: the CSV map
    std::string_view tile_format;
    std::string_view palette_format;
    std::uint64_t tile_base;
    std::uint32_t palette_base;
    std::uint32_t palettes;  // in the palette file
    int columns;
    std::size_t entries;
    int scale;  // 0: not given, which draws at 1
};

const Map_case MAP_CASES[] = {
    {"gb", "gb", "gb2", "cgb", 0, 0, 1, 12, 100, 0},
    {"gb from tile 128", "gb", "gb2", "cgb", 128, 0, 1, 10, 64, 0},
    {"nes", "nes", "nes2", "md", 0, 0, 1, 9, 50, 0},
    {"nes 1bpp", "nes", "nes1", "gg", 0, 0, 1, 8, 40, 0},
    {"cgb", "cgb", "gb2", "cgb", 0, 0, 8, 16, 150, 0},
    {"cgb from tile 300 and palette 2", "cgb", "gb2", "cgb", 300, 2, 4, 11, 120, 0},
    {"cgb at scale 3", "cgb", "gb2", "cgb", 0, 0, 8, 7, 60, 3},
    {"snes 2bpp", "snes", "snes2", "snes", 0, 0, 8, 13, 140, 0},
    {"snes 3bpp", "snes", "snes3", "snes", 0, 0, 8, 10, 120, 0},
    {"snes 4bpp from tile 500 and palette 3", "snes", "snes4", "snes", 500, 3, 5, 12, 130, 0},
    {"snes 8bpp", "snes", "snes8", "snes", 0, 0, 8, 10, 110, 0},
    {"gba 4bpp", "gba", "gba4", "gba", 0, 0, 16, 16, 250, 0},
    {"gba 8bpp from palette 4", "gba", "gba8", "gba", 0, 4, 12, 15, 200, 0},
    {"md from tile 1000 and palette 1", "md", "md4", "md", 1000, 1, 3, 12, 100, 0},
    {"sms", "sms", "sms4", "sms", 0, 0, 2, 10, 90, 0},
    {"sms in Game Gear colours from tile 256 and palette 1", "sms", "sms4", "gg", 256, 1, 1, 9, 70, 0},
    {"CSV, snes 4bpp", "", "snes4", "snes", 0, 0, 1, 10, 75, 0},
    {"CSV, gb2", "", "gb2", "cgb", 0, 0, 1, 6, 30, 0},
};

// The tiles a map of `c` names: every tile number its entries hold from the tile base (a CSV map, 40).
std::uint64_t tile_set_size(const Map_case& c) {
    return c.map_format.empty() ? 40 : console_named(c.map_format).tile_numbers - c.tile_base;
}

Screen_files random_screen(const Map_case& c, std::uint32_t palettes, std::mt19937& random) {
    if (c.map_format.empty()) return random_csv_map(c.entries, tile_set_size(c), random);
    const Console& console = console_named(c.map_format);
    Screen_files files = random_map(console, c.entries, c.tile_base, tile_set_size(c), c.palette_base,
                                    std::min(palettes, console.palettes - c.palette_base), random);
    expect_every_flip_and_palette(files.entries, console.flips,
                                  std::min(palettes, console.palettes - c.palette_base));
    return files;
}

void write_screen(const Scoped_temp_dir& folder, const Bytes& tiles, const Screen_files& screen) {
    testing::write_bytes(folder.file("tiles.bin"), tiles);
    testing::write_bytes(folder.file("map.bin"), screen.map);
    if (!screen.attributes.empty()) testing::write_bytes(folder.file("attr.bin"), screen.attributes);
}

TEST(ScreenDrawing, EveryMapFormatDrawsItsEntriesAsTheConsoleShowsThem) {
    testing::for_each_case(MAP_CASES, [](const Map_case& c) {
        std::mt19937 random(static_cast<unsigned>(c.entries * 31 + c.tile_base));
        const Tile_format& format = tile_format(c.tile_format);
        const Palette_format& colours = palette_format(c.palette_format);
        const std::size_t entries_a_palette = std::size_t{1} << format.bits_per_pixel;
        const Bytes tiles = testing::pictures::noise(
            tile_set_size(c) * static_cast<std::uint64_t>(format.bytes), seed_from(random));
        const Bytes palette_file = testing::pictures::noise(
            c.palettes * entries_a_palette * static_cast<std::size_t>(colours.entry_bytes),
            seed_from(random));
        const std::vector<Colours> palettes = read_palette_file(colours, palette_file, entries_a_palette);
        ASSERT_EQ(palettes.size(), c.palettes);
        const Screen_files screen = random_screen(c, c.palettes, random);

        Scoped_temp_dir folder;
        write_screen(folder, tiles, screen);
        testing::write_bytes(folder.file("palettes.bin"), palette_file);
        std::vector<std::string> arguments = drawing_arguments(c.tile_format, c.map_format, c.columns);
        arguments.insert(arguments.end(), {"--png-palettes", "palettes.bin", "--palette-format",
                                           std::string(c.palette_format)});
        add_bases(arguments, c.tile_base, c.palette_base);
        if (c.scale > 0) arguments.insert(arguments.end(), {"--scale", std::to_string(c.scale)});
        const Run_result run = testing::run_zembrill(arguments, folder.path());
        ASSERT_EQ(run.status, 0) << run.err;

        const Picture expected =
            drawn_screen(format, tiles, screen.entries, c.tile_base, c.columns, std::max(c.scale, 1),
                         [&](const Console_entry& entry, int value) {
                             return palettes[entry.palette - c.palette_base][static_cast<std::size_t>(value)];
                         });
        EXPECT_TRUE(same_pixels(decode_png(testing::read_bytes(folder.file("screen.png"))), expected));
    });
}

// The grey of `value` of `bits_per_pixel`, evenly spaced from black to white, or from white to black.
Rgb grey_of(int value, int bits_per_pixel, bool light_first) {
    const int top = (1 << bits_per_pixel) - 1;
    const auto level = static_cast<std::uint8_t>((light_first ? top - value : value) * 255 / top);
    return {level, level, level};
}

TEST(ScreenDrawing, WithoutPalettesEachPaletteNumberHasColoursOfItsOwnAndTheFirstIsGrey) {
    const struct Case {
        const char* name;
        std::string_view map_format;
        std::string_view tile_format;
        std::uint32_t palette_base;
        std::string_view greys;  // --greys, when given
        bool light_first;        // the order of the greys drawn
    } cases[] = {
        {"cgb, light first as the Game Boy shows it", "cgb", "gb2", 0, "", true},
        {"cgb, dark first as asked, from palette 1", "cgb", "gb2", 1, "dark-first", false},
        {"nes 1bpp", "nes", "nes1", 0, "", false},
        {"snes 4bpp", "snes", "snes4", 0, "", false},
        {"gba 4bpp, all sixteen", "gba", "gba4", 0, "", false},
        {"gba 8bpp, light first as asked", "gba", "gba8", 0, "light-first", true},
        {"md", "md", "md4", 0, "", false},
        {"sms", "sms", "sms4", 0, "", false},
        {"CSV, gb2", "", "gb2", 0, "", true},
    };
    testing::for_each_case(cases, [](const Case& c) {
        std::mt19937 random(static_cast<unsigned>(c.tile_format.size() * 7 + c.palette_base));
        const Tile_format& format = tile_format(c.tile_format);
        const Map_case shape{c.name, c.map_format, c.tile_format, "", 0, c.palette_base, 16, 16, 400, 0};
        const Bytes tiles = testing::pictures::noise(
            tile_set_size(shape) * static_cast<std::uint64_t>(format.bytes), seed_from(random));
        const Screen_files screen = random_screen(shape, 16, random);
        Scoped_temp_dir folder;
        write_screen(folder, tiles, screen);
        std::vector<std::string> arguments = drawing_arguments(c.tile_format, c.map_format, shape.columns);
        add_bases(arguments, 0, c.palette_base);
        if (!c.greys.empty()) arguments.insert(arguments.end(), {"--greys", std::string(c.greys)});
        const Run_result run = testing::run_zembrill(arguments, folder.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::optional<Picture> drawn = decode_png(testing::read_bytes(folder.file("screen.png")));
        ASSERT_TRUE(drawn.has_value());
        ASSERT_EQ(drawn->width, 16u * 8);
        ASSERT_EQ(drawn->height, 25u * 8);  // 400 entries, 16 a row

        // The colour each palette number and value came out in, read off the drawing: one for each.
        std::map<std::pair<std::uint32_t, int>, Rgb> colours;
        bool one_colour_each = true;
        for_each_screen_pixel(format, tiles, screen.entries, 0, shape.columns, 1,
                              [&](std::size_t x, std::size_t y, const Console_entry& entry, int value) {
                                  const Rgb& colour = drawn->at(x, y);
                                  const auto [place, added] = colours.emplace(
                                      std::pair{entry.palette - c.palette_base, value}, colour);
                                  if (!added && !(place->second == colour)) one_colour_each = false;
                              });
        EXPECT_TRUE(one_colour_each) << "a palette's value came out in two colours";
        std::map<std::string, std::uint32_t> palette_of_colour;
        for (const auto& [key, colour] : colours) {
            const auto [palette, value] = key;
            if (palette == 0) {
                EXPECT_EQ(colour_text(colour),
                          colour_text(grey_of(value, format.bits_per_pixel, c.light_first)))
                    << value;
            }
            const auto [first, added] = palette_of_colour.emplace(colour_text(colour), palette);
            EXPECT_TRUE(added || first->second == palette)
                << "palettes " << first->second << " and " << palette << " share " << colour_text(colour);
        }
        // Up to 16 values a palette, each value its own colour too.
        if (format.bits_per_pixel <= 4) {
            EXPECT_EQ(palette_of_colour.size(), colours.size());
        }
    });
}

// --- Pictures converted to a tile set, a map and palettes, and drawn back ---

constexpr std::uint32_t SHEET_COLUMNS = 6, SHEET_ROWS = 4;

// The pixel values of a sheet of tiles, each tile in a palette of its own
// choosing: random, but for copies of every kind. Tile 7 repeats tile 4,
// tiles 5, 9 and 13 are tiles 1, 2 and 3 mirrored left to right, top to
// bottom and both ways, and tile 11 is tile 6 in the next palette.
struct Sheet_values {
    std::vector<std::array<int, 64>> tiles;
    std::vector<std::uint32_t> palettes;
};

Sheet_values sheet_values(int values, std::uint32_t palettes, std::mt19937& random) {
    Sheet_values sheet;
    for (std::uint32_t t = 0; t < SHEET_COLUMNS * SHEET_ROWS; ++t) {
        std::array<int, 64>& tile = sheet.tiles.emplace_back();
        for (int& value : tile) value = static_cast<int>(random() % static_cast<unsigned>(values));
        sheet.palettes.push_back(static_cast<std::uint32_t>(random() % palettes));
    }
    const auto mirrored = [&](std::size_t from, bool h, bool v) {
        std::array<int, 64> turned{};
        for (int y = 0; y < TILE_SIDE; ++y)
            for (int x = 0; x < TILE_SIDE; ++x)
                turned[static_cast<std::size_t>(8 * y + x)] =
                    sheet.tiles[from][static_cast<std::size_t>(8 * (v ? 7 - y : y) + (h ? 7 - x : x))];
        return turned;
    };
    sheet.tiles[7] = sheet.tiles[4], sheet.palettes[7] = sheet.palettes[4];
    sheet.tiles[5] = mirrored(1, true, false), sheet.palettes[5] = sheet.palettes[1];
    sheet.tiles[9] = mirrored(2, false, true), sheet.palettes[9] = sheet.palettes[2];
    sheet.tiles[13] = mirrored(3, true, true), sheet.palettes[13] = sheet.palettes[3];
    sheet.tiles[11] = sheet.tiles[6], sheet.palettes[11] = (sheet.palettes[6] + 1) % palettes;
    // The top-left pixel is the colour a console that shares entry 0 gives it.
    sheet.tiles[0][0] = 0;
    return sheet;
}

// Calls `visit(x, y, tile, value)` for every pixel of the sheet.
template <typename Visit>
void for_each_sheet_pixel(const Sheet_values& sheet, Visit&& visit) {
    for (std::size_t t = 0; t < sheet.tiles.size(); ++t)
        for (std::size_t p = 0; p < 64; ++p)
            visit(t % SHEET_COLUMNS * 8 + p % 8, t / SHEET_COLUMNS * 8 + p / 8, t, sheet.tiles[t][p]);
}

struct Console_colour_bits {
    unsigned r = 0, g = 0, b = 0;
    friend auto operator<=>(const Console_colour_bits&, const Console_colour_bits&) = default;
};

// `palettes` palettes of `colours` colours of `bits` a channel, every one
// distinct, colour 0 of each the same: the colour they share.
std::vector<std::vector<Console_colour_bits>> random_console_palettes(std::uint32_t palettes, int colours,
                                                                      int bits, std::mt19937& random) {
    std::set<Console_colour_bits> used;
    const auto fresh = [&] {
        for (;;) {
            const auto channel = [&] { return static_cast<unsigned>(random() % (1u << bits)); };
            const Console_colour_bits colour{channel(), channel(), channel()};
            if (used.insert(colour).second) return colour;
        }
    };
    const Console_colour_bits shared = fresh();
    std::vector<std::vector<Console_colour_bits>> result(palettes);
    for (auto& palette : result) {
        palette.push_back(shared);
        while (palette.size() < static_cast<std::size_t>(colours)) palette.push_back(fresh());
    }
    return result;
}

// An 8-bit channel whose top `bits` bits are `value`, the bits below at
// random: a console keeps a channel's top bits.
std::uint8_t picture_channel(unsigned value, int bits, std::mt19937& random) {
    return static_cast<std::uint8_t>(value << (8 - bits) | (random() & ((1u << (8 - bits)) - 1)));
}

struct Converted_case {
    std::string_view map_format;
    std::string_view tile_format;
    std::uint64_t tile_base = 0;
    std::uint32_t palette_base = 0;
};

const Converted_case CONVERTED_CASES[] = {
    {"cgb", "gb2"},  {"snes", "snes2"}, {"snes", "snes3"}, {"snes", "snes4"}, {"snes", "snes8"},
    {"gba", "gba4"}, {"gba", "gba8"},   {"md", "md4"},     {"sms", "sms4"},   {"gba", "gba4", 100, 2},
};

TEST(ScreenDrawing, APictureConvertedAndDrawnBackShowsItsColoursAtTheConsolesDepth) {
    for (const Converted_case& c : CONVERTED_CASES) {
        const Console& console = console_named(c.map_format);
        const Palette_format& colours = palette_format(c.map_format);
        const Tile_format& format = tile_format(c.tile_format);
        for (const bool transparent : {false, true}) {
            std::optional<std::size_t> unmirrored_tile_set;
            for (const bool mirrors : {false, true}) {
                SCOPED_TRACE(std::string(c.map_format) + ", " + std::string(c.tile_format) +
                             (c.tile_base > 0 ? " from tile " + std::to_string(c.tile_base) : "") +
                             (transparent ? ", transparent" : ", opaque") +
                             (mirrors ? ", default mirrors" : ", --mirrors none"));
                std::mt19937 random(static_cast<unsigned>(format.bytes * 10 + (transparent ? 1 : 0)));
                const std::uint32_t palette_count =
                    std::min<std::uint32_t>(3, console.palettes - c.palette_base);
                const int values = std::min(1 << format.bits_per_pixel, 16);
                const Sheet_values sheet = sheet_values(values, palette_count, random);
                const auto palettes =
                    random_console_palettes(palette_count, values, colours.channel_bits, random);

                // The picture, and what each of its opaque pixels shows at the console's depth.
                const std::uint32_t width = SHEET_COLUMNS * 8, height = SHEET_ROWS * 8;
                const int channels = transparent ? 4 : 3;
                std::vector<std::uint16_t> samples(std::size_t{width} * height *
                                                   static_cast<std::size_t>(channels));
                Picture expected{width, height, Colours(std::size_t{width} * height)};
                std::vector<bool> see_through(expected.pixels.size(), false);
                for_each_sheet_pixel(sheet, [&](std::size_t x, std::size_t y, std::size_t tile, int value) {
                    const Console_colour_bits& colour =
                        palettes[sheet.palettes[tile]][static_cast<std::size_t>(value)];
                    const std::size_t at = y * width + x;
                    std::uint16_t* sample = &samples[at * static_cast<std::size_t>(channels)];
                    const int bits = colours.channel_bits;
                    sample[0] = picture_channel(colour.r, bits, random);
                    sample[1] = picture_channel(colour.g, bits, random);
                    sample[2] = picture_channel(colour.b, bits, random);
                    if (transparent) {
                        see_through[at] = value == 0;
                        sample[3] = value == 0 ? 0 : 255;
                    }
                    expected.pixels[at] = {shown_channel(colour.r, bits), shown_channel(colour.g, bits),
                                           shown_channel(colour.b, bits)};
                });
                Scoped_temp_dir folder;
                testing::write_bytes(
                    folder.file("picture.png"),
                    testing::pictures::write_png(testing::pictures::picture_spec(
                        width, height, transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 8,
                        samples)));

                std::vector<std::string> convert = {"picture.png",  "--image",
                                                    "--format",     std::string(c.tile_format),
                                                    "--tileset",    "tiles.bin",
                                                    "--map",        "map.bin",
                                                    "--map-format", std::string(c.map_format),
                                                    "--palettes",   "palettes.bin",
                                                    "--quiet"};
                if (console.attribute_bytes > 0) convert.insert(convert.end(), {"--attr-map", "attr.bin"});
                if (!mirrors) convert.insert(convert.end(), {"--mirrors", "none"});
                add_bases(convert, c.tile_base, c.palette_base);
                const Run_result converted = testing::run_zembrill(convert, folder.path());
                ASSERT_EQ(converted.status, 0) << converted.err;

                std::vector<std::string> draw = drawing_arguments(c.tile_format, c.map_format, SHEET_COLUMNS);
                draw.insert(draw.end(), {"--png-palettes", "palettes.bin", "--palette-format",
                                         std::string(c.map_format)});
                add_bases(draw, c.tile_base, c.palette_base);
                const Run_result drawn = testing::run_zembrill(draw, folder.path());
                ASSERT_EQ(drawn.status, 0) << drawn.err;

                // A transparent pixel shows entry 0 of its tile's palette.
                const std::vector<Console_entry> entries =
                    read_map_file(console, testing::read_bytes(folder.file("map.bin")).value_or(Bytes{}),
                                  testing::read_bytes(folder.file("attr.bin")).value_or(Bytes{}));
                ASSERT_EQ(entries.size(), sheet.tiles.size());
                const std::vector<Colours> written = read_palette_file(
                    colours, testing::read_bytes(folder.file("palettes.bin")).value_or(Bytes{}),
                    std::size_t{1} << format.bits_per_pixel);
                for (std::size_t at = 0; at < see_through.size(); ++at) {
                    if (!see_through[at]) continue;
                    const std::size_t tile = at / width / 8 * SHEET_COLUMNS + at % width / 8;
                    const std::uint32_t palette = entries[tile].palette - c.palette_base;
                    ASSERT_LT(palette, written.size());
                    expected.pixels[at] = written[palette][0];
                }
                EXPECT_TRUE(
                    same_pixels(decode_png(testing::read_bytes(folder.file("screen.png"))), expected));

                // The mirrored copies are the same tiles through the map's flips, or tiles of their own.
                const std::size_t tile_set =
                    testing::read_bytes(folder.file("tiles.bin")).value_or(Bytes{}).size();
                if (!mirrors) unmirrored_tile_set = tile_set;
                if (mirrors && unmirrored_tile_set) {
                    EXPECT_EQ(tile_set + 3 * static_cast<std::size_t>(format.bytes), *unmirrored_tile_set);
                }
            }
        }
    }
}

TEST(ScreenDrawing, AGreyPictureConvertedForAMapWithoutPalettesIsDrawnBackInItsGreys) {
    const struct Case {
        const char* name;
        std::string_view map_format;
        std::string_view tile_format;
        std::string_view greys;
    } cases[] = {
        {"gb, light first", "gb", "gb2", "light-first"},
        {"gb, dark first", "gb", "gb2", "dark-first"},
        {"nes, dark first", "nes", "nes2", "dark-first"},
        {"nes 1bpp, light first", "nes", "nes1", "light-first"},
    };
    testing::for_each_case(cases, [](const Case& c) {
        const Tile_format& format = tile_format(c.tile_format);
        std::mt19937 random(static_cast<unsigned>(format.bits_per_pixel));
        const Sheet_values sheet = sheet_values(1 << format.bits_per_pixel, 1, random);
        const std::uint32_t width = SHEET_COLUMNS * 8, height = SHEET_ROWS * 8;
        std::vector<std::uint16_t> samples(std::size_t{width} * height);
        Picture expected{width, height, Colours(samples.size())};
        for_each_sheet_pixel(sheet, [&](std::size_t x, std::size_t y, std::size_t, int value) {
            const Rgb grey = grey_of(value, format.bits_per_pixel, c.greys == "light-first");
            samples[y * width + x] = grey.r;
            expected.at(x, y) = grey;
        });
        Scoped_temp_dir folder;
        testing::write_bytes(folder.file("picture.png"), testing::pictures::grey_png(width, height, samples));
        const Run_result converted =
            testing::run_zembrill({"picture.png", "--image", "--format", std::string(c.tile_format),
                                   "--tileset", "tiles.bin", "--map", "map.bin", "--map-format",
                                   std::string(c.map_format), "--greys", std::string(c.greys), "--quiet"},
                                  folder.path());
        ASSERT_EQ(converted.status, 0) << converted.err;
        std::vector<std::string> draw = drawing_arguments(c.tile_format, c.map_format, SHEET_COLUMNS);
        draw.insert(draw.end(), {"--greys", std::string(c.greys)});
        const Run_result drawn = testing::run_zembrill(draw, folder.path());
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        EXPECT_TRUE(same_pixels(decode_png(testing::read_bytes(folder.file("screen.png"))), expected));
        // Only exact copies are repeats (with one palette, tile 11 is one too): the map cannot flip.
        const std::set<std::array<int, 64>> distinct(sheet.tiles.begin(), sheet.tiles.end());
        EXPECT_EQ(testing::read_bytes(folder.file("tiles.bin")).value_or(Bytes{}).size(),
                  distinct.size() * static_cast<std::size_t>(format.bytes));
    });
}

// --- Inputs that cannot be drawn from ---

TEST(ScreenDrawing, AnInputThatCannotBeDrawnFromEndsTheRunAndWritesNothing) {
    // Ten gb2 tiles, two cgb palettes of four colours, and 257 palettes: more than a picture can number.
    const Bytes tiles = testing::pictures::noise(10 * 16, 5);
    const Bytes palettes = testing::pictures::noise(2 * 4 * 2, 6);
    const Bytes too_many_palettes = testing::pictures::noise(257 * 4 * 2, 7);
    const std::string csv_header = "tile,unique,first,mirror\n";
    struct Case {
        const char* name;
        std::vector<std::string> options;  // after the tile set, the picture and the map
        std::optional<Bytes> map, attributes;
        std::string out;
        std::string err = "";
    };
    const Case cases[] = {
        {"a tile past the tile set",
         {"--map-format", "gb"},
         Bytes{0, 9, 10, 3},
         std::nullopt,
         "Entry 2 of the map (row 0, column 2) names tile 10; the tile set has 10 tiles."},
        {"a tile past the tile set from its base",
         {"--map-format", "gb", "--tile-base", "4"},
         Bytes{4, 5, 6, 14},
         std::nullopt,
         "Entry 3 of the map (row 1, column 0) names tile 14; the tile set has 10 tiles, from 4."},
        {"a palette past the palette file",
         {"--map-format", "cgb", "--png-attr-map", "map.attr", "--png-palettes", "given.pal",
          "--palette-format", "cgb"},
         Bytes{0, 1, 2, 3, 4},
         Bytes{1, 0, 0, 0, 2},
         "Entry 4 of the map (row 1, column 1) names palette 2; the palette file holds 2 palettes."},
        {"more palettes than a picture numbers",
         {"--map-format", "gb", "--png-palettes", "many.pal", "--palette-format", "cgb"},
         Bytes{0},
         std::nullopt,
         "The palette file many.pal cannot be drawn from: it holds more than 256 palettes."},
        {"a tile below the tile base",
         {"--map-format", "gb", "--tile-base", "2"},
         Bytes{2, 3, 1},
         std::nullopt,
         "Entry 2 of the map (row 0, column 2) names tile 1, below --tile-base 2."},
        {"a palette below the palette base",
         {"--map-format", "gba", "--palette", "3"},
         Bytes{0, 0x30, 1, 0x20},
         std::nullopt,
         "Entry 1 of the map (row 0, column 1) names palette 2, below --palette 3."},
        {"a map of no whole entries",
         {"--map-format", "snes"},
         Bytes{0, 0, 1},
         std::nullopt,
         "The map file map.bin cannot be drawn from: 3 bytes are no whole number of snes entries of 2 "
         "bytes."},
        {"an attribute map of the wrong size",
         {"--map-format", "cgb", "--png-attr-map", "map.attr"},
         Bytes{0, 1, 2},
         Bytes{0, 0},
         "The attribute map file map.attr cannot be drawn from: it has 2 entries; the map has 3."},
        {"a CSV line that is wrong",
         {},
         std::nullopt,
         std::nullopt,
         "The map file map.bin cannot be drawn from: line 3: the mirror must be none, h, v or hv."},
        {"no map file",
         {"--map-format", "gb"},
         std::nullopt,
         std::nullopt,
         "Map file not found: map.bin.",
         "zembrill: map.bin: " + std::string(std::strerror(ENOENT)) + "\n"},
        {"no attribute map file",
         {"--map-format", "cgb", "--png-attr-map", "map.attr"},
         Bytes{0},
         std::nullopt,
         "Attribute map file not found: map.attr.",
         "zembrill: map.attr: " + std::string(std::strerror(ENOENT)) + "\n"},
        {"no palette file",
         {"--map-format", "gb", "--png-palettes", "missing.pal", "--palette-format", "cgb"},
         Bytes{0},
         std::nullopt,
         "Palette file not found: missing.pal.",
         "zembrill: missing.pal: " + std::string(std::strerror(ENOENT)) + "\n"},
    };
    testing::for_each_case(cases, [&](const Case& c) {
        Scoped_temp_dir folder;
        testing::write_bytes(folder.file("tiles.bin"), tiles);
        testing::write_bytes(folder.file("given.pal"), palettes);
        testing::write_bytes(folder.file("many.pal"), too_many_palettes);
        if (c.map) testing::write_bytes(folder.file("map.bin"), *c.map);
        if (c.attributes) testing::write_bytes(folder.file("map.attr"), *c.attributes);
        if (c.options.empty()) {
            const std::string text = csv_header + "0,0,0,none\n1,1,1,x\n";
            testing::write_bytes(folder.file("map.bin"), Bytes(text.begin(), text.end()));
        }
        const std::vector<std::string> before = folder.names();
        std::vector<std::string> arguments = {"tiles.bin", "--format", "gb2",       "--png", "screen.png",
                                              "--png-map", "map.bin",  "--columns", "3",     "--quiet"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Run_result run = testing::run_zembrill(arguments, folder.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out + "\n");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(folder.names(), before);
    });
}

// --- A large screen ---

// The most memory a run held at once, in KiB, as GNU time (the launcher
// `peak_launcher` puts in front) wrote it to `file`; nothing when it wrote none.
// The system's own account of a child the test reaps would not do: a child
// started by vfork and exec carries the test's highest mark over into its own.
std::optional<std::uint64_t> peak_kib(const std::string& file) {
    const std::optional<Bytes> text = testing::read_bytes(file);
    if (!text || text->empty()) return std::nullopt;
    return std::stoull(std::string(text->begin(), text->end()));
}

constexpr const char* GNU_TIME = "/usr/bin/time";

// 512 x 512 gba entries into 1024 tiles in 16 palettes: a 4096 x 4096 picture,
// in RGB since its colours pass a PNG palette. The picture is drawn and
// compressed in bands as the tiles come, so the run holds a few bands per
// thread, not the picture's 48 MiB: on two processors, less than half of it
// more than a screen of four entries takes.
TEST(ScreenDrawing, ALargeScreenIsDrawnWithoutHoldingItsPicture) {
    constexpr int COLUMNS = 512;
    constexpr std::size_t ENTRIES = std::size_t{COLUMNS} * COLUMNS;
    const Console& console = console_named("gba");
    const Tile_format& format = tile_format("gba4");
    const Palette_format& colours = palette_format("gba");
    std::mt19937 random(512);
    const Bytes tiles = testing::pictures::noise(console.tile_numbers * 32, seed_from(random));
    const Bytes palette_file = testing::pictures::noise(16 * 16 * 2, seed_from(random));
    const std::vector<Colours> palettes = read_palette_file(colours, palette_file, 16);
    const Screen_files screen = random_map(console, ENTRIES, 0, console.tile_numbers, 0, 16, random);
    const Screen_files four = random_map(console, 4, 0, console.tile_numbers, 0, 16, random);

    Scoped_temp_dir folder;
    write_screen(folder, tiles, screen);
    testing::write_bytes(folder.file("four.bin"), four.map);
    testing::write_bytes(folder.file("palettes.bin"), palette_file);
    const bool timed = std::filesystem::exists(GNU_TIME) && std::getenv("ZEMBRILL_WRAPPER") == nullptr;
    const auto drawing = [&](const std::string& map, const std::string& peak) {
        std::vector<std::string> arguments = drawing_arguments("gba4", "gba", COLUMNS);
        arguments[static_cast<std::size_t>(std::find(arguments.begin(), arguments.end(), "map.bin") -
                                           arguments.begin())] = map;
        arguments.insert(arguments.end(), {"--png-palettes", "palettes.bin", "--palette-format", "gba"});
        testing::Run_options options;
        options.launcher = testing::on_processors(2);
        if (timed)
            options.launcher.insert(options.launcher.end(), {GNU_TIME, "-f", "%M", "-o", folder.file(peak)});
        return testing::run_zembrill(arguments, folder.path(), options);
    };
    const Run_result small = drawing("four.bin", "four.peak");
    ASSERT_EQ(small.status, 0) << small.err;
    const Run_result large = drawing("map.bin", "large.peak");
    ASSERT_EQ(large.status, 0) << large.err;

    const Picture expected = drawn_screen(format, tiles, screen.entries, 0, COLUMNS, 1,
                                          [&](const Console_entry& entry, int value) {
                                              return palettes[entry.palette][static_cast<std::size_t>(value)];
                                          });
    EXPECT_TRUE(same_pixels(decode_png(testing::read_bytes(folder.file("screen.png"))), expected));

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "the address sanitizer keeps freed memory: the peak says nothing of what the program holds";
#endif
    if (!timed) GTEST_SKIP() << "no " << GNU_TIME << " to measure the program alone (or a wrapper runs it)";
    const std::optional<std::uint64_t> small_peak = peak_kib(folder.file("four.peak"));
    const std::optional<std::uint64_t> large_peak = peak_kib(folder.file("large.peak"));
    ASSERT_TRUE(small_peak && large_peak);
    const std::uint64_t picture_kib = std::uint64_t{expected.width} * expected.height * 3 / 1024;
    EXPECT_LT(*large_peak, *small_peak + picture_kib / 2)
        << "four entries took " << *small_peak << " KiB; the picture is " << picture_kib << " KiB";
}

}  // namespace
}  // namespace zembrill
