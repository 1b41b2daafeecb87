// Pictures as the program's input, end to end: a picture drawn from known
// tiles counts and converts as a raw file of the same tiles does, in every
// layout and both orders, however its samples are stored; the program's own
// pictures read back; and every picture that cannot be read is refused with
// one message and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/tile_picture.h"
#include "model/tile_format.h"
#include "picture_compare.h"
#include "picture_fixtures.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;
using testing::Run_result;
using testing::Scoped_temp_dir;
using namespace testing::pictures;

const char* order_name(Picture_order order) {
    return order == Picture_order::rows_first ? "rows first" : "columns first";
}

// The tile `tile` turned left to right and/or top to bottom.
Bytes mirrored(const Tile_layout& layout, const std::uint8_t* tile, bool left_right, bool top_bottom) {
    Bytes turned(static_cast<std::size_t>(layout.bytes), 0);
    for (int y = 0; y < TILE_SIDE; ++y)
        for (int x = 0; x < TILE_SIDE; ++x)
            set_pixel_value(layout, turned.data(), top_bottom ? 7 - y : y, left_right ? 7 - x : x,
                            pixel_value(layout, tile, y, x));
    return turned;
}

void put_tile(Tile_sheet& sheet, std::size_t at, const Bytes& tile) {
    std::copy(tile.begin(), tile.end(), sheet.tiles.begin() + static_cast<long>(at * tile.size()));
}

// 6 x 4 tiles of every palette number the layout leaves room for, with
// repeats of every kind: exact, left to right, top to bottom, both ways.
Tile_sheet sheet_with_repeats(const Tile_layout& layout, unsigned seed) {
    Tile_sheet sheet = random_sheet(layout, 6, 4, 256 >> layout.bits_per_pixel, seed);
    const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
    auto tile = [&](std::size_t i) { return sheet.tiles.data() + i * tile_bytes; };
    put_tile(sheet, 7, Bytes(tile(1), tile(1) + tile_bytes));
    put_tile(sheet, 9, mirrored(layout, tile(2), true, false));
    put_tile(sheet, 13, mirrored(layout, tile(3), false, true));
    put_tile(sheet, 20, mirrored(layout, tile(0), true, true));
    put_tile(sheet, 23, Bytes(tile(7), tile(7) + tile_bytes));
    return sheet;
}

Bytes file_or_empty(const std::string& path) {
    return testing::read_bytes(path).value_or(Bytes{});
}

// The greys the picture output draws raw tiles of `layout` in, as --png-colors gives them.
std::string grey_colours(const Tile_layout& layout) {
    std::string list;
    for (int value = 0; value < (1 << layout.bits_per_pixel); ++value) {
        const Rgb grey = pixel_colour(layout.bits_per_pixel, value, false, grey_order_of(layout));
        char text[8];
        std::snprintf(text, sizeof text, "%02x%02x%02x", grey.r, grey.g, grey.b);
        if (value > 0) list += ',';
        list += text;
    }
    return list;
}

TEST(ImageInput, CountsAndConvertsAsRawTilesInEveryLayoutAndOrder) {
    for (const Tile_layout& layout : tile_layouts()) {
        for (const Picture_order order : {Picture_order::rows_first, Picture_order::columns_first}) {
            SCOPED_TRACE(std::string(layout.name) + ", " + order_name(order));
            Scoped_temp_dir folder;
            const Tile_sheet sheet = sheet_with_repeats(layout, 3);
            testing::write_bytes(folder.file("tiles.bin"), sheet.tiles);
            testing::write_bytes(folder.file("sheet.png"),
                                 indexed_png(48, 32, indices_of(layout, sheet, order)));
            const std::string bank = std::to_string(10 * layout.bytes);
            auto run = [&](std::vector<std::string> input, const std::string& prefix, const char* most) {
                std::vector<std::string> arguments = std::move(input);
                const std::vector<std::string> options = {
                    "--format", std::string(layout.name), "--stats", "--bank", bank, "--max", most,
                    "--tileset", prefix + ".set", "--map", prefix + ".csv", "--png", prefix + ".png",
                    // As raw tiles are drawn, not in the picture's
                    // own colours and width.
                    "--columns", "16", "--png-colors", grey_colours(layout)};
                arguments.insert(arguments.end(), options.begin(), options.end());
                return testing::run_zembrill(arguments, folder.path());
            };
            std::vector<std::string> picture_input = {"sheet.png", "--image"};
            if (order == Picture_order::columns_first) picture_input.push_back("--columns-first");
            // 24 tiles, 5 of them repeats; the second bank holds 10 unique tiles, over a limit of 9:
            // neither run writes its outputs.
            const Run_result raw_over = run({"tiles.bin"}, "raw", "9");
            const Run_result picture_over = run(picture_input, "picture", "9");
            EXPECT_EQ(raw_over.status, 3) << raw_over.out;
            EXPECT_NE(raw_over.out.find("Unique tiles: 19\n"), std::string::npos) << raw_over.out;
            EXPECT_EQ(picture_over.status, raw_over.status);
            EXPECT_EQ(picture_over.out, raw_over.out);
            for (const char* output : {".set", ".csv", ".png"}) {
                EXPECT_FALSE(std::filesystem::exists(folder.file(std::string("raw") + output))) << output;
                EXPECT_FALSE(std::filesystem::exists(folder.file(std::string("picture") + output))) << output;
            }
            const Run_result raw = run({"tiles.bin"}, "raw", "10");
            const Run_result picture = run(picture_input, "picture", "10");
            EXPECT_EQ(raw.status, 0) << raw.out;
            EXPECT_EQ(picture.status, raw.status);
            EXPECT_EQ(picture.out, raw.out);
            EXPECT_EQ(picture.err, raw.err);
            for (const char* output : {".set", ".csv", ".png"}) {
                SCOPED_TRACE(output);
                const Bytes expected = file_or_empty(folder.file(std::string("raw") + output));
                EXPECT_FALSE(expected.empty());
                const Bytes got = file_or_empty(folder.file(std::string("picture") + output));
                if (std::string(output) == ".png") {
                    EXPECT_TRUE(testing::same_picture(got, expected));
                } else {
                    EXPECT_EQ(got, expected);
                }
            }
        }
    }
}

// Enough tiles to be scanned on a team of threads: the blocks of the
// picture follow each other as those of the raw file do.
TEST(ImageInput, ALargePictureCountsAsItsRawTiles) {
    Scoped_temp_dir folder;
    const Tile_layout& layout = *find_layout("gba8");
    const Tile_sheet pool = random_sheet(layout, 100, 50, 1, 9);
    Tile_sheet sheet{256, 512, {}, Bytes(256 * 512, 0)};
    const Bytes picks = noise(sheet.palettes.size() * 2, 4);
    const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
    for (std::size_t i = 0; i < sheet.palettes.size(); ++i) {
        const std::size_t from = (std::size_t{picks[2 * i]} << 8 | picks[2 * i + 1]) % 5000;
        sheet.tiles.insert(sheet.tiles.end(), pool.tiles.begin() + static_cast<long>(from * tile_bytes),
                           pool.tiles.begin() + static_cast<long>((from + 1) * tile_bytes));
    }
    ASSERT_EQ(sheet.tiles.size(), std::size_t{8} << 20);
    testing::write_bytes(folder.file("tiles.bin"), sheet.tiles);
    testing::write_bytes(folder.file("sheet.png"),
                         indexed_png(2048, 4096, indices_of(layout, sheet, Picture_order::rows_first)));
    const std::vector<std::string> options = {"--format", "gba8", "--stats", "--bank", "0x100000"};
    std::vector<std::string> raw_run = {"tiles.bin", "--tileset", "raw.set"};
    std::vector<std::string> picture_run = {"sheet.png", "--image", "--tileset", "picture.set"};
    raw_run.insert(raw_run.end(), options.begin(), options.end());
    picture_run.insert(picture_run.end(), options.begin(), options.end());
    const Run_result raw = testing::run_zembrill(raw_run, folder.path());
    const Run_result picture = testing::run_zembrill(picture_run, folder.path());
    ASSERT_EQ(raw.status, 0) << raw.out;
    EXPECT_EQ(picture.status, 0) << picture.out;
    EXPECT_EQ(picture.out, raw.out);
    EXPECT_EQ(file_or_empty(folder.file("picture.set")), file_or_empty(folder.file("raw.set")));
}

// Raw tiles -> the picture output -> a picture input -> the tile set: the
// unique tiles again. Layouts of 8 bits per pixel have more values than a
// palette has room for beside the tint of the repeats, so the picture output
// draws them in RGB, which cannot be read back.
TEST(ImageInput, TheProgramsOwnPicturesGiveBackTheUniqueTiles) {
    for (const Tile_layout& layout : tile_layouts()) {
        SCOPED_TRACE(layout.name);
        Scoped_temp_dir folder;
        const Tile_sheet sheet = sheet_with_repeats(layout, 5);
        testing::write_bytes(folder.file("tiles.bin"), sheet.tiles);
        const std::string format(layout.name);
        const Run_result drawn =
            testing::run_zembrill({"tiles.bin", "--format", format, "--tileset", "raw.set", "--png",
                                   "tiles.png", "--columns", "1", "--scale", "1"},
                                  folder.path());
        ASSERT_EQ(drawn.status, 0) << drawn.out;
        const Run_result read = testing::run_zembrill(
            {"tiles.png", "--image", "--format", format, "--tileset", "back.set"}, folder.path());
        // Drawn in RGB, the picture is read by its colours, whose order in
        // the palette is the program's choice, not the values drawn.
        if (layout.bits_per_pixel == 8) continue;
        EXPECT_EQ(read.status, 0) << read.out;
        EXPECT_EQ(read.out, drawn.out);
        EXPECT_EQ(file_or_empty(folder.file("back.set")), file_or_empty(folder.file("raw.set")));
    }
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// 16 x 16 pixels of `base`, with the pixel at (x, y) set to `value`.
std::vector<std::uint16_t> with_pixel(std::uint16_t base, std::size_t x, std::size_t y, std::uint16_t value) {
    std::vector<std::uint16_t> samples(16 * 16, base);
    samples[y * 16 + x] = value;
    return samples;
}

TEST(ImageInput, RefusesEveryPictureItCannotReadAndWritesNothing) {
    const Bytes indices = noise(64 * 64, 1);
    const Bytes noisy = indexed_png(64, 64, std::vector<std::uint16_t>(indices.begin(), indices.end()));
    struct Case {
        const char* name;
        Bytes png;  // none written when empty: the file is missing
        std::string out;
        std::string err = "";
        std::string path = "picture.png";  // the file read
    };
    // More tiles than a block holds, the last row of tiles mixing palettes:
    // the first blocks have gone to the outputs when the error comes.
    std::vector<std::uint16_t> many_tiles(std::size_t{1024} * 1056, 1);
    many_tiles[std::size_t{1050} * 1024 + 1000] = 5;
    std::vector<std::uint16_t> five_colours(64 * 3, 0);
    for (std::uint16_t pixel = 1; pixel < 5; ++pixel)
        five_colours[pixel * 3] = static_cast<std::uint16_t>(pixel * 40);
    const Bytes five_colour_tile = write_png(picture_spec(8, 8, PNG_COLOR_TYPE_RGB, 8, five_colours));
    const Case cases[] = {
        {"no file", {}, "File not found.", "zembrill: picture.png: No such file or directory\n"},
        {"not a PNG file", testing::bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
         "Not a PNG file."},
        {"truncated", cut(noisy, noisy.size() / 2), "The PNG file ends before its picture does."},
        {"a header that gives more rows than there are",
         with_header_size(indexed_png(16, 8, std::vector<std::uint16_t>(128, 1)), 16, 16),
         "The image data ends after 8 of the 16 rows the header gives."},
        {"a header of 100000 x 100000 pixels over 8 rows",
         with_header_size(grey_png(100000, 8, std::vector<std::uint16_t>(800000, 1), 1), 100000, 100000),
         "The image data ends after 8 of the 100000 rows the header gives."},
        {"a partly transparent pixel", flat_png(PNG_COLOR_TYPE_RGB_ALPHA, 8, 9),
         "Pixel (0, 0) is partly transparent (alpha 9); a pixel must be opaque or wholly transparent."},
        {"a tile of more colours than a palette holds", five_colour_tile,
         "The tile at column 0, row 0 has 5 colours; a palette has room for 4."},
        {"not whole tiles", indexed_png(20, 16, std::vector<std::uint16_t>(320, 0)),
         "The picture is 20 x 16 pixels; its width and height must be multiples of 8."},
        // In the second row of tiles: the first row has gone to the outputs by then.
        {"mixed palettes", indexed_png(16, 16, with_pixel(1, 5, 14, 9)),
         "The tile at column 0, row 1 (pixels 0,8 to 7,15) mixes colours of palettes 0 and 2 (4 colours "
         "each)."},
        {"mixed palettes after the first blocks", indexed_png(1024, 1056, many_tiles),
         "The tile at column 125, row 131 (pixels 1000,1048 to 1007,1055) mixes colours of palettes 0 and 1 "
         "(4 "
         "colours each)."},
        // Reading the memory of a process at address 0 fails.
        {"reading fails",
         {},
         "File could not be read.",
         "zembrill: /proc/self/mem: Input/output error\n",
         "/proc/self/mem"},
        {"an unknown grey", grey_png(16, 16, with_pixel(85, 2, 9, 7)),
         "Pixel (2, 9) is grey 7, none of the 4 greys of NES 2bpp (0, 85, 170, 255)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scoped_temp_dir folder;
        if (!c.png.empty()) testing::write_bytes(folder.file("picture.png"), c.png);
        const std::vector<std::string> before = folder.names();
        const Run_result run = testing::run_zembrill(
            {c.path, "-1", "--image", "--tileset", "set.bin", "--map", "map.csv", "--png", "out.png"},
            folder.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, testing::BANNER + c.out + "\n");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(folder.names(), before);
        const Run_result json = testing::run_zembrill({c.path, "-1", "--image", "--json"}, folder.path());
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.out, "{\n  \"input\": \"" + c.path + "\",\n  \"error\": \"" + c.out +
                                "\",\n  \"status\": 1\n}\n");
    }
}

// How the samples are stored (interlaced, greys of 16 bits, an indexed
// picture's tRNS chunk) changes nothing the program writes or says.
TEST(ImageInput, ReadsInterlacedSixteenBitAndSeeThroughPicturesAsThePlainOnes) {
    struct Case {
        const char* name;
        const char* format;
        bool grey;
        std::function<void(Png_recipe&)> change;
    };
    const auto adam7 = [](Png_recipe& recipe) { recipe.interlace = PNG_INTERLACE_ADAM7; };
    const Case cases[] = {
        {"interlaced", "snes4", false, adam7},
        {"a tRNS chunk", "snes4", false,
         [](Png_recipe& recipe) {
             recipe.palette_alpha = {0, 128, 255};
         }},
        {"greys of 16 bits, interlaced", "gb2", true,
         [&](Png_recipe& recipe) {
             adam7(recipe);
             recipe.bit_depth = 16;
             for (std::uint16_t& sample : recipe.samples) sample = static_cast<std::uint16_t>(sample * 257);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scoped_temp_dir folder;
        const Tile_layout& layout = *find_layout(c.format);
        const Tile_sheet sheet = sheet_with_repeats(layout, 6);
        Png_recipe plain = picture_spec(48, 32, c.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE, 8,
                                        indices_of(layout, sheet, Picture_order::rows_first));
        if (c.grey)
            for (std::uint16_t& sample : plain.samples)
                sample = static_cast<std::uint16_t>(pixel_colour(layout.bits_per_pixel, sample & 3, false).r);
        Png_recipe stored = plain;
        c.change(stored);
        testing::write_bytes(folder.file("plain.png"), write_png(plain));
        testing::write_bytes(folder.file("stored.png"), write_png(stored));
        auto run = [&](const std::string& name) {
            return testing::run_zembrill({name + ".png", "--image", "--format", c.format, "--stats",
                                          "--tileset", name + ".set", "--map", name + ".csv"},
                                         folder.path());
        };
        const Run_result expected = run("plain");
        ASSERT_EQ(expected.status, 0) << expected.out;
        const Run_result got = run("stored");
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(file_or_empty(folder.file("stored.set")), file_or_empty(folder.file("plain.set")));
        EXPECT_EQ(file_or_empty(folder.file("stored.csv")), file_or_empty(folder.file("plain.csv")));
    }
}

TEST(ImageInput, TellsThePictureInJson) {
    Scoped_temp_dir folder;
    const Tile_layout& layout = *find_layout("snes4");
    const Tile_sheet sheet = sheet_with_repeats(layout, 8);
    testing::write_bytes(folder.file("sheet.png"),
                         indexed_png(48, 32, indices_of(layout, sheet, Picture_order::columns_first)));
    const Run_result run = testing::run_zembrill(
        {"sheet.png", "-3", "--image", "--columns-first", "--json", "--mirrors", "none"}, folder.path());
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string start =
        "{\n  \"input\": \"sheet.png\",\n  \"input_kind\": \"picture\",\n  \"picture\": {\n    \"width\": "
        "48,\n"
        "    \"height\": 32,\n    \"order\": \"columns\"\n  },\n  \"format\": \"snes4\",\n";
    EXPECT_EQ(run.out.substr(0, start.size()), start);
    // Two exact repeats; the mirrored ones count as tiles of their own.
    EXPECT_NE(run.out.find("\"region\": {\n    \"offset\": 0,\n    \"length\": 768\n  },"),
              std::string::npos);
    EXPECT_NE(run.out.find("\"tiles\": 24,\n  \"unique\": 22,"), std::string::npos);
}

// A console's map from a picture: each entry's palette field is its tile's
// palette number in the picture (in place of --palette); the rest of the
// entry is that of the raw tiles.
TEST(ImageInput, TheConsolesMapTakesEachTilesPaletteFromThePicture) {
    Scoped_temp_dir folder;
    const Tile_layout& layout = *find_layout("snes4");
    Tile_sheet sheet = sheet_with_repeats(layout, 12);
    // The palette field of a snes entry has 3 bits, bits 10 to 12.
    for (std::uint8_t& palette : sheet.palettes) palette = static_cast<std::uint8_t>(palette % 8);
    testing::write_bytes(folder.file("tiles.bin"), sheet.tiles);
    testing::write_bytes(folder.file("sheet.png"),
                         indexed_png(48, 32, indices_of(layout, sheet, Picture_order::rows_first)));
    const Run_result raw = testing::run_zembrill(
        {"tiles.bin", "-3", "--map", "raw.map", "--map-format", "snes", "--palette", "5"}, folder.path());
    const Run_result picture = testing::run_zembrill(
        {"sheet.png", "-3", "--image", "--map", "picture.map", "--map-format", "snes"}, folder.path());
    ASSERT_EQ(raw.status, 0) << raw.out;
    ASSERT_EQ(picture.status, 0) << picture.out;
    EXPECT_EQ(picture.out, raw.out);
    const Bytes raw_map = file_or_empty(folder.file("raw.map"));
    const Bytes picture_map = file_or_empty(folder.file("picture.map"));
    ASSERT_EQ(raw_map.size(), 2 * sheet.palettes.size());
    ASSERT_EQ(picture_map.size(), raw_map.size());
    constexpr unsigned PALETTE_BITS = 7u << 10;
    for (std::size_t i = 0; i < sheet.palettes.size(); ++i) {
        SCOPED_TRACE(i);
        const unsigned raw_entry = raw_map[2 * i] | unsigned{raw_map[2 * i + 1]} << 8;
        const unsigned picture_entry = picture_map[2 * i] | unsigned{picture_map[2 * i + 1]} << 8;
        EXPECT_EQ((raw_entry & PALETTE_BITS) >> 10, 5u);
        EXPECT_EQ((picture_entry & PALETTE_BITS) >> 10, sheet.palettes[i]);
        EXPECT_EQ(picture_entry & ~PALETTE_BITS, raw_entry & ~PALETTE_BITS);
    }
}

// A palette number that the map's field cannot hold is not cut down to fit:
// the map is not written, and the message names the first such tile.
TEST(ImageInput, APaletteTheMapCannotHoldWritesNoMap) {
    Scoped_temp_dir folder;
    const Tile_layout& layout = *find_layout("snes4");
    Tile_sheet sheet = sheet_with_repeats(layout, 12);
    for (std::uint8_t& palette : sheet.palettes) palette = static_cast<std::uint8_t>(palette % 8);
    sheet.palettes[7] = 9;
    sheet.palettes[15] = 12;
    testing::write_bytes(folder.file("sheet.png"),
                         indexed_png(48, 32, indices_of(layout, sheet, Picture_order::rows_first)));
    const Run_result run = testing::run_zembrill(
        {"sheet.png", "-3", "--image", "--map", "sheet.map", "--map-format", "snes"}, folder.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, testing::BANNER +
                           "Unique tiles: 19\nTile 7 of the picture has palette 9, which does not fit a "
                           "snes map: its palettes are 0–7.\n");
    EXPECT_FALSE(testing::read_bytes(folder.file("sheet.map")));
}

// Tiles already in video memory count as they do for raw tiles.
TEST(ImageInput, KnownTilesCountAsForRawTiles) {
    Scoped_temp_dir folder;
    const Tile_layout& layout = *find_layout("gb2");
    const Tile_sheet sheet = sheet_with_repeats(layout, 14);
    const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
    // Two tiles of the sheet, one mirrored, and one of its own.
    Bytes known(sheet.tiles.begin() + static_cast<long>(4 * tile_bytes),
                sheet.tiles.begin() + static_cast<long>(5 * tile_bytes));
    const Bytes turned = mirrored(layout, sheet.tiles.data() + 11 * tile_bytes, true, true);
    known.insert(known.end(), turned.begin(), turned.end());
    const Bytes own = noise(tile_bytes, 77);
    known.insert(known.end(), own.begin(), own.end());
    testing::write_bytes(folder.file("known.bin"), known);
    testing::write_bytes(folder.file("tiles.bin"), sheet.tiles);
    testing::write_bytes(folder.file("sheet.png"),
                         indexed_png(48, 32, indices_of(layout, sheet, Picture_order::columns_first)));
    const Run_result raw = testing::run_zembrill(
        {"tiles.bin", "-2", "--known", "known.bin", "--stats", "--tileset", "raw.set", "--map", "raw.csv"},
        folder.path());
    const Run_result picture =
        testing::run_zembrill({"sheet.png", "-2", "--image", "--columns-first", "--known", "known.bin",
                               "--stats", "--tileset", "picture.set", "--map", "picture.csv"},
                              folder.path());
    ASSERT_EQ(raw.status, 0) << raw.out;
    EXPECT_NE(raw.out.find("Repeats of known tiles: 2\n"), std::string::npos) << raw.out;
    EXPECT_EQ(picture.status, 0) << picture.out;
    EXPECT_EQ(picture.out, raw.out);
    EXPECT_EQ(file_or_empty(folder.file("picture.set")), file_or_empty(folder.file("raw.set")));
    EXPECT_EQ(file_or_empty(folder.file("picture.csv")), file_or_empty(folder.file("raw.csv")));
}

// The sample screens of the README, drawn by samples/make_screens.py: one fits
// in a pattern table of 256 tiles, the other does not.
TEST(ImageInput, OneSampleScreenFitsInAPatternTableAndTheOtherDoesNot) {
    struct Case {
        const char* name;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {"screen.png", "Unique tiles: 23\n", 0},
        {"busy-screen.png", "Unique tiles: 677\nToo many unique tiles: 677 > 256.\n", 3},
    };
    Scoped_temp_dir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run_result run =
            testing::run_zembrill({std::string(ZEMBRILL_SOURCE_DIR) + "/samples/" + c.name, "--image",
                                   "--format", "nes2", "--mirrors", "none", "--max", "256"},
                                  folder.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, testing::BANNER + c.out);
    }
}

// 8 x 8 pixels whose zlib stream holds 64 MiB of zeros after the rows:
// counted and converted as the same picture without them, with one line on
// standard error that says the rest was not read (none with --quiet).
TEST(ImageInput, APictureWhoseDataGoesOnPastItsLastRowCountsAsWithoutIt) {
    std::vector<std::uint16_t> indices;
    for (std::uint16_t i = 0; i < 64; ++i)
        indices.push_back(static_cast<std::uint16_t>(4 + (i * 5 + i / 8) % 4));
    const Bytes clean = indexed_png(8, 8, indices);
    const Bytes stream = deflated(filtered_rows(indices, 8), std::uint64_t{64} << 20);
    const Bytes trailing = with_image_data(clean, image_chunks(stream, 1 << 20));
    const std::string hint =
        "zembrill: picture.png: the picture's data goes on past its last row; the rest is not read\n";
    const std::vector<std::string> outputs = {"--tileset", "set.bin", "--map", "map.csv", "--png", "out.png"};
    struct Case {
        std::vector<std::string> options;
        std::string err;  // of the picture with the zeros
    };
    const Case cases[] = {
        {{"--stats"}, hint},
        {{"--json"}, hint},
        {{"--columns-first", "--map-format", "snes"}, hint},
        {{"--stats", "--quiet"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front() + (c.options.size() > 1 ? " " + c.options[1] : ""));
        // The same name in two folders: the report names the input.
        Scoped_temp_dir clean_folder, trailing_folder;
        testing::write_bytes(clean_folder.file("picture.png"), clean);
        testing::write_bytes(trailing_folder.file("picture.png"), trailing);
        std::vector<std::string> arguments = {"picture.png", "-2", "--image"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), outputs.begin(), outputs.end());
        const Run_result expected = testing::run_zembrill(arguments, clean_folder.path());
        const Run_result got = testing::run_zembrill(arguments, trailing_folder.path());
        ASSERT_EQ(expected.status, 0) << expected.out << expected.err;
        EXPECT_TRUE(expected.err.empty()) << expected.err;
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(trailing_folder.names(), clean_folder.names());
        for (const char* name : {"set.bin", "map.csv", "out.png"}) {
            SCOPED_TRACE(name);
            const Bytes written = file_or_empty(clean_folder.file(name));
            EXPECT_FALSE(written.empty());
            EXPECT_EQ(file_or_empty(trailing_folder.file(name)), written);
        }
    }
}

// What the command line refuses with a picture, through the program.
TEST(ImageInput, RefusesTheBlankedCopyOfAPicture) {
    Scoped_temp_dir folder;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"picture.png", "-1", "-1", "--image"},
          std::vector<std::string>{"picture.png", "--image", "--blank", "--format", "nes2"}}) {
        const Run_result run = testing::run_zembrill(arguments, folder.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(
            run.out,
            testing::BANNER +
                "The blanked copy (--blank, --output, output 1) cannot be made with --image: there is no raw "
                "file to copy.\n");
    }
}

}  // namespace
}  // namespace zembrill
