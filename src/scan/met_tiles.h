// What a thread of the scan remembers of the tiles it met: each as it was
// in the file, with what the scan said of it, a repeat of a class from an
// earlier block. The tiles of a file repeat in a few orientations, so a
// thread that remembers those it met settles most tiles by one look,
// without working out their key; and what it remembers stays true, as the
// number of a class and the mirror from its first tile never change once
// the class is in the table.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZEMBRILL_MEMORY_WIDE 1
#else
#define ZEMBRILL_MEMORY_WIDE 0
#endif

#include "model/processor_features.h"
#include "model/tile_key.h"
#include "scan/key_table.h"

// The looks below run for every tile a memory is asked of: each starts a
// cache line, so that code changed elsewhere does not move their loops
// within one. Builds that differed by a few lines elsewhere placed them
// differently, and the count of 256 MiB on one core took up to 1.03 times
// as long.
#define ZEMBRILL_LOOK_START __attribute__((aligned(64)))

namespace zembrill {

// Each place holds as many tiles as fit in a cache line beside their
// verdicts, and at least two, the one met last first: tiles that share a
// place are still found, where with one each they would push each other out.
template <std::size_t Bytes>
constexpr std::size_t MET_WAYS = std::max<std::size_t>(2, 64 / (Bytes + 4));

// A place that fits a cache line starts on one, so that a look touches one
// line; so does a place of two 32-byte tiles, which fill the line, so that
// the wide look reads them at once.
template <std::size_t Bytes>
constexpr std::size_t MET_ALIGNMENT = Bytes == 32 || MET_WAYS<Bytes>* Bytes + (MET_WAYS<Bytes> + 1) * 4 <= 64
                                          ? 64
                                          : alignof(Tile_key<Bytes>);

template <std::size_t Bytes>
struct alignas(MET_ALIGNMENT<Bytes>) Met_place {
    Tile_key<Bytes> tiles[MET_WAYS<Bytes>];
    // A verdict of 0 marks a free way, and free ways come last, as tiles
    // come in first. The one beyond the ways stays 0: the verdict of a tile
    // found in none.
    std::uint32_t verdicts[MET_WAYS<Bytes> + 1];
};

// Whether a memory's last looks found nearly every tile in its first place.
struct Look_habit {
    bool misses_rare = false;
};

// A memory of at most `Room_bytes`, as a power of two of places, to stay
// in the cache of the thread that looks into it. A mebibyte by default:
// with one place a tile, half that left one tile in nine of a file of 4096
// kinds of 16-byte tile, in four orientations, out of its place, pushed
// out by others (three ways in 8192 places hold 16384 tiles spread at
// random only so well), and the count on one thread took 1.2 times as long.
//
// Each tile has two places. It is looked for in its first, and when it is
// not there in its second; one held in neither is remembered in its first,
// unless that is full and the second is not. The second takes the tiles of
// crowded places, and is seldom looked into: a memory of 8192 places of
// three ways, as a thread of a team has, then misses about one look in 300
// of those 16384 tiles, where with one place it missed one in nine (the
// count on fifteen threads took 0.95 of the time, with mirrors 0.91).
template <std::size_t Bytes, std::size_t Room_bytes = (std::size_t{1} << 20)>
struct Met_tiles {
    static constexpr std::size_t WAYS = MET_WAYS<Bytes>;
    using Place = Met_place<Bytes>;

    static constexpr unsigned BITS = std::bit_width(Room_bytes / sizeof(Place)) - 1;
    static constexpr std::size_t PLACES = std::size_t{1} << BITS;
    // How many tiles ahead of its look a place is fetched.
    static constexpr std::size_t AHEAD = 16;
    // The most tiles the wide look works out the second places of at once
    // (more take it without).
    static constexpr std::size_t MOST_WIDE = 1024;

    // True where the look can compare a tile with a whole place's tiles at
    // once: tiles of 8, 16 or 32 bytes, on processors with AVX-512. With it
    // a memory pays for tiles of 8 bytes too, whose keys cost about as much
    // as the portable look: 256 MiB of them of 4096 kinds counted in 0.39
    // of the time on one core, and 0.66 on 15 threads.
    static constexpr bool WIDE_LAYOUT =
        ((Bytes == 8 || Bytes == 16) && sizeof(Place) == 64) || (Bytes == 32 && alignof(Place) == 64);
    static bool wide_available() {
#if ZEMBRILL_MEMORY_WIDE
        if constexpr (WIDE_LAYOUT) {
            static const bool available =
                processor_has(Processor_feature::avx512f) && processor_has(Processor_feature::avx512dq);
            return available;
        }
#endif
        return false;
    }

    // Fewer than one tile in this many missing its first place is rare.
    static constexpr std::size_t RARE_MISSES = 32;

    // Looks up each of the `n` tiles at `tiles` in `memory` (of PLACES
    // places), and has `settle(i, verdict)` hear the verdict of each, 0
    // for a tile it does not hold, and then again its verdict for one
    // found in its second place. Returns how many it does not hold;
    // `unseen` gets their indices and `places` the place of each, where
    // they would be remembered. `wide` (where available) takes the look
    // that compares a whole place at once, with the same results. With
    // `Seconds_ahead`, the wide look works out every tile's second place
    // with its first, a register at a time: for a memory so full that a
    // tenth of its tiles go there, as a team's thread's does (the count on
    // 15 threads took 0.98 of the time). One thread's memory, twice the
    // size, sends a hundredth, and took 1.035 times the processor time so.
    //
    // `habit` carries from one batch to the next whether the wide look's
    // tiles were nearly all in their first places (see `look_wide`).
    template <bool Seconds_ahead = false, typename Settle>
    static std::size_t recall(const Place* memory, const std::uint8_t* tiles, std::size_t n, bool wide,
                              std::uint32_t* unseen, std::uint32_t* places, Settle settle,
                              Look_habit& habit) {
        // The places first; each is asked of the cache a few tiles before
        // its look, so that the look finds it there.
#if ZEMBRILL_MEMORY_WIDE
        if constexpr (WIDE_LAYOUT) {
            if (wide) {
                std::uint32_t seconds[Seconds_ahead ? MOST_WIDE : 1];
                const bool ahead = Seconds_ahead && n <= MOST_WIDE;
                places_wide(tiles, n, places, ahead ? seconds : nullptr);
                for (std::size_t i = 0; i < std::min(n, AHEAD); ++i) fetch_early(memory + places[i]);
                const std::size_t others = habit.misses_rare
                                               ? look_wide<true>(memory, tiles, n, unseen, places, settle)
                                               : look_wide<false>(memory, tiles, n, unseen, places, settle);
                habit.misses_rare = others * RARE_MISSES < n;
                if (ahead)
                    return look_in_second_places_wide(memory, tiles, others, unseen, places, seconds, settle);
                return look_in_second_places(memory, tiles, others, unseen, places, settle);
            }
        }
#endif
        (void)wide;
        for (std::size_t i = 0; i < n; ++i) places[i] = place_of(tiles + i * Bytes);
        for (std::size_t i = 0; i < std::min(n, AHEAD); ++i) fetch_early(memory + places[i]);
        const std::size_t others = look(memory, tiles, n, unseen, places, settle);
        return look_in_second_places(memory, tiles, others, unseen, places, settle);
    }

    // Puts a tile settled as a repeat first in its place, pushing the last
    // one out; a tile met twice before it is remembered is kept once. A
    // verdict too large for the memory is left out of it: the tile is then
    // settled by its key, as any tile the memory does not hold.
    static void remember(Place& place, const std::uint8_t* tile, std::uint64_t verdict) {
        const Tile_key<Bytes> bytes = Tile_key<Bytes>::load(tile);
        if (verdict == 0 || verdict > UINT32_MAX || (place.verdicts[0] != 0 && place.tiles[0] == bytes))
            return;
        for (std::size_t way = WAYS - 1; way > 0; --way) {
            place.tiles[way] = place.tiles[way - 1];
            place.verdicts[way] = place.verdicts[way - 1];
        }
        place.tiles[0] = bytes;
        place.verdicts[0] = static_cast<std::uint32_t>(verdict);
    }

    // The place of a tile: the top bits of a sum of products, a word
    // each. A place is only where a tile is looked for first, so a hash
    // cheaper than the table's serves, with products that overlap rather
    // than follow one another.
    static std::uint32_t place_of(const std::uint8_t* tile) {
        return static_cast<std::uint32_t>(place_sum(tile) >> (64 - BITS));
    }

    // Its second place: the bits of the same sum below those of the first.
    static std::uint32_t second_place_of(const std::uint8_t* tile) {
        return static_cast<std::uint32_t>(place_sum(tile) >> (64 - 2 * BITS)) & (PLACES - 1);
    }

private:
    static_assert(2 * BITS <= 64);

    static std::uint64_t place_sum(const std::uint8_t* tile) {
        const Tile_key<Bytes> bytes = Tile_key<Bytes>::load(tile);
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < Bytes / 8; ++i)
            sum += (bytes.words[i] ^ (bytes.words[i] >> 32)) * FACTORS[i];
        return sum;
    }

    // The verdict of `tile` in `place`, 0 when the place does not hold it.
    // A tile held twice has the same verdict in both ways, and a free way's is 0.
    static std::uint32_t verdict_in(const Place& place, const Tile_key<Bytes>& tile) {
        std::uint32_t verdict = 0;
        for (std::size_t way = 0; way < WAYS; ++way)
            verdict |= place.verdicts[way] & (0 - static_cast<std::uint32_t>(place.tiles[way] == tile));
        return verdict;
    }

    static bool full(const Place& place) {
        return place.verdicts[WAYS - 1] != 0;
    }

    // Looks for the `others` tiles that their first places do not hold
    // (`unseen`, at `places`) in their second, and settles those found
    // there; keeps the rest in `unseen`, each with the place it is to be
    // remembered in, and returns how many they are. A tile goes to its
    // second place only once its first is full, and a place never frees a
    // way: while the memory fills, its second is not looked into. The
    // second places are asked of the cache ahead as the first were, from a
    // ring of those worked out ahead.
    template <typename Settle>
    ZEMBRILL_LOOK_START static std::size_t look_in_second_places(const Place* memory,
                                                                 const std::uint8_t* tiles,
                                                                 std::size_t others, std::uint32_t* unseen,
                                                                 std::uint32_t* places, Settle settle) {
        constexpr std::uint32_t NONE = ~std::uint32_t{0};
        std::uint32_t ahead[AHEAD];
        const auto second_of = [&](std::size_t j) {
            if (!full(memory[places[j]])) return NONE;
            const std::uint32_t second = second_place_of(tiles + std::size_t{unseen[j]} * Bytes);
            fetch_early(memory + second);
            return second;
        };
        for (std::size_t j = 0; j < std::min(others, AHEAD); ++j) ahead[j] = second_of(j);
        std::size_t still = 0;
        for (std::size_t j = 0; j < others; ++j) {
            const std::uint32_t second = ahead[j % AHEAD];
            if (j + AHEAD < others) ahead[j % AHEAD] = second_of(j + AHEAD);
            const std::uint32_t i = unseen[j], first = places[j];
            if (second != NONE) {
                const Place& place = memory[second];
                const std::uint32_t verdict =
                    verdict_in(place, Tile_key<Bytes>::load(tiles + std::size_t{i} * Bytes));
                if (verdict != 0) {
                    settle(i, verdict);
                    continue;
                }
                places[still] = full(place) ? first : second;
            } else {
                places[still] = first;
            }
            unseen[still] = i;
            ++still;
        }
        return still;
    }

    static constexpr std::uint64_t FACTORS[] = {0x9e3779b97f4a7c15u, 0xbf58476d1ce4e5b9u, 0x94d049bb133111ebu,
                                                0xd6e8feb86659fd93u, 0xa0761d6478bd642fu, 0xe7037ed1a0b428dbu,
                                                0x8ebc6af09c88c6e3u, 0x589965cc75374cc3u};

    // Without a branch on whether the tile is held, a guess that fails for
    // every tile that is not, so that the looks do not wait for one
    // another. Each tile is noted, with its place, where the next one not
    // held goes, which keeps those it is not: the places of the tiles
    // looked at are behind this one.
    template <typename Settle>
    static std::size_t look(const Place* memory, const std::uint8_t* tiles, std::size_t n,
                            std::uint32_t* unseen, std::uint32_t* places, Settle settle) {
        std::size_t others = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + AHEAD < n) fetch_early(memory + places[i + AHEAD]);
            const std::uint32_t at = places[i];
            const Tile_key<Bytes> bytes = Tile_key<Bytes>::load(tiles + i * Bytes);
            const std::uint32_t verdict = verdict_in(memory[at], bytes);
            settle(i, verdict);
            unseen[others] = static_cast<std::uint32_t>(i);
            places[others] = at;
            others += verdict == 0 ? 1 : 0;
        }
        return others;
    }

#if ZEMBRILL_MEMORY_WIDE
// GCC 12's own AVX-512 headers start results from an undefined register,
// which it then warns of in functions with a target of their own.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    // The places of `n` tiles of 8, 16 or 32 bytes, a register of them at a
    // time: those of `place_of`, and with `seconds` those of
    // `second_place_of` there too, each word's product worked out in a
    // lane of its own and each tile's summed in its first.
    ZEMBRILL_LOOK_START __attribute__((target("avx512f,avx512dq"))) static void places_wide(
        const std::uint8_t* tiles, std::size_t n, std::uint32_t* places, std::uint32_t* seconds = nullptr) {
        static_assert(Bytes == 8 || Bytes == 16 || Bytes == 32);
        constexpr std::size_t WORDS = Bytes / 8, PER_REGISTER = 64 / Bytes;
        const auto factor = [](std::size_t lane) { return static_cast<long long>(FACTORS[lane % WORDS]); };
        const __m512i factors = _mm512_set_epi64(factor(7), factor(6), factor(5), factor(4), factor(3),
                                                 factor(2), factor(1), factor(0));
        // The low half of each tile's first lane.
        const __m512i firsts =
            Bytes == 8    ? _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 14, 12, 10, 8, 6, 4, 2, 0)
            : Bytes == 16 ? _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 8, 4, 0)
                          : _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0);
        std::size_t i = 0;
        for (; i + PER_REGISTER <= n; i += PER_REGISTER) {
            const __m512i words = _mm512_loadu_si512(tiles + i * Bytes);
            const __m512i products =
                _mm512_mullo_epi64(_mm512_xor_si512(words, _mm512_srli_epi64(words, 32)), factors);
            // With two words a tile or more, each lane plus its neighbour,
            // and with four, each pair plus the pair beside it.
            __m512i sums = products;
            if constexpr (WORDS >= 2)
                sums = _mm512_add_epi64(products, _mm512_shuffle_epi32(products, _MM_PERM_BADC));
            if constexpr (WORDS == 4)
                sums = _mm512_add_epi64(sums, _mm512_shuffle_i64x2(sums, sums, 0b10110001));
            const __m512i tops = _mm512_permutexvar_epi32(firsts, _mm512_srli_epi64(sums, 64 - BITS));
            store_places(places + i, tops);
            if (seconds) {
                const __m512i nexts = _mm512_and_si512(_mm512_srli_epi64(sums, 64 - 2 * BITS),
                                                       _mm512_set1_epi64(static_cast<long long>(PLACES - 1)));
                store_places(seconds + i, _mm512_permutexvar_epi32(firsts, nexts));
            }
        }
        for (; i < n; ++i) {
            places[i] = place_of(tiles + i * Bytes);
            if (seconds) seconds[i] = second_place_of(tiles + i * Bytes);
        }
    }

    // The places of a register of tiles, in its first lanes.
    __attribute__((target("avx512f"))) static void store_places(std::uint32_t* to, __m512i lanes) {
        if constexpr (64 / Bytes == 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm512_castsi512_si256(lanes));
        } else if constexpr (64 / Bytes == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm512_castsi512_si128(lanes));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm512_castsi512_si128(lanes));
        }
    }

    // The same, with the tile compared to the whole place's tiles in one
    // instruction (see verdict_wide). With `Misses_rare`, only the tiles
    // not held are noted, behind a branch, which the processor guesses right
    // where nearly all are held: a thread alone, with a mebibyte of memory,
    // misses about one in a hundred, and the count of 256 MiB on one core
    // took 0.95 of the time (0.86 for a file of 1024 kinds of tile). A
    // team's thread's memory misses a tenth of its tiles in their first
    // places, and there the wrong guesses made the count on 15 threads take
    // 1.15 times as long: `recall` takes the branch only after a batch that
    // missed fewer than one in RARE_MISSES.
    template <bool Misses_rare, typename Settle>
    ZEMBRILL_LOOK_START __attribute__((target("avx512f"))) static std::size_t look_wide(
        const Place* memory, const std::uint8_t* tiles, std::size_t n, std::uint32_t* unseen,
        std::uint32_t* places, Settle settle) {
        std::size_t others = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + AHEAD < n) fetch_early(memory + places[i + AHEAD]);
            const std::uint32_t at = places[i];
            const std::uint32_t verdict = verdict_wide(memory[at], tiles + i * Bytes);
            settle(i, verdict);
            if constexpr (Misses_rare) {
                if (verdict == 0) {
                    unseen[others] = static_cast<std::uint32_t>(i);
                    places[others] = at;
                    ++others;
                }
            } else {
                unseen[others] = static_cast<std::uint32_t>(i);
                places[others] = at;
                others += verdict == 0 ? 1 : 0;
            }
        }
        return others;
    }

    // As `look_in_second_places`, with the second places worked out
    // already (`seconds`, by tile), every one to look into asked of the
    // cache before the first look, and the wide compare.
    template <typename Settle>
    ZEMBRILL_LOOK_START __attribute__((target("avx512f"))) static std::size_t look_in_second_places_wide(
        const Place* memory, const std::uint8_t* tiles, std::size_t others, std::uint32_t* unseen,
        std::uint32_t* places, const std::uint32_t* seconds, Settle settle) {
        for (std::size_t j = 0; j < others; ++j)
            if (full(memory[places[j]])) fetch_early(memory + seconds[unseen[j]]);
        std::size_t still = 0;
        for (std::size_t j = 0; j < others; ++j) {
            const std::uint32_t i = unseen[j];
            std::uint32_t at = places[j];
            if (full(memory[at])) {
                const Place& place = memory[seconds[i]];
                const std::uint32_t verdict = verdict_wide(place, tiles + std::size_t{i} * Bytes);
                if (verdict != 0) {
                    settle(i, verdict);
                    continue;
                }
                if (!full(place)) at = seconds[i];
            }
            unseen[still] = i;
            places[still] = at;
            ++still;
        }
        return still;
    }

    // The verdict of `tile` in `place`, as `verdict_in`, the tile compared
    // with every way at once, word by word: a way matches where all its
    // words do. The first that matches is the one taken, as free ways come
    // after every way in use; a tile in none takes the 0 beyond the ways.
    __attribute__((target("avx512f"))) static std::uint32_t verdict_wide(const Place& place,
                                                                         const std::uint8_t* tile) {
        static_assert(WIDE_LAYOUT && WAYS * Bytes == (Bytes == 8 ? 40 : Bytes == 16 ? 48 : 64));
        constexpr unsigned WORDS = Bytes / 8;
        // Of the ways' words; the place's verdicts fill the rest of the register.
        constexpr unsigned FIRST_WORDS = Bytes == 8 ? 0b011111 : Bytes == 16 ? 0b010101 : 0b00010001;
        constexpr unsigned NONE = 1u << (WORDS * WAYS);
        __m512i copies;
        if constexpr (Bytes == 8) {
            std::uint64_t word;
            std::memcpy(&word, tile, sizeof word);
            copies = _mm512_set1_epi64(static_cast<long long>(word));
        } else if constexpr (Bytes == 16) {
            copies = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tile)));
        } else {
            copies = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tile)));
        }
        const unsigned words = _mm512_cmpeq_epi64_mask(copies, _mm512_load_si512(&place));
        unsigned ways = words & FIRST_WORDS;
        for (unsigned word = 1; word < WORDS; ++word) ways &= words >> word;
        return place.verdicts[static_cast<unsigned>(std::countr_zero(ways | NONE)) / WORDS];
    }
#pragma GCC diagnostic pop
#endif
};

}  // namespace zembrill
