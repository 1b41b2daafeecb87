// The consoles' tile maps read back as each console's manual lays them out,
// bit by bit, independently of the program's table of map formats; shared by
// the tests of the encoder and of the program's map output.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/map_format.h"
#include "model/tile_format.h"
#include "test_support.h"

namespace zembrill::testing {

// What a console reads from one map entry.
struct Console_entry {
    std::uint64_t tile = 0;
    bool h_flip = false;  // drawn mirrored left to right
    bool v_flip = false;  // drawn mirrored top to bottom
    std::uint32_t palette = 0;
    std::uint32_t clear_bits = 0;  // the bits that must stay clear: priority, and bits the console ignores
};

// The readers below follow each console's documented layout, bit by bit,
// independently of the program's table. `map` is the map entry, `attribute`
// the attribute entry (cgb only).
using Entry_reader = Console_entry (*)(const std::uint8_t* map, const std::uint8_t* attribute);

inline Console_entry read_gb(const std::uint8_t* map, const std::uint8_t*) {
    return {.tile = map[0]};
}

inline Console_entry read_nes(const std::uint8_t* map, const std::uint8_t*) {
    return {.tile = map[0]};
}

// Map byte: tile number bits 0-7. Attribute byte: bits 0-2 palette, bit 3
// VRAM bank (tile number bit 8), bit 4 unused, bit 5 X flip, bit 6 Y flip,
// bit 7 priority over sprites.
inline Console_entry read_cgb(const std::uint8_t* map, const std::uint8_t* attribute) {
    const unsigned a = attribute[0];
    return {.tile = map[0] | ((a >> 3 & 1u) << 8),
            .h_flip = (a >> 5 & 1) != 0,
            .v_flip = (a >> 6 & 1) != 0,
            .palette = a & 7,
            .clear_bits = a & 0x90};
}

inline unsigned little_word(const std::uint8_t* bytes) {
    return bytes[0] | unsigned{bytes[1]} << 8;
}
inline unsigned big_word(const std::uint8_t* bytes) {
    return unsigned{bytes[0]} << 8 | bytes[1];
}

// vhopppcc cccccccc, little-endian: c tile, p palette, o priority, h, v.
inline Console_entry read_snes(const std::uint8_t* map, const std::uint8_t*) {
    const unsigned w = little_word(map);
    return {.tile = w & 0x3FF,
            .h_flip = (w >> 14 & 1) != 0,
            .v_flip = (w >> 15 & 1) != 0,
            .palette = w >> 10 & 7,
            .clear_bits = w & 0x2000};
}

// Text background, little-endian: bits 0-9 tile, 10 H flip, 11 V flip,
// 12-15 palette.
inline Console_entry read_gba(const std::uint8_t* map, const std::uint8_t*) {
    const unsigned w = little_word(map);
    return {
        .tile = w & 0x3FF, .h_flip = (w >> 10 & 1) != 0, .v_flip = (w >> 11 & 1) != 0, .palette = w >> 12};
}

// Big-endian: bit 15 priority, 13-14 palette, 12 V flip, 11 H flip, 0-10 tile.
inline Console_entry read_md(const std::uint8_t* map, const std::uint8_t*) {
    const unsigned w = big_word(map);
    return {.tile = w & 0x7FF,
            .h_flip = (w >> 11 & 1) != 0,
            .v_flip = (w >> 12 & 1) != 0,
            .palette = w >> 13 & 3,
            .clear_bits = w & 0x8000};
}

// Little-endian: bits 0-8 tile, 9 H flip, 10 V flip, 11 palette, 12
// priority, 13-15 unused.
inline Console_entry read_sms(const std::uint8_t* map, const std::uint8_t*) {
    const unsigned w = little_word(map);
    return {.tile = w & 0x1FF,
            .h_flip = (w >> 9 & 1) != 0,
            .v_flip = (w >> 10 & 1) != 0,
            .palette = w >> 11 & 1,
            .clear_bits = w & 0xF000};
}

struct Console {
    std::string_view map_format;
    int entry_bytes;
    int attribute_bytes;
    std::uint64_t tile_numbers;  // how many an entry can name
    std::uint32_t palettes;      // 1 for a console whose map names none
    bool flips;
    Entry_reader read;
    std::vector<std::string_view> tile_formats;  // the tile formats its maps point into
};

inline const Console CONSOLES[] = {
    {"gb", 1, 0, 256, 1, false, read_gb, {"gb2"}},
    {"nes", 1, 0, 256, 1, false, read_nes, {"nes2", "nes1"}},
    {"cgb", 1, 1, 512, 8, true, read_cgb, {"gb2"}},
    {"snes", 2, 0, 1024, 8, true, read_snes, {"snes2", "snes4", "snes8"}},
    {"gba", 2, 0, 1024, 16, true, read_gba, {"gba4", "gba8"}},
    {"md", 2, 0, 2048, 4, true, read_md, {"md4"}},
    {"sms", 2, 0, 512, 2, true, read_sms, {"sms4"}},
};

inline const Map_layout& layout_named(std::string_view name) {
    const Map_layout* layout = find_map_format(name);
    if (layout == nullptr) throw std::runtime_error("no map format " + std::string(name));
    return *layout;
}

inline Console_entry read_entry(const Console& console, const Map_entry& entry) {
    return console.read(entry.map.data(), &entry.attribute);
}

// `tile` as the console draws it with the flip bits given, pixel by pixel.
inline Bytes drawn(const Tile_layout& layout, const Bytes& tile, bool h_flip, bool v_flip) {
    Bytes out(tile.size());
    for (int row = 0; row < TILE_SIDE; ++row)
        for (int column = 0; column < TILE_SIDE; ++column)
            set_pixel_value(layout, out.data(), row, column,
                            pixel_value(layout, tile.data(), v_flip ? TILE_SIDE - 1 - row : row,
                                        h_flip ? TILE_SIDE - 1 - column : column));
    return out;
}

}  // namespace zembrill::testing
