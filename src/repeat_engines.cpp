#include "repeat_engines.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

#include "key_table.h"
#include "thread_team.h"
#include "tile_kernel.h"

namespace zembrill {
namespace {

// Tiles whose keys are worked out at a time before they are looked up: few
// enough to stay in the first cache levels.
constexpr std::size_t KEY_BATCH = 1024;
// How many keys ahead of its lookup the table is asked to fetch a key's slot.
constexpr std::size_t PREFETCH_DISTANCE = 8;

// Looks up `count` keys in order, fetching each one's slot a few lookups
// ahead; `found(i, inserted)` hears each result.
template <std::size_t Bytes, typename Table, typename Key_of, typename Found>
void look_up(Table& table, std::size_t count, Key_of key_of, Found found) {
    std::uint64_t hashes[KEY_BATCH];
    for (std::size_t start = 0; start < count; start += KEY_BATCH) {
        const std::size_t n = std::min(KEY_BATCH, count - start);
        for (std::size_t i = 0; i < n; ++i) hashes[i] = key_hash(key_of(start + i));
        const bool ahead = table.large();
        for (std::size_t i = 0; i < n; ++i) {
            if (ahead && i + PREFETCH_DISTANCE < n) table.prefetch(hashes[i + PREFETCH_DISTANCE]);
            found(start + i, table.find_or_insert(key_of(start + i), hashes[i]).inserted);
        }
    }
}

template <std::size_t Bytes>
ZEMBRILL_SIMD_TARGET void canonical_keys_by_shuffles(const Orientation_kernel& kernel, const std::uint8_t* tiles,
                                                     std::size_t count, Tile_key<Bytes>* keys) {
#if ZEMBRILL_SIMD
    for (std::size_t i = 0; i < count; ++i) keys[i] = kernel.canonical_by_shuffles<Bytes>(tiles + i * Bytes);
#else
    (void)kernel, (void)tiles, (void)count, (void)keys;
#endif
}

template <std::size_t Bytes>
void canonical_keys_by_tables(const Orientation_kernel& kernel, const std::uint8_t* tiles, std::size_t count,
                              Tile_key<Bytes>* keys) {
    for (std::size_t i = 0; i < count; ++i) keys[i] = kernel.canonical_by_tables<Bytes>(tiles + i * Bytes);
}

template <std::size_t Bytes>
ZEMBRILL_SIMD_TARGET void oriented_keys_by_shuffles(const Orientation_kernel& kernel, const std::uint8_t* tiles,
                                                    std::size_t count, Oriented_key<Bytes>* keys) {
#if ZEMBRILL_SIMD
    for (std::size_t i = 0; i < count; ++i) keys[i] = kernel.oriented_by_shuffles<Bytes>(tiles + i * Bytes);
#else
    (void)kernel, (void)tiles, (void)count, (void)keys;
#endif
}

template <std::size_t Bytes>
void oriented_keys_by_tables(const Orientation_kernel& kernel, const std::uint8_t* tiles, std::size_t count,
                             Oriented_key<Bytes>* keys) {
    for (std::size_t i = 0; i < count; ++i) keys[i] = kernel.oriented_by_tables<Bytes>(tiles + i * Bytes);
}

template <std::size_t Bytes>
void canonical_keys(const Orientation_kernel& kernel, bool shuffles, const std::uint8_t* tiles, std::size_t count,
                    Tile_key<Bytes>* keys) {
    if (shuffles) {
        canonical_keys_by_shuffles<Bytes>(kernel, tiles, count, keys);
    } else {
        canonical_keys_by_tables<Bytes>(kernel, tiles, count, keys);
    }
}

// The plain scan: a set of the keys seen, enough for the repeat flags.
//
// On a team, each block goes in two steps, and in each the threads take
// pieces of work from a counter, so that a thread the system holds back
// delays one piece and not the whole block. First, for each slice of the
// block: the keys of its tiles, each looked up in the table as it stood
// after the blocks before (no thread changes it during this step); a key
// found there makes a repeat, and the others go into buckets by the group
// of shards that would hold them. Then, for each group of shards: the keys
// of its buckets, slice after slice, added to the table and noted when new.
// Each shard thus sees its keys in file order, so the first tile of every
// class is the same as on one thread. The thread that waits for the team
// then marks the new tiles. Once the kinds of tile in a file have been
// seen, nearly every tile is settled in the first step, where threads only
// read what they share. Threads write only to the verdicts of their own
// slice, and read buckets from end to end, so that cache lines move between
// cores whole and once.
template <std::size_t Bytes>
class Key_set_engine final : public Repeat_scan::Engine {
public:
    Key_set_engine(const Tile_geometry& geometry, Mirror_set mirrors, unsigned threads)
        : kernel(geometry, mirrors), shuffles(simd_available()) {
        if (threads > 0) {
            team.emplace(threads);
            step.emplace(static_cast<std::ptrdiff_t>(threads));
            buckets.resize(SLICES * GROUPS);
            fresh.resize(GROUPS);
            errors.resize(threads);
        }
    }

    void begin(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts) override {
        if (!team) return scan_here(tiles, count, verdicts.repeats);
        for (auto& counter : next) counter.store(0, std::memory_order_relaxed);
        if (team->size() == 1) {
            // One thread beside the reader does better with the plain scan,
            // while the next block is read, than with the steps.
            team->start([this, tiles, count, repeats = verdicts.repeats](unsigned thread) {
                take_pieces(thread, next[0], 1, [&](std::size_t) { scan_here(tiles, count, repeats); });
            });
            return;
        }
        block_repeats = verdicts.repeats;
        block_count = count;
        team->start([this, tiles, count, repeats = verdicts.repeats](unsigned thread) {
            scan_together(thread, tiles, count, repeats);
        });
    }

    void wait() override {
        if (!team) return;
        team->wait();
        for (std::exception_ptr& error : errors) {
            if (!error) continue;
            const std::exception_ptr failure = error;
            error = nullptr;
            std::rethrow_exception(failure);
        }
        // The new tiles of the block, here: few once the kinds of tile are
        // known, and never more than a write per tile.
        if (team->size() == 1) return;
        std::size_t new_tiles = 0;
        for (const std::vector<std::uint32_t>& found : fresh) {
            for (std::uint32_t index : found) block_repeats[index] = 0;
            new_tiles += found.size();
        }
        // Where most tiles are new, looking them up first only costs a
        // wait for memory that the second step pays again.
        look_first = new_tiles * 4 < block_count;
    }

    std::uint64_t unique() const override { return table.size(); }

private:
    static constexpr std::size_t SLICES = 64;
    static constexpr std::size_t GROUPS = 64;  // of the table's shards, which it divides

    struct Entry {
        Tile_key<Bytes> key;
        std::uint32_t index;  // in the block
    };

    using Table = Key_table<Bytes, false>;
    static_assert(Table::SHARDS % GROUPS == 0);

    void scan_here(const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats) {
        Tile_key<Bytes> batch[KEY_BATCH];
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(KEY_BATCH, count - done);
            canonical_keys<Bytes>(kernel, shuffles, tiles + done * Bytes, n, batch);
            look_up<Bytes>(table, n, [&batch](std::size_t i) -> const Tile_key<Bytes>& { return batch[i]; },
                           [&](std::size_t i, bool inserted) { repeats[done + i] = inserted ? 0 : 1; });
            done += n;
        }
    }

    std::vector<Entry>& bucket(std::size_t slice, std::size_t group) { return buckets[slice * GROUPS + group]; }

    // Takes pieces of one step until there are none left. Every piece may run
    // out of memory; a thread that fails must still reach each meeting
    // point, or the others would wait for it for ever.
    template <typename Piece>
    void take_pieces(unsigned thread, std::atomic<std::size_t>& counter, std::size_t pieces, Piece work) {
        for (std::size_t piece; (piece = counter.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
            if (errors[thread]) continue;
            try {
                work(piece);
            } catch (...) {
                errors[thread] = std::current_exception();
            }
        }
    }

    void scan_together(unsigned thread, const std::uint8_t* tiles, std::size_t count, std::uint8_t* repeats) {
        auto slice_start = [count](std::size_t slice) { return count * slice / SLICES; };
        const bool ahead = table.large();
        take_pieces(thread, next[0], SLICES, [&](std::size_t slice) {
            for (std::size_t group = 0; group < GROUPS; ++group) bucket(slice, group).clear();
            const std::size_t from = slice_start(slice), to = slice_start(slice + 1);
            Tile_key<Bytes> batch[KEY_BATCH];
            std::uint64_t hashes[KEY_BATCH];
            for (std::size_t done = from; done < to;) {
                const std::size_t n = std::min(KEY_BATCH, to - done);
                canonical_keys<Bytes>(kernel, shuffles, tiles + done * Bytes, n, batch);
                for (std::size_t i = 0; i < n; ++i) hashes[i] = key_hash(batch[i]);
                for (std::size_t i = 0; i < n; ++i) {
                    if (look_first) {
                        if (ahead && i + PREFETCH_DISTANCE < n) table.prefetch(hashes[i + PREFETCH_DISTANCE]);
                        if (table.contains(batch[i], hashes[i])) continue;
                    }
                    const std::size_t group = Table::shard_of(hashes[i]) % GROUPS;
                    bucket(slice, group).push_back({batch[i], static_cast<std::uint32_t>(done + i)});
                }
                done += n;
            }
            std::fill(repeats + from, repeats + to, std::uint8_t{1});
        });
        step->arrive_and_wait();

        take_pieces(thread, next[1], GROUPS, [&](std::size_t group) {
            std::vector<std::uint32_t>& found = fresh[group];
            found.clear();
            for (std::size_t slice = 0; slice < SLICES; ++slice) {
                const std::vector<Entry>& entries = bucket(slice, group);
                look_up<Bytes>(table, entries.size(),
                               [&entries](std::size_t i) -> const Tile_key<Bytes>& { return entries[i].key; },
                               [&](std::size_t i, bool inserted) {
                                   if (inserted) found.push_back(entries[i].index);
                               });
            }
        });
    }

    Orientation_kernel kernel;
    bool shuffles;
    Table table;
    std::optional<Thread_team> team;
    std::optional<std::barrier<>> step;
    std::atomic<std::size_t> next[2];               // the next piece of each step
    std::vector<std::vector<Entry>> buckets;        // by slice, then group
    std::vector<std::vector<std::uint32_t>> fresh;  // by group: the new tiles of the block
    std::vector<std::exception_ptr> errors;         // by thread
    std::uint8_t* block_repeats = nullptr;          // the verdicts of the block the team works on
    std::size_t block_count = 0;                    // and its number of tiles
    bool look_first = true;                         // look keys up in the first step
};

// The detailed scan: each key maps to its class and to the orientation of
// the class's first tile, from which every later tile's mirror follows.
template <std::size_t Bytes>
class Class_map_engine final : public Repeat_scan::Engine {
public:
    Class_map_engine(const Tile_geometry& geometry, Mirror_set mirrors) : kernel(geometry, mirrors), shuffles(simd_available()) {}

    void begin(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts) override {
        Oriented_key<Bytes> batch[KEY_BATCH];
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(KEY_BATCH, count - done);
            if (shuffles) {
                oriented_keys_by_shuffles<Bytes>(kernel, tiles + done * Bytes, n, batch);
            } else {
                oriented_keys_by_tables<Bytes>(kernel, tiles + done * Bytes, n, batch);
            }
            for (std::size_t i = 0; i < n; ++i) {
                const Oriented_key<Bytes>& tile = batch[i];
                // The class index, shifted left by two, with the first tile's orientation.
                const std::uint64_t fresh = classes << 2 | static_cast<std::uint64_t>(tile.orientation);
                const auto found = table.find_or_insert(tile.key, key_hash(tile.key), fresh);
                const std::uint64_t packed = *found.value;
                if (found.inserted) ++classes;
                verdicts.repeats[done + i] = found.inserted ? 0 : 1;
                verdicts.classes[done + i] = packed >> 2;
                verdicts.mirrors[done + i] =
                    found.inserted ? Mirror::none : mirror_from_first(static_cast<Mirror>(packed & 3), tile);
            }
            done += n;
        }
    }

    void wait() override {}

    std::uint64_t unique() const override { return classes; }

private:
    Orientation_kernel kernel;
    bool shuffles;
    Key_table<Bytes, true> table;
    std::uint64_t classes = 0;
};

template <std::size_t Bytes>
std::unique_ptr<Repeat_scan::Engine> make_sized(const Tile_geometry& geometry, Mirror_set mirrors, bool detailed,
                                                unsigned threads) {
    if (detailed) return std::make_unique<Class_map_engine<Bytes>>(geometry, mirrors);
    return std::make_unique<Key_set_engine<Bytes>>(geometry, mirrors, threads);
}

}  // namespace

std::unique_ptr<Repeat_scan::Engine> make_engine(const Tile_geometry& geometry, Mirror_set mirrors, bool detailed,
                                                 unsigned threads) {
    switch (geometry.bytes) {
        case 8: return make_sized<8>(geometry, mirrors, detailed, threads);
        case 16: return make_sized<16>(geometry, mirrors, detailed, threads);
        case 24: return make_sized<24>(geometry, mirrors, detailed, threads);
        case 32: return make_sized<32>(geometry, mirrors, detailed, threads);
        case 64: return make_sized<64>(geometry, mirrors, detailed, threads);
    }
    throw std::logic_error("a tile size without a scan");
}

}  // namespace zembrill
