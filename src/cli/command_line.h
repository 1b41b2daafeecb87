// The command line: turns the arguments into a command, what the program is
// asked to do. It reads no file and prints nothing; the checks that need
// the file system come when the scan opens the files (scan_pipeline.h),
// and every text is the report's (report.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/map_format.h"
#include "outputs/scan_consumers.h"
#include "pipeline/scan_pipeline.h"
#include "model/tile_format.h"
#include "model/tile_key.h"
#include "files/tile_picture.h"

namespace zembrill {

struct Options {
    std::string input_path;                          // first argument
    const Tile_layout* layout = &tile_layouts()[0];  // second argument "-0" to "-3", or --format
    std::optional<int> named_format;                 // --format: the path is then the only argument
    Mirror_set mirrors = Mirror_set::hv;             // --mirrors, or what the map format can say
    bool mirrors_given = false;                      // --mirrors, rather than the default
    std::optional<std::uint64_t> offset;             // --offset
    std::optional<std::uint64_t> length;             // --length
    bool ines = false;                               // --ines
    bool image = false;                              // --image: the input is a PNG picture
    bool columns_first = false;                      // --columns-first: the picture's tiles column by column
    std::uint64_t bank_bytes = 0;                    // --bank; 0 for none
    bool stats = false;                              // --stats
    bool json = false;                               // --json
    std::optional<std::uint64_t> max_unique;         // --max
    // Where each output goes: the blanked copy (third argument "-1", or
    // --blank) beside the input, the others where their option says; empty
    // for those not asked for.
    Output_paths outputs;
    const Map_layout* map_format = nullptr;  // --map-format: the map as that console reads it; null for CSV
    std::optional<std::uint64_t> tile_base;  // --tile-base
    std::optional<std::uint64_t> palette;    // --palette
    std::string attribute_map_path;          // --attr-map
    std::vector<std::string> known_paths;    // --known, in the order given
    std::optional<std::uint64_t> columns;    // --columns
    std::optional<std::uint64_t> scale;      // --scale
    bool grid = false;                       // --grid
    std::vector<Rgb> picture_colours;        // --png-colors; empty for the greys
    bool quiet = false;                      // --quiet: print nothing but errors
    bool progress = false;                   // --progress: also when standard error is no terminal

    bool wants(Output_kind kind) const { return !outputs[static_cast<std::size_t>(kind)].empty(); }
};

struct Command {
    enum class Action {
        show_usage,    // no arguments
        show_help,     // --help
        show_version,  // --version
        scan,          // `options` says what to scan
        refuse,        // the command line is wrong: `error` says why
    };
    Action action = Action::show_usage;
    Options options;
    std::string error;
    // Lines for standard error about arguments that are read as they always
    // were but probably meant something else; each ends with a newline.
    std::vector<std::string> hints;
    // For a refused command line: a line for standard error after the
    // refusal, with what was probably meant; empty when nothing is near.
    std::string advice;
};

// What the arguments after the program's name ask for.
Command parse_command_line(int argc, const char* const argv[]);

// Reads a number the way `atoi` does (leading white space, a sign, digits up
// to the first other character, 0 without digits); empty when the number
// does not fit in an `int`.
std::optional<int> read_classic_number(std::string_view text);

// Reads an option's count: decimal digits, or hex digits after "0x".
std::optional<std::uint64_t> read_count(std::string_view text);

// Whether an output of `options` goes to standard output ("-").
bool writes_standard_output(const Options& options);

// The scan that `options` asks for.
Scan_request scan_request(const Options& options);

}  // namespace zembrill
