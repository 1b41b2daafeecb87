// The set of tile keys seen so far, optionally with a value per key.
//
// Open addressing with linear probing and a one-byte tag per slot, split
// into shards by the top bits of the hash, so that threads can own shards
// and no shard is large. Shards grow by a quarter at a time, and their
// sizes are staggered so that they do not all grow at once: the memory of
// the whole table stays close to what its keys need, where a table that
// doubles would hold up to twice that, and briefly three times while it
// moves to the new size. Only shards of fewer than DOUBLE_BELOW_SLOTS
// slots, whose memory counts for little, double.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "model/processor_features.h"
#include "model/tile_key.h"

namespace zembrill {

__extension__ typedef unsigned __int128 Uint128;

// The 128-bit product of two words, folded to 64 bits.
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
    const Uint128 product = static_cast<Uint128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// The hash of a key: pairs of words multiplied, each pair independent of
// the others so that the multiplications overlap, then mixed once more so
// that every bit depends on every word.
template <std::size_t Bytes>
std::uint64_t key_hash(const Tile_key<Bytes>& key) {
    constexpr std::uint64_t SALT[] = {0xa0761d6478bd642fu, 0xe7037ed1a0b428dbu, 0x8ebc6af09c88c6e3u,
                                      0x589965cc75374cc3u, 0x1d8e4e27c47d124fu, 0x9e3779b97f4a7c15u,
                                      0xbf58476d1ce4e5b9u, 0x94d049bb133111ebu};
    constexpr std::size_t WORDS = Bytes / 8;
    std::uint64_t h = Bytes;
#pragma GCC unroll 8
    for (std::size_t i = 0; i + 1 < WORDS; i += 2)
        h ^= fold_multiply(key.words[i] ^ SALT[i], key.words[i + 1] ^ SALT[i + 1]);
    if constexpr (WORDS % 2 == 1) h ^= fold_multiply(key.words[WORDS - 1] ^ SALT[WORDS - 1], SALT[7]);
    return fold_multiply(h ^ SALT[5], SALT[6]);
}

// Asks for the cache line at `address` without waiting for it. GCC 12
// drops __builtin_prefetch once this is inlined into the scan, so on x86
// the instruction is written out.
inline void fetch_early(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address);
#endif
}

// Asks for the cache line at `address` to be written, as `fetch_early`
// asks for it to be read: the line comes in owned, without the wait of a
// write that finds it in another processor's cache. Only where
// `fetching_for_writing_available` says the processor has the instruction.
inline void fetch_for_writing(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address, 1);
#endif
}

inline bool fetching_for_writing_available() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool available = processor_has(Processor_feature::prefetchw);
    return available;
#else
    return true;
#endif
}

struct Key_hasher {
    template <std::size_t Bytes>
    std::uint64_t operator()(const Tile_key<Bytes>& key) const {
        return key_hash(key);
    }
};

// Memory of the scan's own, zeroed by the system, in pages of 2 MiB where
// it gives them, which cost far less to touch and to give back than 4 KiB
// pages each; given back as a whole when it goes. Without a start when the
// system gives no memory for it.
class Huge_room {
public:
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

    explicit Huge_room(std::size_t bytes) : length(bytes + 2 * HUGE_PAGE) {
        void* const mapped =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        mapping = static_cast<std::uint8_t*>(mapped);
        const auto address = reinterpret_cast<std::uintptr_t>(mapping);
        aligned = mapping + ((HUGE_PAGE - address % HUGE_PAGE) % HUGE_PAGE);
#if defined(MADV_HUGEPAGE)
        ::madvise(aligned, (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
#endif
    }
    Huge_room(Huge_room&& other) noexcept
        : length(other.length),
          mapping(std::exchange(other.mapping, nullptr)),
          aligned(std::exchange(other.aligned, nullptr)) {}
    Huge_room& operator=(Huge_room&&) = delete;
    ~Huge_room() {
        if (mapping) ::munmap(mapping, length);
    }
    std::uint8_t* start() const {
        return aligned;
    }

private:
    std::size_t length;
    std::uint8_t* mapping = nullptr;
    std::uint8_t* aligned = nullptr;
};

// `Tag_value_bits` (0 to 2) bits of each key's tag hold a small value of
// its own, such as an orientation: read with the key's first probe, at no
// cost in memory, where a value array would cost a byte or more a slot and
// another cache line. The tag then filters the probe with fewer hash bits.
template <std::size_t Bytes, bool With_values, typename Hasher = Key_hasher, unsigned Tag_value_bits = 0>
class Key_table {
public:
    static constexpr unsigned SHARD_BITS = 8;
    static constexpr unsigned SHARDS = 1u << SHARD_BITS;
    static_assert(Tag_value_bits <= 2);

    static unsigned shard_of(std::uint64_t hash) { return static_cast<unsigned>(hash >> (64 - SHARD_BITS)); }

    Key_table() : shards(SHARDS) {}

    struct Found {
        std::uint64_t* value;  // the key's value; null without values
        bool inserted;         // the key was not there before
        unsigned tag_value;    // the key's value in its tag: that given when it came first
    };

    // Finds `key` or adds it with `value` and `tag_value`. `hash` is the
    // Hasher's hash of the key, which the caller has often worked out
    // already. Only one thread at a time may use a shard.
    Found find_or_insert(const Tile_key<Bytes>& key, std::uint64_t hash, std::uint64_t value = 0,
                         unsigned tag_value = 0) {
        return shards[shard_of(hash)].find_or_insert(key, hash, value, tag_value, shard_of(hash));
    }

    struct Lookup {
        const std::uint64_t* value;  // the key's value; null without values, or when not found
        bool found;
        unsigned tag_value;
    };

    // Looks `key` up without adding it. Threads may call it at once as long
    // as none changes the table meanwhile.
    Lookup find(const Tile_key<Bytes>& key, std::uint64_t hash) const {
        const Shard& shard = shards[shard_of(hash)];
        const std::uint32_t slot = shard.slot_of(key, hash);
        if (slot == NOT_FOUND) return {nullptr, false, 0};
        return {shard.value_at(slot), true, tag_value_of(shard.tags[slot])};
    }

    // The value of a key that is in the table, to change it; null when the
    // key is not there. Only one thread at a time may use a shard.
    std::uint64_t* value_of(const Tile_key<Bytes>& key, std::uint64_t hash) {
        Shard& shard = shards[shard_of(hash)];
        const std::uint32_t slot = shard.slot_of(key, hash);
        return slot == NOT_FOUND ? nullptr : shard.value_at(slot);
    }

    // True when `key` is in the table; as `find`.
    bool contains(const Tile_key<Bytes>& key, std::uint64_t hash) const {
        return shards[shard_of(hash)].slot_of(key, hash) != NOT_FOUND;
    }

    // Starts bringing into the cache what a later `find_or_insert` of a key
    // with this hash reads first: where its probe starts, tag and key. Hides
    // the wait for memory when a table is larger than the first cache levels.
    void prefetch(std::uint64_t hash) const {
        const Shard& shard = shards[shard_of(hash)];
        if (shard.capacity == 0) return;
        const std::uint32_t slot = home_of(hash, shard.capacity);
        fetch_early(shard.tags.get() + slot);
        fetch_early(shard.keys.get() + slot);
    }

    // The least room a shard gets at its first key (staggered a little above it by shard).
    static constexpr std::uint32_t FIRST_SLOTS = 32;

    // Makes every shard that has no room yet room for `slots` keys (and a
    // little more, staggered as their first sizes are), here: threads that
    // then fill the shards at once need not each queue for the allocator
    // as their shards come to their first keys and their first growth. No
    // shard gets less than it would at its first key. In `cleared` when it
    // is given: zeroed memory of `every_shard_room_bytes(slots)` bytes, on
    // an address of 64, that stays in place while the table does, whose
    // pages a caller may have brought in already; otherwise in rooms the
    // shards own.
    void make_room_in_every_shard(std::uint32_t slots, std::uint8_t* cleared = nullptr) {
        for (unsigned index = 0; index < SHARDS; ++index) {
            Shard& shard = shards[index];
            const std::uint32_t room = room_in_every_shard(slots, index);
            if (shard.capacity == 0) {
                if (cleared) {
                    shard.move_into(cleared, room);
                } else {
                    shard.resize(room);
                }
            }
            if (cleared) cleared += Shard::room_bytes(room);
        }
    }

    // The bytes of the room that make_room_in_every_shard(slots) gives all shards.
    static std::size_t every_shard_room_bytes(std::uint32_t slots) {
        std::size_t bytes = 0;
        for (unsigned index = 0; index < SHARDS; ++index)
            bytes += static_cast<std::size_t>(Shard::room_bytes(room_in_every_shard(slots, index)));
        return bytes;
    }

    // Gives the table room for `keys` keys in all, in one allocation: each
    // shard moves into its share of it at its next new key, on the thread
    // that adds it, so that the pages are touched (and their faults taken)
    // by the threads that own the shards, once, where a table that grows a
    // quarter at a time touches about five times its final size. The room
    // asks for pages of 2 MiB, which also spare a lookup the walk of the
    // page tables of a table far larger than the address cache covers. A
    // shard that outgrows its share grows as before. False, and nothing
    // changed, when the table has that much room already or the system
    // gives no memory for it. Not while a thread adds keys.
    bool plan_room(std::uint64_t keys) {
        const std::uint64_t share = keys / SHARDS + 1;
        // A little above the share, which a shard's keys pass by a few
        // hundredths at most once there are thousands of them.
        const std::uint64_t slots = (share + share / 32 + 64) * 100 / LOAD_PERCENT;
        // Less than a quarter more than the room planned before is left to growth.
        if (slots > UINT32_MAX / 2 || slots <= planned_slots + planned_slots / 4) return false;
        std::uint64_t bytes = 0;
        for (unsigned index = 0; index < SHARDS; ++index)
            if (shards[index].capacity < slots) bytes += Shard::room_bytes(static_cast<std::uint32_t>(slots));
        if (bytes == 0) return false;
        Huge_room room(static_cast<std::size_t>(bytes));
        if (!room.start()) return false;
        std::uint8_t* next = room.start();
        for (unsigned index = 0; index < SHARDS; ++index) {
            Shard& shard = shards[index];
            if (shard.capacity >= slots) continue;
            shard.planned = next;
            shard.planned_capacity = static_cast<std::uint32_t>(slots);
            // Its next new key moves it.
            shard.grow_at = std::min(shard.grow_at, shard.size);
            next += Shard::room_bytes(static_cast<std::uint32_t>(slots));
        }
        planned_slots = slots;
        rooms.push_back(std::move(room));
        return true;
    }

    // Has small shards fill to half before they grow, rather than to 15%,
    // from their next growth on: for a scan that looks most tiles up first
    // in what its threads remember, and probes the table only for the
    // others, the room's page faults count for more than the probes'
    // length. Not while a thread adds keys.
    void fill_small_shards_to_half(bool half) {
        for (Shard& shard : shards) shard.small_load_percent = half ? HALF_LOAD_PERCENT : SMALL_LOAD_PERCENT;
    }

    // The keys in the table. Reads every shard: not while a thread adds keys.
    std::uint64_t size() const {
        std::uint64_t total = 0;
        for (const Shard& shard : shards) total += shard.size;
        return total;
    }

    // True when the table has outgrown the first cache levels, so that
    // fetching slots ahead pays for itself. As `size`, not while a thread
    // adds keys: a scan on threads asks before they start.
    bool large() const { return size() * (Bytes + 1) > LARGE_BYTES; }

private:
    static std::uint32_t room_in_every_shard(std::uint32_t slots, unsigned index) {
        return std::max(slots + slots * index / (4 * SHARDS), Shard::first_capacity(index));
    }

    static constexpr std::uint8_t EMPTY = 0;
    static constexpr std::uint32_t NOT_FOUND = ~std::uint32_t{0};
    static constexpr unsigned HASH_BITS = 7 - Tag_value_bits;  // of the tag, below its top bit
    static constexpr std::uint8_t HASH_MASK = static_cast<std::uint8_t>((1u << HASH_BITS) - 1);
    static constexpr std::uint8_t MATCH_MASK = static_cast<std::uint8_t>(0x80 | HASH_MASK);
    static constexpr std::uint64_t LARGE_BYTES = std::uint64_t{256} << 10;
    // Grow past 85% full; at that load a miss probes a few slots on average.
    static constexpr std::uint64_t LOAD_PERCENT = 85;
    // But small shards, which cost little memory, past 15%: a file of a few
    // thousand kinds of tile then finds most keys at their home slot, and a
    // probe's branch is seldom mispredicted (at 85% the count of 256 MiB of
    // 4096 kinds took about 1.4 times as long on one core).
    static constexpr std::uint8_t SMALL_LOAD_PERCENT = 15;
    static constexpr std::uint8_t HALF_LOAD_PERCENT = 50;
    static constexpr std::uint32_t SMALL_SHARD_SLOTS = 256;
    // Each growth allocates anew and moves every key: a shard grown a
    // quarter at a time from 32 slots to a thousand had grown 16 times,
    // each time three allocations, and on a team the threads then queued
    // for the allocator's locks. Doubled, 8 MiB of new tiles counted on 15
    // threads in 0.77 of the time, and 4 MiB on one thread in 0.83.
    static constexpr std::uint32_t DOUBLE_BELOW_SLOTS = 1024;

    // The top bit marks the slot taken; below it the tag value, then hash bits.
    static std::uint8_t tag_of(std::uint64_t hash) {
        return static_cast<std::uint8_t>(0x80 | (hash & HASH_MASK));
    }
    static std::uint8_t tag_with(std::uint8_t tag, unsigned tag_value) {
        return static_cast<std::uint8_t>(tag | tag_value << HASH_BITS);
    }
    static unsigned tag_value_of(std::uint8_t tag) {
        if constexpr (Tag_value_bits == 0) return 0;
        return (tag & 0x7Fu) >> HASH_BITS;
    }

    // Maps the hash onto [0, capacity) without a division.
    static std::uint32_t home_of(std::uint64_t hash, std::uint32_t capacity) {
        return static_cast<std::uint32_t>(((hash >> 8) & 0xFFFFFFFFu) * capacity >> 32);
    }

    // An array a shard owns, or one in the table's room, which it does not.
    template <typename T>
    struct Maybe_owned {
        bool owned = true;
        void operator()(T* slots) const {
            if (owned) delete[] slots;
        }
    };
    template <typename T>
    using Slots = std::unique_ptr<T[], Maybe_owned<T>>;

    // On a cache line of its own: the threads that add keys to neighbouring
    // shards at once would otherwise pass the line holding both sizes back
    // and forth at every key.
    struct alignas(64) Shard {
        std::uint32_t capacity = 0;
        std::uint32_t size = 0;
        std::uint32_t grow_at = 0;
        std::uint32_t planned_capacity = 0;  // of its room in the table's, when it is to move there
        Slots<std::uint8_t> tags;
        Slots<Tile_key<Bytes>> keys;
        Slots<std::uint64_t> values;
        std::uint8_t* planned = nullptr;                       // its room in the table's, or null
        std::uint8_t small_load_percent = SMALL_LOAD_PERCENT;  // how full it grows while small

        // The bytes of a shard's room in the table's, for `slots` keys: its
        // tags, then its keys and values, each on a cache line of its own.
        static std::uint64_t room_bytes(std::uint32_t slots) {
            return tags_bytes(slots) + keys_bytes(slots) + (With_values ? keys_bytes(slots) / Bytes * 8 : 0);
        }
        static std::uint64_t tags_bytes(std::uint32_t slots) { return (std::uint64_t{slots} + 63) / 64 * 64; }
        static std::uint64_t keys_bytes(std::uint32_t slots) { return std::uint64_t{slots} * Bytes; }

        // Where `key` is, or NOT_FOUND.
        std::uint32_t slot_of(const Tile_key<Bytes>& key, std::uint64_t hash) const {
            if (capacity == 0) return NOT_FOUND;
            const std::uint8_t tag = tag_of(hash);
            const std::uint8_t* const slot_tags = tags.get();
            const Tile_key<Bytes>* const slot_keys = keys.get();
            std::uint32_t slot = home_of(hash, capacity);
            for (std::uint8_t seen; (seen = slot_tags[slot]) != EMPTY;) {
                if ((seen & MATCH_MASK) == tag && slot_keys[slot] == key) return slot;
                if (++slot == capacity) slot = 0;
            }
            return NOT_FOUND;
        }

        Found find_or_insert(const Tile_key<Bytes>& key, std::uint64_t hash, std::uint64_t value,
                             unsigned tag_value, unsigned index) {
            if (capacity == 0) {
                if (planned) {
                    move_to_planned_room();
                } else {
                    resize(first_capacity(index));
                }
            }
            const std::uint8_t tag = tag_of(hash);
            for (;;) {
                // Locals, so that the probe need not reload them after each byte it reads.
                const std::uint8_t* const slot_tags = tags.get();
                const Tile_key<Bytes>* const slot_keys = keys.get();
                const std::uint32_t slots = capacity;
                std::uint32_t slot = home_of(hash, slots);
                for (std::uint8_t seen; (seen = slot_tags[slot]) != EMPTY;) {
                    if ((seen & MATCH_MASK) == tag && slot_keys[slot] == key)
                        return {value_at(slot), false, tag_value_of(seen)};
                    if (++slot == slots) slot = 0;
                }
                if (size < grow_at) {
                    tags[slot] = tag_with(tag, tag_value);
                    keys[slot] = key;
                    if constexpr (With_values) values[slot] = value;
                    ++size;
                    return {value_at(slot), true, tag_value};
                }
                grow();
            }
        }

        // Into its room in the table's when it has one, or a quarter larger.
        void grow() {
            if (planned != nullptr && planned_capacity > capacity) return move_to_planned_room();
            resize(capacity < DOUBLE_BELOW_SLOTS ? capacity * 2 : capacity + capacity / 4);
        }

        void move_to_planned_room() { move_into(std::exchange(planned, nullptr), planned_capacity); }

        // Into `room`, zeroed, of room_bytes(slots), which it does not own.
        void move_into(std::uint8_t* room, std::uint32_t slots) {
            std::uint8_t* const after_tags = room + tags_bytes(slots);
            resize(
                slots, Slots<std::uint8_t>(room, {false}),
                Slots<Tile_key<Bytes>>(reinterpret_cast<Tile_key<Bytes>*>(after_tags), {false}),
                Slots<std::uint64_t>(
                    With_values ? reinterpret_cast<std::uint64_t*>(after_tags + keys_bytes(slots)) : nullptr,
                    {false}));
        }

        std::uint64_t* value_at(std::uint32_t slot) const {
            if constexpr (With_values) return &values[slot];
            (void)slot;
            return nullptr;
        }

        // Staggered over one growth step, by shard, from 32 to 40 slots.
        static std::uint32_t first_capacity(unsigned index) { return FIRST_SLOTS + index * 8 / SHARDS; }

        void resize(std::uint32_t new_capacity) {
            resize(new_capacity, Slots<std::uint8_t>(new std::uint8_t[new_capacity]()),
                   Slots<Tile_key<Bytes>>(new Tile_key<Bytes>[new_capacity]),
                   Slots<std::uint64_t>(With_values ? new std::uint64_t[new_capacity] : nullptr));
        }

        // Moves the keys into `new_tags` (cleared), `new_keys` and `new_values`, of `new_capacity` slots.
        void resize(std::uint32_t new_capacity, Slots<std::uint8_t> new_tags, Slots<Tile_key<Bytes>> new_keys,
                    Slots<std::uint64_t> new_values) {
            Shard grown;
            grown.capacity = new_capacity;
            const std::uint64_t load = new_capacity < SMALL_SHARD_SLOTS ? small_load_percent : LOAD_PERCENT;
            grown.grow_at = static_cast<std::uint32_t>(std::uint64_t{new_capacity} * load / 100);
            grown.tags = std::move(new_tags);
            grown.keys = std::move(new_keys);
            grown.values = std::move(new_values);
            for (std::uint32_t slot = 0; slot < capacity; ++slot) {
                if (tags[slot] == EMPTY) continue;
                std::uint32_t target = home_of(Hasher{}(keys[slot]), new_capacity);
                while (grown.tags[target] != EMPTY)
                    if (++target == new_capacity) target = 0;
                grown.tags[target] = tags[slot];
                grown.keys[target] = keys[slot];
                if constexpr (With_values) grown.values[target] = values[slot];
            }
            grown.size = size;
            grown.planned = planned;
            grown.planned_capacity = planned_capacity;
            grown.small_load_percent = small_load_percent;
            *this = std::move(grown);
        }
    };

    std::vector<Shard> shards;
    std::uint64_t planned_slots = 0;  // of each shard, in the room planned last
    std::vector<Huge_room> rooms;     // the shards' rooms: a shard never frees what lies there
};

}  // namespace zembrill
