/*
 * Forwards each call to the engine that the constructor picks, keeping here only the count of
 * tiles and the one-call forms of `scan`, which are `begin` followed by `wait`.
 */
#include "scan/repeat_scan.h"

#include <vector>

#include "scan/repeat_engines.h"

namespace zembrill {

// The members are set in the order the class declares them, so `geometry` is complete before the
// engine takes its reference, and outlives the engine.
Repeat_scan::Repeat_scan(const Tile_layout& layout, Mirror_set mirrors, Verdict_detail detail,
                         unsigned threads)
    : bytes(layout.bytes),
      told(detail),
      geometry(make_geometry(layout)),
      engine(make_engine(geometry, mirrors, detail, threads)) {}

// Defined here, where Repeat_engine is a complete type, as the unique_ptr needs to delete it.
Repeat_scan::~Repeat_scan() = default;

void Repeat_scan::begin(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts,
                        const Tile_fill& fill, const Verdicts_ready& ready) {
    engine->begin(tiles, count, verdicts, fill, ready);
    // Counts tiles as begun, not as classified: `tiles()` may run ahead until `wait` returns.
    tiles_seen += count;
}

void Repeat_scan::wait() {
    engine->wait();
}

void Repeat_scan::no_more_blocks() {
    engine->no_more_blocks();
}

void Repeat_scan::let_threads_end_alone() {
    engine->let_threads_end_alone();
}

void Repeat_scan::scan(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts) {
    begin(tiles, count, verdicts);
    wait();
}

void Repeat_scan::scan(const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats) {
    if (told == Verdict_detail::repeats) return scan(tiles, count, Tile_verdicts{repeats});
    // Scratch for the details the caller didn't ask for; it may die on return because the inner
    // `scan` waits.
    std::vector<std::uint64_t> classes(told == Verdict_detail::classes ? count : 0);
    std::vector<Mirror> mirrors(count);
    scan(tiles, count, Tile_verdicts{repeats, classes.empty() ? nullptr : classes.data(), mirrors.data()});
}

void Repeat_scan::expect_tiles(std::uint64_t total) {
    engine->expect_tiles(total);
}

std::uint8_t* Repeat_scan::room_for_block(std::size_t block_bytes) {
    return engine->room_for_block(block_bytes);
}

std::uint64_t Repeat_scan::unique() const {
    return engine->unique();
}

}  // namespace zembrill
