/*
 * Turns the tiles' colour sets into a smaller packing problem and looks for the fewest palettes
 * that hold them. `packing_problem` numbers the colours and keeps the sets that no other covers; a
 * packing then gives one palette number for each kept set, by index. `fewest_palettes` closes in
 * from two sides: `clashing_group` and `colour_count_bound` give a number no packing can go below,
 * `greedy_packing` gives a packing to start from, and the search passed in narrows the gap until
 * the two meet or time runs out.
 */
#include "palettes/packing_problem.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <string>
#include <unordered_map>

namespace zembrill {

std::size_t Colour_bits::count() const {
    std::size_t total = 0;
    for (std::uint64_t word : words) total += static_cast<std::size_t>(std::popcount(word));
    return total;
}

// Counts the union without building it. `other` must be made for the same number of colours, since
// its words are read by this object's indices.
std::size_t Colour_bits::count_with(const Colour_bits& other) const {
    std::size_t total = 0;
    for (std::size_t i = 0; i < words.size(); ++i)
        total += static_cast<std::size_t>(std::popcount(words[i] | other.words[i]));
    return total;
}

bool Colour_bits::is_subset_of(const Colour_bits& other) const {
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] & ~other.words[i]) return false;
    return true;
}

void Colour_bits::add_all(const Colour_bits& other) {
    for (std::size_t i = 0; i < words.size(); ++i) words[i] |= other.words[i];
}

std::vector<std::size_t> Colour_bits::colours() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < words.size(); ++i)
        for (std::uint64_t word = words[i]; word; word &= word - 1)
            out.push_back(i * 64 + static_cast<std::size_t>(std::countr_zero(word)));
    return out;
}

namespace {

bool is_shared(const std::optional<Console_colour>& shared, Console_colour colour) {
    return shared && *shared == colour;
}

std::size_t colours_besides_shared(const Colour_set& tile, const std::optional<Console_colour>& shared) {
    const bool has_shared = shared && std::find(tile.begin(), tile.end(), *shared) != tile.end();
    return tile.size() - (has_shared ? 1 : 0);
}

// The distinct colour sets of the tiles as lists of colour numbers, in the
// order they first come, with the colour of each number.
struct Numbered_sets {
    std::vector<Console_colour> colours;
    std::vector<std::vector<std::size_t>> sets;
};

Numbered_sets number_sets(std::span<const Colour_set> tiles, const std::optional<Console_colour>& shared) {
    Numbered_sets out;
    std::unordered_map<std::uint32_t, std::size_t> number_of;
    std::unordered_map<std::string, std::size_t> seen_sets;
    std::string set_key;
    for (const Colour_set& tile : tiles) {
        std::vector<std::size_t> set;
        set_key.clear();
        for (Console_colour colour : tile) {
            if (is_shared(shared, colour)) continue;
            // A colour met before keeps its number; a new one gets the next free number, which is
            // also its index in `out.colours`.
            auto [at, added] = number_of.try_emplace(colour.key(), out.colours.size());
            if (added) out.colours.push_back(colour);
            set.push_back(at->second);
            // The key is the raw bytes of the colour numbers in the tile's order. The same colours
            // in another order would make a second entry here, which `maximal_sets` then drops as
            // covered.
            set_key.append(reinterpret_cast<const char*>(&at->second), sizeof at->second);
        }
        if (seen_sets.try_emplace(set_key, out.sets.size()).second) out.sets.push_back(std::move(set));
    }
    return out;
}

// Keeps the sets that are no subset of another, largest first; of equal
// sets, the first. Each set is checked only against the kept sets that
// have its rarest colour.
std::vector<Colour_bits> maximal_sets(const Numbered_sets& numbered) {
    std::vector<std::size_t> order(numbered.sets.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A set can only be covered by one at least as large, so with the largest first a kept set
    // never has to be removed later. The stable sort lets the first of equal sets win.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return numbered.sets[a].size() > numbered.sets[b].size();
    });
    std::vector<Colour_bits> kept;
    std::vector<std::vector<std::size_t>> kept_with(numbered.colours.size());
    for (std::size_t index : order) {
        const std::vector<std::size_t>& set = numbered.sets[index];
        if (set.empty()) continue;  // the shared colour alone fits every palette
        Colour_bits bits(numbered.colours.size());
        for (std::size_t colour : set) bits.add(colour);
        // A set that covers this one has all of its colours, so it is in the list of each of them,
        // and the shortest list is enough to look through. If that list is empty, nothing covers
        // the set.
        const std::size_t rarest = *std::min_element(
            set.begin(), set.end(),
            [&](std::size_t a, std::size_t b) { return kept_with[a].size() < kept_with[b].size(); });
        const bool covered = std::any_of(kept_with[rarest].begin(), kept_with[rarest].end(),
                                         [&](std::size_t k) { return bits.is_subset_of(kept[k]); });
        if (covered) continue;
        // `kept.size()` is the index the set is about to get, so this must come before the
        // `push_back`.
        for (std::size_t colour : set) kept_with[colour].push_back(kept.size());
        kept.push_back(std::move(bits));
    }
    return kept;
}

}  // namespace

std::optional<std::size_t> first_overfull_tile(std::span<const Colour_set> tiles, std::size_t room,
                                               const std::optional<Console_colour>& shared) {
    for (std::size_t tile = 0; tile < tiles.size(); ++tile)
        if (colours_besides_shared(tiles[tile], shared) > room) return tile;
    return std::nullopt;
}

Packing_problem packing_problem(std::span<const Colour_set> tiles, std::size_t palette_size,
                                const std::optional<Console_colour>& shared) {
    Numbered_sets numbered = number_sets(tiles, shared);
    Packing_problem problem;
    // The shared colour takes one entry of every palette and is left out of the sets: 4 entries
    // with a shared colour leave room for 3. The room must be at least 1 when any colour is left,
    // as `colour_count_bound` divides by it.
    problem.room = palette_size - (shared ? 1 : 0);
    problem.sets = maximal_sets(numbered);
    // The colours are moved out only now because `maximal_sets` sizes its bit sets by their count.
    problem.colours = std::move(numbered.colours);
    problem.has_tiles = !tiles.empty();
    return problem;
}

// Two sets clash when one palette cannot hold both: with room 3, {1, 2} and {2, 3, 4} have 4
// colours together and clash.
bool clash(const Packing_problem& problem, std::size_t a, std::size_t b) {
    return problem.sets[a].count_with(problem.sets[b]) > problem.room;
}

std::size_t colour_count_bound(const Packing_problem& problem) {
    if (!problem.has_tiles) return 0;
    // Tiles that hold nothing but the shared colour leave no sets to pack, yet still need a
    // palette to show it.
    if (problem.colours.empty()) return 1;
    // Division rounded up: 7 colours with room for 3 need (7 + 2) / 3 = 3 palettes.
    return (problem.colours.size() + problem.room - 1) / problem.room;
}

namespace {

// Past this many sets the clash graph is not built (it takes sets^2 bits),
// and the group is the greedy one.
constexpr std::size_t MOST_SETS_FOR_CLIQUE = 4096;

// The clash graph as rows of bits, and a search for its largest clique:
// candidates coloured greedily so that no clique among them is larger than
// their colours, which prunes the search (the method of Tomita and Seki).
class Clique_search {
public:
    Clique_search(const Packing_problem& problem, std::chrono::steady_clock::time_point stop_at)
        : n(problem.sets.size()), row_words((n + 63) / 64), rows(n * row_words, 0), deadline(stop_at) {
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = a + 1; b < n; ++b)
                if (clash(problem, a, b)) {
                    // Each pair is tested once and written in both rows, so `adjacent` gives the
                    // same answer whichever way round it is asked.
                    rows[a * row_words + b / 64] |= std::uint64_t{1} << (b % 64);
                    rows[b * row_words + a / 64] |= std::uint64_t{1} << (a % 64);
                }
    }

    // `start` must be a clique itself. It is replaced only by a larger one, so a search that is
    // cut short still returns a valid clique no smaller than `start`.
    std::vector<std::size_t> largest(std::vector<std::size_t> start) {
        best = std::move(start);
        std::vector<std::size_t> candidates(n);
        std::iota(candidates.begin(), candidates.end(), std::size_t{0});
        std::vector<std::size_t> clique;
        expand(clique, candidates);
        return best;
    }

private:
    bool adjacent(std::size_t a, std::size_t b) const {
        return (rows[a * row_words + b / 64] >> (b % 64)) & 1;
    }

    bool out_of_time() {
        // The clock is read once in 1024 calls to keep the check cheap. `stopped` stays set, so
        // every level of the recursion returns at its next check.
        if (++nodes % 1024 == 0 && std::chrono::steady_clock::now() >= deadline) stopped = true;
        return stopped;
    }

    // Colours the candidates greedily; gives them in increasing colour with
    // each one's colour (1 up).
    void colour_candidates(const std::vector<std::size_t>& candidates, std::vector<std::size_t>& order,
                           std::vector<std::size_t>& colour_of) const {
        std::vector<std::vector<std::size_t>> classes;
        for (std::size_t v : candidates) {
            std::size_t k = 0;
            // No two sets in a class clash, so a clique takes at most one set from each class.
            // That makes the number of classes a limit on the clique's size.
            while (k < classes.size() && std::any_of(classes[k].begin(), classes[k].end(),
                                                     [&](std::size_t u) { return adjacent(u, v); }))
                ++k;
            if (k == classes.size()) classes.emplace_back();
            classes[k].push_back(v);
        }
        order.clear();
        colour_of.clear();
        for (std::size_t k = 0; k < classes.size(); ++k)
            for (std::size_t v : classes[k]) {
                order.push_back(v);
                colour_of.push_back(k + 1);
            }
    }

    void expand(std::vector<std::size_t>& clique, const std::vector<std::size_t>& candidates) {
        std::vector<std::size_t> order, colour_of;
        colour_candidates(candidates, order, colour_of);
        for (std::size_t i = order.size(); i-- > 0;) {
            // The candidates from 0 to i have colours no higher than this one's, so they can add
            // at most `colour_of[i]` sets. With 2 in the clique, colour 3 and a best of 5, neither
            // this candidate nor the ones before it can do better, hence a return and not a skip.
            if (clique.size() + colour_of[i] <= best.size() || out_of_time()) return;
            const std::size_t v = order[i];
            clique.push_back(v);
            std::vector<std::size_t> next;
            // Only candidates before i are passed on: cliques of this one with a later candidate
            // were dealt with when the later one had its turn.
            for (std::size_t j = 0; j < i; ++j)
                if (adjacent(v, order[j])) next.push_back(order[j]);
            if (next.empty()) {
                if (clique.size() > best.size()) best = clique;
            } else {
                expand(clique, next);
            }
            clique.pop_back();
        }
    }

    // `rows` is sized from `n` and `row_words`, and members are initialised in the order declared,
    // so these two must stay above it.
    std::size_t n, row_words;
    std::vector<std::uint64_t> rows;
    std::chrono::steady_clock::time_point deadline;
    std::vector<std::size_t> best;
    std::uint64_t nodes = 0;
    bool stopped = false;
};

// Sets in order, each kept when it clashes with every one kept before.
std::vector<std::size_t> greedy_clashing_group(const Packing_problem& problem) {
    std::vector<std::size_t> group;
    for (std::size_t s = 0; s < problem.sets.size(); ++s)
        if (std::all_of(group.begin(), group.end(), [&](std::size_t g) { return clash(problem, g, s); }))
            group.push_back(s);
    return group;
}

}  // namespace

std::vector<std::size_t> clashing_group(const Packing_problem& problem,
                                        std::chrono::steady_clock::time_point deadline) {
    std::vector<std::size_t> group = greedy_clashing_group(problem);
    // The greedy group is already in increasing order, and the search's result is sorted below, so
    // callers get ascending set numbers either way. The sets clash pairwise and need a palette
    // each, so even a group that is not the largest gives a true lower bound.
    if (problem.sets.size() > MOST_SETS_FOR_CLIQUE) return group;
    std::vector<std::size_t> largest = Clique_search(problem, deadline).largest(std::move(group));
    std::sort(largest.begin(), largest.end());
    return largest;
}

std::size_t palettes_used(const Set_palettes& packing) {
    if (packing.empty()) return 0;
    // Palettes are numbered from 0 without gaps, so the highest number plus one is their count.
    return std::size_t{*std::max_element(packing.begin(), packing.end())} + 1;
}

bool packing_fits(const Packing_problem& problem, const Set_palettes& packing) {
    if (packing.size() != problem.sets.size()) return false;
    std::vector<Colour_bits> palettes(palettes_used(packing), Colour_bits(problem.colours.size()));
    for (std::size_t s = 0; s < packing.size(); ++s) palettes[packing[s]].add_all(problem.sets[s]);
    return std::all_of(palettes.begin(), palettes.end(),
                       [&](const Colour_bits& palette) { return palette.count() <= problem.room; });
}

namespace {

// Puts each set, in order, in the palette that `choose` picks among those
// it fits (by the new colours it would add, and the colours it has in
// common), or a new one when it fits none or `open_new` says so.
template <typename Choose, typename Open_new>
Set_palettes pack_greedily(const Packing_problem& problem, Choose&& choose, Open_new&& open_new) {
    Set_palettes packing;
    std::vector<Colour_bits> palettes;
    for (const Colour_bits& set : problem.sets) {
        // `chosen` equal to `palettes.size()` means that no open palette has been picked, and
        // below it becomes the index of the new one.
        std::size_t chosen = palettes.size();
        std::size_t chosen_added = 0, most_common = 0;
        for (std::size_t p = 0; p < palettes.size(); ++p) {
            const std::size_t together = palettes[p].count_with(set);
            if (together > problem.room) continue;
            const std::size_t added = together - palettes[p].count();
            // The set's colours that are not new to the palette are the ones in common: {3, 4} put
            // with {1, 2, 3} adds 1 and has 1 in common.
            most_common = std::max(most_common, set.count() - added);
            if (chosen == palettes.size() || choose(added, chosen_added)) {
                chosen = p;
                chosen_added = added;
            }
        }
        if (chosen != palettes.size() && open_new(palettes.size(), most_common)) chosen = palettes.size();
        // A set is not checked against the room of its new palette, so each must fit one alone;
        // `first_overfull_tile` finds a tile that does not.
        if (chosen == palettes.size()) palettes.emplace_back(problem.colours.size());
        palettes[chosen].add_all(set);
        packing.push_back(static_cast<std::uint32_t>(chosen));
    }
    return packing;
}

bool fewer_added(std::size_t added, std::size_t best_added) {
    // The strict comparison keeps the earliest palette when two would gain the same number of
    // colours.
    return added < best_added;
}

}  // namespace

Set_palettes first_fit_packing(const Packing_problem& problem) {
    return pack_greedily(
        problem, [](std::size_t, std::size_t) { return false; },
        [](std::size_t, std::size_t) { return false; });
}

Set_palettes best_fit_packing(const Packing_problem& problem) {
    return pack_greedily(problem, fewer_added, [](std::size_t, std::size_t) { return false; });
}

Set_palettes bounded_best_fit_packing(const Packing_problem& problem, std::size_t bound) {
    return pack_greedily(problem, fewer_added, [bound](std::size_t open, std::size_t in_common) {
        // At least `bound` palettes are needed anyway, so up to that number a set with nothing in
        // common with the palettes it fits starts a new one and does not use up their room.
        return open < bound && in_common == 0;
    });
}

Set_palettes greedy_packing(const Packing_problem& problem, std::size_t bound) {
    Set_palettes best = first_fit_packing(problem);
    for (Set_palettes other : {best_fit_packing(problem), bounded_best_fit_packing(problem, bound)})
        if (palettes_used(other) < palettes_used(best)) best = std::move(other);
    return best;
}

namespace {

using Clock = std::chrono::steady_clock;

bool met(const Fewest_palettes& best) {
    return palettes_used(best.packing) <= best.lower_bound;
}

void search_down(const Packing_problem& problem, std::span<const std::size_t> group,
                 Clock::time_point deadline, Packing_search search, Fewest_palettes& best) {
    if (met(best)) return;
    // The lower bound is tried first because a packing found there cannot be bettered and ends the
    // search at once.
    Search_outcome at_bound = search(problem, best.lower_bound, group, best.packing, deadline);
    if (at_bound.verdict == Search_verdict::out_of_time) return;
    if (at_bound.verdict == Search_verdict::found) {
        best.packing = std::move(at_bound.packing);
        return;
    }
    // The bound was just shown impossible, so it rises by one, and the search comes down from the
    // best packing. From bound 3 and a packing of 6: 3 is impossible, so the bound is 4; 5 is
    // found; 4 is impossible, so the bound becomes 5 and meets the packing.
    ++best.lower_bound;
    while (!met(best)) {
        const std::size_t fewer = palettes_used(best.packing) - 1;
        Search_outcome outcome = search(problem, fewer, group, best.packing, deadline);
        // Running out of time proves nothing, so the best packing and the bound stay as the
        // finished searches left them.
        if (outcome.verdict == Search_verdict::out_of_time) return;
        if (outcome.verdict == Search_verdict::impossible) {
            best.lower_bound = fewer + 1;
            return;
        }
        best.packing = std::move(outcome.packing);
    }
}

}  // namespace

Fewest_palettes fewest_palettes(const Packing_problem& problem, Clock::duration time_budget,
                                Packing_search search) {
    const Clock::time_point start = Clock::now();
    // The group's search is cut short well before the budget ends: a bound
    // a little lower leaves time for the search that proves or improves.
    const std::vector<std::size_t> group = clashing_group(problem, start + time_budget / 4);
    // Both numbers are lower bounds, so the larger holds too. It is never below the group's size,
    // which leaves a palette for each set of the group in every search.
    const std::size_t bound = std::max(group.size(), colour_count_bound(problem));
    Fewest_palettes best{greedy_packing(problem, bound), bound, false};
    search_down(problem, group, start + time_budget, search, best);
    // This is also true when the greedy packing met the bound by itself and no search was run.
    best.proved = met(best);
    return best;
}

}  // namespace zembrill
