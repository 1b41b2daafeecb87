#include "files/region.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace zembrill {
namespace {

constexpr std::uint64_t PRG_UNIT = std::uint64_t{16} << 10;
constexpr std::uint64_t CHR_UNIT = std::uint64_t{8} << 10;
constexpr std::uint64_t TRAINER_BYTES = 512;
constexpr std::uint64_t TOO_BIG = std::numeric_limits<std::uint64_t>::max() / 4;

// A ROM size of NES 2.0: the low byte, and the high nibble from byte 9. A
// high nibble of F means the low byte is an exponent and a multiplier.
std::uint64_t nes2_rom_size(std::uint8_t low, unsigned high, std::uint64_t unit) {
    if (high != 0xF) return ((std::uint64_t{high} << 8) | low) * unit;
    const unsigned exponent = low >> 2;
    const std::uint64_t multiplier = (low & 3u) * 2 + 1;
    // Sizes past what any file can hold only need to stay past it.
    if (exponent >= 60) return TOO_BIG;
    return (std::uint64_t{1} << exponent) * multiplier;
}

}  // namespace

bool starts_as_ines(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t SIGNATURE[] = {'N', 'E', 'S', 0x1A};
    return bytes.size() >= std::size(SIGNATURE) &&
           std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), bytes.begin());
}

Ines_layout read_ines_header(const std::uint8_t (&header)[INES_HEADER_BYTES]) {
    if (!starts_as_ines(header)) return {Ines_status::not_ines};
    const bool nes2 = (header[7] & 0x0C) == 0x08;
    const std::uint64_t prg =
        nes2 ? nes2_rom_size(header[4], header[9] & 0x0Fu, PRG_UNIT) : header[4] * PRG_UNIT;
    const std::uint64_t chr =
        nes2 ? nes2_rom_size(header[5], header[9] >> 4, CHR_UNIT) : header[5] * CHR_UNIT;
    if (chr == 0) return {Ines_status::no_chr_rom};
    const std::uint64_t trainer = (header[6] & 0x04) ? TRAINER_BYTES : 0;
    return {Ines_status::ok, INES_HEADER_BYTES + trainer + prg, chr};
}

}  // namespace zembrill
