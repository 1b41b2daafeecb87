// Fuzzes both picture readers on each input: arbitrary bytes as a PNG file,
// read as tiles in blocks of varying size, and read as colours a row of
// tiles at a time. They must never crash, leak or allocate without bound
// (run it with -rss_limit_mb and -malloc_limit_mb), every refusal must come
// with a message, every picture the tile reader reads must give the tiles
// that libpng's own decoding of the whole picture gives, and every picture
// the colour reader reads the colours that its samples stand for, worked
// out here from libpng's decoding of the samples as they are stored. A
// picture the tile reader reads whole, the colour reader reads too.
//
// Layout of an input:
//   byte 0   bits 0-3: the layout (its index in the format table, modulo
//            their number); bit 4: columns first; bit 5: give every chunk
//            its right checksum first, so that changes to a chunk reach
//            the code behind the checksum; bits 6-7: the block sizes
//   then     the PNG file
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/png_colours.h"
#include "files/png_reader.h"
#include "files/tile_picture.h"
#include "fuzz_check.h"

namespace {

using namespace zembrill;
using Bytes = std::vector<std::uint8_t>;

// Pictures up to this many pixels are decoded whole by libpng to compare.
constexpr std::size_t MAX_COMPARED_PIXELS = 1 << 16;

constexpr std::size_t BLOCK_SIZES[4][3] = {{1, 1, 1}, {3, 1, 7}, {64, 5, 64}, {4096, 4096, 4096}};

std::uint32_t get_u32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           bytes[3];
}

// Rewrites the checksum of every whole chunk after the signature.
void fix_checksums(Bytes& png) {
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = get_u32(png.data() + at);
        if (length > png.size() - at - 12) return;
        const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, length + 4));
        std::uint8_t* field = png.data() + at + 8 + length;
        for (int i = 0; i < 4; ++i) field[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

struct Memory_read {
    const Bytes* bytes;
    std::size_t position;
    bool stop_past_rows = false;  // stop reading once every row is given
    bool stopped = false;
};

// Whether libpng has given every row: past the last pass of an interlaced
// picture, past the last row of another (none before the header is read).
bool every_row_given(png_structp png, png_infop info) {
    const png_uint_32 height = png_get_image_height(png, info);
    if (height == 0) return false;
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) return png_get_current_pass_number(png) >= 7;
    return png_get_current_row_number(png) >= height;
}

struct Decoding {
    Memory_read memory;
    png_infop info = nullptr;
};

void read_memory(png_structp png, png_bytep out, std::size_t length) {
    auto* decoding = static_cast<Decoding*>(png_get_io_ptr(png));
    Memory_read& memory = decoding->memory;
    if (memory.stop_past_rows && every_row_given(png, decoding->info)) {
        memory.stopped = true;
        png_error(png, "the rows are read");
    }
    if (length > memory.bytes->size() - memory.position) png_error(png, "the file ends early");
    std::memcpy(out, memory.bytes->data() + memory.position, length);
    memory.position += length;
}

void ignore_warning(png_structp, png_const_charp) {}
void stop_on_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// How the reference decoding gives the samples.
enum class Samples {
    as_values,  // a byte per pixel: packed samples apart, 16-bit greys by their high byte (the tile reader's)
    as_stored,  // every channel, a byte per sample of at most 8 bits, two bytes (high first) at 16
};

// What libpng says of a picture, and its samples.
struct Decoded {
    std::size_t width = 0, height = 0, row_bytes = 0;
    int colour_type = 0, bit_depth = 0;
    std::vector<png_color> palette;
    Bytes palette_alpha;
    bool has_trns = false;
    png_color_16 see_through{};
    Bytes samples;  // row by row
};

void learn_header(png_structp png, png_infop info, Decoded& decoded) {
    decoded.width = png_get_image_width(png, info);
    decoded.height = png_get_image_height(png, info);
    decoded.colour_type = png_get_color_type(png, info);
    decoded.bit_depth = png_get_bit_depth(png, info);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) != 0) decoded.palette.assign(palette, palette + entries);
    png_bytep alpha = nullptr;
    png_color_16p see_through = nullptr;
    decoded.has_trns = png_get_tRNS(png, info, &alpha, &entries, &see_through) != 0;
    if (!decoded.has_trns) return;
    if (decoded.colour_type == PNG_COLOR_TYPE_PALETTE && alpha != nullptr)
        decoded.palette_alpha.assign(alpha, alpha + entries);
    if (see_through != nullptr) decoded.see_through = *see_through;
}

int channels_of(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

// The bytes of a row as `kind` asks for them.
std::size_t row_bytes_of(const Decoded& decoded, Samples kind) {
    if (kind == Samples::as_values) return decoded.width;
    return decoded.width * static_cast<std::size_t>(channels_of(decoded.colour_type)) *
           (decoded.bit_depth == 16 ? 2 : 1);
}

// The whole picture decoded by libpng into `decoded`, every pass of an
// interlaced one; false when libpng refuses the file. With `rows_only`, as
// the readers do when the image data goes on past the last row: nothing is
// read past the rows. Only `decoded`, the caller's, changes past the jump
// point.
bool decode_whole(const Bytes& png_file, Samples kind, bool rows_only, Decoded& decoded) {
    Decoding decoding{{&png_file, 0, rows_only, false}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stop_on_error, ignore_warning);
    png_infop info = png_create_info_struct(png);
    decoding.info = info;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return decoding.memory.stopped;
    }
    png_set_read_fn(png, &decoding, read_memory);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    learn_header(png, info, decoded);
    png_set_packing(png);
    if (kind == Samples::as_values) png_set_strip_16(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    decoded.row_bytes = row_bytes_of(decoded, kind);
    if (png_get_rowbytes(png, info) != decoded.row_bytes) png_error(png, "not the row size asked for");
    decoded.samples.assign(decoded.height * decoded.row_bytes, 0);
    for (int pass = 0; pass < passes; ++pass)
        for (std::size_t y = 0; y < decoded.height; ++y)
            png_read_row(png, decoded.samples.data() + y * decoded.row_bytes, nullptr);
    if (!rows_only) png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The sample libpng gives for the value of a pixel of a tile.
int expected_sample(const Picture_header& header, const Tile_layout& layout, int value, int palette) {
    if (header.colours == Picture_colours::indexed) return palette << layout.bits_per_pixel | value;
    const int level = pixel_colour(layout.bits_per_pixel, value, false).r;
    return level * ((1 << std::min(header.bit_depth, 8)) - 1) / 255;
}

void compare_tiles_with_libpng(const Bytes& png_file, const Picture_header& header, const Tile_layout& layout,
                               Picture_order order, bool rest_unread, const Bytes& tiles,
                               const Bytes& palettes) {
    Decoded decoded;
    CHECK(decode_whole(png_file, Samples::as_values, rest_unread, decoded));
    CHECK(decoded.width == header.width && decoded.height == header.height);
    CHECK(header.plte.size() == (header.colours == Picture_colours::indexed ? decoded.palette.size() : 0));
    CHECK(decoded.palette_alpha.size() <= decoded.palette.size());
    for (std::size_t i = 0; i < header.plte.size(); ++i) {
        const png_color colour = decoded.palette[i];
        const Rgba expected{colour.red, colour.green, colour.blue,
                            i < decoded.palette_alpha.size() ? decoded.palette_alpha[i] : std::uint8_t{255}};
        CHECK(header.plte[i] == expected);
    }
    const std::size_t columns = header.tile_columns(), rows = header.tile_rows();
    for (std::size_t i = 0; i < palettes.size(); ++i) {
        const std::size_t column = order == Picture_order::rows_first ? i % columns : i / rows;
        const std::size_t row = order == Picture_order::rows_first ? i / columns : i % rows;
        std::uint8_t values[TILE_SIDE * TILE_SIDE];
        decode_tile(layout, tiles.data() + i * static_cast<std::size_t>(layout.bytes), values);
        for (std::size_t y = 0; y < TILE_SIDE; ++y)
            for (std::size_t x = 0; x < TILE_SIDE; ++x)
                CHECK(decoded.samples[(row * TILE_SIDE + y) * header.width + column * TILE_SIDE + x] ==
                      expected_sample(header, layout, values[y * TILE_SIDE + x], palettes[i]));
    }
}

// The colour of pixel `pixel`, from its samples as stored, as the PNG format
// defines it. libpng keeps the low bits of a tRNS sample too large for the
// depth, and takes an index past the palette as black.
Rgba colour_of(const Decoded& decoded, std::size_t pixel) {
    const int depth = decoded.bit_depth;
    const auto channels = static_cast<std::size_t>(channels_of(decoded.colour_type));
    const std::size_t sample_bytes = depth == 16 ? 2 : 1;
    const auto sample = [&](std::size_t channel) -> unsigned {
        const std::uint8_t* at = decoded.samples.data() + (pixel * channels + channel) * sample_bytes;
        return depth == 16 ? unsigned{at[0]} << 8 | at[1] : at[0];
    };
    const unsigned top = depth == 16 ? 0xFFFF : (1u << depth) - 1;
    const auto level = [&](unsigned value) {
        return static_cast<std::uint8_t>(depth == 16 ? value >> 8 : value * 255 / top);
    };
    const auto opaque_unless = [](bool clear) { return static_cast<std::uint8_t>(clear ? 0 : 255); };
    switch (decoded.colour_type) {
        case PNG_COLOR_TYPE_PALETTE: {
            const unsigned index = sample(0);
            const png_color colour =
                index < decoded.palette.size() ? decoded.palette[index] : png_color{0, 0, 0};
            const std::uint8_t alpha =
                index < decoded.palette_alpha.size() ? decoded.palette_alpha[index] : 255;
            return {colour.red, colour.green, colour.blue, alpha};
        }
        case PNG_COLOR_TYPE_GRAY: {
            const std::uint8_t grey = level(sample(0));
            return {grey, grey, grey,
                    opaque_unless(decoded.has_trns && sample(0) == (decoded.see_through.gray & top))};
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA: {
            const std::uint8_t grey = level(sample(0));
            return {grey, grey, grey, level(sample(1))};
        }
        case PNG_COLOR_TYPE_RGB: {
            const bool clear = decoded.has_trns && sample(0) == (decoded.see_through.red & top) &&
                               sample(1) == (decoded.see_through.green & top) &&
                               sample(2) == (decoded.see_through.blue & top);
            return {level(sample(0)), level(sample(1)), level(sample(2)), opaque_unless(clear)};
        }
        default: return {level(sample(0)), level(sample(1)), level(sample(2)), level(sample(3))};
    }
}

void compare_colours_with_libpng(const Bytes& png_file, const Colour_picture_header& header, bool rest_unread,
                                 const std::vector<Rgba>& pixels) {
    Decoded decoded;
    CHECK(decode_whole(png_file, Samples::as_stored, rest_unread, decoded));
    CHECK(decoded.width == header.width && decoded.height == header.height);
    CHECK(header.indexed == (decoded.colour_type == PNG_COLOR_TYPE_PALETTE));
    CHECK(header.plte.size() == (header.indexed ? decoded.palette.size() : 0));
    CHECK(pixels.size() == decoded.width * decoded.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) CHECK(pixels[i] == colour_of(decoded, i));
}

struct Colour_outcome {
    bool read = false;  // the whole picture
    Picture_problem problem = Picture_problem::damaged;
};

// The colour reader on `png`: what it reads is compared with the colours of
// libpng's decoding.
Colour_outcome fuzz_colours(const Bytes& png) {
    Picture_colour_input input;
    std::vector<Rgba> row(8);
    if (const auto refused = input.open(png)) {
        CHECK(!refused->message.empty());
        const auto again = input.read_tile_row(row);
        CHECK(again && again->message == refused->message);
        return {false, refused->problem};
    }
    const Colour_picture_header header = input.header();
    CHECK(header.width > 0 && header.width % TILE_SIDE == 0 && header.width <= MAX_PICTURE_WIDTH);
    CHECK(header.height > 0 && header.height % TILE_SIDE == 0);
    CHECK(header.plte.empty() || header.indexed);
    const bool compared = std::uint64_t{header.width} * header.height <= MAX_COMPARED_PIXELS;
    row.assign(header.tile_row_pixels(), Rgba{});
    std::vector<Rgba> pixels;
    for (std::uint64_t tile_row = 0; tile_row < header.tile_rows(); ++tile_row) {
        if (const auto failed = input.read_tile_row(row)) {
            CHECK(!failed->message.empty() && failed->problem != Picture_problem::misused);
            const auto again = input.read_tile_row(row);
            CHECK(again && again->message == failed->message);
            return {false, failed->problem};
        }
        if (compared) pixels.insert(pixels.end(), row.begin(), row.end());
    }
    const auto past = input.read_tile_row(row);
    CHECK(past && past->problem == Picture_problem::misused);
    if (compared) compare_colours_with_libpng(png, header, input.rest_unread(), pixels);
    return {true, Picture_problem::damaged};
}

// The tile reader on `png`: what it reads is compared with libpng's decoding.
// True when it reads the whole picture.
bool fuzz_tiles(const Bytes& png, const Tile_layout& layout, Picture_order order, const std::size_t* blocks) {
    Picture_input input(layout, order);
    if (const auto refused = input.open(png)) {
        CHECK(!refused->message.empty());
        Bytes tile(static_cast<std::size_t>(layout.bytes)), palette(1);
        const Picture_read again = input.read(tile.data(), palette.data(), 1);
        CHECK(again.tiles == 0 && again.error && again.error->message == refused->message);
        return false;
    }
    const Picture_header header = input.header();
    CHECK(header.width > 0 && header.width % TILE_SIDE == 0 && header.width <= MAX_PICTURE_WIDTH);
    CHECK(header.height > 0 && header.height % TILE_SIDE == 0);

    const bool compared = std::uint64_t{header.width} * header.height <= MAX_COMPARED_PIXELS;
    const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
    Bytes tiles, palettes, block_tiles, block_palettes;
    std::uint64_t count = 0;
    for (std::size_t turn = 0;; ++turn) {
        const std::size_t wanted = blocks[turn % 3];
        block_tiles.assign(wanted * tile_bytes, 0);
        block_palettes.assign(wanted, 0);
        const Picture_read got = input.read(block_tiles.data(), block_palettes.data(), wanted);
        if (got.error) {
            CHECK(got.tiles == 0 && !got.error->message.empty());
            const Picture_read again = input.read(block_tiles.data(), block_palettes.data(), wanted);
            CHECK(again.tiles == 0 && again.error && again.error->message == got.error->message);
            return false;
        }
        CHECK(got.tiles <= wanted);
        if (got.tiles == 0) break;
        for (std::size_t i = 0; i < got.tiles; ++i) CHECK(block_palettes[i] < (256 >> layout.bits_per_pixel));
        count += got.tiles;
        if (compared) {
            tiles.insert(tiles.end(), block_tiles.begin(),
                         block_tiles.begin() + static_cast<long>(got.tiles * tile_bytes));
            palettes.insert(palettes.end(), block_palettes.begin(),
                            block_palettes.begin() + static_cast<long>(got.tiles));
        }
    }
    CHECK(count == header.tiles());
    if (compared) compare_tiles_with_libpng(png, header, layout, order, input.rest_unread(), tiles, palettes);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t layout_count = tile_layouts().size();
    const Tile_layout& layout = tile_layouts()[(data[0] & 0x0F) % layout_count];
    const Picture_order order = (data[0] & 0x10) ? Picture_order::columns_first : Picture_order::rows_first;
    const std::size_t* blocks = BLOCK_SIZES[data[0] >> 6];
    Bytes png(data + 1, data + size);
    if (data[0] & 0x20) fix_checksums(png);

    const bool tiles_read = fuzz_tiles(png, layout, order, blocks);
    const Colour_outcome colours = fuzz_colours(png);
    if (tiles_read) CHECK(colours.read || colours.problem == Picture_problem::too_large_interlaced);
    return 0;
}
