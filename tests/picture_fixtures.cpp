/*
 * Makes PNG files for tests and works out, apart from the reader under test, which colours their
 * pixels should have. A Png_recipe is the common source: write_png turns it into a file through
 * libpng, while colours_of computes the expected pixels from the same samples. Other helpers work
 * on finished files, finding chunks by their length fields and replacing headers or image data
 * with matching checksums. Tile sheets become palette indices for such a recipe, and read_colours
 * runs a file through the real reader for comparison. The random content depends on its seed and
 * arguments alone, so a failing case can be repeated.
 */
#include "picture_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>

#include "files/tile_picture.h"

namespace zembrill {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Rgba.
// The text needs 10 bytes: the #, eight digits and the final zero.
void PrintTo(const Rgba& colour, std::ostream* out) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", colour.r, colour.g, colour.b, colour.a);
    *out << text;
}

}  // namespace zembrill

namespace zembrill::testing::pictures {
namespace {

// The libpng write callback: the pointer it fetches is the `out` that write_png_into hands to
// png_set_write_fn.
void append_to(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The rows as libpng takes them: a byte per sample below 8 bits (packed by
// libpng), two bytes per sample at 16.
std::vector<Bytes> rows_of(const Png_recipe& recipe) {
    const std::size_t per_row =
        std::size_t{recipe.width} * static_cast<std::size_t>(channels_of(recipe.colour_type));
    std::vector<Bytes> rows(recipe.height);
    for (std::size_t y = 0; y < recipe.height; ++y) {
        for (std::size_t i = 0; i < per_row; ++i) {
            // at() throws when the recipe has fewer samples than its size and channels ask for,
            // rather than reading past the end.
            const std::uint16_t sample = recipe.samples.at(y * per_row + i);
            // PNG stores 16-bit samples high byte first: 0x1234 goes out as 0x12, then 0x34.
            if (recipe.bit_depth == 16) rows[y].push_back(static_cast<std::uint8_t>(sample >> 8));
            rows[y].push_back(static_cast<std::uint8_t>(sample));
        }
    }
    return rows;
}

// Writes `recipe` as a PNG file into `out`; false when libpng refuses it.
bool write_png_into(const Png_recipe& recipe, std::vector<Bytes>& rows, Bytes* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> pointers;
    // The pointers lead into the caller's rows, which must stay alive and unresized until the
    // image is written.
    for (Bytes& row : rows) pointers.push_back(row.data());
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        const Rgba colour = palette_colour(i);
        palette[i] = {colour.r, colour.g, colour.b};
    }
    // libpng reports an error by jumping back here, where setjmp then returns nonzero. `png` and
    // `info` were set before and are not changed after, so their values still hold and can be
    // freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_to, nullptr);
    // Lifts libpng's default limit of a million pixels a side. It must come before png_set_IHDR,
    // which checks the size against the limits.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_IHDR(png, info, recipe.width, recipe.height, recipe.bit_depth, recipe.colour_type,
                 recipe.interlace, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // A palette may have no more entries than the depth can index: 4 at depth 2, 256 at depth 8.
    // png_set_IHDR has already refused depths that do not go with a palette.
    if (recipe.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 1 << recipe.bit_depth);
    png_color_16 see_through{};
    // The see-through values are given at the picture's own depth, not scaled to 8 bits.
    if (recipe.see_through_grey) see_through.gray = *recipe.see_through_grey;
    if (recipe.see_through_rgb) {
        see_through.red = (*recipe.see_through_rgb)[0];
        see_through.green = (*recipe.see_through_rgb)[1];
        see_through.blue = (*recipe.see_through_rgb)[2];
    }
    const bool see_through_colour = recipe.see_through_grey || recipe.see_through_rgb;
    if (!recipe.palette_alpha.empty() || see_through_colour)
        png_set_tRNS(png, info, recipe.palette_alpha.empty() ? nullptr : recipe.palette_alpha.data(),
                     static_cast<int>(recipe.palette_alpha.size()),
                     see_through_colour ? &see_through : nullptr);
    // Writes the header, palette and tRNS chunks, so all of them must be set by now. Packing
    // changes only how rows are taken in and is asked for afterwards.
    png_write_info(png, info);
    // rows_of gives each sample a whole byte. Without packing, libpng would take those bytes as
    // already packed, and at depth 1 read eight pixels out of the first one.
    if (recipe.bit_depth < 8) png_set_packing(png);
    // Takes the whole image at once, so libpng can go over the rows once per pass when the picture
    // is interlaced.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

int channels_of(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        // Grey and palette pictures have one sample per pixel.
        default: return 1;
    }
}

// Red equals the index, so no two entries are alike and a wrong index shows in the colour. Blue
// wraps at 256: index 40 gives 40, 215 and 280 - 256 = 24.
Rgba palette_colour(int index) {
    return {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(255 - index),
            static_cast<std::uint8_t>(index * 7), 255};
}

std::vector<Rgba> colours_of(const Png_recipe& recipe) {
    const auto channels = static_cast<std::size_t>(channels_of(recipe.colour_type));
    const int depth = recipe.bit_depth;
    const auto level = [depth](std::uint16_t sample) {
        // Below 16 bits the top sample maps to 255 and the division is exact, since 1, 3, 15 and
        // 255 all divide 255: at depth 4, sample 5 becomes 5 * 255 / 15 = 85.
        return static_cast<std::uint8_t>(depth == 16 ? sample >> 8 : sample * 255 / ((1 << depth) - 1));
    };
    std::vector<Rgba> colours;
    for (std::size_t at = 0; at < recipe.samples.size(); at += channels) {
        const std::uint16_t* sample = recipe.samples.data() + at;
        switch (recipe.colour_type) {
            case PNG_COLOR_TYPE_PALETTE: {
                Rgba colour = palette_colour(sample[0]);
                // A tRNS chunk may be shorter than the palette; entries past its end stay opaque.
                if (sample[0] < recipe.palette_alpha.size()) colour.a = recipe.palette_alpha[sample[0]];
                colours.push_back(colour);
                break;
            }
            case PNG_COLOR_TYPE_GRAY: {
                // The raw sample is compared, before scaling: at 16 bits 0x1234 and 0x1235 both
                // become level 0x12, but only the one named is clear. An empty optional equals no
                // sample.
                const bool clear = recipe.see_through_grey == sample[0];
                colours.push_back({level(sample[0]), level(sample[0]), level(sample[0]),
                                   static_cast<std::uint8_t>(clear ? 0 : 255)});
                break;
            }
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                colours.push_back({level(sample[0]), level(sample[0]), level(sample[0]), level(sample[1])});
                break;
            case PNG_COLOR_TYPE_RGB: {
                const bool clear = recipe.see_through_rgb &&
                                   *recipe.see_through_rgb == std::array{sample[0], sample[1], sample[2]};
                colours.push_back({level(sample[0]), level(sample[1]), level(sample[2]),
                                   static_cast<std::uint8_t>(clear ? 0 : 255)});
                break;
            }
            default:
                colours.push_back({level(sample[0]), level(sample[1]), level(sample[2]), level(sample[3])});
        }
    }
    return colours;
}

Png_recipe random_picture(std::uint32_t width, std::uint32_t height, int colour_type, int depth,
                          unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint16_t> samples(std::size_t{width} * height *
                                       static_cast<std::size_t>(channels_of(colour_type)));
    // The mask keeps the low `depth` bits: 15 at depth 4, 0xFFFF at 16. The standard fixes the
    // sequence of mt19937, so a seed gives the same samples on every platform.
    for (std::uint16_t& sample : samples) sample = static_cast<std::uint16_t>(random() & ((1u << depth) - 1));
    return picture_spec(width, height, colour_type, depth, std::move(samples));
}

Bytes write_png(const Png_recipe& recipe) {
    std::vector<Bytes> rows = rows_of(recipe);
    Bytes out;
    // A refusal is recorded without stopping the test, and the caller gets whatever bytes were
    // written before it.
    EXPECT_TRUE(write_png_into(recipe, rows, &out));
    return out;
}

Png_recipe picture_spec(std::uint32_t width, std::uint32_t height, int colour_type, int depth,
                        std::vector<std::uint16_t> samples) {
    // What is not passed in keeps its default: no interlacing and no tRNS chunk.
    Png_recipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.colour_type = colour_type;
    recipe.bit_depth = depth;
    recipe.samples = std::move(samples);
    return recipe;
}

Bytes indexed_png(std::uint32_t width, std::uint32_t height, std::vector<std::uint16_t> indices, int depth) {
    return write_png(picture_spec(width, height, PNG_COLOR_TYPE_PALETTE, depth, std::move(indices)));
}

Bytes grey_png(std::uint32_t width, std::uint32_t height, std::vector<std::uint16_t> samples, int depth) {
    return write_png(picture_spec(width, height, PNG_COLOR_TYPE_GRAY, depth, std::move(samples)));
}

Bytes flat_png(int colour_type, int depth, std::uint16_t sample,
               const std::function<void(Png_recipe&)>& change) {
    Png_recipe recipe = picture_spec(
        8, 8, colour_type, depth,
        std::vector<std::uint16_t>(static_cast<std::size_t>(64 * channels_of(colour_type)), sample));
    // Runs after the samples are filled in, so a change that enlarges the picture or adds channels
    // must supply more samples too, or rows_of throws.
    change(recipe);
    return write_png(recipe);
}

// Reads four bytes unchecked, so `at` must be the start of a chunk that is there.
std::size_t chunk_length(const Bytes& png, std::size_t at) {
    return std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 |
           png[at + 3];
}

std::size_t chunk_at(const Bytes& png, const char* name) {
    // The first chunk follows the 8-byte signature. IHDR has 13 bytes of data, so the next chunk
    // starts at 8 + 12 + 13 = 33. The bound keeps both the length and the name readable.
    for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + chunk_length(png, at))
        if (std::memcmp(png.data() + at + 4, name, 4) == 0) return at;
    ADD_FAILURE() << "no chunk " << name;
    return 0;
}

// Most significant byte first, as PNG stores its numbers: 0x01020304 becomes 1, 2, 3, 4. The four
// bytes must already exist.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

Bytes with_header_size(Bytes png, std::uint32_t width, std::uint32_t height) {
    const std::size_t at = chunk_at(png, "IHDR");
    put_u32(png, at + 8, width);
    put_u32(png, at + 12, height);
    // The checksum covers the type and the 13 data bytes but not the length, so it has to be
    // computed after both sizes are in place.
    put_u32(png, at + 8 + 13, static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, 4 + 13)));
    return png;
}

Bytes png_chunk(const char* name, const Bytes& data) {
    // Empty data still makes a valid chunk of 12 bytes.
    Bytes chunk(12 + data.size());
    put_u32(chunk, 0, static_cast<std::uint32_t>(data.size()));
    std::memcpy(chunk.data() + 4, name, 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    put_u32(chunk, 8 + data.size(),
            static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, 4 + static_cast<uInt>(data.size()))));
    return chunk;
}

Bytes filtered_rows(const std::vector<std::uint16_t>& samples, std::size_t width) {
    Bytes raw;
    for (std::size_t at = 0; at < samples.size(); at += width) {
        raw.push_back(0);
        // The sample count must be a multiple of `width`, or at() throws in the last row. 64
        // samples at width 8 give 8 rows of 9 bytes, 72 in all.
        for (std::size_t x = 0; x < width; ++x) raw.push_back(static_cast<std::uint8_t>(samples.at(at + x)));
    }
    return raw;
}

Bytes deflated(const Bytes& raw, std::uint64_t zeros_after) {
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
    Bytes out;
    std::uint8_t piece[1 << 16];
    // Feeds `size` bytes at `in` and keeps what comes out.
    auto feed = [&](const std::uint8_t* in, std::size_t size, int flush) {
        stream.next_in = const_cast<std::uint8_t*>(in);
        stream.avail_in = static_cast<uInt>(size);
        do {
            stream.next_out = piece;
            stream.avail_out = sizeof piece;
            // Only Z_STREAM_ERROR counts as a failure: Z_BUF_ERROR just says that a call had
            // nothing to do, which can happen after output filled the piece exactly.
            EXPECT_NE(deflate(&stream, flush), Z_STREAM_ERROR);
            out.insert(out.end(), piece, piece + (sizeof piece - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(raw.data(), raw.size(), Z_NO_FLUSH);
    const Bytes zeros(std::size_t{1} << 20, 0);
    // One block of zeros is fed again and again, so a huge run never has to be in memory. 2500000
    // zeros go in as 1048576 twice and then 402848.
    for (std::uint64_t left = zeros_after; left > 0;) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        feed(zeros.data(), take, Z_NO_FLUSH);
        left -= take;
    }
    // Flushes what deflate still holds and writes the stream's end and checksum; without it a
    // reader would find the stream cut short.
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

Bytes inflated_image_data(const Bytes& png) {
    Bytes stream;
    // The IDAT chunks together hold one zlib stream, so they are joined before inflating. The walk
    // stops at the first chunk of another type, so one must follow them, as IEND does.
    for (std::size_t at = chunk_at(png, "IDAT"); std::memcmp(png.data() + at + 4, "IDAT", 4) == 0;
         at += 12 + chunk_length(png, at))
        stream.insert(stream.end(), png.begin() + static_cast<long>(at + 8),
                      png.begin() + static_cast<long>(at + 8 + chunk_length(png, at)));
    z_stream inflating{};
    EXPECT_EQ(inflateInit(&inflating), Z_OK);
    inflating.next_in = stream.data();
    inflating.avail_in = static_cast<uInt>(stream.size());
    Bytes raw;
    std::uint8_t piece[1 << 16];
    int status = Z_OK;
    // An error ends the loop as the stream's end does. A truncated stream gives Z_BUF_ERROR, fails
    // the check below and still returns the bytes inflated so far.
    while (status == Z_OK) {
        inflating.next_out = piece;
        inflating.avail_out = sizeof piece;
        status = inflate(&inflating, Z_NO_FLUSH);
        raw.insert(raw.end(), piece, piece + (sizeof piece - inflating.avail_out));
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&inflating);
    return raw;
}

Bytes image_chunks(const Bytes& stream, std::size_t piece) {
    Bytes chunks;
    // `piece` must be above 0 for the loop to advance. Ten bytes in pieces of 4 make chunks of 4,
    // 4 and 2; an empty stream makes none.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const auto end = stream.begin() + static_cast<long>(std::min(stream.size(), at + piece));
        const Bytes chunk = png_chunk("IDAT", Bytes(stream.begin() + static_cast<long>(at), end));
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    return chunks;
}

// Relies on the IDAT chunks standing in a row. `chunks` goes in as it is, so it may be malformed
// on purpose.
Bytes with_image_data(const Bytes& png, const Bytes& chunks) {
    const std::size_t first = chunk_at(png, "IDAT");
    std::size_t after = first;
    while (std::memcmp(png.data() + after + 4, "IDAT", 4) == 0) after += 12 + chunk_length(png, after);
    Bytes out(png.begin(), png.begin() + static_cast<long>(first));
    out.insert(out.end(), chunks.begin(), chunks.end());
    out.insert(out.end(), png.begin() + static_cast<long>(after), png.end());
    return out;
}

std::vector<std::uint16_t> indices_of(const Tile_layout& layout, const Tile_sheet& sheet,
                                      Picture_order order) {
    const std::size_t width = std::size_t{sheet.columns} * TILE_SIDE;
    std::vector<std::uint16_t> indices(width * sheet.rows * TILE_SIDE);
    for (std::size_t i = 0; i < sheet.palettes.size(); ++i) {
        // Tile 5 of a sheet 4 columns wide goes to column 1, row 1 when rows come first; in the
        // other order, with 3 rows, it goes to column 1, row 2.
        const std::size_t column = order == Picture_order::rows_first ? i % sheet.columns : i / sheet.rows;
        const std::size_t row = order == Picture_order::rows_first ? i / sheet.columns : i % sheet.rows;
        const std::uint8_t* tile = sheet.tiles.data() + i * static_cast<std::size_t>(layout.bytes);
        // At 4 bits per pixel, value 5 in a tile with palette 3 becomes 3 << 4 | 5 = 53.
        for (int y = 0; y < TILE_SIDE; ++y)
            for (int x = 0; x < TILE_SIDE; ++x)
                indices[(row * TILE_SIDE + static_cast<std::size_t>(y)) * width + column * TILE_SIDE +
                        static_cast<std::size_t>(x)] =
                    static_cast<std::uint16_t>(sheet.palettes[i] << layout.bits_per_pixel |
                                               pixel_value(layout, tile, y, x));
    }
    return indices;
}

Tile_sheet random_sheet(const Tile_layout& layout, std::uint32_t columns, std::uint32_t rows, int palettes,
                        unsigned seed) {
    std::mt19937 random(seed);
    Tile_sheet sheet{columns, rows, {}, {}};
    for (std::size_t i = 0; i < std::size_t{columns} * rows; ++i) {
        // A tile's bytes are drawn before its palette number; another order would change the sheet
        // each seed gives. `palettes` must be above 0, and the numbers run from 0 to one below it.
        for (int b = 0; b < layout.bytes; ++b) sheet.tiles.push_back(static_cast<std::uint8_t>(random()));
        sheet.palettes.push_back(static_cast<std::uint8_t>(random() % static_cast<unsigned>(palettes)));
    }
    return sheet;
}

Colour_read read_colours(const Bytes& png) {
    Colour_read result;
    Picture_colour_input input;
    if ((result.error = input.open(png))) return result;
    std::vector<Rgba> row(input.header().tile_row_pixels());
    for (std::uint64_t tile_row = 0; tile_row < input.header().tile_rows(); ++tile_row) {
        // On an error the pixels of the earlier tile rows are kept, and rest_unread stays false
        // because it is asked for only after the last row.
        if ((result.error = input.read_tile_row(row))) return result;
        result.pixels.insert(result.pixels.end(), row.begin(), row.end());
    }
    result.rest_unread = input.rest_unread();
    return result;
}

Bytes noise(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    // Keeps the low 8 bits of each draw, so a longer run from the same seed begins with the
    // shorter one.
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

}  // namespace zembrill::testing::pictures
