// The libpng side of reading a PNG file, shared by the two picture readers
// of this folder: the tiles of values (png_reader) and the pixels as
// colours (png_colours). For use within files/ only: it brings in libpng's
// header, which the rest of the program never sees, and the table of its
// functions (picture_libraries).
//
// libpng reports errors by longjmp, so each call into it is in a function
// of its own that sets the jump point and holds nothing that needs
// destroying; memory is taken outside those functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/input_file.h"
#include "files/picture_libraries.h"
#include "files/png_reader.h"

namespace zembrill {

constexpr std::size_t PNG_SIGNATURE_BYTES = 8;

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

    std::size_t read(std::uint8_t* out, std::size_t size) override;
    bool failed() const override { return false; }

private:
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

// libpng asks for a few bytes at a time: the file is read in large pieces.
class File_source final : public Byte_source {
public:
    explicit File_source(std::string file_path) : path(std::move(file_path)) {}

    bool open() override;
    std::size_t read(std::uint8_t* out, std::size_t size) override;
    bool failed() const override { return has_failed; }
    int error_number() const override { return file.error(); }

private:
    std::string path;
    Input_file file;
    std::vector<std::uint8_t> buffer;
    std::size_t next = 0, filled = 0;
    bool at_end = false, has_failed = false;
};

Picture_error picture_error(Picture_problem problem, std::string message);
Picture_error out_of_memory_error();

// What the chunks before the image data say.
struct Png_facts {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0;    // bits per sample: 1, 2, 4, 8 or 16
    int colour_type = 0;  // libpng's PNG_COLOR_TYPE_*
    bool interlaced = false;
    bool has_trns = false;        // a tRNS chunk
    std::uint16_t trns_grey = 0;  // in a grey picture, the sample its tRNS chunk makes see-through
    // In an indexed picture, the colours of its PLTE chunk, each with its
    // alpha from the tRNS chunk, 255 past the chunk's end or without one.
    std::vector<Rgba> palette;

    bool indexed() const { return colour_type == PNG_COLOR_TYPE_PALETTE; }
    bool grey() const { return (colour_type & PNG_COLOR_MASK_COLOR) == 0; }
    bool alpha_channel() const { return (colour_type & PNG_COLOR_MASK_ALPHA) != 0; }
    std::string size_text() const;  // "W x H pixels"
};

// The checks of size both readers make, in this order: whole tiles, then
// a width that a row of tiles may have.
std::optional<Picture_error> check_tile_size(const Png_facts& facts);

// One PNG file read through libpng, a row of pixels at a time, with the
// transformations a reader sets. It stops reading image data that goes on
// far past the last row (see `rest_unread`). An interlaced picture is
// decoded whole when its first row is asked for, up to
// MAX_INTERLACED_BYTES, and its rows then given in turn.
class Png_decoder {
public:
    explicit Png_decoder(std::unique_ptr<Byte_source> byte_source);
    Png_decoder(const Png_decoder&) = delete;
    Png_decoder& operator=(const Png_decoder&) = delete;
    ~Png_decoder();

    // Opens the source and reads the signature and every chunk before the
    // image data; then `facts` holds what they say.
    std::optional<Picture_error> open();

    const Png_facts& facts() const { return known; }

    // Sets a reader's transformations, called within libpng's error handling.
    using Row_transforms = void (*)(png_structp png, png_infop info);

    // Sets `transforms` (and libpng's interlace handling) and checks that
    // a row then takes `row_bytes`. An interlaced picture whose rows take
    // more than MAX_INTERLACED_BYTES is refused. Takes no memory for rows.
    std::optional<Picture_error> start_rows(Row_transforms transforms, std::size_t row_bytes);

    // Decodes the next row into `row`, room for `row_bytes`. Memory may
    // run out for an interlaced picture (std::bad_alloc).
    std::optional<Picture_error> read_row(std::uint8_t* row);

    // After the last row: reads the chunks after the image data, up to the
    // end chunk, unless reading stopped past the last row.
    std::optional<Picture_error> read_end();

    // True once the last row is decoded when the image data goes on past
    // it: more than the end of its zlib stream, in the stream or in IDAT
    // chunks after it. Reading stops there, so that the time taken follows
    // the picture, not what its data would inflate to; the rest of the file
    // is not read. The chunk that holds the last row is still read to its
    // end and its checksum checked.
    bool rest_unread() const { return stopped_past_rows; }

private:
    // The chunk libpng reads; the checksum is kept for IDAT chunks only.
    struct Chunk_read {
        png_uint_32 name = 0;
        png_uint_32 length = 0;
        png_uint_32 data_read = 0;  // of its data
        std::uint32_t crc = 0;      // of its name and the data read: the CRC-32 of PNG and gzip
    };

    bool read_signature();
    bool read_header();
    void learn_facts();
    bool set_transforms(Row_transforms transforms);
    bool decode_row(std::uint8_t* row);
    bool finish_image();
    std::optional<Picture_error> decode_interlaced();
    std::uint8_t* interlaced_row(std::uint32_t y);
    Picture_error read_failure() const;
    Picture_error failure() const;

    static void on_error(png_structp png, png_const_charp message);
    static void on_warning(png_structp, png_const_charp) {}
    static void read_data(png_structp png, png_bytep data, std::size_t length);
    static void on_row_decoded(png_structp png, png_row_infop, png_bytep);
    void read_exactly(std::uint8_t* data, std::size_t length);
    void follow_chunk(const std::uint8_t* data, std::size_t length);
    void watch_past_rows(std::size_t length);
    void check_rest_of_chunk();

    std::unique_ptr<Byte_source> source;
    png_structp png = nullptr;
    png_infop info = nullptr;
    Png_facts known;
    std::size_t row_size = 0;
    int passes = 1;
    std::uint32_t rows_given = 0;

    // An interlaced picture, decoded whole: in blocks of `block_rows` rows
    // (whole rows of tiles), each taken as the first pass reaches it so
    // that memory follows the data that came, and let go once its rows are
    // given.
    std::vector<std::unique_ptr<std::uint8_t[]>> interlaced_blocks;
    std::size_t block_rows = TILE_SIDE;
    bool interlaced_decoded = false;
    int pass_now = 0;  // the pass being decoded

    bool ended_early = false;
    char reason[200] = {};
    Chunk_read chunk;
    bool last_row_decoded = false;
    bool rows_chunk_checked = false;  // libpng has read the checksum of the chunk of the last row
    std::size_t data_past_rows = 0;
    bool stopped_past_rows = false;
};

}  // namespace zembrill
