// The engines behind Repeat_scan: one per tile size and detail, on one
// thread or on a team.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/tile_format.h"
#include "model/tile_key.h"
#include "scan/tile_verdicts.h"

namespace zembrill {

class Repeat_engine {
public:
    virtual ~Repeat_engine() = default;
    // Starts classifying `count` tiles, brought into place by `fill` first
    // when it is given, and handed on to `ready` when it is given; `tiles`
    // and `verdicts` stay valid until `wait` returns.
    virtual void begin(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts,
                       const Tile_fill& fill, const Verdicts_ready& ready) = 0;
    virtual void wait() = 0;
    // No block is begun after those begun: the threads may end once they are done.
    virtual void no_more_blocks() = 0;
    // Lets the threads end on their own once every block is done, without
    // waiting for them: the engine is then never to be destroyed.
    virtual void let_threads_end_alone() = 0;
    virtual std::uint64_t unique() const = 0;
    // The tiles the engine will be given in all (see Repeat_scan::expect_tiles).
    virtual void expect_tiles(std::uint64_t total) = 0;
    // See Repeat_scan::room_for_block.
    virtual std::uint8_t* room_for_block(std::size_t block_bytes) = 0;
};

// A scan with `threads` above 0 runs on a team of up to that many threads
// (those the system lets start); without, on the caller's thread.
std::unique_ptr<Repeat_engine> make_engine(const Tile_geometry& geometry, Mirror_set mirrors,
                                           Verdict_detail detail, unsigned threads);

}  // namespace zembrill
