// The palettes of a picture read by its colours, and the palette of each
// tile of its tile set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outputs/tile_output.h"

namespace zembrill {

// The palettes, in the console's binary form (`bytes`), known before the
// first tile is scanned; written once the scan has ended well.
std::unique_ptr<Tile_output> make_palette_file(const std::string& path, std::vector<std::uint8_t> bytes);

// One byte for each tile of the tile set, in its order: the palette the
// tile is drawn in, as the picture's tiles carry it.
std::unique_ptr<Tile_output> make_palette_map(const std::string& path);

}  // namespace zembrill
