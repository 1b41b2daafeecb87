#include "outputs/tallies.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

#include "model/processor_features.h"

namespace zembrill {
namespace {

#if defined(__x86_64__)
// The repeats of the first tiles, 64 at a time, by mirror: the tiles that
// repeat, and of those each mirror's, as masks of bits counted by the
// processor. Gives how many tiles it took.
[[gnu::target("avx512f,avx512bw,popcnt")]] std::size_t count_mirrors_avx512(
    const std::uint8_t* flags, const std::uint8_t* mirror_bytes, std::size_t count,
    std::array<std::uint64_t, 4>& repeats) {
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __mmask64 repeat = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(flags + i), _mm512_set1_epi8(1));
        const __m512i mirror = _mm512_loadu_si512(mirror_bytes + i);
        for (std::size_t m = 0; m < repeats.size(); ++m)
            repeats[m] += static_cast<std::uint64_t>(std::popcount(
                _mm512_mask_cmpeq_epi8_mask(repeat, mirror, _mm512_set1_epi8(static_cast<char>(m)))));
    }
    return i;
}
#endif

class Mirror_tally final : public Scan_tally {
public:
    Scan_needs needs() const override { return {.detail = Verdict_detail::mirrors}; }

    // Sixteen tiles at a time where the processor has SSE2, 64 with
    // AVX-512: per mirror, a byte count in each lane, summed before it can
    // overflow, or masks counted.
    void take(const Scanned_block& block) override {
        const std::uint8_t* const flags = block.verdicts.repeats;
        const auto* const mirror_bytes = reinterpret_cast<const std::uint8_t*>(block.verdicts.mirrors);
        const std::size_t count = block.count;
        std::size_t i = 0;
#if defined(__x86_64__)
        static const bool wide = processor_has(Processor_feature::avx512f) &&
                                 processor_has(Processor_feature::avx512bw) &&
                                 processor_has(Processor_feature::popcnt);
        if (wide) i = count_mirrors_avx512(flags, mirror_bytes, count, repeats);
#endif
#if defined(__SSE2__)
        const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
        while (i + 16 <= count) {
            __m128i by_mirror[4] = {zero, zero, zero, zero};
            for (int round = 0; round < 255 && i + 16 <= count; ++round, i += 16) {
                const __m128i repeat =
                    _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + i)), one);
                const __m128i mirror = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mirror_bytes + i));
                for (int m = 0; m < 4; ++m) {
                    const __m128i match =
                        _mm_and_si128(repeat, _mm_cmpeq_epi8(mirror, _mm_set1_epi8(static_cast<char>(m))));
                    by_mirror[m] = _mm_sub_epi8(by_mirror[m], match);  // a match is all ones: minus one
                }
            }
            for (std::size_t m = 0; m < repeats.size(); ++m) {
                const __m128i sums = _mm_sad_epu8(by_mirror[m], zero);
                repeats[m] += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                              static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
            }
        }
#endif
        for (; i < count; ++i)
            if (flags[i]) ++repeats[mirror_bytes[i] & 3u];
    }

    void report(Scan_figures& figures) const override {
        figures.repeats_by_mirror = repeats;
    }

private:
    std::array<std::uint64_t, 4> repeats{};
};

// The classes of the tiles of the bank being counted, as bits, and of the
// banks before it: a class is shared once a bank holds it that is not the
// first to. Bits rather than a word a class, so that a staged range's
// classes join the bank a word of 64 classes at a time.
class Bank_classes {
public:
    // Makes room for classes below `classes`.
    void make_room(std::uint64_t classes) {
        const std::size_t words = static_cast<std::size_t>((classes + 63) / 64);
        if (words <= here.size()) return;
        here.resize(words, 0);
        before.resize(words, 0);
        shared_bits.resize(words, 0);
    }

    // Adds `bits` to the bank's word `word`.
    void add(std::size_t word, std::uint64_t bits) {
        const std::uint64_t old = here[word];
        if (old == 0) touched.push_back(word);
        here[word] = old | bits;
    }

    // Adds one class; true when the bank did not hold it.
    bool add_one(std::uint64_t class_index) {
        const auto word = static_cast<std::size_t>(class_index / 64);
        const std::uint64_t bit = std::uint64_t{1} << (class_index % 64);
        const bool held_before = (here[word] & bit) != 0;
        add(word, bit);
        return !held_before;
    }

    // The classes of the bank being counted.
    std::uint64_t held() const {
        std::uint64_t total = 0;
        for (const std::size_t word : touched) total += static_cast<std::uint64_t>(std::popcount(here[word]));
        return total;
    }

    // Ends the bank: its classes that a bank before held are shared. Gives
    // the classes it held. Counted once a bank, where a count of the new
    // ones at each word a range adds took a call each; with the processor's
    // own count where it has one (the compiler does not count on it).
    std::uint64_t end_bank() {
#if defined(__x86_64__)
        static const bool counts_bits = processor_has(Processor_feature::popcnt);
        if (counts_bits) return end_bank_counting_bits();
#endif
        return end_bank_words();
    }

    // The classes held by more than one bank, the bank being counted among them.
    std::uint64_t shared_so_far() const {
        std::uint64_t total = shared;
        for (const std::size_t word : touched)
            total +=
                static_cast<std::uint64_t>(std::popcount(here[word] & before[word] & ~shared_bits[word]));
        return total;
    }

private:
#if defined(__x86_64__)
    [[gnu::target("popcnt")]] std::uint64_t end_bank_counting_bits() {
        return end_bank_words();
    }
#endif

    [[gnu::always_inline]] std::uint64_t end_bank_words() {
        std::uint64_t held_here = 0;
        for (const std::size_t word : touched) {
            const std::uint64_t newly_shared = here[word] & before[word] & ~shared_bits[word];
            held_here += static_cast<std::uint64_t>(std::popcount(here[word]));
            shared += static_cast<std::uint64_t>(std::popcount(newly_shared));
            shared_bits[word] |= newly_shared;
            before[word] |= here[word];
            here[word] = 0;
        }
        touched.clear();
        return held_here;
    }

    std::vector<std::uint64_t> here;         // the bank's classes
    std::vector<std::uint64_t> before;       // the classes of the banks before
    std::vector<std::uint64_t> shared_bits;  // the classes held by two banks or more
    std::vector<std::size_t> touched;        // the words of `here` that are not 0
    std::uint64_t shared = 0;                // of the banks ended
};

// The least and most of the classes at `known` or above among `count`, a
// loop that the compiler turns into one over registers of classes: UINT64_MAX
// and 0 when there are none.
struct Class_bounds {
    std::uint64_t least = UINT64_MAX;
    std::uint64_t most = 0;
};

inline Class_bounds bounds_loop(const std::uint64_t* classes, std::size_t count, std::uint64_t known) {
    std::uint64_t least = UINT64_MAX, most = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t c = classes[i];
        const std::uint64_t below = 0 - static_cast<std::uint64_t>(c < known);  // all ones for a known tile
        least = std::min(least, c | below);
        most = std::max(most, c & ~below);
    }
    return {least, most};
}

#if defined(__x86_64__)
// With AVX-512, eight classes an instruction (SSE2 compares no 64-bit
// numbers without a sign): a staged range takes half the time.
[[gnu::target("avx512f")]] Class_bounds class_bounds_avx512(const std::uint64_t* classes, std::size_t count,
                                                            std::uint64_t known) {
    return bounds_loop(classes, count, known);
}
#endif

Class_bounds class_bounds(const std::uint64_t* classes, std::size_t count, std::uint64_t known) {
#if defined(__x86_64__)
    static const bool wide = processor_has(Processor_feature::avx512f);
    if (wide) return class_bounds_avx512(classes, count, known);
#endif
    return bounds_loop(classes, count, known);
}

// The figures of each bank, and how many classes occur in more than one.
//
// Without a limit to watch, each range of tiles that the scan hands on is
// staged on the scan's thread that settled it: its classes as bits, from
// the word of the least, in the staged words of the range (8 bytes a
// tile), which `take` joins to its bank word by word. A range that crosses
// banks is staged so bank by bank. A part of fewer than three tiles, or
// whose classes lie too far apart for the bits to fit, is staged as such
// and counted here tile by tile.
class Bank_tally final : public Scan_tally {
public:
    Bank_tally(std::uint64_t tiles_per_bank, std::uint64_t known_tiles,
               std::optional<std::uint64_t> most_unique)
        : bank_tiles(tiles_per_bank), known(known_tiles), limit(most_unique) {}

    Scan_needs needs() const override { return {.detail = Verdict_detail::classes}; }

    // A limit is watched tile by tile, in file order.
    std::size_t staged_bytes() const override { return limit ? 0 : sizeof(std::uint64_t); }

    // A range that crosses banks is staged bank by bank; the parts whose
    // bits do not fit are counted tile by tile, those next to each other
    // as one.
    void stage(const Scanned_block& block, std::size_t from, std::size_t to) override {
        std::uint64_t* const words = staged_words(block);
        std::size_t by_tile = from;  // the first of the tiles before `part` not staged as bits
        std::uint64_t in_bank = bank_tiles - (block.first_index + from) % bank_tiles;  // from `part` on
        for (std::size_t part = from; part < to; in_bank = bank_tiles) {
            const std::size_t end =
                part + static_cast<std::size_t>(std::min<std::uint64_t>(to - part, in_bank));
            if (stage_bits(block, part, end)) {
                if (by_tile < part) words[by_tile] = part - by_tile;
                by_tile = end;
            }
            part = end;
        }
        if (by_tile < to) words[by_tile] = to - by_tile;
    }

    void take(const Scanned_block& block) override {
        if (!block.staged) return count_tiles(block, 0, block.count);
        const std::uint64_t* const words = staged_words(block);
        for (std::size_t at = 0; at < block.count;) {
            const std::uint64_t header = words[at];
            const auto count = static_cast<std::size_t>(header & COUNT_MASK);
            if (header & BITS_STAGED) {
                join_bits(block.first_index + at, count, words + at);
            } else {
                count_tiles(block, at, at + count);
            }
            at += count;
        }
    }

    void report(Scan_figures& figures) const override {
        figures.banks = banks;
        if (counting < banks.size()) figures.banks[counting].unique = bank_classes.held();
        figures.shared_unique = bank_classes.shared_so_far();
    }

    std::optional<std::uint64_t> first_over_limit() const override { return over; }

private:
    static constexpr std::size_t HEADER_WORDS = 2;  // the count and how it is staged, the first word
    static constexpr std::uint64_t COUNT_MASK = 0x7FFFFFFFu;
    static constexpr std::uint64_t BITS_STAGED = std::uint64_t{1} << 31;

    // The most words of bits whose classes are marked a byte each first.
    static constexpr std::size_t BYTE_MARKED_WORDS = 128;

    // Stages the range [from, to) of one bank as bits, when there are
    // enough tiles and the bits fit in their staged words.
    bool stage_bits(const Scanned_block& block, std::size_t from, std::size_t to) const {
        const std::size_t count = to - from;
        if (count < 3) return false;
        const std::uint64_t* const classes = block.verdicts.classes + from;
        // Known tiles are in no bank: they stand out of the range.
        const Class_bounds bounds = class_bounds(classes, count, known);
        const bool none = bounds.least == UINT64_MAX;
        const std::uint64_t first_word = none ? 0 : (bounds.least - known) / 64;
        const std::uint64_t bit_words = none ? 0 : (bounds.most - known) / 64 - first_word + 1;
        if (bit_words > count - HEADER_WORDS) return false;
        std::uint64_t* const words = staged_words(block) + from;
        std::uint64_t* const bits = words + HEADER_WORDS;
        if (bit_words <= BYTE_MARKED_WORDS) {
            mark_as_bytes(classes, count, known + first_word * 64, static_cast<std::size_t>(bit_words), bits);
        } else {
            std::fill(bits, bits + bit_words, std::uint64_t{0});
            for (std::size_t i = 0; i < count; ++i) {
                if (classes[i] < known) continue;
                const std::uint64_t at = classes[i] - known - first_word * 64;
                bits[at / 64] |= std::uint64_t{1} << (at % 64);
            }
        }
        words[0] = count | BITS_STAGED | bit_words << 32;
        words[1] = first_word;
        return true;
    }

    // Marks the classes from `base` on (those below are known tiles) a byte
    // each, a store a tile where a bit would read its word first, then
    // packs the bytes into `bit_words` words of bits.
    void mark_as_bytes(const std::uint64_t* classes, std::size_t count, std::uint64_t base,
                       std::size_t bit_words, std::uint64_t* bits) const {
        alignas(16) std::uint8_t marked[BYTE_MARKED_WORDS * 64];
        std::memset(marked, 0, bit_words * 64);
        for (std::size_t i = 0; i < count; ++i)
            if (classes[i] >= known) marked[classes[i] - base] = 0x80;
        for (std::size_t word = 0; word < bit_words; ++word) bits[word] = packed_marks(marked + word * 64);
    }

    // The top bits of 64 bytes, the first lowest.
    static std::uint64_t packed_marks(const std::uint8_t* bytes) {
        std::uint64_t packed = 0;
#if defined(__SSE2__)
        for (std::size_t part = 0; part < 4; ++part)
            packed |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(
                          _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + part * 16)))))
                      << (part * 16);
#else
        for (unsigned b = 0; b < 64; ++b) packed |= static_cast<std::uint64_t>(bytes[b] >> 7) << b;
#endif
        return packed;
    }

    static std::uint64_t* staged_words(const Scanned_block& block) {
        return reinterpret_cast<std::uint64_t*>(block.staged);
    }

    // Makes `bank` the one counted, ending the one before, whose unique
    // tiles are its classes.
    Bank_figures& bank_of(std::uint64_t bank) {
        if (bank != counting) {
            const std::uint64_t held = bank_classes.end_bank();
            if (counting < banks.size()) banks[counting].unique = held;
        }
        if (bank >= banks.size()) banks.resize(bank + 1);
        counting = bank;
        return banks[bank];
    }

    // A range of one bank staged as bits, the first at scan index `first`.
    void join_bits(std::uint64_t first, std::size_t count, const std::uint64_t* words) {
        const auto bit_words = static_cast<std::size_t>(words[0] >> 32);
        const auto first_word = static_cast<std::size_t>(words[1]);
        Bank_figures& figures = bank_of(first / bank_tiles);
        figures.tiles += count;
        bank_classes.make_room((first_word + bit_words) * 64);
        const std::uint64_t* const bits = words + HEADER_WORDS;
        for (std::size_t i = 0; i < bit_words; ++i)
            if (bits[i] != 0) bank_classes.add(first_word + i, bits[i]);
    }

    // Tiles [from, to) of the block, one at a time, bank by bank.
    void count_tiles(const Scanned_block& block, std::size_t from, std::size_t to) {
        const std::uint64_t* const tile_classes = block.verdicts.classes;
        std::uint64_t highest = 0;
        for (std::size_t i = from; i < to; ++i) highest = std::max(highest, tile_classes[i]);
        if (from < to && highest >= known) bank_classes.make_room(highest - known + 1);
        for (std::size_t i = from; i < to;) {
            const std::uint64_t index = block.first_index + i;
            const std::uint64_t bank = index / bank_tiles;
            const auto run =
                static_cast<std::size_t>(std::min<std::uint64_t>(to - i, (bank + 1) * bank_tiles - index));
            bank_of(bank).tiles += run;
            if (limit && !over) {
                count_run<true>(tile_classes + i, run, bank, index);
            } else {
                count_run<false>(tile_classes + i, run, bank, index);
            }
            i += run;
        }
    }

    // Counts a run of the tiles of one bank, the first at scan index
    // `first`; when `Watch`, notes the tile that takes the bank past the limit.
    template <bool Watch>
    void count_run(const std::uint64_t* run_classes, std::size_t run, std::uint64_t bank,
                   std::uint64_t first) {
        std::uint64_t unique_here = 0;
        for (std::size_t i = 0; i < run; ++i) {
            // A known tile is in video memory already: it adds to no bank.
            if (run_classes[i] < known) continue;
            const bool new_here = bank_classes.add_one(run_classes[i] - known);
            unique_here += new_here;
            if constexpr (Watch) {
                if (new_here && !over && banks[bank].unique + unique_here > *limit) over = first + i;
            }
        }
        banks[bank].unique += unique_here;
    }

    std::uint64_t bank_tiles;
    std::uint64_t known;
    std::vector<Bank_figures> banks;
    std::uint64_t counting = 0;  // the bank whose classes `bank_classes` holds
    Bank_classes bank_classes;
    std::optional<std::uint64_t> limit;  // the most unique tiles a bank may hold, when watched
    std::optional<std::uint64_t> over;   // the scan index of the first tile past it
};

// The unique tiles counted as they come, for a limit on them.
class Unique_limit final : public Scan_tally {
public:
    explicit Unique_limit(std::uint64_t most_unique) : limit(most_unique) {}

    Scan_needs needs() const override { return {}; }

    void take(const Scanned_block& block) override {
        if (over) return;
        const std::uint8_t* const repeats = block.verdicts.repeats;
        std::uint64_t first_tiles = 0;
        for (std::size_t i = 0; i < block.count; ++i) first_tiles += repeats[i] == 0;
        if (unique + first_tiles <= limit) {
            unique += first_tiles;
            return;
        }
        for (std::size_t i = 0;; ++i) {
            if (repeats[i] == 0 && ++unique > limit) {
                over = block.first_index + i;
                return;
            }
        }
    }

    void report(Scan_figures&) const override {}
    std::optional<std::uint64_t> first_over_limit() const override { return over; }

private:
    std::uint64_t limit;
    std::uint64_t unique = 0;
    std::optional<std::uint64_t> over;
};
}  // namespace

std::unique_ptr<Scan_tally> make_mirror_tally() {
    return std::make_unique<Mirror_tally>();
}

std::unique_ptr<Scan_tally> make_bank_tally(std::uint64_t tiles_per_bank, std::uint64_t known_tiles,
                                            std::optional<std::uint64_t> most_unique) {
    return std::make_unique<Bank_tally>(tiles_per_bank, known_tiles, most_unique);
}

std::unique_ptr<Scan_tally> make_unique_limit(std::uint64_t most_unique) {
    return std::make_unique<Unique_limit>(most_unique);
}
}  // namespace zembrill
