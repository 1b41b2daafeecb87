// Pictures of every colour type, depth and interlacing written here through
// libpng, read back as colours: each pixel as the PNG format defines it (in
// 8 bits a channel, 16-bit samples by their high byte), the header, every
// picture that must be refused and every misuse. The stop past the last row
// is tested with the values reader's, in png_reader_test.cpp.
#include "files/png_colours.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "picture_fixtures.h"
#include "test_support.h"

namespace zembrill {
namespace {

using testing::Bytes;
using namespace testing::pictures;

constexpr int GREY = PNG_COLOR_TYPE_GRAY, GREY_ALPHA = PNG_COLOR_TYPE_GRAY_ALPHA, RGB = PNG_COLOR_TYPE_RGB,
              RGBA = PNG_COLOR_TYPE_RGB_ALPHA, INDEXED = PNG_COLOR_TYPE_PALETTE;

// A tRNS chunk for `recipe`: half its palette's entries in varied alphas,
// or one grey or colour see-through; every fifth pixel takes that grey or
// colour, so that some are see-through whatever the depth.
void add_see_through(Png_recipe& recipe) {
    const auto channels = static_cast<std::size_t>(channels_of(recipe.colour_type));
    if (recipe.colour_type == INDEXED) {
        for (int i = 0; i < std::max(1, (1 << recipe.bit_depth) / 2); ++i)
            recipe.palette_alpha.push_back(static_cast<std::uint8_t>(i * 97));
        return;
    }
    const std::vector<std::uint16_t> colour(recipe.samples.begin(),
                                            recipe.samples.begin() + static_cast<long>(channels));
    if (recipe.colour_type == GREY) recipe.see_through_grey = colour[0];
    if (recipe.colour_type == RGB) recipe.see_through_rgb = {colour[0], colour[1], colour[2]};
    for (std::size_t at = 0; at < recipe.samples.size(); at += 5 * channels)
        std::copy(colour.begin(), colour.end(), recipe.samples.begin() + static_cast<long>(at));
}

TEST(PictureColourInput, GivesThePixelsWrittenInEveryColourTypeDepthAndInterlacing) {
    struct Case {
        const char* name;
        int colour_type;
        int depth;
        bool see_through = false;  // a tRNS chunk
    };
    // Alpha channels of random samples: partly see-through pixels come as they are.
    const Case cases[] = {
        {"grey, 1 bit", GREY, 1},
        {"grey, 2 bits", GREY, 2},
        {"grey, 4 bits", GREY, 4},
        {"grey, 8 bits", GREY, 8},
        {"grey, 16 bits", GREY, 16},
        {"grey, 1 bit, a see-through grey", GREY, 1, true},
        {"grey, 4 bits, a see-through grey", GREY, 4, true},
        {"grey, 8 bits, a see-through grey", GREY, 8, true},
        {"grey, 16 bits, a see-through grey", GREY, 16, true},
        {"grey and alpha, 8 bits", GREY_ALPHA, 8},
        {"grey and alpha, 16 bits", GREY_ALPHA, 16},
        {"RGB, 8 bits", RGB, 8},
        {"RGB, 16 bits", RGB, 16},
        {"RGB, 8 bits, a see-through colour", RGB, 8, true},
        {"RGB, 16 bits, a see-through colour", RGB, 16, true},
        {"RGBA, 8 bits", RGBA, 8},
        {"RGBA, 16 bits", RGBA, 16},
        {"indexed, 1 bit", INDEXED, 1},
        {"indexed, 2 bits", INDEXED, 2},
        {"indexed, 4 bits", INDEXED, 4},
        {"indexed, 8 bits", INDEXED, 8},
        {"indexed, 1 bit, a tRNS chunk", INDEXED, 1, true},
        {"indexed, 2 bits, a tRNS chunk", INDEXED, 2, true},
        {"indexed, 4 bits, a tRNS chunk", INDEXED, 4, true},
        {"indexed, 8 bits, a tRNS chunk", INDEXED, 8, true},
    };
    for (const Case& c : cases) {
        for (const bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (interlaced ? ", interlaced" : ""));
            Png_recipe recipe = random_picture(24, 16, c.colour_type, c.depth, 17);
            if (c.see_through) add_see_through(recipe);
            if (interlaced) recipe.interlace = PNG_INTERLACE_ADAM7;
            const Bytes png = write_png(recipe);
            Picture_colour_input input;
            const std::optional<Picture_error> opened = input.open(png);
            ASSERT_FALSE(opened) << opened->message;
            const Colour_picture_header& header = input.header();
            EXPECT_EQ(header.width, 24u);
            EXPECT_EQ(header.height, 16u);
            EXPECT_EQ(header.bit_depth, c.depth);
            EXPECT_EQ(header.indexed, c.colour_type == INDEXED);
            EXPECT_EQ(header.grey, c.colour_type == GREY || c.colour_type == GREY_ALPHA);
            EXPECT_EQ(header.alpha, c.see_through || c.colour_type == GREY_ALPHA || c.colour_type == RGBA);
            EXPECT_EQ(header.interlaced, interlaced);
            EXPECT_EQ(header.plte.size(), c.colour_type == INDEXED ? std::size_t{1} << c.depth : 0);
            const Colour_read got = read_colours(png);
            ASSERT_FALSE(got.error) << got.error->message;
            EXPECT_EQ(got.pixels, colours_of(recipe));
            EXPECT_FALSE(got.rest_unread);
        }
    }
}

// The palette of an indexed picture, with the alpha of each entry.
TEST(PictureColourInput, GivesThePaletteOfAnIndexedPicture) {
    Png_recipe recipe = random_picture(8, 8, INDEXED, 2, 1);
    recipe.palette_alpha = {0, 200};
    const Bytes png = write_png(recipe);
    Picture_colour_input input;
    ASSERT_FALSE(input.open(png));
    const std::vector<Rgba> expected = {
        {0, 255, 0, 0}, {1, 254, 7, 200}, {2, 253, 14, 255}, {3, 252, 21, 255}};
    EXPECT_EQ(input.header().plte, expected);
}

// An interlaced picture is decoded whole in blocks of rows: one of several
// blocks, read from a file in pieces, gives the pixels of the same picture
// not interlaced.
TEST(PictureColourInput, ReadsALargeInterlacedPictureFromAFile) {
    Png_recipe recipe = random_picture(4096, 72, RGB, 8, 3);
    const Bytes plain = write_png(recipe);
    recipe.interlace = PNG_INTERLACE_ADAM7;
    testing::Scoped_temp_dir folder;
    testing::write_bytes(folder.file("interlaced.png"), write_png(recipe));
    Picture_colour_input input;
    ASSERT_FALSE(input.open(folder.file("interlaced.png")));
    std::vector<Rgba> pixels, row(input.header().tile_row_pixels());
    for (std::uint64_t tile_row = 0; tile_row < 9; ++tile_row) {
        const std::optional<Picture_error> failed = input.read_tile_row(row);
        ASSERT_FALSE(failed) << failed->message;
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    EXPECT_EQ(input.tile_rows_read(), 9u);
    const std::vector<Rgba> expected = colours_of(recipe);
    EXPECT_TRUE(pixels == expected);
    const Colour_read not_interlaced = read_colours(plain);
    ASSERT_FALSE(not_interlaced.error) << not_interlaced.error->message;
    EXPECT_TRUE(not_interlaced.pixels == expected);
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

TEST(PictureColourInput, RefusesEveryPictureItCannotReadWithOneMessage) {
    testing::Scoped_temp_dir folder;
    const Bytes noisy = write_png(random_picture(64, 64, RGBA, 8, 1));
    const std::size_t image_data = chunk_at(noisy, "IDAT");
    const std::size_t header = chunk_at(noisy, "IHDR");
    const std::size_t header_crc = header + 8 + 13;  // after the length, the name and 13 bytes
    const Bytes wrong_depth = [&] {
        Bytes png = noisy;
        png[header + 8 + 8] = 3;
        put_u32(png, header_crc, static_cast<std::uint32_t>(crc32(0, png.data() + header + 4, 4 + 13)));
        return png;
    }();
    const auto adam7 = [](Png_recipe& recipe) { recipe.interlace = PNG_INTERLACE_ADAM7; };
    const Bytes rows_of_8 = write_png(random_picture(16, 8, RGB, 8, 2));
    const Bytes damaged_row = [&] {
        Bytes rows = inflated_image_data(rows_of_8);
        rows[3 * (1 + 16 * 3)] = 7;  // the filter byte of row 3: no filter has this number
        return with_image_data(rows_of_8, image_chunks(deflated(rows), 1 << 20));
    }();
    struct Case {
        const char* name;
        Bytes png;
        std::string path;  // read from this file instead, when not empty
        Picture_problem problem;
        std::string message;
    };
    const std::string ends_early = "The PNG file ends before its picture does.";
    using enum Picture_problem;
    // clang-format off
    const Case cases[] = {
        {"no file", {}, folder.file("missing.png"), cannot_open, "The file cannot be opened."},
        {"a folder", {}, folder.path(), cannot_open, "The file cannot be opened."},
        // Reading the memory of a process at address 0 fails.
        {"reading fails", {}, "/proc/self/mem", read_failed, "The file could not be read."},
        {"not a PNG file", testing::bytes_of({'G', 'I', 'F', '8', '9', 'a', 0, 0}), "", not_png, "Not a PNG file."},
        {"the signature alone", cut(noisy, 8), "", truncated, ends_early},
        {"cut in the image data", cut(noisy, image_data + 100), "", truncated, ends_early},
        // The end chunk is read once the last row is decoded.
        {"no end chunk", cut(noisy, noisy.size() - 12), "", truncated, ends_early},
        {"a header checksum that fails", with_byte(noisy, header_crc, noisy[header_crc] ^ 1), "", damaged,
         "The PNG file is damaged: IHDR: CRC error."},
        {"a bit depth of 3 in the header", wrong_depth, "", damaged, "The PNG file is damaged: Invalid IHDR data."},
        {"a damaged row", damaged_row, "", damaged, "The PNG file is damaged: bad adaptive filter value."},
        {"a header with more rows than the data", with_header_size(rows_of_8, 16, 16), "", missing_rows,
         "The image data ends after 8 of the 16 rows the header gives."},
        // Memory for a row of tiles, not for the picture the header claims.
        {"a header of 100000 x 100000 pixels over 8 rows",
         with_header_size(write_png(random_picture(100000, 8, GREY, 1, 3)), 100000, 100000), "", missing_rows,
         "The image data ends after 8 of the 100000 rows the header gives."},
        {"an interlaced header with more rows than the data",
         with_header_size(flat_png(INDEXED, 8, 1, adam7), 8, 16), "", missing_rows,
         "The image data ends in pass 6 of the 7 passes of its interlacing."},
        // 16384 x 16384 pixels of RGBA take 1 GiB.
        {"interlaced, too large to decode whole", with_header_size(flat_png(GREY, 1, 1, adam7), 16384, 16384), "",
         too_large_interlaced, "The picture is 16384 x 16384 pixels, too large to read interlaced: its rows "
         "take 1024 MiB, more than 512 MiB."},
        {"wider than a row of tiles may be", with_header_size(flat_png(RGB, 8, 1), 1048584, 8), "", too_wide,
         "The picture is 1048584 pixels wide; at most 1048576 can be read."},
        {"not whole tiles", write_png(random_picture(20, 16, RGB, 8, 4)), "", not_whole_tiles,
         "The picture is 20 x 16 pixels; its width and height must be multiples of 8."},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture_colour_input input;
        std::optional<Picture_error> error = c.path.empty() ? input.open(c.png) : input.open(c.path);
        std::vector<Rgba> row(input.header().tile_row_pixels());
        for (std::uint64_t tile_row = 0; !error && tile_row < input.header().tile_rows(); ++tile_row)
            error = input.read_tile_row(row);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->problem, c.problem);
        EXPECT_EQ(error->message, c.message);
        // The error stays: a read after it gives it again.
        row.resize(std::max<std::size_t>(row.size(), 8));
        const std::optional<Picture_error> again = input.read_tile_row(row);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->message, c.message);
    }
}

// A read with no picture open, past the last row or into too little room
// is refused, and the reading goes on as before.
TEST(PictureColourInput, RefusesReadsItCannotGive) {
    Picture_colour_input input;
    std::vector<Rgba> row(16 * 8);
    const std::optional<Picture_error> none_open = input.read_tile_row(row);
    ASSERT_TRUE(none_open);
    EXPECT_EQ(none_open->message, "No picture is open.");
    EXPECT_EQ(input.header().width, 0u);

    const Png_recipe recipe = random_picture(16, 16, RGBA, 8, 9);
    const std::vector<Rgba> expected = colours_of(recipe);
    const Bytes png = write_png(recipe);  // kept while it is read
    ASSERT_FALSE(input.open(png));
    std::vector<Rgba> short_row(16 * 8 - 1);
    const std::optional<Picture_error> too_little = input.read_tile_row(short_row);
    ASSERT_TRUE(too_little);
    EXPECT_EQ(too_little->problem, Picture_problem::misused);
    EXPECT_EQ(too_little->message, "Too little room for a row of tiles.");
    EXPECT_EQ(input.tile_rows_read(), 0u);
    // Room for more than a row: the row goes at its start.
    std::vector<Rgba> pixels;
    for (int tile_row = 0; tile_row < 2; ++tile_row) {
        std::vector<Rgba> room(16 * 8 + 5);
        ASSERT_FALSE(input.read_tile_row(room));
        pixels.insert(pixels.end(), room.begin(), room.begin() + 16 * 8);
    }
    EXPECT_EQ(pixels, expected);
    const std::optional<Picture_error> past = input.read_tile_row(row);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->problem, Picture_problem::misused);
    EXPECT_EQ(past->message, "Every row of the picture has been read.");
    EXPECT_EQ(input.tile_rows_read(), 2u);
}

}  // namespace
}  // namespace zembrill
