#include "files/png_reader.h"

#include <isa-l/crc.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "files/input_file.h"
#include "files/tile_picture.h"

// Reading stops past the last row by the row that libpng has decoded and the
// place in the file that it reads.
#if !defined(PNG_READ_USER_TRANSFORM_SUPPORTED) || !defined(PNG_USER_TRANSFORM_INFO_SUPPORTED) || \
    !defined(PNG_IO_STATE_SUPPORTED)
#error "libpng without user transforms or its I/O state"
#endif

namespace zembrill {
namespace {

constexpr std::uint32_t PNG_MAX_SIDE = 0x7FFFFFFF;
constexpr std::size_t SIGNATURE_BYTES = 8;
constexpr std::size_t FILE_BUFFER_BYTES = std::size_t{64} << 10;
constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101;
// Past the last row, the image data holds only the end of its zlib stream:
// the end of the last block and the stream's checksum, a few bytes. libpng
// would inflate whatever more follows, a kilobyte at a time, and then read
// every IDAT chunk after the stream: reading stops past this much. What
// libpng holds when the last row is decoded (it reads at most 8 KiB at a
// time) is still inflated, some megabytes at worst.
constexpr std::size_t MAX_IMAGE_DATA_PAST_ROWS = 1024;
constexpr std::size_t CHUNK_CRC_BYTES = 4;
// A chunk's name as libpng reads it, its first letter in the high byte.
constexpr png_uint_32 IMAGE_DATA_CHUNK = 0x49444154;  // "IDAT"

// Where libpng reads the file from.
class Byte_source {
public:
    virtual ~Byte_source() = default;
    // False when the bytes cannot be had at all.
    virtual bool open() { return true; }
    // Copies up to `size` bytes to `out`; fewer only at the end or when reading fails.
    virtual std::size_t read(std::uint8_t* out, std::size_t size) = 0;
    virtual bool failed() const = 0;
    // The system's reason (errno) when opening or reading failed; 0 when none is known.
    virtual int error_number() const { return 0; }
};

class Memory_source final : public Byte_source {
public:
    explicit Memory_source(std::span<const std::uint8_t> memory) : bytes(memory) {}

    std::size_t read(std::uint8_t* out, std::size_t size) override {
        const std::size_t take = std::min(size, bytes.size() - position);
        if (take > 0) std::memcpy(out, bytes.data() + position, take);
        position += take;
        return take;
    }
    bool failed() const override { return false; }

private:
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

// libpng asks for a few bytes at a time: the file is read in large pieces.
class File_source final : public Byte_source {
public:
    explicit File_source(std::string file_path) : path(std::move(file_path)) {}

    bool open() override {
        if (!file.open(path)) return false;
        buffer.resize(FILE_BUFFER_BYTES);
        return true;
    }

    std::size_t read(std::uint8_t* out, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            if (next == filled) {
                if (at_end || has_failed) break;
                const Input_file::Read_result got = file.read_fully(buffer.data(), buffer.size());
                has_failed = got.status == Input_file::Read_status::error ||
                             got.status == Input_file::Read_status::not_data;
                at_end = got.status == Input_file::Read_status::end;
                next = 0;
                filled = has_failed ? 0 : got.bytes;
                continue;
            }
            const std::size_t take = std::min(size - done, filled - next);
            std::memcpy(out + done, buffer.data() + next, take);
            next += take;
            done += take;
        }
        return done;
    }
    bool failed() const override { return has_failed; }
    int error_number() const override { return file.error(); }

private:
    std::string path;
    Input_file file;
    std::vector<std::uint8_t> buffer;
    std::size_t next = 0, filled = 0;
    bool at_end = false, has_failed = false;
};

// Bit 7 - x of the result is bit 0 of byte x of `pixels`: one bitplane of
// a row of eight pixels, the left one in the high bit.
inline std::uint8_t gather_plane(std::uint64_t pixels) {
    return static_cast<std::uint8_t>(((pixels & EVERY_BYTE) * 0x8040201008040201) >> 56);
}

// Eight bytes as a word whose low byte is the first.
inline std::uint64_t load_row(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
    return word;
}

inline void store_row(std::uint8_t* bytes, std::uint64_t word) {
    if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(bytes, &word, sizeof word);
}

// Encodes tiles from their pixel values, eight rows of eight values, each
// row a word with the left pixel in its low byte. The same bits as
// `set_pixel_value` sets, a row and a plane at a time.
class Tile_encoder {
public:
    explicit Tile_encoder(const Tile_layout& tile_layout) : layout(tile_layout) {
        const int depth = layout.bits_per_pixel;
        bool in_order = depth == 8;
        for (int j = 0; j < layout.row_byte_count; ++j)
            in_order = in_order && layout.row_bytes[to_index(j)].first == j &&
                       layout.row_bytes[to_index(j)].stride == TILE_SIDE;
        rows_as_words = layout.packing != Row_packing::planar && in_order;
    }

    void encode(const std::uint64_t* rows, std::uint8_t* tile) const {
        if (layout.packing == Row_packing::planar) {
            for (int plane = 0; plane < layout.row_byte_count; ++plane) {
                const Row_byte place = layout.row_bytes[to_index(plane)];
                for (int row = 0; row < TILE_SIDE; ++row)
                    tile[place.first + row * place.stride] = gather_plane(rows[row] >> plane);
            }
        } else if (rows_as_words) {
            for (int row = 0; row < TILE_SIDE; ++row)
                store_row(tile + static_cast<std::size_t>(row) * TILE_SIDE, rows[row]);
        } else {
            encode_packed(rows, tile);
        }
    }

private:
    // The pixels of a row are merged pairwise, bytes into half-words and so
    // on, until each lane of the word holds one byte of the row.
    void encode_packed(const std::uint64_t* rows, std::uint8_t* tile) const {
        const bool high_first = layout.packing == Row_packing::packed_msb;
        for (int row = 0; row < TILE_SIDE; ++row) {
            std::uint64_t lanes = rows[row];
            int lane_bits = 8;
            for (int bits = layout.bits_per_pixel; bits < 8; bits *= 2, lane_bits *= 2) {
                const std::uint64_t low_half = low_halves(lane_bits);
                const std::uint64_t left = lanes & low_half, right = (lanes >> lane_bits) & low_half;
                lanes = high_first ? left << bits | right : left | right << bits;
            }
            for (int j = 0; j < layout.row_byte_count; ++j) {
                const Row_byte place = layout.row_bytes[to_index(j)];
                tile[place.first + row * place.stride] = static_cast<std::uint8_t>(lanes >> (j * lane_bits));
            }
        }
    }

    // The low `bits` bits of every lane of twice as many bits.
    static constexpr std::uint64_t low_halves(int bits) {
        return bits == 8 ? 0x00FF00FF00FF00FF : bits == 16 ? 0x0000FFFF0000FFFF : 0x00000000FFFFFFFF;
    }

    const Tile_layout& layout;
    bool rows_as_words = false;  // one byte per pixel, rows whole and in order
};

// The value of each grey sample of a picture of `bit_depth` bits: the
// value whose grey the picture output draws at that level, or -1.
std::array<std::int16_t, 256> grey_values(const Tile_layout& layout, int bit_depth) {
    std::array<std::int16_t, 256> value_of_level;
    value_of_level.fill(-1);
    for (int value = 0; value < (1 << layout.bits_per_pixel); ++value)
        value_of_level[pixel_colour(layout.bits_per_pixel, value, false).r] =
            static_cast<std::int16_t>(value);
    std::array<std::int16_t, 256> values;
    values.fill(-1);
    const int top = (1 << bit_depth) - 1;
    // 255 is a multiple of 1, 3 and 15: every sample is an exact 8-bit level.
    for (int sample = 0; sample <= top; ++sample)
        values[to_index(sample)] = value_of_level[to_index(sample * 255 / top)];
    return values;
}

int sample_level(int sample, int bit_depth) {
    return sample * 255 / ((1 << bit_depth) - 1);
}

std::string grey_list(const Tile_layout& layout) {
    std::string list;
    for (int value = 0; value < (1 << layout.bits_per_pixel); ++value)
        list +=
            (value == 0 ? "" : ", ") + std::to_string(pixel_colour(layout.bits_per_pixel, value, false).r);
    return list;
}

Picture_error error(Picture_problem problem, std::string message) {
    return {problem, std::move(message)};
}

Picture_error out_of_memory() {
    return error(Picture_problem::out_of_memory, "Not enough memory to read the picture.");
}

// A tile whose pixels do not share one palette number.
struct Mixed_tile {
    std::uint64_t column = 0, row = 0;
    int first_palette = 0, other_palette = 0;
};

Picture_error mixed_palettes_error(const Mixed_tile& tile, const Tile_layout& layout) {
    const std::uint64_t x = tile.column * TILE_SIDE, y = tile.row * TILE_SIDE;
    return error(Picture_problem::mixed_palettes,
                 "The tile at column " + std::to_string(tile.column) + ", row " + std::to_string(tile.row) +
                     " (pixels " + std::to_string(x) + "," + std::to_string(y) + " to " +
                     std::to_string(x + 7) + "," + std::to_string(y + 7) + ") mixes colours of palettes " +
                     std::to_string(tile.first_palette) + " and " + std::to_string(tile.other_palette) +
                     " (" + std::to_string(1 << layout.bits_per_pixel) + " colours each).");
}

// The libpng side of a picture. libpng reports errors by longjmp, so each
// call into it is in a function of its own that sets the jump point and
// holds nothing that needs destroying.
class Png_decoder {
public:
    explicit Png_decoder(std::unique_ptr<Byte_source> byte_source) : source(std::move(byte_source)) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    Png_decoder(const Png_decoder&) = delete;
    Png_decoder& operator=(const Png_decoder&) = delete;
    ~Png_decoder() { png_destroy_read_struct(&png, &info, nullptr); }

    bool created() const { return png != nullptr && info != nullptr; }
    bool open_source() { return source->open(); }
    bool source_failed() const { return source->failed(); }
    int source_error() const { return source->error_number(); }

    // The file could not be read part-way, with the system's reason.
    Picture_error read_failure() const {
        Picture_error failed = error(Picture_problem::read_failed, "The file could not be read.");
        failed.error_number = source_error();
        return failed;
    }

    // Reads and checks the signature: false for a file that is no PNG file.
    bool read_signature() {
        std::uint8_t signature[SIGNATURE_BYTES];
        return source->read(signature, sizeof signature) == sizeof signature &&
               png_sig_cmp(signature, 0, sizeof signature) == 0;
    }

    bool read_header() {
        if (setjmp(png_jmpbuf(png))) return false;
        png_set_read_fn(png, this, read_data);
        png_set_sig_bytes(png, static_cast<int>(SIGNATURE_BYTES));
        // The picture's own checks give clearer messages than libpng's limits.
        png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
        // Only the pixels matter: the colours, texts and profiles go unread,
        // so that none of them can fail the picture. tRNS is still read.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        png_read_info(png, info);
        return true;
    }

    // Asks for one byte per pixel, and room for a row of tiles.
    bool start_rows(std::size_t width, std::uint32_t height) {
        rows_total = height;
        if (setjmp(png_jmpbuf(png))) return false;
        if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
        png_set_read_user_transform_fn(png, on_row_decoded);
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != width) png_error(png, "unexpected row size");
        return true;
    }

    // A stop past the last row comes once that row is in `row`: libpng
    // reads on only after it has copied the row out.
    bool read_row(std::uint8_t* row) {
        if (setjmp(png_jmpbuf(png))) return stopped_past_rows;
        png_read_row(png, row, nullptr);
        return true;
    }

    // Reads the chunks after the image data, up to the end chunk, unless
    // reading stopped past the last row.
    bool read_end() {
        if (stopped_past_rows) return true;
        if (setjmp(png_jmpbuf(png))) return stopped_past_rows;
        png_read_end(png, nullptr);
        return true;
    }

    // The image data went on past the last row, and the rest of the file was left unread.
    bool rest_unread() const { return stopped_past_rows; }

    // Why the last call into libpng failed.
    Picture_error failure(std::uint32_t height) const {
        if (source_failed()) return read_failure();
        if (ended_early)
            return error(Picture_problem::truncated, "The PNG file ends before its picture does.");
        const std::string text = reason;
        if (text == "Not enough image data")
            return error(Picture_problem::missing_rows,
                         "The image data ends after " + std::to_string(rows_read) + " of the " +
                             std::to_string(height) + " rows the header gives.");
        if (text.starts_with("Out of memory") || text.starts_with("Insufficient memory"))
            return out_of_memory();
        return error(Picture_problem::damaged, "The PNG file is damaged: " + text + ".");
    }

    png_structp png = nullptr;
    png_infop info = nullptr;
    std::uint32_t rows_read = 0;
    std::vector<std::uint8_t> rows;  // eight rows of pixels, one byte each

private:
    static void on_error(png_structp png, png_const_charp message) {
        auto* self = static_cast<Png_decoder*>(png_get_error_ptr(png));
        std::snprintf(self->reason, sizeof self->reason, "%s", message);
        png_longjmp(png, 1);
    }
    static void on_warning(png_structp, png_const_charp) {}

    static void read_data(png_structp png, png_bytep data, std::size_t length) {
        auto* self = static_cast<Png_decoder*>(png_get_io_ptr(png));
        self->read_exactly(data, length);
        self->follow_chunk(data, length);
        if (self->last_row_decoded) self->watch_past_rows(length);
    }

    void read_exactly(std::uint8_t* data, std::size_t length) {
        if (source->read(data, length) == length) return;
        ended_early = true;
        png_error(png, "the file ends early");
    }

    // Keeps the name, the length and the checksum so far of the chunk that
    // libpng reads, from the bytes it asks for at each place.
    void follow_chunk(const std::uint8_t* data, std::size_t length) {
        const png_uint_32 place = png_get_io_state(png) & PNG_IO_MASK_LOC;
        if (place == PNG_IO_CHUNK_HDR) {  // the length and the name, read at once
            chunk = {png_get_uint_32(data + 4), png_get_uint_32(data), 0, 0};
            chunk.crc = crc32_gzip_refl(0, data + 4, 4);
        } else if (place == PNG_IO_CHUNK_DATA) {
            chunk.data_read += static_cast<png_uint_32>(length);
            // Reading stops only inside image data: only its checksums may be needed.
            if (chunk.name == IMAGE_DATA_CHUNK) chunk.crc = crc32_gzip_refl(chunk.crc, data, length);
        }
    }

    // libpng gives each row to this transform after its own, once the row's
    // data is all read and before the row is copied out: whatever it reads
    // after the last row lies past the picture.
    static void on_row_decoded(png_structp png, png_row_infop, png_bytep) {
        auto* self = static_cast<Png_decoder*>(png_get_io_ptr(png));
        if (png_get_current_row_number(png) + 1 == self->rows_total) self->last_row_decoded = true;
    }

    // Counts the image data read past the last row, and stops when there is
    // more than the end of a zlib stream takes.
    void watch_past_rows(std::size_t length) {
        // Past the last row, libpng reads on in the data of the chunk that
        // holds it, if at all, until it reads that chunk's checksum.
        if ((png_get_io_state(png) & PNG_IO_MASK_LOC) != PNG_IO_CHUNK_DATA) {
            rows_chunk_checked = true;
            return;
        }
        if (chunk.name != IMAGE_DATA_CHUNK) return;
        data_past_rows += length;
        if (data_past_rows <= MAX_IMAGE_DATA_PAST_ROWS) return;
        // The chunk of the last row is checked to its end, as libpng checks
        // every chunk: the rows in it may be damaged.
        if (!rows_chunk_checked) check_rest_of_chunk();
        stopped_past_rows = true;
        png_error(png, "reading stops past the last row");
    }

    // Reads the rest of the chunk without libpng, and fails it as libpng
    // fails an IDAT chunk whose checksum is wrong.
    void check_rest_of_chunk() {
        std::uint8_t piece[4096];
        for (std::uint32_t left = chunk.length - chunk.data_read; left > 0;) {
            const std::uint32_t take = std::min<std::uint32_t>(left, sizeof piece);
            read_exactly(piece, take);
            chunk.crc = crc32_gzip_refl(chunk.crc, piece, take);
            left -= take;
        }
        std::uint8_t stored[CHUNK_CRC_BYTES];
        read_exactly(stored, sizeof stored);
        if (png_get_uint_32(stored) != chunk.crc) png_chunk_error(png, "CRC error");
    }

    // The chunk libpng reads; the checksum is kept for IDAT chunks only.
    struct Chunk_read {
        png_uint_32 name = 0;
        png_uint_32 length = 0;
        png_uint_32 data_read = 0;  // of its data
        std::uint32_t crc = 0;      // of its name and the data read: the CRC-32 of PNG and gzip
    };

    std::unique_ptr<Byte_source> source;
    bool ended_early = false;
    char reason[200] = {};
    Chunk_read chunk;
    std::uint32_t rows_total = 0;
    bool last_row_decoded = false;
    bool rows_chunk_checked = false;  // libpng has read the checksum of the chunk of the last row
    std::size_t data_past_rows = 0;
    bool stopped_past_rows = false;
};

// The first tile of a row that mixes palettes, by the pixel that differs
// from the tile's first pixel.
Mixed_tile find_mixed_pixel(const std::uint8_t* rows, std::size_t width, std::uint64_t column,
                            std::uint64_t tile_row, int depth) {
    const std::uint8_t* tile = rows + column * TILE_SIDE;
    const int first = tile[0] >> depth;
    for (std::size_t y = 0; y < TILE_SIDE; ++y)
        for (std::size_t x = 0; x < TILE_SIDE; ++x)
            if (const int palette = tile[y * width + x] >> depth; palette != first)
                return {column, tile_row, first, palette};
    return {column, tile_row, first, first};
}

}  // namespace

// One opened picture, and how far it has been read.
class Picture_input::Reading {
public:
    Reading(const Tile_layout& tile_layout, Picture_order tile_order, std::unique_ptr<Byte_source> source)
        : layout(tile_layout), order(tile_order), encoder(tile_layout), decoder(std::move(source)) {}

    // Reads the signature and the header, and makes room for a row of tiles.
    std::optional<Picture_error> open() {
        try {
            if (!decoder.created()) return remember(out_of_memory());
            if (!decoder.open_source()) {
                Picture_error unopened = error(Picture_problem::cannot_open, "The file cannot be opened.");
                unopened.error_number = decoder.source_error();
                return remember(unopened);
            }
            if (!decoder.read_signature())
                return remember(decoder.source_failed() ? decoder.read_failure()
                                                        : error(Picture_problem::not_png, "Not a PNG file."));
            if (!decoder.read_header()) return remember(decoder.failure(0));
            if (auto refused = accept_header()) return remember(*refused);
            decoder.rows.resize(std::size_t{TILE_SIDE} * picture.width);
            if (order == Picture_order::rows_first) {
                pending_tiles.resize(picture.tile_columns() * tile_bytes());
                pending_palettes.resize(picture.tile_columns());
            }
            if (!decoder.start_rows(picture.width, picture.height))
                return remember(decoder.failure(picture.height));
        } catch (const std::bad_alloc&) {
            return remember(out_of_memory());
        }
        return std::nullopt;
    }

    Picture_read read(std::uint8_t* tiles, std::uint8_t* palettes, std::size_t wanted) {
        if (failure) return {0, failure};
        try {
            if (order == Picture_order::columns_first) {
                if (!stored)
                    if (auto failed = load_whole_picture()) return {0, remember(*failed)};
                stored = true;
                return {take_stored(tiles, palettes, wanted), std::nullopt};
            }
            return read_rows_first(tiles, palettes, wanted);
        } catch (const std::bad_alloc&) {
            return {0, remember(out_of_memory())};
        }
    }

    bool rest_unread() const { return decoder.rest_unread(); }

    Picture_header picture{0, 0, Picture_colours::indexed, 0};  // zero until accepted

private:
    // What decoding a row of tiles found.
    struct Row_outcome {
        std::optional<Picture_error> error;
        std::optional<Mixed_tile> mixed;  // the leftmost tile that mixes palettes
    };

    std::size_t tile_bytes() const { return static_cast<std::size_t>(layout.bytes); }

    Picture_error remember(Picture_error problem) {
        failure = problem;
        return problem;
    }

    // The checks in order: what the picture's colours are, then how it is
    // stored, then its size.
    std::optional<Picture_error> accept_header() {
        png_uint_32 width = 0, height = 0;
        int depth = 0, colour_type = 0, interlace = 0;
        png_get_IHDR(decoder.png, decoder.info, &width, &height, &depth, &colour_type, &interlace, nullptr,
                     nullptr);
        if ((colour_type & PNG_COLOR_MASK_COLOR) != 0 && colour_type != PNG_COLOR_TYPE_PALETTE) {
            const std::string kind = colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? "RGB with alpha" : "RGB";
            return error(Picture_problem::true_colour,
                         "The picture is in true colour (" + kind + "); save it with an indexed palette.");
        }
        if (depth == 16)
            return error(Picture_problem::sixteen_bit,
                         "The picture has 16 bits per sample; save it with 8 bits or fewer.");
        if (auto see_through = transparency(colour_type)) return see_through;
        if (interlace != PNG_INTERLACE_NONE)
            return error(Picture_problem::interlaced,
                         "The picture is interlaced; save it without interlacing.");
        const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
        if (width % TILE_SIDE != 0 || height % TILE_SIDE != 0)
            return error(Picture_problem::not_whole_tiles,
                         "The picture is " + size + "; its width and height must be multiples of 8.");
        if (width > MAX_PICTURE_WIDTH)
            return error(Picture_problem::too_wide, "The picture is " + std::to_string(width) +
                                                        " pixels wide; at most " +
                                                        std::to_string(MAX_PICTURE_WIDTH) + " can be read.");
        const Picture_header accepted{
            width, height,
            colour_type == PNG_COLOR_TYPE_PALETTE ? Picture_colours::indexed : Picture_colours::grey, depth};
        const std::uint64_t all_bytes = accepted.tiles() * tile_bytes();
        if (order == Picture_order::columns_first && all_bytes > MAX_COLUMNS_FIRST_BYTES)
            return error(Picture_problem::too_large_for_columns,
                         "The picture is " + size + ", too large to read column by column: its tiles take " +
                             std::to_string((all_bytes + (1 << 20) - 1) >> 20) + " MiB, more than " +
                             std::to_string(MAX_COLUMNS_FIRST_BYTES >> 20) + " MiB.");
        picture = accepted;
        if (picture.colours == Picture_colours::grey) grey_value = grey_values(layout, depth);
        return std::nullopt;
    }

    // A palette whose tRNS entries are all opaque has nothing to see through.
    std::optional<Picture_error> transparency(int colour_type) const {
        if (colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
            return error(Picture_problem::transparency,
                         "The picture has an alpha channel; save it without transparency.");
        if (png_get_valid(decoder.png, decoder.info, PNG_INFO_tRNS) == 0) return std::nullopt;
        png_bytep alpha = nullptr;
        int entries = 0;
        png_color_16p grey = nullptr;
        png_get_tRNS(decoder.png, decoder.info, &alpha, &entries, &grey);
        if (colour_type != PNG_COLOR_TYPE_PALETTE)
            return error(Picture_problem::transparency,
                         "The picture makes grey sample " + std::to_string(grey == nullptr ? 0 : grey->gray) +
                             " see-through (a tRNS chunk); save it without transparency.");
        for (int i = 0; alpha != nullptr && i < entries; ++i)
            if (alpha[i] != 255)
                return error(Picture_problem::transparency,
                             "The picture makes colour " + std::to_string(i) +
                                 " of its palette see-through (a tRNS chunk); save it without transparency.");
        return std::nullopt;
    }

    Picture_read read_rows_first(std::uint8_t* tiles, std::uint8_t* palettes, std::size_t wanted) {
        const std::size_t columns = picture.tile_columns();
        std::size_t given = 0;
        while (given < wanted) {
            if (pending_next < pending_count) {
                const std::size_t take = std::min(wanted - given, pending_count - pending_next);
                std::memcpy(tiles + given * tile_bytes(), pending_tiles.data() + pending_next * tile_bytes(),
                            take * tile_bytes());
                std::memcpy(palettes + given, pending_palettes.data() + pending_next, take);
                pending_next += take;
                given += take;
                continue;
            }
            if (tile_rows_decoded == picture.tile_rows()) break;
            // A whole row of tiles goes straight to the caller; a part waits.
            const bool whole = wanted - given >= columns;
            std::uint8_t* row_tiles = whole ? tiles + given * tile_bytes() : pending_tiles.data();
            std::uint8_t* row_palettes = whole ? palettes + given : pending_palettes.data();
            const Row_outcome outcome = decode_tile_row(row_tiles, row_palettes);
            if (outcome.error) return {0, remember(*outcome.error)};
            if (outcome.mixed) return {0, remember(mixed_palettes_error(*outcome.mixed, layout))};
            if (whole) {
                given += columns;
            } else {
                pending_next = 0;
                pending_count = columns;
            }
        }
        return {given, std::nullopt};
    }

    // Every tile in rows-first order; the error of a mixed tile names the
    // first one in column-first order.
    std::optional<Picture_error> load_whole_picture() {
        const std::size_t columns = picture.tile_columns();
        const std::size_t row_bytes = columns * tile_bytes();
        std::optional<Mixed_tile> first_mixed;
        while (tile_rows_decoded < picture.tile_rows()) {
            const std::size_t row = tile_rows_decoded;
            // Growing a row at a time: memory follows the data that came.
            stored_tiles.resize((row + 1) * row_bytes);
            stored_palettes.resize((row + 1) * columns);
            const Row_outcome outcome = decode_tile_row(stored_tiles.data() + row * row_bytes,
                                                        stored_palettes.data() + row * columns);
            if (outcome.error) return outcome.error;
            if (outcome.mixed && (!first_mixed || outcome.mixed->column < first_mixed->column))
                first_mixed = outcome.mixed;
        }
        if (first_mixed) return mixed_palettes_error(*first_mixed, layout);
        return std::nullopt;
    }

    std::size_t take_stored(std::uint8_t* tiles, std::uint8_t* palettes, std::size_t wanted) {
        const std::uint64_t rows = picture.tile_rows(), columns = picture.tile_columns();
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(wanted, picture.tiles() - tiles_given));
        for (std::size_t i = 0; i < take; ++i, ++tiles_given) {
            const std::size_t from =
                static_cast<std::size_t>((tiles_given % rows) * columns + tiles_given / rows);
            std::memcpy(tiles + i * tile_bytes(), stored_tiles.data() + from * tile_bytes(), tile_bytes());
            palettes[i] = stored_palettes[from];
        }
        return take;
    }

    // Decodes the next eight rows of pixels and encodes their tiles.
    Row_outcome decode_tile_row(std::uint8_t* tiles, std::uint8_t* palettes) {
        const std::size_t width = picture.width;
        std::uint8_t* const rows = decoder.rows.data();
        for (std::size_t y = 0; y < TILE_SIDE; ++y) {
            std::uint8_t* row = rows + y * width;
            if (!decoder.read_row(row)) return {decoder.failure(picture.height), std::nullopt};
            const std::uint32_t picture_y = decoder.rows_read++;
            if (picture.colours == Picture_colours::grey)
                if (auto unknown = map_greys(row, picture_y)) return {unknown, std::nullopt};
        }
        ++tile_rows_decoded;
        if (tile_rows_decoded == picture.tile_rows() && !decoder.read_end())
            return {decoder.failure(picture.height), std::nullopt};
        return {std::nullopt, encode_tile_row(rows, tiles, palettes)};
    }

    // Grey samples become values in place.
    std::optional<Picture_error> map_greys(std::uint8_t* row, std::uint32_t y) const {
        for (std::size_t x = 0; x < picture.width; ++x) {
            const std::int16_t value = grey_value[row[x]];
            if (value < 0)
                return error(Picture_problem::unknown_grey,
                             "Pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is grey " +
                                 std::to_string(sample_level(row[x], picture.bit_depth)) + ", none of the " +
                                 std::to_string(1 << layout.bits_per_pixel) + " greys of " +
                                 std::string(layout.title) + " (" + grey_list(layout) + ").");
            row[x] = static_cast<std::uint8_t>(value);
        }
        return std::nullopt;
    }

    // The tiles of eight rows of values; the leftmost tile that mixes palettes.
    std::optional<Mixed_tile> encode_tile_row(const std::uint8_t* rows, std::uint8_t* tiles,
                                              std::uint8_t* palettes) {
        const int depth = layout.bits_per_pixel;
        const std::size_t width = picture.width;
        const unsigned value_bits = (1u << depth) - 1;
        const std::uint64_t value_mask = EVERY_BYTE * value_bits;
        std::optional<Mixed_tile> mixed;
        for (std::size_t column = 0; column < picture.tile_columns(); ++column) {
            const std::uint8_t* corner = rows + column * TILE_SIDE;
            const std::uint64_t palette_bits = EVERY_BYTE * (corner[0] & ~value_bits & 0xFFu);
            std::uint64_t values[TILE_SIDE];
            bool one_palette = true;
            for (std::size_t y = 0; y < TILE_SIDE; ++y) {
                const std::uint64_t pixels = load_row(corner + y * width);
                one_palette = one_palette && (pixels & ~value_mask) == palette_bits;
                values[y] = pixels & value_mask;
            }
            if (!one_palette && !mixed)
                mixed = find_mixed_pixel(rows, width, column, tile_rows_decoded - 1, depth);
            encoder.encode(values, tiles + column * tile_bytes());
            palettes[column] = static_cast<std::uint8_t>(corner[0] >> depth);
        }
        return mixed;
    }

    const Tile_layout& layout;
    Picture_order order;
    Tile_encoder encoder;
    Png_decoder decoder;
    std::array<std::int16_t, 256> grey_value{};
    std::optional<Picture_error> failure;

    std::uint64_t tile_rows_decoded = 0;
    std::uint64_t tiles_given = 0;
    // Rows first: a decoded row of tiles not yet all given.
    std::vector<std::uint8_t> pending_tiles, pending_palettes;
    std::size_t pending_next = 0, pending_count = 0;
    // Columns first: every tile, in rows-first order.
    std::vector<std::uint8_t> stored_tiles, stored_palettes;
    bool stored = false;
};

Picture_input::Picture_input(const Tile_layout& tile_layout, Picture_order tile_order)
    : layout(tile_layout), order(tile_order) {}

Picture_input::~Picture_input() = default;

std::optional<Picture_error> Picture_input::open(const std::string& path) {
    reading = std::make_unique<Reading>(layout, order, std::make_unique<File_source>(path));
    return reading->open();
}

std::optional<Picture_error> Picture_input::open(std::span<const std::uint8_t> bytes) {
    reading = std::make_unique<Reading>(layout, order, std::make_unique<Memory_source>(bytes));
    return reading->open();
}

const Picture_header& Picture_input::header() const {
    static const Picture_header none{0, 0, Picture_colours::indexed, 0};
    return reading ? reading->picture : none;
}

bool Picture_input::rest_unread() const {
    return reading && reading->rest_unread();
}

Picture_read Picture_input::read(std::uint8_t* tiles, std::uint8_t* palettes, std::size_t wanted) {
    if (!reading) return {0, error(Picture_problem::cannot_open, "No picture is open.")};
    return reading->read(tiles, palettes, wanted);
}

bool starts_as_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= SIGNATURE_BYTES && png_sig_cmp(bytes.data(), 0, SIGNATURE_BYTES) == 0;
}

}  // namespace zembrill
