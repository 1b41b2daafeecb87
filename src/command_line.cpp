/*
 * Turns the arguments of the command line into a Command, a Command's options into a Scan_request,
 * and a finished scan into text and an exit status. parse_command_line looks each long option up
 * in one table whose setters fill Options, then reads the classic arguments, and then checks what
 * depends on both. The report functions work from the same Options and a Scan_result, and hold the
 * wording and the order of the messages for plain text and for JSON. Nothing here prints: the
 * functions return strings, so the caller decides which stream gets them.
 */
#include "command_line.h"

#include "tile_file.h"
#include "tile_picture.h"

#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <vector>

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
constexpr std::string_view NOT_INES = "Not an iNES file.";
constexpr std::string_view NO_CHR_ROM = "The iNES file has no CHR-ROM (the cartridge uses CHR-RAM).";
constexpr std::string_view CHR_ROM_TRUNCATED = "The CHR-ROM runs past the end of the file.";
constexpr std::string_view INES_WITH_REGION = "Option --ines cannot be combined with --offset or --length.";
constexpr std::string_view FORMAT_TWICE = "The format is given both as a number and with --format.";
constexpr std::string_view INPUT_CHANGED = "The file changed while it was read.";
constexpr std::string_view HELD_BACK = "not written because another output failed";
constexpr std::string_view UNIQUE_TILES = "Unique tiles: ";
constexpr std::string_view BLANK_COPY = "the blanked copy";

constexpr int LAST_FORMAT_NUMBER = 3;

std::string line(std::string_view text) {
    std::string result(text);
    result += '\n';
    return result;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A selector is written with a leading minus sign: "-2" means 2.
std::optional<int> read_selector(std::string_view text) {
    // For "-2" the classic number is -2 and the selector 2, while "2" gives -2, which the range
    // checks of read_positionals turn away. A word without digits gives 0.
    const std::optional<int> number = read_classic_number(text);
    // INT_MIN has no positive counterpart in an int, so negating it would overflow.
    if (!number || *number == INT_MIN) return std::nullopt;
    return -*number;
}

std::string quoted(std::string_view text) { return "\"" + printable(text) + "\""; }

std::string invalid_value(std::string_view option, std::string_view value, std::string_view expected) {
    return "Invalid value for --" + std::string(option) + ": " + quoted(value) + " (" + std::string(expected) +
           ").";
}

// Each long option: its name, whether it takes a value, and how it sets the
// options; `set` returns a message when the value is not acceptable.
struct Option_rule {
    std::string_view name;
    bool takes_value;
    // Null for help and version, which parse_command_line handles by name. The name is passed for
    // the message, and value is empty for an option that takes none.
    std::optional<std::string> (*set)(Options& options, std::string_view name, std::string_view value);
};

using Set_result = std::optional<std::string>;

// Writes target only when the value passes, so a refused value leaves it as it was. Callers pass 0
// or 1 as the least count, and the message has words for just these two cases.
Set_result set_count(std::optional<std::uint64_t>& target, std::string_view name, std::string_view value,
                     std::uint64_t least) {
    const std::optional<std::uint64_t> count = read_count(value);
    if (!count || *count < least)
        return invalid_value(name, value, least == 0 ? "a whole number, decimal or 0x hex"
                                                     : "a whole number from 1, decimal or 0x hex");
    target = *count;
    return std::nullopt;
}

Set_result set_path(std::string& target, std::string_view name, std::string_view value) {
    // An empty path elsewhere means that the output was not asked for, so --map= is refused here
    // and not silently ignored.
    if (value.empty()) return invalid_value(name, value, "a file name");
    target = value;
    return std::nullopt;
}

Set_result set_flag(bool& target) {
    target = true;
    return std::nullopt;
}

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// One colour as six hex digits, RRGGBB, with or without a leading '#'.
std::optional<Rgb> read_colour(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    std::uint8_t channels[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<int> high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        if (!high || !low) return std::nullopt;
        // Two digits make one channel: in FF8000 the pairs give 15 * 16 + 15 = 255, 8 * 16 + 0 =
        // 128 and 0.
        channels[i] = static_cast<std::uint8_t>(*high * 16 + *low);
    }
    return Rgb{channels[0], channels[1], channels[2]};
}

// Colours separated by commas; how many the format needs is checked later.
Set_result set_colours(std::vector<Rgb>& target, std::string_view name, std::string_view value) {
    std::vector<Rgb> colours;
    for (std::size_t start = 0;;) {
        const std::size_t comma = value.find(',', start);
        // After the last comma find returns npos, and substr cuts the oversized length to what is
        // left. A comma at the end leaves an empty piece, which read_colour refuses, so an
        // accepted list holds at least one colour and no gaps.
        const std::optional<Rgb> colour = read_colour(value.substr(start, comma - start));
        if (!colour) return invalid_value(name, value, "hex colours RRGGBB separated by commas");
        colours.push_back(*colour);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    target = std::move(colours);
    return std::nullopt;
}

// Both ends are included. The upper limit is an int, so an accepted count also fits the int that
// scan_request later casts it to.
Set_result set_bounded(std::optional<std::uint64_t>& target, std::string_view name, std::string_view value,
                       int most) {
    const std::optional<std::uint64_t> count = read_count(value);
    if (!count || *count < 1 || *count > static_cast<std::uint64_t>(most))
        return invalid_value(name, value, "a whole number from 1 to " + std::to_string(most));
    target = *count;
    return std::nullopt;
}

// find_option goes through this table, and parse_command_line takes from it whether a value
// follows. A new option needs an entry here, a line in help_text and, if it depends on others, a
// test in check_combinations. Setters that return std::nullopt themselves state Set_result as
// their type, since the deduced type would not match the function pointer.
const Option_rule OPTIONS[] = {
    {"help", false, nullptr},
    {"version", false, nullptr},
    {"mirrors", true,
     [](Options& options, std::string_view name, std::string_view value) -> Set_result {
         // The words are matched whole and in lower case, and mirrors_name gives the same words
         // back in the JSON report.
         const struct {
             std::string_view word;
             Mirror_set set;
         } choices[] = {{"none", Mirror_set::none}, {"h", Mirror_set::h}, {"v", Mirror_set::v}, {"hv", Mirror_set::hv}};
         for (const auto& choice : choices) {
             if (value != choice.word) continue;
             options.mirrors = choice.set;
             return std::nullopt;
         }
         return invalid_value(name, value, "none, h, v or hv");
     }},
    {"offset", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_count(options.offset, name, value, 0);
     }},
    {"length", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_count(options.length, name, value, 1);
     }},
    {"ines", false,
     [](Options& options, std::string_view, std::string_view) -> Set_result {
         options.ines = true;
         return std::nullopt;
     }},
    {"bank", true,
     [](Options& options, std::string_view name, std::string_view value) {
         // bank_bytes is a plain number in which 0 means no banks, so the count goes through a
         // local optional and must be at least 1. A refused value leaves bank_bytes untouched.
         std::optional<std::uint64_t> bank;
         Set_result error = set_count(bank, name, value, 1);
         if (bank) options.bank_bytes = *bank;
         return error;
     }},
    {"stats", false,
     [](Options& options, std::string_view, std::string_view) -> Set_result {
         options.stats = true;
         return std::nullopt;
     }},
    {"json", false,
     [](Options& options, std::string_view, std::string_view) -> Set_result {
         options.json = true;
         return std::nullopt;
     }},
    {"max", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_count(options.max_unique, name, value, 0);
     }},
    {"format", true,
     [](Options& options, std::string_view name, std::string_view value) -> Set_result {
         // Holding the format here, apart from format_code, lets read_positionals see that it was
         // named and then expect the path alone.
         options.named_format = find_format(value);
         if (!options.named_format) return invalid_value(name, value, "a format name; --help lists them");
         return std::nullopt;
     }},
    {"tileset", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_path(options.tile_set_path, name, value);
     }},
    {"map", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_path(options.tile_map_path, name, value);
     }},
    {"png", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_path(options.picture_path, name, value);
     }},
    {"columns", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_bounded(options.columns, name, value, MAX_PICTURE_COLUMNS);
     }},
    {"scale", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_bounded(options.scale, name, value, MAX_PICTURE_SCALE);
     }},
    {"blank", false,
     [](Options& options, std::string_view, std::string_view) -> Set_result {
         options.blank_copy = true;
         return std::nullopt;
     }},
    {"grid", false, [](Options& options, std::string_view, std::string_view) { return set_flag(options.grid); }},
    {"png-colors", true,
     [](Options& options, std::string_view name, std::string_view value) {
         return set_colours(options.picture_colours, name, value);
     }},
    {"quiet", false, [](Options& options, std::string_view, std::string_view) { return set_flag(options.quiet); }},
    {"progress", false,
     [](Options& options, std::string_view, std::string_view) { return set_flag(options.progress); }},
};

// Names must match in full and in case; no abbreviation is tried. The pointer refers to the static
// table, so it stays valid for the whole run.
const Option_rule* find_option(std::string_view name) {
    for (const Option_rule& rule : OPTIONS)
        if (rule.name == name) return &rule;
    return nullptr;
}

// The options travel with the refusal because refusal_text needs to know whether --json was given.
Command refuse(std::string message, const Options& options) {
    Command command;
    command.action = Command::Action::refuse;
    command.options = options;
    command.error = std::move(message);
    return command;
}

// Whether `atoi` finds a number at the start of `text`, or reads 0 for want of one.
bool has_leading_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// A hint for a format or output word that is read as 0 although it names a
// format or looks like an option; empty for any other word.
std::optional<std::string> zero_word_hint(std::string_view word, std::string_view reading) {
    if (has_leading_number(word)) return std::nullopt;
    std::string advice;
    if (find_format(word)) {
        advice = "for the layout named " + std::string(word) + " use --format " + std::string(word);
    } else if (word.starts_with('-')) {
        advice = "options start with two dashes (--help lists them)";
    } else {
        return std::nullopt;
    }
    return "zembrill: \"" + printable(word) + "\" is read as " + std::string(reading) + "; " + advice + "\n";
}

// The classic arguments: the path, the format number and the output
// selector; with --format, the path alone.
std::optional<std::string> read_positionals(const std::vector<std::string_view>& positionals, Options& options,
                                            std::vector<std::string>& hints) {
    // Returns a message on the first problem and nothing on success. Success leaves input_path and
    // format_code set, which check_combinations and check_output_names need.
    const std::size_t count = positionals.size();
    if (options.named_format) {
        if (count == 2 || count == 3) return std::string(FORMAT_TWICE);
        if (count != 1) return std::string(WRONG_ARGUMENT_COUNT);
        options.input_path = positionals[0];
        options.format_code = *options.named_format;
        return std::nullopt;
    }
    if (count != 2 && count != 3) return std::string(WRONG_ARGUMENT_COUNT);
    options.input_path = positionals[0];
    int format_zero_code = 0;
    set_format(format_zero_code);
    const std::string format_zero = "format 0 (" + std::string(layout_of_code(format_zero_code).title) + ")";
    if (std::optional<std::string> hint = zero_word_hint(positionals[1], format_zero)) hints.push_back(*hint);
    if (count == 3)
        if (std::optional<std::string> hint = zero_word_hint(positionals[2], "output 0 (no output)"))
            hints.push_back(*hint);
    std::optional<int> format = read_selector(positionals[1]);
    // The range is tested on the selector itself, from 0 to 3; only then does set_format change it
    // into the code that layout_of_code takes.
    if (!format || *format < 0 || *format > LAST_FORMAT_NUMBER) return std::string(INVALID_FORMAT);
    set_format(*format);
    options.format_code = *format;
    if (count == 3) {
        const std::optional<int> output = read_selector(positionals[2]);
        if (!output || *output < 0 || *output > 1) return std::string(INVALID_OUTPUT);
        // Output 1 and --blank ask for the same copy, and an output of 0 does not cancel --blank.
        options.blank_copy = options.blank_copy || *output == 1;
    }
    return std::nullopt;
}

struct Named_path {
    std::string label;  // how messages name the output
    std::string path;
};

// The files the run will write, in a fixed order.
std::vector<Named_path> output_paths(const Options& options) {
    std::vector<Named_path> outputs;
    if (options.blank_copy) outputs.push_back({std::string(BLANK_COPY), options.input_path + ".out"});
    if (!options.tile_set_path.empty()) outputs.push_back({"--tileset", options.tile_set_path});
    if (!options.tile_map_path.empty()) outputs.push_back({"--map", options.tile_map_path});
    if (!options.picture_path.empty()) outputs.push_back({"--png", options.picture_path});
    return outputs;
}

std::string sentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// No output may overwrite the input or another output.
std::optional<std::string> check_output_names(const Options& options) {
    // Runs after read_positionals, which sets the input path and may turn on the blanked copy;
    // both take part in the comparison.
    const std::vector<Named_path> outputs = output_paths(options);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (same_file(outputs[i].path, options.input_path))
            return sentence(outputs[i].label) + " names the input file.";
        // Comparing with earlier entries alone visits each pair once: with three outputs, 1 with
        // 0, then 2 with 0 and 2 with 1. The earlier one is named first in the message.
        for (std::size_t j = 0; j < i; ++j) {
            if (same_file(outputs[i].path, outputs[j].path))
                return sentence(outputs[j].label) + " and " + outputs[i].label + " name the same file.";
        }
    }
    return std::nullopt;
}

// What the options ask that depends on each other or on the format.
std::optional<std::string> check_combinations(const Options& options) {
    if (options.ines && (options.offset || options.length)) return std::string(INES_WITH_REGION);
    if (options.columns && options.picture_path.empty()) return std::string("Option --columns goes with --png.");
    if (options.scale && options.picture_path.empty()) return std::string("Option --scale goes with --png.");
    if (options.grid && options.picture_path.empty()) return std::string("Option --grid goes with --png.");
    if (!options.picture_colours.empty() && options.picture_path.empty())
        return std::string("Option --png-colors goes with --png.");
    if (options.quiet && options.json) return std::string("Option --quiet cannot be combined with --json.");
    if (options.quiet && options.progress) return std::string("Option --quiet cannot be combined with --progress.");
    const Tile_layout& layout = layout_of_code(options.format_code);
    // A pixel of b bits has 2 to the power b values: 2 bits need 4 colours, 4 bits need 16.
    const std::size_t values = std::size_t{1} << layout.bits_per_pixel;
    if (!options.picture_colours.empty() && options.picture_colours.size() != values) {
        return "Option --png-colors gives " + std::to_string(options.picture_colours.size()) +
               " colours; the format " + std::string(layout.name) + " has " + std::to_string(values) +
               " pixel values.";
    }
    const int tile_bytes = layout.bytes;
    // A bank must hold whole tiles. With tiles of 16 bytes, 4096 passes as 256 tiles, while 4100
    // leaves 4 over and is refused. The 0 of a run without --bank has no remainder and passes too.
    if (options.bank_bytes % static_cast<std::uint64_t>(tile_bytes) != 0) {
        return invalid_value("bank", std::to_string(options.bank_bytes),
                             "a multiple of " + std::to_string(tile_bytes) + ", the bytes of a tile");
    }
    return std::nullopt;
}

const char* mirrors_name(Mirror_set mirrors) {
    switch (mirrors) {
        case Mirror_set::none: return "none";
        case Mirror_set::h: return "h";
        case Mirror_set::v: return "v";
        case Mirror_set::hv: return "hv";
    }
    return "hv";
}

// The message of a scan that produced no figures.
std::string_view failure_message(const Scan_result& result) {
    switch (result.status) {
        case Scan_status::input_not_found: return FILE_NOT_FOUND;
        case Scan_status::input_unreadable: return FILE_UNREADABLE;
        case Scan_status::not_ines: return NOT_INES;
        case Scan_status::no_chr_rom: return NO_CHR_ROM;
        case Scan_status::chr_rom_truncated: return CHR_ROM_TRUNCATED;
        case Scan_status::out_of_memory: return OUT_OF_MEMORY;
        case Scan_status::input_changed: return INPUT_CHANGED;
        case Scan_status::region_outside: break;  // has its own text, with the size
        case Scan_status::ok: break;
        case Scan_status::output_unwritable: break;
    }
    return {};
}

std::string failure_text(const Scan_result& result) {
    if (result.status == Scan_status::region_outside)
        return "The region lies outside the file, which has " + std::to_string(result.input_bytes) + " bytes.";
    return std::string(failure_message(result));
}

// What messages call each output when they say what it needed.
std::string_view output_title(Output_failure::Kind kind) {
    switch (kind) {
        case Output_failure::Kind::blank_copy: return "write the blanked copy";
        case Output_failure::Kind::tile_set: return "write the tile set";
        case Output_failure::Kind::tile_map: return "write the tile map";
        case Output_failure::Kind::picture: return "draw the picture";
    }
    return "write the output";
}

// The line on standard output for an output that was not written; empty
// for one held back, which did not fail itself.
std::string output_failure_text(const Output_failure& failure) {
    const std::string path = printable(failure.path);
    switch (failure.reason) {
        case Output_failure::Reason::picture_too_large:
            return "The picture would be too tall for a PNG file: " + path +
                   " (use more --columns or a smaller --scale).";
        case Output_failure::Reason::out_of_memory:
            return "Not enough memory to " + std::string(output_title(failure.kind)) + ": " + path + ".";
        // An empty text makes report_text skip the entry and figures_json write null; the
        // explanation comes from output_reason.
        case Output_failure::Reason::held_back: return {};
        case Output_failure::Reason::none: return {};
        case Output_failure::Reason::unwritable: break;
    }
    // The blanked copy keeps the message it has always had.
    if (failure.kind == Output_failure::Kind::blank_copy) return std::string(OUTPUT_UNWRITABLE);
    // Drops the constant's closing full stop to put the path in, as in "Output file could not be
    // written: tiles.bin." The constant must therefore go on ending in one.
    return std::string(OUTPUT_UNWRITABLE.substr(0, OUTPUT_UNWRITABLE.size() - 1)) + ": " + path + ".";
}

// A line on standard error that names a file and what the system says of it.
std::string system_line(std::string_view path, std::string_view reason) {
    return "zembrill: " + printable(path) + ": " + std::string(reason) + "\n";
}

// The system's reason for an output that was not written, or why it was held back; empty when there is none.
std::string output_reason(const Output_failure& failure) {
    if (failure.reason == Output_failure::Reason::held_back) return std::string(HELD_BACK);
    // With an error number of 0 there is no cause to name, and strerror would only give a text
    // about no error. The returned string is a copy, since a later strerror call may overwrite the
    // buffer.
    if (failure.reason == Output_failure::Reason::unwritable && failure.error_number != 0)
        return std::strerror(failure.error_number);
    return {};
}

std::string hex(std::uint64_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // The loop runs at least once, so 0 yields a digit, and padding then makes it 0x0000. The
    // value 16 becomes 0x0010, and numbers above 0xFFFF simply grow longer.
    do {
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    while (text.size() < 4) text.insert(text.begin(), '0');
    return "0x" + text;
}

// Counted from the start of the file and not of the region: with the region at 16 and banks of
// 4096 bytes, bank 2 lies at 16 + 2 * 4096 = 8208, shown as 0x2010.
std::uint64_t bank_offset(const Options& options, const Scan_result& result, std::size_t bank) {
    return result.region_offset + bank * options.bank_bytes;
}

// Each repeat saves one whole tile: 512 tiles with 300 unique ones at 16 bytes give 212 * 16 =
// 3392. The subtraction is unsigned and relies on unique not exceeding tiles.
std::uint64_t bytes_saved(const Options& options, const Scan_result& result) {
    const auto tile_bytes = static_cast<std::uint64_t>(layout_of_code(options.format_code).bytes);
    return (result.tiles - result.unique) * tile_bytes;
}

// The lines that say a limit was passed: for the whole scan, or for each bank.
std::vector<std::string> limit_messages(const Options& options, const Scan_result& result) {
    std::vector<std::string> messages;
    if (!options.max_unique || !result.has_figures()) return messages;
    const std::uint64_t limit = *options.max_unique;
    const std::string over = " > " + std::to_string(limit) + ".";
    // With banks, --max applies to each bank by itself and the total of the scan is not tested.
    if (options.bank_bytes == 0) {
        // Reaching the limit is allowed: with --max 256, 256 tiles pass and 257 give a message.
        if (result.unique > limit) messages.push_back("Too many unique tiles: " + std::to_string(result.unique) + over);
        return messages;
    }
    for (std::size_t bank = 0; bank < result.banks.size(); ++bank) {
        if (result.banks[bank].unique <= limit) continue;
        messages.push_back("Too many unique tiles in bank " + std::to_string(bank) + ": " +
                           std::to_string(result.banks[bank].unique) + over);
    }
    return messages;
}

std::string stats_lines(const Options& options, const Scan_result& result) {
    // Indexed by kind of mirror: 0 exact, 1 left to right, 2 top to bottom, 3 both. scan_request
    // asks for these counts, through count_mirrors, when --stats or --json will show them.
    const auto& kinds = result.repeats_by_mirror;
    std::string text = line("Tiles: " + std::to_string(result.tiles));
    text += line("Repeats: " + std::to_string(result.tiles - result.unique));
    text += line("  exact: " + std::to_string(kinds[0]));
    text += line("  mirrored left to right: " + std::to_string(kinds[1]));
    text += line("  mirrored top to bottom: " + std::to_string(kinds[2]));
    text += line("  mirrored both ways: " + std::to_string(kinds[3]));
    text += line("Bytes saved: " + std::to_string(bytes_saved(options, result)));
    return text;
}

std::string bank_lines(const Options& options, const Scan_result& result) {
    std::string text;
    for (std::size_t bank = 0; bank < result.banks.size(); ++bank) {
        const Bank_figures& figures = result.banks[bank];
        text += line("Bank " + std::to_string(bank) + " at " + hex(bank_offset(options, result, bank)) + ": " +
                     std::to_string(figures.tiles) + " tiles, " + std::to_string(figures.unique) + " unique");
    }
    text += line("Unique tiles in more than one bank: " + std::to_string(result.shared_unique));
    return text;
}

using Json = nlohmann::ordered_json;

// The key of each output in the JSON object's `outputs`.
const char* output_key(Output_failure::Kind kind) {
    // The strings match the keys that figures_json gives to `outputs`, so a reader can pair a
    // failed output with its entry there.
    switch (kind) {
        case Output_failure::Kind::blank_copy: return "blank";
        case Output_failure::Kind::tile_set: return "tileset";
        case Output_failure::Kind::tile_map: return "map";
        case Output_failure::Kind::picture: return "png";
    }
    return "blank";
}

// Indents by two blanks and writes non-ASCII characters as they are. The replacing handler matters
// because the default one throws on invalid UTF-8, so an odd file name would stop the report.
std::string json_text(const Json& object) {
    // Paths are bytes, not always UTF-8; invalid sequences become U+FFFD.
    return object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Called only when the result has figures; report_text builds a smaller object otherwise.
Json figures_json(const Options& options, const Scan_result& result) {
    const Tile_layout& layout = layout_of_code(options.format_code);
    const auto& kinds = result.repeats_by_mirror;
    // The ordered type keeps keys in the order of insertion, so the order of the statements below
    // is the order in the output.
    Json object;
    object["input"] = options.input_path;
    object["format"] = layout.name;
    object["format_title"] = layout.title;
    object["tile_bytes"] = layout.bytes;
    object["region"] = {{"offset", result.region_offset}, {"length", result.region_bytes}};
    object["mirrors"] = mirrors_name(options.mirrors);
    object["tiles"] = result.tiles;
    object["unique"] = result.unique;
    object["repeats"] = {{"total", result.tiles - result.unique}, {"exact", kinds[0]}, {"h", kinds[1]},
                         {"v", kinds[2]}, {"hv", kinds[3]}};
    object["bytes_saved"] = bytes_saved(options, result);
    if (options.bank_bytes == 0) {
        object["banks"] = nullptr;
    } else {
        Json list = Json::array();
        for (std::size_t bank = 0; bank < result.banks.size(); ++bank) {
            const Bank_figures& figures = result.banks[bank];
            Json entry = {{"index", bank}, {"offset", bank_offset(options, result, bank)},
                          {"tiles", figures.tiles}, {"unique", figures.unique}};
            if (options.max_unique) entry["over_max"] = figures.unique > *options.max_unique;
            list.push_back(entry);
        }
        object["banks"] = {{"bank_bytes", options.bank_bytes}, {"shared_unique", result.shared_unique},
                           {"list", list}};
    }
    object["max"] = options.max_unique ? Json(*options.max_unique) : Json(nullptr);
    // Only the outputs that were written; the others are listed with why not.
    auto written = [&result](const std::string& path) {
        // The path identifies the output, which works because check_output_names has refused lines
        // where two outputs name one file.
        const bool failed = std::any_of(result.failed_outputs.begin(), result.failed_outputs.end(),
                                        [&path](const Output_failure& failure) { return failure.path == path; });
        return path.empty() || failed ? Json(nullptr) : Json(path);
    };
    // The blanked copy's name is put together as in output_paths and scan_request. The three must
    // agree, or a failed copy would not be matched by its path and would be listed as written.
    object["outputs"] = {{"blank", written(options.blank_copy ? options.input_path + ".out" : std::string())},
                         {"tileset", written(options.tile_set_path)},
                         {"map", written(options.tile_map_path)},
                         {"png", written(options.picture_path)}};
    if (!result.failed_outputs.empty()) {
        Json failures = Json::array();
        for (const Output_failure& failure : result.failed_outputs) {
            // Message and reason are filled independently: an output held back has a reason but no
            // message, and a picture that is too large has a message but no reason.
            const std::string message = output_failure_text(failure);
            const std::string reason = output_reason(failure);
            failures.push_back({{"output", output_key(failure.kind)},
                                {"path", failure.path},
                                {"error", message.empty() ? Json(nullptr) : Json(message)},
                                {"reason", reason.empty() ? Json(nullptr) : Json(reason)}});
        }
        object["failed_outputs"] = failures;
    }
    return object;
}

}  // namespace

// Reads as atoi does: blanks, one sign, then digits up to the first other character, so "2bpp"
// gives 2 and "abc" gives 0. Only a number outside the range of int gives an empty result.
std::optional<int> read_classic_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // The bound allows 2147483648, which is needed for INT_MIN. Testing after every digit
        // keeps the 64-bit magnitude far from overflow, however many digits follow.
        if (magnitude > std::int64_t{INT_MAX} + 1) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // Turns away 2147483648 without a minus sign, the one value let through above that does not
    // fit.
    if (value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// Stricter than read_classic_number: the whole text must be digits, so signs, blanks and trailing
// letters are refused, and so is a number beyond 64 bits.
std::optional<std::uint64_t> read_count(std::string_view text) {
    unsigned base = 10;
    // The length test leaves a bare "0x" in base 10, where the x is refused as a digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Tests before multiplying, because an unsigned overflow would wrap unseen. In base 10,
        // after 1844674407370955161 a digit 5 just fits the largest value, while for 6 the
        // quotient is one less and the number is refused.
        if (value > (UINT64_MAX - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// Works in three stages: the loop sorts arguments into options and positionals, then help and
// version are served, then the positionals and the combined checks decide between a scan and a
// refusal. The loop goes on after an error, so a --json or --help further along still takes
// effect.
Command parse_command_line(int argc, const char* const argv[]) {
    Options options;
    std::vector<std::string_view> positionals;
    std::vector<std::string_view> given;  // value options seen, to refuse them twice
    std::optional<std::string> error;
    bool help = false, version = false, options_ended = false;
    auto fail = [&error](std::string message) {
        if (!error) error = std::move(message);
    };

    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // One dash does not make an option, since "-2" is a classic format number; such words, -h
        // included, become positionals.
        if (options_ended || !argument.starts_with("--")) {
            positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        // For --bank=4096 the equals sign stands at index 6, so 4 characters from index 2 give
        // "bank". Only the first equals sign splits, and a value may contain more of them.
        const std::string_view name = argument.substr(2, equals == std::string_view::npos ? argument.npos : equals - 2);
        const Option_rule* option = find_option(name);
        if (option == nullptr) {
            fail("Unknown option --" + std::string(name) + ".");
            continue;
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            if (!option->takes_value) {
                fail("Option --" + std::string(name) + " takes no value.");
                continue;
            }
            value = argument.substr(equals + 1);
        } else if (option->takes_value) {
            if (i + 1 == argc) {
                fail("Option --" + std::string(name) + " needs a value.");
                continue;
            }
            // The next argument is the value whatever it looks like, even if it starts with
            // dashes, and the loop does not see it again.
            value = argv[++i];
        }
        if (option->takes_value) {
            // The test comes after the value was taken, so the value of a repeated option is not
            // mistaken for a positional. Flags may be repeated, as setting them again changes
            // nothing.
            if (std::find(given.begin(), given.end(), option->name) != given.end()) {
                fail("Option --" + std::string(name) + " is given more than once.");
                continue;
            }
            given.push_back(option->name);
        }
        if (name == "help") help = true;
        if (name == "version") version = true;
        // Only help and version have no setter. The others run even after an earlier error, which
        // is how --json shapes the refusal.
        if (option->set != nullptr)
            if (Set_result message = option->set(options, option->name, value)) fail(std::move(*message));
    }

    Command command;
    command.options = options;
    // "-h" alone asks for the help: one argument is no classic count anyway.
    if (argc == 2 && std::string_view(argv[1]) == "-h") help = true;
    // Help and version come before the error test, so they answer even on a line with mistakes,
    // and help wins when both are given.
    if (help) command.action = Command::Action::show_help;
    if (help || version) {
        if (!help) command.action = Command::Action::show_version;
        return command;
    }
    if (error) return refuse(std::move(*error), options);
    // A bare command shows how to use it; options alone are a mistake.
    if (argc == 1) return command;
    std::vector<std::string> hints;
    // The order matters: check_combinations needs the format and check_output_names the input
    // path, and read_positionals supplies both. Each step runs only if those before it found
    // nothing.
    std::optional<std::string> problem = read_positionals(positionals, options, hints);
    if (!problem) problem = check_combinations(options);
    if (!problem) problem = check_output_names(options);
    if (problem) {
        command = refuse(*problem, options);
    } else {
        command.action = Command::Action::scan;
        // The copy taken earlier is out of date, because read_positionals has since set the path,
        // the format and perhaps the blanked copy.
        command.options = options;
    }
    // Hints go with a refusal as well as with a scan: a format word read as 0 is still worth
    // explaining when the output selector after it is refused.
    if (!options.quiet) command.hints = std::move(hints);
    return command;
}

// Translates Options into what the scan takes and puts in the defaults for the offset and the
// columns. Expects options that parse_command_line has accepted, since nothing is checked again.
Scan_request scan_request(const Options& options) {
    Scan_request request;
    request.input_path = options.input_path;
    request.format_code = options.format_code;
    request.mirrors = options.mirrors;
    request.region.offset = options.offset.value_or(0);
    request.region.length = options.length;
    request.region.ines = options.ines;
    request.bank_bytes = options.bank_bytes;
    request.count_mirrors = options.stats || options.json;
    if (options.blank_copy) request.blank_path = options.input_path + ".out";
    request.tile_set_path = options.tile_set_path;
    request.tile_map_path = options.tile_map_path;
    request.picture_path = options.picture_path;
    // The casts lose nothing, since set_bounded has kept both values within int limits. A scale of
    // 0 cannot be typed, so it can stand for no choice; help_text describes the default, which
    // depends on the number of tiles.
    request.picture_columns = static_cast<int>(options.columns.value_or(16));
    request.picture_scale = static_cast<int>(options.scale.value_or(0));
    request.picture_grid = options.grid;
    request.picture_colours = options.picture_colours;
    return request;
}

std::string banner_text() {
    std::string text = "\n";
    text += BANNER;
    text += '\n';
    return text;
}

// Also opens the text of help_text. The format numbers listed are those read_positionals accepts,
// so a change to LAST_FORMAT_NUMBER needs a change here.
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

namespace {

// One line per format: its names, title, size and layout.
std::string format_lines() {
    std::string text;
    for (const Tile_layout& layout : tile_layouts()) {
        std::string names(layout.name);
        for (std::string_view alias : layout.aliases)
            if (!alias.empty()) names += ", " + std::string(alias);
        // Pads the names to a column of 20, or to one blank past their end if they are longer: 11
        // characters get 9 blanks, 25 get one. It never shortens them.
        names.resize(std::max<std::size_t>(names.size() + 1, 20), ' ');
        text += "  " + names + std::string(layout.title) + ", " + std::to_string(layout.bytes) + " bytes: " +
                std::string(layout.description) + "\n";
    }
    return text;
}

}  // namespace

std::string help_text() {
    // The list of formats comes from the layout table, but the limits and defaults are typed out,
    // so a change to MAX_PICTURE_COLUMNS, MAX_PICTURE_SCALE or the defaults of scan_request must
    // be repeated here.
    return no_args() +
           "\n"
           "Options (anywhere on the line, as --name VALUE or --name=VALUE):\n"
           "  --format NAME          read the tiles in the format NAME (below); the file is then\n"
           "                         the only argument\n"
           "  --blank                write the blanked copy to filename.ext.out, as output 1 does\n"
           "  --tileset FILE         write the unique tiles, in the order they first come, to FILE\n"
           "  --map FILE             write a CSV line per tile to FILE: tile,unique,first,mirror\n"
           "                         (its index, its tile in the tile set, that tile's index, and\n"
           "                         the mirror, none, h, v or hv, that turns that tile into it)\n"
           "  --png FILE             write a picture of the tiles to FILE, repeats tinted red\n"
           "  --columns N            tiles per row of the picture (default 16, at most 1024)\n"
           "  --scale N              screen pixels per tile pixel in the picture (default 4 up to\n"
           "                         256 tiles, 2 beyond; at most 32)\n"
           "  --grid                 draw a line of one pixel between the tiles of the picture\n"
           "  --png-colors C0,C1,...\n"
           "                         the picture's colour of each pixel value, as hex RRGGBB,\n"
           "                         instead of the greys: 2, 4, 8, 16 or 256 by the format\n"
           "  --mirrors none|h|v|hv  which mirrors make a repeat (default hv); h is left to right,\n"
           "                         v top to bottom, none counts exact repeats only\n"
           "  --offset N             scan from byte N of the file (decimal, or hex after 0x)\n"
           "  --length N             scan N bytes\n"
           "  --ines                 scan the CHR-ROM of an iNES or NES 2.0 file\n"
           "  --bank N               also count each bank of N bytes, and the tiles banks share\n"
           "  --stats                also print the repeats by kind and the bytes saved\n"
           "  --json                 print one JSON object instead of the lines above\n"
           "  --max N                exit with status 3 when there are more than N unique tiles\n"
           "                         (in any one bank, with --bank)\n"
           "  --progress             show progress on standard error even when it is not a terminal\n"
           "                         (a terminal shows it anyway once a scan has taken half a second)\n"
           "  --quiet                print nothing but errors: no banner, no figures\n"
           "  --help, -h             print this text (-h only alone)\n"
           "  --version              print the banner alone\n"
           "  --                     take every later argument as a file name or number\n"
           "\n"
           "Formats by name, for --format (in planar formats bit 7 of a byte is the left pixel):\n" +
           format_lines() +
           "\n"
           "Exit status: 0 done, 1 the file could not be used or an output not written,\n"
           "2 the command line was rejected, 3 more unique tiles than --max.\n";
}

std::string refusal_text(const Command& command) {
    // With --json even a rejected line yields one object, so a program reading the output need not
    // parse plain text. The status field repeats the exit status for a refusal, 2.
    if (command.options.json) {
        Json object;
        object["error"] = command.error;
        object["status"] = static_cast<int>(Exit_status::usage);
        return json_text(object);
    }
    return line(command.error);
}

std::string ines_hint(const Options& options, const Scan_result& result) {
    // With --ines or a region the user has already chosen what to scan, so the hint is kept for
    // scans of the whole file.
    const bool scanned_whole = !options.ines && !options.offset && !options.length;
    if (options.quiet || !scanned_whole || !result.has_figures() || !result.starts_with_ines_signature) return {};
    return "zembrill: " + printable(options.input_path) + " looks like an iNES file; --ines scans only its CHR-ROM\n";
}

Exit_status report_status(const Options& options, const Scan_result& result) {
    // A failure outranks the limit: if the scan's status is not ok and --max was passed too, the
    // exit status is 1. The limit is judged by the same list that report_text prints, so status 3
    // comes with a message.
    if (result.status != Scan_status::ok) return Exit_status::failure;
    if (!limit_messages(options, result).empty()) return Exit_status::limit;
    return Exit_status::success;
}

std::string report_text(const Options& options, const Scan_result& result) {
    const std::vector<std::string> limits = limit_messages(options, result);
    std::vector<std::string> messages;
    // The order of collection counts: first why there are no figures, then failed outputs, then
    // limits. Plain text prints them all, even with --quiet, and JSON gives the first as its
    // error.
    if (!result.has_figures()) messages.push_back(failure_text(result));
    for (const Output_failure& failure : result.failed_outputs) {
        std::string message = output_failure_text(failure);
        if (!message.empty()) messages.push_back(std::move(message));
    }
    messages.insert(messages.end(), limits.begin(), limits.end());

    if (options.json) {
        // Without figures the object starts with the input path alone, as there are no counts to
        // give. The status is added either way, and the error when there is a message.
        Json object = result.has_figures() ? figures_json(options, result) : Json{{"input", options.input_path}};
        if (!messages.empty()) object["error"] = messages.front();
        object["status"] = static_cast<int>(report_status(options, result));
        return json_text(object);
    }
    std::string text;
    if (result.has_figures() && !options.quiet) {
        text += line(std::string(UNIQUE_TILES) + std::to_string(result.unique));
        if (options.stats) text += stats_lines(options, result);
        if (options.bank_bytes > 0) text += bank_lines(options, result);
    }
    for (const std::string& message : messages) text += line(message);
    return text;
}

std::string report_errors(const Options& options, const Scan_result& result) {
    std::string text;
    if (result.input_error_number != 0)
        text += system_line(options.input_path, std::strerror(result.input_error_number));
    // The outputs that failed come first, then those held back because of them.
    for (const bool held_back : {false, true}) {
        for (const Output_failure& failure : result.failed_outputs) {
            if ((failure.reason == Output_failure::Reason::held_back) != held_back) continue;
            const std::string reason = output_reason(failure);
            // An output that failed for lack of memory or for its size has no system reason, so it
            // gets no line here and is explained by report_text.
            if (!reason.empty()) text += system_line(failure.path, reason);
        }
    }
    return text;
}

// Makes text from the user fit for one line of output: control characters become escapes in the
// style of C, and all other bytes are copied.
std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // char may be signed, and then bytes from 0x80 up would be negative and fall under 0x20.
        // As unsigned they pass, which keeps UTF-8 names readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        switch (c) {
            case '\a': shown += "\\a"; break;
            case '\b': shown += "\\b"; break;
            case '\t': shown += "\\t"; break;
            case '\n': shown += "\\n"; break;
            case '\v': shown += "\\v"; break;
            case '\f': shown += "\\f"; break;
            case '\r': shown += "\\r"; break;
            default: {
                // The two halves of the byte are the two digits: 0x1B gives 1 and 11, so it is
                // shown as \x1b.
                static const char digits[] = "0123456789abcdef";
                shown += "\\x";
                shown += digits[byte >> 4];
                shown += digits[byte & 15];
            }
        }
    }
    return shown;
}

}  // namespace zembrill
