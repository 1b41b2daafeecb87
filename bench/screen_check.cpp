// Draws the screen that a converter's outputs make (tile data, map,
// attributes, palettes) and compares it with the picture they were made
// from, pixel by pixel at the console's 5 bits a channel: how
// bench/peer_table.sh checks that zembrill and the peer converters give
// the same screens. It reads the picture with libpng alone and the outputs
// by the consoles' documented layouts, nothing of zembrill's.
//
//   screen_check PICTURE --tiles FILE --map FILE --palettes FILE [OPTION...]
//
//   --bpp 1|2|4            tiles of 1 bpp (a byte a row), GB 2bpp (default), SNES 4bpp
//   --known FILE           tiles loaded before those of --tiles, numbered first
//   --map-layout NAME      cgb (a byte a tile, attributes in --attr; the default),
//                          cgb-pairs (tile byte and attribute byte in turn),
//                          snes, gba (16-bit little-endian entries)
//   --attr FILE            the attribute bytes of a cgb map
//   --entry-palettes FILE  one byte per map entry: its palette (instead of the entry's field)
//   --entry-palette-bytes 2  two bytes (little-endian) per entry in that file
//   --palette-size N       colours per palette in the palette file (default 2^bpp)
//   --tile-base N          the tile number of the first tile
//   --palette-base N       the palette number of the first palette
//   --bank-wrap N          tile numbers wrap at 256 within a bank, and bank 1 starts
//                          at tile N of the data (a cgb map; without it the bank
//                          bit is bit 8 of the tile number)
//   --columns-first        the map goes down each column of tiles, then across
//   --slice X,Y,W,H        the picture is the rectangle at pixel (X, Y), W x H tiles
//   --transparent-drawn COLOUR  the converter writes the transparent colour into its
//                          palettes as RRGGBB, at any entry: a transparent pixel
//                          is right where the screen shows that colour
//   --background COLOUR    tiles wholly of RRGGBB, RGB (or "transparent") are left out of
//                          the outputs: their map entries are not looked at
//
//   screen_check slice PICTURE X,Y,W,H OUT
//
// writes the rectangle at pixel (X, Y), W x H tiles, of PICTURE to OUT as
// an RGBA picture: what a converter without a slice option is given.
//
// A pixel of alpha under 128 is transparent, and then must be drawn with
// entry 0 of its palette, which both converters give the transparent
// colour in a picture that has one. It prints "same" or how many pixels
// differ and the first of them, and exits 0, 1 (they differ) or 2 (the
// outputs cannot be read).
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using bench::read_rgba;
using bench::Rgba_picture;

std::optional<std::vector<std::uint8_t>> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A colour of the screen: 5 bits a channel, or transparent.
struct Shade {
    int r = 0, g = 0, b = 0;
    bool transparent = false;
    bool operator==(const Shade&) const = default;
};

std::string shown(const Shade& shade) {
    if (shade.transparent) return "transparent";
    char text[32];
    std::snprintf(text, sizeof text, "%02d,%02d,%02d", shade.r, shade.g, shade.b);
    return text;
}

struct Options {
    const char* picture = nullptr;
    std::string tiles, known, map, attr, palettes, entry_palettes, layout = "cgb";
    int bpp = 2;
    int palette_size = 0;
    int entry_palette_bytes = 1;
    int tile_base = 0, palette_base = 0;
    std::optional<int> bank_wrap;
    bool columns_first = false;
    std::uint32_t slice_x = 0, slice_y = 0, slice_w = 0, slice_h = 0;
    bool sliced = false;
    std::optional<Shade> background;
    std::optional<Shade> transparent_drawn;
};

// One entry of the map, read.
struct Entry {
    int tile = 0;
    int palette = 0;
    bool flip_x = false, flip_y = false;
};

// The value of pixel (x, y) of a tile in the layout of `bpp`.
int pixel_value(const std::uint8_t* tile, int bpp, int x, int y) {
    const int bit = 7 - x;
    switch (bpp) {
        case 1: return tile[y] >> bit & 1;
        case 2: return (tile[2 * y] >> bit & 1) | (tile[2 * y + 1] >> bit & 1) << 1;
        default:
            return (tile[2 * y] >> bit & 1) | (tile[2 * y + 1] >> bit & 1) << 1 |
                   (tile[16 + 2 * y] >> bit & 1) << 2 | (tile[16 + 2 * y + 1] >> bit & 1) << 3;
    }
}

class Screen_reader {
public:
    explicit Screen_reader(const Options& given) : options(given) {}

    // The outputs read; the reason when one cannot be.
    std::optional<std::string> load(std::size_t entries) {
        for (const std::string* path : {&options.known, &options.tiles}) {
            if (path->empty()) continue;
            const auto bytes = read_bytes(*path);
            if (!bytes) return "cannot read " + *path;
            tile_data.insert(tile_data.end(), bytes->begin(), bytes->end());
        }
        const auto map_bytes = read_bytes(options.map);
        if (!map_bytes) return "cannot read the map " + options.map;
        map = *map_bytes;
        const std::size_t entry_bytes = options.layout == "cgb" ? 1 : 2;
        if (map.size() < entries * entry_bytes)
            return "the map holds fewer entries than the picture has tiles";
        if (options.layout == "cgb") {
            const auto attr_bytes = read_bytes(options.attr);
            if (!attr_bytes || attr_bytes->size() < entries) return "no attribute byte for every tile";
            attr = *attr_bytes;
        }
        if (!options.entry_palettes.empty()) {
            const auto bytes = read_bytes(options.entry_palettes);
            const std::size_t width = static_cast<std::size_t>(options.entry_palette_bytes);
            if (!bytes || bytes->size() < entries * width) return "no palette number for every tile";
            entry_palettes = *bytes;
        }
        const auto palette_bytes = read_bytes(options.palettes);
        if (!palette_bytes) return "cannot read the palettes " + options.palettes;
        for (std::size_t i = 0; i + 1 < palette_bytes->size(); i += 2) {
            const int word = (*palette_bytes)[i] | (*palette_bytes)[i + 1] << 8;
            colours.push_back({word & 31, word >> 5 & 31, word >> 10 & 31, false});
        }
        return std::nullopt;
    }

    Entry entry(std::size_t i) const {
        Entry read;
        if (options.layout == "cgb" || options.layout == "cgb-pairs") {
            const int number = options.layout == "cgb" ? map[i] : map[2 * i];
            const int attributes = options.layout == "cgb" ? attr[i] : map[2 * i + 1];
            const int bank = attributes >> 3 & 1;
            read.palette = attributes & 7;
            read.flip_x = (attributes >> 5 & 1) != 0;
            read.flip_y = (attributes >> 6 & 1) != 0;
            if (options.bank_wrap)
                read.tile = (bank != 0 ? *options.bank_wrap : 0) + ((number - options.tile_base) & 255);
            else
                read.tile = (bank << 8 | number) - options.tile_base;
        } else {
            const int word = map[2 * i] | map[2 * i + 1] << 8;
            const bool snes = options.layout == "snes";
            read.tile = (word & 1023) - options.tile_base;
            read.palette = snes ? word >> 10 & 7 : word >> 12 & 15;
            read.flip_x = (word >> (snes ? 14 : 10) & 1) != 0;
            read.flip_y = (word >> (snes ? 15 : 11) & 1) != 0;
        }
        if (!entry_palettes.empty())
            read.palette = options.entry_palette_bytes == 2
                               ? entry_palettes[2 * i] | entry_palettes[2 * i + 1] << 8
                               : entry_palettes[i];
        read.palette -= options.palette_base;
        return read;
    }

    // The colour the screen shows at pixel (x, y) of the tile of entry `i`;
    // nothing when the entry names a tile or a colour that is not there.
    std::optional<Shade> shade(const Entry& read, int x, int y, bool has_transparent) const {
        const std::size_t tile_bytes = static_cast<std::size_t>(8 * options.bpp);
        if (read.tile < 0 || (static_cast<std::size_t>(read.tile) + 1) * tile_bytes > tile_data.size())
            return std::nullopt;
        const std::uint8_t* tile = tile_data.data() + static_cast<std::size_t>(read.tile) * tile_bytes;
        const int value = pixel_value(tile, options.bpp, read.flip_x ? 7 - x : x, read.flip_y ? 7 - y : y);
        if (value == 0 && has_transparent) return Shade{0, 0, 0, true};
        const int size = options.palette_size != 0 ? options.palette_size : 1 << options.bpp;
        const long at = static_cast<long>(read.palette) * size + value;
        if (read.palette < 0 || at >= static_cast<long>(colours.size())) return std::nullopt;
        return colours[static_cast<std::size_t>(at)];
    }

    std::size_t tiles() const { return tile_data.size() / static_cast<std::size_t>(8 * options.bpp); }

private:
    const Options& options;
    std::vector<std::uint8_t> tile_data, map, attr, entry_palettes;
    std::vector<Shade> colours;
};

Shade picture_shade(const std::uint8_t* pixel) {
    if (pixel[3] < 128) return {0, 0, 0, true};
    return {pixel[0] >> 3, pixel[1] >> 3, pixel[2] >> 3, false};
}

std::optional<Shade> parse_colour(const char* text) {
    if (!std::strcmp(text, "transparent")) return Shade{0, 0, 0, true};
    if (*text == '#') ++text;
    std::string digits = text;
    if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    if (digits.size() != 6) return std::nullopt;
    const unsigned long value = std::strtoul(digits.c_str(), nullptr, 16);
    return Shade{static_cast<int>(value >> 16 & 255) >> 3, static_cast<int>(value >> 8 & 255) >> 3,
                 static_cast<int>(value & 255) >> 3, false};
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    options.picture = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--columns-first") {
            options.columns_first = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const char* value = argv[++i];
        if (name == "--tiles")
            options.tiles = value;
        else if (name == "--known")
            options.known = value;
        else if (name == "--map")
            options.map = value;
        else if (name == "--map-layout")
            options.layout = value;
        else if (name == "--attr")
            options.attr = value;
        else if (name == "--palettes")
            options.palettes = value;
        else if (name == "--entry-palettes")
            options.entry_palettes = value;
        else if (name == "--bpp")
            options.bpp = std::atoi(value);
        else if (name == "--entry-palette-bytes")
            options.entry_palette_bytes = std::atoi(value);
        else if (name == "--palette-size")
            options.palette_size = std::atoi(value);
        else if (name == "--tile-base")
            options.tile_base = std::atoi(value);
        else if (name == "--palette-base")
            options.palette_base = std::atoi(value);
        else if (name == "--bank-wrap")
            options.bank_wrap = std::atoi(value);
        else if (name == "--background") {
            options.background = parse_colour(value);
            if (!options.background) return std::nullopt;
        } else if (name == "--transparent-drawn") {
            options.transparent_drawn = parse_colour(value);
            if (!options.transparent_drawn || options.transparent_drawn->transparent) return std::nullopt;
        } else if (name == "--slice") {
            if (std::sscanf(value, "%u,%u,%u,%u", &options.slice_x, &options.slice_y, &options.slice_w,
                            &options.slice_h) != 4)
                return std::nullopt;
            options.sliced = true;
        } else {
            return std::nullopt;
        }
    }
    if (options.tiles.empty() || options.map.empty() || options.palettes.empty()) return std::nullopt;
    if (options.bpp != 1 && options.bpp != 2 && options.bpp != 4) return std::nullopt;
    return options;
}

int check(const Options& options) {
    const std::optional<Rgba_picture> picture = read_rgba(options.picture);
    if (!picture) {
        std::printf("cannot read %s\n", options.picture);
        return 2;
    }
    std::uint32_t left = 0, top = 0, columns = picture->width / 8, rows = picture->height / 8;
    if (options.sliced) {
        left = options.slice_x, top = options.slice_y, columns = options.slice_w, rows = options.slice_h;
        if (left + columns * 8 > picture->width || top + rows * 8 > picture->height) {
            std::printf("the slice lies outside the picture\n");
            return 2;
        }
    }
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        return picture_shade(&picture->pixels[(std::size_t{top + y} * picture->width + left + x) * 4]);
    };
    // A transparent background is left out with its tiles: it takes no entry of the palettes.
    bool has_transparent = false;
    if ((!options.background || !options.background->transparent) && !options.transparent_drawn)
        for (std::uint32_t y = 0; y < rows * 8; ++y)
            for (std::uint32_t x = 0; x < columns * 8; ++x)
                has_transparent = has_transparent || at(x, y).transparent;

    Screen_reader screen(options);
    if (const auto refused = screen.load(std::size_t{columns} * rows)) {
        std::printf("%s\n", refused->c_str());
        return 2;
    }
    std::uint64_t differ = 0, left_out = 0;
    std::string first;
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t column = 0; column < columns; ++column) {
            if (options.background) {
                bool all = true;
                for (std::uint32_t i = 0; i < 64 && all; ++i)
                    all = at(column * 8 + i % 8, row * 8 + i / 8) == *options.background;
                if (all) {
                    ++left_out;
                    continue;
                }
            }
            const std::size_t index = options.columns_first ? std::size_t{column} * rows + row
                                                            : std::size_t{row} * columns + column;
            const Entry read = screen.entry(index);
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const std::uint32_t px = column * 8 + static_cast<std::uint32_t>(x);
                    const std::uint32_t py = row * 8 + static_cast<std::uint32_t>(y);
                    Shade wanted = at(px, py);
                    if (wanted.transparent && options.transparent_drawn) wanted = *options.transparent_drawn;
                    const std::optional<Shade> drawn = screen.shade(read, x, y, has_transparent);
                    if (drawn && *drawn == wanted) continue;
                    if (differ++ == 0)
                        first = "(" + std::to_string(px) + ", " + std::to_string(py) + "): picture " +
                                shown(wanted) + ", screen " +
                                (drawn ? shown(*drawn) : std::string("nothing")) + " (tile " +
                                std::to_string(read.tile) + ", palette " + std::to_string(read.palette) + ")";
                }
            }
        }
    }
    const std::uint64_t pixels = std::uint64_t{columns} * rows * 64;
    if (differ == 0) {
        std::printf("same: %llu pixels, %zu tiles of data", static_cast<unsigned long long>(pixels),
                    screen.tiles());
        if (left_out != 0)
            std::printf(", %llu background tiles left out", static_cast<unsigned long long>(left_out));
        std::printf("\n");
        return 0;
    }
    std::printf("differ: %llu of %llu pixels, the first at %s\n", static_cast<unsigned long long>(differ),
                static_cast<unsigned long long>(pixels), first.c_str());
    return 1;
}

}  // namespace

int write_slice(const char* path, const char* rectangle, const char* out) {
    const std::optional<Rgba_picture> picture = read_rgba(path);
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    if (!picture || std::sscanf(rectangle, "%u,%u,%u,%u", &x, &y, &w, &h) != 4 ||
        x + w * 8 > picture->width || y + h * 8 > picture->height) {
        std::fprintf(stderr, "cannot cut %s out of %s\n", rectangle, path);
        return 2;
    }
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t row = y; row < y + h * 8; ++row) {
        const auto begin =
            picture->pixels.begin() + static_cast<long>((std::size_t{row} * picture->width + x) * 4);
        pixels.insert(pixels.end(), begin, begin + static_cast<long>(w) * 32);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w * 8;
    image.height = h * 8;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, out, 0, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 2;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && !std::strcmp(argv[1], "slice")) return write_slice(argv[2], argv[3], argv[4]);
    const std::optional<Options> options = argc >= 2 ? parse(argc, argv) : std::nullopt;
    if (!options) {
        std::fprintf(stderr,
                     "usage: screen_check PICTURE --tiles FILE --map FILE --palettes FILE [--bpp 1|2|4] "
                     "[--known FILE] [--map-layout cgb|cgb-pairs|snes|gba] [--attr FILE] "
                     "[--entry-palettes FILE] [--entry-palette-bytes 2] [--palette-size N] [--tile-base N] "
                     "[--palette-base N] "
                     "[--bank-wrap N] [--columns-first] [--slice X,Y,W,H] [--background RRGGBB|transparent] "
                     "[--transparent-drawn RRGGBB]\n");
        return 2;
    }
    return check(*options);
}
