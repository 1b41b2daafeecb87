// The palettes as a console loads them: each palette padded to 2^bpp
// entries, each entry in the console's own form (see Palette_layout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "palettes/console_colour.h"
#include "palettes/palette.h"

namespace zembrill {

// The entry of `colour` (at the console's depth). The transparent colour is
// written as 0: the console never shows entry 0's value for it.
std::uint16_t encode_entry(const Palette_layout& layout, Console_colour colour);

// The colour an entry holds. Bits the format does not use are ignored:
// rgbgfx marks unused and transparent entries by setting bit 15, and its
// files read as the colours they show.
Console_colour decode_entry(const Palette_layout& layout, std::uint16_t entry);

// `palettes` in the console's form, each padded with empty entries to
// `entries` (2^bpp); an empty entry is written as 0. A palette of more than
// `entries` entries is a caller's error (std::logic_error).
std::vector<std::uint8_t> encode_palettes(const Palette_layout& layout, std::span<const Palette> palettes,
                                          std::size_t entries);

// Why bytes are not palettes: their size is no whole number of palettes.
struct Palette_bytes_error {
    std::size_t bytes = 0;          // the size of what was given
    std::size_t palette_bytes = 0;  // the size of one palette
    std::string message;            // one sentence for people
};

// Palettes of `entries` entries each read from `bytes`, every entry a
// colour; or why they cannot be.
std::variant<std::vector<Palette>, Palette_bytes_error> decode_palettes(const Palette_layout& layout,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        std::size_t entries);

}  // namespace zembrill
