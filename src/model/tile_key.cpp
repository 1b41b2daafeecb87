/*
 * Mirrors a tile in one pass: each output byte is fetched from the place the geometry's source
 * table names and, when left and right change, mapped through `x_byte`.
 */
#include "model/tile_key.h"

namespace zembrill {

void mirror_tile(const Tile_geometry& geometry, Mirror mirror, const std::uint8_t* tile, std::uint8_t* out) {
    const int bytes = geometry.bytes;
    switch (mirror) {
        case Mirror::none: std::memcpy(out, tile, static_cast<std::size_t>(bytes)); return;
        case Mirror::h:
            for (int p = 0; p < bytes; ++p) out[p] = geometry.x_byte[tile[geometry.x_source[to_index(p)]]];
            return;
        case Mirror::v:
            for (int p = 0; p < bytes; ++p) out[p] = tile[geometry.y_source[to_index(p)]];
            return;
        case Mirror::hv:
            // Byte p of the vertical mirror is byte y_source[p] of the left-to-right one, computed
            // here without a buffer between.
            for (int p = 0; p < bytes; ++p)
                out[p] = geometry.x_byte[tile[geometry.x_source[geometry.y_source[to_index(p)]]]];
            return;
    }
}

}  // namespace zembrill
