#include "pipeline/scan_run.h"

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <variant>

#include "files/input_file.h"
#include "files/ordered_pool.h"
#include "files/png_reader.h"
#include "outputs/tallies.h"
#include "palettes/palette_binary.h"
#include "pipeline/block_scan.h"
#include "pipeline/colour_picture.h"
#include "pipeline/input_region.h"
#include "pipeline/known_tiles.h"
#include "pipeline/output_set.h"
#include "pipeline/screen_inputs.h"
#include "pipeline/tile_sources.h"

namespace zembrill {
namespace {

// Inputs smaller than this are scanned on one thread: starting more costs
// more than they save.
constexpr std::uint64_t PARALLEL_BYTES = std::uint64_t{8} << 20;

// The threads that scan beside the one that reads and writes, on the
// processors the outputs leave; none when there is only the one. Never a
// team of one: it scanned each block from the cache of the processor that
// had read it, and took 1.2 to 1.4 times as long as a scan on one thread
// for the count of 256 MiB on two cores, where two threads that read their
// own slices took 0.7 of the time.
unsigned team_threads(const Output_set& outputs) {
    const unsigned available = available_threads();
    if (available < 2) return 0;
    const unsigned left = available - 1 - std::min(outputs.threads_beside(available), available - 2);
    return std::clamp(left, 2u, 64u);
}

// The tallies `request` asks for. The limit is watched as the tiles come
// only when there are outputs to stop.
std::vector<std::unique_ptr<Scan_tally>> make_tallies(const Scan_request& request, std::uint64_t known_tiles,
                                                      bool with_outputs) {
    std::vector<std::unique_ptr<Scan_tally>> tallies;
    const std::optional<std::uint64_t> watched = with_outputs ? request.max_unique : std::nullopt;
    if (request.tally_mirrors) tallies.push_back(make_mirror_tally());
    if (request.bank_bytes > 0) {
        tallies.push_back(make_bank_tally(
            request.bank_bytes / static_cast<std::uint64_t>(request.layout->bytes), known_tiles, watched));
    } else if (watched) {
        tallies.push_back(make_unique_limit(*watched));
    }
    return tallies;
}

// What the scan must tell: what the consumers need, and the classes for known tiles.
Verdict_detail detail_for(const Consumers& consumers, bool with_known) {
    return with_known ? Verdict_detail::classes : consumers.needs().detail;
}

// True when a regular file holds more than its size said: it grew while it was read.
bool input_goes_on(Input_file& input) {
    std::uint8_t byte;
    return input.read_fully(&byte, 1).bytes > 0;
}

// The figures of a scan that read its input to the end, before the
// outputs are finished.
Scan_figures figures_of(const Scan_totals& totals, std::uint64_t known_tiles, const Consumers& consumers) {
    Scan_figures figures;
    figures.tiles = totals.tiles;
    figures.unique = totals.unique;
    figures.known_matched = totals.known_matched;
    figures.known_tiles = known_tiles;
    for (const auto& tally : consumers.tallies) tally->report(figures);
    return figures;
}

// The screen the picture output draws through a map, when the request asks for one.
std::optional<Drawing_input_failure> read_screen_asked(const Scan_request& request,
                                                       std::optional<Screen_map>& screen) {
    if (!request.screen.asked()) return std::nullopt;
    auto read = read_screen(request);
    if (auto* failure = std::get_if<Drawing_input_failure>(&read)) return std::move(*failure);
    screen = std::move(std::get<Screen_map>(read));
    return std::nullopt;
}

Scan_result scan_raw_file(const Scan_request& request) {
    const auto tile_bytes = static_cast<std::size_t>(request.layout->bytes);
    Input_file input;
    if (!input.open(request.input_path))
        return Input_failure{Input_failure::Problem::not_found, input.error()};
    const Region_found found = find_region(input, request.region);
    if (const auto* failure = std::get_if<Region_failure>(&found)) return *failure;
    if (const auto* failure = std::get_if<Input_failure>(&found)) return *failure;
    const Region_plan plan = std::get<Region_plan>(found);
    auto known_files = read_known_files(request.known_paths, tile_bytes);
    if (const auto* failure = std::get_if<Known_file_failure>(&known_files)) return *failure;
    const Known_files& known = std::get<Known_files>(known_files);
    std::optional<Screen_map> screen;
    if (std::optional<Drawing_input_failure> failure = read_screen_asked(request, screen)) return *failure;

    Output_context context{*request.layout, request.picture, tiles_ahead(input, plan, tile_bytes),
                           request.map, known.tiles};
    context.screen = screen ? &*screen : nullptr;
    Output_set outputs(request, context);
    const Consumers consumers{make_tallies(request, known.tiles, !outputs.empty()), outputs};
    const std::optional<std::uint64_t> size = input.regular_size();
    const bool large = !size || *size - std::min(*size, plan.offset) >= PARALLEL_BYTES;
    const unsigned team = large ? team_threads(outputs) : 0;
    Block_scan scan(*request.layout, request.mirrors, detail_for(consumers, !known.contents.empty()), team);
    if (request.process_ends_after) scan.leave_to_process_end();
    scan.seed(known);

    // A size to believe says where the region ends, so that a file that
    // shrinks or grows under the scan shows.
    const std::optional<std::uint64_t> region_total = bytes_ahead(input, plan);
    const std::optional<std::uint64_t> expected_bytes = size ? region_total : plan.length;
    if (expected_bytes) scan.expect_bytes(*expected_bytes);
    std::function<void(std::uint64_t)> progress;
    if (request.on_progress)
        progress = [&request, region_total](std::uint64_t done) { request.on_progress(done, region_total); };
    Block_reader reader(input, expected_bytes, tile_bytes, progress);
    if (plan.offset == 0 && !request.region.ines) reader.look_at_start();
    // A team of one thread scans a block while this one reads the next: the
    // reading is what a second processor takes off the scan's hands.
    if (team > 1) reader.read_on_threads();
    const Scan_totals totals = scan.run(reader, consumers, progress);

    reader.catch_up();
    if (const auto problem = reader.failure()) return Input_failure{*problem, input.error()};
    const std::uint64_t region_read = reader.bytes_read();
    if (size) {
        const bool changed = reader.ended_early() || region_read < *expected_bytes ||
                             (!plan.length && input_goes_on(input)) || input.changed_since_open();
        if (changed) return Input_failure{Input_failure::Problem::changed};
    }
    const bool ended_early = plan.length ? region_read < *plan.length : plan.offset > 0 && region_read == 0;
    if (ended_early) return Region_failure{short_region(request.region), plan.offset + region_read};

    Scan_figures figures = figures_of(totals, known.tiles, consumers);
    figures.region_offset = plan.offset;
    figures.region_bytes = region_read;
    figures.starts_with_ines_signature = starts_as_ines(reader.first_bytes_read());
    figures.starts_with_png_signature = starts_as_png(reader.first_bytes_read());
    outputs.finish(totals.outputs_stopped, figures.failed_outputs);
    return figures;
}

// What the scan of a picture's tiles needs besides the request.
struct Picture_scan {
    std::uint64_t tiles = 0;
    std::uint32_t width = 0, height = 0;
    Picture_options drawing;  // how --png draws its tiles
    std::vector<std::uint8_t> palette_bytes = {};
    std::function<std::optional<Scan_result>()> failure = {};  // why reading failed part-way, when it did
    std::function<bool()> rest_unread = {};
};

Scan_result scan_picture_tiles(const Scan_request& request, const Known_files& known, Tile_source& reader,
                               const Picture_scan& picture,
                               const std::function<void(std::uint64_t)>& progress) {
    const std::uint64_t bytes_total = picture.tiles * static_cast<std::uint64_t>(request.layout->bytes);
    std::optional<Screen_map> screen;
    if (std::optional<Drawing_input_failure> failure = read_screen_asked(request, screen)) return *failure;
    Output_context context{*request.layout, picture.drawing, picture.tiles,
                           request.map,     known.tiles,     picture.palette_bytes};
    context.screen = screen ? &*screen : nullptr;
    Output_set outputs(request, context);
    const Consumers consumers{make_tallies(request, known.tiles, !outputs.empty()), outputs};
    Block_scan scan(*request.layout, request.mirrors, detail_for(consumers, !known.contents.empty()),
                    bytes_total >= PARALLEL_BYTES ? team_threads(outputs) : 0);
    if (request.process_ends_after) scan.leave_to_process_end();
    scan.seed(known);
    const Scan_totals totals = scan.run(reader, consumers, progress);
    // Nothing is written for a picture that fails part-way: its outputs go with it.
    if (std::optional<Scan_result> failed = picture.failure()) return *failed;

    Scan_figures figures = figures_of(totals, known.tiles, consumers);
    figures.region_bytes = bytes_total;
    figures.picture_width = picture.width;
    figures.picture_height = picture.height;
    figures.picture_rest_unread = picture.rest_unread();
    outputs.finish(totals.outputs_stopped, figures.failed_outputs);
    return figures;
}

std::function<void(std::uint64_t)> progress_of(const Scan_request& request, std::uint64_t bytes_total) {
    if (!request.on_progress) return {};
    return [&request, bytes_total](std::uint64_t done) { request.on_progress(done, bytes_total); };
}

// The preview of a picture is as wide as the picture, unless --columns says otherwise or its tiles are
// taken down the columns.
Picture_options as_wide_as(const Scan_request& request, std::uint64_t tile_columns) {
    Picture_options drawing = request.picture;
    if (!drawing.columns_given && request.picture_input == Picture_order::rows_first)
        drawing.columns = static_cast<int>(std::clamp<std::uint64_t>(tile_columns, 1, MAX_PICTURE_COLUMNS));
    return drawing;
}

// An indexed picture's tiles drawn in the colours of its own palette, unless --png-colors gives others.
Picture_options drawn_in_own_colours(const Scan_request& request, const Picture_header& header) {
    Picture_options drawing = as_wide_as(request, header.tile_columns());
    if (header.colours != Picture_colours::indexed || !drawing.colours.empty()) return drawing;
    const std::size_t entries = std::size_t{1} << request.layout->bits_per_pixel;
    for (std::size_t first = 0; first < header.plte.size(); first += entries) {
        std::vector<Rgb>& colours = drawing.palettes.emplace_back(entries);
        for (std::size_t entry = 0; entry < entries && first + entry < header.plte.size(); ++entry) {
            const Rgba& colour = header.plte[first + entry];
            colours[entry] = Rgb{colour.r, colour.g, colour.b};
        }
    }
    return drawing;
}

// The drawing of tiles in their palettes' colours, the transparent colour as black.
Picture_options drawn_in(const Scan_request& request, const std::vector<Palette>& palettes,
                         std::uint64_t tile_columns) {
    Picture_options drawing = as_wide_as(request, tile_columns);
    const int channel_bits = zembrill::channel_bits(request.palettes.format);
    const std::size_t entries = std::size_t{1} << request.layout->bits_per_pixel;
    for (const Palette& palette : palettes) {
        std::vector<Rgb>& colours = drawing.palettes.emplace_back(entries);
        for (std::size_t entry = 0; entry < palette.size(); ++entry) {
            if (!palette[entry] || palette[entry]->is_transparent) continue;
            const Picture_colour shown = expand_colour(*palette[entry], channel_bits);
            colours[entry] = Rgb{shown.r, shown.g, shown.b};
        }
    }
    return drawing;
}

Scan_result scan_colour_picture(const Scan_request& request) {
    auto known_files = read_known_files(request.known_paths, static_cast<std::size_t>(request.layout->bytes));
    if (const auto* failure = std::get_if<Known_file_failure>(&known_files)) return *failure;
    const Known_files& known = std::get<Known_files>(known_files);
    auto read = read_colour_picture(request, request.on_progress);
    if (const auto* failure = std::get_if<Scan_result>(&read)) return *failure;
    const Converted_picture& converted = std::get<Converted_picture>(read);

    Picture_scan picture{converted.tiles(), converted.width, converted.height,
                         drawn_in(request, converted.palettes, converted.width / TILE_SIDE)};
    if (request.wants(Output_kind::palettes))
        picture.palette_bytes = encode_palettes(*request.palettes.format, converted.palettes,
                                                std::size_t{1} << request.layout->bits_per_pixel);
    picture.failure = [] { return std::optional<Scan_result>(); };
    picture.rest_unread = [&converted] { return converted.rest_unread; };
    Converted_reader reader(converted, *request.picture_input);
    Scan_result result = scan_picture_tiles(request, known, reader, picture, {});
    if (auto* figures = std::get_if<Scan_figures>(&result)) figures->palettes = converted.figures;
    return result;
}

// A picture is read by its indices, or its greys, where it has them and
// the run does not ask for its colours.
Scan_result scan_picture(const Scan_request& request) {
    if (request.palettes.remap || !request.palettes.given_path.empty()) return scan_colour_picture(request);
    const auto tile_bytes = static_cast<std::size_t>(request.layout->bytes);
    Picture_input input(*request.layout, *request.picture_input, request.picture.greys);
    if (const std::optional<Picture_error> refused = input.open(request.input_path)) {
        if (refused->problem == Picture_problem::needs_colours) return scan_colour_picture(request);
        return picture_failure(*refused);
    }
    const Picture_header& header = input.header();
    auto known_files = read_known_files(request.known_paths, tile_bytes);
    if (const auto* failure = std::get_if<Known_file_failure>(&known_files)) return *failure;

    Picture_scan picture{header.tiles(), header.width, header.height, drawn_in_own_colours(request, header)};
    if (request.wants(Output_kind::palettes))
        picture.palette_bytes =
            index_palette_bytes(header, *request.layout, request.picture.greys, *request.palettes.format);
    Picture_reader reader(input, tile_bytes);
    picture.failure = [&reader]() -> std::optional<Scan_result> {
        if (reader.failure()) return picture_failure(*reader.failure());
        return std::nullopt;
    };
    picture.rest_unread = [&input] { return input.rest_unread(); };
    return scan_picture_tiles(request, std::get<Known_files>(known_files), reader, picture,
                              progress_of(request, header.tiles() * tile_bytes));
}

}  // namespace

Scan_result scan_file(const Scan_request& request) {
    try {
        if (const std::optional<Output_clash> clash = find_clash(request)) return *clash;
        return request.picture_input ? scan_picture(request) : scan_raw_file(request);
    } catch (const std::bad_alloc&) {
        // Every output has been discarded by then.
        return Out_of_memory{};
    }
}

}  // namespace zembrill
