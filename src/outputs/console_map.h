// The tile map as a console reads it: an entry per scanned tile and, for a
// format that keeps some fields apart, an attribute map beside it,
// completed, put in place and held back with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/map_format.h"
#include "outputs/tile_output.h"

namespace zembrill {

// The tile map as a console reads it, instead of the CSV lines.
struct Native_map {
    const Map_layout* layout = nullptr;  // null: the CSV map
    std::uint64_t tile_base = 0;         // the tile number of the first tile
    std::uint64_t palette = 0;   // of every entry; for tiles that carry their own, the number of the first
    std::string attribute_path;  // the attribute map, for a format that has one
};

// `map.layout` must not be null.
std::unique_ptr<Tile_output> make_console_map(const std::string& path, const Native_map& map);

}  // namespace zembrill
