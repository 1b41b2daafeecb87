// The word a user probably meant: the nearest of the words that are
// valid where a misspelt one was given, for a hint.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace zembrill {

// The number of single edits (a letter put in, taken out, changed, or two
// neighbours swapped) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The word of `candidates` nearest to `given`: one that `given` begins,
// when only one does, or else the nearest within a third of its letters
// (one at least); the first of equals. Empty when none is near enough.
std::optional<std::string_view> nearest_word(std::string_view given,
                                             std::span<const std::string_view> candidates);

}  // namespace zembrill
