/*
 * Converts palettes to and from the bytes a console loads, passing through one 16-bit number per
 * entry. Writing packs a colour's channels into that number, then splits it into one or two bytes
 * as the layout says; reading undoes the two steps in reverse. The round trip is not exact:
 * transparent and empty entries are both written as 0, and reading gives an opaque colour for
 * every entry.
 */
#include "palettes/palette_binary.h"

#include <stdexcept>

namespace zembrill {

namespace {

unsigned channel_mask(const Palette_layout& layout) {
    // With 5 channel bits this is (1 << 5) - 1 = 31, the five lowest bits set.
    return (1u << layout.channel_bits) - 1;
}

std::uint8_t channel_at(const Palette_layout& layout, std::uint16_t entry, int shift) {
    return static_cast<std::uint8_t>((entry >> shift) & channel_mask(layout));
}

void append_entry(const Palette_layout& layout, std::uint16_t entry, std::vector<std::uint8_t>& out) {
    const auto low = static_cast<std::uint8_t>(entry & 0xFF);
    const auto high = static_cast<std::uint8_t>(entry >> 8);
    // A one-byte layout keeps the low byte alone, so its channels must all lie in bits 0 to 7.
    if (layout.entry_bytes == 1) {
        out.push_back(low);
    } else if (layout.order == Palette_byte_order::little) {
        out.push_back(low);
        out.push_back(high);
    } else {
        out.push_back(high);
        out.push_back(low);
    }
}

// Reads one or two bytes by the layout, which must exist at `bytes`. The bytes 0x1F 0x7C give
// 0x7C1F in little order and 0x1F7C in big order.
std::uint16_t entry_at(const Palette_layout& layout, const std::uint8_t* bytes) {
    if (layout.entry_bytes == 1) return bytes[0];
    if (layout.order == Palette_byte_order::little)
        return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace

std::uint16_t encode_entry(const Palette_layout& layout, Console_colour colour) {
    if (colour.is_transparent) return 0;
    const unsigned mask = channel_mask(layout);
    // The mask keeps a channel that is too large from spilling into its neighbour's bits. With
    // 5-bit channels at shifts 0, 5 and 10, the colour (1, 2, 3) gives 1 + 64 + 3072 = 3137.
    return static_cast<std::uint16_t>((colour.r & mask) << layout.red_shift |
                                      (colour.g & mask) << layout.green_shift |
                                      (colour.b & mask) << layout.blue_shift);
}

Console_colour decode_entry(const Palette_layout& layout, std::uint16_t entry) {
    return {channel_at(layout, entry, layout.red_shift), channel_at(layout, entry, layout.green_shift),
            channel_at(layout, entry, layout.blue_shift), false};
}

std::vector<std::uint8_t> encode_palettes(const Palette_layout& layout, std::span<const Palette> palettes,
                                          std::size_t entries) {
    std::vector<std::uint8_t> out;
    out.reserve(palettes.size() * entries * static_cast<std::size_t>(layout.entry_bytes));
    for (const Palette& palette : palettes) {
        if (palette.size() > entries)
            throw std::logic_error("a palette of more entries than the format holds");
        for (std::size_t entry = 0; entry < entries; ++entry) {
            // The size is tested first, so a short palette is never read past its end; entries
            // beyond it and empty ones inside it both become 0.
            const bool filled = entry < palette.size() && palette[entry].has_value();
            append_entry(layout, filled ? encode_entry(layout, *palette[entry]) : std::uint16_t{0}, out);
        }
    }
    return out;
}

std::variant<std::vector<Palette>, Palette_bytes_error> decode_palettes(const Palette_layout& layout,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        std::size_t entries) {
    const std::size_t entry_bytes = static_cast<std::size_t>(layout.entry_bytes);
    const std::size_t palette_bytes = entries * entry_bytes;
    // The zero test must come before the remainder, which would otherwise divide by zero. No bytes
    // at all is refused too, though 0 is a multiple of every size. With 16 entries of 2 bytes, 64
    // bytes make two palettes and 40 are refused.
    if (bytes.empty() || palette_bytes == 0 || bytes.size() % palette_bytes != 0) {
        return Palette_bytes_error{bytes.size(), palette_bytes,
                                   std::to_string(bytes.size()) + " bytes are no whole number of " +
                                       std::string(layout.name) + " palettes of " + std::to_string(entries) +
                                       " colours (" + std::to_string(palette_bytes) + " bytes each)"};
    }
    std::vector<Palette> palettes(bytes.size() / palette_bytes);
    for (std::size_t p = 0; p < palettes.size(); ++p) {
        for (std::size_t entry = 0; entry < entries; ++entry) {
            const std::uint8_t* at = bytes.data() + p * palette_bytes + entry * entry_bytes;
            palettes[p].push_back(decode_entry(layout, entry_at(layout, at)));
        }
    }
    return palettes;
}

}  // namespace zembrill
