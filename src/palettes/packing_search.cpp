// The search for a packing into K palettes as a satisfiability problem
// that CaDiCaL solves; its clause learning and restarts recover from the
// early wrong turns that leave a plain branch and bound lost on large
// pictures (see bench/README.md).
//
// Variables: "set s in palette p" and "colour c in palette p". Clauses:
// every set in some palette; a set in a palette puts its colours there;
// at most `room` colours in a palette (a sequential counter); two clashing
// sets never in one palette (redundant, but it lets the solver see at once
// what the counter shows only after many steps). Symmetry: the sets of the
// clashing group are fixed to palettes 0, 1, ...; of the other sets, the
// i-th may only be in palettes up to the group's size plus i, as if each
// opened at most one new palette.
#include <algorithm>
#include <cadical.hpp>
#include <limits>

#include "palettes/packing_problem.h"

namespace zembrill {

namespace {

// Past this many clash clauses only the counters say it.
constexpr std::size_t MOST_CLASH_CLAUSES = 4'000'000;
// Past this many variables the search is not tried: the packing stays the
// greedy one.
constexpr std::size_t MOST_VARIABLES = 20'000'000;

class Deadline_terminator : public CaDiCaL::Terminator {
public:
    explicit Deadline_terminator(std::chrono::steady_clock::time_point stop_at) : deadline(stop_at) {}
    bool terminate() override { return std::chrono::steady_clock::now() >= deadline; }

private:
    std::chrono::steady_clock::time_point deadline;
};

class Packing_formula {
public:
    Packing_formula(const Packing_problem& packing_problem, std::size_t palettes)
        : problem(packing_problem),
          k(palettes),
          sets(packing_problem.sets.size()),
          colours(packing_problem.colours.size()) {}

    std::size_t variables_needed() const {
        // placements, colours, each palette's counter, the precedence
        return sets * k + colours * k + k * colours * problem.room + sets * k;
    }

    void build(CaDiCaL::Solver& solver, std::span<const std::size_t> group) {
        next_variable = static_cast<int>(sets * k + colours * k) + 1;
        std::vector<bool> in_group(sets, false);
        for (std::size_t p = 0; p < group.size(); ++p) {
            in_group[group[p]] = true;
            clause(solver, {placed(group[p], p)});
        }
        std::size_t others = 0;
        for (std::size_t s = 0; s < sets; ++s) {
            // Palettes this set may go in, with the symmetry broken.
            const std::size_t open = in_group[s] ? k : std::min(k, group.size() + ++others);
            for (std::size_t p = 0; p < open; ++p) solver.add(placed(s, p));
            solver.add(0);
            for (std::size_t p = open; p < k; ++p) clause(solver, {-placed(s, p)});
            for (std::size_t c : problem.sets[s].colours())
                for (std::size_t p = 0; p < k; ++p) clause(solver, {-placed(s, p), used(c, p)});
        }
        add_colour_reasons(solver);
        add_palette_precedence(solver, group.size(), in_group);
        if (sets * sets / 2 * k <= MOST_CLASH_CLAUSES) add_clash_clauses(solver);
        for (std::size_t p = 0; p < k; ++p) at_most_room(solver, p);
    }

    // Sets the values the solver tries first to the packing `hint`, its
    // palettes renumbered so that the group's are the group's own and the
    // others follow in the order of their first set; sets of palettes past
    // K are left to the solver.
    void suggest(CaDiCaL::Solver& solver, std::span<const std::size_t> group,
                 const Set_palettes& hint) const {
        if (hint.size() != sets) return;
        std::vector<std::size_t> number(palettes_used(hint), SIZE_MAX);
        for (std::size_t p = 0; p < group.size(); ++p) number[hint[group[p]]] = p;
        std::size_t next = group.size();
        for (std::size_t s = 0; s < sets; ++s)
            if (number[hint[s]] == SIZE_MAX) number[hint[s]] = next++;
        for (std::size_t s = 0; s < sets; ++s) {
            const std::size_t chosen = number[hint[s]];
            for (std::size_t p = 0; p < k; ++p) solver.phase(p == chosen ? placed(s, p) : -placed(s, p));
        }
    }

    Set_palettes packing(CaDiCaL::Solver& solver) const {
        Set_palettes out(sets, 0);
        for (std::size_t s = 0; s < sets; ++s)
            for (std::size_t p = 0; p < k; ++p)
                if (solver.val(placed(s, p)) > 0) {
                    out[s] = static_cast<std::uint32_t>(p);
                    break;
                }
        return renumbered(out);
    }

private:
    int placed(std::size_t set, std::size_t palette) const { return static_cast<int>(set * k + palette) + 1; }
    int used(std::size_t colour, std::size_t palette) const {
        return static_cast<int>(sets * k + colour * k + palette) + 1;
    }

    static void clause(CaDiCaL::Solver& solver, std::initializer_list<int> literals) {
        for (int literal : literals) solver.add(literal);
        solver.add(0);
    }

    // A colour is in a palette only for a set there that has it: without
    // this the solver may fill palettes with colours no set asks for.
    void add_colour_reasons(CaDiCaL::Solver& solver) const {
        std::vector<std::vector<std::size_t>> sets_with(colours);
        for (std::size_t s = 0; s < sets; ++s)
            for (std::size_t c : problem.sets[s].colours()) sets_with[c].push_back(s);
        for (std::size_t c = 0; c < colours; ++c)
            for (std::size_t p = 0; p < k; ++p) {
                solver.add(-used(c, p));
                for (std::size_t s : sets_with[c]) solver.add(placed(s, p));
                solver.add(0);
            }
    }

    // Palettes past the group are interchangeable: only the packings whose
    // palettes come in the order of their first sets are searched. A set
    // goes in such a palette p only if an earlier set, not of the group, is
    // in palette p - 1; "earlier[s][p]" says that one of the sets before s
    // is in p.
    void add_palette_precedence(CaDiCaL::Solver& solver, std::size_t first_free,
                                const std::vector<bool>& in_group) {
        if (first_free + 1 >= k) return;
        std::vector<int> earlier(k, 0);  // for the sets before the current one; 0 while none can be
        for (std::size_t s = 0; s < sets; ++s) {
            if (in_group[s]) continue;
            for (std::size_t p = first_free + 1; p < k; ++p) {
                if (earlier[p - 1] == 0)
                    clause(solver, {-placed(s, p)});
                else
                    clause(solver, {-placed(s, p), earlier[p - 1]});
            }
            for (std::size_t p = first_free; p < k; ++p) {
                const int now = next_variable++;
                clause(solver, {-placed(s, p), now});
                if (earlier[p] != 0) clause(solver, {-earlier[p], now});
                // now -> placed or earlier: keeps "earlier" from being set freely.
                if (earlier[p] != 0)
                    clause(solver, {-now, placed(s, p), earlier[p]});
                else
                    clause(solver, {-now, placed(s, p)});
                earlier[p] = now;
            }
        }
    }

    void add_clash_clauses(CaDiCaL::Solver& solver) const {
        for (std::size_t a = 0; a < sets; ++a)
            for (std::size_t b = a + 1; b < sets; ++b)
                if (clash(problem, a, b))
                    for (std::size_t p = 0; p < k; ++p) clause(solver, {-placed(a, p), -placed(b, p)});
    }

    // At most `room` of the colours in palette p, by Sinz's sequential
    // counter: counted[i][j] says that at least j + 1 of colours 0..i are in.
    void at_most_room(CaDiCaL::Solver& solver, std::size_t p) {
        const std::size_t room = problem.room;
        if (colours <= room) return;
        std::vector<int> previous(room, 0);
        for (std::size_t c = 0; c < colours; ++c) {
            const int x = used(c, p);
            if (c + 1 == colours) {
                if (room > 0)
                    clause(solver, {-x, -previous[room - 1]});
                else
                    clause(solver, {-x});
                break;
            }
            std::vector<int> counted(room);
            for (int& v : counted) v = next_variable++;
            for (std::size_t j = 0; j < room; ++j) {
                if (j == 0) clause(solver, {-x, counted[0]});
                if (c > 0) {
                    clause(solver, {-previous[j], counted[j]});
                    if (j > 0) clause(solver, {-x, -previous[j - 1], counted[j]});
                }
            }
            if (c > 0 && room > 0) clause(solver, {-x, -previous[room - 1]});
            if (room == 0) clause(solver, {-x});
            previous = std::move(counted);
        }
    }

    // The palettes numbered in the order of their first set, with none left unused.
    Set_palettes renumbered(const Set_palettes& packing) const {
        std::vector<std::uint32_t> number(k, std::numeric_limits<std::uint32_t>::max());
        std::uint32_t next = 0;
        Set_palettes out(packing.size());
        for (std::size_t s = 0; s < packing.size(); ++s) {
            if (number[packing[s]] == std::numeric_limits<std::uint32_t>::max()) number[packing[s]] = next++;
            out[s] = number[packing[s]];
        }
        return out;
    }

    const Packing_problem& problem;
    std::size_t k, sets, colours;
    int next_variable = 1;
};

}  // namespace

Search_outcome solver_search_packing(const Packing_problem& problem, std::size_t palettes,
                                     std::span<const std::size_t> group, const Set_palettes& hint,
                                     std::chrono::steady_clock::time_point deadline) {
    if (problem.sets.empty()) return {Search_verdict::found, {}};
    if (palettes == 0 || group.size() > palettes) return {Search_verdict::impossible, {}};
    Packing_formula formula(problem, palettes);
    if (formula.variables_needed() > MOST_VARIABLES ||
        formula.variables_needed() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2))
        return {Search_verdict::out_of_time, {}};
    if (std::chrono::steady_clock::now() >= deadline) return {Search_verdict::out_of_time, {}};

    CaDiCaL::Solver solver;
    solver.set("quiet", 1);
    formula.build(solver, group);
    formula.suggest(solver, group, hint);
    Deadline_terminator terminator(deadline);
    solver.connect_terminator(&terminator);
    const int answer = solver.solve();
    solver.disconnect_terminator();
    if (answer == 10) return {Search_verdict::found, formula.packing(solver)};
    if (answer == 20) return {Search_verdict::impossible, {}};
    return {Search_verdict::out_of_time, {}};
}

Search_outcome search_packing(const Packing_problem& problem, std::size_t palettes,
                              std::span<const std::size_t> group, const Set_palettes& hint,
                              std::chrono::steady_clock::time_point deadline) {
    Search_outcome outcome = branching_search_packing(problem, palettes, group, deadline, BRANCHING_WORK);
    if (outcome.verdict != Search_verdict::out_of_time) return outcome;
    return solver_search_packing(problem, palettes, group, hint, deadline);
}

}  // namespace zembrill
