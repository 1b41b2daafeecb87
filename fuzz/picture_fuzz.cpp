// Fuzzes the picture reader: arbitrary bytes as a PNG file, read as tiles
// in blocks of varying size. It must never crash, leak or allocate without
// bound (run it with -rss_limit_mb), every refusal must come with a
// message, and every picture it reads must give the tiles that libpng's
// own decoding of the whole picture gives.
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

#include "files/png_reader.h"
#include "files/tile_picture.h"

namespace {

using namespace zembrill;
using Bytes = std::vector<std::uint8_t>;

#define CHECK(condition)                                                                       \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            __builtin_trap();                                                                  \
        }                                                                                      \
    } while (false)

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
    std::uint32_t stop_past_row = 0;  // when not 0: stop reading once this many rows are given
    bool stopped = false;
};

void read_memory(png_structp png, png_bytep out, std::size_t length) {
    auto* memory = static_cast<Memory_read*>(png_get_io_ptr(png));
    if (memory->stop_past_row != 0 && png_get_current_row_number(png) >= memory->stop_past_row) {
        memory->stopped = true;
        png_error(png, "the rows are read");
    }
    if (length > memory->bytes->size() - memory->position) png_error(png, "the file ends early");
    std::memcpy(out, memory->bytes->data() + memory->position, length);
    memory->position += length;
}

void ignore_warning(png_structp, png_const_charp) {}
void stop_on_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Every sample of the picture, a byte each, decoded whole by libpng with
// the reader's settings; false when libpng refuses the file. With `rows_only`,
// as the reader does when the image data goes on past the last row: nothing
// is read past the rows.
bool decode_whole(const Bytes& png_file, std::size_t width, std::size_t height, bool rows_only,
                  Bytes& samples) {
    Memory_read memory{&png_file, 0, rows_only ? static_cast<std::uint32_t>(height) : 0, false};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stop_on_error, ignore_warning);
    png_infop info = png_create_info_struct(png);
    samples.assign(width * height, 0);
    std::vector<png_bytep> rows;
    for (std::size_t y = 0; y < height; ++y) rows.push_back(samples.data() + y * width);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return memory.stopped;
    }
    png_set_read_fn(png, &memory, read_memory);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    png_set_packing(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != width) png_error(png, "not a byte per pixel");
    png_read_image(png, rows.data());
    if (!rows_only) png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The sample libpng gives for the value of a pixel of a tile.
int expected_sample(const Picture_header& header, const Tile_layout& layout, int value, int palette) {
    if (header.colours == Picture_colours::indexed) return palette << layout.bits_per_pixel | value;
    const int level = pixel_colour(layout.bits_per_pixel, value, false).r;
    return level * ((1 << header.bit_depth) - 1) / 255;
}

void compare_with_libpng(const Bytes& png_file, const Picture_header& header, const Tile_layout& layout,
                         Picture_order order, bool rest_unread, const Bytes& tiles, const Bytes& palettes) {
    Bytes samples;
    CHECK(decode_whole(png_file, header.width, header.height, rest_unread, samples));
    const std::size_t columns = header.tile_columns(), rows = header.tile_rows();
    for (std::size_t i = 0; i < palettes.size(); ++i) {
        const std::size_t column = order == Picture_order::rows_first ? i % columns : i / rows;
        const std::size_t row = order == Picture_order::rows_first ? i / columns : i % rows;
        std::uint8_t values[TILE_SIDE * TILE_SIDE];
        decode_tile(layout, tiles.data() + i * static_cast<std::size_t>(layout.bytes), values);
        for (std::size_t y = 0; y < TILE_SIDE; ++y)
            for (std::size_t x = 0; x < TILE_SIDE; ++x)
                CHECK(samples[(row * TILE_SIDE + y) * header.width + column * TILE_SIDE + x] ==
                      expected_sample(header, layout, values[y * TILE_SIDE + x], palettes[i]));
    }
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

    Picture_input input(layout, order);
    if (const auto refused = input.open(png)) {
        CHECK(!refused->message.empty());
        Bytes tile(static_cast<std::size_t>(layout.bytes)), palette(1);
        const Picture_read again = input.read(tile.data(), palette.data(), 1);
        CHECK(again.tiles == 0 && again.error && again.error->message == refused->message);
        return 0;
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
            return 0;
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
    if (compared) compare_with_libpng(png, header, layout, order, input.rest_unread(), tiles, palettes);
    return 0;
}
