/*
 * Checks how an iNES or NES 2.0 header is turned into the place and size of the CHR-ROM. A table
 * of short headers goes through `read_ines_header` one by one, each compared with the expected
 * status and, when that is ok, the offset and size. A separate test covers a size too large for 64
 * bits.
 */
#include "files/region.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace zembrill {
namespace {

struct Header_case {
    const char* name;
    std::initializer_list<int> bytes;  // the header, zero-filled to 16 bytes
    Ines_status status;
    // Counted from the start of the file, so it includes the 16 header bytes: with a trainer and
    // one PRG bank, 16 + 512 + 16384 = 16912.
    std::uint64_t chr_offset;
    std::uint64_t chr_bytes;
};

TEST(InesHeader, FindsTheChrRom) {
    // In the NES 2.0 row, byte 9 is 0x11: its low nibble makes the PRG count 0x100 = 256, its high
    // nibble the CHR count 0x102 = 258.
    const Header_case cases[] = {
        {"iNES: 2 PRG banks, 1 CHR bank", {'N', 'E', 'S', 0x1A, 2, 1}, Ines_status::ok, 16 + 32768, 8192},
        {"a trainer comes before the PRG-ROM",
         {'N', 'E', 'S', 0x1A, 1, 2, 0x04},
         Ines_status::ok,
         16 + 512 + 16384,
         16384},
        {"other flag bits do not matter",
         {'N', 'E', 'S', 0x1A, 1, 1, 0xF3, 0x01},
         Ines_status::ok,
         16 + 16384,
         8192},
        {"iNES ignores byte 9",
         {'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0xFF},
         Ines_status::ok,
         16 + 16384,
         8192},
        {"NES 2.0 takes the high nibbles of byte 9",
         {'N', 'E', 'S', 0x1A, 0x00, 0x02, 0, 0x08, 0, 0x11},
         Ines_status::ok,
         16 + 256 * 16384,
         258 * 8192},
        {"NES 2.0 exponent form: 2^3 * 3 bytes of CHR",
         {'N', 'E', 'S', 0x1A, 1, (3 << 2) | 1, 0, 0x08, 0, 0xF0},
         Ines_status::ok,
         16 + 16384,
         24},
        {"no CHR banks: CHR-RAM", {'N', 'E', 'S', 0x1A, 2, 0}, Ines_status::no_chr_rom, 0, 0},
        {"wrong signature", {'N', 'E', 'S', 0x1B, 2, 1}, Ines_status::not_ines, 0, 0},
        {"not a ROM at all", {0, 0, 0, 0, 2, 1}, Ines_status::not_ines, 0, 0},
    };
    for (const Header_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t header[INES_HEADER_BYTES] = {};
        int i = 0;
        for (int byte : c.bytes) header[i++] = static_cast<std::uint8_t>(byte);
        const Ines_layout layout = read_ines_header(header);
        EXPECT_EQ(layout.status, c.status);
        // The offset and size in rows with another status are not compared.
        if (c.status != Ines_status::ok) continue;
        EXPECT_EQ(layout.chr_offset, c.chr_offset);
        EXPECT_EQ(layout.chr_bytes, c.chr_bytes);
    }
}

TEST(InesHeader, AnExponentPastAnyFileStaysPastIt) {
    // 2^63 * 7 bytes does not fit in 64 bits; it must not wrap to a small size.
    const std::uint8_t header[INES_HEADER_BYTES] = {'N', 'E', 'S', 0x1A, 1, 0xFF, 0, 0x08, 0, 0xF0};
    const Ines_layout layout = read_ines_header(header);
    EXPECT_EQ(layout.status, Ines_status::ok);
    // Only a lower bound, so the exact result for an oversized ROM stays open.
    EXPECT_GT(layout.chr_bytes, std::uint64_t{1} << 60);
}

}  // namespace
}  // namespace zembrill
