// What the repeat scan says of each tile: the answer that every consumer of
// a scan reads, apart from the machinery that finds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "model/tile_key.h"

namespace zembrill {

// How much the scan tells of each tile; each detail includes the one before.
enum class Verdict_detail : std::uint8_t {
    repeats,  // whether it repeats an earlier tile
    mirrors,  // and the first mirror that turns its class's first tile into it
    classes,  // and the number of its class
};

// What the scan says of each tile of a block: `mirrors` and `classes` are
// filled by a scan that tells them, and may be null otherwise.
struct Tile_verdicts {
    std::uint8_t* repeats = nullptr;  // 1 when the tile repeats an earlier tile
    std::uint64_t* classes =
        nullptr;                // its class: the index of the class's first tile among the unique tiles
    Mirror* mirrors = nullptr;  // the first mirror that turns the class's first tile into it
};

// Brings the bytes of a block's tiles into place as the scan reaches them,
// for a block that is given before it is read: called with a range of the
// block's tiles [from, to), on any thread of the scan, once for every tile
// and before the scan reads it, so that the reading is shared among the
// threads. The bytes go to the block's own, or for a block given without
// any, to `spare`, room for the range that the calling thread keeps for
// it: they stay in that thread's cache, and no block's worth of memory is
// touched for bytes nobody reads again. Returns where the range's bytes
// are. Empty when the bytes are there already.
using Tile_fill = std::function<const std::uint8_t*(std::size_t from, std::size_t to, std::uint8_t* spare)>;

// Hands on the verdicts of a block's tiles as soon as they are final:
// called with a range of the block's tiles [from, to), on any thread of the
// scan, once for every tile, after the scan has written all it will of
// those tiles and before the block's wait returns. What it works out from
// them is thus worked out on the threads, and most of it on the thread that
// just wrote them. It must write to nothing the scan reads but the
// verdicts of its own range. Empty when nothing is to be done there.
using Verdicts_ready = std::function<void(std::size_t from, std::size_t to)>;

}  // namespace zembrill
