/*
 * Turns a PNG into RGBA pixels, eight pixel rows per call, by handing `Png_decoder` a set of
 * transformations and letting it write into the caller's span. Opening goes through the decoder's
 * own open, the tile size check and the start of the rows, in that order, since each step needs
 * the one before. The public class only forwards to a `Reading`, which a new open replaces whole,
 * so the count of rows and any failure start afresh with it.
 */
#include "files/png_colours.h"

#include <new>
#include <type_traits>

#include "files/png_decoder.h"

namespace zembrill {
namespace {

constexpr std::size_t RGBA_BYTES = 4;
// Rows are decoded straight into the caller's pixels, as bytes.
static_assert(sizeof(Rgba) == RGBA_BYTES && std::is_trivially_copyable_v<Rgba> &&
              std::is_standard_layout_v<Rgba>);

// libpng's transformations to 8-bit RGBA from every colour type.
void to_rgba(png_structp png, png_infop info) {
    // Palette indices to their colours, greys below 8 bits to 8, and the
    // colour a tRNS chunk names to alpha 0.
    libpng().png_set_expand(png);
    libpng().png_set_tRNS_to_alpha(png);
    // The high byte of each 16-bit sample.
    libpng().png_set_strip_16(png);
    libpng().png_set_gray_to_rgb(png);
    // These getters still describe the file's own format, as the decoder updates `info` only after
    // this function returns. Without the filler, an opaque picture 8 pixels wide would give rows
    // of 24 bytes, not 32, and `start_rows` would refuse it.
    const bool has_alpha = (libpng().png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                           libpng().png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (!has_alpha) libpng().png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
}

Colour_picture_header header_of(const Png_facts& facts) {
    Colour_picture_header header;
    header.width = facts.width;
    header.height = facts.height;
    header.bit_depth = facts.bit_depth;
    header.indexed = facts.indexed();
    header.grey = facts.grey();
    header.alpha = facts.alpha_channel() || facts.has_trns;
    header.interlaced = facts.interlaced;
    header.plte = facts.palette;
    return header;
}

}  // namespace

// One opened picture, and how far it has been read.
class Picture_colour_input::Reading {
public:
    explicit Reading(std::unique_ptr<Byte_source> source) : decoder(std::move(source)) {}

    std::optional<Picture_error> open() {
        try {
            if (auto failed = decoder.open()) return remember(*failed);
            if (auto refused = check_tile_size(decoder.facts())) return remember(*refused);
            Colour_picture_header accepted = header_of(decoder.facts());
            if (auto failed = decoder.start_rows(to_rgba, std::size_t{accepted.width} * RGBA_BYTES))
                return remember(*failed);
            // Kept only after the last check, so a refused picture leaves the header all zero.
            picture = std::move(accepted);
        } catch (const std::bad_alloc&) {
            return remember(out_of_memory_error());
        }
        return std::nullopt;
    }

    std::optional<Picture_error> read_tile_row(std::span<Rgba> pixels) {
        // Comes before the misuse checks: after a failed open the header has no rows of tiles, and
        // the next check would hide the real error.
        if (failure) return failure;
        if (tile_rows_read == picture.tile_rows())
            return picture_error(Picture_problem::misused, "Every row of the picture has been read.");
        // Neither misuse is remembered, so a later call with enough room still works.
        if (pixels.size() < picture.tile_row_pixels())
            return picture_error(Picture_problem::misused, "Too little room for a row of tiles.");
        try {
            for (std::size_t y = 0; y < TILE_SIDE; ++y) {
                // With a width of 16, row 3 starts at pixel 48 and the decoder fills 64 bytes from
                // there.
                auto* row = reinterpret_cast<std::uint8_t*>(pixels.data() + y * picture.width);
                if (auto failed = decoder.read_row(row)) return remember(*failed);
            }
        } catch (const std::bad_alloc&) {
            // An interlaced picture's blocks are allocated during its first row, so memory can run
            // out here too.
            return remember(out_of_memory_error());
        }
        // Counted before the file's end is checked: if that check fails, the last row of tiles
        // still counts as read.
        ++tile_rows_read;
        if (tile_rows_read == picture.tile_rows())
            if (auto failed = decoder.read_end()) return remember(*failed);
        return std::nullopt;
    }

    bool rest_unread() const { return decoder.rest_unread(); }

    Colour_picture_header picture;  // zero until accepted
    std::uint64_t tile_rows_read = 0;

private:
    Picture_error remember(Picture_error problem) {
        failure = problem;
        return problem;
    }

    Png_decoder decoder;
    std::optional<Picture_error> failure;
};

Picture_colour_input::Picture_colour_input() = default;

// Defined here because destroying the `unique_ptr` needs the complete `Reading`.
Picture_colour_input::~Picture_colour_input() = default;

std::optional<Picture_error> Picture_colour_input::open(const std::string& path) {
    reading = std::make_unique<Reading>(std::make_unique<File_source>(path));
    // A failed `Reading` is kept, so later reads repeat its error.
    return reading->open();
}

std::optional<Picture_error> Picture_colour_input::open(std::span<const std::uint8_t> bytes) {
    reading = std::make_unique<Reading>(std::make_unique<Memory_source>(bytes));
    return reading->open();
}

// The reference points into the current `Reading`, so the next open ends its life.
const Colour_picture_header& Picture_colour_input::header() const {
    static const Colour_picture_header none;
    return reading ? reading->picture : none;
}

std::optional<Picture_error> Picture_colour_input::read_tile_row(std::span<Rgba> pixels) {
    if (!reading) return picture_error(Picture_problem::cannot_open, "No picture is open.");
    return reading->read_tile_row(pixels);
}

std::uint64_t Picture_colour_input::tile_rows_read() const {
    return reading ? reading->tile_rows_read : 0;
}

bool Picture_colour_input::rest_unread() const {
    return reading && reading->rest_unread();
}

}  // namespace zembrill
