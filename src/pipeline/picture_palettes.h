// A picture read by its colours, turned into tiles of a layout and the
// palettes they are drawn in: each pixel's colour at the console's depth,
// the distinct tiles, the fewest palettes that hold them (or the palettes
// given), the order of each palette's colours, and each tile's bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "model/tile_format.h"
#include "model/tile_key.h"
#include "outputs/scan_figures.h"
#include "palettes/console_colour.h"
#include "palettes/palette.h"
#include "pipeline/scan_request.h"
#include "pipeline/scan_result.h"

namespace zembrill {

// The tiles of the picture as the scan takes them, and their palettes.
struct Converted_picture {
    std::uint32_t width = 0, height = 0;  // in pixels
    std::size_t tile_bytes = 0;
    std::vector<std::uint8_t> patterns;       // the bytes of each distinct tile, in the layout
    std::vector<std::uint32_t> tile_pattern;  // by tile, rows first
    std::vector<std::uint8_t> tile_palette;   // by tile, rows first
    std::vector<Palette> palettes;            // in their order, each of 2^bpp entries at most
    Palette_figures figures;                  // what the report says of them
    bool rest_unread = false;                 // the picture's data went on past its last row

    std::uint64_t tiles() const { return tile_pattern.size(); }
};

// Why the palettes cannot be chosen: a picture error for the user (a tile
// of too many colours, a partly transparent pixel, palettes given that do
// not fit), or more palettes than the console holds.
using Conversion_failure = std::variant<Picture_failure, Palette_limit, Palette_file_failure>;

// Turns the tiles of a picture, given a row of tiles at a time, into a
// Converted_picture.
class Picture_converter {
public:
    // `given`: the bytes of the palettes to use (request.given_path), empty when they are to be found.
    Picture_converter(const Tile_layout& layout, Mirror_set mirrors, const Palette_request& request,
                      std::vector<std::uint8_t> given, std::uint32_t width, std::uint32_t height);

    // The next row of tiles: 8 rows of `width` pixels, 4 bytes each (red,
    // green, blue, alpha), row by row. An alpha of 0 is transparent; a pixel
    // between 0 and 255 is refused.
    std::optional<Conversion_failure> add_tile_row(const std::uint8_t* rgba);

    // Chooses the palettes and encodes every distinct tile.
    std::variant<Converted_picture, Conversion_failure> finish();

private:
    struct Pattern_hash {
        std::size_t operator()(const Tile_pixels& pixels) const;
    };

    // The limit on the palettes: the one asked for, or the console's, and
    // never past the numbers a tile's palette byte holds.
    std::size_t most_palettes() const;
    std::optional<Conversion_failure> first_unfit_given(const std::vector<Palette>& palettes,
                                                        std::vector<Colour_set>& sets) const;

    const Tile_layout& layout;
    Mirror_set mirrors;
    const Palette_request& request;
    std::vector<std::uint8_t> given;
    int channel_bits;
    std::uint32_t width, height;
    std::uint32_t tile_rows_added = 0;
    bool has_transparent = false;
    std::optional<Console_colour> top_left;
    std::vector<Tile_pixels> patterns;      // the distinct tiles, in the order they first come
    std::vector<std::uint64_t> first_tile;  // of each pattern, rows first
    std::vector<std::uint32_t> tile_pattern;
    std::unordered_map<Tile_pixels, std::uint32_t, Pattern_hash> pattern_of;
};

// A tile's palette number is a byte: a picture has no more palettes than that, console or not.
constexpr std::uint64_t MOST_PALETTE_NUMBERS = 256;

// The most bytes of distinct tiles a picture read by its colours may take.
constexpr std::uint64_t MAX_PICTURE_PATTERN_BYTES = std::uint64_t{512} << 20;

}  // namespace zembrill
