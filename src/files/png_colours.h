// A PNG picture as colours: any PNG file whose width and height are whole
// tiles, its pixels given as 8-bit RGBA a row of tiles (eight rows of
// pixels) at a time, for a caller that chooses palettes for them.
//
// Every colour type is read, of every depth, interlaced or not, with or
// without a tRNS chunk, through libpng's own transformations:
//  - an indexed pixel takes its palette entry's colour, and its alpha from
//    the tRNS chunk (255 past its end or without one);
//  - a grey sample of 1, 2 or 4 bits is scaled to 8 (sample * 255 / the
//    top sample), and becomes the same level in red, green and blue;
//  - a sample of 16 bits is given by its high byte (not rounded: 0x12FF
//    gives 0x12), its alpha too;
//  - the colour or grey a tRNS chunk names has alpha 0, every other pixel
//    of a type without alpha 255.
// Alpha is given as it is: a partly see-through pixel is the caller's to
// judge.
//
// Memory: a picture not interlaced is decoded straight into the caller's
// row of tiles; an interlaced one is decoded whole before its first row
// can be given, up to MAX_INTERLACED_BYTES of RGBA.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/png_reader.h"

namespace zembrill {

// The picture as its header describes it, once it is accepted.
struct Colour_picture_header {
    std::uint32_t width = 0;   // in pixels, a multiple of 8
    std::uint32_t height = 0;  // in pixels, a multiple of 8
    int bit_depth = 0;         // bits per sample in the file: 1, 2, 4, 8 or 16
    bool indexed = false;      // palette indices: `plte` holds their colours
    bool grey = false;         // grey levels, with or without alpha
    bool alpha = false;        // an alpha channel, or a tRNS chunk: pixels may be see-through
    bool interlaced = false;   // Adam7
    // Indexed: the colours of its palette (PLTE), each with its alpha from
    // the tRNS chunk, 255 without one; empty otherwise.
    std::vector<Rgba> plte;

    std::uint64_t tile_columns() const { return width / TILE_SIDE; }
    std::uint64_t tile_rows() const { return height / TILE_SIDE; }
    std::uint64_t tiles() const { return tile_columns() * tile_rows(); }
    // The pixels of a row of tiles: what `read_tile_row` fills.
    std::size_t tile_row_pixels() const { return std::size_t{width} * TILE_SIDE; }
};

// Reads one picture's pixels as colours, a row of tiles at a time.
class Picture_colour_input {
public:
    Picture_colour_input();
    Picture_colour_input(const Picture_colour_input&) = delete;
    Picture_colour_input& operator=(const Picture_colour_input&) = delete;
    ~Picture_colour_input();

    // Opens the PNG file at `path` and reads its header; the error when it
    // cannot be read. The header is checked in this order: whole tiles,
    // width, and for an interlaced picture the memory its rows take. The
    // errors are those of Picture_input (cannot_open, read_failed, not_png,
    // truncated, damaged, not_whole_tiles, too_wide, too_large_interlaced,
    // out_of_memory); never needs_colours, mixed_palettes nor unknown_grey.
    std::optional<Picture_error> open(const std::string& path);

    // The same for a PNG file in memory, which must outlive the reads.
    std::optional<Picture_error> open(std::span<const std::uint8_t> bytes);

    // The header of the opened picture; all zero before a picture is accepted.
    const Colour_picture_header& header() const;

    // Reads the next row of tiles: the `header().tile_row_pixels()` pixels
    // of its eight rows, row by row, left to right, into the start of
    // `pixels`. Once the last row of tiles is read, the rest of the file,
    // up to its end chunk, is checked (but see `rest_unread`). After an
    // error, that error again, and the pixels are not all written: damaged,
    // truncated, missing_rows (data for fewer rows than the header gives),
    // read_failed, out_of_memory. A read past the last row of tiles, or
    // into too little room, is refused with `misused` and changes nothing.
    std::optional<Picture_error> read_tile_row(std::span<Rgba> pixels);

    // The rows of tiles read so far.
    std::uint64_t tile_rows_read() const;

    // As Picture_input::rest_unread: the image data went on far past the
    // last row, and reading stopped there.
    bool rest_unread() const;

    class Reading;

private:
    std::unique_ptr<Reading> reading;  // the opened picture and how far it is read
};

}  // namespace zembrill
