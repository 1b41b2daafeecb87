#include "outputs/tallies.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <vector>

namespace zembrill {
namespace {

class Mirror_tally final : public Scan_tally {
public:
    Scan_needs needs() const override { return {.detail = Verdict_detail::mirrors}; }

    // Sixteen tiles at a time where the processor has SSE2: per mirror, a
    // byte count in each lane, summed before it can overflow.
    void take(const Scanned_block& block) override {
        const std::uint8_t* const flags = block.verdicts.repeats;
        const auto* const mirror_bytes = reinterpret_cast<const std::uint8_t*>(block.verdicts.mirrors);
        const std::size_t count = block.count;
        std::size_t i = 0;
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

// The figures of each bank, and how many classes occur in more than one.
class Bank_tally final : public Scan_tally {
public:
    Bank_tally(std::uint64_t tiles_per_bank, std::uint64_t known_tiles,
               std::optional<std::uint64_t> most_unique)
        : bank_tiles(tiles_per_bank), known(known_tiles), limit(most_unique) {}

    Scan_needs needs() const override { return {.detail = Verdict_detail::classes}; }

    void take(const Scanned_block& block) override {
        const std::uint64_t* const classes = block.verdicts.classes;
        // Room for every class of the block at once, so that the loop below
        // need not check.
        std::uint64_t highest = 0;
        for (std::size_t i = 0; i < block.count; ++i) highest = std::max(highest, classes[i]);
        if (block.count > 0 && highest >= known && highest - known >= marks.size())
            marks.resize(highest - known + 1, 0);
        // Bank by bank: the tiles of one bank follow each other.
        for (std::size_t i = 0; i < block.count;) {
            const std::uint64_t index = block.first_index + i;
            const std::uint64_t bank = index / bank_tiles;
            const auto run = static_cast<std::size_t>(
                std::min<std::uint64_t>(block.count - i, (bank + 1) * bank_tiles - index));
            if (bank >= banks.size()) banks.resize(bank + 1);
            banks[bank].tiles += run;
            if (limit && !over) {
                count_run<true>(classes + i, run, bank, index);
            } else {
                count_run<false>(classes + i, run, bank, index);
            }
            i += run;
        }
    }

    void report(Scan_figures& figures) const override {
        figures.banks = banks;
        figures.shared_unique = shared;
    }

    std::optional<std::uint64_t> first_over_limit() const override { return over; }

private:
    // Counts a run of the tiles of one bank, the first at scan index
    // `first`; when `Watch`, notes the tile that takes the bank past the limit.
    template <bool Watch>
    void count_run(const std::uint64_t* classes, std::size_t run, std::uint64_t bank, std::uint64_t first) {
        const std::uint64_t here = bank + 1;
        std::uint64_t unique_here = 0;
        for (std::size_t i = 0; i < run; ++i) {
            // A known tile is in video memory already: it adds to no bank.
            if (classes[i] < known) continue;
            std::uint64_t& mark = marks[classes[i] - known];
            // Without a branch: whether a class is new to the bank is a
            // coin toss in a bank of many classes.
            const std::uint64_t last_bank_plus_one = mark & ~SHARED;
            const bool new_here = last_bank_plus_one != here;
            const bool newly_shared = new_here & (last_bank_plus_one != 0) & ((mark & SHARED) == 0);
            unique_here += new_here;
            shared += newly_shared;
            mark = (mark & SHARED) | (std::uint64_t{newly_shared} << 63) | here;
            if constexpr (Watch) {
                if (new_here && !over && banks[bank].unique + unique_here > *limit) over = first + i;
            }
        }
        banks[bank].unique += unique_here;
    }

    static constexpr std::uint64_t SHARED = std::uint64_t{1} << 63;
    std::uint64_t bank_tiles;
    std::uint64_t known;
    std::vector<Bank_figures> banks;
    // Per class: the last bank it was seen in, plus one, and the SHARED bit.
    std::vector<std::uint64_t> marks;
    std::uint64_t shared = 0;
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
