/*
 * Reads the files a screen is drawn from whole into memory and builds one Screen_map from them, or
 * returns the first failure met. The map comes first, through the console reader or the CSV
 * reader; its entries are then checked against the limits, and the palettes are read last. Each
 * file passes through one helper that turns a failed read into a failure naming the file, while
 * content that does not fit its format comes back as malformed with a detail. The readers fill a
 * Screen_map owned by the entry point, so a half-filled one is dropped when a step fails.
 */
#include "pipeline/screen_inputs.h"

#include <string>
#include <vector>

#include "files/input_file.h"
#include "outputs/csv_map.h"
#include "palettes/palette_binary.h"

namespace zembrill {
namespace {

using Input = Drawing_input_failure::Input;
using Problem = Drawing_input_failure::Problem;

// Reads the whole of `path` into `bytes`; why it cannot, when it cannot:
// `past_most` says what a file of more than `most` bytes holds too much of.
std::optional<Drawing_input_failure> read_input(Input input, const std::string& path, std::uint64_t most,
                                                const std::string& past_most,
                                                std::vector<std::uint8_t>& bytes) {
    const Whole_file read = read_whole_file(path, bytes, most);
    switch (read.status) {
        case Whole_file::Status::read: return std::nullopt;
        case Whole_file::Status::not_found:
            return Drawing_input_failure{input, Problem::not_found, path, {}, read.error_number};
        case Whole_file::Status::unreadable:
            return Drawing_input_failure{input, Problem::unreadable, path, {}, read.error_number};
        // Only this status leaves the switch, so the return below it speaks of a file past `most`
        // and nothing else.
        case Whole_file::Status::too_large: break;
    }
    return Drawing_input_failure{input, Problem::malformed, path, "it holds more than " + past_most};
}

// What a map or an attribute map past MAX_SCREEN_MAP_BYTES holds too much of.
std::string map_limit() {
    // Shifting by 20 turns bytes into whole MiB, so 256 << 20 reads as "256 MiB"; a limit that is
    // no whole number of MiB would be shown rounded down.
    return std::to_string(MAX_SCREEN_MAP_BYTES >> 20) + " MiB";
}

// The entries of a console's map, with their attributes where the format keeps them apart.
std::optional<Drawing_input_failure> read_console_map(const Scan_request& request, Screen_map& screen) {
    // The layout must not be null: read_screen comes here only when the request's map has one.
    const Map_layout& layout = *request.map.layout;
    const auto entry_bytes = static_cast<std::size_t>(layout.entry_bytes);
    std::vector<std::uint8_t> map, attributes;
    if (auto failed = read_input(Input::map, request.screen.map_path, MAX_SCREEN_MAP_BYTES, map_limit(), map))
        return failed;
    // With entries of 2 bytes, 2049 bytes leave 1 over and are refused. An empty map passes here,
    // as 0 divides evenly, and is turned down in read_screen.
    if (map.size() % entry_bytes != 0)
        return Drawing_input_failure{Input::map, Problem::malformed, request.screen.map_path,
                                     std::to_string(map.size()) + " bytes are no whole number of " +
                                         std::string(layout.name) + " entries of " +
                                         std::to_string(entry_bytes) + " bytes"};
    const std::size_t count = map.size() / entry_bytes;
    const std::string& attribute_path = request.screen.attribute_path;
    if (!attribute_path.empty()) {
        if (auto failed =
                read_input(Input::attributes, attribute_path, MAX_SCREEN_MAP_BYTES, map_limit(), attributes))
            return failed;
        // An attribute map holds one byte for each map entry: 2048 bytes of 2-byte entries need
        // exactly 1024 attributes.
        if (attributes.size() != count)
            return Drawing_input_failure{Input::attributes, Problem::malformed, attribute_path,
                                         "it has " + std::to_string(attributes.size()) +
                                             " entries; the map has " + std::to_string(count)};
    }
    screen.entries.reserve(count);
    // The two size checks above keep these reads in bounds. Once there is an entry to decode,
    // empty `attributes` can only mean that no path was given, and the attribute is then 0.
    for (std::size_t i = 0; i < count; ++i)
        screen.entries.push_back(
            decode_map_entry(layout, map.data() + i * entry_bytes, attributes.empty() ? 0 : attributes[i]));
    return std::nullopt;
}

std::optional<Drawing_input_failure> read_csv(const Scan_request& request, Screen_map& screen) {
    std::vector<std::uint8_t> text;
    if (auto failed =
            read_input(Input::map, request.screen.map_path, MAX_SCREEN_MAP_BYTES, map_limit(), text))
        return failed;
    auto read = read_csv_map(text);
    if (const auto* wrong = std::get_if<Csv_map_error>(&read))
        return Drawing_input_failure{Input::map, Problem::malformed, request.screen.map_path,
                                     "line " + std::to_string(wrong->line) + ": " + wrong->problem};
    screen.entries = std::move(std::get<std::vector<Map_entry_fields>>(read));
    return std::nullopt;
}

// The palettes to colour the tiles in, as a screen shows them.
std::optional<Drawing_input_failure> read_palettes(const Scan_request& request, Screen_map& screen) {
    const std::string& path = request.screen.palette_path;
    // A palette path needs a palette format: the pointer is followed unchecked.
    const Palette_layout& format = *request.palettes.format;
    const std::size_t entries = std::size_t{1} << request.layout->bits_per_pixel;
    std::vector<std::uint8_t> bytes;
    // For example, 4 bits per pixel make 16 entries, and with 2 bytes each the limit is 256 * 16 *
    // 2 = 8192 bytes.
    const std::uint64_t most = MAX_SCREEN_PALETTES * entries * static_cast<std::uint64_t>(format.entry_bytes);
    if (auto failed =
            read_input(Input::palettes, path, most, std::to_string(MAX_SCREEN_PALETTES) + " palettes", bytes))
        return failed;
    if (bytes.empty()) return Drawing_input_failure{Input::palettes, Problem::malformed, path, "it is empty"};
    const auto decoded = decode_palettes(format, bytes, entries);
    if (const auto* wrong = std::get_if<Palette_bytes_error>(&decoded))
        return Drawing_input_failure{Input::palettes, Problem::malformed, path, wrong->message};
    // The namespace is spelled out because the new variable hides the function of the same name,
    // even in its own initializer.
    const int channel_bits = zembrill::channel_bits(&format);
    for (const Palette& palette : std::get<std::vector<Palette>>(decoded)) {
        std::vector<Rgb>& colours = screen.palettes.emplace_back();
        for (const std::optional<Console_colour>& entry : palette) {
            // An entry without a colour still gets a default one, so that later colours keep their
            // index.
            const Picture_colour shown = expand_colour(entry.value_or(Console_colour{}), channel_bits);
            colours.push_back({shown.r, shown.g, shown.b});
        }
    }
    return std::nullopt;
}

}  // namespace

std::variant<Screen_map, Drawing_input_failure> read_screen(const Scan_request& request) {
    Screen_map screen;
    screen.tile_base = request.map.tile_base;
    screen.palette_base = static_cast<std::uint32_t>(request.map.palette);
    const std::optional<Drawing_input_failure> failed =
        request.map.layout != nullptr ? read_console_map(request, screen) : read_csv(request, screen);
    if (failed) return *failed;
    // Catches an empty map from either reader.
    if (screen.entries.empty())
        return Drawing_input_failure{Input::map, Problem::malformed, request.screen.map_path,
                                     "it has no entries"};
    // Tiles of 32 bytes, for instance, allow 512 MiB / 32 = 16777216 of them.
    const std::uint64_t most_tiles =
        MAX_SCREEN_TILE_BYTES / static_cast<std::uint64_t>(request.layout->bytes);
    if (screen.tiles_needed() > most_tiles)
        return Drawing_input_failure{
            // The count runs from the tile base, so the highest tile named is count - 1 + base:
            // 20000000 tiles from base 256 end at tile 20000255. The count is above the limit
            // here, so the subtraction cannot wrap.
            Input::map, Problem::malformed, request.screen.map_path,
            "it names tile " + std::to_string(screen.tiles_needed() - 1 + screen.tile_base) + ", past the " +
                std::to_string(most_tiles) + " tiles a drawing keeps"};
    if (!request.screen.palette_path.empty())
        if (auto palettes_failed = read_palettes(request, screen)) return *palettes_failed;
    return screen;
}

}  // namespace zembrill
