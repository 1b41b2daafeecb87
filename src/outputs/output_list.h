// The list of outputs: which writer makes each kind. Adding an output is a
// value of Output_kind, one writer, one entry in this list and one in the
// command line's words for it (cli/output_words.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/tile_picture.h"
#include "model/tile_format.h"
#include "outputs/console_map.h"
#include "outputs/output_kind.h"
#include "outputs/screen_picture.h"
#include "outputs/tile_output.h"

namespace zembrill {

// What an output may need to know to be made, besides its path.
struct Output_context {
    const Tile_layout& layout;
    const Picture_options& picture;
    // How many tiles the scan will give, when the input's size tells.
    std::optional<std::uint64_t> tiles_ahead;
    const Native_map& map;
    // Tile numbers below this are those of known tiles (--known), which the input did not bring.
    std::uint64_t known_tiles = 0;
    // The palettes of a picture, in the console's binary form, for the palette file.
    std::vector<std::uint8_t> palette_bytes = {};
    // The screen the picture output draws through a map, instead of the scanned tiles; null for none.
    const Screen_map* screen = nullptr;
};

// The writer of `kind` to `path`.
std::unique_ptr<Tile_output> make_output(Output_kind kind, const std::string& path,
                                         const Output_context& context);

// Where the blanked copy of `input_path` goes.
std::string blank_copy_path(const std::string& input_path);

}  // namespace zembrill
