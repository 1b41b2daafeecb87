// Pictures written here through libpng from known tiles, read back as
// tiles: every layout in both orders, the greys, the palette numbers, the
// same tiles however the samples are stored (interlaced, 16-bit greys, a
// tRNS chunk), every picture that must be refused, the stop past the last
// row (for the colour reader too), and the round trip through the
// program's own picture output.
#include "files/png_reader.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files/png_colours.h"
#include "files/tile_picture.h"
#include "picture_fixtures.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;
using namespace testing::pictures;

struct Read_all {
    Bytes tiles;
    Bytes palettes;
    std::optional<Picture_error> error;
    bool rest_unread = false;  // after the last tile
};

// Every tile of a picture, asked for in blocks of the sizes of `blocks` in turn.
Read_all read_all(const Tile_layout& layout, Picture_order order, const Bytes& png,
                  const std::vector<std::size_t>& blocks = {1000}) {
    Read_all result;
    Picture_input input(layout, order);
    if ((result.error = input.open(png))) return result;
    const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
    for (std::size_t turn = 0;; ++turn) {
        const std::size_t wanted = blocks[turn % blocks.size()];
        Bytes tiles(wanted * tile_bytes), palettes(wanted);
        const Picture_read got = input.read(tiles.data(), palettes.data(), wanted);
        if ((result.error = got.error)) return result;
        if (got.tiles == 0) {
            result.rest_unread = input.rest_unread();
            return result;
        }
        EXPECT_LE(got.tiles, wanted);
        result.tiles.insert(result.tiles.end(), tiles.begin(),
                            tiles.begin() + static_cast<long>(got.tiles * tile_bytes));
        result.palettes.insert(result.palettes.end(), palettes.begin(),
                               palettes.begin() + static_cast<long>(got.tiles));
    }
}

const char* order_name(Picture_order order) {
    return order == Picture_order::rows_first ? "rows first" : "columns first";
}

constexpr Picture_order BOTH_ORDERS[] = {Picture_order::rows_first, Picture_order::columns_first};

TEST(PictureInput, GivesBackTheTilesDrawnInEveryLayoutAndOrder) {
    for (const Tile_layout& layout : tile_layouts()) {
        for (Picture_order order : BOTH_ORDERS) {
            SCOPED_TRACE(std::string(layout.name) + ", " + order_name(order));
            // Every palette number an 8-bit index leaves room for.
            const Tile_sheet sheet = random_sheet(layout, 5, 3, 256 >> layout.bits_per_pixel, 7);
            const Bytes png = indexed_png(40, 24, indices_of(layout, sheet, order));
            // Blocks of one tile, of part of a row, of a row and more, and all at once.
            for (const std::vector<std::size_t>& blocks :
                 std::vector<std::vector<std::size_t>>{{1}, {2, 7}, {5}, {6, 4, 11}, {1000}}) {
                const Read_all got = read_all(layout, order, png, blocks);
                ASSERT_FALSE(got.error) << got.error->message;
                EXPECT_EQ(got.tiles, sheet.tiles);
                EXPECT_EQ(got.palettes, sheet.palettes);
            }
        }
    }
}

TEST(PictureInput, ReadsTheHeader) {
    const Bytes png = indexed_png(24, 16, std::vector<std::uint16_t>(24 * 16, 3), 4);
    Picture_input input(layout_of_code(1), Picture_order::rows_first);
    EXPECT_EQ(input.header().width, 0u);
    ASSERT_FALSE(input.open(png));
    EXPECT_EQ(input.header().width, 24u);
    EXPECT_EQ(input.header().height, 16u);
    EXPECT_EQ(input.header().colours, Picture_colours::indexed);
    EXPECT_EQ(input.header().bit_depth, 4);
    EXPECT_FALSE(input.header().interlaced);
    EXPECT_EQ(input.header().tiles(), 6u);
}

// The palette of an indexed picture, for a caller that writes palettes: its
// colours, the alpha of each from the tRNS chunk; none for greys.
TEST(PictureInput, GivesThePaletteOfAnIndexedPicture) {
    struct Case {
        const char* name;
        int colour_type;
        int depth;
        std::vector<std::uint8_t> palette_alpha;
        std::size_t entries;
    };
    const Case cases[] = {
        {"2 bits", PNG_COLOR_TYPE_PALETTE, 2, {}, 4},
        {"8 bits", PNG_COLOR_TYPE_PALETTE, 8, {}, 256},
        // Entries past the end of the tRNS chunk are opaque.
        {"4 bits, a tRNS chunk of 3 entries", PNG_COLOR_TYPE_PALETTE, 4, {0, 128, 7}, 16},
        {"grey", PNG_COLOR_TYPE_GRAY, 8, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Png_recipe recipe = random_picture(16, 8, c.colour_type, c.depth, 3);
        recipe.palette_alpha = c.palette_alpha;
        const Bytes png = write_png(recipe);
        Picture_input input(layout_of_code(1), Picture_order::rows_first);
        const std::optional<Picture_error> opened = input.open(png);
        ASSERT_FALSE(opened) << opened->message;
        std::vector<Rgba> expected;
        for (std::size_t i = 0; i < c.entries; ++i) {
            expected.push_back(palette_colour(static_cast<int>(i)));
            if (i < c.palette_alpha.size()) expected.back().a = c.palette_alpha[i];
        }
        EXPECT_EQ(input.header().plte, expected);
    }
}

// Pictures of fewer bits per pixel than 8: an index is then palette number and value in fewer bits.
TEST(PictureInput, ReadsIndexedPicturesOfEveryDepth) {
    struct Case {
        int depth;
        const char* format;
        int palettes;  // the palette numbers the depth leaves room for
    };
    const Case cases[] = {
        {1, "nes1", 1}, {2, "nes2", 1}, {2, "nes1", 2}, {4, "snes4", 1}, {4, "nes2", 4}, {4, "nes1", 8},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::to_string(row.depth) + "-bit " + row.format);
        const Tile_layout& layout = *find_layout(row.format);
        const Tile_sheet sheet = random_sheet(layout, 3, 2, row.palettes, 11);
        const Bytes png =
            indexed_png(24, 16, indices_of(layout, sheet, Picture_order::rows_first), row.depth);
        const Read_all got = read_all(layout, Picture_order::rows_first, png);
        ASSERT_FALSE(got.error) << got.error->message;
        EXPECT_EQ(got.tiles, sheet.tiles);
        EXPECT_EQ(got.palettes, sheet.palettes);
    }
}

// Value v of a layout is the grey the picture output draws for it.
TEST(PictureInput, ReadsGreysAsTheValuesTheyAreDrawnFor) {
    struct Case {
        int depth;
        const char* format;
    };
    const Case cases[] = {{1, "nes1"}, {2, "gb2"},   {4, "md4"},  {8, "nes1"},
                          {8, "nes2"}, {8, "snes3"}, {8, "sms4"}, {8, "snes8"}};
    for (const Case& row : cases) {
        SCOPED_TRACE(std::to_string(row.depth) + "-bit " + row.format);
        const Tile_layout& layout = *find_layout(row.format);
        const Tile_sheet sheet = random_sheet(layout, 4, 2, 1, 5);
        std::vector<std::uint16_t> samples = indices_of(layout, sheet, Picture_order::rows_first);
        for (std::uint16_t& sample : samples) {
            const int grey = pixel_colour(layout.bits_per_pixel, sample, false).r;
            // Below 8 bits the depth is the layout's: level = sample * 255 / top.
            sample = static_cast<std::uint16_t>(row.depth == 8 ? grey : sample);
            if (row.depth < 8) {
                ASSERT_EQ(grey, sample * 255 / ((1 << row.depth) - 1));
            }
        }
        const Bytes png = grey_png(32, 16, samples, row.depth);
        for (Picture_order order : BOTH_ORDERS) {
            const Read_all got = read_all(layout, order, png, {3});
            ASSERT_FALSE(got.error) << got.error->message;
            const Bytes expected = order == Picture_order::rows_first ? sheet.tiles : [&] {
                Bytes by_columns;
                for (std::size_t column = 0; column < 4; ++column)
                    for (std::size_t tile_row = 0; tile_row < 2; ++tile_row) {
                        const auto* tile = sheet.tiles.data() +
                                           (tile_row * 4 + column) * static_cast<std::size_t>(layout.bytes);
                        by_columns.insert(by_columns.end(), tile, tile + layout.bytes);
                    }
                return by_columns;
            }();
            EXPECT_EQ(got.tiles, expected);
            EXPECT_EQ(got.palettes, Bytes(8, 0));
        }
    }
}

// A palette whose tRNS entries are all opaque makes nothing see-through.
TEST(PictureInput, AcceptsAPaletteThatIsOpaqueThroughout) {
    const Bytes png = flat_png(PNG_COLOR_TYPE_PALETTE, 2, 2, [](Png_recipe& recipe) {
        recipe.palette_alpha = {255, 255, 255, 255};
    });
    const Read_all got = read_all(layout_of_code(1), Picture_order::rows_first, png);
    ASSERT_FALSE(got.error) << got.error->message;
    Bytes tile(16, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) set_pixel_value(layout_of_code(1), tile.data(), y, x, 2);
    EXPECT_EQ(got.tiles, tile);
}

// Interlacing, 16-bit greys and a tRNS chunk change how the samples are
// stored, not the values: each picture gives the tiles of the same picture
// stored plainly, which gives the tiles drawn.
TEST(PictureInput, ReadsTheSameTilesHoweverTheSamplesAreStored) {
    struct Case {
        const char* name;
        const char* format;
        int colour_type;
        int depth;  // of the plain picture
        std::uint32_t columns = 5, rows = 3;
        bool interlaced = false;
        bool sixteen_bits = false;  // the greys in 16-bit samples, any low byte
        std::vector<std::uint8_t> palette_alpha = {};
    };
    constexpr int INDEXED = PNG_COLOR_TYPE_PALETTE, GREY = PNG_COLOR_TYPE_GRAY;
    // clang-format off
    const Case cases[] = {
        {"indexed, 8 bits, interlaced", "snes4", INDEXED, 8, 5, 3, true},
        {"indexed, 4 bits, interlaced", "nes2", INDEXED, 4, 5, 3, true},
        {"indexed, 2 bits, interlaced", "nes1", INDEXED, 2, 5, 3, true},
        {"indexed, 1 bit, interlaced", "nes1", INDEXED, 1, 5, 3, true},
        {"grey, 8 bits, interlaced", "gb2", GREY, 8, 5, 3, true},
        {"grey, 2 bits, interlaced", "gb2", GREY, 2, 5, 3, true},
        {"grey, 16 bits", "snes3", GREY, 8, 5, 3, false, true},
        {"grey, 16 bits, interlaced", "gba8", GREY, 8, 5, 3, true, true},
        {"indexed, see-through colours in a tRNS chunk", "nes2", INDEXED, 8, 5, 3, false, false, {0, 128, 255, 9}},
        {"indexed, a tRNS chunk, interlaced", "nes2", INDEXED, 4, 5, 3, true, false, {0, 0, 0}},
        // Several blocks of decoded rows, the last one shorter.
        {"indexed, interlaced, 9 rows of 2048 tiles", "gba4", INDEXED, 8, 2048, 9, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tile_layout& layout = *find_layout(c.format);
        const int palettes = c.colour_type == GREY ? 1 : (1 << c.depth) >> layout.bits_per_pixel;
        const Tile_sheet sheet = random_sheet(layout, c.columns, c.rows, palettes, 13);
        const std::uint32_t width = c.columns * TILE_SIDE, height = c.rows * TILE_SIDE;
        Png_recipe plain = picture_spec(width, height, c.colour_type, c.depth,
                                        indices_of(layout, sheet, Picture_order::rows_first));
        if (c.colour_type == GREY)
            for (std::uint16_t& sample : plain.samples)
                sample = static_cast<std::uint16_t>(pixel_colour(layout.bits_per_pixel, sample, false).r *
                                                    ((1 << c.depth) - 1) / 255);
        Png_recipe stored = plain;
        stored.interlace = c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
        stored.palette_alpha = c.palette_alpha;
        if (c.sixteen_bits) {
            stored.bit_depth = 16;
            const Bytes low_bytes = noise(stored.samples.size(), 5);
            for (std::size_t i = 0; i < stored.samples.size(); ++i)
                stored.samples[i] = static_cast<std::uint16_t>(stored.samples[i] << 8 | low_bytes[i]);
        }
        const Bytes plain_png = write_png(plain), stored_png = write_png(stored);
        for (Picture_order order : BOTH_ORDERS) {
            SCOPED_TRACE(order_name(order));
            const Read_all expected = read_all(layout, order, plain_png, {7});
            ASSERT_FALSE(expected.error) << expected.error->message;
            if (order == Picture_order::rows_first) {
                EXPECT_EQ(expected.tiles, sheet.tiles);
                EXPECT_EQ(expected.palettes, sheet.palettes);
            }
            const Read_all got = read_all(layout, order, stored_png, {7});
            ASSERT_FALSE(got.error) << got.error->message;
            EXPECT_EQ(got.tiles, expected.tiles);
            EXPECT_EQ(got.palettes, expected.palettes);
        }
        Picture_input input(layout, Picture_order::rows_first);
        ASSERT_FALSE(input.open(stored_png));
        EXPECT_EQ(input.header().interlaced, c.interlaced);
        EXPECT_EQ(input.header().bit_depth, stored.bit_depth);
    }
}

// A file bigger than the pieces it is read in gives every tile.
TEST(PictureInput, ReadsAFileInPieces) {
    const Tile_layout& layout = *find_layout("gba8");
    const Tile_sheet sheet = random_sheet(layout, 40, 40, 1, 3);
    const Bytes png = indexed_png(320, 320, indices_of(layout, sheet, Picture_order::rows_first));
    ASSERT_GT(png.size(), std::size_t{100} << 10);
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("sheet.png"), png);
    Picture_input input(layout, Picture_order::rows_first);
    ASSERT_FALSE(input.open(folder.file("sheet.png")));
    Bytes tiles(sheet.tiles.size()), palettes(1600);
    const Picture_read got = input.read(tiles.data(), palettes.data(), 1600);
    ASSERT_FALSE(got.error) << got.error->message;
    EXPECT_EQ(got.tiles, 1600u);
    EXPECT_EQ(tiles, sheet.tiles);
    EXPECT_EQ(input.read(tiles.data(), palettes.data(), 1600).tiles, 0u);
}

// 64 x 64 pixels of noise: image data of some 4 KiB.
Bytes noisy_png() {
    const Bytes indices = noise(64 * 64, 1);
    return indexed_png(64, 64, std::vector<std::uint16_t>(indices.begin(), indices.end()));
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// Pixels of 16 x 16 at `base`, with `changes` made.
std::vector<std::uint16_t> pixels(std::uint16_t base, std::initializer_list<std::array<int, 3>> changes) {
    std::vector<std::uint16_t> samples(16 * 16, base);
    for (const auto& [x, y, value] : changes)
        samples[static_cast<std::size_t>(y * 16 + x)] = static_cast<std::uint16_t>(value);
    return samples;
}

TEST(PictureInput, RefusesEveryPictureItCannotReadWithOneMessage) {
    testing::Scoped_temp_dir folder;
    const Bytes noisy = noisy_png();
    const std::size_t image_data = chunk_at(noisy, "IDAT");
    const std::size_t header = chunk_at(noisy, "IHDR");
    const std::size_t header_crc = header + 8 + 13;  // after the length, the name and 13 bytes
    struct Case {
        const char* name;
        Bytes png;
        std::string path;  // read from this file instead, when not empty
        const char* format = "nes2";
        Picture_order order = Picture_order::rows_first;
        Picture_problem problem;
        std::string message;
    };
    const Bytes wrong_depth = [&] {
        Bytes png = noisy;
        png[header + 8 + 8] = 3;
        put_u32(png, header_crc, static_cast<std::uint32_t>(crc32(0, png.data() + header + 4, 4 + 13)));
        return png;
    }();
    const Bytes eight_rows_of_16 =
        with_header_size(indexed_png(16, 8, std::vector<std::uint16_t>(128, 1)), 16, 16);
    const Bytes huge =
        with_header_size(grey_png(100000, 8, std::vector<std::uint16_t>(800000, 1), 1), 100000, 100000);
    const Bytes wide = with_header_size(grey_png(8, 8, std::vector<std::uint16_t>(64, 1), 1), 1048584, 8);
    const Bytes see_through_grey =
        flat_png(PNG_COLOR_TYPE_GRAY, 8, 0, [](Png_recipe& recipe) { recipe.see_through_grey = 85; });
    const auto adam7 = [](Png_recipe& recipe) { recipe.interlace = PNG_INTERLACE_ADAM7; };
    // 32768 x 32768 interlaced pixels take 1 GiB at a byte each.
    const Bytes huge_interlaced = with_header_size(flat_png(PNG_COLOR_TYPE_GRAY, 1, 1, adam7), 32768, 32768);
    // The data of 8 x 8 pixels where the header gives 8 x 16: the passes of 16 rows need 86 bytes before
    // the sixth is done, the file has 79.
    const Bytes interlaced_rows_of_16 =
        with_header_size(flat_png(PNG_COLOR_TYPE_PALETTE, 8, 1, adam7), 8, 16);
    const Bytes mixed = indexed_png(16, 16, pixels(1, {{11, 2, 5}, {5, 14, 9}}));
    const std::string ends_early = "The PNG file ends before its picture does.";
    using enum Picture_problem;
    constexpr Picture_order ROWS = Picture_order::rows_first, COLUMNS = Picture_order::columns_first;
    // clang-format off
    const Case cases[] = {
        {"no file", {}, folder.file("missing.png"), "nes2", ROWS, cannot_open, "The file cannot be opened."},
        {"a folder", {}, folder.path(), "nes2", ROWS, cannot_open, "The file cannot be opened."},
        // Reading the memory of a process at address 0 fails.
        {"reading fails", {}, "/proc/self/mem", "nes2", ROWS, read_failed, "The file could not be read."},
        {"not a PNG file", testing::bytes_of({'G', 'I', 'F', '8', '9', 'a', 0, 0}), "", "nes2", ROWS, not_png,
         "Not a PNG file."},
        {"the signature alone", cut(noisy, 8), "", "nes2", ROWS, truncated, ends_early},
        {"cut in the image data", cut(noisy, image_data + 100), "", "nes2", ROWS, truncated, ends_early},
        // The end chunk is read once the last row is decoded.
        {"no end chunk", cut(noisy, noisy.size() - 12), "", "gba8", ROWS, truncated, ends_early},
        {"a header checksum that fails", with_byte(noisy, header_crc, noisy[header_crc] ^ 1), "", "nes2", ROWS,
         damaged, "The PNG file is damaged: IHDR: CRC error."},
        {"a bit depth of 3 in the header", wrong_depth, "", "nes2", ROWS, damaged,
         "The PNG file is damaged: Invalid IHDR data."},
        {"a header with more rows than the data", eight_rows_of_16, "", "nes2", ROWS, missing_rows,
         "The image data ends after 8 of the 16 rows the header gives."},
        // Memory for a row of tiles, 800 KB, not for the picture the header claims.
        {"a header of 100000 x 100000 pixels over 8 rows", huge, "", "nes1", ROWS, missing_rows,
         "The image data ends after 8 of the 100000 rows the header gives."},
        {"the same header, columns first", huge, "", "nes1", COLUMNS, too_large_for_columns,
         "The picture is 100000 x 100000 pixels, too large to read column by column: its tiles take 1193 MiB, "
         "more than 512 MiB."},
        {"wider than a row of tiles may be", wide, "", "nes1", ROWS, too_wide,
         "The picture is 1048584 pixels wide; at most 1048576 can be read."},
        {"an interlaced header with more rows than the data", interlaced_rows_of_16, "", "nes2", ROWS,
         missing_rows, "The image data ends in pass 6 of the 7 passes of its interlacing."},
        {"interlaced, too large to decode whole", huge_interlaced, "", "nes1", ROWS, too_large_interlaced,
         "The picture is 32768 x 32768 pixels, too large to read interlaced: its rows take 1024 MiB, more than "
         "512 MiB."},
        // To be read by their colours; the messages are for a caller that cannot.
        {"true colour", flat_png(PNG_COLOR_TYPE_RGB, 8, 9), "", "nes2", ROWS, needs_colours,
         "The picture is in true colour (RGB); save it with an indexed palette."},
        {"true colour with alpha", flat_png(PNG_COLOR_TYPE_RGB_ALPHA, 16, 9), "", "nes2", ROWS, needs_colours,
         "The picture is in true colour (RGB with alpha); save it with an indexed palette."},
        {"an alpha channel", flat_png(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 255), "", "nes2", ROWS, needs_colours,
         "The picture has an alpha channel; save it without transparency."},
        {"a see-through grey", see_through_grey, "", "nes2", ROWS, needs_colours,
         "The picture makes grey sample 85 see-through (a tRNS chunk); save it without transparency."},
        // The colours come first: whatever the size, the caller is to turn to the colour reader.
        {"true colour, not whole tiles", write_png(random_picture(12, 8, PNG_COLOR_TYPE_RGB, 8, 1)), "", "nes2",
         ROWS, needs_colours, "The picture is in true colour (RGB); save it with an indexed palette."},
        {"not whole tiles", indexed_png(20, 16, std::vector<std::uint16_t>(320, 0)), "", "nes2", ROWS,
         not_whole_tiles, "The picture is 20 x 16 pixels; its width and height must be multiples of 8."},
        // Two tiles mix palettes: the first in the order the tiles are given is named.
        {"mixed palettes", mixed, "", "nes2", ROWS, mixed_palettes,
         "The tile at column 1, row 0 (pixels 8,0 to 15,7) mixes colours of palettes 0 and 1 (4 colours each)."},
        {"mixed palettes, columns first", mixed, "", "nes2", COLUMNS, mixed_palettes,
         "The tile at column 0, row 1 (pixels 0,8 to 7,15) mixes colours of palettes 0 and 2 (4 colours each)."},
        // The first pixel top to bottom, left to right, in either order.
        {"an unknown grey", grey_png(16, 16, pixels(85, {{13, 4, 100}, {2, 9, 7}})), "", "gb2", COLUMNS,
         unknown_grey, "Pixel (13, 4) is grey 100, none of the 4 greys of GB 2bpp (0, 85, 170, 255)."},
        {"an unknown grey below 8 bits", grey_png(16, 16, pixels(0, {{3, 0, 2}}), 2), "", "nes1", ROWS,
         unknown_grey, "Pixel (3, 0) is grey 170, none of the 2 greys of NES 1bpp (0, 255)."},
    };
    // clang-format on
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const Tile_layout& layout = *find_layout(row.format);
        std::optional<Picture_error> error;
        if (row.path.empty()) {
            error = read_all(layout, row.order, row.png).error;
        } else {
            Picture_input input(layout, row.order);
            error = input.open(row.path);
            Bytes tile(static_cast<std::size_t>(layout.bytes)), palette(1);
            // The error stays: a read after it gives it again.
            const Picture_read again = input.read(tile.data(), palette.data(), 1);
            ASSERT_TRUE(again.error);
            EXPECT_EQ(again.error->message, error ? error->message : "");
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->problem, row.problem);
        EXPECT_EQ(error->message, row.message);
    }
}

// After an error, every read gives it again and no tiles.
TEST(PictureInput, AnErrorStays) {
    const Bytes png = grey_png(16, 16, pixels(85, {{2, 9, 7}}));
    Picture_input input(layout_of_code(2), Picture_order::rows_first);
    ASSERT_FALSE(input.open(png));
    Bytes tiles(4 * 16), palettes(4);
    // The first row of tiles is good; the second holds the unknown grey.
    EXPECT_EQ(input.read(tiles.data(), palettes.data(), 2).tiles, 2u);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Picture_read got = input.read(tiles.data(), palettes.data(), 2);
        EXPECT_EQ(got.tiles, 0u);
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->problem, Picture_problem::unknown_grey);
    }
}

// 8 x 8 pixels of nes2 values in palette 1, as libpng writes them.
Bytes small_picture(bool interlaced) {
    std::vector<std::uint16_t> indices;
    for (std::uint16_t i = 0; i < 64; ++i) indices.push_back(static_cast<std::uint16_t>(4 + (i * 7) % 4));
    Png_recipe recipe = picture_spec(8, 8, PNG_COLOR_TYPE_PALETTE, 8, indices);
    if (interlaced) recipe.interlace = PNG_INTERLACE_ADAM7;
    return write_png(recipe);
}

// `png` with a checksum that fails for the chunk at `chunk`.
Bytes with_crc_flipped(Bytes png, std::size_t chunk) {
    png.at(chunk + 8 + chunk_length(png, chunk)) ^= 1;
    return png;
}

// A picture whose image data goes on past its last row, or ends oddly after it.
struct Past_rows_case {
    const char* name;
    Bytes png;
    bool rest_unread;
    std::string error = "";  // the message when the picture is refused
};

// The image data of a picture may go on past its last row: in its zlib
// stream (which libpng would inflate to its end) or in IDAT chunks after
// the stream (which libpng would read to the end chunk). Once more than the
// end of a stream takes has come, a reader stops: the pixels are those of
// the picture, the rest is not read. The chunk of the last row is still
// read to its end, so that rows whose data is damaged are refused. The
// cases are made from `clean`, a small picture of 8-bit pixels.
std::vector<Past_rows_case> past_rows_cases(const Bytes& clean) {
    const Bytes rows = inflated_image_data(clean);
    // 64 MiB of zeros deflate to some 64 KB.
    const Bytes stream_of_zeros = deflated(rows, std::uint64_t{64} << 20);
    EXPECT_LT(stream_of_zeros.size(), std::size_t{200} << 10);
    const Bytes zeros_in_one_chunk = with_image_data(clean, image_chunks(stream_of_zeros, 1 << 20));
    const Bytes zeros_in_small_chunks = with_image_data(clean, image_chunks(stream_of_zeros, 4000));
    const std::size_t rows_chunk = chunk_at(zeros_in_one_chunk, "IDAT");
    const Bytes chunks_after_stream = [&] {
        Bytes chunks = image_chunks(deflated(rows), 1 << 20);
        for (int i = 0; i < 16; ++i) {
            const Bytes more = png_chunk("IDAT", Bytes(std::size_t{1} << 20, 0));
            chunks.insert(chunks.end(), more.begin(), more.end());
        }
        return with_image_data(clean, chunks);
    }();
    // What an encoder may leave after its stream, or an empty chunk after it: read as before.
    const Bytes few_bytes_after_stream = [&] {
        Bytes stream = deflated(rows);
        stream.resize(stream.size() + 16, 0xA5);
        return with_image_data(clean, image_chunks(stream, 1 << 20));
    }();
    const Bytes checksum_in_a_chunk_of_its_own = [&] {
        const Bytes stream = deflated(rows);
        const std::size_t checksum = stream.size() - 4;
        Bytes chunks =
            image_chunks(Bytes(stream.begin(), stream.begin() + static_cast<long>(checksum)), 1 << 20);
        const Bytes last =
            png_chunk("IDAT", Bytes(stream.begin() + static_cast<long>(checksum), stream.end()));
        chunks.insert(chunks.end(), last.begin(), last.end());
        return with_image_data(clean, chunks);
    }();
    const Bytes empty_chunk_after_stream = [&] {
        Bytes chunks = image_chunks(deflated(rows), 1 << 20);
        const Bytes empty = png_chunk("IDAT", {});
        chunks.insert(chunks.end(), empty.begin(), empty.end());
        return with_image_data(clean, chunks);
    }();
    const Bytes damaged_last_row = [&] {
        Bytes damaged = rows;
        // The filter byte of the last row (of the last pass, interlaced): no filter has this number.
        damaged[damaged.size() - 9] = 9;
        return with_image_data(clean, image_chunks(deflated(damaged, std::uint64_t{1} << 20), 1 << 20));
    }();
    const std::string ends_early = "The PNG file ends before its picture does.";
    const std::string rows_crc = "The PNG file is damaged: IDAT: CRC error.";
    // clang-format off
    return {
        {"zeros after the rows in the stream", zeros_in_one_chunk, true},
        {"the same in chunks of 4000 bytes", zeros_in_small_chunks, true},
        {"16 MiB of chunks after the stream", chunks_after_stream, true},
        {"16 bytes after the stream", few_bytes_after_stream, false},
        {"the stream's checksum in a chunk of its own", checksum_in_a_chunk_of_its_own, false},
        {"an empty chunk after the stream", empty_chunk_after_stream, false},
        // The rest, up to the end chunk, is read when little follows the rows, and not read otherwise.
        {"16 bytes after the stream, no end chunk", cut(few_bytes_after_stream, few_bytes_after_stream.size() - 12),
         false, ends_early},
        {"zeros after the rows, no end chunk", cut(zeros_in_small_chunks, zeros_in_small_chunks.size() - 12),
         true},
        {"zeros after the rows, a later chunk damaged",
         with_crc_flipped(zeros_in_small_chunks, rows_chunk + 12 + 4000), true},
        // The chunk that holds the last row: checked by libpng, or read to its end after the stop.
        {"zeros after the rows, the rows' chunk of 4000 bytes damaged",
         with_crc_flipped(zeros_in_small_chunks, rows_chunk), false, rows_crc},
        {"zeros after the rows, the rows' chunk damaged", with_crc_flipped(zeros_in_one_chunk, rows_chunk), false,
         rows_crc},
        {"zeros after the rows, the rows' chunk cut", cut(zeros_in_one_chunk, zeros_in_one_chunk.size() / 2),
         false, ends_early},
        {"a damaged row before the zeros", damaged_last_row, false,
         "The PNG file is damaged: bad adaptive filter value."},
    };
    // clang-format on
}

const char* interlacing_name(bool interlaced) {
    return interlaced ? "interlaced" : "not interlaced";
}

TEST(PictureInput, StopsReadingImageDataThatGoesOnPastTheLastRow) {
    const Tile_layout& layout = *find_layout("nes2");
    for (const bool interlaced : {false, true}) {
        const Bytes clean = small_picture(interlaced);
        const std::vector<Past_rows_case> cases = past_rows_cases(clean);
        for (const Picture_order order : BOTH_ORDERS) {
            const Read_all expected = read_all(layout, order, clean);
            ASSERT_FALSE(expected.error) << expected.error->message;
            ASSERT_FALSE(expected.rest_unread);
            for (const Past_rows_case& row : cases) {
                SCOPED_TRACE(std::string(row.name) + ", " + order_name(order) + ", " +
                             interlacing_name(interlaced));
                const Read_all got = read_all(layout, order, row.png);
                if (!row.error.empty()) {
                    ASSERT_TRUE(got.error);
                    EXPECT_EQ(got.error->message, row.error);
                    continue;
                }
                ASSERT_FALSE(got.error) << got.error->message;
                EXPECT_EQ(got.tiles, expected.tiles);
                EXPECT_EQ(got.palettes, expected.palettes);
                EXPECT_EQ(got.rest_unread, row.rest_unread);
            }
        }
    }
}

// The colour reader stops at the same place, on the same pictures.
TEST(PictureColourInput, StopsReadingImageDataThatGoesOnPastTheLastRow) {
    for (const bool interlaced : {false, true}) {
        const Bytes clean = small_picture(interlaced);
        const Colour_read expected = read_colours(clean);
        ASSERT_FALSE(expected.error) << expected.error->message;
        ASSERT_FALSE(expected.rest_unread);
        ASSERT_EQ(expected.pixels.size(), 64u);
        for (const Past_rows_case& row : past_rows_cases(clean)) {
            SCOPED_TRACE(std::string(row.name) + ", " + interlacing_name(interlaced));
            const Colour_read got = read_colours(row.png);
            if (!row.error.empty()) {
                ASSERT_TRUE(got.error);
                EXPECT_EQ(got.error->message, row.error);
                continue;
            }
            ASSERT_FALSE(got.error) << got.error->message;
            EXPECT_EQ(got.pixels, expected.pixels);
            EXPECT_EQ(got.rest_unread, row.rest_unread);
        }
    }
}

// Raw tiles through the program's picture output and back: the same tiles,
// the repeats on palette number 1, where the picture output's red shades are.
TEST(PictureInput, ReadsTheProgramsOwnPicturesBack) {
    testing::Scoped_temp_dir folder;
    for (const Tile_layout& layout : tile_layouts()) {
        SCOPED_TRACE(layout.name);
        const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
        // Fresh tiles, and copies of earlier ones: 1, 3, 0, and the fresh tile 8.
        const int copy_of[] = {-1, -1, -1, -1, -1, -1, 1, 3, -1, 0, 8, -1};
        Bytes raw;
        std::vector<std::uint8_t> expected_palettes;
        for (std::size_t i = 0; i < std::size(copy_of); ++i) {
            const Bytes fresh = noise(tile_bytes, static_cast<unsigned>(i + 1));
            const Bytes tile = copy_of[i] < 0
                                   ? fresh
                                   : Bytes(raw.begin() + static_cast<long>(copy_of[i] * tile_bytes),
                                           raw.begin() + static_cast<long>((copy_of[i] + 1) * tile_bytes));
            raw.insert(raw.end(), tile.begin(), tile.end());
            expected_palettes.push_back(copy_of[i] < 0 ? 0 : 1);
        }
        testing::write_bytes(folder.file("tiles.bin"), raw);
        const testing::Run_result run =
            testing::run_zembrill({"tiles.bin", "--format", std::string(layout.name), "--mirrors", "none",
                                   "--png", "tiles.png", "--columns", "1", "--scale", "1"},
                                  folder.path());
        ASSERT_EQ(run.status, 0) << run.out;
        Picture_input input(layout, Picture_order::rows_first);
        const std::optional<Picture_error> opened = input.open(folder.file("tiles.png"));
        if (layout.bits_per_pixel == 8) {
            // Too many colours for a palette: the picture output draws these formats in RGB.
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->problem, Picture_problem::needs_colours);
            continue;
        }
        ASSERT_FALSE(opened) << opened->message;
        Bytes tiles(raw.size()), palettes(std::size(copy_of));
        const Picture_read got = input.read(tiles.data(), palettes.data(), std::size(copy_of));
        ASSERT_FALSE(got.error) << got.error->message;
        EXPECT_EQ(got.tiles, std::size(copy_of));
        EXPECT_EQ(tiles, raw);
        EXPECT_EQ(palettes, expected_palettes);
    }
}

}  // namespace
}  // namespace zembrill
