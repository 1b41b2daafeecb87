// What the scan's blocks feed: each consumer (a tally or an output) takes
// the scanned blocks one after another, in file order, and says what the
// scan must tell it of each tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "outputs/scan_figures.h"
#include "scan/tile_verdicts.h"

namespace zembrill {

// One block of scanned tiles, as every consumer sees it.
struct Scanned_block {
    const std::uint8_t* tiles = nullptr;  // null unless a consumer needs them
    std::size_t count = 0;
    std::size_t tile_bytes = 0;
    std::uint64_t first_index = 0;  // the scan index of the block's first tile
    // With known tiles (--known), each tile's class is its tile number: the
    // known tiles' slots first, then the new unique tiles in order.
    Tile_verdicts verdicts;
    const std::uint8_t* palettes = nullptr;  // per tile, from a picture input; null otherwise
    // What the consumer's `stage` worked out for the block, for one that stages; null otherwise.
    std::uint8_t* staged = nullptr;
};

// What a consumer needs of the scan, so that the scan is asked for no more.
struct Scan_needs {
    Verdict_detail detail = Verdict_detail::repeats;
    bool tile_bytes = false;  // the tiles' bytes, which the scan otherwise need not keep

    // What two consumers need together.
    Scan_needs with(const Scan_needs& other) const {
        return {detail > other.detail ? detail : other.detail, tile_bytes || other.tile_bytes};
    }
};

class Scan_consumer {
public:
    virtual ~Scan_consumer() = default;
    virtual void take(const Scanned_block& block) = 0;
    virtual Scan_needs needs() const = 0;

    // A consumer may work out the bytes it makes of each tile on the scan's
    // threads, as the verdicts come (see Verdicts_ready), so that `take`
    // has only to write them: it says how many bytes each tile needs (0:
    // it does not stage), and `stage` works out tiles [from, to) of a block
    // into the block's `staged` bytes. `stage` runs on any thread of the
    // scan, on several at once, once for every tile of each block and
    // before the block's `take`; it must change nothing that `take` or
    // another `stage` reads. A block given to `take` without staged bytes
    // is staged there.
    virtual std::size_t staged_bytes() const { return 0; }
    virtual void stage(const Scanned_block& block, std::size_t from, std::size_t to) {
        (void)block, (void)from, (void)to;
    }

    // The processors the consumer keeps busy beside the scan, with threads
    // of its own, out of `available`.
    virtual unsigned threads_beside(unsigned available) const {
        (void)available;
        return 0;
    }
};

// A consumer that counts: its figures go into the scan's.
class Scan_tally : public Scan_consumer {
public:
    virtual void report(Scan_figures& figures) const = 0;
    // For a tally that watches a limit: the scan index of the first tile
    // that took a count past it, once one has come.
    virtual std::optional<std::uint64_t> first_over_limit() const { return std::nullopt; }
};

}  // namespace zembrill
