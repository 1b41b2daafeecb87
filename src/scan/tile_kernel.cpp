/*
 * Reduces fixed-size tiles to the least of their allowed mirror images, comparing the bytes as
 * 64-bit words from the first, and can also report which mirror gave that key and which mirrors
 * leave the tile as it is. The kernel's constructor turns a Tile_geometry into permute indices,
 * shuffle masks and bit transforms once, and the key functions then only read them. canonical_keys
 * and oriented_keys pick an implementation from the Key_path passed in, the tile size and the
 * plans that could be built. The caller chooses that path beforehand with fastest_path or
 * path_available, since the key functions do not ask the processor again.
 */
#include "scan/tile_kernel.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "model/processor_features.h"

namespace zembrill {

bool simd_available() {
#if ZEMBRILL_SIMD
    // A static local asks the processor on the first call only; later calls return the stored
    // answer, and C++ makes that first initialisation thread-safe.
    static const bool available = processor_has(Processor_feature::ssse3);
    return available;
#else
    return false;
#endif
}

// Tells whether a path may be passed to the key functions on this processor. Without ZEMBRILL_SIMD
// the tables are the one path that reports true, because the others have empty bodies or no code
// in such a build.
bool path_available(Key_path path) {
    switch (path) {
        case Key_path::tables: return true;
        case Key_path::shuffles: return simd_available();
        case Key_path::avx2:
#if ZEMBRILL_SIMD
        {
            static const bool available = processor_has(Processor_feature::avx2);
            return available;
        }
#else
            return false;
#endif
        case Key_path::wide:
#if ZEMBRILL_SIMD
        {
            // The same four features stand in ZEMBRILL_WIDE_TARGET, and the two lists must agree:
            // the wide functions use vbmi for byte permutes across the register and gfni for the
            // bit matrix, so one missing feature would mean an illegal instruction.
            static const bool available =
                processor_has(Processor_feature::avx512f) && processor_has(Processor_feature::avx512bw) &&
                processor_has(Processor_feature::avx512vbmi) && processor_has(Processor_feature::gfni);
            return available;
        }
#else
            return false;
#endif
    }
    // Each case above returns, so this is reached only by a value that is none of the enumerators.
    return false;
}

// The order of the list is the order of preference, and the first available entry wins. Tile size
// plays no part here, so the answer may be a path with no code for a given size; the key functions
// then drop to the shuffles themselves.
Key_path fastest_path() {
    for (Key_path path : {Key_path::wide, Key_path::avx2, Key_path::shuffles})
        if (path_available(path)) return path;
    return Key_path::tables;
}

namespace {

// The matrix for gf2p8affineqb that maps each byte as `x_byte` does, when
// `x_byte` moves bits and does nothing else: result bit i is the parity of
// the byte and row 7 - i of the matrix, so row 7 - i picks the source bit.
std::optional<std::uint64_t> affine_of_bit_permutation(const std::array<std::uint8_t, 256>& x_byte) {
    std::uint64_t matrix = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const std::uint8_t image = x_byte[std::size_t{1} << bit];
        // The image of a single bit must itself be a single bit. Zero has to go before
        // __builtin_ctz, whose result is undefined for it.
        if (image == 0 || (image & (image - 1)) != 0) return std::nullopt;
        const int target = __builtin_ctz(image);
        // Source bit `bit` is set in row 7 - target. A table that reverses the bits sends bit 0 to
        // bit 7, so row 0 gets 0x01, bit 1 to bit 6, so row 1 gets 0x02, and so on up to the
        // matrix 0x8040201008040201.
        matrix |= std::uint64_t{1} << bit << (8 * (7 - target));
    }
    // The eight single-bit images fix the matrix, but the table may still differ elsewhere, so the
    // 256 entries are compared with the OR of the images of their set bits: entry 3 must equal
    // x_byte[1] | x_byte[2]. A mismatch gives nullopt, and the constructor then plans no wide
    // layout.
    for (int value = 0; value < 256; ++value) {
        std::uint8_t moved = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (value >> bit & 1) moved = static_cast<std::uint8_t>(moved | x_byte[std::size_t{1} << bit]);
        if (moved != x_byte[static_cast<std::size_t>(value)]) return std::nullopt;
    }
    return matrix;
}

// The byte of the tile that goes to byte `p` through mirror `m`.
int mirror_source(const Tile_geometry& geometry, int m, int p) {
    const auto at = static_cast<std::size_t>(p);
    if (m == static_cast<int>(Mirror::none)) return p;
    if (m == static_cast<int>(Mirror::h)) return geometry.x_source[at];
    if (m == static_cast<int>(Mirror::v)) return geometry.y_source[at];
    // What remains is both mirrors together: byte p is looked up through y first and the result
    // through x. This gives byte positions only; the move of bits within a byte is a separate
    // step.
    return geometry.x_source[geometry.y_source[at]];
}

}  // namespace

// Keeps the address of the geometry and not a copy, so the geometry has to outlive the kernel. The
// wide plan is built only when the bit transform fits a matrix and whole tiles fill 64 bytes,
// which leaves out 24-byte tiles; the shuffle plan is built for any size, as the other paths fall
// back on it.
Orientation_kernel::Orientation_kernel(const Tile_geometry& geometry, Mirror_set mirrors)
    : tile_geometry(&geometry), allowed(mirrors) {
    for (Mirror mirror : {Mirror::h, Mirror::v, Mirror::hv}) {
        if (allows(mirrors, mirror)) {
            // Bit m of the mask stands for mirror number m, the form in which the wide and AVX2
            // loops test it.
            allowed_mask |= 1u << static_cast<int>(mirror);
        } else {
            barred[static_cast<int>(mirror)] = ~std::uint64_t{0};
        }
    }
    const std::optional<std::uint64_t> affine = affine_of_bit_permutation(geometry.x_byte);
    const int size = geometry.bytes;
    // Tiles of 64 bytes, one to a register, compare faster by their lead
    // words on the shuffles.
    if (affine && 64 % size == 0 && size <= 32) plan_wide(geometry, *affine);
#if ZEMBRILL_SIMD
    plan_shuffles(geometry);
#endif
}

// Lays out one 64-byte permute per mirror that treats the register as 64 / size tiles side by
// side. `size` must divide 64, or the last tile would be cut off at the end of the register.
void Orientation_kernel::plan_wide(const Tile_geometry& geometry, std::uint64_t affine) {
    const int size = geometry.bytes;
    wide_layout = true;
    wide_affine = affine;
    for (int m = 0; m < 4; ++m) {
        for (int j = 0; j < 64; ++j) {
            const int source = mirror_source(geometry, m, j % size);
            // The tile's start plus the source within the tile, so bytes never move between tiles.
            // With 16-byte tiles, j = 21 is byte 5 of tile 1; if the mirror takes byte 5 from byte
            // 2, the index is 16 + 2 = 18.
            wide_permutes[m][j] = static_cast<std::uint8_t>(j / size * size + source);
        }
    }
}

#if ZEMBRILL_SIMD
void Orientation_kernel::plan_shuffles(const Tile_geometry& geometry) {
    alignas(16) std::uint8_t low[16], high[16];
    // Splits the 256-entry table into two of 16 that fit a byte shuffle. As the transform moves
    // bits independently, the result for a byte is the OR of both halves: 0xA3 becomes low[3] |
    // high[10].
    for (int n = 0; n < 16; ++n) {
        low[n] = geometry.x_byte[static_cast<std::size_t>(n)];
        high[n] = geometry.x_byte[static_cast<std::size_t>(n) << 4];
    }
    transform_low = _mm_load_si128(reinterpret_cast<const __m128i*>(low));
    transform_high = _mm_load_si128(reinterpret_cast<const __m128i*>(high));

    const int bytes = geometry.bytes;
    const int lanes = lane_count(static_cast<std::size_t>(bytes));
    // Mirror 0 is the tile itself and needs no plan, so entry 0 of plans and dense_masks is left
    // alone here.
    for (int m = 1; m < 4; ++m) {
        Mirror_plan& plan = plans[m];
        // The vertical mirror moves whole bytes, so it skips the bit transform that the other two
        // need.
        plan.transform = m != static_cast<int>(Mirror::v);
        for (int out_lane = 0; out_lane < lanes; ++out_lane) {
            Lane_shuffle& shuffle = plan.lanes[out_lane];
            for (int in_lane = 0; in_lane < lanes; ++in_lane) {
                // The bytes of the output lane from the input lane; a
                // shuffle index with the top bit set gives a zero byte.
                alignas(16) std::uint8_t mask[16];
                bool used = false;
                for (int i = 0; i < 16; ++i) {
                    const int p = 16 * out_lane + i;
                    // Output positions past the end of the tile get no source and so become zero.
                    // A 24-byte tile fills half of output lane 1, and its positions 24 to 31 take
                    // this branch.
                    const int source = p < bytes ? mirror_source(geometry, m, p) : -1;
                    const bool here = source >= 0 && source / 16 == in_lane;
                    // Source byte 21, for example, is index 5 in the mask for input lane 1 and
                    // 0x80 in the masks for other lanes, so the partial results can be ORed
                    // together.
                    mask[i] = here ? static_cast<std::uint8_t>(source % 16) : 0x80;
                    used = used || here;
                }
                // The dense table holds a mask for each pair of lanes, also those that yield only
                // zeros, while the plan below lists just the pairs that contribute.
                dense_masks[m][out_lane][in_lane] = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
                if (used && in_lane != out_lane) crosses_lanes = true;
                // An input lane that gives nothing is skipped, except the last one when no part
                // has been recorded yet. Every output lane thus ends up with at least one part, if
                // need be one that produces zeros.
                if (!used && !(in_lane == lanes - 1 && shuffle.parts == 0)) continue;
                shuffle.part[shuffle.parts++] = {in_lane,
                                                 _mm_load_si128(reinterpret_cast<const __m128i*>(mask))};
            }
        }
    }
}
#endif

}  // namespace zembrill

namespace zembrill {

#if ZEMBRILL_SIMD
// Lets these functions use the instructions without building the whole file for such a processor.
// They may therefore run only where path_available(Key_path::wide) is true.
#define ZEMBRILL_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))
// GCC 12's own AVX-512 headers start results from an undefined register,
// which it then warns of in functions with a target of their own.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Per tile of `Bytes` in a register of 64 bytes: a mask with every bit of
// the tile's words set where `a` is less than `b`, word by word from the first.
template <std::size_t Bytes>
ZEMBRILL_WIDE_TARGET __mmask8 tiles_less(__m512i a, __m512i b) {
    const __mmask8 less = _mm512_cmplt_epu64_mask(a, b);
    if constexpr (Bytes == 8) {
        return less;
    } else {
        // Bit by bit of the mask, a word by word comparison: from the last
        // word of each tile to its first, "less here, or equal here and less
        // after", with nothing carried in from the next tile. The first
        // word's bit then tells, and a product copies it over the tile.
        constexpr unsigned WORDS = Bytes / 8;
        // For 16-byte tiles there are two words to a tile: GROUP is 0b11, FIRST_WORDS 0x55 and
        // NOT_LAST_WORDS 0x55. For 32-byte tiles they are 0b1111, 0x11 and 0x77.
        constexpr unsigned GROUP = (1u << WORDS) - 1;
        constexpr unsigned FIRST_WORDS = 0xFFu / GROUP;  // bit 0 of each tile's group
        constexpr unsigned NOT_LAST_WORDS = 0xFFu & ~(FIRST_WORDS << (WORDS - 1));
        const unsigned lt = less;
        const unsigned equal = 0xFFu & ~static_cast<unsigned>(_mm512_cmpneq_epu64_mask(a, b));
        unsigned result = lt;
        // Each round lets a later word's verdict move one word towards the front through equal
        // words, so WORDS - 1 rounds are enough. With two words, the first equal and the second
        // less, lt is 0b10 and equal 0b01: the round gives 0b11, bit 0 is kept, and times GROUP it
        // marks both words.
        for (unsigned word = 1; word < WORDS; ++word) result = lt | (equal & (result >> 1) & NOT_LAST_WORDS);
        return static_cast<__mmask8>((result & FIRST_WORDS) * GROUP);
    }
}

template <std::size_t Bytes>
ZEMBRILL_WIDE_TARGET __m512i least_of(__m512i a, __m512i b) {
    if constexpr (Bytes == 8) return _mm512_min_epu64(a, b);
    // The blend takes b where the mask is set, and the mask asks whether b is strictly less, so on
    // a tie a stays. The mask covers whole tiles, so a key never mixes words of two orientations.
    return _mm512_mask_blend_epi64(tiles_less<Bytes>(b, a), a, b);
}

// The least allowed orientation of each tile of a register.
template <std::size_t Bytes>
ZEMBRILL_WIDE_TARGET __m512i least_orientations(__m512i in, __m512i matrix, const __m512i* permutes,
                                                unsigned allowed) {
    __m512i best = in;
    // Bits 1 and 3 are the mirrors that also move bits within bytes, and they share one transform.
    // Bit 2 has to be Mirror::v, which permutes the untouched input. These literals depend on the
    // numbering of Mirror.
    if (allowed & 0b1010) {
        const __m512i bits = _mm512_gf2p8affine_epi64_epi8(in, matrix, 0);
        if (allowed & 0b0010) best = least_of<Bytes>(best, _mm512_permutexvar_epi8(permutes[1], bits));
        if (allowed & 0b1000) best = least_of<Bytes>(best, _mm512_permutexvar_epi8(permutes[3], bits));
    }
    if (allowed & 0b0100) best = least_of<Bytes>(best, _mm512_permutexvar_epi8(permutes[2], in));
    return best;
}

}  // namespace

// Writes registers straight over the key array, so a Tile_key<Bytes> has to be exactly Bytes long
// with no padding. Neither tiles nor keys need alignment.
template <std::size_t Bytes>
ZEMBRILL_WIDE_TARGET void Orientation_kernel::canonical_keys_wide(const std::uint8_t* tiles,
                                                                  std::size_t count,
                                                                  Tile_key<Bytes>* keys) const {
    constexpr std::size_t PER_REGISTER = 64 / Bytes;
    __m512i permutes[4];
    // The aligned load requires each row of wide_permutes to start on a 64-byte boundary.
    for (int m = 0; m < 4; ++m) permutes[m] = _mm512_load_si512(wide_permutes[m]);
    const __m512i matrix = _mm512_set1_epi64(static_cast<long long>(wide_affine));
    std::size_t i = 0;
    for (; i + PER_REGISTER <= count; i += PER_REGISTER) {
        const __m512i in = _mm512_loadu_si512(tiles + i * Bytes);
        _mm512_storeu_si512(keys + i, least_orientations<Bytes>(in, matrix, permutes, allowed_mask));
    }
    if (i < count) {
        // Sets one mask bit per byte that is left: three 16-byte tiles are 48 bytes, so the shift
        // is 16 and the low 48 bits stay. With nothing left the shift would be 64, which is
        // undefined, hence the test above.
        const __mmask64 rest = (~std::uint64_t{0}) >> (64 - (count - i) * Bytes);
        // Masked-out bytes are neither read nor written, so the last tiles are handled without
        // touching memory past the end of either array.
        const __m512i in = _mm512_maskz_loadu_epi8(rest, tiles + i * Bytes);
        _mm512_mask_storeu_epi8(keys + i, rest,
                                least_orientations<Bytes>(in, matrix, permutes, allowed_mask));
    }
}

// Each tile's least orientation, the first mirror that gives it, and the
// mirrors that leave the tile as it is, a register of tiles at a time.
template <std::size_t Bytes>
ZEMBRILL_WIDE_TARGET void Orientation_kernel::oriented_keys_wide(const std::uint8_t* tiles, std::size_t count,
                                                                 Oriented_key<Bytes>* keys) const {
    constexpr std::size_t PER_REGISTER = 64 / Bytes;
    constexpr unsigned WORDS = Bytes / 8;
    constexpr unsigned GROUP = (1u << WORDS) - 1;
    __m512i permutes[4];
    for (int m = 0; m < 4; ++m) permutes[m] = _mm512_load_si512(wide_permutes[m]);
    const __m512i matrix = _mm512_set1_epi64(static_cast<long long>(wide_affine));
    alignas(64) std::uint64_t words[8], orientations[8];
    for (std::size_t i = 0; i < count; i += PER_REGISTER) {
        const std::size_t n = std::min(PER_REGISTER, count - i);
        // n is at least 1 inside the loop, so the shift stays below 64. Absent tiles load as zeros
        // and are computed along with the rest, but the loop over n never copies them out.
        const __mmask64 present =
            n == PER_REGISTER ? ~std::uint64_t{0} : (~std::uint64_t{0}) >> (64 - n * Bytes);
        const __m512i in = _mm512_maskz_loadu_epi8(present, tiles + i * Bytes);
        const __m512i bits = _mm512_gf2p8affine_epi64_epi8(in, matrix, 0);
        __m512i best = in, orientation = _mm512_setzero_si512();
        // Mirror 0 leaves any tile unchanged, so bit 0 of the symmetry is always set. A mirror
        // that is not allowed keeps 0 and is not reported, even if the tile happens to be
        // symmetric under it.
        unsigned unchanged[4] = {0xFFu, 0, 0, 0};  // by mirror: the words it leaves as they are
        for (int m = 1; m < 4; ++m) {
            if (!(allowed_mask >> m & 1)) continue;
            const __m512i mirrored =
                _mm512_permutexvar_epi8(permutes[m], m == static_cast<int>(Mirror::v) ? in : bits);
            unchanged[m] = _mm512_cmpeq_epu64_mask(mirrored, in);
            // Strictly less: of equal orientations the first stays.
            const __mmask8 less = tiles_less<Bytes>(mirrored, best);
            best = _mm512_mask_blend_epi64(less, best, mirrored);
            // The mirror's number goes into all words of the tile, since `less` covers whole
            // tiles; reading the tile's first word below is then enough.
            orientation = _mm512_mask_blend_epi64(less, orientation, _mm512_set1_epi64(m));
        }
        _mm512_store_si512(words, best);
        _mm512_store_si512(orientations, orientation);
        for (std::size_t t = 0; t < n; ++t) {
            Oriented_key<Bytes>& key = keys[i + t];
            std::memcpy(key.key.words.data(), words + t * WORDS, Bytes);
            key.orientation = static_cast<Mirror>(orientations[t * WORDS]);
            unsigned symmetry = 0;
            // A mirror counts only if all the tile's words are unchanged. For 16-byte tiles,
            // unchanged[m] = 0b1100 shifted by 2 for tile 1 gives 0b11, equal to GROUP, so bit m
            // is set; for tile 0 it gives 0 and the bit stays clear.
            for (unsigned m = 0; m < 4; ++m)
                symmetry |= static_cast<unsigned>(((unchanged[m] >> (t * WORDS)) & GROUP) == GROUP) << m;
            key.symmetry = static_cast<std::uint8_t>(symmetry);
        }
    }
}
#pragma GCC diagnostic pop

#define ZEMBRILL_AVX2_TARGET __attribute__((target("avx2")))

// Two tiles of 16 bytes in a register, a tile to each 128-bit lane, where
// the byte shuffle works: the same masks as the 16-byte shuffles, in both lanes.
ZEMBRILL_AVX2_TARGET void Orientation_kernel::canonical_keys_avx2(const std::uint8_t* tiles,
                                                                  std::size_t count,
                                                                  Tile_key<16>* keys) const {
    const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
    const __m256i to_low = _mm256_broadcastsi128_si256(transform_low);
    const __m256i to_high = _mm256_broadcastsi128_si256(transform_high);
    __m256i masks[4];
    // A tile of 16 bytes is a single lane, so the mask from lane 0 to lane 0 describes the whole
    // mirror.
    for (int m = 1; m < 4; ++m) masks[m] = _mm256_broadcastsi128_si256(dense_masks[m][0][0]);
    // AVX2 compares 64-bit words only as signed numbers. Flipping the top bit of both sides makes
    // the signed order match the unsigned order that the wide path uses; without it, words with
    // the top bit set would sort first and the keys would differ between paths.
    const __m256i sign = _mm256_set1_epi64x(std::numeric_limits<long long>::min());
    // Where b is less than a, word by word from the first: every byte of the
    // lane set.
    auto less = [&](__m256i a, __m256i b) ZEMBRILL_AVX2_TARGET {
        const __m256i b_lower = _mm256_cmpgt_epi64(_mm256_xor_si256(a, sign), _mm256_xor_si256(b, sign));
        const __m256i equal = _mm256_cmpeq_epi64(a, b);
        // The first word decides, or when equal the second: moved to the first.
        const __m256i second = _mm256_shuffle_epi32(b_lower, 0x4E);
        // Only the first word of each lane is meaningful after this step; the second holds a
        // leftover, which the final shuffle overwrites with a copy of the first.
        const __m256i first = _mm256_or_si256(b_lower, _mm256_and_si256(equal, second));
        return _mm256_shuffle_epi32(first, 0x44);
    };
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tiles + i * 16));
        const __m256i low = _mm256_and_si256(in, low_nibbles);
        // There is no shift by bytes, so the 16-bit shift drags bits of the upper byte into the
        // lower one, and the mask clears them. It also keeps the shuffle index below 16, as a set
        // top bit would yield zero.
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(in, 4), low_nibbles);
        const __m256i bits =
            _mm256_or_si256(_mm256_shuffle_epi8(to_low, low), _mm256_shuffle_epi8(to_high, high));
        __m256i best = in;
        for (int m = 1; m < 4; ++m) {
            if (!(allowed_mask >> m & 1)) continue;
            const __m256i mirrored =
                _mm256_shuffle_epi8(m == static_cast<int>(Mirror::v) ? in : bits, masks[m]);
            // `less` tells where its second argument is below its first, so the mirrored tile
            // replaces the best only when strictly smaller.
            best = _mm256_blendv_epi8(best, mirrored, less(best, mirrored));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(keys + i), best);
    }
    // An odd count leaves one tile, and loading a full register for it would read 16 bytes past
    // the input.
    if (i < count) keys[i] = canonical_by_shuffles<16>(tiles + i * 16);
}
#else
// Without SIMD these bodies only satisfy the calls in the dispatchers and leave `keys` unwritten,
// so such a build must not be given the wide or AVX2 path.
void Orientation_kernel::canonical_keys_avx2(const std::uint8_t*, std::size_t, Tile_key<16>*) const {}
template <std::size_t Bytes>
void Orientation_kernel::canonical_keys_wide(const std::uint8_t*, std::size_t, Tile_key<Bytes>*) const {}
template <std::size_t Bytes>
void Orientation_kernel::oriented_keys_wide(const std::uint8_t*, std::size_t, Oriented_key<Bytes>*) const {}
#endif

template <std::size_t Bytes>
ZEMBRILL_SIMD_TARGET void canonical_keys_by_shuffles(const Orientation_kernel& kernel,
                                                     const std::uint8_t* tiles, std::size_t count,
                                                     Tile_key<Bytes>* keys) {
#if ZEMBRILL_SIMD
    for (std::size_t i = 0; i < count; ++i) keys[i] = kernel.canonical_by_shuffles<Bytes>(tiles + i * Bytes);
#else
    (void)kernel, (void)tiles, (void)count, (void)keys;
#endif
}

#if ZEMBRILL_SIMD
template <std::size_t Bytes>
ZEMBRILL_SIMD_TARGET void oriented_keys_by_shuffles(const Orientation_kernel& kernel,
                                                    const std::uint8_t* tiles, std::size_t count,
                                                    Oriented_key<Bytes>* keys) {
    for (std::size_t i = 0; i < count; ++i) keys[i] = kernel.oriented_by_shuffles<Bytes>(tiles + i * Bytes);
}
#endif

// Tries the most specific implementation first. A wide request without a wide layout, or an AVX2
// request for a size other than 16, goes on to the shuffles, so any path available on the
// processor works with every size instantiated below.
template <std::size_t Bytes>
void Orientation_kernel::canonical_keys(Key_path path, const std::uint8_t* tiles, std::size_t count,
                                        Tile_key<Bytes>* keys) const {
    if constexpr (64 % Bytes == 0) {
        if (path == Key_path::wide && wide_layout) return canonical_keys_wide<Bytes>(tiles, count, keys);
    }
    if constexpr (Bytes == 16) {
        if (path == Key_path::avx2) return canonical_keys_avx2(tiles, count, keys);
    }
    if (path != Key_path::tables) return canonical_keys_by_shuffles<Bytes>(*this, tiles, count, keys);
    for (std::size_t i = 0; i < count; ++i) keys[i] = canonical_by_tables<Bytes>(tiles + i * Bytes);
}

// Has no AVX2 version, so that path uses the shuffles here for 16-byte tiles too.
template <std::size_t Bytes>
void Orientation_kernel::oriented_keys(Key_path path, const std::uint8_t* tiles, std::size_t count,
                                       Oriented_key<Bytes>* keys) const {
    if constexpr (64 % Bytes == 0) {
        if (path == Key_path::wide && wide_layout) return oriented_keys_wide<Bytes>(tiles, count, keys);
    }
#if ZEMBRILL_SIMD
    if (path != Key_path::tables) return oriented_keys_by_shuffles<Bytes>(*this, tiles, count, keys);
#endif
    for (std::size_t i = 0; i < count; ++i) keys[i] = oriented_by_tables<Bytes>(tiles + i * Bytes);
}

// The template bodies live in this source file, so other files can link only to the sizes
// instantiated here. A new tile size needs an entry in this list and in the one for
// canonical_keys.
template void Orientation_kernel::oriented_keys<8>(Key_path, const std::uint8_t*, std::size_t,
                                                   Oriented_key<8>*) const;
template void Orientation_kernel::oriented_keys<16>(Key_path, const std::uint8_t*, std::size_t,
                                                    Oriented_key<16>*) const;
template void Orientation_kernel::oriented_keys<24>(Key_path, const std::uint8_t*, std::size_t,
                                                    Oriented_key<24>*) const;
template void Orientation_kernel::oriented_keys<32>(Key_path, const std::uint8_t*, std::size_t,
                                                    Oriented_key<32>*) const;
template void Orientation_kernel::oriented_keys<64>(Key_path, const std::uint8_t*, std::size_t,
                                                    Oriented_key<64>*) const;

template void Orientation_kernel::canonical_keys<8>(Key_path, const std::uint8_t*, std::size_t,
                                                    Tile_key<8>*) const;
template void Orientation_kernel::canonical_keys<16>(Key_path, const std::uint8_t*, std::size_t,
                                                     Tile_key<16>*) const;
template void Orientation_kernel::canonical_keys<24>(Key_path, const std::uint8_t*, std::size_t,
                                                     Tile_key<24>*) const;
template void Orientation_kernel::canonical_keys<32>(Key_path, const std::uint8_t*, std::size_t,
                                                     Tile_key<32>*) const;
template void Orientation_kernel::canonical_keys<64>(Key_path, const std::uint8_t*, std::size_t,
                                                     Tile_key<64>*) const;

}  // namespace zembrill
