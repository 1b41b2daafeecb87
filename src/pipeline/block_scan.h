// The scan of a run's blocks: the repeat scan, made once it is known what
// the consumers need, seeded with the known tiles, then fed the blocks of
// a source, each handed to the tallies and then to the outputs. With a
// team, the team scans the blocks begun ahead while this thread hands the
// oldest to the consumers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "outputs/output_kind.h"
#include "outputs/scan_consumer.h"
#include "pipeline/known_tiles.h"
#include "pipeline/output_set.h"
#include "pipeline/tile_sources.h"
#include "scan/repeat_scan.h"

namespace zembrill {

// What consumes a run's blocks: the tallies first, then the outputs.
struct Consumers {
    std::vector<std::unique_ptr<Scan_tally>> tallies;
    Output_set& outputs;

    // The tallies, then the outputs, in the order they take the blocks.
    std::vector<Scan_consumer*> all() const;
    Scan_needs needs() const;
};

// What the repeat scan counted of the input.
struct Scan_totals {
    std::uint64_t tiles = 0;
    std::uint64_t unique = 0;
    std::uint64_t known_matched = 0;  // tiles that repeat a known tile
    // Why the outputs stopped at a tile they could not hold, and are to be
    // held back: over_limit past --max, held_back past what an output holds.
    std::optional<Output_failure::Reason> outputs_stopped;
};

class Block_scan {
public:
    // `team`: the threads that scan beside this one; 0 for none.
    Block_scan(const Tile_layout& layout, Mirror_set mirrors, Verdict_detail detail, unsigned team);
    Block_scan(const Block_scan&) = delete;
    Block_scan& operator=(const Block_scan&) = delete;
    // The team finishes the blocks begun before they go.
    ~Block_scan();

    bool on_a_team() const { return team > 0; }

    // Leaves the scan's memory to the end of the process, which comes soon
    // after this scan: it is never given back.
    void leave_to_process_end() { left_to_process_end = true; }

    // Scans the known tiles first: they take the first tile numbers.
    void seed(const Known_files& files);

    // The bytes of tiles the source will give, when they are known: a scan
    // of mostly new tiles makes room for them early. After `seed`.
    void expect_bytes(std::uint64_t bytes);

    // Reads every block of `source` and hands it on, the first scan
    // indices being the known tiles'. `progress` hears the bytes read so
    // far after each block; it may be empty.
    Scan_totals run(Tile_source& source, const Consumers& consumers,
                    const std::function<void(std::uint64_t bytes_read)>& progress);

private:
    void make_blocks(const Tile_source& source, const Consumers& consumers);
    void wait_for_all();

    std::size_t tile_bytes;
    unsigned team;
    Known_tiles known;
    bool with_known = false;
    // The blocks go after the repeat scan, which stops its team first: each
    // page given back while its threads run interrupts every one of them.
    std::deque<Block> blocks;
    std::unique_ptr<Repeat_scan> scan;
    std::size_t in_flight = 0;
    bool left_to_process_end = false;
};

}  // namespace zembrill
