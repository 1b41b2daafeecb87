/*
 * Converts colours between a picture's 8 bits a channel and a console's depth, orders them by
 * lightness, and answers questions about the consoles from one constant table. Callers look a
 * layout up by name and hand the pointer back to the other functions, where null stands for no
 * console and gives full depth and no palette limit.
 */
#include "palettes/console_colour.h"

#include <array>

namespace zembrill {

namespace {

std::uint8_t reduce_channel(std::uint8_t value, int channel_bits) {
    return static_cast<std::uint8_t>(value >> (FULL_DEPTH - channel_bits));
}

std::uint8_t expand_channel(std::uint8_t value, int channel_bits) {
    unsigned repeated = 0;
    int filled = 0;
    while (filled < FULL_DEPTH) {
        // Copies of the value are joined until they fill 8 bits, and the surplus low bits are then
        // dropped. At 3 bits, 5 (101) becomes 101101101 after three rounds, and one shift right
        // gives 10110110, which is 182.
        repeated = repeated << channel_bits | value;
        filled += channel_bits;
    }
    return static_cast<std::uint8_t>(repeated >> (filled - FULL_DEPTH));
}

unsigned luminance(Console_colour colour) {
    // The weights are scaled by 10000 to stay in whole numbers, so equal luminances compare
    // exactly; the largest sum, 10000 * 255, fits easily.
    return 2126u * colour.r + 7152u * colour.g + 722u * colour.b;
}

// Channels from the lowest bit: cgb, snes and gba 0bbbbbgggggrrrrr; md
// 0000bbb0ggg0rrr0; sms 00bbggrr; gg 0000bbbbggggrrrr.
constexpr std::array<Palette_layout, 6> LAYOUTS{{
    {"cgb", 5, 2, Palette_byte_order::little, 0, 5, 10, 8, false,
     "Game Boy Color: 2 bytes little-endian 0bbbbbgggggrrrrr, 8 palettes"},
    {"snes", 5, 2, Palette_byte_order::little, 0, 5, 10, 8, true,
     "Super Nintendo: 2 bytes little-endian 0bbbbbgggggrrrrr, 8 palettes"},
    {"gba", 5, 2, Palette_byte_order::little, 0, 5, 10, 16, true,
     "Game Boy Advance: 2 bytes little-endian 0bbbbbgggggrrrrr, 16 palettes"},
    {"md", 3, 2, Palette_byte_order::big, 1, 5, 9, 4, true,
     "Mega Drive: 2 bytes big-endian 0000bbb0ggg0rrr0, 4 palettes"},
    {"sms", 2, 1, Palette_byte_order::little, 0, 2, 4, 2, false,
     "Master System: 1 byte 00bbggrr, 2 palettes"},
    {"gg", 4, 2, Palette_byte_order::little, 0, 4, 8, 2, false,
     "Game Gear: 2 bytes little-endian 0000bbbbggggrrrr, 2 palettes"},
}};

}  // namespace

Console_colour reduce_colour(Picture_colour colour, int channel_bits) {
    if (colour.is_transparent) return Console_colour::transparent();
    return {reduce_channel(colour.r, channel_bits), reduce_channel(colour.g, channel_bits),
            reduce_channel(colour.b, channel_bits), false};
}

Picture_colour expand_colour(Console_colour colour, int channel_bits) {
    if (colour.is_transparent) return Picture_colour::transparent();
    return {expand_channel(colour.r, channel_bits), expand_channel(colour.g, channel_bits),
            expand_channel(colour.b, channel_bits), false};
}

bool lighter(Console_colour a, Console_colour b) {
    // Two transparent colours pass this line and end with equal keys, so neither is lighter, as a
    // sort's strict order needs.
    if (a.is_transparent != b.is_transparent) return a.is_transparent;
    const unsigned la = luminance(a), lb = luminance(b);
    if (la != lb) return la > lb;
    return a.key() < b.key();
}

std::span<const Palette_layout> palette_layouts() {
    return LAYOUTS;
}

const Palette_layout* find_palette_format(std::string_view name) {
    for (const Palette_layout& layout : LAYOUTS)
        if (layout.name == name) return &layout;
    return nullptr;
}

int channel_bits(const Palette_layout* layout) {
    return layout ? layout->channel_bits : FULL_DEPTH;
}

std::optional<int> default_most_palettes(const Palette_layout* layout) {
    if (!layout) return std::nullopt;
    return layout->most_palettes;
}

std::optional<Console_colour> shared_colour(const Palette_layout* layout, const Entry_zero_facts& facts) {
    if (facts.has_transparent_pixels) return Console_colour::transparent();
    if (facts.colour_zero) return facts.colour_zero;
    if (layout && layout->entry_zero_shared) return facts.top_left;
    return std::nullopt;
}

}  // namespace zembrill
