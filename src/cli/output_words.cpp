#include "cli/output_words.h"

#include <iterator>

namespace zembrill {
namespace {

// In the order of Output_kind, which indexes it.
constexpr Output_words OUTPUTS[] = {
    {Output_kind::blank_copy, "blank", false, "blank", "the blanked copy", "write the blanked copy", false},
    {Output_kind::tile_set, "tileset", true, "tileset", "--tileset", "write the tile set", true},
    {Output_kind::tile_map, "map", true, "map", "--map", "write the tile map", true},
    {Output_kind::picture, "png", true, "png", "--png", "draw the picture", true},
};

constexpr bool in_kind_order() {
    for (std::size_t i = 0; i < std::size(OUTPUTS); ++i)
        if (output_index(OUTPUTS[i].kind) != i) return false;
    return std::size(OUTPUTS) == OUTPUT_KINDS;
}
static_assert(in_kind_order(), "one entry for each Output_kind, in its order");

}  // namespace

std::span<const Output_words> output_words() {
    return OUTPUTS;
}

const Output_words& words_of(Output_kind kind) {
    return OUTPUTS[output_index(kind)];
}

}  // namespace zembrill
