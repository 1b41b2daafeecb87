// Which bytes of an input hold the tiles: all of it, a region given by
// offset and length, or the CHR-ROM of an iNES file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zembrill {

struct Region_request {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;  // to the end of the input when empty
    bool ines = false;                    // the CHR-ROM of an iNES file instead
};

constexpr std::size_t INES_HEADER_BYTES = 16;

enum class Ines_status {
    ok,
    not_ines,    // the file does not start with the iNES signature
    no_chr_rom,  // the cartridge has CHR-RAM instead
};

struct Ines_layout {
    Ines_status status = Ines_status::ok;
    std::uint64_t chr_offset = 0;
    std::uint64_t chr_bytes = 0;  // may be more than the file holds
};

// Whether `bytes`, the start of a file, begin with the iNES signature "NES\x1A".
bool starts_as_ines(std::span<const std::uint8_t> bytes);

// Where the CHR-ROM of an iNES or NES 2.0 file lies, read from its header:
// after the header, the trainer if there is one, and the PRG-ROM.
Ines_layout read_ines_header(const std::uint8_t (&header)[INES_HEADER_BYTES]);

}  // namespace zembrill
