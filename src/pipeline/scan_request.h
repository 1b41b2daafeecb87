// What a run is asked to do: what to scan, and what to make of it (the
// tallies and the outputs). The command line fills it in; the pipeline
// reads nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/png_reader.h"
#include "files/region.h"
#include "files/tile_picture.h"
#include "model/tile_format.h"
#include "model/tile_key.h"
#include "outputs/console_map.h"
#include "outputs/output_kind.h"
#include "palettes/console_colour.h"

namespace zembrill {

// What a picture read by its colours asks of its palettes.
struct Palette_request {
    const Palette_layout* format = nullptr;     // the console's colours and palette files; none: full depth
    std::optional<std::uint64_t> most;          // the most palettes; empty for the console's, or none
    std::chrono::milliseconds time{2000};       // that the search for the fewest may take
    std::optional<Picture_colour> colour_zero;  // the colour of entry 0 of every palette, when given
    // Palettes to use, in the format's binary form, their order kept; empty:
    // they are found.
    std::string given_path;
    bool remap = false;  // read an indexed picture by its colours too, rather than its indices
};

// A screen to draw through a map, instead of the scanned tiles one after
// another: the scanned tiles are the tile set its entries name.
struct Screen_request {
    std::string map_path;        // the map, in the format of the request's map (CSV without one); empty: none
    std::string attribute_path;  // its attribute map, for a format with one; may be empty
    std::string palette_path;  // palettes in the palette format's form; empty: each palette in its own greys

    bool asked() const { return !map_path.empty(); }
};

struct Scan_request {
    std::string input_path;
    const Tile_layout* layout = &tile_layouts()[0];  // the format, resolved once from its name or number
    Mirror_set mirrors = Mirror_set::hv;
    Region_request region;  // for raw tiles; a picture is read whole
    // Read the input as a PNG picture, its tiles in this order; as raw tiles when empty.
    std::optional<Picture_order> picture_input;
    std::uint64_t bank_bytes = 0;  // split the region into banks of this many bytes; 0 for none
    // The most unique tiles (in any one bank, with banks) the outputs may
    // hold: past it, none is written. Empty for no limit.
    std::optional<std::uint64_t> max_unique;
    bool tally_mirrors = false;  // fill Scan_figures::repeats_by_mirror
    Output_paths outputs;        // where each output goes; empty for the outputs not asked for
    Native_map map;              // the tile map as a console reads it; the CSV map without a layout
    // Tile sets already in video memory, in the scan's format, scanned
    // before the input: their tiles take the first tile numbers, and an
    // input tile that repeats one of them is no new tile.
    std::vector<std::string> known_paths;
    Picture_options picture;
    Palette_request palettes;  // for a picture read by its colours, or the palette file of one that is not
    Screen_request screen;     // the picture output drawn through a map
    // Called after each block with the bytes of the region read so far and
    // the bytes it holds in all, when the input's size tells; may be empty.
    std::function<void(std::uint64_t bytes_done, std::optional<std::uint64_t> bytes_total)> on_progress;
    // The process ends once the scan is reported: the scan's tables and
    // blocks are then left to the system, which takes a process's memory
    // back at its exit in one go, where giving it back piece by piece cost
    // a team about a tenth of the count of 256 MiB.
    bool process_ends_after = false;

    bool wants(Output_kind kind) const { return !outputs[output_index(kind)].empty(); }
};

}  // namespace zembrill
