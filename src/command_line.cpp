#include "command_line.h"

#include <climits>
#include <cstdint>

namespace zembrill {
namespace {

constexpr std::string_view BANNER = "Zembrill v0.8 by Oskavar";
constexpr std::string_view WRONG_ARGUMENT_COUNT = "Incorrect number of arguments.";
constexpr std::string_view INVALID_FORMAT = "Invalid format.";
constexpr std::string_view INVALID_OUTPUT = "Invalid output selector.";
constexpr std::string_view FILE_NOT_FOUND = "File not found.";
constexpr std::string_view FILE_UNREADABLE = "File could not be read.";
constexpr std::string_view OUTPUT_UNWRITABLE = "Output file could not be written.";
constexpr std::string_view OUT_OF_MEMORY = "Not enough memory for the distinct tiles.";
constexpr std::string_view UNIQUE_TILES = "Unique tiles: ";

constexpr int LAST_FORMAT_NUMBER = 3;

std::string line(std::string_view text) {
    std::string result(text);
    result += '\n';
    return result;
}

Command refuse(std::string_view message) {
    Command command;
    command.action = Command::Action::refuse;
    command.message = line(message);
    command.status = Exit_status::usage;
    return command;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A selector is written with a leading minus sign: "-2" means 2.
std::optional<int> read_selector(std::string_view text) {
    const std::optional<int> number = read_classic_number(text);
    if (!number || *number == INT_MIN) return std::nullopt;
    return -*number;
}

}  // namespace

std::optional<int> read_classic_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > std::int64_t{INT_MAX} + 1) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

Command parse_command_line(int argc, const char* const argv[]) {
    const int arguments = argc - 1;
    Command command;
    if (arguments == 0) return command;
    if (arguments != 2 && arguments != 3) return refuse(WRONG_ARGUMENT_COUNT);

    Options options;
    options.input_path = argv[1];
    const std::optional<int> format = read_selector(argv[2]);
    if (!format || *format < 0 || *format > LAST_FORMAT_NUMBER) return refuse(INVALID_FORMAT);
    options.format_number = *format;
    if (arguments == 3) {
        const std::optional<int> output = read_selector(argv[3]);
        if (!output || *output < 0 || *output > 1) return refuse(INVALID_OUTPUT);
        options.blank_copy = *output == 1;
    }
    command.action = Command::Action::scan;
    command.options = options;
    return command;
}

std::string banner_text() {
    std::string text = "\n";
    text += BANNER;
    text += '\n';
    return text;
}

std::string no_args() {
    return "\n"
           "Program use:\n"
           "zembrill filename.ext -format\n"
           "\n"
           "Formats supported:\n"
           "  0 - NES 1bpp\n"
           "  1 - NES 2bpp\n"
           "  2 - GB 2bpp\n"
           "  3 - SNES 4bpp\n"
           "\n"
           "Output (0 by default):\n"
           "  0 - No output\n"
           "  1 - Outputs to filename.ext.out\n";
}

std::string result_text(const Scan_result& result) {
    switch (result.status) {
        case Scan_status::input_not_found: return line(FILE_NOT_FOUND);
        case Scan_status::input_unreadable: return line(FILE_UNREADABLE);
        case Scan_status::out_of_memory: return line(OUT_OF_MEMORY);
        case Scan_status::ok: break;
        case Scan_status::output_unwritable: break;
    }
    std::string text = line(std::string(UNIQUE_TILES) + std::to_string(result.unique));
    if (result.status == Scan_status::output_unwritable) text += line(OUTPUT_UNWRITABLE);
    return text;
}

Exit_status result_status(const Scan_result& result) {
    return result.status == Scan_status::ok ? Exit_status::success : Exit_status::failure;
}

}  // namespace zembrill
