// The fewest palettes as a problem on sets: the pieces that `pack_palettes`
// puts together, each usable alone (the tests and the benchmark do).
//
// A tile needs a palette that holds all its colours; a palette holds `room`
// colours besides the shared one. So the tiles' colour sets are packed into
// as few palettes as can hold them, where sets that share colours take less
// room together than apart (bin packing with overlapping items, known as
// pagination; NP-hard). What makes real pictures tractable:
//  - a set that is a subset of another adds nothing: wherever the larger one
//    goes, it fits too; only the maximal sets are packed;
//  - two sets whose union overflows a palette clash: they never share one,
//    so a group of pairwise clashing sets needs a palette each (a lower
//    bound), and fixing each to its own palette removes the symmetry between
//    those palettes;
//  - the distinct colours over the room of a palette is another bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "palettes/palette.h"

namespace zembrill {

// A set of colours numbered 0 to some limit, as bits.
class Colour_bits {
public:
    Colour_bits() = default;
    explicit Colour_bits(std::size_t colours) : words((colours + 63) / 64, 0) {}

    void add(std::size_t colour) { words[colour / 64] |= std::uint64_t{1} << (colour % 64); }
    bool has(std::size_t colour) const { return (words[colour / 64] >> (colour % 64)) & 1; }
    std::size_t count() const;
    // The colours of this set and `other` together.
    std::size_t count_with(const Colour_bits& other) const;
    bool is_subset_of(const Colour_bits& other) const;
    void add_all(const Colour_bits& other);
    std::vector<std::size_t> colours() const;

private:
    std::vector<std::uint64_t> words;
};

struct Packing_problem {
    std::size_t room = 0;                 // the colours a palette holds besides the shared one
    std::vector<Console_colour> colours;  // colour number -> colour; the shared one is not among them
    std::vector<Colour_bits> sets;        // the maximal sets, largest first; none is a subset of another
    bool has_tiles = false;               // at least one tile: then at least one palette is needed
};

// The problem of packing `tiles` into palettes of `palette_size` entries,
// `shared` in entry 0 of each (left out of the sets, and of the room). Each
// tile must fit: check with `first_overfull_tile` before.
Packing_problem packing_problem(std::span<const Colour_set> tiles, std::size_t palette_size,
                                const std::optional<Console_colour>& shared);

// The first tile whose colours (the shared one aside) are more than `room`,
// or none.
std::optional<std::size_t> first_overfull_tile(std::span<const Colour_set> tiles, std::size_t room,
                                               const std::optional<Console_colour>& shared);

// Whether sets `a` and `b` can never share a palette.
bool clash(const Packing_problem& problem, std::size_t a, std::size_t b);

// The palettes that the colours alone need: the distinct colours over the
// room of one palette, rounded up; 1 for a problem with tiles but no colours.
std::size_t colour_count_bound(const Packing_problem& problem);

// A largest group of pairwise clashing sets, found by a branch and bound
// over the clash graph that stops at `deadline` with the largest found so
// far (for very many sets, by a greedy pass alone). Its size is a lower
// bound on the palettes.
std::vector<std::size_t> clashing_group(const Packing_problem& problem,
                                        std::chrono::steady_clock::time_point deadline);

// A packing: for each set of the problem, its palette number, from 0 up.
using Set_palettes = std::vector<std::uint32_t>;

// The palettes a packing uses.
std::size_t palettes_used(const Set_palettes& packing);

// Whether no palette of `packing` holds more than the room.
bool packing_fits(const Packing_problem& problem, const Set_palettes& packing);

// The packing of the greedy packers with the fewest palettes. All take the
// sets largest first; first fit puts each in the first palette it fits,
// best fit in the palette it adds the fewest new colours to (most colours
// in common), a new one when it fits none; bounded best fit also opens a
// new palette for a set that has no colour in common with any, while fewer
// than `bound` (a lower bound) are open, rather than mix unrelated colours
// early. The search starts from this packing, so its result is never worse.
Set_palettes greedy_packing(const Packing_problem& problem, std::size_t bound);
Set_palettes first_fit_packing(const Packing_problem& problem);
Set_palettes best_fit_packing(const Packing_problem& problem);
Set_palettes bounded_best_fit_packing(const Packing_problem& problem, std::size_t bound);

// The outcome of a search for a packing into a given number of palettes.
enum class Search_verdict { found, impossible, out_of_time };
struct Search_outcome {
    Search_verdict verdict = Search_verdict::out_of_time;
    Set_palettes packing;  // with `found`
};

// Searches for a packing of `problem` into `palettes` palettes, the sets of
// `group` (pairwise clashing, at most `palettes` of them) fixed to palettes
// 0, 1, ... in turn, until `deadline`, starting near `hint` (a packing into
// more palettes, or none): by the branch and bound for a fixed amount of
// work (BRANCHING_WORK sets tried against palettes, a tenth of a second or
// so), then by the satisfiability solver. Neither is the faster
// everywhere: the branch and bound proves "impossible" on a few dozen sets
// in milliseconds where the solver takes seconds, but goes wrong for good on
// some pictures of thousands of sets that the solver packs in a fraction of
// a second. A fixed amount, not a time, keeps the outcome the same on a
// slower machine.
Search_outcome search_packing(const Packing_problem& problem, std::size_t palettes,
                              std::span<const std::size_t> group, const Set_palettes& hint,
                              std::chrono::steady_clock::time_point deadline);

constexpr std::uint64_t BRANCHING_WORK = 30'000'000;

// The two searches alone; the branch and bound stops after `most_work`.
// The solver takes the hint as the first values it tries; the branch and
// bound has no use for it.
Search_outcome solver_search_packing(const Packing_problem& problem, std::size_t palettes,
                                     std::span<const std::size_t> group, const Set_palettes& hint,
                                     std::chrono::steady_clock::time_point deadline);
Search_outcome branching_search_packing(const Packing_problem& problem, std::size_t palettes,
                                        std::span<const std::size_t> group, const Set_palettes& hint,
                                        std::chrono::steady_clock::time_point deadline);
Search_outcome branching_search_packing(const Packing_problem& problem, std::size_t palettes,
                                        std::span<const std::size_t> group,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::uint64_t most_work);

// A search like `search_packing` (the benchmark puts each alone in its place).
using Packing_search = Search_outcome (*)(const Packing_problem&, std::size_t, std::span<const std::size_t>,
                                          const Set_palettes&, std::chrono::steady_clock::time_point);

struct Fewest_palettes {
    Set_palettes packing;
    std::size_t lower_bound = 0;  // no packing has fewer palettes
    bool proved = false;          // the packing has that many
};

// The fewest palettes that `problem` packs into, as far as `time_budget`
// allows: the greedy packing and both bounds; then, while they differ, a
// search into as many palettes as the lower bound (a success proves the
// minimum at once: the bound is tight on most pictures), then into one
// fewer than the best packing so far, down to the bound (each success is
// kept, and "impossible" proves the best). The clashing group's search
// takes at most a quarter of the budget.
Fewest_palettes fewest_palettes(const Packing_problem& problem,
                                std::chrono::steady_clock::duration time_budget,
                                Packing_search search = search_packing);

}  // namespace zembrill
