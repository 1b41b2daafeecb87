// Writes the benchmark inputs, the same bytes on every run:
//   rom     4 MiB of SNES 4bpp tiles drawn from 2048 distinct tiles
//   dup     256 MiB of GB 2bpp tiles drawn from 4096 distinct tiles
//   dup1    256 MiB of NES 1bpp tiles drawn from 4096 distinct tiles
//   dup1k   256 MiB of GB 2bpp tiles drawn from 1000 distinct tiles: few
//           enough for the tile numbers of a 16-bit console map
//   random  256 MiB of random bytes (read as GB 2bpp, every tile is new)
//   screen  a 2048 x 2048 Game Boy Color screen to draw back: screen.2bpp
//           (512 random tiles, both banks), screen.tilemap and
//           screen.attrmap (256 x 256 entries, each a random tile, bank,
//           flip and palette, no priority) and screen.pal (8 palettes of 4
//           random colours)
// Each tile of rom, dup, dup1 and dup1k is in a random one of its four orientations.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "model/tile_key.h"

namespace {

using bench::Random;

using zembrill::Mirror;

struct Input {
    const char* name;
    int format_code;  // -1: plain random bytes
    std::size_t bytes;
    std::size_t distinct;
    std::uint64_t seed;
};

constexpr std::size_t MIB = std::size_t{1} << 20;
const Input INPUTS[] = {
    {"rom", 0, 4 * MIB, 2048, 1},     {"dup", 2, 256 * MIB, 4096, 2},  {"dup1", 3, 256 * MIB, 4096, 3},
    {"dup1k", 2, 256 * MIB, 1000, 5}, {"random", -1, 256 * MIB, 0, 4},
};

bool write_input(const Input& input, const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    Random random{input.seed};
    std::vector<std::uint8_t> block(MIB);
    if (input.format_code < 0) {
        for (std::size_t done = 0; done < input.bytes; done += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const std::uint64_t word = random.next();
                std::memcpy(block.data() + i, &word, 8);
            }
            std::fwrite(block.data(), 1, block.size(), out);
        }
        return std::fclose(out) == 0;
    }
    const zembrill::Tile_geometry& geometry = zembrill::geometry_of_code(input.format_code);
    const auto size = static_cast<std::size_t>(geometry.bytes);
    std::vector<std::uint8_t> pool(input.distinct * size);
    for (std::size_t i = 0; i < pool.size(); i += 8) {
        const std::uint64_t word = random.next();
        std::memcpy(pool.data() + i, &word, 8);
    }
    for (std::size_t done = 0; done < input.bytes; done += block.size()) {
        for (std::size_t at = 0; at + size <= block.size(); at += size) {
            const std::uint64_t pick = random.next();
            const auto mirror = static_cast<Mirror>(pick & 3);
            zembrill::mirror_tile(geometry, mirror, pool.data() + (pick >> 2) % input.distinct * size,
                                  block.data() + at);
        }
        std::fwrite(block.data(), 1, block.size(), out);
    }
    return std::fclose(out) == 0;
}

// Fills `bytes` with random bytes, each kept to the bits of `mask`.
void fill_random(Random& random, std::vector<std::uint8_t>& bytes, std::uint8_t mask) {
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random.next() & mask);
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

// The screen's four files beside `stem`: screen.2bpp, .tilemap, .attrmap, .pal.
bool write_screen(const std::string& stem) {
    constexpr std::size_t TILES = 512, ENTRIES = 256 * 256, PALETTE_BYTES = 8 * 4 * 2;
    // Attribute bits: 0-2 palette, 3 bank, 5 and 6 the flips; 4 unused and 7 priority stay clear.
    constexpr std::uint8_t ATTRIBUTE_BITS = 0x6F;
    Random random{6};
    std::vector<std::uint8_t> tiles(TILES * 16), map(ENTRIES), attributes(ENTRIES), palettes(PALETTE_BYTES);
    fill_random(random, tiles, 0xFF);
    fill_random(random, map, 0xFF);
    fill_random(random, attributes, ATTRIBUTE_BITS);
    // Little-endian colours of 15 bits: the top bit of each high byte clear.
    for (std::size_t i = 0; i < palettes.size(); ++i)
        palettes[i] = static_cast<std::uint8_t>(random.next() & (i % 2 == 0 ? 0xFF : 0x7F));
    return write_file(stem + ".2bpp", tiles) && write_file(stem + ".tilemap", map) &&
           write_file(stem + ".attrmap", attributes) && write_file(stem + ".pal", palettes);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: make_inputs FOLDER [NAME...]  (writes rom, dup, dup1, dup1k, random and screen "
                     "there, or those named)\n");
        return 2;
    }
    for (const Input& input : INPUTS) {
        bool named = argc == 2;
        for (int i = 2; i < argc; ++i) named = named || std::strcmp(argv[i], input.name) == 0;
        if (!named) continue;
        const std::string path = std::string(argv[1]) + "/" + input.name;
        if (!write_input(input, path)) {
            std::fprintf(stderr, "make_inputs: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    bool screen_named = argc == 2;
    for (int i = 2; i < argc; ++i) screen_named = screen_named || std::strcmp(argv[i], "screen") == 0;
    if (screen_named) {
        const std::string stem = std::string(argv[1]) + "/screen";
        if (!write_screen(stem)) {
            std::fprintf(stderr, "make_inputs: cannot write %s\n", stem.c_str());
            return 1;
        }
        std::printf("%s.2bpp, .tilemap, .attrmap, .pal\n", stem.c_str());
    }
    return 0;
}
