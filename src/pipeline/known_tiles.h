// Tiles already in video memory (--known): read whole before the input,
// scanned through the input's own repeat scan so that an input tile that
// repeats one of them is no new tile, and numbered first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "pipeline/scan_result.h"
#include "scan/repeat_scan.h"

namespace zembrill {

// The bytes of the known files, in the order given, each whole tiles.
struct Known_files {
    std::vector<std::vector<std::uint8_t>> contents;
    std::uint64_t tiles = 0;  // in all, repeats among them included
};

// Reads every file of `paths`; the first that cannot be used says why.
std::variant<Known_files, Known_file_failure> read_known_files(const std::vector<std::string>& paths,
                                                               std::size_t tile_bytes);

// What the scan of the known tiles found: the tile number of each of their
// classes, the position of its first tile among all known tiles.
struct Known_tiles {
    std::uint64_t tiles = 0;
    std::vector<std::uint64_t> slot_of_class;
};

// Feeds the known files to `scan`, which must tell classes, before the input.
Known_tiles scan_known_tiles(const Known_files& files, Repeat_scan& scan);

// Turns the classes of an input block into tile numbers: a known class
// the slot of its first known tile, a new class the next number after all
// known tiles. Returns how many tiles repeat a known one.
std::uint64_t number_after_known(const Known_tiles& known, std::uint64_t* classes, std::size_t count);

}  // namespace zembrill
