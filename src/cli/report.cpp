#include "cli/report.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/printable.h"
#include "files/file_names.h"
#include "outputs/scan_consumers.h"
#include "model/tile_format.h"
#include "files/tile_picture.h"

namespace zembrill {
namespace {

constexpr std::string_view BANNER = "Zembrill v0.8 by Oskavar";
constexpr std::string_view FILE_NOT_FOUND = "File not found.";
constexpr std::string_view FILE_UNREADABLE = "File could not be read.";
constexpr std::string_view OUTPUT_UNWRITABLE = "Output file could not be written.";
constexpr std::string_view OUT_OF_MEMORY = "Not enough memory for the distinct tiles.";
constexpr std::string_view NOT_INES = "Not an iNES file.";
constexpr std::string_view NO_CHR_ROM = "The iNES file has no CHR-ROM (the cartridge uses CHR-RAM).";
constexpr std::string_view CHR_ROM_TRUNCATED = "The CHR-ROM runs past the end of the file.";
constexpr std::string_view INPUT_CHANGED = "The file changed while it was read.";
// Past this many pixels across or down, most picture viewers refuse a picture or crawl.
constexpr std::uint64_t VIEWABLE_PICTURE_SIDE = 16384;
constexpr std::string_view HELD_BACK = "not written because another output failed";
constexpr std::string_view OVER_LIMIT = "not written because there are more unique tiles than --max allows";
constexpr std::string_view UNIQUE_TILES = "Unique tiles: ";
constexpr std::string_view ATTRIBUTE_MAP_LABEL = "--attr-map";

std::string line(std::string_view text) {
    std::string result(text);
    result += '\n';
    return result;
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

std::string sentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The message for two outputs, or an output and the input, that name one file.
std::string clash_label(Output_kind kind, bool attributes) {
    return attributes ? std::string(ATTRIBUTE_MAP_LABEL) : std::string(describe(kind).label);
}

std::string clash_text(const Output_clash& clash) {
    const std::string second = clash_label(clash.second, clash.second_is_attributes);
    if (!clash.first && !clash.known_path.empty()) {
        if (clash.known_path == STANDARD_STREAM)
            return sentence(second) + " names the known tile file that standard input reads.";
        return sentence(second) + " names the known tile file " + printable(clash.known_path) + ".";
    }
    if (!clash.first) return sentence(second) + " names the input file.";
    return sentence(clash_label(*clash.first, clash.first_is_attributes)) + " and " + second +
           " name the same file.";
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
        case Scan_status::region_outside: break;    // has its own text, with the size
        case Scan_status::outputs_clash: break;     // has its own text, with the outputs' names
        case Scan_status::picture_unusable: break;  // has the picture's own text
        case Scan_status::ok: break;
        case Scan_status::output_unwritable: break;
        case Scan_status::known_not_found: break;  // these name the known file
        case Scan_status::known_unreadable: break;
        case Scan_status::known_not_tiles: break;
    }
    return {};
}

std::string failure_text(const Options& options, const Scan_result& result) {
    if (result.status == Scan_status::region_outside)
        return "The region lies outside the file, which has " + std::to_string(result.input_bytes) +
               " bytes.";
    if (result.status == Scan_status::outputs_clash) return clash_text(result.clash);
    if (result.status == Scan_status::picture_unusable) return result.picture_problem;
    const std::string known = printable(result.known_path);
    if (result.status == Scan_status::known_not_found) return "Known tile file not found: " + known + ".";
    if (result.status == Scan_status::known_unreadable)
        return "Known tile file could not be read: " + known + ".";
    if (result.status == Scan_status::known_not_tiles)
        return "The known tile file " + known + " is not whole tiles: " + std::to_string(result.input_bytes) +
               " bytes, not a multiple of " + std::to_string(options.layout->bytes) + ".";
    return std::string(failure_message(result));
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
            return "Not enough memory to " + std::string(describe(failure.kind).making) + ": " + path + ".";
        case Output_failure::Reason::too_many_tiles: return failure.message;
        case Output_failure::Reason::palette_unfit: return failure.message;
        case Output_failure::Reason::held_back: return {};
        case Output_failure::Reason::over_limit: return {};  // the limit's own line says why
        case Output_failure::Reason::none: return {};
        case Output_failure::Reason::unwritable: break;
    }
    // The blanked copy keeps the message it has always had.
    if (!describe(failure.kind).unwritable_names_path) return std::string(OUTPUT_UNWRITABLE);
    return std::string(OUTPUT_UNWRITABLE.substr(0, OUTPUT_UNWRITABLE.size() - 1)) + ": " + path + ".";
}

// A line on standard error that names a file and what the system says of it.
std::string system_line(std::string_view path, std::string_view reason) {
    return "zembrill: " + printable(path) + ": " + std::string(reason) + "\n";
}

// The system's reason for an output that was not written, or why it was held back; empty when there is none.
std::string output_reason(const Output_failure& failure) {
    if (failure.reason == Output_failure::Reason::held_back) return std::string(HELD_BACK);
    if (failure.reason == Output_failure::Reason::over_limit) return std::string(OVER_LIMIT);
    if (failure.reason == Output_failure::Reason::unwritable && failure.error_number != 0)
        return std::strerror(failure.error_number);
    return {};
}

// Whether the output of `kind` was asked for and written.
bool written(const Options& options, const Scan_result& result, Output_kind kind) {
    if (!options.wants(kind)) return false;
    return std::none_of(result.failed_outputs.begin(), result.failed_outputs.end(),
                        [kind](const Output_failure& failure) { return failure.kind == kind; });
}

std::string hex(std::uint64_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    while (text.size() < 4) text.insert(text.begin(), '0');
    return "0x" + text;
}

std::uint64_t bank_offset(const Options& options, const Scan_result& result, std::size_t bank) {
    return result.region_offset + bank * options.bank_bytes;
}

std::uint64_t bytes_saved(const Options& options, const Scan_result& result) {
    const auto tile_bytes = static_cast<std::uint64_t>(options.layout->bytes);
    return (result.tiles - result.unique) * tile_bytes;
}

// The lines that say a limit was passed: for the whole scan, or for each bank.
std::vector<std::string> limit_messages(const Options& options, const Scan_result& result) {
    std::vector<std::string> messages;
    if (!options.max_unique || !result.has_figures()) return messages;
    const std::uint64_t limit = *options.max_unique;
    const std::string over = " > " + std::to_string(limit) + ".";
    if (options.bank_bytes == 0) {
        if (result.unique > limit)
            messages.push_back("Too many unique tiles: " + std::to_string(result.unique) + over);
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
    const auto& kinds = result.repeats_by_mirror;
    std::string text = line("Tiles: " + std::to_string(result.tiles));
    text += line("Repeats: " + std::to_string(result.tiles - result.unique));
    text += line("  exact: " + std::to_string(kinds[0]));
    text += line("  mirrored left to right: " + std::to_string(kinds[1]));
    text += line("  mirrored top to bottom: " + std::to_string(kinds[2]));
    text += line("  mirrored both ways: " + std::to_string(kinds[3]));
    text += line("Bytes saved: " + std::to_string(bytes_saved(options, result)));
    if (!options.known_paths.empty())
        text += line("Repeats of known tiles: " + std::to_string(result.known_matched));
    return text;
}

std::string bank_lines(const Options& options, const Scan_result& result) {
    std::string text;
    for (std::size_t bank = 0; bank < result.banks.size(); ++bank) {
        const Bank_figures& figures = result.banks[bank];
        text +=
            line("Bank " + std::to_string(bank) + " at " + hex(bank_offset(options, result, bank)) + ": " +
                 std::to_string(figures.tiles) + " tiles, " + std::to_string(figures.unique) + " unique");
    }
    text += line("Unique tiles in more than one bank: " + std::to_string(result.shared_unique));
    return text;
}

using Json = nlohmann::ordered_json;

std::string json_text(const Json& object) {
    // Paths are bytes, not always UTF-8; invalid sequences become U+FFFD.
    return object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json figures_json(const Options& options, const Scan_result& result) {
    const Tile_layout& layout = *options.layout;
    const auto& kinds = result.repeats_by_mirror;
    Json object;
    object["input"] = options.input_path;
    // Only for a picture: a raw input's object stays as it always was.
    if (options.image) {
        object["input_kind"] = "picture";
        object["picture"] = {{"width", result.picture_width},
                             {"height", result.picture_height},
                             {"order", options.columns_first ? "columns" : "rows"}};
    }
    object["format"] = layout.name;
    object["format_title"] = layout.title;
    object["tile_bytes"] = layout.bytes;
    object["region"] = {{"offset", result.region_offset}, {"length", result.region_bytes}};
    object["mirrors"] = mirrors_name(options.mirrors);
    object["tiles"] = result.tiles;
    object["unique"] = result.unique;
    object["repeats"] = {{"total", result.tiles - result.unique},
                         {"exact", kinds[0]},
                         {"h", kinds[1]},
                         {"v", kinds[2]},
                         {"hv", kinds[3]}};
    object["bytes_saved"] = bytes_saved(options, result);
    if (options.bank_bytes == 0) {
        object["banks"] = nullptr;
    } else {
        Json list = Json::array();
        for (std::size_t bank = 0; bank < result.banks.size(); ++bank) {
            const Bank_figures& figures = result.banks[bank];
            Json entry = {{"index", bank},
                          {"offset", bank_offset(options, result, bank)},
                          {"tiles", figures.tiles},
                          {"unique", figures.unique}};
            if (options.max_unique) entry["over_max"] = figures.unique > *options.max_unique;
            list.push_back(entry);
        }
        object["banks"] = {
            {"bank_bytes", options.bank_bytes}, {"shared_unique", result.shared_unique}, {"list", list}};
    }
    object["max"] = options.max_unique ? Json(*options.max_unique) : Json(nullptr);
    // Only the outputs that were written; the others are listed with why not.
    Json outputs = Json::object();
    for (const Output_description& description : output_descriptions()) {
        const std::string& path = options.outputs[static_cast<std::size_t>(description.kind)];
        const bool failed =
            std::any_of(result.failed_outputs.begin(), result.failed_outputs.end(),
                        [&](const Output_failure& failure) { return failure.kind == description.kind; });
        outputs[std::string(description.json_key)] = path.empty() || failed ? Json(nullptr) : Json(path);
    }
    object["outputs"] = outputs;
    if (options.map_format != nullptr) {
        const bool map_written = !outputs["map"].is_null();
        object["map"] = {{"format", options.map_format->name},
                         {"tile_base", options.tile_base.value_or(0)},
                         {"palette", options.palette.value_or(0)},
                         {"attr_map", options.attribute_map_path.empty() || !map_written
                                          ? Json(nullptr)
                                          : Json(options.attribute_map_path)}};
    }
    if (!options.known_paths.empty()) {
        object["known"] = {
            {"files", options.known_paths}, {"tiles", result.known_tiles}, {"matched", result.known_matched}};
    }
    if (!result.failed_outputs.empty()) {
        Json failures = Json::array();
        for (const Output_failure& failure : result.failed_outputs) {
            const std::string message = output_failure_text(failure);
            const std::string reason = output_reason(failure);
            failures.push_back({{"output", describe(failure.kind).json_key},
                                {"path", failure.path},
                                {"error", message.empty() ? Json(nullptr) : Json(message)},
                                {"reason", reason.empty() ? Json(nullptr) : Json(reason)}});
        }
        object["failed_outputs"] = failures;
    }
    return object;
}

// What is printed for a command line that is refused, with `message` saying why.
std::string refusal_text(const Options& options, const std::string& message) {
    if (options.json) {
        Json object;
        object["error"] = message;
        object["status"] = static_cast<int>(Exit_status::usage);
        return json_text(object);
    }
    return line(message);
}

}  // namespace

std::string banner_text() {
    std::string text = "\n";
    text += BANNER;
    text += '\n';
    return text;
}

std::string usage_text() {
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
        names.resize(std::max<std::size_t>(names.size() + 1, 20), ' ');
        text += "  " + names + std::string(layout.title) + ", " + std::to_string(layout.bytes) +
                " bytes: " + std::string(layout.description) + "\n";
    }
    return text;
}

// One line per map format: its name, title and entry.
std::string map_format_lines() {
    std::string text;
    for (const Map_layout& layout : map_layouts()) {
        std::string name(layout.name);
        name.resize(std::max<std::size_t>(name.size() + 1, 8), ' ');
        text += "  " + name + std::string(layout.title) + ": " + std::string(layout.description);
        if (!layout.tiles.empty()) text += "; tiles " + std::string(layout.tiles);
        text += "\n";
    }
    return text;
}

}  // namespace

std::string help_text() {
    return usage_text() +
           "\n"
           "Options (anywhere on the line, as --name VALUE or --name=VALUE):\n"
           "  --format NAME          read the tiles in the format NAME (below); the file is then\n"
           "                         the only argument\n"
           "  --image                read the file as a PNG picture, indexed or greyscale, cut into\n"
           "                         8x8 tiles left to right, then top to bottom; the format says\n"
           "                         how each tile is encoded (pixel values below)\n"
           "  --columns-first        with --image, take the tiles top to bottom within each column\n"
           "                         of tiles, then the next column (sprites of 8x16)\n"
           "  --blank                write the blanked copy to filename.ext.out, as output 1 does\n"
           "  --tileset FILE         write the unique tiles, in the order they first come, to FILE\n"
           "  --map FILE             write a CSV line per tile to FILE: tile,unique,first,mirror\n"
           "                         (its index, its tile in the tile set, that tile's index, and\n"
           "                         the mirror, none, h, v or hv, that turns that tile into it)\n"
           "  --map-format NAME      write the map as the console NAME reads it (below) instead:\n"
           "                         an entry per tile, its tile number and flip bits; by default\n"
           "                         the mirrors are those its entries can say (none for gb, nes),\n"
           "                         and with --image the format is its tiles' (all but snes)\n"
           "  --tile-base N          the tile number of the first tile in that map (default 0)\n"
           "  --palette N            the palette of every entry of that map (default 0; not with\n"
           "                         --image, whose tiles carry their own)\n"
           "  --attr-map FILE        write the attribute bytes of a cgb map to FILE\n"
           "  --known FILE           tiles already in video memory, in the same format: they take\n"
           "                         the first tile numbers, and tiles equal to them are repeats\n"
           "                         (may be given more than once)\n"
           "  --output FILE          write the blanked copy to FILE instead of filename.ext.out\n"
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
           "                         (in any one bank, with --bank), and write no output\n"
           "  --progress             show progress on standard error even when it is not a terminal\n"
           "                         (a terminal shows it anyway once a scan has taken half a second)\n"
           "  --quiet                print nothing but errors: no banner, no figures\n"
           "  --help, -h             print this text (-h only alone)\n"
           "  --version              print the banner alone\n"
           "  --                     take every later argument as a file name or number\n"
           "An option given again replaces what it said (--known adds a file). A file named -\n"
           "is standard input, an output named - standard output (then the report goes to\n"
           "standard error); ./- is a file of that name.\n"
           "\n"
           "Formats by name, for --format (in planar formats bit 7 of a byte is the left pixel):\n" +
           format_lines() +
           "\n"
           "Map formats by name, for --map-format (the tile number is --tile-base plus the tile's\n"
           "place among the known tiles and then the new unique tiles):\n" +
           map_format_lines() +
           "\n"
           "Pixel values of a picture (--image): in an indexed picture, the low bits of a pixel's\n"
           "palette index (as many as the format has per pixel) are its value and the bits above\n"
           "them the tile's palette number, the same for all 64 pixels of a tile (it goes into\n"
           "the palette field of a map format, instead of --palette); in a greyscale picture,\n"
           "the greys --png draws, evenly spaced from black (0) to white (the top value).\n"
           "\n"
           "Exit status: 0 done, 1 the file could not be used or an output not written,\n"
           "2 the command line was rejected, 3 more unique tiles than --max, or more tiles than\n"
           "the map format holds.\n";
}

std::string refusal_text(const Command& command) {
    return refusal_text(command.options, command.error);
}

std::string scan_hints(const Options& options, const Scan_result& result) {
    if (options.quiet || !result.has_figures()) return {};
    std::string text;
    const bool scanned_whole = !options.image && !options.ines && !options.offset && !options.length;
    const std::string input = "zembrill: " + printable(options.input_path);
    if (scanned_whole && result.starts_with_ines_signature)
        text += input + " looks like an iNES file; --ines scans only its CHR-ROM\n";
    if (scanned_whole && result.starts_with_png_signature) text += input + " is a PNG picture; --image reads its pixels\n";
    if (result.picture_rest_unread) text += input + ": the picture's data goes on past its last row; the rest is not read\n";
    if (written(options, result, Output_kind::picture)) {
        Picture_options picture;
        picture.columns = static_cast<int>(options.columns.value_or(picture.columns));
        picture.scale = static_cast<int>(options.scale.value_or(0));
        picture.grid = options.grid;
        const Picture_size size = picture_size(picture, result.tiles);
        if (size.width > VIEWABLE_PICTURE_SIDE || size.height > VIEWABLE_PICTURE_SIDE) {
            text += "zembrill: " + printable(options.outputs[static_cast<std::size_t>(Output_kind::picture)]) +
                    " is " + std::to_string(size.width) + " × " + std::to_string(size.height) +
                    " pixels, more than most viewers open; --offset and --length draw fewer tiles, --columns "
                    "and --scale change its shape\n";
        }
    }
    return text;
}

namespace {

// A console's map that could not hold the tile numbers is a limit passed, like --max, when no output failed
// for another reason.
bool only_limits_failed(const Scan_result& result) {
    bool any = false;
    for (const Output_failure& failure : result.failed_outputs) {
        if (failure.reason == Output_failure::Reason::held_back) continue;
        if (failure.reason != Output_failure::Reason::too_many_tiles &&
            failure.reason != Output_failure::Reason::over_limit)
            return false;
        any = true;
    }
    return any;
}

}  // namespace

Exit_status report_status(const Options& options, const Scan_result& result) {
    if (result.status == Scan_status::outputs_clash) return Exit_status::usage;
    if (result.status == Scan_status::output_unwritable && only_limits_failed(result))
        return Exit_status::limit;
    if (result.status != Scan_status::ok) return Exit_status::failure;
    if (!limit_messages(options, result).empty()) return Exit_status::limit;
    return Exit_status::success;
}

std::string report_text(const Options& options, const Scan_result& result) {
    // Outputs that name one file are refused as the command line is, though found only when the files are
    // looked at.
    if (result.status == Scan_status::outputs_clash) return refusal_text(options, clash_text(result.clash));
    const std::vector<std::string> limits = limit_messages(options, result);
    std::vector<std::string> messages;
    if (!result.has_figures()) messages.push_back(failure_text(options, result));
    for (const Output_failure& failure : result.failed_outputs) {
        std::string message = output_failure_text(failure);
        if (!message.empty()) messages.push_back(std::move(message));
    }
    messages.insert(messages.end(), limits.begin(), limits.end());

    if (options.json) {
        Json object =
            result.has_figures() ? figures_json(options, result) : Json{{"input", options.input_path}};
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
    if (result.input_error_number != 0) {
        const std::string& path = result.known_path.empty() ? options.input_path : result.known_path;
        text += system_line(path, std::strerror(result.input_error_number));
    }
    // The outputs that failed come first, then those held back because of them.
    for (const bool held_back : {false, true}) {
        for (const Output_failure& failure : result.failed_outputs) {
            if ((failure.reason == Output_failure::Reason::held_back) != held_back) continue;
            const std::string reason = output_reason(failure);
            if (!reason.empty()) text += system_line(failure.path, reason);
        }
    }
    return text;
}

}  // namespace zembrill
