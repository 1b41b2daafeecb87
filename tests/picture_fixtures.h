// PNG pictures written by the tests through libpng: from samples, from
// tiles of a layout with a palette number each, and with headers that lie.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "files/png_reader.h"
#include "model/tile_format.h"
#include "test_support.h"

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
};

int channels_of(int colour_type);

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

}  // namespace zembrill::testing::pictures
