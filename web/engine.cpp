// The engine of the page: the command line's own parser, run and report,
// called from JavaScript with the arguments a user would type, on files in
// emscripten's file system (the dropped file, and the outputs, which the
// page offers as downloads). It answers in JSON: the report's lines and its
// JSON object, the lines for standard error and the exit status. Beside it,
// the tables the page's choices come from, and the pixel values of tiles
// for the page to draw, from the same format table as the scan's.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/report.h"
#include "files/tile_picture.h"
#include "model/map_format.h"
#include "model/tile_format.h"
#include "outputs/output_kind.h"
#include "palettes/console_colour.h"
#include "pipeline/scan_run.h"

namespace {

using nlohmann::json;

// Tells the page how far the scan is; it shows a progress bar.
EM_JS(void, report_progress, (double done, double total), {
    if (Module.onProgress) Module.onProgress(done, total);
});

// Emscripten's C library starts with a umask that takes every permission
// away, and the outputs would be files no one may read back. A shell's
// usual one instead, before the first run.
[[maybe_unused]] const mode_t shell_umask = ::umask(022);

// The answer handed back to JavaScript: valid until the next call.
std::string answer;

const char* give(const json& value) {
    answer = value.dump();
    return answer.c_str();
}

// The command of `arguments` (the words after the program's name).
zembrill::Command parse(const std::vector<std::string>& arguments) {
    std::vector<const char*> words;
    words.push_back("zembrill");
    for (const std::string& argument : arguments) words.push_back(argument.c_str());
    return zembrill::parse_command_line(static_cast<int>(words.size()), words.data());
}

// Turns `options` into those of the view of every tile: the CSV map to
// `marks_path`, and none of the other outputs, nor the limits that would
// keep it from being written.
void ask_for_marks(zembrill::Options& options, const std::string& marks_path) {
    zembrill::Scan_request& scan = options.scan;
    for (std::string& path : scan.outputs) path.clear();
    scan.outputs[zembrill::output_index(zembrill::Output_kind::tile_map)] = marks_path;
    scan.map = zembrill::Native_map{};
    scan.max_unique.reset();
    scan.screen = zembrill::Screen_request{};
}

json run(const std::vector<std::string>& arguments, const std::string& marks_path) {
    zembrill::Command command = parse(arguments);
    json out;
    std::string errors;
    for (const std::string& hint : command.hints) errors += hint;
    if (command.action != zembrill::Command::Action::scan) {
        // The page asks for scans only; a refused command line gets the
        // command line's own words.
        zembrill::Options text_options = command.options;
        text_options.json = false;
        zembrill::Command text_command = command;
        text_command.options = text_options;
        out["text"] = command.action == zembrill::Command::Action::refuse
                          ? zembrill::refusal_text(text_command)
                          : std::string();
        out["errors"] = errors + command.advice;
        out["status"] = command.action == zembrill::Command::Action::refuse
                            ? static_cast<int>(zembrill::Exit_status::usage)
                            : static_cast<int>(zembrill::Exit_status::success);
        out["refused"] = command.action == zembrill::Command::Action::refuse;
        return out;
    }
    // The report is that of the options asked for (the budget of --max
    // among them); the scan may be the view's, with the marks alone.
    const zembrill::Options& options = command.options;
    zembrill::Options scan_options = options;
    if (!marks_path.empty()) ask_for_marks(scan_options, marks_path);
    zembrill::Scan_request request = scan_options.scan;
    request.on_progress = [](std::uint64_t done, std::optional<std::uint64_t> total) {
        report_progress(static_cast<double>(done), total ? static_cast<double>(*total) : -1.0);
    };
    const zembrill::Scan_result result = zembrill::scan_file(request);
    // The lines as the command line prints them, and its JSON object, from
    // the same result: the page shows the first and reads the second.
    zembrill::Options text_options = options;
    text_options.json = false;
    zembrill::Options json_options = options;
    json_options.json = true;
    out["text"] = zembrill::report_text(text_options, result);
    out["report"] = json::parse(zembrill::report_text(json_options, result));
    out["errors"] = errors + zembrill::scan_hints(options, result) + zembrill::report_errors(options, result);
    out["status"] = static_cast<int>(zembrill::report_status(options, result));
    out["refused"] = false;
    return out;
}

}  // namespace

extern "C" {

// Runs the command line whose words (after the program's name) are the
// JSON array `arguments_json`. With a `marks_path`, the CSV map goes there
// and nothing else is written, whatever the words ask, so that every tile's
// verdict can be drawn.
EMSCRIPTEN_KEEPALIVE const char* zembrill_run(const char* arguments_json, const char* marks_path) {
    try {
        const std::vector<std::string> arguments =
            json::parse(arguments_json).get<std::vector<std::string>>();
        return give(run(arguments, marks_path));
    } catch (const std::exception& failure) {
        return give(json{{"text", ""},
                         {"errors", std::string("zembrill: ") + failure.what() + "\n"},
                         {"status", static_cast<int>(zembrill::Exit_status::failure)},
                         {"refused", false}});
    }
}

// The tables the page's choices come from: the tile formats (the classic
// four first), the map formats and the palette formats.
EMSCRIPTEN_KEEPALIVE const char* zembrill_tables() {
    json formats = json::array();
    for (const zembrill::Tile_layout& layout : zembrill::tile_layouts()) {
        json aliases = json::array();
        for (std::string_view alias : layout.aliases)
            if (!alias.empty()) aliases.push_back(alias);
        formats.push_back(
            {{"name", layout.name},
             {"title", layout.title},
             {"bytes", layout.bytes},
             {"bits", layout.bits_per_pixel},
             {"aliases", aliases},
             {"light_first", zembrill::grey_order_of(layout) == zembrill::Grey_order::light_first}});
    }
    json maps = json::array();
    for (const zembrill::Map_layout& layout : zembrill::map_layouts())
        maps.push_back({{"name", layout.name}, {"title", layout.title}});
    json palettes = json::array();
    for (const zembrill::Palette_layout& layout : zembrill::palette_layouts())
        palettes.push_back(layout.name);
    return give(json{{"formats", formats}, {"maps", maps}, {"palettes", palettes}});
}

// Draws `count` tiles of `format` from `tiles` as RGBA, each tile 8 × 8
// pixels one after another (256 bytes a tile), in the greys the picture
// output draws them in: light first when `light_first` is 1, dark first
// when 0, the format's own order when -1. False for an unknown format.
EMSCRIPTEN_KEEPALIVE int zembrill_draw_tiles(const char* format, const std::uint8_t* tiles, std::size_t count,
                                             int light_first, std::uint8_t* rgba) {
    const zembrill::Tile_layout* layout = zembrill::find_layout(format);
    if (layout == nullptr) return 0;
    const zembrill::Grey_order greys = light_first < 0    ? zembrill::grey_order_of(*layout)
                                       : light_first == 1 ? zembrill::Grey_order::light_first
                                                          : zembrill::Grey_order::dark_first;
    // Each value's colour once, rather than for every pixel.
    std::vector<zembrill::Rgb> colours(std::size_t{1} << layout->bits_per_pixel);
    for (std::size_t value = 0; value < colours.size(); ++value)
        colours[value] =
            zembrill::pixel_colour(layout->bits_per_pixel, static_cast<int>(value), false, greys);
    std::uint8_t values[64];
    const auto tile_bytes = static_cast<std::size_t>(layout->bytes);
    for (std::size_t tile = 0; tile < count; ++tile) {
        zembrill::decode_tile(*layout, tiles + tile * tile_bytes, values);
        std::uint8_t* out = rgba + tile * 256;
        for (std::size_t pixel = 0; pixel < 64; ++pixel) {
            const zembrill::Rgb colour = colours[values[pixel]];
            out[pixel * 4] = colour.r;
            out[pixel * 4 + 1] = colour.g;
            out[pixel * 4 + 2] = colour.b;
            out[pixel * 4 + 3] = 255;
        }
    }
    return 1;
}

}  // extern "C"
