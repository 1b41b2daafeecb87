// The tile maps of the consoles: one entry per screen tile that names a
// tile of video memory and how to draw it (mirrored, with which palette).
//
// A map format is data, not code: where each field of an entry sits, in
// which of the two streams (the map itself, and for formats that keep
// some fields apart, an attribute stream) and in which byte order. The
// encoder and the checks read nothing else, so a new console's map is one
// row of the table.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/tile_key.h"

namespace zembrill {

enum class Byte_order { little, big };

// The streams of a map: every format has a map; a few keep some fields
// in an attribute stream of their own, one entry for each map entry.
enum class Map_stream : std::uint8_t { map, attributes };

// Some bits of an entry of one stream: bits `shift` to `shift + width - 1`.
// A field of width 0 is one the format does not have.
struct Map_field {
    Map_stream stream = Map_stream::map;
    int shift = 0;
    int width = 0;

    constexpr bool present() const { return width > 0; }
    // The largest value the field holds; 0 for a field the format lacks.
    constexpr std::uint32_t largest() const { return (std::uint32_t{1} << width) - 1; }
};

struct Map_layout {
    std::string_view name;           // the name a user types: "snes"
    std::string_view title;          // the name shown to people: "SNES background map"
    std::string_view article = "a";  // as the name is spoken: "a snes map", "an md map"
    int entry_bytes = 0;             // bytes of one map entry: 1 or 2
    Byte_order order = Byte_order::little;
    int attribute_bytes = 0;  // bytes of one attribute entry; 0 for a format without attributes
    Map_field tile;           // the low bits of the tile number
    Map_field tile_high;      // the tile number's bits above `tile`, elsewhere (the CGB's VRAM bank)
    Map_field h_flip;         // set: the tile is drawn mirrored left to right
    Map_field v_flip;         // set: the tile is drawn mirrored top to bottom
    Map_field palette;
    Map_field priority;            // written clear: the tile goes behind the sprites
    std::string_view description;  // the layout in one line, for people
    // The tile format (its name in the format table) of the console's
    // tiles, when it has one only; empty for a console of several depths.
    std::string_view tiles = {};
};

// The map formats, in the order --help lists them.
std::span<const Map_layout> map_layouts();

// The map format of a name; null for an unknown name.
const Map_layout* find_map_format(std::string_view name);

// The highest tile number an entry holds.
std::uint64_t largest_tile_number(const Map_layout& layout);

// The mirrors an entry can say: none always, then h, v and hv as far as the
// format has the flip bits for them.
bool can_say(const Map_layout& layout, Mirror mirror);

// One entry as the console reads it: `map` holds `layout.entry_bytes`
// bytes, `attribute` the attribute entry when the format has one.
struct Map_entry {
    std::array<std::uint8_t, 2> map{};
    std::uint8_t attribute = 0;
};

// The entry of tile number `tile_number` drawn through `mirror` with
// `palette`. Each must fit its field (see the checks below); bits past a
// field are dropped.
Map_entry encode_map_entry(const Map_layout& layout, std::uint64_t tile_number, Mirror mirror,
                           std::uint32_t palette);

// What an entry says, read back: the fields the format has, 0 for those it lacks.
struct Map_entry_fields {
    std::uint64_t tile_number = 0;
    Mirror mirror = Mirror::none;
    std::uint32_t palette = 0;
};

// Reads an entry: `map` holds `layout.entry_bytes` bytes, `attribute` the
// attribute entry (0 for a format without one, or a map read without it).
Map_entry_fields decode_map_entry(const Map_layout& layout, const std::uint8_t* map, std::uint8_t attribute);

// The encoding loops: the fastest this processor runs (on x86 with AVX2,
// registers twice as wide), or the portable one, which every processor
// runs. Both write the same bytes.
enum class Map_loop { fastest, portable };

// Encodes runs of scanned tiles. Each tile's tile number is the tile base
// plus its class, the index of its class's first tile among the unique tiles;
// its flip bits are the mirror that turns that tile into it.
class Map_encoder {
public:
    // `tile_base` and `palette` must have passed `tile_base_error` and
    // `palette_error`.
    Map_encoder(const Map_layout& layout, std::uint64_t tile_base, std::uint32_t palette,
                Map_loop loop = Map_loop::fastest);

    const Map_layout& layout() const { return *format; }

    // Writes the entries of `count` tiles: `count * entry_bytes` bytes to
    // `map` and, for a format with attributes, `count * attribute_bytes` to
    // `attributes` (which may be null otherwise). Each mirror must be one
    // the format can say. Tile numbers past the field are encoded cut to
    // it, and `tile_number_error` says so afterwards. Runs may be encoded
    // on several threads at once.
    void encode(const std::uint64_t* classes, const Mirror* mirrors, std::size_t count, std::uint8_t* map,
                std::uint8_t* attributes);

    // How many classes the entries so far need: the highest class plus one.
    std::uint64_t classes_needed() const { return classes_seen.load(std::memory_order_relaxed); }

    // What the encoding loop needs of the layout and the settings, as the
    // masks and shifts of 32-bit words.
    struct Stream_plan {
        std::uint32_t low_mask = 0;   // the tile number's low bits, when they are in this stream
        std::uint32_t high_mask = 0;  // its high bits, after `high_drop`, when they are in this stream
        std::uint32_t fixed = 0;      // the palette's bits
        std::uint32_t h_bit = 0;      // the left-to-right flip bit, when it is in this stream
        std::uint32_t v_bit = 0;      // the top-to-bottom flip bit, the same way
    };
    struct Plan {
        std::uint32_t base = 0;  // the tile base, cut to 32 bits
        int low_shift = 0;
        int high_shift = 0;
        int high_drop = 0;
        std::array<Stream_plan, 2> streams;  // by Map_stream
    };

private:
    const Map_layout* format;
    Plan plan;
    // The loop for the layout's entry size, byte order and streams; it
    // returns the highest class of the run.
    std::uint64_t (*run)(const Plan&, const std::uint64_t*, const Mirror*, std::size_t, std::uint8_t*,
                         std::uint8_t*);
    std::atomic<std::uint64_t> classes_seen{0};
};

// The checks, each the message for the user, or empty when all is well.

// Mirrors that make a repeat but that the format has no flip bit for:
// a command-line error.
std::optional<std::string> mirrors_error(const Map_layout& layout, Mirror_set mirrors);

// A --palette past the palette field (any but 0 for a format without
// one): a command-line error.
std::optional<std::string> palette_error(const Map_layout& layout, std::uint64_t palette);

// A palette number that tile `tile` of a picture carries, past the palette
// field: the map cannot be written. A format without palette bits leaves
// the palettes out.
std::optional<std::string> picture_palette_error(const Map_layout& layout, std::uint64_t tile,
                                                 std::uint64_t palette);

// A --tile-base past the highest tile number, which leaves room for no
// tile: a command-line error.
std::optional<std::string> tile_base_error(const Map_layout& layout, std::uint64_t tile_base);

// Tile numbers past the field once the scan is done: `classes` unique
// tiles from `tile_base` on reach tile number `tile_base + classes - 1`, the
// highest one the map needs, and the message names that number.
std::optional<std::string> tile_number_error(const Map_layout& layout, std::uint64_t tile_base,
                                             std::uint64_t classes);

// An attribute map asked for a format without attributes, or not asked
// for one with them (whose flips and palettes would be lost): a
// command-line error.
std::optional<std::string> attribute_map_error(const Map_layout& layout, bool attribute_map);

// The command-line checks in the order a user fixes them: mirrors, palette,
// tile base, attribute map.
std::optional<std::string> map_options_error(const Map_layout& layout, Mirror_set mirrors,
                                             std::uint64_t tile_base, std::uint64_t palette,
                                             bool attribute_map);

}  // namespace zembrill
