// The folder cli/ is the command line: main, the parser, the report (every
// text the program prints, and the exit status), the progress meter. It
// may include any folder but classic/.
//
// The command line: turns the arguments into a command, what the program is
// asked to do. It reads no file and prints nothing; the checks that need
// the file system come when the run opens the files (pipeline/scan_run.h).
// Its refusals and hints are its own words; the report prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/tile_format.h"
#include "outputs/output_kind.h"
#include "pipeline/scan_request.h"

namespace zembrill {

struct Options {
    // What the run scans and makes, as the pipeline takes it: the path (the
    // first argument), the layout (the second, "-0" to "-3", or --format),
    // --mirrors, the region (--offset, --length, --ines), the picture
    // (--image, in the order of --columns-first), --bank, --max, where each
    // output goes (the blanked copy, third argument "-1" or --blank, beside
    // the input; the others where their option says), the map
    // (--map-format, --tile-base, --palette, --attr-map), --known and the
    // picture's options (--columns, --scale, --grid, --png-colors). It
    // tallies the repeats by mirror for --stats and --json.
    Scan_request scan;
    const Tile_layout* named_format = nullptr;  // --format: the path is then the only argument
    std::string format_word;                    // the name --format gave it by
    bool columns_first = false;                 // --columns-first, which goes with --image
    bool stats = false;                         // --stats
    bool json = false;                          // --json
    bool quiet = false;                         // --quiet: print nothing but errors
    bool progress = false;                      // --progress: also when standard error is no terminal
    // Options whose value `scan` holds that were given, rather than left to their default.
    struct Given {
        bool mirrors = false, offset = false, tile_base = false, palette = false, columns = false;
        bool palette_format = false, palette_time = false, greys = false;
    } given;

    bool image() const { return scan.picture_input.has_value(); }
    bool wants(Output_kind kind) const { return scan.wants(kind); }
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

// Every long option the command line takes, without its dashes: those of
// its table of options and those that name the outputs.
std::vector<std::string_view> long_options();

// Whether an output of `options` goes to standard output ("-").
bool writes_standard_output(const Options& options);

}  // namespace zembrill
