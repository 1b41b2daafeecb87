// A PNG picture as tiles: an indexed or greyscale picture cut into 8x8
// tiles, each encoded in a tile layout, with the palette number of each.
//
// The picture is decoded as the tiles are asked for, a row of tiles at a
// time, so that memory stays bounded by the width of the picture whatever
// its header claims. Only the column-first order needs every tile before
// the first can be given; it keeps the encoded tiles, up to a limit. An
// interlaced picture is decoded whole before its first row, up to a limit.
//
// A picture in true colour, or whose greys may be see-through, is refused
// with Picture_problem::needs_colours: the colour reader (png_colours.h)
// reads it by its colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/tile_format.h"

namespace zembrill {

enum class Picture_order {
    rows_first,     // left to right, then top to bottom
    columns_first,  // top to bottom within each column of tiles, then left to right
};

// Why a picture cannot be read as tiles. Each problem has one message.
enum class Picture_problem {
    cannot_open,            // the file cannot be opened, or is a folder
    read_failed,            // reading the file failed part-way
    not_png,                // no PNG signature
    truncated,              // the file ends before the picture does
    missing_rows,           // the image data ends before the rows the header gives
    damaged,                // anything else libpng refuses: bad chunks, CRCs, the header's values
    needs_colours,          // to be read by its colours: RGB, an alpha channel, a see-through grey
    not_whole_tiles,        // width or height not a multiple of 8
    too_wide,               // wider than MAX_PICTURE_WIDTH
    too_large_for_columns,  // column-first tiles beyond MAX_COLUMNS_FIRST_BYTES
    too_large_interlaced,   // an interlaced picture whose rows take more than MAX_INTERLACED_BYTES
    mixed_palettes,         // a tile with pixels of more than one palette number
    unknown_grey,           // a grey level that is not one the layout's values are drawn with
    out_of_memory,          // the machine ran out of memory
    misused,                // the colour reader asked for rows past the last, or with too little room
};

struct Picture_error {
    Picture_problem problem = Picture_problem::damaged;
    std::string message;   // one sentence for people, without the file's name
    int error_number = 0;  // with cannot_open and read_failed: the system's reason (errno), when known
};

enum class Picture_colours { indexed, grey };

// A colour of 8 bits a channel, and its alpha: 0 is see-through, 255 opaque.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

// The picture as its header describes it, once it is accepted.
struct Picture_header {
    std::uint32_t width = 0;   // in pixels, a multiple of 8
    std::uint32_t height = 0;  // in pixels, a multiple of 8
    Picture_colours colours = Picture_colours::indexed;
    int bit_depth = 8;  // bits per sample in the file: 1, 2, 4 or 8, or 16 for greys
    bool interlaced = false;
    // Indexed: the colours of its palette (PLTE), each with its alpha from
    // the tRNS chunk, 255 without one; empty for greys.
    std::vector<Rgba> plte;

    std::uint64_t tile_columns() const { return width / TILE_SIDE; }
    std::uint64_t tile_rows() const { return height / TILE_SIDE; }
    std::uint64_t tiles() const { return tile_columns() * tile_rows(); }
};

// Wider pictures are refused: a row of tiles is decoded at once.
constexpr std::uint32_t MAX_PICTURE_WIDTH = std::uint32_t{1} << 20;
// The encoded tiles that a column-first read may keep.
constexpr std::uint64_t MAX_COLUMNS_FIRST_BYTES = std::uint64_t{512} << 20;
// The decoded rows that an interlaced picture may take: it is decoded whole
// before its first row can be given.
constexpr std::uint64_t MAX_INTERLACED_BYTES = std::uint64_t{512} << 20;

// Whether `bytes`, the start of a file, begin with the signature of every PNG file.
bool starts_as_png(std::span<const std::uint8_t> bytes);

// The outcome of one read: the tiles given, or why there are no more.
struct Picture_read {
    std::size_t tiles = 0;
    std::optional<Picture_error> error;
};

// Reads one picture as tiles of `layout`, in `order`. Pixel values:
//  - indexed colour: the low `bits_per_pixel` bits of a pixel's palette
//    index are its value, the bits above the tile's palette number, which
//    must be the same for the 64 pixels of a tile; a tRNS chunk changes
//    nothing;
//  - greyscale: value v is the grey `pixel_colour` draws for it in the
//    order of the greys asked for (v * 255 / the top value in 8-bit levels
//    dark first, the other way round light first; of 16-bit samples, the
//    high byte is the level); the palette number is 0.
class Picture_input {
public:
    Picture_input(const Tile_layout& layout, Picture_order order, Grey_order greys = Grey_order::dark_first);
    Picture_input(const Picture_input&) = delete;
    Picture_input& operator=(const Picture_input&) = delete;
    ~Picture_input();

    // Opens the PNG file at `path` and reads its header; the error when it
    // cannot be read as tiles. The header is checked in this order: colours
    // (needs_colours), whole tiles, width, for columns first the memory its
    // tiles would take, and for an interlaced picture the memory its rows
    // take. Memory is then taken for a row of tiles (eight rows of pixels
    // and their tiles).
    std::optional<Picture_error> open(const std::string& path);

    // The same for a PNG file in memory, which must outlive the reads.
    std::optional<Picture_error> open(std::span<const std::uint8_t> bytes);

    // The header of the opened picture; all zero before a picture is accepted.
    const Picture_header& header() const;

    // Reads the next tiles in the picture's order, at most `wanted`: their
    // bytes into `tiles` (room for `wanted` tiles of the layout) and their
    // palette numbers into `palettes`. After the last tile it gives 0 tiles;
    // after an error, that error again. The rest of the file, up to its end
    // chunk, is checked when the last row of tiles is decoded (but see
    // `rest_unread`).
    Picture_read read(std::uint8_t* tiles, std::uint8_t* palettes, std::size_t wanted);

    // True once the last row is read when the image data goes on past it:
    // more than the end of its zlib stream, in the stream or in IDAT chunks
    // after it. Reading stops there, so that the time taken follows the
    // picture, not what its data would inflate to; the rest of the file is
    // not read. The chunk that holds the last row is still read to its end
    // and its checksum checked. The colour reader stops the same way.
    bool rest_unread() const;

    class Reading;

private:
    const Tile_layout& layout;
    Picture_order order;
    Grey_order greys;
    std::unique_ptr<Reading> reading;  // the opened picture and how far it is read
};

}  // namespace zembrill
