// PNG pictures written by the tests through libpng: from samples of every
// colour type and depth, interlaced or not, with tRNS chunks; from tiles of
// a layout with a palette number each; with headers that lie. And the
// colours each pixel of a picture written here stands for.
#pragma once

#include <png.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "files/png_colours.h"
#include "files/png_reader.h"
#include "model/tile_format.h"
#include "test_support.h"

namespace zembrill {

// How the tests print a colour: #rrggbbaa.
void PrintTo(const Rgba& colour, std::ostream* out);

}  // namespace zembrill

namespace zembrill::testing::pictures {

// What to write: one sample per pixel and channel, row by row.
struct Png_recipe {
    std::uint32_t width = 8, height = 8;
    int colour_type = PNG_COLOR_TYPE_PALETTE;
    int bit_depth = 8;
    int interlace = PNG_INTERLACE_NONE;
    std::vector<std::uint16_t> samples;
    std::vector<std::uint8_t> palette_alpha;  // a tRNS chunk for the palette, when not empty
    std::optional<std::uint16_t> see_through_grey;
    std::optional<std::array<std::uint16_t, 3>> see_through_rgb;
};

int channels_of(int colour_type);

// Entry `index` of the palette of every indexed picture written here
// (opaque: a tRNS chunk gives the alpha).
Rgba palette_colour(int index);

// The colour of each pixel of `recipe`, row by row, as the PNG format
// defines it, in 8 bits a channel: palette entries with their tRNS alpha,
// greys scaled from their depth, 16-bit samples by their high byte, the
// tRNS colour or grey see-through.
std::vector<Rgba> colours_of(const Png_recipe& recipe);

// `width` x `height` pixels of random samples of `depth` bits.
Png_recipe random_picture(std::uint32_t width, std::uint32_t height, int colour_type, int depth,
                          unsigned seed);

// `recipe` as a PNG file; a test failure when libpng refuses it.
Bytes write_png(const Png_recipe& recipe);

Png_recipe picture_spec(std::uint32_t width, std::uint32_t height, int colour_type, int depth,
                        std::vector<std::uint16_t> samples);

Bytes indexed_png(std::uint32_t width, std::uint32_t height, std::vector<std::uint16_t> indices,
                  int depth = 8);

Bytes grey_png(std::uint32_t width, std::uint32_t height, std::vector<std::uint16_t> samples, int depth = 8);

// 8 x 8 pixels of one sample in every channel, with what `change` makes of them.
Bytes flat_png(
    int colour_type, int depth, std::uint16_t sample,
    const std::function<void(Png_recipe&)>& change = [](Png_recipe&) {});

// The length field of the chunk at `at`: the length of its data.
std::size_t chunk_length(const Bytes& png, std::size_t at);

// The offset of the first chunk `name` in a PNG file: its length field.
std::size_t chunk_at(const Bytes& png, const char* name);

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value);

// Changes the header's width and height and gives it a matching checksum:
// a header that lies well.
Bytes with_header_size(Bytes png, std::uint32_t width, std::uint32_t height);

// A chunk: its length, `name`, `data` and its checksum.
Bytes png_chunk(const char* name, const Bytes& data);

// The rows of an 8-bit picture `width` pixels wide as its image data holds
// them before they are compressed: each after its filter byte, 0 (none).
Bytes filtered_rows(const std::vector<std::uint16_t>& samples, std::size_t width);

// `raw` and then `zeros_after` zero bytes as one zlib stream.
Bytes deflated(const Bytes& raw, std::uint64_t zeros_after = 0);

// The image data of `png` inflated: its rows after their filter bytes, and
// for an interlaced picture those of each pass in turn.
Bytes inflated_image_data(const Bytes& png);

// `stream` in IDAT chunks of `piece` bytes; the last may be shorter.
Bytes image_chunks(const Bytes& stream, std::size_t piece);

// `png` with `chunks` in place of its IDAT chunks.
Bytes with_image_data(const Bytes& png, const Bytes& chunks);

// Tiles placed in a picture `columns` tiles wide in `order`.
struct Tile_sheet {
    std::uint32_t columns = 0, rows = 0;
    Bytes tiles;     // in the picture's order
    Bytes palettes;  // one per tile
};

// The index of each pixel of `sheet`: the tile's palette number above its value.
std::vector<std::uint16_t> indices_of(const Tile_layout& layout, const Tile_sheet& sheet,
                                      Picture_order order);

Tile_sheet random_sheet(const Tile_layout& layout, std::uint32_t columns, std::uint32_t rows, int palettes,
                        unsigned seed);

Bytes noise(std::size_t count, unsigned seed);

// Every pixel of a picture through the colour reader, a row of tiles at a time.
struct Colour_read {
    std::vector<Rgba> pixels;
    std::optional<Picture_error> error;  // at opening or at a row
    bool rest_unread = false;            // after the last row
};

Colour_read read_colours(const Bytes& png);

}  // namespace zembrill::testing::pictures
