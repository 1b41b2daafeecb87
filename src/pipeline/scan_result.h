// What a run found, or why it found nothing: one of the failures below,
// each with what its message needs, or the figures of a scan that read its
// input to the end (which also say which outputs could not be written).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "outputs/output_kind.h"
#include "outputs/scan_figures.h"

namespace zembrill {

// Two outputs, or an output and an input, that name one file: nothing was read.
struct Output_clash {
    std::optional<Output_kind> first;  // empty: an input, the one `known_path` names or the scanned one
    Output_kind second = Output_kind::blank_copy;
    // The attribute map that goes with the tile map, rather than the map itself.
    bool first_is_attributes = false;
    bool second_is_attributes = false;
    std::string known_path = {};  // the known tile file (--known) the output names; empty for the input
    // The option of another input the output names (--use-palettes, --png-map, ...); empty for none.
    std::string input_option = {};
};

// The input could not be opened or read, or changed while it was read.
struct Input_failure {
    enum class Problem {
        not_found,   // it cannot be opened, or holds no data (a directory)
        unreadable,  // reading failed part-way
        changed,     // it grew or shrank while it was read
    };
    Problem problem = Problem::not_found;
    int error_number = 0;  // the system's reason (errno), when known
};

// The region asked for is not in the input.
struct Region_failure {
    enum class Problem {
        outside,            // the region is not within the input
        not_ines,           // the input is not an iNES file
        no_chr_rom,         // the iNES file has no CHR-ROM
        chr_rom_truncated,  // the CHR-ROM runs past the end of the file
    };
    Problem problem = Problem::outside;
    std::uint64_t input_bytes = 0;  // with outside: how many bytes the input has
};

// A file of known tiles (--known) cannot be used.
struct Known_file_failure {
    enum class Problem {
        not_found,   // it cannot be opened, or holds no data
        unreadable,  // reading failed part-way
        not_tiles,   // it is not whole tiles
    };
    Problem problem = Problem::not_found;
    std::string path;
    std::uint64_t bytes = 0;  // with not_tiles: how many it holds
    int error_number = 0;     // the system's reason (errno), when known
};

// The input is not a picture that can be read as tiles.
struct Picture_failure {
    std::string message;  // one sentence, without the file's name
};

// A picture's tiles need more palettes than the console holds (--max-palettes).
struct Palette_limit {
    std::size_t needed = 0;  // the fewest found
    std::size_t most = 0;    // the limit
    bool proved = false;     // no fewer hold them
    std::size_t lower_bound = 0;
};

// The palettes given (--use-palettes) cannot be used.
struct Palette_file_failure {
    enum class Problem {
        not_found,     // it cannot be opened
        unreadable,    // reading failed part-way
        not_palettes,  // its size is no whole number of palettes: `detail` says so
        no_palettes,   // it is empty
        too_many,      // more palettes than a tile's palette number holds: `count` of them, 0 when
                       // the file is too long to be read whole
        tile_unfit,    // a tile's colours fit none of them: `detail` says where the tile is
    };
    Problem problem = Problem::not_found;
    std::string path;
    std::string detail = {};
    std::size_t count = 0;
    int error_number = 0;  // the system's reason (errno), when it could not be read
};

// A file that the screen is drawn from (--png-map, --png-attr-map,
// --png-palettes) cannot be used.
struct Drawing_input_failure {
    enum class Input { map, attributes, palettes };
    enum class Problem {
        not_found,   // it cannot be opened, or holds no data
        unreadable,  // reading failed part-way
        malformed,   // it is not what its format says: `detail` says how
    };
    Input input = Input::map;
    Problem problem = Problem::not_found;
    std::string path;
    std::string detail = {};
    int error_number = 0;  // the system's reason (errno), when known
};

// The distinct tiles did not fit in memory; nothing was written.
struct Out_of_memory {};

using Scan_result =
    std::variant<Scan_figures, Output_clash, Input_failure, Region_failure, Known_file_failure,
                 Picture_failure, Palette_limit, Palette_file_failure, Drawing_input_failure, Out_of_memory>;

}  // namespace zembrill
