/*
 * Turns tile classes and mirrors into the bytes of console tile maps, and checks that a map format
 * can hold the user's settings. One constant table describes the formats; the encoders, the
 * decoder and the checks take their widths, shifts and byte order from it. For whole runs, a
 * Map_encoder boils a layout down to masks and shifts once, picks a loop compiled for that entry
 * shape, and then calls it through a function pointer for each run. Runs share one atomic count of
 * the classes seen. The checks on the settings come before encoding, since the loops test nothing
 * themselves; the check on the tile count needs the final number of classes and so comes last.
 */
#include "model/map_format.h"

#include "model/processor_features.h"

namespace zembrill {
namespace {

// The shift counts from the lowest bit of the whole entry as a number, not from a byte of it, so a
// big-endian row is written the same way as a little-endian one; store() and decode_map_entry()
// deal with the byte order.
constexpr Map_field in_map(int shift, int width) {
    return {Map_stream::map, shift, width};
}
constexpr Map_field in_attributes(int shift, int width) {
    return {Map_stream::attributes, shift, width};
}

// A row of the table, field by field, so that it reads like the console's
// manual; the fields a row does not name are ones the format lacks.
struct Row {
    Map_layout layout;

    // Takes what each format has to state. The optional fields follow as chained calls, each
    // returning the same Row, and the closing `.layout` copies the finished layout out before the
    // temporary Row ends.
    constexpr Row(std::string_view name, std::string_view title, int entry_bytes, Byte_order order,
                  std::string_view description) {
        layout.name = name;
        layout.title = title;
        layout.entry_bytes = entry_bytes;
        layout.order = order;
        layout.description = description;
    }
    constexpr Row& article(std::string_view word) {
        layout.article = word;
        return *this;
    }
    constexpr Row& attributes(int bytes) {
        layout.attribute_bytes = bytes;
        return *this;
    }
    constexpr Row& tile(Map_field field) {
        layout.tile = field;
        return *this;
    }
    // Takes the tile number's bits from the width of `tile` upwards, so that width settles both
    // parts: with 8 low bits, bit 8 of the number becomes bit 0 of this field.
    constexpr Row& tile_high(Map_field field) {
        layout.tile_high = field;
        return *this;
    }
    constexpr Row& flips(Map_field h, Map_field v) {
        layout.h_flip = h;
        layout.v_flip = v;
        return *this;
    }
    constexpr Row& palette(Map_field field) {
        layout.palette = field;
        return *this;
    }
    constexpr Row& tiles(std::string_view format) {
        layout.tiles = format;
        return *this;
    }
    constexpr Row& priority(Map_field field) {
        layout.priority = field;
        return *this;
    }
};

// Built at compile time, with names that view string literals, so pointers into the table and the
// texts in it stay valid for the whole run. The order of the rows is the order map_layouts() hands
// out.
constexpr Map_layout LAYOUTS[] = {
    Row("gb", "Game Boy background map", 1, Byte_order::little, "1 byte: the tile number 0-255")
        .tiles("gb2")
        .tile(in_map(0, 8))
        .layout,
    Row("nes", "NES nametable", 1, Byte_order::little, "1 byte: the tile number 0-255")
        .tiles("nes2")
        .tile(in_map(0, 8))
        .layout,
    // The tile number's bit 8 picks the VRAM bank the tile is read from.
    Row("cgb", "Game Boy Color background map", 1, Byte_order::little,
        "1 byte, the tile number's low 8 bits; attribute byte: palette bits 0-2, "
        "VRAM bank (tile number bit 8) bit 3, X flip bit 5, Y flip bit 6")
        .attributes(1)
        .tiles("gb2")
        .tile(in_map(0, 8))
        .tile_high(in_attributes(3, 1))
        .flips(in_attributes(5, 1), in_attributes(6, 1))
        .palette(in_attributes(0, 3))
        .priority(in_attributes(7, 1))
        .layout,
    Row("snes", "SNES background map", 2, Byte_order::little,
        "16 bits, little-endian: tile bits 0-9, palette bits 10-12, H flip bit 14, V flip bit 15")
        .tile(in_map(0, 10))
        .flips(in_map(14, 1), in_map(15, 1))
        .palette(in_map(10, 3))
        .priority(in_map(13, 1))
        .layout,
    // The text background's; a rotating background's map is a byte per tile with no flips.
    Row("gba", "GBA text background map", 2, Byte_order::little,
        "16 bits, little-endian: tile bits 0-9, H flip bit 10, V flip bit 11, palette bits 12-15")
        .tiles("gba4")
        .tile(in_map(0, 10))
        .flips(in_map(10, 1), in_map(11, 1))
        .palette(in_map(12, 4))
        .layout,
    Row("md", "Mega Drive plane map", 2, Byte_order::big,
        "16 bits, big-endian: tile bits 0-10, H flip bit 11, V flip bit 12, palette bits 13-14")
        .article("an")
        .tiles("md4")
        .tile(in_map(0, 11))
        .flips(in_map(11, 1), in_map(12, 1))
        .palette(in_map(13, 2))
        .priority(in_map(15, 1))
        .layout,
    Row("sms", "Master System name table", 2, Byte_order::little,
        "16 bits, little-endian: tile bits 0-8, H flip bit 9, V flip bit 10, palette bit 11")
        .article("an")
        .tiles("sms4")
        .tile(in_map(0, 9))
        .flips(in_map(9, 1), in_map(10, 1))
        .palette(in_map(11, 1))
        .priority(in_map(12, 1))
        .layout,
};

// The bits of `value` in `field`, and none in the other stream.
constexpr std::uint32_t place(const Map_field& field, Map_stream stream, std::uint64_t value) {
    // An absent field, or one of the other stream, adds no bits, so callers can or all fields
    // together without asking which ones exist. The mask comes before the shift to keep an
    // oversized value out of the neighbouring field: palette 9 in the 3 bits of snes becomes 1 and
    // lands as 0x0400.
    if (!field.present() || field.stream != stream) return 0;
    return static_cast<std::uint32_t>(value & field.largest()) << field.shift;
}

// The bits of one stream of an entry, but for the tile number.
std::uint32_t fixed_bits(const Map_layout& layout, Map_stream stream, Mirror mirror, std::uint32_t palette) {
    // Bit 0 of the mirror asks for the left-to-right flip and bit 1 for the top-to-bottom one;
    // can_say() and stream_word() read it the same way.
    const auto m = static_cast<unsigned>(mirror);
    return place(layout.h_flip, stream, m & 1) | place(layout.v_flip, stream, (m >> 1) & 1) |
           place(layout.palette, stream, palette);
}

// The bits of one stream of an entry that hold a tile number.
std::uint32_t tile_bits(const Map_layout& layout, Map_stream stream, std::uint64_t tile_number) {
    // Splits the number between the two tile fields. For cgb, tile 300 (0x12C) puts 0x2C in the
    // map byte, and 300 >> 8 = 1 goes to bit 3 of the attribute byte as 0x08. Without a tile_high
    // field the upper bits are dropped.
    return place(layout.tile, stream, tile_number) |
           place(layout.tile_high, stream, tile_number >> layout.tile.width);
}

// Writes byte by byte, so the result depends neither on the byte order of the machine nor on the
// alignment of `out`. The word 0x4805 goes out as 05 48 in little order and as 48 05 in big order.
// With one byte the order makes no difference.
template <int Bytes, Byte_order Order>
void store(std::uint8_t* out, std::uint32_t word) {
    if constexpr (Bytes == 1) {
        out[0] = static_cast<std::uint8_t>(word);
    } else if constexpr (Order == Byte_order::little) {
        out[0] = static_cast<std::uint8_t>(word);
        out[1] = static_cast<std::uint8_t>(word >> 8);
    } else {
        out[0] = static_cast<std::uint8_t>(word >> 8);
        out[1] = static_cast<std::uint8_t>(word);
    }
}

using Stream_plan = Map_encoder::Stream_plan;
using Run_plan = Map_encoder::Plan;

// Tile numbers are cut to 32 bits, which keeps every field's bits: no
// field is that wide.
Run_plan run_plan(const Map_layout& layout, std::uint64_t tile_base, std::uint32_t palette) {
    // Works out once per encoder whatever does not change from entry to entry, so that the loop is
    // left with masks, shifts and ors.
    Run_plan plan;
    plan.base = static_cast<std::uint32_t>(tile_base);
    plan.low_shift = layout.tile.shift;
    plan.high_shift = layout.tile_high.shift;
    // The high part starts where the low field ends, so this is the width of `tile` and not its
    // shift.
    plan.high_drop = layout.tile.width;
    for (Map_stream stream : {Map_stream::map, Map_stream::attributes}) {
        Stream_plan& s = plan.streams[static_cast<std::size_t>(stream)];
        // A mask stays 0 in the stream that does not hold the field, which lets stream_word() run
        // the same arithmetic for both streams without a branch. An absent tile_high counts as
        // part of the map stream by default, but its largest value is 0, so its mask is 0 as well.
        if (layout.tile.stream == stream) s.low_mask = layout.tile.largest();
        if (layout.tile_high.stream == stream) s.high_mask = layout.tile_high.largest();
        s.fixed = place(layout.palette, stream, palette);
        s.h_bit = place(layout.h_flip, stream, 1);
        s.v_bit = place(layout.v_flip, stream, 1);
    }
    return plan;
}

// One stream's word of an entry. The flip bits come from the mirror's bits
// by masks rather than a table, which vector registers cannot look up.
inline std::uint32_t stream_word(const Run_plan& plan, const Stream_plan& s, std::uint32_t number,
                                 std::uint32_t mirror) {
    // 0u - 1 is all ones and 0u - 0 is zero, so each flip bit is kept or cleared without a branch.
    // For snes with number 5, both flips and palette 2, this ors 0x0005, 0x0800, 0x4000 and 0x8000
    // into 0xC805.
    return ((number & s.low_mask) << plan.low_shift) |
           (((number >> plan.high_drop) & s.high_mask) << plan.high_shift) | s.fixed |
           ((0u - (mirror & 1)) & s.h_bit) | ((0u - ((mirror >> 1) & 1)) & s.v_bit);
}

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 copy of the loop and its processor check exist on x86 alone; elsewhere loop_for() has
// just the portable loop to return.
#define ZEMBRILL_AVX2_LOOP 1
#else
#define ZEMBRILL_AVX2_LOOP 0
#endif

// Returns the highest class of the run, found on the way. The plan is
// copied into locals first: stores through a byte pointer may alias
// anything, and would make the compiler reload it for every entry.
template <int Bytes, Byte_order Order, int Attribute_bytes>
[[gnu::always_inline]] inline std::uint64_t encode_loop(const Run_plan& shared_plan,
                                                        const std::uint64_t* classes, const Mirror* mirrors,
                                                        std::size_t count, std::uint8_t* map,
                                                        std::uint8_t* attributes) {
    const Run_plan plan = shared_plan;
    // The indexes are the values of Map_stream, by which run_plan() filled the array: 0 for the
    // map, 1 for the attributes.
    const Stream_plan map_plan = plan.streams[0];
    const Stream_plan attribute_plan = plan.streams[1];
    // The maximum of 64-bit numbers has no vector instruction before
    // AVX-512, that of 32-bit numbers has: the low halves go through it, and
    // the high halves are only or-ed to see whether any is set.
    std::uint32_t highest_low = 0;
    std::uint64_t high_halves = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t class_index = classes[i];
        const auto low = static_cast<std::uint32_t>(class_index);
        highest_low = low > highest_low ? low : highest_low;
        high_halves |= class_index >> 32;
        // The sum may wrap at 32 bits without harm, because a carry moves upwards and the low bits
        // that the fields keep are the same as those of the full 64-bit sum.
        const std::uint32_t number = plan.base + low;
        const std::uint32_t mirror = static_cast<std::uint8_t>(mirrors[i]);
        store<Bytes, Order>(map + i * Bytes, stream_word(plan, map_plan, number, mirror));
        if constexpr (Attribute_bytes > 0)
            store<Attribute_bytes, Order>(attributes + i * Attribute_bytes,
                                          stream_word(plan, attribute_plan, number, mirror));
    }
    // With no high half set, each class equals its low half and the 32-bit maximum is the true
    // one. Otherwise it can mislead: classes 4294967296 and 5 have the low halves 0 and 5, giving
    // 5 where the answer is 4294967296.
    if (high_halves == 0) return highest_low;
    // Past four thousand million classes no map holds them, and beside the
    // scan of so many tiles a second pass costs nothing.
    std::uint64_t highest = 0;
    for (std::size_t i = 0; i < count; ++i) highest = classes[i] > highest ? classes[i] : highest;
    return highest;
}

using Run_function = std::uint64_t (*)(const Run_plan&, const std::uint64_t*, const Mirror*, std::size_t,
                                       std::uint8_t*, std::uint8_t*);

template <int Bytes, Byte_order Order, int Attribute_bytes>
std::uint64_t encode_run(const Run_plan& plan, const std::uint64_t* classes, const Mirror* mirrors,
                         std::size_t count, std::uint8_t* map, std::uint8_t* attributes) {
    return encode_loop<Bytes, Order, Attribute_bytes>(plan, classes, mirrors, count, map, attributes);
}

#if ZEMBRILL_AVX2_LOOP
// The same loop on registers twice as wide, with a maximum of unsigned
// 32-bit numbers in one instruction: about twice as fast.
template <int Bytes, Byte_order Order, int Attribute_bytes>
[[gnu::target("avx2")]] std::uint64_t encode_run_avx2(const Run_plan& plan, const std::uint64_t* classes,
                                                      const Mirror* mirrors, std::size_t count,
                                                      std::uint8_t* map, std::uint8_t* attributes) {
    // The shared body is forced inline here, so it is compiled with this function's AVX2 target,
    // while encode_run() gets the same body for the baseline processor. A plain call would leave
    // the loop compiled without AVX2.
    return encode_loop<Bytes, Order, Attribute_bytes>(plan, classes, mirrors, count, map, attributes);
}

bool avx2_available() {
    // A static local is initialised once, even when several threads arrive together, so the
    // processor is asked a single time.
    static const bool available = processor_has(Processor_feature::avx2);
    return available;
}
#endif

// The loop for one entry size, byte order and stream count.
template <int Bytes, Byte_order Order, int Attribute_bytes>
Run_function loop_for(Map_loop loop) {
#if ZEMBRILL_AVX2_LOOP
    // The processor check has to come before the address is handed out: AVX2 instructions on a
    // processor without them end the program with an illegal instruction.
    if (loop == Map_loop::fastest && avx2_available()) return &encode_run_avx2<Bytes, Order, Attribute_bytes>;
#endif
    (void)loop;
    return &encode_run<Bytes, Order, Attribute_bytes>;
}

// Turns the layout's run-time values into template arguments, so the choice is made once per
// encoder and not per entry. Single-byte entries name little order merely to fill the argument.
// The two-byte loops write no attribute stream, so a two-byte format with attributes would need a
// case of its own here.
Run_function loop_for(const Map_layout& layout, Map_loop loop) {
    if (layout.entry_bytes == 1) {
        return layout.attribute_bytes == 1 ? loop_for<1, Byte_order::little, 1>(loop)
                                           : loop_for<1, Byte_order::little, 0>(loop);
    }
    if (layout.order == Byte_order::big) return loop_for<2, Byte_order::big, 0>(loop);
    return loop_for<2, Byte_order::little, 0>(loop);
}

std::string range(std::uint64_t largest) {
    return "0\u2013" + std::to_string(largest);
}

std::string format_named(const Map_layout& layout) {
    return "The " + std::string(layout.name) + " map format";
}

// "a snes map"
std::string a_map(const Map_layout& layout) {
    return std::string(layout.article) + " " + std::string(layout.name) + " map";
}

}  // namespace

std::span<const Map_layout> map_layouts() {
    return LAYOUTS;
}

// The match is exact, capitals included: "snes" is found, "SNES" gives null. The pointer leads
// into the constant table, so a Map_encoder can hold on to that layout.
const Map_layout* find_map_format(std::string_view name) {
    for (const Map_layout& layout : LAYOUTS)
        if (layout.name == name) return &layout;
    return nullptr;
}

// Counts the two tile fields as one number: cgb has 8 + 1 bits and reaches 511, snes has 10 + 0
// and reaches 1023. The shift is done in 64 bits.
std::uint64_t largest_tile_number(const Map_layout& layout) {
    return (std::uint64_t{1} << (layout.tile.width + layout.tile_high.width)) - 1;
}

// Each flip the mirror asks for needs its own bit in the format, so hv needs both, and no mirror
// at all passes for any layout.
bool can_say(const Map_layout& layout, Mirror mirror) {
    const auto m = static_cast<unsigned>(mirror);
    return ((m & 1) == 0 || layout.h_flip.present()) && ((m & 2) == 0 || layout.v_flip.present());
}

// Builds a single entry straight from the layout, without a plan. The tile number is the final
// one, with the base already added, unlike the classes that Map_encoder::encode() takes. For md,
// tile 5 flipped left to right with palette 2 is 0x0005 | 0x0800 | 0x4000 = 0x4805, stored as 48
// 05.
Map_entry encode_map_entry(const Map_layout& layout, std::uint64_t tile_number, Mirror mirror,
                           std::uint32_t palette) {
    Map_entry entry;
    const std::uint32_t word = tile_bits(layout, Map_stream::map, tile_number) |
                               fixed_bits(layout, Map_stream::map, mirror, palette);
    const std::uint32_t attribute = tile_bits(layout, Map_stream::attributes, tile_number) |
                                    fixed_bits(layout, Map_stream::attributes, mirror, palette);
    // A one-byte format leaves the second byte of `entry.map` at its initial 0.
    if (layout.entry_bytes == 1) {
        store<1, Byte_order::little>(entry.map.data(), word);
    } else if (layout.order == Byte_order::little) {
        store<2, Byte_order::little>(entry.map.data(), word);
    } else {
        store<2, Byte_order::big>(entry.map.data(), word);
    }
    // For a format without attributes no field lies in that stream, so this is 0.
    entry.attribute = static_cast<std::uint8_t>(attribute);
    return entry;
}

Map_entry_fields decode_map_entry(const Map_layout& layout, const std::uint8_t* map, std::uint8_t attribute) {
    // The second byte is read for two-byte formats alone, so a one-byte map may end right after
    // this byte.
    std::uint32_t word = map[0];
    if (layout.entry_bytes == 2)
        word = layout.order == Byte_order::little ? std::uint32_t{map[0]} | std::uint32_t{map[1]} << 8
                                                  : std::uint32_t{map[0]} << 8 | map[1];
    // Undoes place(): shifts the field down, then masks off its neighbours. The lambda needs
    // `word` complete, with its bytes already put in order.
    const auto field = [&](const Map_field& f) -> std::uint32_t {
        if (!f.present()) return 0;
        const std::uint32_t from = f.stream == Map_stream::map ? word : attribute;
        return (from >> f.shift) & f.largest();
    };
    Map_entry_fields fields;
    // Puts the high part back above the low one: for cgb, map byte 0x2C and attribute 0x08 give 44
    // | 1 << 8 = 300.
    fields.tile_number = field(layout.tile) | std::uint64_t{field(layout.tile_high)} << layout.tile.width;
    const bool h = field(layout.h_flip) != 0, v = field(layout.v_flip) != 0;
    fields.mirror = h && v ? Mirror::hv : h ? Mirror::h : v ? Mirror::v : Mirror::none;
    fields.palette = field(layout.palette);
    return fields;
}

// Keeps a pointer to the layout and not a copy, so the layout must outlive the encoder, as the
// rows of the table do. The palette is fixed in the plan here and is the same for each entry this
// encoder writes.
Map_encoder::Map_encoder(const Map_layout& layout, std::uint64_t tile_base, std::uint32_t palette,
                         Map_loop loop)
    : format(&layout), plan(run_plan(layout, tile_base, palette)), run(loop_for(layout, loop)) {}

void Map_encoder::encode(const std::uint64_t* classes, const Mirror* mirrors, std::size_t count,
                         std::uint8_t* map, std::uint8_t* attributes) {
    // An empty run has no highest class, but the loop would return 0 for it, and the count would
    // rise to 1 as if class 0 had been used.
    if (count == 0) return;
    const std::uint64_t highest = run(plan, classes, mirrors, count, map, attributes);
    std::uint64_t seen = classes_seen.load(std::memory_order_relaxed);
    // Raises the shared count to highest + 1 unless it is already that high. A failed exchange
    // reloads `seen`, so the test is made again with what another thread stored: after runs with
    // highest classes 9 and 4, in either order, the count is 10. Relaxed order is enough for the
    // number itself, but it publishes nothing else, so a reader who wants the final count must
    // first wait for the encoding threads.
    while (highest >= seen &&
           !classes_seen.compare_exchange_weak(seen, highest + 1, std::memory_order_relaxed)) {
    }
}

std::optional<std::string> mirrors_error(const Map_layout& layout, Mirror_set mirrors) {
    const bool needs_h = allows(mirrors, Mirror::h) && !can_say(layout, Mirror::h);
    const bool needs_v = allows(mirrors, Mirror::v) && !can_say(layout, Mirror::v);
    if (!needs_h && !needs_v) return std::nullopt;
    // This case comes first because the messages below suggest keeping the other flip, which would
    // be refused in turn by a format that has neither.
    if (!layout.h_flip.present() && !layout.v_flip.present())
        return format_named(layout) + " has no flip bits: add --mirrors none.";
    // Reaching this line means the left-to-right bit is missing but the other one is present, so
    // the suggested `--mirrors v` will pass.
    if (needs_h)
        return format_named(layout) + " has no left-to-right flip bit: use --mirrors v or --mirrors none.";
    return format_named(layout) + " has no top-to-bottom flip bit: use --mirrors h or --mirrors none.";
}

// Takes the palette in 64 bits and compares it before it is narrowed for the encoder; 4294967296
// cut to 32 bits would turn into a valid 0.
std::optional<std::string> palette_error(const Map_layout& layout, std::uint64_t palette) {
    if (!layout.palette.present()) {
        // Palette 0 is let through because it asks for no bits to be set, which is what a format
        // without the field writes anyway.
        if (palette == 0) return std::nullopt;
        return format_named(layout) + " has no palette bits: leave out --palette.";
    }
    if (palette <= layout.palette.largest()) return std::nullopt;
    return "--palette " + std::to_string(palette) + " does not fit " + a_map(layout) + ": its palettes are " +
           range(layout.palette.largest()) + ".";
}

std::optional<std::string> picture_palette_error(const Map_layout& layout, std::uint64_t tile,
                                                 std::uint64_t palette) {
    // A format without palette bits keeps its palettes elsewhere (the NES in its attribute table).
    if (!layout.palette.present() || palette <= layout.palette.largest()) return std::nullopt;
    return "Tile " + std::to_string(tile) + " of the picture has palette " + std::to_string(palette) +
           ", which does not fit " + a_map(layout) + ": its palettes are " + range(layout.palette.largest()) +
           ".";
}

// A base equal to the largest number passes, as it still leaves room for one tile: gb accepts 255
// and refuses 256.
std::optional<std::string> tile_base_error(const Map_layout& layout, std::uint64_t tile_base) {
    if (tile_base <= largest_tile_number(layout)) return std::nullopt;
    return "--tile-base " + std::to_string(tile_base) + " leaves no room in " + a_map(layout) +
           ": its tile numbers are " + range(largest_tile_number(layout)) + ".";
}

std::optional<std::string> tile_number_error(const Map_layout& layout, std::uint64_t tile_base,
                                             std::uint64_t classes) {
    // No classes need no tile numbers, whatever the base. Returning here also keeps `classes - 1`
    // below from wrapping around.
    if (classes == 0) return std::nullopt;
    const std::uint64_t largest = largest_tile_number(layout);
    // A base past the field already fails with no classes to add to it.
    const std::uint64_t room = tile_base <= largest ? largest - tile_base + 1 : 0;
    // For snes with base 1000 the room is 1023 - 1000 + 1 = 24: 24 classes end at tile 1023 and
    // pass, while 25 would reach 1024.
    if (classes <= room) return std::nullopt;
    // The overflow test subtracts instead of adding, so it cannot overflow itself. A sum past 64
    // bits is reported as the largest 64-bit number and not as a small wrapped one.
    const std::uint64_t highest =
        classes - 1 > UINT64_MAX - tile_base ? UINT64_MAX : tile_base + (classes - 1);
    return "Too many tiles for " + a_map(layout) + ": tile numbers reach " + std::to_string(highest) +
           ", the map holds " + range(largest) + ".";
}

std::optional<std::string> attribute_map_error(const Map_layout& layout, bool attribute_map) {
    // This check matters to the encoder too: for a format with attributes, the loop writes through
    // the attribute pointer without testing it for null.
    if (layout.attribute_bytes > 0 && !attribute_map)
        return format_named(layout) + " writes an attribute map beside the map: add --attr-map FILE.";
    if (layout.attribute_bytes == 0 && attribute_map)
        return format_named(layout) + " has no attribute map: leave out --attr-map.";
    return std::nullopt;
}

std::optional<std::string> map_options_error(const Map_layout& layout, Mirror_set mirrors,
                                             std::uint64_t tile_base, std::uint64_t palette,
                                             bool attribute_map) {
    // Stops at the first error, so the user sees one message at a time. tile_number_error() is
    // left out because the number of classes is not known until the tiles have been scanned.
    if (auto error = mirrors_error(layout, mirrors)) return error;
    if (auto error = palette_error(layout, palette)) return error;
    if (auto error = tile_base_error(layout, tile_base)) return error;
    return attribute_map_error(layout, attribute_map);
}

}  // namespace zembrill
