// The search for a packing into K palettes by a branch and bound: depth
// first, the set with the fewest palettes it still fits goes next (the open
// palettes it fits, and a new one while fewer than K are open); it is tried
// in each open palette it fits, most colours in common first, then in a new
// palette (only one: palettes are unordered). The clashing group opens the
// first palettes. Without learning, it goes wrong for good on some large
// pictures; on small ones it proves "impossible" far sooner than the
// solver (bench/README.md has the figures).
#include <algorithm>

#include "palettes/packing_problem.h"

namespace zembrill {

namespace {

class Branch_and_bound {
public:
    Branch_and_bound(const Packing_problem& packing_problem, std::size_t palette_count,
                     std::chrono::steady_clock::time_point stop_at, std::uint64_t work_limit)
        : problem(packing_problem),
          k(palette_count),
          deadline(stop_at),
          most_work(work_limit),
          placement(packing_problem.sets.size(), UNPLACED) {}

    Search_outcome run(std::span<const std::size_t> group) {
        for (std::size_t s : group) {
            open_palette();
            place(s, palettes.size() - 1);
        }
        const bool found = search();
        if (stopped) return {Search_verdict::out_of_time, {}};
        if (!found) return {Search_verdict::impossible, {}};
        return {Search_verdict::found, Set_palettes(placement.begin(), placement.end())};
    }

private:
    static constexpr std::uint32_t UNPLACED = UINT32_MAX;

    void open_palette() {
        palettes.emplace_back(problem.colours.size());
        counts.push_back(0);
    }

    void place(std::size_t set, std::size_t palette) {
        placement[set] = static_cast<std::uint32_t>(palette);
        palettes[palette].add_all(problem.sets[set]);
        counts[palette] = palettes[palette].count();
    }

    bool fits(std::size_t set, std::size_t palette) const {
        return palettes[palette].count_with(problem.sets[set]) <= problem.room;
    }

    // Work is counted in sets tried against palettes: a node tries every
    // unplaced set against every open palette.
    bool out_of_time() {
        work += problem.sets.size() * std::max<std::size_t>(palettes.size(), 1);
        if (work > most_work || (++nodes % 256 == 0 && std::chrono::steady_clock::now() >= deadline))
            stopped = true;
        return stopped;
    }

    // The unplaced set with the fewest choices; none when all are placed,
    // and `choices` 0 when one has none.
    std::size_t most_constrained(std::size_t& choices) const {
        std::size_t chosen = problem.sets.size();
        choices = SIZE_MAX;
        const std::size_t new_palette = palettes.size() < k ? 1 : 0;
        for (std::size_t s = 0; s < problem.sets.size(); ++s) {
            if (placement[s] != UNPLACED) continue;
            std::size_t options = new_palette;
            for (std::size_t p = 0; p < palettes.size() && options < choices; ++p) options += fits(s, p);
            if (options < choices) {
                chosen = s;
                choices = options;
                if (options == 0) break;
            }
        }
        return chosen;
    }

    bool search() {
        if (out_of_time()) return false;
        std::size_t choices = 0;
        const std::size_t set = most_constrained(choices);
        if (set == problem.sets.size()) return true;
        if (choices == 0) return false;

        std::vector<std::size_t> order;
        for (std::size_t p = 0; p < palettes.size(); ++p)
            if (fits(set, p)) order.push_back(p);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return palettes[a].count_with(problem.sets[set]) - counts[a] <
                   palettes[b].count_with(problem.sets[set]) - counts[b];
        });
        for (std::size_t p : order) {
            const Colour_bits before = palettes[p];
            place(set, p);
            if (search()) return true;
            palettes[p] = before;
            counts[p] = before.count();
            placement[set] = UNPLACED;
            if (stopped) return false;
        }
        if (palettes.size() < k) {
            open_palette();
            place(set, palettes.size() - 1);
            if (search()) return true;
            palettes.pop_back();
            counts.pop_back();
            placement[set] = UNPLACED;
        }
        return false;
    }

    const Packing_problem& problem;
    std::size_t k;
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t most_work;
    std::uint64_t work = 0;
    std::vector<std::uint32_t> placement;
    std::vector<Colour_bits> palettes;
    std::vector<std::size_t> counts;
    std::uint64_t nodes = 0;
    bool stopped = false;
};

}  // namespace

Search_outcome branching_search_packing(const Packing_problem& problem, std::size_t palettes,
                                        std::span<const std::size_t> group,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::uint64_t most_work) {
    if (problem.sets.empty()) return {Search_verdict::found, {}};
    if (palettes == 0 || group.size() > palettes) return {Search_verdict::impossible, {}};
    return Branch_and_bound(problem, palettes, deadline, most_work).run(group);
}

Search_outcome branching_search_packing(const Packing_problem& problem, std::size_t palettes,
                                        std::span<const std::size_t> group, const Set_palettes&,
                                        std::chrono::steady_clock::time_point deadline) {
    return branching_search_packing(problem, palettes, group, deadline, UINT64_MAX);
}

}  // namespace zembrill
