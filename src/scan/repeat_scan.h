// The folder scan/ is the repeat scan in memory: Repeat_scan, its engines,
// the key table, each thread's memory of the tiles it met, the team of
// threads and the orientation kernels. It includes model/ only.
//
// The repeat scan in memory: classifies tiles, block after block, as the
// first of their class or a repeat of an earlier tile up to mirroring. It
// knows nothing of files; the run (pipeline/) feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/tile_format.h"
#include "model/tile_key.h"
#include "scan/tile_verdicts.h"

namespace zembrill {

class Repeat_engine;  // repeat_engines.h: the machinery behind the scan

// Classifies tiles in file order. Feed it the tiles block after block; a
// tile is a repeat when it equals an earlier tile of any block up to the
// allowed mirrors.
class Repeat_scan {
public:
    // A scan that tells each tile's mirror, or its class too, costs a little
    // more memory per unique tile; the verdicts it is given must have room
    // for them. A scan with `threads` above 0 works on a team of up to that
    // many threads beside the caller's; the verdicts are the same.
    Repeat_scan(const Tile_layout& layout, Mirror_set mirrors,
                Verdict_detail detail = Verdict_detail::repeats, unsigned threads = 0);
    Repeat_scan(const Repeat_scan&) = delete;
    Repeat_scan& operator=(const Repeat_scan&) = delete;
    ~Repeat_scan();

    int tile_bytes() const { return bytes; }
    Verdict_detail detail() const { return told; }

    // Reads `count` tiles laid end to end at `tiles` and fills `verdicts`
    // for each of them.
    void scan(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts);

    // The same in two halves, so that the caller can work while the threads
    // do: the tiles and the verdicts must stay in place until `wait` returns.
    // A `wait` with no block begun since the last returns at once. With
    // `fill`, the tiles are brought into place by the scan's threads, and
    // `tiles` may be null: each thread then reads into room of its own;
    // with `ready`, their verdicts are handed to it there.
    void begin(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts,
               const Tile_fill& fill = {}, const Verdicts_ready& ready = {});
    void wait();
    // Says that no block will be begun after those begun, so that the
    // scan's threads end as soon as they are done.
    void no_more_blocks();
    // Lets the scan's threads end on their own once every block begun is
    // done, without waiting for them: for a scan left to the process's end,
    // never destroyed.
    void let_threads_end_alone();

    // The same, for the repeat flags alone.
    void scan(const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats);

    // The tiles the scan will be given in all, when the caller knows, before
    // the first block: a scan of mostly new tiles then makes room for their
    // keys once, early. The verdicts are the same without.
    void expect_tiles(std::uint64_t total);

    // Room for `block_bytes` of tiles, on an address of BLOCK_ALIGNMENT,
    // for the one block a scan on the caller's thread is given again and
    // again: in the page of memory that the scan takes for itself anyway,
    // where that page has room for it, so that the block costs no page
    // faults of its own. Null otherwise, and for a second block. After
    // `expect_tiles`; it lasts as long as the scan.
    std::uint8_t* room_for_block(std::size_t block_bytes);
    // The kernel copies into a buffer that starts on a page several times
    // faster than into one that does not.
    static constexpr std::size_t BLOCK_ALIGNMENT = 4096;

    std::uint64_t tiles() const { return tiles_seen; }
    std::uint64_t unique() const;

private:
    int bytes;
    Verdict_detail told;
    Tile_geometry geometry;  // the engine keeps a reference to it
    std::uint64_t tiles_seen = 0;
    std::unique_ptr<Repeat_engine> engine;
};

}  // namespace zembrill
