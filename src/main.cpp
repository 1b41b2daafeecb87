// zembrill: counts the distinct tiles of a raw tile-graphics file.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "tile_file.h"

namespace {

// Each piece of text goes out at once, so a long scan shows the banner first.
void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

zembrill::Exit_status run(const zembrill::Command& command) {
    using zembrill::Command;
    switch (command.action) {
        case Command::Action::show_usage: print(zembrill::no_args()); return zembrill::Exit_status::success;
        case Command::Action::refuse: print(command.message); return command.status;
        case Command::Action::scan: break;
    }
    const zembrill::Options& options = command.options;
    const zembrill::Scan_result result =
        zembrill::read_file(options.input_path, options.format_number, options.blank_copy);
    print(zembrill::result_text(result));
    return zembrill::result_status(result);
}

}  // namespace

int main(int argc, char* argv[]) {
    zembrill::remove_temporaries_on_signals();
    print(zembrill::banner_text());
    const zembrill::Exit_status status = run(zembrill::parse_command_line(argc, argv));
    // A count that could not be printed must not pass for a success.
    if (std::ferror(stdout) && status == zembrill::Exit_status::success) return 1;
    return static_cast<int>(status);
}
