// The folder classic/ keeps the names of the original program's interface.
// It includes model/, outputs/ and pipeline/.
//
// The classic tile API: the names the original program's interface has,
// kept as they are for code written against it. New code uses the repeat
// scan (scan/repeat_scan.h) and the run (pipeline/scan_run.h).
#pragma once

#include <cstdint>
#include <string>

#include "model/tile_store.h"
#include "pipeline/scan_result.h"

namespace zembrill {

// True when one of the first `count` tiles of `table` equals `candidate` up
// to mirroring: the literal search, one comparison per stored tile.
bool check_array(const Tile_store* table, Tile_store candidate, std::uint64_t count);

// Scans `path` in the format of a classic format number (0-3) and, when
// `output` is set, writes the blanked copy to `path` + ".out".
Scan_result read_file(const std::string& path, int format_number, bool output);

}  // namespace zembrill
