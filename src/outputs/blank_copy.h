// The blanked copy: the scanned tiles in their places, each repeat replaced by zero bytes.
#pragma once

#include <memory>
#include <string>

#include "outputs/tile_output.h"

namespace zembrill {

std::unique_ptr<Tile_output> make_blank_copy(const std::string& path);

}  // namespace zembrill
