#include "scan/key_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

namespace zembrill {
namespace {

template <std::size_t Bytes>
Tile_key<Bytes> key_from(std::mt19937_64& random, int spread) {
    Tile_key<Bytes> key;
    // Few distinct values, so that keys repeat often.
    for (auto& word : key.words) word = random() % static_cast<std::uint64_t>(spread);
    return key;
}

// Room planned for keys in all (Key_table::plan_room) after the key at
// `after`, for `keys` keys.
struct Planned {
    int after;
    std::uint64_t keys;
};

// Room made ahead (Key_table::make_room_in_every_shard) for this many keys
// a shard, in cleared memory given to the table or in the shards' own.
struct Room_ahead {
    std::uint32_t slots = 0;
    bool given = false;
};

struct alignas(64) Cache_line {
    std::uint8_t bytes[64];
};

template <std::size_t Bytes>
void check_against_a_set(int spread, int count, Room_ahead ahead = {}, const std::vector<Planned>& plans = {},
                         bool small_shards_half_full = false) {
    std::mt19937_64 random(static_cast<std::uint64_t>(spread));
    Key_table<Bytes, true> table;
    table.fill_small_shards_to_half(small_shards_half_full);
    std::vector<Cache_line> given_room;  // cleared
    if (ahead.given) {
        given_room.resize(Key_table<Bytes, true>::every_shard_room_bytes(ahead.slots) / 64 + 1);
        table.make_room_in_every_shard(ahead.slots, given_room.front().bytes);
    } else if (ahead.slots > 0) {
        table.make_room_in_every_shard(ahead.slots);
    }
    std::map<std::array<std::uint64_t, Bytes / 8>, std::uint64_t> expected;
    for (int i = 0; i < count; ++i) {
        for (const Planned& plan : plans)
            if (plan.after == i) table.plan_room(plan.keys);
        const Tile_key<Bytes> key = key_from<Bytes>(random, spread);
        const auto found = table.find_or_insert(key, key_hash(key), static_cast<std::uint64_t>(i));
        const auto [entry, inserted] = expected.try_emplace(key.words, static_cast<std::uint64_t>(i));
        ASSERT_EQ(found.inserted, inserted) << i;
        ASSERT_EQ(*found.value, entry->second) << i;  // the value given when the key came first
    }
    EXPECT_EQ(table.size(), expected.size());
}

TEST(KeyTable, AgreesWithAnOrderedMapWhileItGrows) {
    check_against_a_set<8>(1 << 20, 200000);  // nearly every key new: every shard grows many times
    check_against_a_set<16>(40, 100000);      // 40*40 keys, each seen many times
    check_against_a_set<24>(7, 50000);
    check_against_a_set<64>(2, 20000);
    // Shards given room before their first keys, of a few slots and of many,
    // and in memory given to the table, which they grow out of.
    check_against_a_set<16>(40, 100000, {3});
    check_against_a_set<8>(1 << 20, 200000, {64});
    check_against_a_set<32>(1 << 20, 100000, {Key_table<32, true>::FIRST_SLOTS, true});
    check_against_a_set<24>(7, 50000, {Key_table<24, true>::FIRST_SLOTS, true});
    // Small shards that fill to half before they grow, then past 85% once large.
    check_against_a_set<32>(1 << 20, 200000, {}, {}, true);
    check_against_a_set<16>(40, 100000, {128}, {}, true);
    check_against_a_set<16>(1 << 20, 100000, {Key_table<16, true>::FIRST_SLOTS, true}, {}, true);
}

TEST(KeyTable, AgreesWithAnOrderedMapInTheRoomPlanned) {
    // Room for the keys that come, for far fewer (the shards outgrow it),
    // for far more, planned again larger, and from the first key.
    check_against_a_set<8>(1 << 20, 200000, {}, {{5000, 200000}});
    check_against_a_set<16>(1 << 20, 200000, {64}, {{5000, 20000}});
    check_against_a_set<16>(1 << 20, 100000, {}, {{100, 1000000}});
    check_against_a_set<24>(1 << 20, 100000, {}, {{1000, 30000}, {50000, 200000}});
    check_against_a_set<64>(3, 20000, {}, {{0, 50000}});
    check_against_a_set<32>(1 << 20, 100000, {Key_table<32, true>::FIRST_SLOTS, true}, {{5000, 60000}});
}

// The same hash for every key: one shard, one home slot, one tag; only the
// full comparison tells keys apart, through every growth of the shard.
struct Same_hash {
    template <std::size_t Bytes>
    std::uint64_t operator()(const Tile_key<Bytes>&) const {
        return 0x1234;
    }
};

TEST(KeyTable, KeysThatShareAShardAndAHomeStayApart) {
    // Without room planned, and with room for fewer keys than its shard
    // takes; while small, filled to 15% and to half.
    for (const bool planned : {false, true})
        for (const bool half : {false, true}) {
            SCOPED_TRACE(planned ? "planned" : "grown");
            SCOPED_TRACE(half ? "half" : "sparse");
            Key_table<16, false, Same_hash> table;
            table.fill_small_shards_to_half(half);
            for (int round = 0; round < 2; ++round) {
                for (std::uint64_t i = 0; i < 500; ++i) {
                    if (planned && round == 0 && i == 50) table.plan_room(300 * Key_table<16, false>::SHARDS);
                    const Tile_key<16> key{{i, ~i}};
                    EXPECT_EQ(table.find_or_insert(key, Same_hash{}(key)).inserted, round == 0) << i;
                }
            }
            EXPECT_EQ(table.size(), 500u);
        }
}

TEST(TileKey, LeastAndLessAgree) {
    std::mt19937_64 random(9);
    for (int i = 0; i < 10000; ++i) {
        const Tile_key<24> a = key_from<24>(random, 3), b = key_from<24>(random, 3);
        EXPECT_EQ(least(a, b), b < a ? b : a);
        EXPECT_EQ(a == b, a.words == b.words);
        EXPECT_EQ(a < b, a.words < b.words);
    }
}

}  // namespace
}  // namespace zembrill
