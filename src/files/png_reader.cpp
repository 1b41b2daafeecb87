#include "files/png_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "files/png_decoder.h"
#include "files/tile_picture.h"

namespace zembrill {
namespace {

constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101;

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
std::array<std::int16_t, 256> grey_values(const Tile_layout& layout, int bit_depth, Grey_order greys) {
    std::array<std::int16_t, 256> value_of_level;
    value_of_level.fill(-1);
    for (int value = 0; value < (1 << layout.bits_per_pixel); ++value)
        value_of_level[pixel_colour(layout.bits_per_pixel, value, false, greys).r] =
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

std::string grey_list(const Tile_layout& layout, Grey_order greys) {
    std::string list;
    for (int value = 0; value < (1 << layout.bits_per_pixel); ++value)
        list += (value == 0 ? "" : ", ") +
                std::to_string(pixel_colour(layout.bits_per_pixel, value, false, greys).r);
    return list;
}

// A tile whose pixels do not share one palette number.
struct Mixed_tile {
    std::uint64_t column = 0, row = 0;
    int first_palette = 0, other_palette = 0;
};

Picture_error mixed_palettes_error(const Mixed_tile& tile, const Tile_layout& layout) {
    const std::uint64_t x = tile.column * TILE_SIDE, y = tile.row * TILE_SIDE;
    return picture_error(
        Picture_problem::mixed_palettes,
        "The tile at column " + std::to_string(tile.column) + ", row " + std::to_string(tile.row) +
            " (pixels " + std::to_string(x) + "," + std::to_string(y) + " to " + std::to_string(x + 7) + "," +
            std::to_string(y + 7) + ") mixes colours of palettes " + std::to_string(tile.first_palette) +
            " and " + std::to_string(tile.other_palette) + " (" + std::to_string(1 << layout.bits_per_pixel) +
            " colours each).");
}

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
    Reading(const Tile_layout& tile_layout, Picture_order tile_order, Grey_order grey_order,
            std::unique_ptr<Byte_source> source)
        : layout(tile_layout),
          order(tile_order),
          greys(grey_order),
          encoder(tile_layout),
          decoder(std::move(source)) {}

    // Reads the signature and the header, and makes room for a row of tiles.
    std::optional<Picture_error> open() {
        try {
            if (auto failed = decoder.open()) return remember(*failed);
            if (auto refused = accept_header()) return remember(*refused);
            pixel_rows.resize(std::size_t{TILE_SIDE} * picture.width);
            if (order == Picture_order::rows_first) {
                pending_tiles.resize(picture.tile_columns() * tile_bytes());
                pending_palettes.resize(picture.tile_columns());
            }
            if (auto failed = decoder.start_rows(one_byte_per_pixel, picture.width)) return remember(*failed);
        } catch (const std::bad_alloc&) {
            return remember(out_of_memory_error());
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
            return {0, remember(out_of_memory_error())};
        }
    }

    bool rest_unread() const { return decoder.rest_unread(); }

    Picture_header picture{0, 0, Picture_colours::indexed, 0, false, {}};  // zero until accepted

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

    // The checks in order: what the picture's colours are, then its size.
    std::optional<Picture_error> accept_header() {
        const Png_facts& facts = decoder.facts();
        if (auto colours = needs_colours(facts)) return colours;
        if (auto size = check_tile_size(facts)) return size;
        Picture_header accepted{facts.width,
                                facts.height,
                                facts.indexed() ? Picture_colours::indexed : Picture_colours::grey,
                                facts.bit_depth,
                                facts.interlaced,
                                facts.palette};
        const std::uint64_t all_bytes = accepted.tiles() * tile_bytes();
        if (order == Picture_order::columns_first && all_bytes > MAX_COLUMNS_FIRST_BYTES)
            return picture_error(Picture_problem::too_large_for_columns,
                                 "The picture is " + facts.size_text() +
                                     ", too large to read column by column: its tiles take " +
                                     std::to_string((all_bytes + (1 << 20) - 1) >> 20) + " MiB, more than " +
                                     std::to_string(MAX_COLUMNS_FIRST_BYTES >> 20) + " MiB.");
        picture = std::move(accepted);
        // 16-bit greys are given by their high byte: 8-bit levels.
        if (picture.colours == Picture_colours::grey) grey_value = grey_values(layout, grey_depth(), greys);
        return std::nullopt;
    }

    // The bits of the grey samples as they are decoded.
    int grey_depth() const { return std::min(picture.bit_depth, 8); }

    // Pixels whose values are not their samples: true colour, and greys
    // that may be see-through. The messages are for a caller that has no
    // colour reader to turn to.
    static std::optional<Picture_error> needs_colours(const Png_facts& facts) {
        if (!facts.grey() && !facts.indexed()) {
            const std::string kind = facts.alpha_channel() ? "RGB with alpha" : "RGB";
            return picture_error(Picture_problem::needs_colours, "The picture is in true colour (" + kind +
                                                                     "); save it with an indexed palette.");
        }
        if (facts.alpha_channel())
            return picture_error(Picture_problem::needs_colours,
                                 "The picture has an alpha channel; save it without transparency.");
        if (facts.grey() && facts.has_trns)
            return picture_error(Picture_problem::needs_colours,
                                 "The picture makes grey sample " + std::to_string(facts.trns_grey) +
                                     " see-through (a tRNS chunk); save it without transparency.");
        return std::nullopt;
    }

    // libpng's transformations: a byte per sample of at most 8 bits.
    static void one_byte_per_pixel(png_structp png, png_infop info) {
        const int depth = libpng().png_get_bit_depth(png, info);
        if (depth < 8) libpng().png_set_packing(png);
        if (depth == 16) libpng().png_set_strip_16(png);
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
        for (std::size_t y = 0; y < TILE_SIDE; ++y) {
            std::uint8_t* row = pixel_rows.data() + y * width;
            if (auto failed = decoder.read_row(row)) return {failed, std::nullopt};
            const auto picture_y = static_cast<std::uint32_t>(tile_rows_decoded * TILE_SIDE + y);
            if (picture.colours == Picture_colours::grey)
                if (auto unknown = map_greys(row, picture_y)) return {unknown, std::nullopt};
        }
        ++tile_rows_decoded;
        if (tile_rows_decoded == picture.tile_rows())
            if (auto failed = decoder.read_end()) return {failed, std::nullopt};
        return {std::nullopt, encode_tile_row(pixel_rows.data(), tiles, palettes)};
    }

    // Grey samples become values in place.
    std::optional<Picture_error> map_greys(std::uint8_t* row, std::uint32_t y) const {
        for (std::size_t x = 0; x < picture.width; ++x) {
            const std::int16_t value = grey_value[row[x]];
            if (value < 0)
                return picture_error(Picture_problem::unknown_grey,
                                     "Pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is grey " +
                                         std::to_string(sample_level(row[x], grey_depth())) +
                                         ", none of the " + std::to_string(1 << layout.bits_per_pixel) +
                                         " greys of " + std::string(layout.title) + " (" +
                                         grey_list(layout, greys) + ").");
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
    Grey_order greys;
    Tile_encoder encoder;
    Png_decoder decoder;
    std::vector<std::uint8_t> pixel_rows;  // eight rows of pixels, one byte each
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

Picture_input::Picture_input(const Tile_layout& tile_layout, Picture_order tile_order, Grey_order grey_order)
    : layout(tile_layout), order(tile_order), greys(grey_order) {}

Picture_input::~Picture_input() = default;

std::optional<Picture_error> Picture_input::open(const std::string& path) {
    reading = std::make_unique<Reading>(layout, order, greys, std::make_unique<File_source>(path));
    return reading->open();
}

std::optional<Picture_error> Picture_input::open(std::span<const std::uint8_t> bytes) {
    reading = std::make_unique<Reading>(layout, order, greys, std::make_unique<Memory_source>(bytes));
    return reading->open();
}

const Picture_header& Picture_input::header() const {
    static const Picture_header none{0, 0, Picture_colours::indexed, 0, false, {}};
    return reading ? reading->picture : none;
}

bool Picture_input::rest_unread() const {
    return reading && reading->rest_unread();
}

Picture_read Picture_input::read(std::uint8_t* tiles, std::uint8_t* palettes, std::size_t wanted) {
    if (!reading) return {0, picture_error(Picture_problem::cannot_open, "No picture is open.")};
    return reading->read(tiles, palettes, wanted);
}

bool starts_as_png(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t SIGNATURE[PNG_SIGNATURE_BYTES] = {0x89, 'P',  'N',  'G',
                                                                    '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= PNG_SIGNATURE_BYTES &&
           std::memcmp(bytes.data(), SIGNATURE, PNG_SIGNATURE_BYTES) == 0;
}

}  // namespace zembrill
