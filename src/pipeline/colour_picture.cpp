/*
 * Converts a picture to tiles a row of tiles at a time, so that one row of pixels is all that is
 * buffered here. The picture is opened first, as its header sizes the row buffer and the
 * converter, and the given palettes are read before the converter takes them over. Each row then
 * goes from the input through the buffer to the converter, whose finish gives the result. The
 * first failure ends the work and is turned into a scan result. Apart from this, the palette of a
 * picture read by its indices is put into binary form.
 */
#include "pipeline/colour_picture.h"

#include <vector>

#include "files/input_file.h"
#include "files/png_colours.h"
#include "files/tile_picture.h"
#include "palettes/palette_binary.h"

namespace zembrill {
namespace {

// The palettes to use, read whole: no more than the palette numbers of a
// tile can name, one byte past to tell a file that holds more.
std::variant<std::vector<std::uint8_t>, Palette_file_failure> read_given_palettes(
    const Scan_request& request) {
    using Problem = Palette_file_failure::Problem;
    const Palette_request& asked = request.palettes;
    std::vector<std::uint8_t> bytes;
    // The format is dereferenced only past this line, so a request without a palette file needs
    // none here.
    if (asked.given_path.empty()) return bytes;
    // At 4 bits per pixel and 2 bytes an entry, a palette takes 16 * 2 = 32 bytes.
    const std::uint64_t palette_bytes = (std::uint64_t{1} << request.layout->bits_per_pixel) *
                                        static_cast<std::uint64_t>(asked.format->entry_bytes);
    const Whole_file read = read_whole_file(asked.given_path, bytes, MOST_PALETTE_NUMBERS * palette_bytes);
    switch (read.status) {
        case Whole_file::Status::read: return bytes;
        case Whole_file::Status::not_found:
            return Palette_file_failure{Problem::not_found, asked.given_path, {}, 0, read.error_number};
        case Whole_file::Status::unreadable:
            return Palette_file_failure{Problem::unreadable, asked.given_path, {}, 0, read.error_number};
        case Whole_file::Status::too_large: break;
    }
    return Palette_file_failure{Problem::too_many, asked.given_path};
}

// Each alternative of the failure must convert to a scan result, or the visit does not compile.
Scan_result conversion_failure(const Conversion_failure& failure) {
    return std::visit([](const auto& reason) -> Scan_result { return reason; }, failure);
}

}  // namespace

Scan_result picture_failure(const Picture_error& error) {
    switch (error.problem) {
        case Picture_problem::cannot_open:
            return Input_failure{Input_failure::Problem::not_found, error.error_number};
        case Picture_problem::read_failed:
            return Input_failure{Input_failure::Problem::unreadable, error.error_number};
        default: return Picture_failure{error.message};
    }
}

std::variant<Converted_picture, Scan_result> read_colour_picture(
    const Scan_request& request,
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress) {
    Picture_colour_input input;
    if (const std::optional<Picture_error> refused = input.open(request.input_path))
        return picture_failure(*refused);
    const Colour_picture_header& header = input.header();
    auto given = read_given_palettes(request);
    if (const auto* failure = std::get_if<Palette_file_failure>(&given)) return *failure;

    // The failure case has returned above, so the get cannot throw; the bytes are moved out of it.
    Picture_converter converter(*request.layout, request.mirrors, request.palettes,
                                std::move(std::get<std::vector<std::uint8_t>>(given)), header.width,
                                header.height);
    std::vector<Rgba> row(header.tile_row_pixels());
    // Counted in bytes of tiles, not of pixels: 32 columns of 32-byte tiles make 1024.
    const std::uint64_t row_bytes = header.tile_columns() * static_cast<std::uint64_t>(request.layout->bytes);
    for (std::uint64_t tile_row = 0; tile_row < header.tile_rows(); ++tile_row) {
        if (const std::optional<Picture_error> failed = input.read_tile_row(row))
            return picture_failure(*failed);
        if (auto failure = converter.add_tile_row(reinterpret_cast<const std::uint8_t*>(row.data())))
            return conversion_failure(*failure);
        if (progress) progress((tile_row + 1) * row_bytes, header.tile_rows() * row_bytes);
    }
    auto converted = converter.finish();
    if (const auto* failure = std::get_if<Conversion_failure>(&converted))
        return conversion_failure(*failure);
    Converted_picture& picture = std::get<Converted_picture>(converted);
    picture.rest_unread = input.rest_unread();
    // Here picture is a reference, so without the move the whole result would be copied.
    return std::move(picture);
}

std::vector<std::uint8_t> index_palette_bytes(const Picture_header& header, const Tile_layout& layout,
                                              Grey_order greys, const Palette_layout& format) {
    const std::size_t entries = std::size_t{1} << layout.bits_per_pixel;
    // Qualified because the variable being declared hides the function of the same name.
    const int channel_bits = zembrill::channel_bits(&format);
    std::vector<Palette> palettes;
    // Opens a new palette when the last is full: at 4 bits per pixel, 20 colours make one palette
    // of 16 and one of 4.
    const auto add = [&](Rgb colour) {
        if (palettes.empty() || palettes.back().size() == entries) palettes.emplace_back();
        palettes.back().push_back(
            reduce_colour(Picture_colour{colour.r, colour.g, colour.b, false}, channel_bits));
    };
    if (header.colours == Picture_colours::grey) {
        for (std::size_t value = 0; value < entries; ++value)
            add(pixel_colour(layout.bits_per_pixel, static_cast<int>(value), false, greys));
    } else {
        for (const Rgba& colour : header.plte) add(Rgb{colour.r, colour.g, colour.b});
    }
    return encode_palettes(format, palettes, entries);
}

}  // namespace zembrill
