// The files a screen is drawn from (--png-map, --png-attr-map,
// --png-palettes), read whole before the scan, so that a file that cannot
// be used stops the run before anything is written.
#pragma once

#include <cstdint>
#include <variant>

#include "outputs/screen_picture.h"
#include "pipeline/scan_request.h"
#include "pipeline/scan_result.h"

namespace zembrill {

// The most bytes of a map to draw, and of the tile set its entries may need.
constexpr std::uint64_t MAX_SCREEN_MAP_BYTES = std::uint64_t{256} << 20;
constexpr std::uint64_t MAX_SCREEN_TILE_BYTES = std::uint64_t{512} << 20;
// The most palettes to draw in: the picture numbers a tile's palette in a byte.
constexpr std::uint64_t MAX_SCREEN_PALETTES = 256;

// The screen `request.screen` asks for, in `request.map`'s format (a CSV
// map without one), numbered from its tile base and palette.
std::variant<Screen_map, Drawing_input_failure> read_screen(const Scan_request& request);

}  // namespace zembrill
