#include "scan/repeat_engines.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "scan/key_table.h"
#include "scan/met_tiles.h"
#include "scan/repeat_scan.h"
#include "scan/thread_team.h"
#include "scan/tile_kernel.h"

namespace zembrill {
namespace {

// Tiles whose keys are worked out at a time before they are looked up: few
// enough to stay in the first cache levels.
constexpr std::size_t KEY_BATCH = 1024;
// How many keys ahead of its lookup the table is asked to fetch a key's slot.
constexpr std::size_t PREFETCH_DISTANCE = 8;

using Detail = Verdict_detail;

// The keys of `count` tiles, by the fastest path this processor runs.
template <std::size_t Bytes>
void keys_of(const Orientation_kernel& kernel, Key_path path, const std::uint8_t* tiles, std::size_t count,
             Tile_key<Bytes>* keys) {
    kernel.canonical_keys<Bytes>(path, tiles, count, keys);
}

template <std::size_t Bytes>
void keys_of(const Orientation_kernel& kernel, Key_path path, const std::uint8_t* tiles, std::size_t count,
             Oriented_key<Bytes>* keys) {
    kernel.oriented_keys<Bytes>(path, tiles, count, keys);
}

template <std::size_t Bytes>
const Tile_key<Bytes>& key_part(const Tile_key<Bytes>& key) {
    return key;
}
template <std::size_t Bytes>
const Tile_key<Bytes>& key_part(const Oriented_key<Bytes>& key) {
    return key.key;
}

// The scan, in every detail, on the caller's thread or on a team.
//
// The table maps the key of each class to what the later tiles of the class
// need: with mirrors, the orientation of the class's first tile (in the
// key's tag); with classes, also the class's number, the index of its first
// tile among the unique tiles.
//
// On a team, each block goes in two steps, and in each the threads take
// pieces of work from a counter, so that a thread the system holds back
// delays one piece and not the whole block. First, for each slice of the
// block: the keys of its tiles, each looked up in the table as it stood
// after the blocks before (no thread changes it during this step); a key
// found there settles its tile, and the others go into buckets by the group
// of shards that would hold them. Then, for each group of shards: the keys
// of its buckets, slice after slice, added to the table and noted when new.
// Each shard thus sees its keys in file order, so the first tile of every
// class is the same as on one thread. The new tiles are then marked, and
// with classes numbered in file order, by one thread, and a last step
// writes each new class's number into the table. Once the kinds of tile in
// a file have been seen, nearly every tile is settled in the first step,
// where threads only read what they share, most of them by a look into
// what the thread remembers of the tiles it met; a block that adds no key
// ends there, and the threads that find no slice of it left to take begin
// the next block's first step meanwhile, so that the slowest slice of a
// block holds back only its own block's end. The first step also reads
// the slice's bytes, when the block comes with a fill; and with a
// `ready`, it hands on a slice whose tiles it settled all of, while their
// verdicts are in the thread's cache, leaving the others to a last step
// once the block's verdicts are final. Threads
// write only to the verdicts of their own slice, or of the tiles they found
// in their buckets, and read buckets from end to end, so that cache lines
// move between cores whole and once.
template <std::size_t Bytes, Detail D>
class Scan_engine final : public Repeat_engine {
public:
    Scan_engine(const Tile_geometry& geometry, Mirror_set mirrors, unsigned threads)
        : kernel(geometry, mirrors), path(fastest_path()), wide_memory(Memory::wide_available()) {
        choose_table_density();
        if (threads == 0) return;
        // Before the team, whose threads each bring in the pages of their
        // memory as they start, rather than in the first block that uses it.
        if (remembers() && threads >= 2) make_memories(threads + 1);
        team.emplace(threads, [this](unsigned thread) { bring_in_memory(thread); });
        if (team->on_caller()) {
            team.reset();
            return;
        }
        for (Bucket_set& set : bucket_sets) set.buckets.resize(SLICES * GROUPS);
        // One thread beside the reader does better with the plain scan,
        // while the next block is read, than with the steps.
        plain = team->size() <= 2;
        news.resize(GROUPS);
        spares.resize(team->size());
    }

    void begin(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts,
               const Tile_fill& fill, const Verdicts_ready& ready) override {
        if (!team) {
            scan_here(fill ? fill_whole(fill, tiles, count) : tiles, count, verdicts);
            if (ready) ready(0, count);
            return;
        }
        tiles_given.fetch_add(count, std::memory_order_relaxed);
        if (count > largest_given.load(std::memory_order_relaxed))
            largest_given.store(count, std::memory_order_relaxed);
        Queued_block& queued = queue[blocks_given++ % Thread_team::MOST_QUEUED];
        queued.block.given(tiles, count, verdicts, fill, ready);
        team->start(queued);
    }

    // Waits for the oldest block begun and not waited for; at once when there is none.
    void wait() override {
        if (team) team->wait();
    }

    void no_more_blocks() override {
        if (team) team->last_job_given();
    }

    void let_threads_end_alone() override {
        if (team) team->let_threads_end_alone();
    }

    std::uint64_t unique() const override { return unique_tiles.load(std::memory_order_relaxed); }

    void expect_tiles(std::uint64_t total) override { expected_tiles = total; }

    // The memory of a scan on one thread is made here rather than at its
    // first use, with the block in its page. So for a small file too: the
    // page holds the table's first rooms as well, which elsewhere cost
    // about 250 page faults of 4 KiB, and the system clears it at once.
    // The count of 256 KiB of 32-byte tiles took 0.88 of the time, and of
    // a file of one tile 0.90.
    std::uint8_t* room_for_block(std::size_t block_bytes) override {
        if (team || here_memory || block_bytes == 0 || !remembers()) return nullptr;
        return make_here_memory(block_bytes);
    }

private:
    static constexpr std::size_t SLICES = 64;
    static constexpr std::size_t GROUPS = 64;  // of the table's shards, which it divides
    // The room each shard of the table gets before the team's first block,
    // which the team's threads would otherwise allocate as they add the
    // first keys, queueing for the allocator (a block of 16384 tiles took
    // five times as long): enough for a few thousand kinds of tile. As
    // small shards grow at 15% full, 64 slots grew three times on the
    // first block of 4096 kinds, each growth on the allocator's lock.
    static constexpr std::uint32_t SHARD_SLOTS_AHEAD = 128;
    // A class whose number is not known yet: the value holds the index in
    // the block of its first tile instead.
    static constexpr std::uint64_t PROVISIONAL = std::uint64_t{1} << 63;
    // The least run of mostly new tiles after which the table plans its room.
    static constexpr std::uint64_t PLAN_FROM_BYTES = std::uint64_t{4} << 20;
    // Batches in a row of new tiles (31 in 32 or more) after which a block goes on by keys alone.
    static constexpr std::size_t NEW_BATCHES_TO_KEYS = 2;

    using Key = std::conditional_t<D == Detail::repeats, Tile_key<Bytes>, Oriented_key<Bytes>>;
    using Table = Key_table<Bytes, D == Detail::classes, Key_hasher, D == Detail::mirrors ? 2 : 0>;
    static_assert(Table::SHARDS % GROUPS == 0);

    struct Entry {
        Tile_key<Bytes> key;
        std::uint32_t index;  // in the block
        Mirror orientation;   // as in Oriented_key, with mirrors
        std::uint8_t symmetry;
    };

    // The keys of one slice for one group of shards, in room that it is
    // given. A bucket that outgrows its room moves to room of its own,
    // which it keeps for the blocks after.
    class Bucket {
    public:
        void give_room(Entry* room, std::size_t capacity) {
            entries = room;
            room_for = capacity;
            count = 0;
            own.reset();
        }
        void clear() { count = 0; }
        void push_back(const Entry& entry) {
            if (count == room_for) move_to_larger_room();
            entries[count++] = entry;
        }
        std::size_t size() const { return count; }
        const Entry& operator[](std::size_t i) const { return entries[i]; }

    private:
        void move_to_larger_room() {
            const std::size_t larger = 2 * room_for + 8;
            std::unique_ptr<Entry[]> room = std::make_unique_for_overwrite<Entry[]>(larger);
            std::copy(entries, entries + count, room.get());
            own = std::move(room);
            entries = own.get();
            room_for = larger;
        }

        Entry* entries = nullptr;
        std::size_t count = 0;
        std::size_t room_for = 0;
        std::unique_ptr<Entry[]> own;
    };

    // What the second step found of one group's keys: the block's new
    // tiles, and with classes the repeats of classes new in the block. On
    // a cache line of their own, as each group's thread grows them at once.
    struct alignas(64) Group_news {
        std::vector<const Entry*> tiles;
        std::vector<std::uint32_t> repeats;
        std::array<std::uint32_t, SLICES + 1>
            slice_starts{};  // where each slice's new tiles start in `tiles`
    };

    // The keys' buckets of a block, by slice, then group, in room of their own.
    struct Bucket_set {
        std::vector<Bucket> buckets;
        std::unique_ptr<Entry[]> room;  // the room of the buckets, in one
        std::size_t room_for = 0;       // the most keys the buckets have room for
    };

    // A block on the team, with what the scan keeps of it: the first step of
    // the next block may run beside the end of this one's.
    struct Block_in_scan {
        void given(const std::uint8_t* block_tiles, std::size_t block_count,
                   const Tile_verdicts& block_verdicts, const Tile_fill& block_fill,
                   const Verdicts_ready& block_ready) {
            tiles = block_tiles;
            count = block_count;
            verdicts = block_verdicts;
            fill = block_fill;
            ready = block_ready;
        }

        const std::uint8_t* tiles = nullptr;
        std::size_t count = 0;
        Tile_verdicts verdicts;
        Tile_fill fill;
        Verdicts_ready ready;
        bool large_table = false;              // as the table was before the block
        bool look_first = true;                // the block's tiles are looked up first (see finish_block)
        Bucket_set* buckets = nullptr;         // one of two, which blocks one after the other take in turn
        std::atomic<std::size_t> new_keys{0};  // of the block, left after the first step
        std::array<bool, SLICES> handed_on{};  // by slice of the block: handed on in the first step
    };

    // What the scan on one thread remembers, and what each thread of a
    // team does: half as much there, where a mebibyte took as long (1.08
    // times as long with classes), and fifteen of them took 6 MiB more of
    // a file of new tiles, which never looks into them.
    using Memory = Met_tiles<Bytes>;
    using Team_memory = Met_tiles<Bytes, (std::size_t{512} << 10)>;
    static_assert(KEY_BATCH <= Team_memory::MOST_WIDE);
    using Seen_place = typename Memory::Place;

    // A block given to the team, which starts it once the blocks before are done.
    class Queued_block final : public Team_job {
    public:
        explicit Queued_block(Scan_engine& owner) : engine(owner) {}
        Block_in_scan block;

    private:
        void starting() override { engine.start_block(block); }
        std::size_t steps() const override { return engine.block_steps(block); }
        std::size_t pieces(std::size_t step) const override { return engine.step_pieces(step); }
        void do_piece(std::size_t step, std::size_t piece, unsigned thread) override {
            engine.do_piece(block, step, piece, thread);
        }
        bool after_step(std::size_t step) override { return engine.after_step(block, step); }
        // The first step only reads the table, and a block that adds no key
        // to it ends there, the next block's first step beside it. Until
        // the tiles of a file have been seen, most blocks add keys: the next
        // block's tiles would all go into its buckets, for want of them in
        // the table.
        bool lets_next_begin_early() const override {
            return !engine.plain && block.new_keys.load(std::memory_order_relaxed) == 0;
        }
        bool ends_beside_next() const override { return block.new_keys.load(std::memory_order_relaxed) == 0; }

        Scan_engine& engine;
    };

    static Entry entry_of(const Tile_key<Bytes>& key, std::size_t index) {
        return {key, static_cast<std::uint32_t>(index), Mirror::none, 1};
    }
    static Entry entry_of(const Oriented_key<Bytes>& key, std::size_t index) {
        return {key.key, static_cast<std::uint32_t>(index), key.orientation, key.symmetry};
    }

    static Oriented_key<Bytes> oriented_of(const Entry& entry) {
        return {entry.key, entry.orientation, entry.symmetry};
    }

    // The orientation of the first tile of a class found in the table.
    template <typename Result>
    static Mirror first_orientation(const Result& found) {
        if constexpr (D == Detail::mirrors) return static_cast<Mirror>(found.tag_value);
        return static_cast<Mirror>(*found.value & 3);
    }

    // The value and tag value a new class goes into the table with.
    std::uint64_t value_for(const Key& tile, std::uint64_t class_number) const {
        if constexpr (D == Detail::classes)
            return class_number << 2 | static_cast<std::uint64_t>(tile.orientation);
        (void)tile, (void)class_number;
        return 0;
    }
    static unsigned tag_value_for(const Key& tile) {
        if constexpr (D == Detail::mirrors) return static_cast<unsigned>(tile.orientation);
        (void)tile;
        return 0;
    }

    // A tile whose class was in the table before the block.
    template <typename Result>
    static void settle_repeat(const Tile_verdicts& verdicts, std::size_t i, const Oriented_key<Bytes>& tile,
                              const Result& found) {
        if constexpr (D != Detail::repeats)
            verdicts.mirrors[i] = mirror_from_first(first_orientation(found), tile);
        if constexpr (D == Detail::classes) verdicts.classes[i] = *found.value >> 2;
    }

    // The scan of a block on one thread. Once most tiles of a block
    // repeat, those of the next are looked up first in what the thread
    // remembers of the tiles it met, as on the team, and only the others
    // have their keys worked out and looked up in the table.
    void scan_here(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts) {
        Seen_place* const memory = look_first ? memory_here() : nullptr;
        const std::uint64_t unique_before = unique_tiles.load(std::memory_order_relaxed);
        if (memory) {
            scan_recalling(memory, tiles, count, verdicts);
        } else {
            scan_by_keys(tiles, count, verdicts);
        }
        const std::uint64_t unique = unique_tiles.load(std::memory_order_relaxed);
        look_first = (unique - unique_before) * 4 < count;
        plan_table(count, unique, static_cast<std::size_t>(unique - unique_before));
    }

    // Where the threads remember the tiles they met, the table's small
    // shards fill to half: a count of 4 MiB of 32-byte tiles of 2048 kinds
    // took 0.9 of the time, and most of its first block had gone to the
    // page faults of shards grown at 15% full. Without a memory every
    // tile probes the table, and the shards stay sparse (a count of 4 MiB
    // of 8-byte tiles, without a memory then, took 1.2 times as long at
    // half). A scan on one thread that goes on by keys alone, after a run
    // of new tiles, has them sparse again (see scan_recalling).
    void choose_table_density() { table.fill_small_shards_to_half(remembers()); }

    // Looks the tiles up in the memory first, then the others by key. A
    // block whose batches come out new, nearly every tile, goes on by keys
    // alone, as the next block would, and the table's small shards sparse
    // from their next growth on: the first block of a file of new tiles
    // looks into the memory in vain, and on a file of a mebibyte that
    // block is a quarter of it. (A mebibyte of new tiles took 1.09 times
    // as long with the shards left half full; one of 4096 kinds of tile
    // 0.83 with them half full from the start.)
    void scan_recalling(Seen_place* memory, const std::uint8_t* tiles, std::size_t count,
                        const Tile_verdicts& verdicts) {
        std::uint64_t unique = unique_tiles.load(std::memory_order_relaxed);
        Batch& batch = *here_batch;
        // As the table stood before the block: its size is a sum over its shards.
        const bool ahead = table.large();
        std::size_t new_batches = 0;  // in a row
        for (std::size_t done = 0; done < count;) {
            if (new_batches == NEW_BATCHES_TO_KEYS) {
                table.fill_small_shards_to_half(false);
                unique_tiles.store(unique, std::memory_order_relaxed);
                return scan_by_keys(tiles + done * Bytes, count - done, verdicts_from(verdicts, done));
            }
            const std::uint64_t unique_before = unique;
            const std::size_t n = std::min(KEY_BATCH, count - done);
            const std::uint8_t* const batch_tiles = tiles + done * Bytes;
            // A tile not held gets a verdict here too, written over once its key settles it.
            const std::size_t keyed = Memory::recall(
                memory, batch_tiles, n, wide_memory, batch.unseen, batch.seen_slots,
                [&verdicts, done](std::size_t i, std::uint64_t verdict) {
                    verdicts.repeats[done + i] = 1;
                    settle_seen(verdicts, done + i, verdict);
                },
                batch.habit);
            for (std::size_t j = 0; j < keyed; ++j)
                std::memcpy(batch.unseen_bytes + j * Bytes,
                            batch_tiles + std::size_t{batch.unseen[j]} * Bytes, Bytes);
            keys_of<Bytes>(kernel, path, batch.unseen_bytes, keyed, batch.keys);
            for (std::size_t j = 0; j < keyed; ++j) batch.hashes[j] = key_hash(key_part(batch.keys[j]));
            for (std::size_t j = 0; j < keyed; ++j) {
                if (ahead && j + PREFETCH_DISTANCE < keyed)
                    table.prefetch(batch.hashes[j + PREFETCH_DISTANCE]);
                const Key& tile = batch.keys[j];
                const std::size_t at = done + batch.unseen[j];
                const auto found = table.find_or_insert(key_part(tile), batch.hashes[j],
                                                        value_for(tile, unique), tag_value_for(tile));
                if (found.inserted) {
                    verdicts.repeats[at] = 0;
                    if constexpr (D != Detail::repeats) verdicts.mirrors[at] = Mirror::none;
                    if constexpr (D == Detail::classes) verdicts.classes[at] = unique;
                    ++unique;
                } else if constexpr (D != Detail::repeats) {
                    settle_repeat(verdicts, at, tile, found);
                }
                // The first tile of a class too: the same bytes later repeat it, unmirrored.
                Memory::remember(memory[batch.seen_slots[j]],
                                 batch_tiles + std::size_t{batch.unseen[j]} * Bytes,
                                 seen_verdict(verdicts, at));
            }
            new_batches = (unique - unique_before) * 32 >= n * 31 ? new_batches + 1 : 0;
            done += n;
        }
        unique_tiles.store(unique, std::memory_order_relaxed);
    }

    // The verdicts of a block's tiles from its `first` on.
    static Tile_verdicts verdicts_from(const Tile_verdicts& verdicts, std::size_t first) {
        return {verdicts.repeats + first, verdicts.classes ? verdicts.classes + first : nullptr,
                verdicts.mirrors ? verdicts.mirrors + first : nullptr};
    }

    void scan_by_keys(const std::uint8_t* tiles, std::size_t count, const Tile_verdicts& verdicts) {
        std::uint64_t unique = unique_tiles.load(std::memory_order_relaxed);
        Key batch[KEY_BATCH];
        std::uint64_t hashes[KEY_BATCH];
        // As the table stood before the block: its size is a sum over its shards.
        const bool ahead = table.large();
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(KEY_BATCH, count - done);
            keys_of<Bytes>(kernel, path, tiles + done * Bytes, n, batch);
            for (std::size_t i = 0; i < n; ++i) hashes[i] = key_hash(key_part(batch[i]));
            for (std::size_t i = 0; i < n; ++i) {
                if (ahead && i + PREFETCH_DISTANCE < n) table.prefetch(hashes[i + PREFETCH_DISTANCE]);
                const Key& tile = batch[i];
                const auto found = table.find_or_insert(key_part(tile), hashes[i], value_for(tile, unique),
                                                        tag_value_for(tile));
                const std::size_t at = done + i;
                verdicts.repeats[at] = found.inserted ? 0 : 1;
                if constexpr (D != Detail::repeats) {
                    if (found.inserted) {
                        verdicts.mirrors[at] = Mirror::none;
                        if constexpr (D == Detail::classes) verdicts.classes[at] = unique;
                    } else {
                        settle_repeat(verdicts, at, tile, found);
                    }
                }
                if (found.inserted) ++unique;
            }
            done += n;
        }
        unique_tiles.store(unique, std::memory_order_relaxed);
    }

    static Bucket& bucket(const Block_in_scan& block, std::size_t slice, std::size_t group) {
        return block.buckets->buckets[slice * GROUPS + group];
    }

    // Gives every bucket, and the lists of each group, room for a little
    // more than its share of a block of `count` tiles, here on the caller's
    // thread. Grown by the team's threads at once, they would queue for the
    // allocator's lock (the team shares one arena) and spend the first
    // block of a scan mostly asleep. The buckets' room is one allocation,
    // whose pages only the threads that fill them touch: thousands of small
    // ones would cost the caller a page fault every few buckets. A smaller
    // one made before stays until the scan ends, as giving memory back
    // while the team runs interrupts every one of its threads.
    void make_room(Bucket_set& set, std::size_t count) {
        if (count <= set.room_for) return;
        set.room_for = count;
        // (In buckets of a little more than their share.)
        const auto with_margin = [](std::size_t share) { return share + share / 4 + 8; };
        const std::size_t share = with_margin(count / (SLICES * GROUPS));
        if (set.room) outgrown_room.push_back(std::move(set.room));
        set.room = std::make_unique_for_overwrite<Entry[]>(share * SLICES * GROUPS);
        for (std::size_t i = 0; i < set.buckets.size(); ++i)
            set.buckets[i].give_room(set.room.get() + i * share, share);
        for (Group_news& group : news) {
            group.tiles.reserve(with_margin(count / GROUPS));
            if constexpr (D == Detail::classes) group.repeats.reserve(with_margin(count / GROUPS));
        }
    }

    // On the team, before the block's first piece: once the block before
    // is done, or while the last pieces of its first step run. So what the
    // end of the block before decides (whether to look first, the keys it
    // left) comes from the block before that one here, or from this block's
    // predecessor: both only guide the scan, which gives the same verdicts
    // either way.
    void start_block(Block_in_scan& block) {
        block.buckets = &bucket_sets[blocks_started++ % 2];
        block.look_first = look_first;
        if (!plain) make_room(*block.buckets, keys_expected(block));
        if (!plain && !shards_made) {
            table.make_room_in_every_shard(SHARD_SLOTS_AHEAD);
            shards_made = true;
        }
        block.large_table = table.large();
        block.new_keys.store(0, std::memory_order_relaxed);
    }

    // The block's steps on the team: the slices, the groups, with classes
    // the groups again once the new classes have their numbers, and the
    // slices again: without classes, to mark their new tiles, and for a
    // block with a `ready`, to hand on those whose tiles were not all
    // settled in the first step.
    enum Step : std::size_t { slices_step, groups_step, numbers_step };
    static constexpr std::size_t READY_STEP = D == Detail::classes ? 3 : 2;

    std::size_t block_steps(const Block_in_scan& block) const {
        if (plain) return 1;
        return READY_STEP + (block.ready || D != Detail::classes ? 1 : 0);
    }

    std::size_t step_pieces(std::size_t step) const {
        if (plain) return 1;
        return step == slices_step || step == READY_STEP ? SLICES : GROUPS;
    }

    void do_piece(Block_in_scan& block, std::size_t step, std::size_t piece, unsigned thread) {
        if (plain) {
            scan_here(block.fill ? fill_whole(block.fill, block.tiles, block.count) : block.tiles,
                      block.count, block.verdicts);
            if (block.ready) block.ready(0, block.count);
            return;
        }
        if (step == READY_STEP) {
            if constexpr (D != Detail::classes) mark_slice(block, piece);
            if (block.ready) hand_on(block, piece);
            return;
        }
        switch (step) {
            case slices_step: return sort_slice(block, piece, thread);
            case groups_step: return add_group(block, piece);
            default: return number_group(block, piece);
        }
    }

    bool after_step(Block_in_scan& block, std::size_t step) {
        if (plain) return false;
        if (step == slices_step) {
            if (block.new_keys.load(std::memory_order_relaxed) > 0) return true;
            // Every tile found a class of the blocks before: nothing to add,
            // and every slice was handed on.
            for (Group_news& group : news) group.tiles.clear();
        } else if (step == groups_step) {
            if constexpr (D == Detail::classes) number_new_tiles(block);
            return true;
        } else if (step != READY_STEP && block.ready) {
            return true;  // after the numbers, with classes
        }
        finish_block(block);
        return false;
    }

    // The slice's range of the block.
    static std::size_t slice_from(const Block_in_scan& block, std::size_t slice) {
        return block.count * slice / SLICES;
    }
    static std::size_t slice_to(const Block_in_scan& block, std::size_t slice) {
        return block.count * (slice + 1) / SLICES;
    }

    // The last step for a slice not handed on in the first.
    static void hand_on(const Block_in_scan& block, std::size_t slice) {
        const std::size_t from = slice_from(block, slice), to = slice_to(block, slice);
        if (!block.handed_on[slice] && from < to) block.ready(from, to);
    }

    // How many keys of the block the buckets will take: as many as the tiles
    // where they are not looked up first, or before any block has said;
    // otherwise a margin over what the block before left. A file whose kinds
    // of tile have all been seen leaves its buckets nearly empty, and has
    // them take no more room than that.
    std::size_t keys_expected(const Block_in_scan& block) const {
        if (!block.look_first || !left_before) return block.count;
        return std::min(block.count, 2 * *left_before + block.count / 64);
    }

    // After the block's last step: counts its new tiles.
    void finish_block(const Block_in_scan& block) {
        left_before = block.new_keys.load(std::memory_order_relaxed);
        std::size_t new_tiles = 0;
        for (const Group_news& group : news) new_tiles += group.tiles.size();
        const std::uint64_t unique = unique_tiles.load(std::memory_order_relaxed) + new_tiles;
        unique_tiles.store(unique, std::memory_order_relaxed);
        // Where most tiles are new, looking them up first only costs a
        // wait for memory that the second step pays again.
        look_first = new_tiles * 4 < block.count;
        plan_table(block.count, unique, new_tiles);
    }

    // Once two blocks running, and 4 MiB of tiles or an eighth of the file,
    // have brought mostly new tiles, the table gets room for as many more as
    // the rest of the tiles expected bring at the rate of the last, rather
    // than grow to them a quarter at a time. Two, as the first block of a
    // file brings the first tile of every kind; 4 MiB, as the blocks on one
    // thread are small, and a file's first few hundred kibibytes may hold
    // other things than tiles. That room is never more than a file of new
    // tiles alone would fill. A file under 32 MiB plans from its eighth: 4
    // MiB of new tiles counted in 0.40 of the time so, every growth of the
    // table having moved all its keys to new memory.
    //
    // On a team, a file whose first block came mostly new gets room at
    // once for one more block's keys at that rate: the team's first block
    // is small, and the next, sixteen times as large, would otherwise grow
    // every shard from its first rooms, allocation after allocation, the
    // threads queueing for the allocator's lock and the page table's.
    // Room for that one block only, which a file whose next tiles repeat
    // never touches, and which the plan above takes over from.
    void plan_table(std::size_t count, std::uint64_t unique, std::size_t new_tiles) {
        tiles_done += count;
        const bool mostly_new = new_tiles * 2 >= count && count > 0;
        mostly_new_blocks = mostly_new ? mostly_new_blocks + 1 : 0;
        mostly_new_tiles = mostly_new ? mostly_new_tiles + count : 0;
        if (team && mostly_new && tiles_done == count) {
            const std::uint64_t next =
                std::min<std::uint64_t>(tiles_given.load(std::memory_order_relaxed) - tiles_done,
                                        largest_given.load(std::memory_order_relaxed));
            if (next > 0) table.plan_room(unique + next * new_tiles / count);
            return;
        }
        const std::uint64_t plan_from_bytes = std::min(PLAN_FROM_BYTES, expected_tiles * Bytes / 8);
        if (mostly_new_blocks < 2 || mostly_new_tiles * Bytes < plan_from_bytes ||
            expected_tiles <= tiles_done)
            return;
        const std::uint64_t rest = expected_tiles - tiles_done;
        table.plan_room(unique + rest / count * new_tiles + rest % count * new_tiles / count);
    }

    // The first step for one slice: settles the tiles of known classes,
    // and puts the others into the buckets of their groups.
    void sort_slice(Block_in_scan& block, std::size_t slice, unsigned thread) {
        for (std::size_t group = 0; group < GROUPS; ++group) bucket(block, slice, group).clear();
        const std::size_t from = slice_from(block, slice), to = slice_to(block, slice);
        const std::uint8_t* const slice_tiles = bytes_of_slice(block, from, to, thread);
        const Tile_verdicts& verdicts = block.verdicts;
        Seen_place* const memory = block.look_first ? seen_by(thread) : nullptr;
        std::size_t left = 0;
        Batch batch;
        for (std::size_t done = from; done < to;) {
            const std::size_t n = std::min(KEY_BATCH, to - done);
            const std::uint8_t* const tiles = slice_tiles + (done - from) * Bytes;
            std::size_t keyed = n;
            if (memory) {
                keyed = recall(verdicts, memory, tiles, n, done, batch);
                keys_of<Bytes>(kernel, path, batch.unseen_bytes, keyed, batch.keys);
            } else {
                keys_of<Bytes>(kernel, path, tiles, n, batch.keys);
            }
            for (std::size_t j = 0; j < keyed; ++j) batch.hashes[j] = key_hash(key_part(batch.keys[j]));
            left += bucket_batch(block, slice, batch, keyed, tiles, done, memory);
            done += n;
        }
        std::fill(verdicts.repeats + from, verdicts.repeats + to, std::uint8_t{1});
        if (left > 0) block.new_keys.fetch_add(left, std::memory_order_relaxed);
        // Every tile of the slice repeats a class of the blocks before:
        // their verdicts are final, and still in this thread's cache.
        block.handed_on[slice] = block.ready && left == 0;
        if (block.handed_on[slice] && from < to) block.ready(from, to);
    }

    // A batch of a slice's tiles on their way to the table.
    struct Batch {
        Key keys[KEY_BATCH];
        std::uint64_t hashes[KEY_BATCH];
        std::uint32_t unseen[KEY_BATCH];      // where in the batch each tile not remembered is
        std::uint32_t seen_slots[KEY_BATCH];  // and its place in the memory
        alignas(64) std::uint8_t unseen_bytes[KEY_BATCH * Bytes];
        Look_habit habit;  // of the memory's looks, from one batch to the next
    };

    // The bytes of the slice's tiles [from, to): brought by the block's fill,
    // into the block or into the thread's spare room, or where they are.
    const std::uint8_t* bytes_of_slice(const Block_in_scan& block, std::size_t from, std::size_t to,
                                       unsigned thread) {
        if (from >= to) return nullptr;
        if (!block.fill) return block.tiles + from * Bytes;
        return block.fill(from, to, block.tiles ? nullptr : spare_of(thread, to - from));
    }

    // Settles the `keyed` tiles of a batch whose classes the table has
    // (when it is looked at first), remembering them, and puts the others,
    // the first at scan index `first` of the block, into the buckets of
    // their groups; returns how many it put.
    std::size_t bucket_batch(const Block_in_scan& block, std::size_t slice, const Batch& batch,
                             std::size_t keyed, const std::uint8_t* tiles, std::size_t first,
                             Seen_place* memory) {
        const Tile_verdicts& verdicts = block.verdicts;
        std::size_t put = 0;
        for (std::size_t j = 0; j < keyed; ++j) {
            const Key& tile = batch.keys[j];
            const std::size_t i = memory ? batch.unseen[j] : j;
            if (block.look_first && settled_before(block, batch, keyed, j, first + i)) {
                if (memory)
                    Team_memory::remember(memory[batch.seen_slots[j]], tiles + i * Bytes,
                                          seen_verdict(verdicts, first + i));
                continue;
            }
            const std::size_t group = Table::shard_of(batch.hashes[j]) % GROUPS;
            bucket(block, slice, group).push_back(entry_of(tile, first + i));
            ++put;
        }
        return put;
    }

    // True when the table has the class of tile j of the batch, at block
    // index `at`, which it then settles.
    bool settled_before(const Block_in_scan& block, const Batch& batch, std::size_t keyed, std::size_t j,
                        std::size_t at) {
        if (block.large_table && j + PREFETCH_DISTANCE < keyed)
            table.prefetch(batch.hashes[j + PREFETCH_DISTANCE]);
        if constexpr (D == Detail::repeats) {
            return table.contains(batch.keys[j], batch.hashes[j]);
        } else {
            const auto found = table.find(batch.keys[j].key, batch.hashes[j]);
            if (found.found) settle_repeat(block.verdicts, at, batch.keys[j], found);
            return found.found;
        }
    }

    // Settles the tiles of a batch that the thread's memory holds, and
    // gathers the others into `batch`, with their place in it, to have
    // their keys worked out; returns how many those are.
    std::size_t recall(const Tile_verdicts& verdicts, const Seen_place* memory, const std::uint8_t* tiles,
                       std::size_t n, std::size_t first, Batch& batch) const {
        // The verdicts' lines were last in the cache of whichever thread
        // wrote or took the block that had this room before: asked for
        // ahead, they come while the memory is looked into (the count with
        // mirrors took 0.94 of the time, with classes 0.95).
        if constexpr (D != Detail::repeats) {
            if (writes_fetched)
                for (std::size_t at = 0; at < n; at += 64) fetch_for_writing(verdicts.mirrors + first + at);
        }
        if constexpr (D == Detail::classes) {
            if (writes_fetched)
                for (std::size_t at = 0; at < n; at += 8) fetch_for_writing(verdicts.classes + first + at);
        }
        // A tile not held is written where its verdict goes, and over once its key settles it.
        const std::size_t others = Team_memory::template recall<true>(
            memory, tiles, n, wide_memory, batch.unseen, batch.seen_slots,
            [verdicts, first](std::size_t i, std::uint64_t verdict) {
                settle_seen(verdicts, first + i, verdict);
            },
            batch.habit);
        for (std::size_t j = 0; j < others; ++j)
            std::memcpy(batch.unseen_bytes + j * Bytes, tiles + std::size_t{batch.unseen[j]} * Bytes, Bytes);
        return others;
    }

    // What the memory keeps of a tile settled as a repeat: its mirror in the
    // low byte, which a look then stores as it is, a bit that marks the slot
    // taken, and its class. With the mirror in bits 1 and 2, the count with
    // mirrors took 1.05 times as long on one core, the shift and the mask
    // two more instructions in the look of every tile. A class numbered from
    // 2^23 on thus has no room in the memory's 32 bits, and its tiles are
    // looked up by their keys, where before that was from 2^29 on.
    static constexpr unsigned TAKEN_BIT = 8;
    static std::uint64_t seen_verdict(const Tile_verdicts& verdicts, std::size_t i) {
        std::uint64_t verdict = std::uint64_t{1} << TAKEN_BIT;
        if constexpr (D != Detail::repeats) verdict |= static_cast<std::uint64_t>(verdicts.mirrors[i]);
        if constexpr (D == Detail::classes) verdict |= verdicts.classes[i] << (TAKEN_BIT + 1);
        return verdict;
    }

    static void settle_seen(const Tile_verdicts& verdicts, std::size_t i, std::uint64_t verdict) {
        if constexpr (D != Detail::repeats) verdicts.mirrors[i] = static_cast<Mirror>(verdict & 0xFF);
        if constexpr (D == Detail::classes) verdicts.classes[i] = verdict >> (TAKEN_BIT + 1);
    }

    // Room of the thread's own for the bytes of `count` tiles, for a slice
    // whose block came without them; made by the thread on its first use.
    std::uint8_t* spare_of(unsigned thread, std::size_t count) { return spares[thread].room_for(count); }

    // The bytes of a whole block, which a scan on one thread reads at once:
    // into room of the engine's own when the block came without them.
    const std::uint8_t* fill_whole(const Tile_fill& fill, const std::uint8_t* tiles, std::size_t count) {
        if (count == 0) return tiles;
        return fill(0, count, tiles ? nullptr : whole.room_for(count));
    }

    // The memories of the team's threads (`count` at most), in pages of 2
    // MiB, which the system gives cleared: the threads need not clear them,
    // and a few pages of 2 MiB cost far less to touch and to give back than
    // the 1900 pages of 4 KiB of fifteen threads' memories (2.8 ms of the
    // end of a run went to giving those back). Else allocated, and cleared
    // by each thread on its first use.
    void make_memories(std::size_t count) {
        const std::size_t places = count * Team_memory::PLACES;
        memory_made.assign(count, 0);
        memory_room.emplace(places * sizeof(Seen_place));
        if (memory_room->start()) {
            memories = reinterpret_cast<Seen_place*>(memory_room->start());
            std::fill(memory_made.begin(), memory_made.end(), std::uint8_t{1});
            return;
        }
        own_memories.reset(new Seen_place[places]);
        memories = own_memories.get();
    }

    // On a thread of the team as it starts: the system clears a page of 2
    // MiB at the first write to it, for 0.3 to 5 ms here, the thread that
    // writes and those that share the page waiting meanwhile. Written here,
    // where the threads wait for the first block anyway.
    void bring_in_memory(unsigned thread) {
        if (!memory_room || !memory_room->start() || thread >= memory_made.size()) return;
        Seen_place& first = memories[std::size_t{thread} * Team_memory::PLACES];
        first.verdicts[Team_memory::WAYS] = 0;  // always 0 (see Met_place)
    }

    // Whether the threads remember the tiles they met. Tiles of 8 bytes are
    // remembered only where the memory is looked into a place at a time:
    // by the portable look, their keys cost no more than a look into it.
    bool remembers() const { return Bytes >= 16 || wide_memory; }

    // The memory of the scan on one thread, and room for its batches, made
    // at its first use. Null where the scan does not remember tiles.
    Seen_place* memory_here() {
        if (!remembers()) return nullptr;
        if (!here_memory) make_here_memory(0);
        return here_memory;
    }

    // Makes the memory of the scan on one thread and its batch, and in the
    // same page of 2 MiB, where it has room to spare, the table's shards'
    // first rooms and then `block_bytes` for a block: each in a room of its
    // own cost page faults (the batch 20, the shards most of a small file's
    // first block, a block of 256 KiB 64: the count of 4 MiB took 0.95 of
    // the time with it there). Returns the block's room, or null where it
    // did not fit.
    std::uint8_t* make_here_memory(std::size_t block_bytes) {
        constexpr std::size_t MEMORY_BYTES = Memory::PLACES * sizeof(Seen_place);
        static_assert(MEMORY_BYTES % alignof(Batch) == 0 && std::is_trivially_destructible_v<Batch>);
        static_assert(sizeof(Batch) % 64 == 0);
        constexpr std::size_t PAGE = Huge_room::HUGE_PAGE;
        const std::size_t shards_bytes = Table::every_shard_room_bytes(Table::FIRST_SLOTS);
        const bool with_shards = MEMORY_BYTES + sizeof(Batch) + shards_bytes <= PAGE;
        const std::size_t used = MEMORY_BYTES + sizeof(Batch) + (with_shards ? shards_bytes : 0);
        const std::size_t block_at = (used + Repeat_scan::BLOCK_ALIGNMENT - 1) /
                                     Repeat_scan::BLOCK_ALIGNMENT * Repeat_scan::BLOCK_ALIGNMENT;
        const bool with_block = block_bytes > 0 && block_bytes <= PAGE && block_at <= PAGE - block_bytes;
        here_memory_room.emplace(with_block ? block_at + block_bytes : used);
        std::uint8_t* const room = here_memory_room->start();
        if (room == nullptr) {
            own_here_memory = std::make_unique<Seen_place[]>(Memory::PLACES);
            here_memory = own_here_memory.get();
            own_here_batch = std::make_unique<Batch>();
            here_batch = own_here_batch.get();
            return nullptr;
        }
        here_memory = reinterpret_cast<Seen_place*>(room);
        here_batch = new (room + MEMORY_BYTES) Batch;
        if (with_shards)
            table.make_room_in_every_shard(Table::FIRST_SLOTS, room + MEMORY_BYTES + sizeof(Batch));
        return with_block ? room + block_at : nullptr;
    }

    // The memory of a thread of the team, made on its first use there,
    // null where the scan does not remember tiles. The memories of all
    // threads are one allocation, made once and given back once; each is
    // cleared by its own thread, on its first use, so that it lies in
    // memory near that thread's core.
    Seen_place* seen_by(unsigned thread) {
        if (!remembers()) return nullptr;
        Seen_place* const memory = memories + std::size_t{thread} * Team_memory::PLACES;
        if (!memory_made[thread]) {
            std::fill(memory, memory + Team_memory::PLACES, Seen_place{});
            memory_made[thread] = 1;
        }
        return memory;
    }

    // The second step for one group of shards: adds the keys of its buckets
    // in file order, and notes the new ones.
    void add_group(const Block_in_scan& block, std::size_t group) {
        std::vector<const Entry*>& group_new = news[group].tiles;
        std::vector<std::uint32_t>& group_repeats = news[group].repeats;
        group_new.clear();
        group_repeats.clear();
        const Tile_verdicts& verdicts = block.verdicts;
        for (std::size_t slice = 0; slice < SLICES; ++slice) {
            news[group].slice_starts[slice] = static_cast<std::uint32_t>(group_new.size());
            const Bucket& entries = bucket(block, slice, group);
            const std::size_t n = entries.size();
            for (std::size_t start = 0; start < n; start += KEY_BATCH) {
                const std::size_t m = std::min(KEY_BATCH, n - start);
                std::uint64_t hashes[KEY_BATCH];
                for (std::size_t i = 0; i < m; ++i) hashes[i] = key_hash(entries[start + i].key);
                for (std::size_t i = 0; i < m; ++i) {
                    if (block.large_table && i + PREFETCH_DISTANCE < m)
                        table.prefetch(hashes[i + PREFETCH_DISTANCE]);
                    const Entry& entry = entries[start + i];
                    const std::uint64_t provisional = PROVISIONAL | std::uint64_t{entry.index} << 2 |
                                                      static_cast<std::uint64_t>(entry.orientation);
                    const auto found = table.find_or_insert(entry.key, hashes[i], provisional,
                                                            static_cast<unsigned>(entry.orientation));
                    if (found.inserted) {
                        group_new.push_back(&entry);
                        continue;
                    }
                    if constexpr (D == Detail::repeats) continue;
                    const Oriented_key<Bytes> tile = oriented_of(entry);
                    if constexpr (D == Detail::mirrors) {
                        settle_repeat(verdicts, entry.index, tile, found);
                    } else {
                        verdicts.mirrors[entry.index] = mirror_from_first(first_orientation(found), tile);
                        const std::uint64_t value = *found.value;
                        if (value & PROVISIONAL) {
                            // The first tile of its class is earlier in this block.
                            verdicts.classes[entry.index] = (value & ~PROVISIONAL) >> 2;
                            group_repeats.push_back(entry.index);
                        } else {
                            verdicts.classes[entry.index] = value >> 2;
                        }
                    }
                }
            }
        }
        news[group].slice_starts[SLICES] = static_cast<std::uint32_t>(group_new.size());
    }

    // The last step for one slice, without classes: marks its new tiles as
    // such, each the first of its class, from every group's news. Slice by
    // slice, so that the threads write apart, where on the one thread that
    // numbers classes this took a millisecond a block of new tiles while
    // the others waited.
    void mark_slice(const Block_in_scan& block, std::size_t slice) {
        for (const Group_news& group : news)
            for (std::uint32_t j = group.slice_starts[slice]; j < group.slice_starts[slice + 1]; ++j)
                mark_new(block.verdicts, group.tiles[j]->index);
    }

    // Marks the block's new tiles as such: each the first of its class.
    void mark_new_tiles(const Block_in_scan& block) {
        for (const Group_news& group : news)
            for (const Entry* entry : group.tiles) mark_new(block.verdicts, entry->index);
    }

    static void mark_new(const Tile_verdicts& verdicts, std::uint32_t index) {
        verdicts.repeats[index] = 0;
        if constexpr (D != Detail::repeats) verdicts.mirrors[index] = Mirror::none;
    }

    // Between the second step and the last, on one thread: numbers the new
    // classes in file order, and gives each repeat of one its number.
    void number_new_tiles(const Block_in_scan& block) {
        mark_new_tiles(block);
        const Tile_verdicts& verdicts = block.verdicts;
        const std::uint8_t* const repeats = verdicts.repeats;
        std::uint64_t number = unique_tiles.load(std::memory_order_relaxed);
        constexpr std::uint64_t ALL_REPEATS = 0x0101010101010101u;
        for (std::size_t i = 0; i < block.count;) {
            // Most tiles repeat: skip eight at a time while they do.
            std::uint64_t eight = 0;
            if (i + 8 <= block.count) std::memcpy(&eight, repeats + i, 8);
            if (eight == ALL_REPEATS) {
                i += 8;
                continue;
            }
            const std::size_t end = std::min(block.count, i + 8);
            for (; i < end; ++i)
                if (!repeats[i]) verdicts.classes[i] = number++;
        }
        for (const Group_news& group : news)
            for (std::uint32_t index : group.repeats)
                verdicts.classes[index] = verdicts.classes[verdicts.classes[index]];
    }

    // The last step for one group: the number of each new class, in the table.
    void number_group(const Block_in_scan& block, std::size_t group) {
        for (const Entry* entry : news[group].tiles) {
            std::uint64_t* value = table.value_of(entry->key, key_hash(entry->key));
            *value =
                block.verdicts.classes[entry->index] << 2 | static_cast<std::uint64_t>(entry->orientation);
        }
    }

    Orientation_kernel kernel;
    Key_path path;
    bool wide_memory;  // the memories are looked into a place at a time
    bool writes_fetched = fetching_for_writing_available();
    Table table;
    std::atomic<std::uint64_t> unique_tiles{0};  // written by the team, read once it is done
    bool plain = false;                          // the team has one thread, which scans a block alone
    Bucket_set bucket_sets[2];                   // a block's, and the next one's begun beside its end
    std::uint64_t blocks_started = 0;            // on the team
    std::vector<std::unique_ptr<Entry[]>> outgrown_room;
    std::vector<Group_news> news;                // by group
    bool look_first = true;                      // look first: in the table on a team, in the memory on one
    bool shards_made = false;                    // every shard has room for its first keys
    std::optional<std::size_t> left_before;      // keys the block before left after the first step
    std::uint64_t expected_tiles = 0;            // in all, when the caller knows; 0 otherwise
    std::uint64_t tiles_done = 0;                // of the blocks the team finished
    std::atomic<std::uint64_t> tiles_given{0};   // of the blocks given to the team
    std::atomic<std::size_t> largest_given{0};   // the tiles of the largest of them
    unsigned mostly_new_blocks = 0;              // the blocks running, up to the last, of mostly new tiles
    std::uint64_t mostly_new_tiles = 0;          // and their tiles
    Seen_place* memories = nullptr;              // Team_memory::PLACES by thread of the team
    std::optional<Huge_room> memory_room;        // where they are,
    std::unique_ptr<Seen_place[]> own_memories;  // or else
    std::vector<std::uint8_t> memory_made;       // by thread: 1 once its memory is cleared
    Seen_place* here_memory = nullptr;           // Memory::PLACES for the scan on one thread
    std::optional<Huge_room> here_memory_room;   // where it is,
    std::unique_ptr<Seen_place[]> own_here_memory;  // or else
    Batch* here_batch = nullptr;                    // its batch of tiles on their way to the table,
    std::unique_ptr<Batch> own_here_batch;          // where it is when not in the memory's room
    // Room for the bytes of tiles, made larger when more are asked for.
    class Spare {
    public:
        std::uint8_t* room_for(std::size_t count) {
            if (tiles < count) {
                tiles = count;
                bytes = std::make_unique_for_overwrite<std::uint8_t[]>(count * Bytes);
            }
            return bytes.get();
        }

    private:
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t tiles = 0;  // that it has room for
    };
    std::vector<Spare> spares;  // by thread of the team
    Spare whole;                // for a block scanned on one thread
    std::uint64_t blocks_given = 0;
    static_assert(Thread_team::MOST_QUEUED == 4);
    Queued_block queue[Thread_team::MOST_QUEUED] = {Queued_block(*this), Queued_block(*this),
                                                    Queued_block(*this), Queued_block(*this)};
    // Last, so that it goes first: it lets the blocks given finish, which use all of the above.
    std::optional<Thread_team> team;
};

template <std::size_t Bytes>
std::unique_ptr<Repeat_engine> make_sized(const Tile_geometry& geometry, Mirror_set mirrors, Detail detail,
                                          unsigned threads) {
    switch (detail) {
        case Detail::repeats:
            return std::make_unique<Scan_engine<Bytes, Detail::repeats>>(geometry, mirrors, threads);
        // Without the class numbers, the table holds two bits per class, in its tags.
        case Detail::mirrors:
            return std::make_unique<Scan_engine<Bytes, Detail::mirrors>>(geometry, mirrors, threads);
        case Detail::classes:
            return std::make_unique<Scan_engine<Bytes, Detail::classes>>(geometry, mirrors, threads);
    }
    throw std::logic_error("a detail without a scan");
}

}  // namespace

std::unique_ptr<Repeat_engine> make_engine(const Tile_geometry& geometry, Mirror_set mirrors,
                                           Verdict_detail detail, unsigned threads) {
    switch (geometry.bytes) {
        case 8: return make_sized<8>(geometry, mirrors, detail, threads);
        case 16: return make_sized<16>(geometry, mirrors, detail, threads);
        case 24: return make_sized<24>(geometry, mirrors, detail, threads);
        case 32: return make_sized<32>(geometry, mirrors, detail, threads);
        case 64: return make_sized<64>(geometry, mirrors, detail, threads);
    }
    throw std::logic_error("a tile size without a scan");
}

}  // namespace zembrill
