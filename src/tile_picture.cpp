#include "tile_picture.h"

#include <png.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <csetjmp>
#include <algorithm>
#include <cstring>

#include "ordered_pool.h"

namespace zembrill {
namespace {

constexpr std::uint64_t PNG_MAX_SIDE = 0x7FFFFFFF;
constexpr std::size_t BATCH_BYTES = std::size_t{1} << 20;  // of filtered rows, per job
constexpr std::uint8_t FILTER_NONE = 0, FILTER_UP = 2;

// Greys, then reds, then the background: small enough for a palette up to
// 4 bits per pixel; deeper formats are drawn in RGB.
bool uses_palette(int bits_per_pixel) { return bits_per_pixel <= 4; }

int colour_count(int bits_per_pixel) { return 2 * (1 << bits_per_pixel) + 1; }

// Bits per pixel in the PNG file. The lines of a grid put tiles at odd
// pixel positions, so a grid takes a byte per pixel even where a nibble would do.
int png_depth(int bits_per_pixel, bool grid) {
    if (!uses_palette(bits_per_pixel)) return 24;
    return colour_count(bits_per_pixel) <= 16 && !grid ? 4 : 8;
}

// By colour number: the pixel values, the same tinted, the background, and the grid's colour.
std::vector<Rgb> colour_list(int bits_per_pixel, const Picture_options& options) {
    std::vector<Rgb> colours;
    for (int repeat = 0; repeat < 2; ++repeat)
        for (int value = 0; value < (1 << bits_per_pixel); ++value)
            colours.push_back(pixel_colour(options.colours, bits_per_pixel, value, repeat == 1));
    colours.push_back(PICTURE_BACKGROUND);
    if (options.grid) colours.push_back(PICTURE_GRID);
    return colours;
}

// Screen pixels across (or down) `tiles` tiles of `side` pixels, with a
// grid's line between each two.
std::uint64_t picture_extent(std::uint64_t tiles, std::uint64_t side, bool grid) {
    return tiles * side + (grid ? tiles - 1 : 0);
}

// The geometry of one picture, shared by every band.
struct Picture_shape {
    const Tile_layout* layout;
    int columns;
    int scale;
    bool grid;                 // a line between tiles
    int depth;                 // bits per PNG pixel
    std::size_t width;         // in PNG pixels
    std::size_t row_bytes;     // of one PNG row, without its filter byte
    std::vector<Rgb> colours;  // by colour number
};

// A run of whole tile rows to draw; the last batch may end part-way
// through a row, which the background then fills.
struct Batch {
    std::vector<std::uint8_t> tiles;
    std::vector<std::uint8_t> repeats;
    std::size_t tile_rows = 0;
    bool last = false;
};

// A batch as part of the picture's zlib stream: deflate blocks that end on
// a byte boundary (the last one ends the stream), and the Adler-32 checksum
// of the rows they hold, to be combined into the stream's.
struct Compressed {
    std::vector<std::uint8_t> bytes;
    std::uint32_t adler = 1;
    std::size_t raw_bytes = 0;
    bool ok = true;
};

// The PNG bytes of one line of one tile: its 8 colour numbers, each
// `scale` screen pixels wide. Lines of tiles are whole bytes at every depth.
void encode_tile_line(const Picture_shape& shape, const std::uint16_t* numbers, std::uint8_t* out) {
    const auto scale = static_cast<std::size_t>(shape.scale);
    if (shape.depth == 4 && scale == 2) {
        // The default for the 1 and 2 bit formats: one byte per pixel, its colour in both nibbles.
        for (int x = 0; x < TILE_SIDE; ++x) out[x] = static_cast<std::uint8_t>(numbers[x] * 0x11);
    } else if (shape.depth == 4) {
        for (std::size_t s = 0; s < TILE_SIDE * scale; ++s) {
            const auto n = static_cast<std::uint8_t>(numbers[s / scale]);
            out[s / 2] = (s % 2 == 0) ? static_cast<std::uint8_t>(n << 4) : static_cast<std::uint8_t>(out[s / 2] | n);
        }
    } else if (shape.depth == 8) {
        for (int x = 0; x < TILE_SIDE; ++x)
            for (std::size_t s = 0; s < scale; ++s) out[static_cast<std::size_t>(x) * scale + s] = static_cast<std::uint8_t>(numbers[x]);
    } else {
        for (std::size_t s = 0; s < TILE_SIDE * scale; ++s) {
            const Rgb& colour = shape.colours[numbers[s / scale]];
            out[3 * s] = colour.r;
            out[3 * s + 1] = colour.g;
            out[3 * s + 2] = colour.b;
        }
    }
}

// Writes colour number `number` to the PNG pixel at `x` of a line (depth 8 or 24).
void put_pixel(const Picture_shape& shape, std::uint8_t* line, std::size_t x, std::uint16_t number) {
    if (shape.depth == 8) {
        line[x] = static_cast<std::uint8_t>(number);
        return;
    }
    const Rgb& colour = shape.colours[number];
    line[3 * x] = colour.r;
    line[3 * x + 1] = colour.g;
    line[3 * x + 2] = colour.b;
}

// The grid's lines on one line of a tile row: a pixel after every tile but the last.
void draw_grid_columns(const Picture_shape& shape, std::uint8_t* line, std::size_t tile_side, std::uint16_t grid) {
    for (std::size_t column = 1; column < static_cast<std::size_t>(shape.columns); ++column)
        put_pixel(shape, line, column * (tile_side + 1) - 1, grid);
}

// A whole line of the grid, below a row of tiles.
void draw_grid_line(const Picture_shape& shape, std::uint8_t* line, std::uint16_t grid) {
    for (std::size_t x = 0; x < shape.width; ++x) put_pixel(shape, line, x, grid);
}

// Draws the rows of a batch into `rows`, each line once unfiltered and then
// `scale - 1` times as the "up" filter sees a copy of the row above: zeros.
// With a grid, a line of it follows every row of tiles but the picture's last.
void draw_batch(const Picture_shape& shape, const Batch& batch, std::vector<std::uint8_t>& rows) {
    const Tile_layout& layout = *shape.layout;
    const auto columns = static_cast<std::size_t>(shape.columns);
    const auto scale = static_cast<std::size_t>(shape.scale);
    const std::size_t stride = shape.row_bytes + 1;
    const std::size_t tile_side = TILE_SIDE * scale;
    const std::size_t grid_line = shape.grid ? 1 : 0;
    const std::size_t tile_line_bytes = shape.grid ? (tile_side + 1) * static_cast<std::size_t>(shape.depth / 8)
                                                   : shape.row_bytes / columns;
    const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
    const auto background = static_cast<std::uint16_t>(colour_count(layout.bits_per_pixel) - 1);
    const auto grid = static_cast<std::uint16_t>(background + 1);
    const auto red = static_cast<std::uint16_t>(1 << layout.bits_per_pixel);
    const std::size_t tiles = batch.repeats.size();
    const std::size_t band_lines = tile_side + grid_line;

    rows.resize((batch.tile_rows * band_lines - (batch.last ? grid_line : 0)) * stride);
    for (std::size_t tile_row = 0; tile_row < batch.tile_rows; ++tile_row) {
        std::uint8_t* band = rows.data() + tile_row * band_lines * stride;
        for (std::size_t column = 0; column < columns; ++column) {
            const std::size_t tile = tile_row * columns + column;
            std::uint8_t pixels[TILE_SIDE * TILE_SIDE];
            std::uint16_t numbers[TILE_SIDE * TILE_SIDE];
            if (tile < tiles) {
                decode_tile(layout, batch.tiles.data() + tile * tile_bytes, pixels);
                const std::uint16_t offset = batch.repeats[tile] ? red : 0;
                for (int p = 0; p < TILE_SIDE * TILE_SIDE; ++p) numbers[p] = static_cast<std::uint16_t>(pixels[p] + offset);
            } else {
                std::fill(std::begin(numbers), std::end(numbers), background);
            }
            for (std::size_t y = 0; y < TILE_SIDE; ++y)
                encode_tile_line(shape, numbers + y * TILE_SIDE, band + y * scale * stride + 1 + column * tile_line_bytes);
        }
        for (std::size_t y = 0; y < TILE_SIDE; ++y) {
            std::uint8_t* line = band + y * scale * stride;
            line[0] = FILTER_NONE;
            if (shape.grid) draw_grid_columns(shape, line + 1, tile_side, grid);
            for (std::size_t copy = 1; copy < scale; ++copy) {
                line[copy * stride] = FILTER_UP;
                std::memset(line + copy * stride + 1, 0, shape.row_bytes);
            }
        }
        const bool last_row = batch.last && tile_row + 1 == batch.tile_rows;
        if (shape.grid && !last_row) {
            std::uint8_t* line = band + tile_side * stride;
            line[0] = FILTER_NONE;
            draw_grid_line(shape, line + 1, grid);
        }
    }
}

Compressed compress_batch(const Picture_shape& shape, Batch& batch) {
    thread_local std::vector<std::uint8_t> rows;
    draw_batch(shape, batch, rows);
    Compressed result;
    result.raw_bytes = rows.size();
    result.adler = isal_adler32(1, rows.data(), rows.size());
    // Each batch is its own raw deflate stream, flushed to a byte boundary
    // so that the streams join into one; speed matters more than size here.
    thread_local std::vector<std::uint8_t> level_buffer(ISAL_DEF_LVL1_DEFAULT);
    thread_local std::vector<std::uint8_t> scratch;
    scratch.resize(rows.size() + rows.size() / 8 + 1024);
    isal_zstream stream;
    isal_deflate_init(&stream);
    stream.level = 1;
    stream.level_buf = level_buffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
    stream.gzip_flag = IGZIP_DEFLATE;
    stream.flush = batch.last ? NO_FLUSH : SYNC_FLUSH;
    stream.end_of_stream = batch.last ? 1 : 0;
    stream.next_in = const_cast<std::uint8_t*>(rows.data());
    stream.avail_in = static_cast<std::uint32_t>(rows.size());
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<std::uint32_t>(scratch.size());
    const int status = isal_deflate(&stream);
    result.ok = status == COMP_OK && stream.avail_in == 0 && (!batch.last || stream.internal_state.state == ZSTATE_END);
    // Only what was written waits for its turn, not the room it had.
    result.bytes.assign(scratch.begin(), scratch.begin() + static_cast<long>(stream.total_out));
    return result;
}

}  // namespace

int default_picture_scale(std::uint64_t tiles) {
    return tiles <= LARGE_PICTURE_TILES ? SMALL_PICTURE_SCALE : LARGE_PICTURE_SCALE;
}

Rgb pixel_colour(int bits_per_pixel, int value, bool repeat) { return pixel_colour({}, bits_per_pixel, value, repeat); }

Rgb pixel_colour(const std::vector<Rgb>& colours, int bits_per_pixel, int value, bool repeat) {
    Rgb colour;
    if (static_cast<std::size_t>(value) < colours.size()) {
        colour = colours[static_cast<std::size_t>(value)];
    } else {
        const int top = (1 << bits_per_pixel) - 1;
        const auto grey = static_cast<std::uint8_t>(top == 0 ? 0 : value * 255 / top);
        colour = {grey, grey, grey};
    }
    if (!repeat) return colour;
    // A grey keeps its brightness as a red; any other colour leans towards red the same way.
    return {static_cast<std::uint8_t>(64 + colour.r * 3 / 4), static_cast<std::uint8_t>(colour.g / 4),
            static_cast<std::uint8_t>(colour.b / 4)};
}

// The PNG file around the pixels: libpng writes the signature, the header,
// the palette and every chunk; the image data comes compressed, batch by
// batch, from the threads. libpng reports errors by longjmp, so each call
// into it is in a function that sets the jump point and holds nothing that
// needs destroying.
class Tile_picture::Encoder {
public:
    Encoder(Output_file& output, Picture_shape picture_shape)
        : file(output),
          shape(std::move(picture_shape)),
          pool(available_threads(), [this](Batch& batch) { return compress_batch(shape, batch); },
               [this](Compressed& compressed) { write_compressed(compressed); }) {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
        if (png != nullptr) info = png_create_info_struct(png);
    }

    ~Encoder() { png_destroy_write_struct(&png, &info); }

    bool begin(std::uint32_t height) {
        if (png == nullptr || info == nullptr) return false;
        const int bits = shape.layout->bits_per_pixel;
        png_color palette[PNG_MAX_PALETTE_LENGTH];
        for (std::size_t i = 0; i < shape.colours.size() && i < PNG_MAX_PALETTE_LENGTH; ++i)
            palette[i] = {shape.colours[i].r, shape.colours[i].g, shape.colours[i].b};
        const auto width = static_cast<std::uint32_t>(shape.width);
        if (setjmp(png_jmpbuf(png))) return false;
        png_set_write_fn(png, &file, write_data, flush_data);
        png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
        if (uses_palette(bits)) {
            png_set_IHDR(png, info, width, height, shape.depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
            png_set_PLTE(png, info, palette, static_cast<int>(shape.colours.size()));
        } else {
            png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        }
        png_write_info(png, info);
        return true;
    }

    void compress(Batch batch) { pool.submit(std::move(batch)); }

    bool end() {
        pool.finish();
        if (!ok) return false;
        const std::uint8_t checksum[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                          static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
        return write_chunk("IDAT", checksum, sizeof checksum) && write_chunk("IEND", nullptr, 0);
    }

private:
    static void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void on_warning(png_structp, png_const_charp) {}

    static void write_data(png_structp png, png_bytep data, std::size_t length) {
        // A failed write is remembered by the file and reported when it is committed.
        static_cast<Output_file*>(png_get_io_ptr(png))->write(data, length);
    }
    static void flush_data(png_structp) {}

    bool write_chunk(const char* name, const std::uint8_t* data, std::size_t length) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_write_chunk(png, reinterpret_cast<png_const_bytep>(name), data, length);
        return true;
    }

    void write_compressed(Compressed& compressed) {
        if (!ok) return;
        if (!compressed.ok) {
            ok = false;
            return;
        }
        if (!header_written) {
            // The zlib header: deflate with a 32 KiB window, fastest level.
            compressed.bytes.insert(compressed.bytes.begin(), {0x78, 0x01});
            header_written = true;
        }
        adler = static_cast<std::uint32_t>(adler32_combine(adler, compressed.adler, static_cast<z_off_t>(compressed.raw_bytes)));
        if (!compressed.bytes.empty()) ok = write_chunk("IDAT", compressed.bytes.data(), compressed.bytes.size());
    }

    Output_file& file;
    Picture_shape shape;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool ok = true;
    bool header_written = false;
    std::uint32_t adler = 1;
    Ordered_pool<Batch, Compressed> pool;
};

Tile_picture::Tile_picture(const Tile_layout& tile_layout, Picture_options picture_options, Output_file& output)
    : layout(tile_layout), options(picture_options), file(output) {}

Tile_picture::~Tile_picture() = default;

bool Tile_picture::start(std::uint64_t tiles) {
    if (options.scale == 0) options.scale = default_picture_scale(tiles);
    const auto columns = static_cast<std::uint64_t>(options.columns);
    const auto side = static_cast<std::uint64_t>(TILE_SIDE * options.scale);
    // An empty scan still makes a valid picture: one row of background.
    const std::uint64_t tile_rows = tiles == 0 ? 1 : (tiles + columns - 1) / columns;
    if (tile_rows > PNG_MAX_SIDE / side || picture_extent(tile_rows, side, options.grid) > PNG_MAX_SIDE) {
        failed = true;
        return false;
    }
    expected_tiles = tiles;
    Picture_shape shape{&layout, options.columns, options.scale, options.grid,
                        png_depth(layout.bits_per_pixel, options.grid),
                        static_cast<std::size_t>(picture_extent(columns, side, options.grid)), 0,
                        colour_list(layout.bits_per_pixel, options)};
    shape.row_bytes = (shape.width * static_cast<std::size_t>(shape.depth) + 7) / 8;
    const std::size_t batch_rows = std::max<std::size_t>(1, BATCH_BYTES / ((shape.row_bytes + 1) * side));
    batch_capacity = batch_rows * static_cast<std::size_t>(columns);
    encoder = std::make_unique<Encoder>(file, std::move(shape));
    failed = !encoder->begin(static_cast<std::uint32_t>(picture_extent(tile_rows, side, options.grid)));
    return !failed;
}

void Tile_picture::add(const std::uint8_t* tiles, std::size_t count, const std::uint8_t* repeats) {
    const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
    for (std::size_t done = 0; done < count && !failed;) {
        if (added_tiles + (count - done) > expected_tiles) {
            failed = true;
            return;
        }
        const std::size_t take = std::min(count - done, batch_capacity - batch_repeats.size());
        batch_tiles.insert(batch_tiles.end(), tiles + done * tile_bytes, tiles + (done + take) * tile_bytes);
        batch_repeats.insert(batch_repeats.end(), repeats + done, repeats + done + take);
        added_tiles += take;
        done += take;
        // The batch that ends the picture goes out in `finish`, marked as the last.
        if (batch_repeats.size() == batch_capacity && added_tiles < expected_tiles) submit_batch(false);
    }
}

void Tile_picture::submit_batch(bool last) {
    const auto columns = static_cast<std::size_t>(options.columns);
    Batch batch;
    batch.tile_rows = (batch_repeats.size() + columns - 1) / columns;
    if (batch.tile_rows == 0 && expected_tiles == 0) batch.tile_rows = 1;
    batch.tiles = std::move(batch_tiles);
    batch.repeats = std::move(batch_repeats);
    batch.last = last;
    batch_tiles.clear();
    batch_repeats.clear();
    batch_tiles.reserve(batch_capacity * static_cast<std::size_t>(layout.bytes));
    batch_repeats.reserve(batch_capacity);
    encoder->compress(std::move(batch));
}

bool Tile_picture::finish() {
    if (failed || encoder == nullptr || added_tiles != expected_tiles) return false;
    submit_batch(true);
    return encoder->end();
}

}  // namespace zembrill
