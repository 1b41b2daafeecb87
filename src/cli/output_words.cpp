/*
 * Holds one constant table with the words for each output, and hands it out whole for walking
 * through or one entry at a time by kind. Lookup uses the kind's index as the position in the
 * table, without searching, so the order of the entries matters. A check at compile time keeps
 * table and enumeration in step.
 */
#include "cli/output_words.h"

#include <iterator>

namespace zembrill {
namespace {

// In the order of Output_kind, which indexes it.
constexpr Output_words OUTPUTS[] = {
    {.kind = Output_kind::blank_copy,
     .option = "blank",
     .takes_path = false,
     .json_key = "blank",
     .label = "the blanked copy",
     .making = "write the blanked copy",
     .unwritable_names_path = false},
    {.kind = Output_kind::tile_set,
     .option = "tileset",
     .takes_path = true,
     .json_key = "tileset",
     .label = "--tileset",
     .making = "write the tile set",
     .unwritable_names_path = true},
    {.kind = Output_kind::tile_map,
     .option = "map",
     .takes_path = true,
     .json_key = "map",
     .label = "--map",
     .making = "write the tile map",
     .unwritable_names_path = true},
    {.kind = Output_kind::picture,
     .option = "png",
     .takes_path = true,
     .json_key = "png",
     .label = "--png",
     .making = "draw the picture",
     .unwritable_names_path = true},
    {.kind = Output_kind::palettes,
     .option = "palettes",
     .takes_path = true,
     .json_key = "palettes",
     .label = "--palettes",
     .making = "write the palettes",
     .unwritable_names_path = true},
    {.kind = Output_kind::palette_map,
     .option = "palette-map",
     .takes_path = true,
     .json_key = "palette_map",
     .label = "--palette-map",
     .making = "write the palette map",
     .unwritable_names_path = true},
};

// The loop catches entries that are swapped or out of place. A table that merely stops early would
// pass it, so the count is compared as well.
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

// The reference points into the constant table, so it stays valid for the whole run; `kind` must
// be a real enumerator, as the index is not checked here.
const Output_words& words_of(Output_kind kind) {
    return OUTPUTS[output_index(kind)];
}

}  // namespace zembrill
