// Fuzzes the conversion of a picture read by its colours: a picture,
// converted by read_colour_picture as --image converts a picture in true
// colour, into tiles of a layout and palettes of a console's colours, found
// by a short search or given as a palette file. It must never crash, hang
// or take memory without bound (run it with -rss_limit_mb and
// -malloc_limit_mb), and every picture it converts must draw itself again:
// each tile, decoded from its pattern and looked up in its palette, gives
// the tile's pixels at the console's depth (the pixels as the colour reader
// gives them, each channel reduced here), a see-through pixel entry 0,
// which is then the transparent colour. Every refusal comes with its
// reason, and a partly see-through pixel is always refused.
//
// The picture is either a PNG file, every chunk given its right checksum
// first so that changes reach the code behind it, or pixels that this
// target writes as a PNG file: a table of colours and an index into it per
// pixel, so that changes make tiles that share colours, swap palettes or
// overflow them.
//
// Layout of an input:
//   byte 0   bits 0-3: the layout (its index in the format table, modulo
//            their number); bits 4-6: the palette format (its index among
//            the consoles', modulo their number and one: the last is none,
//            colours compared as the picture holds them); bit 7: pixels,
//            not a PNG file
//   byte 1   bits 0-1: the mirrors (none, h, v, hv); bits 2-5: the most
//            palettes (0: the console's own); bit 6: a colour for entry 0,
//            in the three bytes that follow; bit 7: palettes given (with a
//            palette format only)
//   then     with palettes given: the length of the palette file, two bytes
//            big-endian, and its bytes
//   then     the PNG file, or the pixels:
//              a byte: bits 0-2 the tiles across less one, bits 3-5 the
//              tiles down less one, bit 6 an alpha channel;
//              a byte: the colours of the table less one;
//              the table: red, green, blue, alpha each (alpha only with an
//              alpha channel);
//              an index per pixel, row by row, taken modulo the colours of the
//              table (0 where the input ends)
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "files/png_colours.h"
#include "fuzz_check.h"
#include "model/tile_format.h"
#include "palettes/console_colour.h"
#include "pipeline/colour_picture.h"

namespace {

using namespace zembrill;
using Bytes = std::vector<std::uint8_t>;

// Larger pictures are left alone: the search and the arrangement of their
// palettes would make each run slow, and small pictures reach the same code.
constexpr std::uint64_t MAX_PIXELS = 64 * 64;

constexpr std::chrono::milliseconds PALETTE_TIME{50};

constexpr Mirror_set MIRROR_SETS[] = {Mirror_set::none, Mirror_set::h, Mirror_set::v, Mirror_set::hv};

// A file that lives in memory, reached by a path as the program reaches its
// files: the picture and the palettes to use.
class Memory_file {
public:
    explicit Memory_file(const char* name) : descriptor(memfd_create(name, 0)) { CHECK(descriptor >= 0); }
    Memory_file(const Memory_file&) = delete;
    Memory_file& operator=(const Memory_file&) = delete;

    // The file holding `bytes` alone.
    std::string holding(std::span<const std::uint8_t> bytes) const {
        CHECK(ftruncate(descriptor, 0) == 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote =
                pwrite(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            CHECK(wrote > 0);
            done += static_cast<std::size_t>(wrote);
        }
        return "/proc/self/fd/" + std::to_string(descriptor);
    }

private:
    int descriptor;
};

std::uint32_t get_u32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           bytes[3];
}

void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Rewrites the checksum of every whole chunk after the signature.
void fix_checksums(Bytes& png) {
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = get_u32(png.data() + at);
        if (length > png.size() - at - 12) return;
        const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, length + 4));
        for (int i = 0; i < 4; ++i)
            png[at + 8 + length + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

void add_chunk(Bytes& png, const char* name, const Bytes& data) {
    put_u32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), name, name + 4);
    png.insert(png.end(), data.begin(), data.end());
    put_u32(png,
            static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// The pixels of an input as a PNG file of 8-bit RGB or RGBA.
Bytes written_png(std::span<const std::uint8_t> pixels) {
    const auto byte = [&](std::size_t at) { return at < pixels.size() ? pixels[at] : std::uint8_t{0}; };
    const std::uint32_t width = ((byte(0) & 7u) + 1) * TILE_SIDE,
                        height = ((byte(0) >> 3 & 7u) + 1) * TILE_SIDE;
    const bool alpha = (byte(0) & 0x40) != 0;
    const std::size_t channels = alpha ? 4 : 3;
    const std::size_t colours = std::size_t{byte(1)} + 1;
    const std::size_t indices = 2 + colours * channels;
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t colour = byte(indices + std::size_t{y} * width + x) % colours;
            for (std::size_t c = 0; c < channels; ++c) raw.push_back(byte(2 + colour * channels + c));
        }
    }
    Bytes compressed(compressBound(static_cast<uLong>(raw.size())));
    uLongf length = static_cast<uLongf>(compressed.size());
    CHECK(compress(compressed.data(), &length, raw.data(), static_cast<uLong>(raw.size())) == Z_OK);
    compressed.resize(length);
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    put_u32(header, width);
    put_u32(header, height);
    header.insert(header.end(), {8, static_cast<std::uint8_t>(alpha ? 6 : 2), 0, 0, 0});
    add_chunk(png, "IHDR", header);
    add_chunk(png, "IDAT", compressed);
    add_chunk(png, "IEND", {});
    return png;
}

// What the input asks for, and the PNG file; none when it ends first.
struct Fuzz_input {
    const Tile_layout* layout = nullptr;
    Mirror_set mirrors = Mirror_set::hv;
    Palette_request palettes;
    bool palettes_given = false;  // `given` holds the palette file's bytes
    Bytes given;
    Bytes png;
};

std::optional<Fuzz_input> parse(std::span<const std::uint8_t> data) {
    if (data.size() < 2) return std::nullopt;
    Fuzz_input input;
    const std::span<const Palette_layout> consoles = palette_layouts();
    input.layout = &tile_layouts()[(data[0] & 0x0F) % tile_layouts().size()];
    const std::size_t console = ((data[0] >> 4) & 7) % (consoles.size() + 1);
    input.palettes.format = console < consoles.size() ? &consoles[console] : nullptr;
    input.mirrors = MIRROR_SETS[data[1] & 3];
    if (const int most = (data[1] >> 2) & 0x0F; most > 0)
        input.palettes.most = static_cast<std::uint64_t>(most);
    input.palettes.time = PALETTE_TIME;
    std::size_t at = 2;
    if (data[1] & 0x40) {
        if (data.size() < at + 3) return std::nullopt;
        input.palettes.colour_zero = Picture_colour{data[at], data[at + 1], data[at + 2], false};
        at += 3;
    }
    if ((data[1] & 0x80) && input.palettes.format != nullptr) {
        if (data.size() < at + 2) return std::nullopt;
        const std::size_t length = std::size_t{data[at]} << 8 | data[at + 1];
        at += 2;
        if (data.size() < at + length) return std::nullopt;
        input.given.assign(data.begin() + static_cast<long>(at),
                           data.begin() + static_cast<long>(at + length));
        input.palettes_given = true;
        at += length;
    }
    if (data[0] & 0x80) {
        input.png = written_png(data.subspan(at));
    } else {
        input.png.assign(data.begin() + static_cast<long>(at), data.end());
        fix_checksums(input.png);
    }
    return input;
}

// The pixels of the picture, as the colour reader gives them; none when it
// refuses the picture or it is larger than these runs take.
struct Pixels {
    std::uint32_t width = 0, height = 0;
    std::vector<Rgba> rgba;  // row by row
};

std::optional<Pixels> read_pixels(std::span<const std::uint8_t> png, bool& refused) {
    Picture_colour_input input;
    refused = true;
    if (input.open(png)) return std::nullopt;
    const Colour_picture_header& header = input.header();
    refused = false;
    if (std::uint64_t{header.width} * header.height > MAX_PIXELS) return std::nullopt;
    Pixels pixels{header.width, header.height, {}};
    std::vector<Rgba> row(header.tile_row_pixels());
    for (std::uint64_t tile_row = 0; tile_row < header.tile_rows(); ++tile_row) {
        if (input.read_tile_row(row)) {
            refused = true;
            return std::nullopt;
        }
        pixels.rgba.insert(pixels.rgba.end(), row.begin(), row.end());
    }
    return pixels;
}

// A pixel's colour at `bits` bits a channel: its top bits; alpha 0 is the
// transparent colour.
Console_colour at_depth(const Rgba& pixel, int bits) {
    if (pixel.a == 0) return Console_colour::transparent();
    const auto reduce = [bits](std::uint8_t value) { return static_cast<std::uint8_t>(value >> (8 - bits)); };
    return {reduce(pixel.r), reduce(pixel.g), reduce(pixel.b), false};
}

// The colour that entry `entry` of `palette` shows. The palette file holds 0,
// black, in an entry that no tile needed, and a tile of black may be drawn
// with it; without a console there is no file, and every entry drawn must hold
// a colour.
std::optional<Console_colour> entry_colour(const Palette& palette, int entry, bool filed) {
    const auto at = static_cast<std::size_t>(entry);
    if (at < palette.size() && palette[at]) return palette[at];
    if (filed) return Console_colour{};
    return std::nullopt;
}

void check_conversion(const Fuzz_input& input, const Pixels& pixels, const Converted_picture& picture) {
    const Tile_layout& layout = *input.layout;
    const std::size_t palette_size = std::size_t{1} << layout.bits_per_pixel;
    const std::uint64_t columns = pixels.width / TILE_SIDE, rows = pixels.height / TILE_SIDE;
    CHECK(picture.width == pixels.width && picture.height == pixels.height);
    CHECK(picture.tiles() == columns * rows);
    CHECK(picture.tile_palette.size() == picture.tile_pattern.size());
    CHECK(picture.tile_bytes == static_cast<std::size_t>(layout.bytes));
    CHECK(picture.patterns.size() % picture.tile_bytes == 0);
    const std::size_t patterns = picture.patterns.size() / picture.tile_bytes;
    CHECK(!picture.palettes.empty() && picture.figures.count == picture.palettes.size());
    for (const Palette& palette : picture.palettes) CHECK(palette.size() <= palette_size);
    if (!input.palettes_given) {
        const std::uint64_t most =
            input.palettes.most
                ? *input.palettes.most
                : static_cast<std::uint64_t>(default_most_palettes(input.palettes.format).value_or(256));
        CHECK(picture.palettes.size() <= most);
    } else {
        const std::size_t palette_bytes =
            palette_size * static_cast<std::size_t>(input.palettes.format->entry_bytes);
        CHECK(picture.palettes.size() * palette_bytes == input.given.size());
    }

    const int bits = channel_bits(input.palettes.format);
    const bool filed = input.palettes.format != nullptr;
    for (std::uint64_t t = 0; t < picture.tiles(); ++t) {
        CHECK(picture.tile_pattern[t] < patterns);
        CHECK(picture.tile_palette[t] < picture.palettes.size());
        const Palette& palette = picture.palettes[picture.tile_palette[t]];
        const std::uint8_t* pattern = picture.patterns.data() + picture.tile_pattern[t] * picture.tile_bytes;
        for (int y = 0; y < TILE_SIDE; ++y) {
            for (int x = 0; x < TILE_SIDE; ++x) {
                const std::size_t at =
                    (t / columns * TILE_SIDE + static_cast<std::size_t>(y)) * pixels.width +
                    t % columns * TILE_SIDE + static_cast<std::size_t>(x);
                const Console_colour expected = at_depth(pixels.rgba[at], bits);
                const int value = pixel_value(layout, pattern, y, x);
                if (expected.is_transparent) CHECK(value == 0);
                CHECK(entry_colour(palette, value, filed) == expected);
            }
        }
    }
}

bool partly_see_through(const Pixels& pixels) {
    for (const Rgba& pixel : pixels.rgba)
        if (pixel.a != 0 && pixel.a != 255) return true;
    return false;
}

void check_refusal(const Fuzz_input& input, const Scan_result& failure) {
    if (const auto* picture = std::get_if<Picture_failure>(&failure)) {
        CHECK(!picture->message.empty());
    } else if (const auto* limit = std::get_if<Palette_limit>(&failure)) {
        CHECK(!input.palettes_given && limit->needed > limit->most && limit->lower_bound <= limit->needed);
    } else {
        // The picture and the palettes are in memory: neither fails to open or to be read.
        const auto* file = std::get_if<Palette_file_failure>(&failure);
        CHECK(file != nullptr && input.palettes_given);
        CHECK(file->problem != Palette_file_failure::Problem::not_found &&
              file->problem != Palette_file_failure::Problem::unreadable);
    }
}

Memory_file& picture_file() {
    static Memory_file file("picture");
    return file;
}

Memory_file& palette_file() {
    static Memory_file file("palettes");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<Fuzz_input> input = parse({data, size});
    if (!input) return 0;
    bool refused = false;
    const std::optional<Pixels> pixels = read_pixels(input->png, refused);
    if (!pixels && !refused) return 0;  // too large for these runs

    Scan_request request;
    request.input_path = picture_file().holding(input->png);
    request.layout = input->layout;
    request.mirrors = input->mirrors;
    request.palettes = input->palettes;
    if (input->palettes_given) request.palettes.given_path = palette_file().holding(input->given);
    const auto converted = read_colour_picture(request, {});
    if (const auto* failure = std::get_if<Scan_result>(&converted)) {
        check_refusal(*input, *failure);
        return 0;
    }
    // What the reader refuses, the conversion cannot have read.
    CHECK(pixels);
    CHECK(!partly_see_through(*pixels));
    check_conversion(*input, *pixels, std::get<Converted_picture>(converted));
    return 0;
}
