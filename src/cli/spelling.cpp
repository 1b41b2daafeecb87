/*
 * Finds the valid word closest to a misspelt one. nearest_word first looks for a lone candidate
 * that the given text begins, and failing that compares the distances that edit_distance gives.
 * Neither keeps state between calls, and the result is a view of the caller's text, so it lasts
 * only as long as that text does.
 */
#include "cli/spelling.h"

#include <algorithm>
#include <vector>

namespace zembrill {

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Three rows of the table of distances between prefixes: the one
    // before the last is what a swap of two neighbours looks back to.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // The two swaps rotate the rows without copying; the oldest becomes scratch for the next
        // pass, and last holds the row just filled.
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

std::optional<std::string_view> nearest_word(std::string_view given,
                                             std::span<const std::string_view> candidates) {
    if (given.empty()) return std::nullopt;
    std::optional<std::string_view> begun;
    std::size_t begun_count = 0;
    for (const std::string_view candidate : candidates) {
        if (candidate.size() > given.size() && candidate.starts_with(given)) {
            begun = candidate;
            ++begun_count;
        }
    }
    if (begun_count == 1) return begun;
    // Nine letters allow 9 / 3 = 3 edits, and two letters still allow 1.
    const std::size_t most = std::max<std::size_t>(1, given.size() / 3);
    std::optional<std::string_view> nearest;
    std::size_t nearest_distance = most + 1;
    for (const std::string_view candidate : candidates) {
        const std::size_t distance = edit_distance(given, candidate);
        if (distance < nearest_distance) {
            nearest = candidate;
            nearest_distance = distance;
        }
    }
    return nearest;
}

}  // namespace zembrill
