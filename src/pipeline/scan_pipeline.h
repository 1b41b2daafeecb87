// The file pipeline: opens the input, finds the region of raw tiles or
// decodes the tiles of a picture, reads them in blocks, has the repeat scan
// classify each block and hands it to the consumers (the tallies and the
// outputs), then puts the outputs in place, all or none.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/png_reader.h"
#include "outputs/scan_consumers.h"
#include "pipeline/scan_result.h"
#include "model/tile_format.h"
#include "model/tile_key.h"
#include "files/tile_picture.h"
#include "files/region.h"

namespace zembrill {

// What to scan and what to make of it: the tallies and the outputs.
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
    bool count_mirrors = false;    // fill Scan_result::repeats_by_mirror
    Output_paths outputs;          // where each output goes; empty for the outputs not asked for
    Native_map map;                // the tile map as a console reads it; the CSV map without a layout
    // Tile sets already in video memory, in the scan's format, scanned
    // before the input: their tiles take the first tile numbers, and an
    // input tile that repeats one of them is no new tile.
    std::vector<std::string> known_paths;
    Picture_options picture;
    // Called after each block with the bytes of the region read so far and
    // the bytes it holds in all, when the input's size tells; may be empty.
    std::function<void(std::uint64_t bytes_done, std::optional<std::uint64_t> bytes_total)> on_progress;
};

// Scans the input of `request` and writes what it asks for: all of the
// outputs or, when any of them fails, none (but those written in place, on a
// device or a FIFO, as they went). On any failure but output_unwritable
// nothing is written.
Scan_result scan_file(const Scan_request& request);

}  // namespace zembrill
