// Times reading a picture as tiles against libpng decoding the same file
// alone, side by side in one run, and prints each ratio.
//
//   picture_bench FOLDER [RUNS]
//
// Writes into FOLDER (once; the same bytes on every run) three 4096 x 4096
// 8-bit indexed pictures, 262144 tiles each, drawn from 1024 distinct
// random tiles, each tile in a random palette: values of 2, 4 and 8 bits.
// Then, RUNS times (default 9) in turn: libpng reads every row of the file
// (the yardstick), and Picture_input gives every tile of it in a layout of
// that depth. It prints the median of each and the median of the ratios
// taken run by run.
//
//   picture_bench decode FILE
//   picture_bench tiles FILE FORMAT
//
// do one of the two once, for timing whole runs from outside, and
//
//   picture_bench write FOLDER
//
// writes the pictures alone (bench/picture_run.sh times the program on them).
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "files/png_reader.h"

namespace {

using bench::Random;

using Clock = std::chrono::steady_clock;
using namespace zembrill;

constexpr std::uint32_t SIDE = 4096;
constexpr std::size_t DISTINCT = 1024;
constexpr std::size_t BLOCK_TILES = 8192;  // asked for at once, as a scan's block would be

// Writes the picture of `bits`-bit values; false when that fails.
bool write_picture(const std::string& path, int bits, std::uint64_t seed) {
    Random random{seed};
    std::vector<std::uint8_t> distinct(DISTINCT * 64);
    for (std::uint8_t& value : distinct)
        value = static_cast<std::uint8_t>(random.next() & ((1u << bits) - 1));
    const std::uint64_t columns = SIDE / 8;
    std::vector<std::uint32_t> tile_of(columns * columns);
    std::vector<std::uint8_t> palette_of(tile_of.size());
    for (std::size_t i = 0; i < tile_of.size(); ++i) {
        tile_of[i] = static_cast<std::uint32_t>(random.next() % DISTINCT);
        palette_of[i] = bits == 8 ? 0 : static_cast<std::uint8_t>(random.next() % (256u >> bits));
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> row(SIDE);
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(i), static_cast<png_byte>(i)};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, SIDE, SIDE, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < SIDE; ++y) {
        for (std::uint32_t x = 0; x < SIDE; ++x) {
            const std::size_t tile = (y / 8) * columns + x / 8;
            const std::uint8_t value = distinct[tile_of[tile] * 64 + (y % 8) * 8 + x % 8];
            row[x] = static_cast<std::uint8_t>(palette_of[tile] << bits | value);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

// libpng alone: every row of the file, with its default settings.
double decode_seconds(const std::string& path) {
    const auto start = Clock::now();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return -1;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every tile of the file in `layout`; the checksum keeps the work from being skipped.
double tiles_seconds(const std::string& path, const Tile_layout& layout, std::uint64_t& checksum) {
    const auto start = Clock::now();
    Picture_input input(layout, Picture_order::rows_first);
    if (auto error = input.open(path)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error->message.c_str());
        return -1;
    }
    std::vector<std::uint8_t> tiles(BLOCK_TILES * static_cast<std::size_t>(layout.bytes)),
        palettes(BLOCK_TILES);
    for (;;) {
        const Picture_read got = input.read(tiles.data(), palettes.data(), BLOCK_TILES);
        if (got.error) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), got.error->message.c_str());
            return -1;
        }
        if (got.tiles == 0) break;
        checksum += tiles[got.tiles * static_cast<std::size_t>(layout.bytes) - 1] + palettes[got.tiles - 1];
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Row {
    int bits;
    const char* format;
};

const Row ROWS[] = {
    {2, "nes2"}, {2, "gb2"}, {2, "ngp2"},  {4, "snes4"}, {4, "sms4"},
    {4, "gba4"}, {4, "md4"}, {8, "snes8"}, {8, "mode7"}, {8, "gba8"},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: picture_bench FOLDER [RUNS] | decode FILE | tiles FILE FORMAT | write FOLDER\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "decode" && argc == 3) return decode_seconds(argv[2]) > 0 ? 0 : 1;
    if (mode == "tiles" && argc == 4) {
        const Tile_layout* layout = find_layout(argv[3]);
        std::uint64_t checksum = 0;
        return layout != nullptr && tiles_seconds(argv[2], *layout, checksum) > 0 ? 0 : 1;
    }
    const bool write_only = mode == "write" && argc == 3;
    const std::string folder = write_only ? argv[2] : argv[1];
    const int runs = argc > 2 && !write_only ? std::max(1, std::atoi(argv[2])) : 9;
    for (int bits : {2, 4, 8}) {
        const std::string path = folder + "/picture" + std::to_string(bits) + ".png";
        struct stat info;
        if (::stat(path.c_str(), &info) != 0 &&
            !write_picture(path, bits, static_cast<std::uint64_t>(bits))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    if (write_only) return 0;
    std::printf("%-8s %-8s %12s %12s %8s\n", "picture", "format", "libpng", "tiles", "ratio");
    std::uint64_t checksum = 0;
    for (const Row& row : ROWS) {
        const std::string path = folder + "/picture" + std::to_string(row.bits) + ".png";
        const Tile_layout& layout = *find_layout(row.format);
        std::vector<double> decode, tiles, ratios;
        decode_seconds(path);  // a warm-up: the file into the page cache
        for (int run = 0; run < runs; ++run) {
            decode.push_back(decode_seconds(path));
            tiles.push_back(tiles_seconds(path, layout, checksum));
            if (decode.back() <= 0 || tiles.back() <= 0) return 1;
            ratios.push_back(tiles.back() / decode.back());
        }
        std::printf("%-8s %-8s %9.1f ms %9.1f ms %7.2fx\n", (std::to_string(row.bits) + "-bit").c_str(),
                    row.format, median(decode) * 1e3, median(tiles) * 1e3, median(ratios));
    }
    std::fprintf(stderr, "checksum %llu\n", static_cast<unsigned long long>(checksum));
    return 0;
}
