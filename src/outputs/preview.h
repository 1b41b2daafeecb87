// The picture of the scanned tiles (--png): the tiles in file order, the
// repeats tinted red. When the number of tiles is not known ahead (a
// pipe), they are spooled to a scratch file beside the picture first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "files/tile_picture.h"
#include "model/tile_format.h"
#include "outputs/tile_output.h"

namespace zembrill {

std::unique_ptr<Tile_output> make_preview(const std::string& path, const Tile_layout& layout,
                                          const Picture_options& options, std::optional<std::uint64_t> tiles);

}  // namespace zembrill
