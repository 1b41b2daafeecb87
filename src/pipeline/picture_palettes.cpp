/*
 * Turns a picture's pixels into distinct tiles at the console's colour depth, then settles the
 * palettes those tiles are drawn in and encodes each tile once. Picture_converter takes one row of
 * tiles after another through add_tile_row, which keeps each distinct tile a single time and notes
 * for every place in the picture which one it shows. Then finish works on the distinct tiles
 * alone, with either the palettes given or palettes it packs itself, and spreads the outcome back
 * over the picture. It moves the converter's state out, so it is called once, after the last row.
 */
#include "pipeline/picture_palettes.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "palettes/palette_arrangement.h"
#include "palettes/palette_binary.h"
#include "palettes/palette_fit.h"
#include "palettes/palette_packing.h"

namespace zembrill {
namespace {

// Names a tile for the user by its index counted rows first, both numbers from zero: in a picture
// 128 pixels wide, with tiles of 8, tile 35 is at column 3, row 2.
std::string tile_place(std::uint64_t tile, std::uint32_t width) {
    const std::uint64_t columns = width / TILE_SIDE;
    return "column " + std::to_string(tile % columns) + ", row " + std::to_string(tile / columns);
}

Shown_colour shown(const Console_colour& colour, int channel_bits) {
    if (colour.is_transparent) return {0, 0, 0, true};
    const Picture_colour screen = expand_colour(colour, channel_bits);
    return {screen.r, screen.g, screen.b, false};
}

// The figures of palettes: their colours as a screen shows them.
Palette_figures figures_of(const std::vector<Palette>& palettes, int channel_bits) {
    Palette_figures figures;
    figures.count = palettes.size();
    for (const Palette& palette : palettes) {
        // An entry without a colour stays in the list as empty, so that a colour's position is
        // still its entry number.
        std::vector<std::optional<Shown_colour>>& entries = figures.colours.emplace_back();
        for (const std::optional<Console_colour>& entry : palette)
            entries.push_back(entry ? std::optional(shown(*entry, channel_bits)) : std::nullopt);
    }
    return figures;
}

// The palettes as --use-palettes reads them from the file they are written
// to: every entry a colour (black, written as 0, where no tile needed one),
// and entry 0 the transparent colour in a picture that has one.
std::vector<Palette> as_read_back(const Palette_layout& format, const std::vector<Palette>& palettes,
                                  std::size_t palette_size, bool has_transparent) {
    if (palettes.empty()) return {};
    // std::get throws if the decoder reports an error, so this relies on the encoder's bytes being
    // readable with the same format and palette size.
    auto read = std::get<std::vector<Palette>>(
        decode_palettes(format, encode_palettes(format, palettes, palette_size), palette_size));
    return has_transparent ? with_transparent_entry_zero(std::move(read)) : read;
}

// Whether the palettes read back hold a tile's colour where the palettes
// found hold none: a tile of black, and an entry that no tile needed,
// which the file holds as black.
bool black_fills_a_gap(std::span<const Palette> palettes, std::size_t palette_size,
                       std::span<const Colour_set> sets) {
    const auto has_gap = [palette_size](const Palette& palette) {
        // Unused room at the end counts as a gap too: 3 colours in a palette of 4 leave an entry
        // that the file holds as black.
        return palette.size() < palette_size ||
               std::find(palette.begin(), palette.end(), std::nullopt) != palette.end();
    };
    const auto has_black = [](const Colour_set& colours) {
        // The binary search needs each colour set to be sorted; a default Console_colour stands
        // for black.
        return std::binary_search(colours.begin(), colours.end(), Console_colour{});
    };
    // The gap and the black tile need not belong together: a true answer only has the tiles'
    // palettes chosen again.
    return std::any_of(palettes.begin(), palettes.end(), has_gap) &&
           std::any_of(sets.begin(), sets.end(), has_black);
}

}  // namespace

std::size_t Picture_converter::Pattern_hash::operator()(const Tile_pixels& pixels) const {
    // FNV-1a over whole colour keys instead of bytes. Equal hashes do no harm beyond time, as the
    // map still compares the pixels.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const Console_colour& colour : pixels) hash = (hash ^ colour.key()) * 0x100000001b3u;
    return static_cast<std::size_t>(hash);
}

// The layout and the request are kept by reference and must outlive the converter. The channel
// bits are worked out from the request member, which therefore has to stay declared before them.
Picture_converter::Picture_converter(const Tile_layout& tile_layout, Mirror_set allowed,
                                     const Palette_request& asked, std::vector<std::uint8_t> given_bytes,
                                     std::uint32_t picture_width, std::uint32_t picture_height)
    : layout(tile_layout),
      mirrors(allowed),
      request(asked),
      given(std::move(given_bytes)),
      channel_bits(zembrill::channel_bits(request.format)),
      width(picture_width),
      height(picture_height) {}

// Stops at the first partly transparent pixel, going tile by tile. Tiles of the row before it are
// already recorded and the row is not counted, so a converter that has failed cannot go on.
std::optional<Conversion_failure> Picture_converter::add_tile_row(const std::uint8_t* rgba) {
    const std::uint32_t columns = width / TILE_SIDE;
    const std::uint64_t first = std::uint64_t{tile_rows_added} * columns;
    for (std::uint32_t column = 0; column < columns; ++column) {
        Tile_pixels pixels;
        for (std::size_t y = 0; y < TILE_SIDE; ++y) {
            for (std::size_t x = 0; x < TILE_SIDE; ++x) {
                // Rows of pixels lie a full picture width apart, not a tile's: with a width of 16,
                // pixel (3, 2) of column 1 starts at byte 4 * (2 * 16 + 8 + 3) = 172.
                const std::uint8_t* pixel = rgba + 4 * (y * width + std::size_t{column} * TILE_SIDE + x);
                const std::uint8_t alpha = pixel[3];
                if (alpha != 0 && alpha != 255) {
                    const std::uint64_t px = std::uint64_t{column} * TILE_SIDE + x;
                    const std::uint64_t py = std::uint64_t{tile_rows_added} * TILE_SIDE + y;
                    return Picture_failure{"Pixel (" + std::to_string(px) + ", " + std::to_string(py) +
                                           ") is partly transparent (alpha " + std::to_string(alpha) +
                                           "); a pixel must be opaque or wholly transparent."};
                }
                // The colour bytes under an alpha of 0 are ignored, so that what they hold cannot
                // make two transparent pixels differ.
                const Picture_colour colour = alpha == 0
                                                  ? Picture_colour::transparent()
                                                  : Picture_colour{pixel[0], pixel[1], pixel[2], false};
                // Reduced before tiles are compared: tiles that differ only in shades the console
                // cannot tell apart become one pattern.
                const Console_colour reduced = reduce_colour(colour, channel_bits);
                has_transparent = has_transparent || reduced.is_transparent;
                pixels[y * TILE_SIDE + x] = reduced;
            }
        }
        if (!top_left) top_left = pixels[0];
        // The number offered is the index the tile gets if it is new; for a tile seen before, the
        // map keeps the earlier number.
        const auto [found, fresh] =
            pattern_of.try_emplace(pixels, static_cast<std::uint32_t>(patterns.size()));
        if (fresh) {
            // Counts the tile about to be added, and ends as a failed allocation would, so that
            // callers handle both alike.
            if ((patterns.size() + 1) * sizeof(Tile_pixels) > MAX_PICTURE_PATTERN_BYTES)
                throw std::bad_alloc();
            patterns.push_back(pixels);
            // Grows in step with the patterns, so that a failure found by pattern can be told as a
            // place in the picture.
            first_tile.push_back(first + column);
        }
        tile_pattern.push_back(found->second);
    }
    ++tile_rows_added;
    return std::nullopt;
}

// The limit asked for wins over the console's own, and 256 caps both: 300 asked for gives 256, as
// does a format with no limit of its own.
std::size_t Picture_converter::most_palettes() const {
    std::uint64_t most = MOST_PALETTE_NUMBERS;
    if (request.most) {
        most = *request.most;
    } else if (const std::optional<int> console = default_most_palettes(request.format)) {
        most = static_cast<std::uint64_t>(*console);
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(most, MOST_PALETTE_NUMBERS));
}

std::optional<Conversion_failure> Picture_converter::first_unfit_given(const std::vector<Palette>& palettes,
                                                                       std::vector<Colour_set>& sets) const {
    const auto fit = fit_given_palettes(sets, palettes);
    // The tile reported is an index into the sets, which is a pattern's number; first_tile turns
    // it into the place where that pattern first appears.
    if (const auto* unfit = std::get_if<Unfitting_tile>(&fit))
        return Palette_file_failure{Palette_file_failure::Problem::tile_unfit, request.given_path,
                                    tile_place(first_tile[unfit->tile], width)};
    return std::nullopt;
}

std::variant<Converted_picture, Conversion_failure> Picture_converter::finish() {
    const auto started = std::chrono::steady_clock::now();
    const std::size_t palette_size = std::size_t{1} << layout.bits_per_pixel;
    std::vector<Colour_set> sets;
    sets.reserve(patterns.size());
    // Set p belongs to pattern p. The palette numbers and the tiles named in failures all rest on
    // this shared order.
    for (const Tile_pixels& pixels : patterns) sets.push_back(colours_of(pixels));

    std::vector<Palette> palettes;
    // The palettes each tile's entries are looked up in, when not `palettes`.
    std::vector<Palette> indexed_in;
    // By pattern, not by tile of the picture; spread over the tiles at the end.
    std::vector<std::uint32_t> pattern_palettes;
    Palette_figures figures;
    if (!request.given_path.empty()) {
        using Problem = Palette_file_failure::Problem;
        if (given.empty()) return Palette_file_failure{Problem::no_palettes, request.given_path};
        // A path given requires a format, which is dereferenced here.
        const auto decoded = decode_palettes(*request.format, given, palette_size);
        if (const auto* wrong = std::get_if<Palette_bytes_error>(&decoded))
            return Palette_file_failure{Problem::not_palettes, request.given_path, wrong->message};
        palettes = std::get<std::vector<Palette>>(decoded);
        // Beyond 256, a palette number would no longer fit the byte kept for each tile.
        if (palettes.size() > MOST_PALETTE_NUMBERS)
            return Palette_file_failure{Problem::too_many, request.given_path, {}, palettes.size()};
        // Done before the fit is tested, so that tiles are judged against the palettes with entry
        // 0 already transparent.
        if (has_transparent) palettes = with_transparent_entry_zero(std::move(palettes));
        if (auto unfit = first_unfit_given(palettes, sets)) return *unfit;
        const Fitting_palettes fitting = fitting_palettes(sets, palettes);
        pattern_palettes = choose_tile_palettes(patterns, palettes, fitting, mirrors);
        figures = figures_of(palettes, channel_bits);
        figures.given = true;
        // No packing was searched for here, so nothing is claimed about the fewest palettes
        // possible.
        figures.proved = false;
        figures.lower_bound = 0;
    } else {
        const Entry_zero_facts facts{has_transparent,
                                     request.colour_zero
                                         ? std::optional(reduce_colour(*request.colour_zero, channel_bits))
                                         : std::nullopt,
                                     top_left.value_or(Console_colour{})};
        const std::optional<Console_colour> shared = shared_colour(request.format, facts);
        const Packing_result packed = pack_palettes(sets, {palette_size, shared, request.time});
        // With a shared colour, the room told is what remains besides entry 0, and the message
        // says so.
        if (const auto* overfull = std::get_if<Overfull_tile>(&packed))
            return Picture_failure{"The tile at " + tile_place(first_tile[overfull->tile], width) + " has " +
                                   std::to_string(overfull->colours) + " colours; a palette has room for " +
                                   std::to_string(overfull->room) + (shared ? " besides entry 0's." : ".")};
        const Palette_packing& packing = std::get<Palette_packing>(packed);
        // Checked before the arranging, which also ensures that the palette numbers chosen below
        // fit a byte.
        if (packing.palettes.size() > most_palettes())
            return Palette_limit{packing.palettes.size(), most_palettes(), packing.proved,
                                 packing.lower_bound};
        const Fitting_palettes fitting = fitting_palettes(sets, packing.palettes);
        const Palette_arrangement arranged =
            arrange_palettes(patterns, packing.palettes, fitting, mirrors, palette_size, shared.has_value());
        palettes = arranged.palettes;
        pattern_palettes = arranged.tile_palettes;
        if (request.format != nullptr && black_fills_a_gap(palettes, palette_size, sets)) {
            // A tile of black may fit more palettes once the file is read
            // back: the tiles take their palettes among those read back, so
            // that the file given back (--use-palettes) puts each tile where
            // this run does.
            indexed_in = as_read_back(*request.format, palettes, palette_size, has_transparent);
            pattern_palettes =
                choose_tile_palettes(patterns, indexed_in, fitting_palettes(sets, indexed_in), mirrors);
        }
        // Taken from the palettes with their gaps, not from those read back, so that unused
        // entries show as empty and not as black.
        figures = figures_of(palettes, channel_bits);
        figures.proved = packing.proved;
        figures.lower_bound = packing.lower_bound;
    }
    // Covers the choice of the palettes, not the encoding of the tiles that follows.
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    Converted_picture converted;
    converted.width = width;
    converted.height = height;
    converted.tile_bytes = static_cast<std::size_t>(layout.bytes);
    converted.patterns.assign(patterns.size() * converted.tile_bytes, 0);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        // The lookup must use the same list the palette numbers were chosen from: a black pixel
        // may sit in an entry that only the palettes read back hold.
        const Tile_indices indices =
            tile_indices(patterns[p], (indexed_in.empty() ? palettes : indexed_in)[pattern_palettes[p]]);
        // Each pattern has its own stretch of the buffer: at 32 bytes a tile, pattern 3 starts at
        // byte 96.
        std::uint8_t* const tile = converted.patterns.data() + p * converted.tile_bytes;
        for (int row = 0; row < TILE_SIDE; ++row)
            for (int column = 0; column < TILE_SIDE; ++column)
                set_pixel_value(layout, tile, row, column, indices[to_index(row * TILE_SIDE + column)]);
    }
    // The member is empty after this, so the loop below reads the moved list.
    converted.tile_pattern = std::move(tile_pattern);
    converted.tile_palette.reserve(converted.tile_pattern.size());
    for (const std::uint32_t pattern : converted.tile_pattern)
        converted.tile_palette.push_back(static_cast<std::uint8_t>(pattern_palettes[pattern]));
    // Moved only now, as the encoding loop above still looks colours up in it.
    converted.palettes = std::move(palettes);
    converted.figures = std::move(figures);
    return converted;
}

}  // namespace zembrill
