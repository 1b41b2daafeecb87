// A picture of tiles as a PNG file: the tiles in file order, each pixel a
// grey level of its colour index, the repeats tinted red.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "files/output_file.h"
#include "model/tile_format.h"

namespace zembrill {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Picture_options {
    int columns = 16;            // tiles per row of the picture
    bool columns_given = false;  // asked for, rather than the default: a picture input is drawn its own width
    int scale = 0;               // screen pixels per tile pixel, each way; 0 chooses by the number of tiles
    bool grid = false;           // a line of one screen pixel between neighbouring tiles
    std::vector<Rgb> colours;    // the colour of each pixel value instead of the greys; empty for greys
    Grey_order greys = Grey_order::dark_first;  // which end of the greys value 0 is
    // The colours of each palette number, 2^bpp each, for tiles that carry
    // their palette: each is drawn in its own. Empty: every tile in `colours`.
    std::vector<std::vector<Rgb>> palettes;
    bool tint_repeats = true;  // the repeats in shades of red
};

constexpr int MAX_PICTURE_COLUMNS = 1024;
constexpr int MAX_PICTURE_SCALE = 32;

// Up to this many tiles a picture is drawn large enough to read at a
// glance; larger ones at half that scale, which keeps big banks small.
constexpr std::uint64_t LARGE_PICTURE_TILES = 256;
constexpr int SMALL_PICTURE_SCALE = 4;
constexpr int LARGE_PICTURE_SCALE = 2;

// The scale of a picture of `tiles` tiles when none is asked for.
int default_picture_scale(std::uint64_t tiles);

// The size in pixels of the picture of `tiles` tiles that `options` draw,
// at the default scale when they ask for none; past what a PNG file can
// hold as it is, and UINT64_MAX past what 64 bits hold.
struct Picture_size {
    std::uint64_t width = 0, height = 0;
};
Picture_size picture_size(const Picture_options& options, std::uint64_t tiles);

// Fills the part of the last row that has no tiles.
constexpr Rgb PICTURE_BACKGROUND = {0x30, 0x40, 0x58};
// The lines between tiles, with a grid.
constexpr Rgb PICTURE_GRID = {0x40, 0x88, 0xB8};

// The colour of a pixel: a grey level over the format's colour indices,
// from black to white (or white to black, light first), or for a repeated
// tile the same level in shades of red.
Rgb pixel_colour(int bits_per_pixel, int value, bool repeat, Grey_order greys = Grey_order::dark_first);

// The same with the colours given for each pixel value (empty for the
// greys); a repeat's colour is tinted red the same way.
Rgb pixel_colour(const std::vector<Rgb>& colours, int bits_per_pixel, int value, bool repeat,
                 Grey_order greys = Grey_order::dark_first);

// A colour tinted red the way a repeat's is.
Rgb tinted(Rgb colour);

// Compresses `size` bytes of PNG rows (each with its filter byte) as one
// band of a picture's zlib stream into `bytes`: raw deflate blocks that end on
// a byte boundary, so that bands compressed apart join into one stream; with
// `last` the blocks end the stream instead. The bytes depend on the rows and
// `last` alone. False when deflate fails.
bool deflate_band(const std::uint8_t* rows, std::size_t size, bool last, std::vector<std::uint8_t>& bytes);

// Draws tiles as they come into a PNG written to `file`. Bands of tile rows
// are drawn and compressed on several threads and written in order.
class Tile_picture {
public:
    Tile_picture(const Tile_layout& layout, Picture_options options, Output_file& file);
    Tile_picture(const Tile_picture&) = delete;
    Tile_picture& operator=(const Tile_picture&) = delete;
    ~Tile_picture();

    // Begins a picture of `tiles` tiles; false when it would be taller than
    // a PNG file allows, or the PNG library fails.
    bool start(std::uint64_t tiles);

    // Draws the next `count` tiles; `repeats[i]` tints tile i, and with the
    // options' palettes, `palettes[i]` is its palette (which must be one of them).
    void add(const std::uint8_t* tiles, std::size_t count, const std::uint8_t* repeats,
             const std::uint8_t* palettes = nullptr);

    // Completes the picture; false when anything failed or fewer or more
    // tiles came than `start` announced.
    bool finish();

    // Gives the picture up part-way: the bands on the threads end, and
    // nothing more is written.
    void stop();

    class Encoder;

private:
    void submit_batch(bool last);

    const Tile_layout& layout;
    Picture_options options;
    Output_file& file;
    std::unique_ptr<Encoder> encoder;
    std::uint64_t expected_tiles = 0;
    std::uint64_t added_tiles = 0;
    bool failed = false;
    std::size_t batch_capacity = 0;  // tiles per batch: whole rows of the picture
    std::vector<std::uint8_t> batch_tiles;
    std::vector<std::uint8_t> batch_repeats;
    std::vector<std::uint8_t> batch_palettes;
};

}  // namespace zembrill
