// The files a run can write, and why one was not written: the words that
// the outputs, the pipeline and the report share.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace zembrill {

enum class Output_kind { blank_copy, tile_set, tile_map, picture, palettes, palette_map };
constexpr std::size_t OUTPUT_KINDS = 6;

// The place of an output in the tables kept by kind.
constexpr std::size_t output_index(Output_kind kind) {
    return static_cast<std::size_t>(kind);
}

// Where each output goes, by kind; empty for those not asked for.
using Output_paths = std::array<std::string, OUTPUT_KINDS>;

// An output that could not be written, and why.
struct Output_failure {
    enum class Reason {
        none,
        unwritable,         // creating, writing or renaming failed
        picture_too_large,  // more rows than a PNG file can have
        out_of_memory,      // what it needed to be made did not fit in memory
        held_back,          // complete, but not put in place because another output failed
        over_limit,         // not put in place: more unique tiles came than --max allows
        too_many_tiles,     // a console's map cannot hold the tile numbers: `message` says so
        palette_unfit,      // a tile's palette from a picture does not fit the map's field: `message` says so
        entry_unfit,  // an entry of the map to draw names a tile or a palette there is none of: `message`
    };
    Output_kind kind = Output_kind::blank_copy;
    std::string path;
    Reason reason = Reason::none;
    int error_number = 0;      // the system's reason (errno) for an unwritable output; 0 when none is known
    std::string message = {};  // with too_many_tiles, palette_unfit and entry_unfit: the message for the user
    // Written in place as the scan went (standard output, a FIFO, a
    // device): held back, it holds what came before it stopped.
    bool in_place = false;
};

}  // namespace zembrill
