// Writes the true-colour pictures that zembrill is compared on with the
// peer converters (bench/peer_table.sh, bench/peer_run.sh), the same bytes
// on every run:
//
//   colour_pictures screen FOLDER SIDE
//
// writes screen_cgb_SIDE.png and screen_snes_SIDE.png, SIDE x SIDE pixels
// (a multiple of 8) drawn like a game's screen: bands of a background tile,
// and everywhere else tiles drawn from a few hundred, each in one of 8
// palettes (some in two), some mirrored. The cgb screen's palettes have 4
// colours each, no colour in two; the snes screen's have 15 each and a
// backdrop, the top-left pixel's colour, as entry 0 of every palette. Each
// palette has a tile of all its colours, so 8 palettes are the fewest; the
// distinct tiles (up to the mirrors) fit the console's map: under 512 for
// cgb, under 1024 for snes, whatever order a converter gives a palette's
// colours.
//
//   colour_pictures swap FOLDER
//
// writes cgb/swap_cgb.png and snes/swap_snes.png (each with the .flags
// file that bench/peer_table.sh gives rgbgfx): one drawing of 6 x 6 tiles in 8
// colourings side by side, each colouring its own colours in an order of
// their own (so that sorting them by lightness gives each a different
// order). Some of the drawing's tiles use only a part of the values. The
// fewest palettes are 8, and a converter that orders each palette's colours
// as the drawing uses them needs the drawing's tiles alone.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using bench::Random;

struct Rgb {
    std::uint8_t r, g, b;
};

// Colours of 5 bits a channel, written so that keeping the top 5 bits gives them back.
Rgb expanded(std::uint32_t five_bit_rgb) {
    const auto channel = [](std::uint32_t c) { return static_cast<std::uint8_t>(c << 3 | c >> 2); };
    return {channel(five_bit_rgb & 31), channel(five_bit_rgb >> 5 & 31), channel(five_bit_rgb >> 10 & 31)};
}

// `count` distinct colours of 5 bits a channel, none of them `avoid`.
std::vector<std::uint32_t> distinct_colours(Random& random, std::size_t count, std::uint32_t avoid) {
    std::vector<std::uint32_t> out;
    while (out.size() < count) {
        const std::uint32_t colour = random.below(32768);
        if (colour != avoid && std::find(out.begin(), out.end(), colour) == out.end()) out.push_back(colour);
    }
    return out;
}

// The console's side of a picture: values per pixel and palettes.
struct Console {
    const char* name;
    int values;     // pixel values a palette has, entry 0 included
    bool backdrop;  // value 0 is one colour shared by every palette
};

constexpr Console CGB{"cgb", 4, false};
constexpr Console SNES{"snes", 16, true};
constexpr int PALETTES = 8;

// A drawing of one tile: 64 pixel values, in runs along each row as drawn art is.
using Drawing = std::vector<std::uint8_t>;

Drawing draw(Random& random, const std::vector<std::uint8_t>& values) {
    Drawing pixels(64);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8;) {
            const std::uint8_t value = values[random.below(static_cast<std::uint32_t>(values.size()))];
            for (int run = 1 + static_cast<int>(random.below(3)); run > 0 && x < 8; --run, ++x)
                pixels[static_cast<std::size_t>(y * 8 + x)] = value;
        }
    }
    // Every value it was given, at least once.
    for (std::size_t i = 0; i < values.size(); ++i) pixels[i * 64 / values.size()] = values[i];
    return pixels;
}

// The values a drawing uses: all of them, or a part (the backdrop always).
std::vector<std::uint8_t> some_values(Random& random, const Console& console, bool all) {
    std::vector<std::uint8_t> values;
    for (int v = 0; v < console.values; ++v) values.push_back(static_cast<std::uint8_t>(v));
    if (all) return values;
    std::vector<std::uint8_t> part(values.begin() + (console.backdrop ? 1 : 0), values.end());
    for (std::size_t i = part.size(); i > 1; --i)
        std::swap(part[i - 1], part[random.below(static_cast<std::uint32_t>(i))]);
    part.resize(2 + random.below(static_cast<std::uint32_t>(part.size() - 2)));
    if (console.backdrop) part.push_back(0);
    return part;
}

class Canvas {
public:
    Canvas(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h * 3) {}

    // Tile (column, row) of `drawing` in `colours` (value -> colour), mirrored as asked.
    void put(std::uint32_t column, std::uint32_t row, const Drawing& drawing, const std::vector<Rgb>& colours,
             bool flip_x, bool flip_y) {
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 8; ++x) {
                const std::uint32_t from = (flip_y ? 7 - y : y) * 8 + (flip_x ? 7 - x : x);
                const Rgb colour = colours[drawing[from]];
                std::uint8_t* p = &pixels[((std::size_t{row} * 8 + y) * width + column * 8 + x) * 3];
                p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
            }
    }

    bool write(const std::string& path) const {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = PNG_FORMAT_RGB;
        if (png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) return true;
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }

private:
    std::uint32_t width, height;
    std::vector<std::uint8_t> pixels;
};

// Each palette's colours by value; with a backdrop, value 0 is it in every one.
std::vector<std::vector<Rgb>> palettes_of(Random& random, const Console& console) {
    const std::uint32_t backdrop = random.below(32768);
    const int own = console.values - (console.backdrop ? 1 : 0);
    const std::vector<std::uint32_t> colours =
        distinct_colours(random, static_cast<std::size_t>(PALETTES * own), backdrop);
    std::vector<std::vector<Rgb>> palettes(PALETTES);
    for (int p = 0; p < PALETTES; ++p) {
        if (console.backdrop) palettes[static_cast<std::size_t>(p)].push_back(expanded(backdrop));
        for (int c = 0; c < own; ++c)
            palettes[static_cast<std::size_t>(p)].push_back(
                expanded(colours[static_cast<std::size_t>(p * own + c)]));
    }
    return palettes;
}

bool write_screen(const std::string& folder, const Console& console, std::uint32_t side) {
    Random random{side * 31u + static_cast<std::uint64_t>(console.values)};
    const std::vector<std::vector<Rgb>> palettes = palettes_of(random, console);
    // Drawings and the palette each is drawn in: a tenth of them in a second one too.
    const std::size_t drawings = console.backdrop ? 860 : 430;
    struct Kind {
        std::size_t drawing;
        std::size_t palette;
    };
    std::vector<Drawing> drawn;
    std::vector<Kind> kinds;
    for (std::size_t d = 0; d < drawings; ++d) {
        const std::size_t palette = d % PALETTES;
        // The first drawing of each palette has all its colours; a third of the others a part.
        drawn.push_back(draw(random, some_values(random, console, d < PALETTES || random.below(3) != 0)));
        kinds.push_back({d, palette});
        if (d % 10 == 9) kinds.push_back({d, (palette + 1 + random.below(PALETTES - 1)) % PALETTES});
    }
    const std::uint32_t columns = side / 8, rows = side / 8;
    Canvas canvas(side, side);
    for (std::uint32_t row = 0; row < rows; ++row) {
        // A band of 16 rows of tiles has a background tile of its own.
        const Kind& background = kinds[(row / 16 * 7) % kinds.size()];
        for (std::uint32_t column = 0; column < columns; ++column) {
            const bool in_background = random.below(5) < 2;
            const Kind& kind =
                in_background ? background : kinds[random.below(static_cast<std::uint32_t>(kinds.size()))];
            // Of 20: 11 as drawn, 4 mirrored left to right, 3 top to bottom, 2 both ways.
            const std::uint32_t mirror = in_background ? 0 : random.below(20);
            const bool flip_x = (mirror >= 11 && mirror < 15) || mirror >= 18;
            canvas.put(column, row, drawn[kind.drawing], palettes[kind.palette], flip_x, mirror >= 15);
        }
    }
    if (console.backdrop) {
        // Pixel (0, 0) in the backdrop colour, which the snes shares as entry 0.
        Drawing first = drawn[0];
        first[0] = 0;
        canvas.put(0, 0, first, palettes[0], false, false);
    }
    return canvas.write(folder + "/screen_" + console.name + "_" + std::to_string(side) + ".png");
}

bool write_swap(const std::string& folder, const Console& console) {
    Random random{console.values == 4 ? 41u : 43u};
    constexpr std::uint32_t DRAWING = 6;  // tiles a side
    std::vector<Drawing> tiles;
    for (std::uint32_t t = 0; t < DRAWING * DRAWING; ++t)
        tiles.push_back(draw(random, some_values(random, console, t % 3 != 2)));
    const std::vector<std::vector<Rgb>> colourings = palettes_of(random, console);
    Canvas canvas(4 * DRAWING * 8, 2 * DRAWING * 8);
    for (std::uint32_t k = 0; k < PALETTES; ++k) {
        const std::uint32_t left = k % 4 * DRAWING, top = k / 4 * DRAWING;
        for (std::uint32_t t = 0; t < DRAWING * DRAWING; ++t)
            canvas.put(left + t % DRAWING, top + t / DRAWING, tiles[t], colourings[k], false, false);
    }
    // Each in a folder of its own for bench/peer_table.sh, with the flags
    // that have rgbgfx keep one of each tile, as the other two do.
    const std::string own = folder + "/" + console.name;
    std::filesystem::create_directories(own);
    std::ofstream(own + "/swap_" + console.name + ".flags") << "-u\n";
    return canvas.write(own + "/swap_" + console.name + ".png");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && !std::strcmp(argv[1], "screen")) {
        const long side = std::atol(argv[3]);
        if (side < 8 || side % 8 != 0 || side > 65536) {
            std::fprintf(stderr, "the side must be a multiple of 8, up to 65536\n");
            return 2;
        }
        const bool written = write_screen(argv[2], CGB, static_cast<std::uint32_t>(side)) &&
                             write_screen(argv[2], SNES, static_cast<std::uint32_t>(side));
        return written ? 0 : 1;
    }
    if (argc == 3 && !std::strcmp(argv[1], "swap"))
        return write_swap(argv[2], CGB) && write_swap(argv[2], SNES) ? 0 : 1;
    std::fprintf(stderr, "usage: colour_pictures screen FOLDER SIDE | swap FOLDER\n");
    return 2;
}
