#include "files/tile_picture.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <utility>

#include "files/ordered_pool.h"
#include "files/picture_libraries.h"

namespace zembrill {
namespace {

constexpr std::uint64_t PNG_MAX_SIDE = 0x7FFFFFFF;
constexpr std::size_t BATCH_BYTES = std::size_t{1} << 20;  // of filtered rows, per job
constexpr std::uint8_t FILTER_NONE = 0, FILTER_UP = 2;

// The palettes a picture draws its tiles in: one, the values' colours or
// greys, unless the tiles carry their own.
std::size_t palette_count(const Picture_options& options) {
    return std::max<std::size_t>(1, options.palettes.size());
}

// The colour numbers: the pixel values of each palette, the same tinted,
// the background, and the grid's colour.
std::size_t colour_count(int bits_per_pixel, const Picture_options& options) {
    return 2 * palette_count(options) * (std::size_t{1} << bits_per_pixel) + 1 + (options.grid ? 1 : 0);
}

// As an indexed PNG when its colours fit a PNG palette; deeper formats and
// many palettes are drawn in RGB.
bool uses_palette(int bits_per_pixel, const Picture_options& options) {
    return colour_count(bits_per_pixel, options) <= PNG_MAX_PALETTE_LENGTH;
}

// Bits per pixel in the PNG file. The lines of a grid put tiles at odd
// pixel positions, so a grid takes a byte per pixel even where a nibble would do.
int png_depth(int bits_per_pixel, const Picture_options& options) {
    if (!uses_palette(bits_per_pixel, options)) return 24;
    return colour_count(bits_per_pixel, options) <= 16 && !options.grid ? 4 : 8;
}

// By colour number: each palette's values, the same tinted, the
// background, and the grid's colour.
std::vector<Rgb> colour_list(int bits_per_pixel, const Picture_options& options) {
    std::vector<Rgb> colours;
    const int values = 1 << bits_per_pixel;
    for (int repeat = 0; repeat < 2; ++repeat) {
        for (std::size_t palette = 0; palette < palette_count(options); ++palette) {
            for (int value = 0; value < values; ++value) {
                const std::vector<Rgb>& own =
                    options.palettes.empty() ? options.colours : options.palettes[palette];
                Rgb colour = pixel_colour(own, bits_per_pixel, value, false, options.greys);
                colours.push_back(repeat == 1 && options.tint_repeats ? tinted(colour) : colour);
            }
        }
    }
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
    std::size_t palettes;  // the palettes the colour numbers hold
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
    std::vector<std::uint8_t> palettes;  // each tile's, when the tiles carry their own
    std::size_t tile_rows = 0;
};

// The PNG rows [first_row, first_row + row_count) of a batch, counted from
// its top: the work of one job. A batch whose tile rows are small goes out
// as one band; one whose tile row is huge, in bands of a few PNG rows each,
// which share its tiles, so that what a job draws stays small.
struct Band {
    std::shared_ptr<const Batch> batch;
    std::size_t first_row = 0;
    std::size_t row_count = 0;
    bool ends_batch = false;
    bool last = false;  // the band that ends the picture
};

// A band as part of the picture's zlib stream: deflate blocks that end on
// a byte boundary (the last one ends the stream), and the Adler-32 checksum
// of the rows they hold, to be combined into the stream's.
struct Compressed {
    std::vector<std::uint8_t> bytes;
    std::uint32_t adler = 1;
    std::size_t raw_bytes = 0;
    bool ends_batch = false;
    bool ok = true;
};

// The room deflate may need for `raw_bytes` of rows that do not compress.
std::size_t deflate_bound(std::size_t raw_bytes) {
    return raw_bytes + raw_bytes / 8 + 1024;
}

// isa-l's x86 routines for the body of a stream (levels 1 and 2) begin one
// without history by filing the hash entry of its third byte under a hash of
// the stream's own address, left in a register they never load with the
// input. The state lies on the stack of the thread that compresses, placed
// anew in every process, so the matches found, and the bytes, could change
// from one run to the next. They take that start only for more input than
// this; the routine for the last bytes of an input starts a stream correctly.
// A band's first bytes therefore go alone, in a block of their own, and the
// rest follows with the history they leave.
constexpr std::size_t DEFLATE_FIRST_BYTES = 16;

// Deflates `size` bytes more of `stream`; `last` when they end it, else they
// end in blocks flushed to a byte boundary.
bool deflate_more(isal_zstream& stream, const std::uint8_t* input, std::size_t size, bool last) {
    stream.flush = last ? NO_FLUSH : SYNC_FLUSH;
    stream.end_of_stream = last ? 1 : 0;
    stream.next_in = const_cast<std::uint8_t*>(input);
    stream.avail_in = static_cast<std::uint32_t>(size);
    return isal().isal_deflate(&stream) == COMP_OK && stream.avail_in == 0 &&
           (!last || stream.internal_state.state == ZSTATE_END);
}

// What the picture's buffers may take in all, whatever the number of cores.
constexpr std::size_t PICTURE_BUFFER_BYTES = std::size_t{256} << 20;

// The threads that draw and compress bands of `band_bytes` drawn bytes:
// every core, unless the buffers of that many would pass PICTURE_BUFFER_BYTES.
// Each thread keeps its drawn rows, deflate's room and level buffer; each of
// the threads + 2 jobs in flight holds its tiles (no more than it draws) and
// its compressed bytes (no more than deflate's room).
unsigned encoder_threads(std::size_t band_bytes) {
    const std::size_t room = deflate_bound(band_bytes);
    const std::size_t per_thread = band_bytes + room + ISAL_DEF_LVL1_DEFAULT;
    const std::size_t per_job = band_bytes + room;
    const std::size_t reserved = 2 * per_job;
    const std::size_t budget = PICTURE_BUFFER_BYTES > reserved ? PICTURE_BUFFER_BYTES - reserved : 0;
    const std::size_t most = std::max<std::size_t>(1, budget / (per_thread + per_job));
    return static_cast<unsigned>(std::min<std::size_t>(available_threads(), most));
}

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
            out[s / 2] =
                (s % 2 == 0) ? static_cast<std::uint8_t>(n << 4) : static_cast<std::uint8_t>(out[s / 2] | n);
        }
    } else if (shape.depth == 8) {
        for (int x = 0; x < TILE_SIDE; ++x)
            for (std::size_t s = 0; s < scale; ++s)
                out[static_cast<std::size_t>(x) * scale + s] = static_cast<std::uint8_t>(numbers[x]);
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
void draw_grid_columns(const Picture_shape& shape, std::uint8_t* line, std::size_t tile_side,
                       std::uint16_t grid) {
    for (std::size_t column = 1; column < static_cast<std::size_t>(shape.columns); ++column)
        put_pixel(shape, line, column * (tile_side + 1) - 1, grid);
}

// A whole line of the grid, below a row of tiles.
void draw_grid_line(const Picture_shape& shape, std::uint8_t* line, std::uint16_t grid) {
    for (std::size_t x = 0; x < shape.width; ++x) put_pixel(shape, line, x, grid);
}

// PNG rows of one tile row: its tiles' lines, and with a grid the grid's line
// below them (which the picture's last tile row does not have).
std::size_t tile_row_rows(const Picture_shape& shape) {
    return TILE_SIDE * static_cast<std::size_t>(shape.scale) + (shape.grid ? 1 : 0);
}

// Draws the PNG rows [from, to) of one tile row, counted from its top, at
// `out`. Each line of the tiles is drawn once unfiltered and then `scale - 1`
// times as the "up" filter sees a copy of the row above: zeros. With a grid,
// row TILE_SIDE * scale is the grid's line.
void draw_tile_row(const Picture_shape& shape, const Batch& batch, std::size_t tile_row, std::size_t from,
                   std::size_t to, std::uint8_t* out) {
    const Tile_layout& layout = *shape.layout;
    const auto columns = static_cast<std::size_t>(shape.columns);
    const auto scale = static_cast<std::size_t>(shape.scale);
    const std::size_t stride = shape.row_bytes + 1;
    const std::size_t tile_side = TILE_SIDE * scale;
    const std::size_t tile_line_bytes =
        shape.grid ? (tile_side + 1) * static_cast<std::size_t>(shape.depth / 8) : shape.row_bytes / columns;
    const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
    const auto values = static_cast<std::uint16_t>(1 << layout.bits_per_pixel);
    const auto red = static_cast<std::uint16_t>(values * shape.palettes);
    const auto background = static_cast<std::uint16_t>(2 * red);
    const auto grid = static_cast<std::uint16_t>(background + 1);
    const std::size_t tiles = batch.repeats.size();

    // The tile lines whose unfiltered row lies in [from, to).
    const std::size_t tiles_to = std::min(to, tile_side);
    const std::size_t first_line = (from + scale - 1) / scale, end_line = (tiles_to + scale - 1) / scale;
    for (std::size_t column = 0; column < columns && first_line < end_line; ++column) {
        const std::size_t tile = tile_row * columns + column;
        std::uint8_t pixels[TILE_SIDE * TILE_SIDE];
        std::uint16_t numbers[TILE_SIDE * TILE_SIDE];
        if (tile < tiles) {
            decode_tile(layout, batch.tiles.data() + tile * tile_bytes, pixels);
            const std::uint16_t palette = batch.palettes.empty() ? 0 : batch.palettes[tile];
            const auto offset =
                static_cast<std::uint16_t>((batch.repeats[tile] ? red : 0) + palette * values);
            for (int p = 0; p < TILE_SIDE * TILE_SIDE; ++p)
                numbers[p] = static_cast<std::uint16_t>(pixels[p] + offset);
        } else {
            std::fill(std::begin(numbers), std::end(numbers), background);
        }
        for (std::size_t y = first_line; y < end_line; ++y)
            encode_tile_line(shape, numbers + y * TILE_SIDE,
                             out + (y * scale - from) * stride + 1 + column * tile_line_bytes);
    }
    for (std::size_t row = from; row < to; ++row) {
        std::uint8_t* line = out + (row - from) * stride;
        if (row == tile_side) {
            line[0] = FILTER_NONE;
            draw_grid_line(shape, line + 1, grid);
        } else if (row % scale == 0) {
            line[0] = FILTER_NONE;
            if (shape.grid) draw_grid_columns(shape, line + 1, tile_side, grid);
        } else {
            line[0] = FILTER_UP;
            std::memset(line + 1, 0, shape.row_bytes);
        }
    }
}

// Draws the rows of a band into `rows`, ready for deflate: each with its filter byte.
void draw_band(const Picture_shape& shape, const Band& band, std::vector<std::uint8_t>& rows) {
    const std::size_t stride = shape.row_bytes + 1;
    const std::size_t rows_per_tile_row = tile_row_rows(shape);
    rows.resize(band.row_count * stride);
    const std::size_t end = band.first_row + band.row_count;
    for (std::size_t row = band.first_row; row < end;) {
        const std::size_t tile_row = row / rows_per_tile_row;
        const std::size_t top = tile_row * rows_per_tile_row;
        const std::size_t stop = std::min(end, top + rows_per_tile_row);
        draw_tile_row(shape, *band.batch, tile_row, row - top, stop - top,
                      rows.data() + (row - band.first_row) * stride);
        row = stop;
    }
}

Compressed compress_band(const Picture_shape& shape, Band& band) {
    thread_local std::vector<std::uint8_t> rows;
    draw_band(shape, band, rows);
    band.batch.reset();  // the tiles go as soon as the last band that needs them is drawn
    Compressed result;
    result.ends_batch = band.ends_batch;
    result.raw_bytes = rows.size();
    result.adler = isal().isal_adler32(1, rows.data(), rows.size());
    result.ok = deflate_band(rows.data(), rows.size(), band.last, result.bytes);
    return result;
}

}  // namespace

bool deflate_band(const std::uint8_t* rows, std::size_t size, bool last, std::vector<std::uint8_t>& bytes) {
    // Speed matters more than size here. Deflate begins every band with a
    // fresh hash table of its own, whatever the level buffer held before.
    thread_local std::vector<std::uint8_t> level_buffer(ISAL_DEF_LVL1_DEFAULT);
    thread_local std::vector<std::uint8_t> scratch;
    scratch.resize(deflate_bound(size));
    isal_zstream stream;
    isal().isal_deflate_init(&stream);
    stream.level = 1;
    stream.level_buf = level_buffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
    stream.gzip_flag = IGZIP_DEFLATE;
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<std::uint32_t>(scratch.size());
    const std::size_t first = std::min(size, DEFLATE_FIRST_BYTES);
    bool ok = deflate_more(stream, rows, first, last && first == size);
    if (ok && first < size) ok = deflate_more(stream, rows + first, size - first, last);
    // Only what was written waits for its turn, not the room it had.
    bytes.assign(scratch.begin(), scratch.begin() + static_cast<long>(stream.total_out));
    return ok;
}

int default_picture_scale(std::uint64_t tiles) {
    return tiles <= LARGE_PICTURE_TILES ? SMALL_PICTURE_SCALE : LARGE_PICTURE_SCALE;
}

Rgb pixel_colour(int bits_per_pixel, int value, bool repeat, Grey_order greys) {
    return pixel_colour({}, bits_per_pixel, value, repeat, greys);
}

Rgb pixel_colour(const std::vector<Rgb>& colours, int bits_per_pixel, int value, bool repeat,
                 Grey_order greys) {
    Rgb colour;
    if (static_cast<std::size_t>(value) < colours.size()) {
        colour = colours[static_cast<std::size_t>(value)];
    } else {
        const int top = (1 << bits_per_pixel) - 1;
        const int level = greys == Grey_order::light_first ? top - value : value;
        const auto grey = static_cast<std::uint8_t>(top == 0 ? 0 : level * 255 / top);
        colour = {grey, grey, grey};
    }
    return repeat ? tinted(colour) : colour;
}

// A grey keeps its brightness as a red; any other colour leans towards red the same way.
Rgb tinted(Rgb colour) {
    return {static_cast<std::uint8_t>(64 + colour.r * 3 / 4), static_cast<std::uint8_t>(colour.g / 4),
            static_cast<std::uint8_t>(colour.b / 4)};
}

// The PNG file around the pixels: libpng writes the signature, the header,
// the palette and every chunk; the image data comes compressed, band by
// band, from the threads. libpng reports errors by longjmp, so each call
// into it is in a function that sets the jump point and holds nothing that
// needs destroying.
class Tile_picture::Encoder {
public:
    // Bands hold `rows_per_band` PNG rows, or fewer at the end of a batch.
    Encoder(Output_file& output, Picture_shape picture_shape, std::size_t rows_per_band)
        : file(output),
          shape(std::move(picture_shape)),
          band_rows(rows_per_band),
          pool(
              encoder_threads(band_rows * (shape.row_bytes + 1)),
              [this](Band& band) { return compress_band(shape, band); },
              [this](Compressed& compressed) { write_compressed(compressed); }) {
        png = libpng().png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
        if (png != nullptr) info = libpng().png_create_info_struct(png);
    }

    // A picture given up part-way still has bands on the threads, whose
    // delivery writes through libpng: the threads end before it goes.
    ~Encoder() {
        pool.stop();
        libpng().png_destroy_write_struct(&png, &info);
    }

    bool begin(std::uint32_t height) {
        if (png == nullptr || info == nullptr) return false;
        png_color palette[PNG_MAX_PALETTE_LENGTH];
        for (std::size_t i = 0; i < shape.colours.size() && i < PNG_MAX_PALETTE_LENGTH; ++i)
            palette[i] = {shape.colours[i].r, shape.colours[i].g, shape.colours[i].b};
        const auto width = static_cast<std::uint32_t>(shape.width);
        if (setjmp(png_jump_buffer(png))) return false;
        libpng().png_set_write_fn(png, &file, write_data, flush_data);
        libpng().png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
        if (shape.depth <= 8) {
            libpng().png_set_IHDR(png, info, width, height, shape.depth, PNG_COLOR_TYPE_PALETTE,
                                  PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
            libpng().png_set_PLTE(png, info, palette, static_cast<int>(shape.colours.size()));
        } else {
            libpng().png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                                  PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        }
        libpng().png_write_info(png, info);
        return true;
    }

    // Hands the batch to the threads band by band; `last` when it ends the picture.
    void compress(Batch batch, bool last) {
        // The picture's last tile row has no grid line below it.
        const std::size_t rows = batch.tile_rows * tile_row_rows(shape) - (last && shape.grid ? 1 : 0);
        const auto shared = std::make_shared<const Batch>(std::move(batch));
        for (std::size_t first = 0; first < rows; first += band_rows) {
            const std::size_t count = std::min(band_rows, rows - first);
            const bool ends_batch = first + count == rows;
            pool.submit(Band{shared, first, count, ends_batch, last && ends_batch});
        }
    }

    bool end() {
        pool.finish();
        if (!ok) return false;
        const std::uint8_t checksum[4] = {
            static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
            static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
        return write_chunk("IDAT", checksum, sizeof checksum) && write_chunk("IEND", nullptr, 0);
    }

private:
    static void on_error(png_structp png, png_const_charp) { libpng().png_longjmp(png, 1); }
    static void on_warning(png_structp, png_const_charp) {}

    static void write_data(png_structp png, png_bytep data, std::size_t length) {
        // A failed write is remembered by the file and reported when it is committed.
        static_cast<Output_file*>(libpng().png_get_io_ptr(png))->write(data, length);
    }
    static void flush_data(png_structp) {}

    bool write_chunk(const char* name, const std::uint8_t* data, std::size_t length) {
        if (setjmp(png_jump_buffer(png))) return false;
        libpng().png_write_chunk(png, reinterpret_cast<png_const_bytep>(name), data, length);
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
        adler = static_cast<std::uint32_t>(
            zlib().adler32_combine(adler, compressed.adler, static_cast<z_off_t>(compressed.raw_bytes)));
        // One IDAT chunk per batch: the bands of a huge tile row are gathered
        // first, so that small bands do not each cost a chunk and its writes.
        if (!compressed.ends_batch || !gathered.empty()) {
            gathered.insert(gathered.end(), compressed.bytes.begin(), compressed.bytes.end());
            if (!compressed.ends_batch) return;
            compressed.bytes.swap(gathered);
            gathered.clear();
        }
        if (!compressed.bytes.empty())
            ok = write_chunk("IDAT", compressed.bytes.data(), compressed.bytes.size());
    }

    Output_file& file;
    Picture_shape shape;
    std::size_t band_rows;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool ok = true;
    bool header_written = false;
    std::uint32_t adler = 1;
    std::vector<std::uint8_t> gathered;  // compressed bands of a batch not yet written
    Ordered_pool<Band, Compressed> pool;
};

Tile_picture::Tile_picture(const Tile_layout& tile_layout, Picture_options picture_options,
                           Output_file& output)
    : layout(tile_layout), options(std::move(picture_options)), file(output) {}

Tile_picture::~Tile_picture() = default;

Picture_size picture_size(const Picture_options& options, std::uint64_t tiles) {
    const int scale = options.scale == 0 ? default_picture_scale(tiles) : options.scale;
    const auto columns = static_cast<std::uint64_t>(options.columns);
    const auto side = std::uint64_t{TILE_SIDE} * static_cast<std::uint64_t>(scale);
    // An empty scan still makes a valid picture: one row of background.
    const std::uint64_t tile_rows = tiles == 0 ? 1 : tiles / columns + (tiles % columns != 0 ? 1 : 0);
    const std::uint64_t height = tile_rows > (UINT64_MAX - tile_rows) / side
                                     ? UINT64_MAX
                                     : picture_extent(tile_rows, side, options.grid);
    return {picture_extent(columns, side, options.grid), height};
}

bool Tile_picture::start(std::uint64_t tiles) {
    const Picture_size size = picture_size(options, tiles);
    if (options.scale == 0) options.scale = default_picture_scale(tiles);
    const auto columns = static_cast<std::uint64_t>(options.columns);
    const auto side = std::uint64_t{TILE_SIDE} * static_cast<std::uint64_t>(options.scale);
    if (size.height > PNG_MAX_SIDE) {
        failed = true;
        return false;
    }
    expected_tiles = tiles;
    Picture_shape shape{&layout,
                        palette_count(options),
                        options.columns,
                        options.scale,
                        options.grid,
                        png_depth(layout.bits_per_pixel, options),
                        static_cast<std::size_t>(picture_extent(columns, side, options.grid)),
                        0,
                        colour_list(layout.bits_per_pixel, options)};
    shape.row_bytes = (shape.width * static_cast<std::size_t>(shape.depth) + 7) / 8;
    // Batches of whole tile rows, about BATCH_BYTES drawn; when one tile row
    // is already larger, batches of one, drawn in bands of fewer PNG rows.
    const std::size_t stride = shape.row_bytes + 1;
    const std::size_t rows_per_tile_row = tile_row_rows(shape);
    const std::size_t tile_row_bytes = stride * rows_per_tile_row;
    const std::size_t batch_rows = std::max<std::size_t>(1, BATCH_BYTES / tile_row_bytes);
    const std::size_t band_rows = tile_row_bytes <= BATCH_BYTES
                                      ? batch_rows * rows_per_tile_row
                                      : std::max<std::size_t>(1, BATCH_BYTES / stride);
    batch_capacity = batch_rows * static_cast<std::size_t>(columns);
    encoder = std::make_unique<Encoder>(file, std::move(shape), band_rows);
    failed = !encoder->begin(static_cast<std::uint32_t>(size.height));
    return !failed;
}

void Tile_picture::add(const std::uint8_t* tiles, std::size_t count, const std::uint8_t* repeats,
                       const std::uint8_t* palettes) {
    const auto tile_bytes = static_cast<std::size_t>(layout.bytes);
    for (std::size_t done = 0; done < count && !failed;) {
        if (added_tiles + (count - done) > expected_tiles) {
            failed = true;
            return;
        }
        const std::size_t take = std::min(count - done, batch_capacity - batch_repeats.size());
        batch_tiles.insert(batch_tiles.end(), tiles + done * tile_bytes, tiles + (done + take) * tile_bytes);
        batch_repeats.insert(batch_repeats.end(), repeats + done, repeats + done + take);
        // A palette past those drawn is drawn in the first: the caller's mistake, never a wild colour number.
        if (!options.palettes.empty()) {
            for (std::size_t i = done; i < done + take; ++i)
                batch_palettes.push_back(
                    palettes != nullptr && palettes[i] < options.palettes.size() ? palettes[i] : 0);
        }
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
    batch.palettes = std::move(batch_palettes);
    batch_tiles.clear();
    batch_repeats.clear();
    batch_palettes.clear();
    batch_tiles.reserve(batch_capacity * static_cast<std::size_t>(layout.bytes));
    batch_repeats.reserve(batch_capacity);
    encoder->compress(std::move(batch), last);
}

void Tile_picture::stop() {
    encoder.reset();
    failed = true;
}

bool Tile_picture::finish() {
    if (failed || encoder == nullptr || added_tiles != expected_tiles) return false;
    submit_batch(true);
    return encoder->end();
}

}  // namespace zembrill
