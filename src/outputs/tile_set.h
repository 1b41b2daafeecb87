// The tile set: the first tile of every class, in the order they first come, in the input's format.
#pragma once

#include <memory>
#include <string>

#include "outputs/tile_output.h"

namespace zembrill {

std::unique_ptr<Tile_output> make_tile_set(const std::string& path);

}  // namespace zembrill
