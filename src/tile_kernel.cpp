/*
 * Turns a tile geometry into tables for mirroring tiles with 16-byte shuffles: which input lanes
 * feed each output lane, and how the bits within a byte move. The constructor does all of this up
 * front, for barred mirrors too; builds without SIMD keep only the record of which mirrors are
 * allowed.
 */
#include "tile_kernel.h"

namespace zembrill {

bool simd_available() {
#if ZEMBRILL_SIMD
    static const bool available = __builtin_cpu_supports("ssse3");
    return available;
#else
    return false;
#endif
}

// Keeps the address of `geometry`, which must therefore outlive the kernel.
Orientation_kernel::Orientation_kernel(const Tile_geometry& geometry, Mirror_set mirrors)
    : tile_geometry(&geometry), allowed(mirrors) {
    for (Mirror mirror : {Mirror::h, Mirror::v, Mirror::hv}) {
        if (allows(mirrors, mirror)) {
            allowed_mask |= 1u << static_cast<int>(mirror);
        } else {
            barred[static_cast<int>(mirror)] = ~std::uint64_t{0};
        }
    }
#if ZEMBRILL_SIMD
    // Each bit moves independently, so a byte's image is low[value & 15] | high[value >> 4]. With
    // reversed bits, 0x12 gives 0x40 | 0x08 = 0x48.
    alignas(16) std::uint8_t low[16], high[16];
    for (int n = 0; n < 16; ++n) {
        low[n] = geometry.x_byte[static_cast<std::size_t>(n)];
        high[n] = geometry.x_byte[static_cast<std::size_t>(n << 4)];
    }
    transform_low = _mm_load_si128(reinterpret_cast<const __m128i*>(low));
    transform_high = _mm_load_si128(reinterpret_cast<const __m128i*>(high));

    const int bytes = geometry.bytes;
    const int lanes = lane_count(static_cast<std::size_t>(bytes));
    for (int m = 1; m < 4; ++m) {
        Mirror_plan& plan = plans[m];
        // A vertical mirror moves whole bytes, so it needs no bit transform.
        plan.transform = m != static_cast<int>(Mirror::v);
        auto source_of = [&](int p) {
            if (m == static_cast<int>(Mirror::h)) return int{geometry.x_source[static_cast<std::size_t>(p)]};
            if (m == static_cast<int>(Mirror::v)) return int{geometry.y_source[static_cast<std::size_t>(p)]};
            return int{geometry.x_source[geometry.y_source[static_cast<std::size_t>(p)]]};
        };
        for (int out_lane = 0; out_lane < lanes; ++out_lane) {
            Lane_shuffle& shuffle = plan.lanes[out_lane];
            for (int in_lane = 0; in_lane < lanes; ++in_lane) {
                alignas(16) std::uint8_t mask[16];
                bool used = false;
                for (int i = 0; i < 16; ++i) {
                    const int p = 16 * out_lane + i;
                    // Positions past the end of a short tile have no source and come out as zero.
                    const int source = p < bytes ? source_of(p) : -1;
                    // A shuffle index with the top bit set gives a zero byte.
                    mask[i] = source >= 0 && source / 16 == in_lane ? static_cast<std::uint8_t>(source % 16) : 0x80;
                    used = used || mask[i] != 0x80;
                }
                dense_masks[m][out_lane][in_lane] = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
                if (used && in_lane != out_lane) crosses_lanes = true;
                // An output lane that no input feeds still gets one all-zero part, from the last
                // input lane, so `parts` is at least 1.
                if (!used && !(in_lane == lanes - 1 && shuffle.parts == 0)) continue;
                shuffle.part[shuffle.parts++] = {in_lane, _mm_load_si128(reinterpret_cast<const __m128i*>(mask))};
            }
        }
    }
#endif
}

}  // namespace zembrill
