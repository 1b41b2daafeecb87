// The command line: what the arguments ask for, and every text the program
// prints. Nothing here reads a file or prints; `main` does both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tile_repeat.h"

namespace zembrill {

enum class Exit_status : int {
    success = 0,  // a count, or the usage text
    failure = 1,  // the input could not be read, or an output not written
    usage = 2,    // the command line was rejected; nothing was read or written
};

struct Options {
    std::string input_path;   // first argument
    int format_number = 0;    // second argument: "-0" to "-3"
    bool blank_copy = false;  // third argument "-1": write the blanked copy
};

struct Command {
    enum class Action {
        show_usage,  // no arguments
        scan,        // `options` says what to scan
        refuse,      // print `message` and stop with `status`
    };
    Action action = Action::show_usage;
    Options options;
    std::string message;
    Exit_status status = Exit_status::success;
};

// What the arguments after the program's name ask for.
Command parse_command_line(int argc, const char* const argv[]);

// Reads a number the way `atoi` does (leading white space, a sign, digits up
// to the first other character, 0 without digits); empty when the number
// does not fit in an `int`.
std::optional<int> read_classic_number(std::string_view text);

// An empty line and the banner.
std::string banner_text();

// The usage text printed when there are no arguments.
std::string no_args();

// The lines that report a scan.
std::string result_text(const Scan_result& result);
Exit_status result_status(const Scan_result& result);

}  // namespace zembrill
