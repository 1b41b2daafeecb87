// zembrill: counts the distinct tiles of a raw tile-graphics file.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "files/output_file.h"
#include "pipeline/scan_run.h"

namespace {

using zembrill::Command;
using zembrill::Exit_status;

// Where the report goes: standard output, unless an output takes it.
std::FILE* report_stream = stdout;

// Each piece of text goes out at once, so a long scan shows the banner first.
void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), report_stream);
    std::fflush(report_stream);
}

void print_error(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Scans as `options` ask, with a progress meter on standard error unless
// they ask for quiet.
zembrill::Scan_result scan(const zembrill::Options& options) {
    zembrill::Scan_request request = options.scan;
    request.process_ends_after = true;
    std::optional<zembrill::Progress_meter> meter;
    if (!options.quiet) {
        meter.emplace(stderr, ::isatty(STDERR_FILENO) == 1, options.progress);
        request.on_progress = [&meter](std::uint64_t done, std::optional<std::uint64_t> total) {
            meter->update(done, total);
        };
    }
    zembrill::Scan_result result = zembrill::scan_file(request);
    if (meter) meter->finish();
    return result;
}

Exit_status run(const Command& command) {
    const bool scan_or_refuse =
        command.action == Command::Action::scan || command.action == Command::Action::refuse;
    for (const std::string& hint : command.hints) print_error(hint);
    // Data on standard output stays clean: the report goes to standard error instead.
    if (scan_or_refuse && zembrill::writes_standard_output(command.options)) report_stream = stderr;
    const bool json_only = command.options.json && scan_or_refuse;
    const bool quiet = command.options.quiet && scan_or_refuse;
    if (!json_only && !quiet) print(zembrill::banner_text());
    switch (command.action) {
        case Command::Action::show_usage: print(zembrill::usage_text()); return Exit_status::success;
        case Command::Action::show_help: print(zembrill::help_text()); return Exit_status::success;
        case Command::Action::show_version: return Exit_status::success;
        case Command::Action::refuse:
            print(zembrill::refusal_text(command));
            print_error(command.advice);
            return Exit_status::usage;
        case Command::Action::scan: break;
    }
    const zembrill::Scan_result result = scan(command.options);
    print_error(zembrill::scan_hints(command.options, result));
    print(zembrill::report_text(command.options, result));
    const std::string errors = zembrill::report_errors(command.options, result);
    std::fwrite(errors.data(), 1, errors.size(), stderr);
    return zembrill::report_status(command.options, result);
}

}  // namespace

int main(int argc, char* argv[]) {
    zembrill::report_writes_past_size_limit();
    const Exit_status status = run(zembrill::parse_command_line(argc, argv));
    // Figures that could not be printed must not pass for a success.
    if (std::ferror(stdout) && status == Exit_status::success) return static_cast<int>(Exit_status::failure);
    return static_cast<int>(status);
}
