/*
 * Picks the writer for each kind of output, taking from the context only what that writer needs,
 * and names the file the blanked copy goes to.
 */
#include "outputs/output_list.h"

#include "outputs/blank_copy.h"
#include "outputs/csv_map.h"
#include "outputs/palette_outputs.h"
#include "outputs/preview.h"
#include "outputs/tile_set.h"

namespace zembrill {

std::unique_ptr<Tile_output> make_output(Output_kind kind, const std::string& path,
                                         const Output_context& context) {
    switch (kind) {
        case Output_kind::blank_copy: return make_blank_copy(path);
        case Output_kind::tile_set: return make_tile_set(path);
        case Output_kind::tile_map:
            // A set layout selects the console map, whose maker requires it not to be null;
            // otherwise the map is CSV.
            if (context.map.layout != nullptr) return make_console_map(path, context.map);
            return make_csv_map(path, context.known_tiles);
        case Output_kind::picture:
            if (context.screen != nullptr)
                return make_screen_picture(path, context.layout, context.picture, *context.screen);
            // An empty `tiles_ahead` makes the preview spool its tiles until their number is
            // known.
            return make_preview(path, context.layout, context.picture, context.tiles_ahead);
        case Output_kind::palettes: return make_palette_file(path, context.palette_bytes);
        case Output_kind::palette_map: return make_palette_map(path);
    }
    // Reached only by a value that is none of the enumerators, since every case above returns.
    return nullptr;
}

std::string blank_copy_path(const std::string& input_path) {
    return input_path + ".out";
}

}  // namespace zembrill
