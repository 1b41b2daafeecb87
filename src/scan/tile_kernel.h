// The orientations of a tile on machine words: every mirror of every
// layout is a shuffle of the tile's bytes, after a bit permutation of each
// byte for the left-right mirror. On x86 the shuffles are SSSE3 byte
// shuffles, 16 bytes at a time; elsewhere, or on processors without it, the
// byte tables of the layout do the same work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEMBRILL_SIMD 1
#define ZEMBRILL_SIMD_TARGET __attribute__((target("ssse3")))
#else
#define ZEMBRILL_SIMD 0
#define ZEMBRILL_SIMD_TARGET
#endif

#include "model/tile_key.h"

namespace zembrill {

// True when this processor runs the shuffles.
bool simd_available();

// The ways of working out keys, slowest first. The byte tables run
// anywhere; the 16-byte shuffles need SSSE3; the AVX2 path shuffles two
// tiles of 16 bytes a register (other sizes take the 16-byte shuffles);
// the wide path needs AVX-512
// with byte permutes (BW, VBMI) and GFNI, whose affine instruction moves
// the bits of every byte of a register in one: it takes eight tiles of 8
// bytes at once, four of 16 or two of 32, and at 24 or 64 bytes, or for a
// layout whose left-right mirror of a byte is not a permutation of its
// bits, falls back to the shuffles.
enum class Key_path { tables, shuffles, avx2, wide };

// The paths this processor can run, and the fastest of them.
bool path_available(Key_path path);
Key_path fastest_path();

class Orientation_kernel {
public:
    Orientation_kernel(const Tile_geometry& geometry, Mirror_set mirrors);

    // The same as `canonical_key` and `oriented_key`, by the byte tables.
    template <std::size_t Bytes>
    Tile_key<Bytes> canonical_by_tables(const std::uint8_t* tile) const {
        return canonical_key<Bytes>(*tile_geometry, allowed, tile);
    }
    template <std::size_t Bytes>
    Oriented_key<Bytes> oriented_by_tables(const std::uint8_t* tile) const {
        return oriented_key<Bytes>(*tile_geometry, allowed, tile);
    }

#if ZEMBRILL_SIMD
    // The same, by the shuffles; only where `simd_available()`.
    // The first 8 bytes of each orientation nearly always tell which is
    // least; only a tie in them costs the comparison of whole keys.
    template <std::size_t Bytes>
    ZEMBRILL_SIMD_TARGET Tile_key<Bytes> canonical_by_shuffles(const std::uint8_t* tile) const {
        constexpr int L = lane_count(Bytes);
        if constexpr (L <= 2) return canonical_of_lanes<Bytes>(tile);
        __m128i in[L], bits[L];
        load<Bytes>(tile, in);
        transform<L>(in, bits);
        __m128i first[4];  // lane 0 of each orientation
        std::uint64_t lead[4];
        first[0] = in[0];
        for (int m = 1; m < 4; ++m) first[m] = shuffle_lane(plans[m], plans[m].transform ? bits : in, 0);
        // An orientation that is not allowed leads with all ones, and loses or ties.
        for (int m = 0; m < 4; ++m)
            lead[m] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(first[m])) | barred[m];
        int best = 0;
        std::uint64_t least_lead = lead[0];
        for (int m = 1; m < 4; ++m) {
            best = lead[m] < least_lead ? m : best;
            least_lead = lead[m] < least_lead ? lead[m] : least_lead;
        }
        const int ties = (lead[0] == least_lead) + (lead[1] == least_lead) + (lead[2] == least_lead) +
                         (lead[3] == least_lead);
        if (ties > 1 && Bytes > 8) return canonical_of_ties<Bytes>(in, bits, lead, least_lead);
        __m128i chosen[L];
        chosen[0] = first[best];
        for (int l = 1; l < L; ++l)
            chosen[l] = best == 0 ? in[l] : shuffle_lane(plans[best], plans[best].transform ? bits : in, l);
        return store<Bytes>(chosen);
    }

    template <std::size_t Bytes>
    ZEMBRILL_SIMD_TARGET Oriented_key<Bytes> oriented_by_shuffles(const std::uint8_t* tile) const {
        if constexpr (lane_count(Bytes) <= 2) {
            return oriented_of_lanes<Bytes>(tile);
        } else {
            return oriented_one_by_one<Bytes>(tile);
        }
    }
#endif

    // The canonical keys of `count` tiles laid end to end, by `path`, which
    // must be available; the wide path also needs tiles of 8, 16, 32 or
    // 64 bytes, and takes the shuffles where the layout does not suit it.
    template <std::size_t Bytes>
    void canonical_keys(Key_path path, const std::uint8_t* tiles, std::size_t count,
                        Tile_key<Bytes>* keys) const;

    // The same for oriented keys.
    template <std::size_t Bytes>
    void oriented_keys(Key_path path, const std::uint8_t* tiles, std::size_t count,
                       Oriented_key<Bytes>* keys) const;

    // True when the wide path works out this layout's keys itself.
    bool wide_suits() const {
        return wide_layout;
    }

private:
    // Works out the byte permutes of the layout's mirrors for whole registers of tiles.
    void plan_wide(const Tile_geometry& geometry, std::uint64_t affine);
    template <std::size_t Bytes>
    void canonical_keys_wide(const std::uint8_t* tiles, std::size_t count, Tile_key<Bytes>* keys) const;
    template <std::size_t Bytes>
    void oriented_keys_wide(const std::uint8_t* tiles, std::size_t count, Oriented_key<Bytes>* keys) const;
    void canonical_keys_avx2(const std::uint8_t* tiles, std::size_t count, Tile_key<16>* keys) const;

    static constexpr int LANES = MAX_TILE_BYTES / 16;
    static constexpr int lane_count(std::size_t bytes) {
        return static_cast<int>((bytes + 15) / 16);
    }

#if ZEMBRILL_SIMD
    // Each allowed orientation in turn, compared whole with the least so far.
    template <std::size_t Bytes>
    ZEMBRILL_SIMD_TARGET Oriented_key<Bytes> oriented_one_by_one(const std::uint8_t* tile) const {
        constexpr int L = lane_count(Bytes);
        __m128i in[L], bits[L];
        load<Bytes>(tile, in);
        transform<L>(in, bits);
        const Tile_key<Bytes> unchanged = store<Bytes>(in);
        Oriented_key<Bytes> result{unchanged, Mirror::none, 1};
        for (int m = 1; m < 4; ++m) {
            if (!(allowed_mask >> m & 1)) continue;
            __m128i mirrored[L];
            shuffle<L>(plans[m], plans[m].transform ? bits : in, mirrored);
            const Tile_key<Bytes> candidate = store<Bytes>(mirrored);
            if (candidate == unchanged)
                result.symmetry = static_cast<std::uint8_t>(result.symmetry | 1u << m);
            if (candidate < result.key) {
                result.key = candidate;
                result.orientation = static_cast<Mirror>(m);
            }
        }
        return result;
    }

    // One output lane of a shuffle: the OR of byte shuffles of some input lanes.
    struct Lane_part {
        int source = 0;
        __m128i mask;
    };
    struct Lane_shuffle {
        int parts = 0;
        Lane_part part[LANES];
    };
    struct Mirror_plan {
        bool transform = false;  // bit-permute every byte first
        Lane_shuffle lanes[LANES];
    };

    template <std::size_t Bytes>
    ZEMBRILL_SIMD_TARGET static void load(const std::uint8_t* tile, __m128i* lanes) {
        for (std::size_t l = 0; l < Bytes / 16; ++l)
            lanes[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tile + 16 * l));
        if constexpr (Bytes % 16 == 8)
            lanes[Bytes / 16] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tile + Bytes - 8));
    }

    template <std::size_t Bytes>
    ZEMBRILL_SIMD_TARGET static Tile_key<Bytes> store(const __m128i* lanes) {
        Tile_key<Bytes> key;
        for (std::size_t l = 0; l < Bytes / 16; ++l)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(key.words.data() + 2 * l), lanes[l]);
        if constexpr (Bytes % 16 == 8)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(key.words.data() + Bytes / 8 - 1), lanes[Bytes / 16]);
        return key;
    }

    // Every byte through the layout's bit permutation, by two nibble lookups.
    template <int L>
    ZEMBRILL_SIMD_TARGET void transform(const __m128i* in, __m128i* out) const {
        const __m128i low_nibbles = _mm_set1_epi8(0x0F);
        for (int l = 0; l < L; ++l) {
            const __m128i low = _mm_and_si128(in[l], low_nibbles);
            const __m128i high = _mm_and_si128(_mm_srli_epi16(in[l], 4), low_nibbles);
            out[l] =
                _mm_or_si128(_mm_shuffle_epi8(transform_low, low), _mm_shuffle_epi8(transform_high, high));
        }
    }

    // Every orientation in full, each lane the OR of a shuffle of every
    // input lane (a lane that gives no byte is shuffled to zero): no branch
    // on the layout, and at 8 and 16 bytes it all stays in registers.
    template <int L>
    ZEMBRILL_SIMD_TARGET inline void all_orientations(const __m128i* in, const __m128i* bits,
                                                      __m128i (&orientation)[4][L]) const {
        for (int l = 0; l < L; ++l) orientation[0][l] = in[l];
        for (int m = 1; m < 4; ++m) {
            const __m128i* source = m == static_cast<int>(Mirror::v) ? in : bits;
            for (int l = 0; l < L; ++l) {
                // Most layouts keep every byte in its lane: one shuffle per lane.
                __m128i lane = _mm_shuffle_epi8(source[l], dense_masks[m][l][l]);
                if (crosses_lanes)
                    for (int k = 0; k < L; ++k)
                        if (k != l)
                            lane = _mm_or_si128(lane, _mm_shuffle_epi8(source[k], dense_masks[m][l][k]));
                orientation[m][l] = lane;
            }
        }
    }

    // The least of every orientation in full (see `all_orientations`).
    template <std::size_t Bytes>
    ZEMBRILL_SIMD_TARGET Tile_key<Bytes> canonical_of_lanes(const std::uint8_t* tile) const {
        constexpr int L = lane_count(Bytes);
        __m128i in[L], bits[L];
        load<Bytes>(tile, in);
        transform<L>(in, bits);
        alignas(16) __m128i orientation[4][L];
        all_orientations<L>(in, bits, orientation);
        // The least orientation is a coin toss that a branch would often
        // mispredict. So each lead gives up its two lowest bits to the number
        // of its orientation, and one branch-free minimum finds both. Leads
        // that differ only in those bits count as a tie: any order of the
        // orientations' bytes that all tiles of a class share serves.
        std::uint64_t lead[4], ranked[4];
        for (int m = 0; m < 4; ++m) {
            lead[m] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(orientation[m][0])) | barred[m];
            ranked[m] = (lead[m] & ~std::uint64_t{3}) | static_cast<std::uint64_t>(m) | barred[m];
        }
        const std::uint64_t least = std::min(std::min(ranked[0], ranked[1]), std::min(ranked[2], ranked[3]));
        const std::size_t best = least & 3;
        if constexpr (Bytes > 8) {
            const int ties = ((ranked[0] ^ least) < 4) + ((ranked[1] ^ least) < 4) +
                             ((ranked[2] ^ least) < 4) + ((ranked[3] ^ least) < 4);
            if (ties > 1) return canonical_of_ties<Bytes>(in, bits, lead, least);
        } else {
            // At 8 bytes the lead is the whole key: a tie is no matter, but the
            // lowest bits must still decide.
            const std::uint64_t whole = std::min(std::min(lead[0], lead[1]), std::min(lead[2], lead[3]));
            Tile_key<Bytes> key;
            key.words[0] = whole;
            return key;
        }
        return store<Bytes>(orientation[best]);
    }

    // Every orientation in full, as for `canonical_of_lanes`; each compared
    // with the tile for its symmetry, and their leads for the least. Only
    // leads that tie, as in symmetric tiles, need whole keys compared.
    template <std::size_t Bytes>
    ZEMBRILL_SIMD_TARGET Oriented_key<Bytes> oriented_of_lanes(const std::uint8_t* tile) const {
        constexpr int L = lane_count(Bytes);
        __m128i in[L], bits[L];
        load<Bytes>(tile, in);
        transform<L>(in, bits);
        alignas(16) __m128i orientation[4][L];
        all_orientations<L>(in, bits, orientation);
        unsigned symmetry = 1;
        std::uint64_t lead[4];
        for (int m = 0; m < 4; ++m)
            lead[m] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(orientation[m][0])) | barred[m];
        for (int m = 1; m < 4; ++m) {
            __m128i same = _mm_cmpeq_epi8(orientation[m][0], in[0]);
            for (int l = 1; l < L; ++l) same = _mm_and_si128(same, _mm_cmpeq_epi8(orientation[m][l], in[l]));
            symmetry |= static_cast<unsigned>(_mm_movemask_epi8(same) == 0xFFFF) << m;
        }
        symmetry &= allowed_mask;
        const std::uint64_t least = std::min(std::min(lead[0], lead[1]), std::min(lead[2], lead[3]));
        const unsigned tied =
            allowed_mask &
            (static_cast<unsigned>(lead[0] == least) | static_cast<unsigned>(lead[1] == least) << 1 |
             static_cast<unsigned>(lead[2] == least) << 2 | static_cast<unsigned>(lead[3] == least) << 3);
        // At 8 bytes the lead is the whole key, and the first of a tie is the orientation.
        if (Bytes > 8 && (tied & (tied - 1)) != 0) return oriented_one_by_one<Bytes>(tile);
        const int best = __builtin_ctz(tied);
        return {store<Bytes>(orientation[best]), static_cast<Mirror>(best),
                static_cast<std::uint8_t>(symmetry)};
    }

    // Lane `l` of a shuffle.
    ZEMBRILL_SIMD_TARGET static __m128i shuffle_lane(const Mirror_plan& plan, const __m128i* in, int l) {
        const Lane_shuffle& lane = plan.lanes[l];
        __m128i value = _mm_shuffle_epi8(in[lane.part[0].source], lane.part[0].mask);
        if (lane.parts == 1) return value;
        for (int p = 1; p < lane.parts; ++p)
            value = _mm_or_si128(value, _mm_shuffle_epi8(in[lane.part[p].source], lane.part[p].mask));
        return value;
    }

    // The least whole key among the allowed orientations whose first 8
    // bytes are `lead`, or differ from it in the two lowest bits alone.
    template <std::size_t Bytes>
    ZEMBRILL_SIMD_TARGET Tile_key<Bytes> canonical_of_ties(const __m128i* in, const __m128i* bits,
                                                           const std::uint64_t* leads,
                                                           std::uint64_t lead) const {
        constexpr int L = lane_count(Bytes);
        auto tied = [lead](std::uint64_t other) { return (other ^ lead) < 4; };
        Tile_key<Bytes> best = store<Bytes>(in);
        bool have = tied(leads[0]);
        for (int m = 1; m < 4; ++m) {
            if (!tied(leads[m]) || !(allowed_mask >> m & 1)) continue;
            __m128i mirrored[L];
            shuffle<L>(plans[m], plans[m].transform ? bits : in, mirrored);
            const Tile_key<Bytes> candidate = store<Bytes>(mirrored);
            if (!have || candidate < best) best = candidate;
            have = true;
        }
        return best;
    }

    template <int L>
    ZEMBRILL_SIMD_TARGET static void shuffle(const Mirror_plan& plan, const __m128i* in, __m128i* out) {
        for (int l = 0; l < L; ++l) {
            const Lane_shuffle& lane = plan.lanes[l];
            if constexpr (L == 1) {
                out[l] = _mm_shuffle_epi8(in[0], lane.part[0].mask);
            } else {
                __m128i value = _mm_shuffle_epi8(in[lane.part[0].source], lane.part[0].mask);
                for (int p = 1; p < lane.parts; ++p)
                    value = _mm_or_si128(value, _mm_shuffle_epi8(in[lane.part[p].source], lane.part[p].mask));
                out[l] = value;
            }
        }
    }

    __m128i transform_low, transform_high;  // the byte's bit permutation, by nibble
    // Works out the nibble tables and the lane shuffles of the layout's mirrors.
    void plan_shuffles(const Tile_geometry& geometry);
    Mirror_plan plans[4];
    // By mirror, output lane and input lane: the shuffle of that input lane's
    // part of the output lane, all zero where it has none.
    __m128i dense_masks[4][LANES][LANES];
    bool crosses_lanes = false;  // some mirror moves a byte from one lane to another
#endif

    // For the wide path: by mirror, the byte permute of a 64-byte register
    // of whole tiles; the affine matrix of the layout's bit permutation.
    alignas(64) std::uint8_t wide_permutes[4][64] = {};
    std::uint64_t wide_affine = 0;
    bool wide_layout = false;

    const Tile_geometry* tile_geometry;
    Mirror_set allowed;
    unsigned allowed_mask = 1;
    std::uint64_t barred[4] = {};  // all ones for each orientation the mirrors do not allow
};

}  // namespace zembrill
