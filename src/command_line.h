// The command line: what the arguments ask for, and every text the program
// prints. Nothing here reads a file or prints; `main` does both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tile_repeat.h"

namespace zembrill {

enum class Exit_status : int {
    success = 0,  // a count, the usage text, the help
    failure = 1,  // the input could not be used, or an output not written
    usage = 2,    // the command line was rejected; nothing was read or written
    limit = 3,    // more unique tiles than --max allows
};

struct Options {
    std::string input_path;                    // first argument
    int format_code = 0;                       // second argument "-0" to "-3", or --format
    std::optional<int> named_format;           // --format: the path is then the only argument
    bool blank_copy = false;                   // third argument "-1", or --blank
    Mirror_set mirrors = Mirror_set::hv;       // --mirrors
    std::optional<std::uint64_t> offset;       // --offset
    std::optional<std::uint64_t> length;       // --length
    bool ines = false;                         // --ines
    std::uint64_t bank_bytes = 0;              // --bank; 0 for none
    bool stats = false;                        // --stats
    bool json = false;                         // --json
    std::optional<std::uint64_t> max_unique;   // --max
    std::string tile_set_path;                 // --tileset
    std::string tile_map_path;                 // --map
    std::string picture_path;                  // --png
    std::optional<std::uint64_t> columns;      // --columns
    std::optional<std::uint64_t> scale;        // --scale
    bool grid = false;                         // --grid
    std::vector<Rgb> picture_colours;          // --png-colors; empty for the greys
    bool quiet = false;                        // --quiet: print nothing but errors
    bool progress = false;                     // --progress: also when standard error is no terminal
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
};

// What the arguments after the program's name ask for. Besides the words,
// it looks at the files that outputs name, so that no two outputs and no
// output and the input are one file.
Command parse_command_line(int argc, const char* const argv[]);

// Reads a number the way `atoi` does (leading white space, a sign, digits up
// to the first other character, 0 without digits); empty when the number
// does not fit in an `int`.
std::optional<int> read_classic_number(std::string_view text);

// Reads an option's count: decimal digits, or hex digits after "0x".
std::optional<std::uint64_t> read_count(std::string_view text);

// The scan that `options` asks for.
Scan_request scan_request(const Options& options);

// An empty line and the banner, printed first on every run but --json ones.
std::string banner_text();

// The usage text printed when there are no arguments.
std::string no_args();

// The usage text and the options.
std::string help_text();

// What is printed for a rejected command line.
std::string refusal_text(const Command& command);

// The line for standard error when a scanned input looks like an iNES file
// that --ines would have read; empty otherwise.
std::string ines_hint(const Options& options, const Scan_result& result);

// What is printed for a scan, and the exit status that goes with it.
std::string report_text(const Options& options, const Scan_result& result);
Exit_status report_status(const Options& options, const Scan_result& result);

// What is printed on standard error for a scan: a line "zembrill: PATH:
// REASON" for each file that could not be opened, read or written, with the
// system's reason, and for each output held back because another failed.
std::string report_errors(const Options& options, const Scan_result& result);

// `text` with every control character written as a C escape (\n, \x1b),
// so that a name shown in a message stays on its line.
std::string printable(std::string_view text);

}  // namespace zembrill
