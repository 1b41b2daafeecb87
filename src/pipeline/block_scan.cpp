#include "pipeline/block_scan.h"

#include <atomic>

namespace zembrill {
namespace {

// About two mebibytes of whole tiles per read when a team scans, while the
// next block is read; a quarter of one otherwise, which touches less fresh memory.
constexpr std::size_t BLOCK_BYTES = std::size_t{2} << 20;
// Twice that unless an output takes the classes (a map): the team's steps
// meet half as often for the same input. (For the maps, 4 MiB took 1.13 to
// 1.31 times as long, and the CSV map's run peaked at 75 MiB; the bank
// tally alone took 0.98 of the time, and 27 MiB rather than 22.)
constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t{4} << 20;
// The blocks a team has begun at a time: while the consumers take one, the
// team scans the others, and goes from one to the next without waiting.
// Blocks read by this thread, from a pipe say, come one at a time as they
// always did, so that consumers get each soon after it is read.
constexpr std::size_t BLOCKS_AHEAD = 3;
constexpr std::size_t BLOCKS_AHEAD_READ_HERE = 2;

// Where the outputs must stop in a block the tallies have taken: at the
// first tile past a limit they watch, or that an output cannot write.
// Empty when they take it whole; `stopped` then says why.
std::optional<std::size_t> first_stop(const Consumers& consumers, const Scanned_block& block,
                                      std::optional<Output_failure::Reason>& stopped) {
    std::optional<std::size_t> stop;
    for (const auto& tally : consumers.tallies) {
        const std::optional<std::uint64_t> over = tally->first_over_limit();
        if (!over || *over >= block.first_index + block.count) continue;
        stopped = Output_failure::Reason::over_limit;
        stop = static_cast<std::size_t>(*over - std::min(*over, block.first_index));
    }
    const std::optional<std::size_t> unwritable = consumers.outputs.first_unwritable(block);
    if (unwritable && (!stop || *unwritable < *stop)) {
        stop = unwritable;
        if (!stopped) stopped = Output_failure::Reason::held_back;
    }
    return stop;
}

// Writes once in each page of the room for a block's classes, when it is
// one of the blocks after the first that a team's scan begins at its start
// (the `begun`th of `ahead`). The first write of a page is slow on some
// machines, and a team's threads, writing the classes of one block at
// once, queue for the page table's lock: the reading thread takes those
// writes while the team scans the first block (`--bank` took 0.98 of the
// time).
void bring_in_classes(Block& block, std::size_t begun, std::size_t ahead) {
    constexpr std::size_t CLASSES_A_PAGE = 4096 / sizeof(std::uint64_t);
    if (!block.classes || begun == 0 || begun >= ahead) return;
    for (std::size_t i = 0; i < block.tiles; i += CLASSES_A_PAGE) block.classes[i] = 0;
}

// Keeps a scan's tables and blocks to the end of the process, never
// destroyed: the system takes them back with the rest of its memory.
void keep_to_process_end(std::unique_ptr<Repeat_scan> scan, std::deque<Block> blocks) {
    struct Kept {
        std::unique_ptr<Repeat_scan> scan;
        std::deque<Block> blocks;
    };
    static auto* const kept = new std::vector<Kept>;
    kept->push_back({std::move(scan), std::move(blocks)});
}

}  // namespace

std::vector<Scan_consumer*> Consumers::all() const {
    std::vector<Scan_consumer*> consumers;
    for (const auto& tally : tallies) consumers.push_back(tally.get());
    for (Scan_consumer* output : outputs.consumers()) consumers.push_back(output);
    return consumers;
}

Scan_needs Consumers::needs() const {
    Scan_needs needs = outputs.needs();
    for (const auto& tally : tallies) needs = needs.with(tally->needs());
    return needs;
}

Block_scan::Block_scan(const Tile_layout& layout, Mirror_set mirrors, Verdict_detail detail,
                       unsigned team_size)
    : tile_bytes(static_cast<std::size_t>(layout.bytes)),
      team(team_size),
      scan(std::make_unique<Repeat_scan>(layout, mirrors, detail, team_size)) {}

Block_scan::~Block_scan() {
    wait_for_all();
    if (!left_to_process_end) return;
    // Detached, the threads are not left unjoined at the exit.
    scan->let_threads_end_alone();
    keep_to_process_end(std::move(scan), std::move(blocks));
}

// What blocks still in flight say no longer counts: the scan has stopped
// for a reason of its own.
void Block_scan::wait_for_all() {
    for (; in_flight > 0; --in_flight) {
        try {
            scan->wait();
        } catch (...) {
        }
    }
}

void Block_scan::seed(const Known_files& files) {
    with_known = !files.contents.empty();
    known = scan_known_tiles(files, *scan);
}

void Block_scan::expect_bytes(std::uint64_t bytes) {
    scan->expect_tiles(scan->tiles() + bytes / tile_bytes);
}

void Block_scan::make_blocks(const Tile_source& source, const Consumers& consumers) {
    const Scan_needs needs = consumers.needs();
    const Verdict_detail detail = scan->detail();
    // A team of one thread scans each block whole while this one reads the
    // next: small blocks let the two overlap from the start, and stay in
    // the caches between the reading and the scan (on two cores, 256 KiB
    // blocks took 0.77 times the time of 4 MiB ones for the dup count).
    const bool outputs_take_classes = consumers.outputs.needs().detail == Verdict_detail::classes;
    const std::size_t block_bytes = team <= 1              ? SMALL_BLOCK_BYTES
                                    : outputs_take_classes ? BLOCK_BYTES
                                                           : LARGE_BLOCK_BYTES;
    const std::size_t ahead = team == 0 ? 1 : source.read_by_scan() ? BLOCKS_AHEAD : BLOCKS_AHEAD_READ_HERE;
    const Block_room room{.block_bytes = block_bytes,
                          .tile_bytes = tile_bytes,
                          .with_bytes = needs.tile_bytes || !source.read_by_scan(),
                          .detail = detail,
                          .with_palettes = source.carries_palettes()};
    const std::vector<Scan_consumer*> all = consumers.all();
    for (std::size_t i = 0; i < ahead; ++i) {
        // The one block of a scan on this thread, where the scan has room for it.
        std::uint8_t* const room_given =
            ahead == 1 && room.with_bytes ? scan->room_for_block(Block::capacity_of(room)) : nullptr;
        Block& block = blocks.emplace_back(room, room_given);
        for (const Scan_consumer* consumer : all) {
            const std::size_t bytes = consumer->staged_bytes() * (block_bytes / tile_bytes);
            block.staged.emplace_back(bytes > 0 ? new std::uint8_t[bytes] : nullptr);
        }
    }
}

Scan_totals Block_scan::run(Tile_source& source, const Consumers& consumers,
                            const std::function<void(std::uint64_t bytes_read)>& progress) {
    make_blocks(source, consumers);
    const std::vector<Scan_consumer*> all = consumers.all();
    const std::size_t ahead = blocks.size();
    const bool stages =
        std::any_of(all.begin(), all.end(), [](const Scan_consumer* c) { return c->staged_bytes() > 0; });
    const auto scanned_of = [this](const Block& block) {
        return Scanned_block{block.bytes.get(), block.tiles,
                             tile_bytes,        block.first_index - known.tiles,
                             block.verdicts(),  block.palettes.get()};
    };
    // On the scan's threads, as the block's verdicts come: known tiles take
    // their tile numbers, and the consumers that stage work out their bytes.
    const auto hand_on = [&](Block& block) -> Verdicts_ready {
        if (!with_known && !stages) return {};
        return [this, &block, &all, &scanned_of](std::size_t from, std::size_t to) {
            if (with_known)
                block.known_matched.fetch_add(
                    number_after_known(known, block.classes.get() + from, to - from),
                    std::memory_order_relaxed);
            Scanned_block scanned = scanned_of(block);
            for (std::size_t c = 0; c < all.size(); ++c) {
                scanned.staged = block.staged[c].get();
                if (scanned.staged) all[c]->stage(scanned, from, to);
            }
        };
    };
    Scan_totals totals;
    std::size_t begun = 0, consumed = 0;
    bool more = true;
    const auto begin_next = [&] {
        Block& block = blocks[begun % ahead];
        more = source.next(block, scan->tiles());
        if (!more) return scan->no_more_blocks();
        bring_in_classes(block, begun, ahead);
        block.known_matched.store(0, std::memory_order_relaxed);
        scan->begin(block.bytes.get(), block.tiles, block.verdicts(), source.fill(block), hand_on(block));
        ++begun;
        ++in_flight;
    };
    while (more && begun < ahead) begin_next();
    const std::size_t tallies = consumers.tallies.size();
    while (consumed < begun) {
        Block& block = blocks[consumed % ahead];
        --in_flight;
        scan->wait();
        if (!source.arrived(block)) break;

        totals.known_matched += block.known_matched.load(std::memory_order_relaxed);
        Scanned_block scanned = scanned_of(block);
        for (std::size_t c = 0; c < tallies; ++c) {
            scanned.staged = block.staged[c].get();
            all[c]->take(scanned);
        }
        // Past a tile the outputs cannot hold, they take nothing more: those
        // written in place end before it, and none is put in place.
        if (!totals.outputs_stopped) {
            scanned.staged = nullptr;
            const std::optional<std::size_t> stop = first_stop(consumers, scanned, totals.outputs_stopped);
            if (stop) scanned.count = *stop;
            for (std::size_t c = tallies; c < all.size(); ++c) {
                // The stopping block's part is staged again by each output, for its length.
                scanned.staged = stop ? nullptr : block.staged[c].get();
                all[c]->take(scanned);
            }
        }
        if (progress) progress(source.bytes_read());
        ++consumed;
        if (more) begin_next();
    }
    totals.tiles = scan->tiles() - known.tiles;
    totals.unique = scan->unique() - known.slot_of_class.size();
    // The team stops before the blocks' memory is given back.
    wait_for_all();
    return totals;
}

}  // namespace zembrill
