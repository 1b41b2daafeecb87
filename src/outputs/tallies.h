// The tallies of a scan: repeats by mirror, figures per bank, and the
// watch on the unique tiles that --max sets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "outputs/scan_consumer.h"

namespace zembrill {

// Repeats by the first mirror that turns the class's first tile into them.
std::unique_ptr<Scan_tally> make_mirror_tally();

// The tiles and unique tiles of each bank of `tiles_per_bank` tiles, and
// the classes found in more than one bank. Tile numbers below
// `known_tiles` are known tiles (--known), which are in no bank's count.
// With `most_unique`, it watches for the first bank that holds more unique tiles.
std::unique_ptr<Scan_tally> make_bank_tally(std::uint64_t tiles_per_bank, std::uint64_t known_tiles = 0,
                                            std::optional<std::uint64_t> most_unique = std::nullopt);

// Watches for the first tile that makes more than `most_unique` unique
// (new) tiles; it reports no figures of its own.
std::unique_ptr<Scan_tally> make_unique_limit(std::uint64_t most_unique);

}  // namespace zembrill
