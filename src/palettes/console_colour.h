// Colours as a console shows them, and what each console's palettes are:
// the depth of a channel, where each channel sits in a palette entry, and
// how many palettes it has.
//
// The rule that reduces a picture's 8-bit channel to a console's depth
// keeps its top bits: value >> (8 - bits), so 0..7 is 0 and 248..255 is 31
// at 5 bits. Both peer converters (rgbgfx for the Game Boy, SuperFamiconv for
// the others) reduce this way, so a picture gives the same console colours,
// and the same colours fall together, whichever of the three tools reads it.
// The way back repeats the bits downwards (31 -> 255, 16 -> 132), which the
// reduction undoes exactly: a colour drawn from a console colour reduces to
// that colour again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zembrill {

// A pixel's colour as a picture holds it: 8 bits a channel, or transparent
// (an alpha of 0). Transparent colours are all one colour: make them with
// `transparent()`.
struct Picture_colour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool is_transparent = false;

    static constexpr Picture_colour transparent() { return {0, 0, 0, true}; }
    friend bool operator==(const Picture_colour&, const Picture_colour&) = default;
};

// A colour at a console's depth: each channel 0 to 2^bits - 1, or the
// transparent colour. Two colours are one colour when they are equal here.
struct Console_colour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool is_transparent = false;

    static constexpr Console_colour transparent() { return {0, 0, 0, true}; }
    friend auto operator<=>(const Console_colour&, const Console_colour&) = default;

    // The colour in one number, distinct for distinct colours: for hashing.
    constexpr std::uint32_t key() const {
        return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 |
               std::uint32_t{is_transparent} << 24;
    }
};

// The bits of a channel when no console is named: colours are compared as
// the picture holds them.
constexpr int FULL_DEPTH = 8;

// `colour` at `channel_bits` bits a channel (1 to 8), by the rule above.
Console_colour reduce_colour(Picture_colour colour, int channel_bits);

// The 8-bit colour that shows `colour` of `channel_bits` bits a channel on
// a screen: each channel's bits repeated downwards to fill 8 bits.
Picture_colour expand_colour(Console_colour colour, int channel_bits);

// Whether `a` is lighter than `b`: by luminance with the weights of
// Rec. 709 (0.2126 R + 0.7152 G + 0.0722 B) on the console's channel
// values, the order rgbgfx gives its palettes; equal luminances by the
// colours' keys, so that the order is total. The transparent colour comes
// before every other.
bool lighter(Console_colour a, Console_colour b);

enum class Palette_byte_order { little, big };

// A console's palettes. A palette entry is one colour, one or two bytes,
// each channel's bits at its own place.
struct Palette_layout {
    std::string_view name;  // as a user types it: "cgb"
    int channel_bits = 5;
    int entry_bytes = 2;
    Palette_byte_order order = Palette_byte_order::little;
    int red_shift = 0;  // the lowest bit of each channel in the entry
    int green_shift = 0;
    int blue_shift = 0;
    int most_palettes = 0;  // the palettes the console holds at once, the default limit
    // Entry 0 of every palette shows as one colour (the backdrop), so it is
    // always the shared colour, transparent pixels or not.
    bool entry_zero_shared = false;
    std::string_view description;  // one line for people
};

// The consoles' palette formats, in the order --help lists them:
// cgb, snes, gba, md, sms, gg.
std::span<const Palette_layout> palette_layouts();

// The palette format of a name; null for an unknown name.
const Palette_layout* find_palette_format(std::string_view name);

// The bits of a channel for a console, or FULL_DEPTH for none.
int channel_bits(const Palette_layout* layout);

// The most palettes a picture may need: the console's own number, or none
// (no limit) without a console.
std::optional<int> default_most_palettes(const Palette_layout* layout);

// What the picture says about entry 0, for `shared_colour`.
struct Entry_zero_facts {
    bool has_transparent_pixels = false;
    std::optional<Console_colour> colour_zero;  // the colour the user gave for entry 0
    Console_colour top_left;                    // the top-left pixel's colour
};

// The colour that entry 0 of every palette holds, or none when entry 0 is a
// palette's own. Transparent pixels always take entry 0 of every palette.
// Consoles that show entry 0 of every palette as one colour (snes, gba, md)
// always share it: the transparent colour when there is one, else the
// colour given, else the top-left pixel's colour. For the others, and
// without a console, entry 0 is shared only for transparent pixels or a
// colour given.
std::optional<Console_colour> shared_colour(const Palette_layout* layout, const Entry_zero_facts& facts);

}  // namespace zembrill
