// A picture read by its colours: its pixels row of tiles after row of
// tiles, into the tiles and palettes the converter chooses, with the
// palettes given read from their file.
#pragma once

#include <cstdint>
#include <functional>
#include <variant>

#include "files/png_reader.h"
#include "pipeline/picture_palettes.h"
#include "pipeline/scan_request.h"
#include "pipeline/scan_result.h"

namespace zembrill {

// A picture that cannot be opened or read fails as a raw input does; any
// other of its errors is the picture's.
Scan_result picture_failure(const Picture_error& error);

// Reads `request`'s picture by its colours and converts it; the failure
// to report when it cannot. `progress` hears the bytes of tiles read so
// far and the bytes of all the picture's tiles.
std::variant<Converted_picture, Scan_result> read_colour_picture(
    const Scan_request& request,
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress);

// The palettes of a picture read by its indices, for the palette file: the
// colours of its palette (PLTE) in palettes of 2^bpp, or for greys the one
// palette of the greys its values are read as; in `format`'s binary form.
std::vector<std::uint8_t> index_palette_bytes(const Picture_header& header, const Tile_layout& layout,
                                              Grey_order greys, const Palette_layout& format);

}  // namespace zembrill
