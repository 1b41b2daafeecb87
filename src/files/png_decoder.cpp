#include "files/png_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// Reading stops past the last row by the row that libpng has decoded and the
// place in the file that it reads.
#if !defined(PNG_READ_USER_TRANSFORM_SUPPORTED) || !defined(PNG_USER_TRANSFORM_INFO_SUPPORTED) || \
    !defined(PNG_IO_STATE_SUPPORTED)
#error "libpng without user transforms or its I/O state"
#endif

namespace zembrill {
namespace {

constexpr std::uint32_t PNG_MAX_SIDE = 0x7FFFFFFF;
constexpr std::size_t FILE_BUFFER_BYTES = std::size_t{64} << 10;
constexpr int ADAM7_PASSES = 7;
// Past the last row, the image data holds only the end of its zlib stream:
// the end of the last block and the stream's checksum, a few bytes. libpng
// would inflate whatever more follows, a kilobyte at a time, and then read
// every IDAT chunk after the stream: reading stops past this much. What
// libpng holds when the last row is decoded (it reads at most 8 KiB at a
// time) is still inflated, some megabytes at worst.
constexpr std::size_t MAX_IMAGE_DATA_PAST_ROWS = 1024;
constexpr std::size_t CHUNK_CRC_BYTES = 4;
// An interlaced picture is kept in blocks of whole rows of tiles, of about
// this much at least, so that a narrow picture is not thousands of blocks.
constexpr std::size_t INTERLACED_BLOCK_BYTES = std::size_t{1} << 20;
// A chunk's name as libpng reads it, its first letter in the high byte.
constexpr png_uint_32 IMAGE_DATA_CHUNK = 0x49444154;  // "IDAT"

std::string mebibytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

}  // namespace

std::size_t Memory_source::read(std::uint8_t* out, std::size_t size) {
    const std::size_t take = std::min(size, bytes.size() - position);
    if (take > 0) std::memcpy(out, bytes.data() + position, take);
    position += take;
    return take;
}

bool File_source::open() {
    if (!file.open(path)) return false;
    buffer.resize(FILE_BUFFER_BYTES);
    return true;
}

std::size_t File_source::read(std::uint8_t* out, std::size_t size) {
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

Picture_error picture_error(Picture_problem problem, std::string message) {
    return {problem, std::move(message)};
}

Picture_error out_of_memory_error() {
    return picture_error(Picture_problem::out_of_memory, "Not enough memory to read the picture.");
}

std::string Png_facts::size_text() const {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::optional<Picture_error> check_tile_size(const Png_facts& facts) {
    if (facts.width % TILE_SIDE != 0 || facts.height % TILE_SIDE != 0)
        return picture_error(
            Picture_problem::not_whole_tiles,
            "The picture is " + facts.size_text() + "; its width and height must be multiples of 8.");
    if (facts.width > MAX_PICTURE_WIDTH)
        return picture_error(Picture_problem::too_wide,
                             "The picture is " + std::to_string(facts.width) + " pixels wide; at most " +
                                 std::to_string(MAX_PICTURE_WIDTH) + " can be read.");
    return std::nullopt;
}

Png_decoder::Png_decoder(std::unique_ptr<Byte_source> byte_source) : source(std::move(byte_source)) {
    png = libpng().png_create_read_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
    if (png != nullptr) info = libpng().png_create_info_struct(png);
}

Png_decoder::~Png_decoder() {
    libpng().png_destroy_read_struct(&png, &info, nullptr);
}

std::optional<Picture_error> Png_decoder::open() {
    if (png == nullptr || info == nullptr) return out_of_memory_error();
    if (!source->open()) {
        Picture_error unopened = picture_error(Picture_problem::cannot_open, "The file cannot be opened.");
        unopened.error_number = source->error_number();
        return unopened;
    }
    if (!read_signature())
        return source->failed() ? read_failure() : picture_error(Picture_problem::not_png, "Not a PNG file.");
    if (!read_header()) return failure();
    learn_facts();
    return std::nullopt;
}

std::optional<Picture_error> Png_decoder::start_rows(Row_transforms transforms, std::size_t row_bytes) {
    if (!set_transforms(transforms)) return failure();
    if (libpng().png_get_rowbytes(png, info) != row_bytes) {
        std::snprintf(reason, sizeof reason, "unexpected row size");
        return failure();
    }
    row_size = row_bytes;
    block_rows = TILE_SIDE * std::max<std::size_t>(1, INTERLACED_BLOCK_BYTES / (TILE_SIDE * row_bytes));
    const std::uint64_t image_bytes = std::uint64_t{known.height} * row_bytes;
    if (known.interlaced && image_bytes > MAX_INTERLACED_BYTES)
        return picture_error(Picture_problem::too_large_interlaced,
                             "The picture is " + known.size_text() +
                                 ", too large to read interlaced: its rows take " + mebibytes(image_bytes) +
                                 ", more than " + mebibytes(MAX_INTERLACED_BYTES) + ".");
    return std::nullopt;
}

std::optional<Picture_error> Png_decoder::read_row(std::uint8_t* row) {
    if (!known.interlaced) {
        if (!decode_row(row)) return failure();
        ++rows_given;
        return std::nullopt;
    }
    if (!interlaced_decoded) {
        if (auto failed = decode_interlaced()) return failed;
        interlaced_decoded = true;
    }
    std::unique_ptr<std::uint8_t[]>& block = interlaced_blocks[rows_given / block_rows];
    std::memcpy(row, block.get() + (rows_given % block_rows) * row_size, row_size);
    if (++rows_given % block_rows == 0 || rows_given == known.height) block.reset();
    return std::nullopt;
}

std::optional<Picture_error> Png_decoder::read_end() {
    if (!finish_image()) return failure();
    return std::nullopt;
}

bool Png_decoder::read_signature() {
    std::uint8_t signature[PNG_SIGNATURE_BYTES];
    return source->read(signature, sizeof signature) == sizeof signature && starts_as_png(signature);
}

bool Png_decoder::read_header() {
    if (setjmp(png_jump_buffer(png))) return false;
    libpng().png_set_read_fn(png, this, read_data);
    libpng().png_set_sig_bytes(png, static_cast<int>(PNG_SIGNATURE_BYTES));
    // The picture's own checks give clearer messages than libpng's limits.
    libpng().png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
    // Only the pixels matter: the gamma, texts and profiles go unread, so
    // that none of them can fail the picture. PLTE and tRNS are still read.
    libpng().png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    libpng().png_read_info(png, info);
    return true;
}

// libpng's getters: none of them fails.
void Png_decoder::learn_facts() {
    png_uint_32 width = 0, height = 0;
    int interlace = 0;
    libpng().png_get_IHDR(png, info, &width, &height, &known.bit_depth, &known.colour_type, &interlace,
                          nullptr, nullptr);
    known.width = width;
    known.height = height;
    known.interlaced = interlace != PNG_INTERLACE_NONE;
    png_bytep alpha = nullptr;
    int alpha_entries = 0;
    png_color_16p see_through = nullptr;
    known.has_trns = libpng().png_get_tRNS(png, info, &alpha, &alpha_entries, &see_through) != 0;
    if (known.has_trns && see_through != nullptr) known.trns_grey = see_through->gray;
    png_colorp colours = nullptr;
    int entries = 0;
    if (!known.indexed() || libpng().png_get_PLTE(png, info, &colours, &entries) == 0) return;
    for (int i = 0; i < entries; ++i) {
        const std::uint8_t a = alpha != nullptr && i < alpha_entries ? alpha[i] : 255;
        known.palette.push_back({colours[i].red, colours[i].green, colours[i].blue, a});
    }
}

bool Png_decoder::set_transforms(Row_transforms transforms) {
    if (setjmp(png_jump_buffer(png))) return false;
    transforms(png, info);
    passes = libpng().png_set_interlace_handling(png);
    libpng().png_set_read_user_transform_fn(png, on_row_decoded);
    libpng().png_read_update_info(png, info);
    return true;
}

// A stop past the last row comes once that row is in `row`: libpng reads
// on only after it has copied the row out.
bool Png_decoder::decode_row(std::uint8_t* row) {
    if (setjmp(png_jump_buffer(png))) return stopped_past_rows;
    libpng().png_read_row(png, row, nullptr);
    return true;
}

bool Png_decoder::finish_image() {
    if (stopped_past_rows) return true;
    if (setjmp(png_jump_buffer(png))) return stopped_past_rows;
    libpng().png_read_end(png, nullptr);
    return true;
}

// libpng visits every row in every pass and writes into the rows the pass
// holds. The first pass holds the first row of each row of tiles, so each
// block is taken as the first pass reaches it, in order.
std::optional<Picture_error> Png_decoder::decode_interlaced() {
    for (pass_now = 0; pass_now < passes; ++pass_now) {
        for (std::uint32_t y = 0; y < known.height; ++y)
            if (!decode_row(interlaced_row(y))) return failure();
    }
    return std::nullopt;
}

std::uint8_t* Png_decoder::interlaced_row(std::uint32_t y) {
    const std::size_t block = y / block_rows;
    if (block == interlaced_blocks.size()) {
        // Not cleared: by the last pass libpng has written every byte, a
        // pixel at a time (a byte per pixel at least), and before it no
        // row is given. The pages not yet written take no memory.
        const std::size_t rows = std::min<std::size_t>(block_rows, known.height - y);
        interlaced_blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(rows * row_size));
    }
    return interlaced_blocks[block].get() + (y % block_rows) * row_size;
}

// The file could not be read part-way, with the system's reason.
Picture_error Png_decoder::read_failure() const {
    Picture_error failed = picture_error(Picture_problem::read_failed, "The file could not be read.");
    failed.error_number = source->error_number();
    return failed;
}

// Why the last call into libpng failed.
Picture_error Png_decoder::failure() const {
    if (source->failed()) return read_failure();
    if (ended_early)
        return picture_error(Picture_problem::truncated, "The PNG file ends before its picture does.");
    const std::string text = reason;
    if (text == "Not enough image data") {
        if (known.interlaced)
            return picture_error(Picture_problem::missing_rows,
                                 "The image data ends in pass " + std::to_string(pass_now + 1) + " of the " +
                                     std::to_string(ADAM7_PASSES) + " passes of its interlacing.");
        return picture_error(Picture_problem::missing_rows,
                             "The image data ends after " + std::to_string(rows_given) + " of the " +
                                 std::to_string(known.height) + " rows the header gives.");
    }
    if (text.starts_with("Out of memory") || text.starts_with("Insufficient memory"))
        return out_of_memory_error();
    return picture_error(Picture_problem::damaged, "The PNG file is damaged: " + text + ".");
}

void Png_decoder::on_error(png_structp png, png_const_charp message) {
    auto* self = static_cast<Png_decoder*>(libpng().png_get_error_ptr(png));
    std::snprintf(self->reason, sizeof self->reason, "%s", message);
    libpng().png_longjmp(png, 1);
}

void Png_decoder::read_data(png_structp png, png_bytep data, std::size_t length) {
    auto* self = static_cast<Png_decoder*>(libpng().png_get_io_ptr(png));
    self->read_exactly(data, length);
    self->follow_chunk(data, length);
    if (self->last_row_decoded) self->watch_past_rows(length);
}

void Png_decoder::read_exactly(std::uint8_t* data, std::size_t length) {
    if (source->read(data, length) == length) return;
    ended_early = true;
    libpng().png_error(png, "the file ends early");
}

// Keeps the name, the length and the checksum so far of the chunk that
// libpng reads, from the bytes it asks for at each place.
void Png_decoder::follow_chunk(const std::uint8_t* data, std::size_t length) {
    const png_uint_32 place = libpng().png_get_io_state(png) & PNG_IO_MASK_LOC;
    if (place == PNG_IO_CHUNK_HDR) {  // the length and the name, read at once
        chunk = {png_get_uint_32(data + 4), png_get_uint_32(data), 0, 0};
        chunk.crc = isal().crc32_gzip_refl(0, data + 4, 4);
    } else if (place == PNG_IO_CHUNK_DATA) {
        chunk.data_read += static_cast<png_uint_32>(length);
        // Reading stops only inside image data: only its checksums may be needed.
        if (chunk.name == IMAGE_DATA_CHUNK) chunk.crc = isal().crc32_gzip_refl(chunk.crc, data, length);
    }
}

// libpng gives each row to this transform after its own, once the row's
// data is all read and before the row is copied out: whatever it reads
// after the last row of the last pass lies past the picture.
void Png_decoder::on_row_decoded(png_structp png, png_row_infop, png_bytep) {
    auto* self = static_cast<Png_decoder*>(libpng().png_get_io_ptr(png));
    if (libpng().png_get_current_pass_number(png) + 1 == self->passes &&
        libpng().png_get_current_row_number(png) + 1 == self->known.height)
        self->last_row_decoded = true;
}

// Counts the image data read past the last row, and stops when there is
// more than the end of a zlib stream takes.
void Png_decoder::watch_past_rows(std::size_t length) {
    // Past the last row, libpng reads on in the data of the chunk that
    // holds it, if at all, until it reads that chunk's checksum.
    if ((libpng().png_get_io_state(png) & PNG_IO_MASK_LOC) != PNG_IO_CHUNK_DATA) {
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
    libpng().png_error(png, "reading stops past the last row");
}

// Reads the rest of the chunk without libpng, and fails it as libpng
// fails an IDAT chunk whose checksum is wrong.
void Png_decoder::check_rest_of_chunk() {
    std::uint8_t piece[4096];
    for (std::uint32_t left = chunk.length - chunk.data_read; left > 0;) {
        const std::uint32_t take = std::min<std::uint32_t>(left, sizeof piece);
        read_exactly(piece, take);
        chunk.crc = isal().crc32_gzip_refl(chunk.crc, piece, take);
        left -= take;
    }
    std::uint8_t stored[CHUNK_CRC_BYTES];
    read_exactly(stored, sizeof stored);
    if (png_get_uint_32(stored) != chunk.crc) libpng().png_chunk_error(png, "CRC error");
}

}  // namespace zembrill
