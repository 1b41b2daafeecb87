// The report: turns a command, or what its scan found, into the text on
// standard output (lines or one JSON object), the lines on standard error
// and the exit status. It prints nothing itself; `main` does.
#pragma once

#include <string>

#include "cli/command_line.h"
#include "pipeline/scan_result.h"

namespace zembrill {

enum class Exit_status : int {
    success = 0,  // a count, the usage text, the help
    failure = 1,  // the input could not be used, or an output not written
    usage = 2,    // the command line was rejected; nothing was read or written
    limit = 3,    // more unique tiles than --max allows
};

// An empty line and the banner, printed first on every run but --json ones.
std::string banner_text();

// The usage text printed when there are no arguments.
std::string usage_text();

// The usage text and the options.
std::string help_text();

// What is printed for a rejected command line.
std::string refusal_text(const Command& command);

// The lines for standard error about a scan that probably meant something
// else: an input scanned whole as raw tiles that starts as an iNES file
// (which --ines reads) or a PNG picture (which --image reads), a picture
// input whose data goes on past its last row (the rest not read), and a
// picture written too large for most viewers to open; empty otherwise.
std::string scan_hints(const Options& options, const Scan_result& result);

// What is printed for a scan, and the exit status that goes with it.
std::string report_text(const Options& options, const Scan_result& result);
Exit_status report_status(const Options& options, const Scan_result& result);

// What is printed on standard error for a scan: a line "zembrill: PATH:
// REASON" for each file that could not be opened, read or written, with the
// system's reason, and for each output held back because another failed.
std::string report_errors(const Options& options, const Scan_result& result);

}  // namespace zembrill
