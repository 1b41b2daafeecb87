// The files a scan can write: the blanked copy, the tile set, the tile map
// and the picture. Each takes the scanned tiles block by block and appears
// under its name only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tile_picture.h"
#include "tile_repeat.h"

namespace zembrill {

// One block of scanned tiles, as every output sees it.
struct Scanned_block {
    const std::uint8_t* tiles = nullptr;
    std::size_t count = 0;
    std::size_t tile_bytes = 0;
    std::uint64_t first_index = 0;  // the scan index of the block's first tile
    Tile_verdicts verdicts;
};

class Tile_output {
public:
    virtual ~Tile_output() = default;
    virtual void take(const Scanned_block& block) = 0;
    // Completes the file; on failure nothing of it is left.
    virtual Output_failure::Reason finish() = 0;
};

// Each tile's own bytes when it is the first of its class, zero bytes when it repeats.
std::unique_ptr<Tile_output> make_blank_copy(const std::string& path);

// The first tile of every class, in the order they came.
std::unique_ptr<Tile_output> make_tile_set(const std::string& path);

// A CSV line per tile, "tile,unique,first,mirror", saying how to rebuild it
// from the tile set. Needs a detailed scan.
std::unique_ptr<Tile_output> make_tile_map(const std::string& path);

// The picture. With `tiles` known it is drawn as the scan goes; without,
// the tiles wait in a scratch file beside it until the count is known.
std::unique_ptr<Tile_output> make_picture(const std::string& path, const Tile_layout& layout,
                                          Picture_options options, std::optional<std::uint64_t> tiles);

// The name of a mirror in the tile map.
const char* mirror_name(Mirror mirror);

}  // namespace zembrill
