#include "scan/met_tiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace zembrill {
namespace {

// A memory of tiles of one size, with what its tests draw.
template <std::size_t Bytes>
struct Sized {
    using Memory = Met_tiles<Bytes>;
    using Tile = std::array<std::uint8_t, Bytes>;

    // A tile of zeros but for its first and its last 8 bytes; a tile of 8
    // bytes has `low` there, plus `high` in its upper half.
    static Tile tile_of(std::uint64_t low, std::uint64_t high) {
        Tile tile{};
        if constexpr (Bytes == 8) {
            const std::uint64_t word = low + (high << 32);
            std::memcpy(tile.data(), &word, 8);
        } else {
            std::memcpy(tile.data(), &low, 8);
            std::memcpy(tile.data() + Bytes - 8, &high, 8);
        }
        return tile;
    }

    // Tiles that all go to one place, the tile of zeros first (as a free way
    // holds), the others alike in their first or their last 8 bytes.
    static std::vector<Tile> tiles_of_one_place(std::size_t count, bool alike_first) {
        std::vector<Tile> found;
        std::mt19937_64 random(7);
        const std::uint32_t place = Memory::place_of(tile_of(0, 0).data());
        found.push_back(tile_of(0, 0));
        while (found.size() < count) {
            const Tile tile = alike_first ? tile_of(0, random()) : tile_of(random(), 0);
            if (Memory::place_of(tile.data()) == place) found.push_back(tile);
        }
        return found;
    }

    struct Looked_up {
        std::vector<std::uint32_t> verdicts;
        std::vector<std::uint32_t> unseen;
        std::vector<std::uint32_t> places;
    };

    // By the portable look, the wide one, or the wide one that works out
    // the second places with the first; the wide ones in the habit of
    // `misses_rare`.
    enum class Look { portable, wide, wide_seconds_ahead };

    static Looked_up look_up(const std::vector<typename Memory::Place>& memory,
                             const std::vector<Tile>& tiles, Look look, bool misses_rare = false) {
        std::vector<std::uint8_t> bytes(tiles.size() * Bytes);
        for (std::size_t i = 0; i < tiles.size(); ++i)
            std::memcpy(bytes.data() + i * Bytes, tiles[i].data(), Bytes);
        Looked_up result;
        result.verdicts.assign(tiles.size(), ~0u);
        result.unseen.resize(tiles.size());
        result.places.resize(tiles.size());
        const auto settle = [&](std::size_t i, std::uint32_t verdict) { result.verdicts[i] = verdict; };
        const bool wide = look != Look::portable;
        Look_habit habit{misses_rare};
        const std::size_t others =
            look == Look::wide_seconds_ahead
                ? Memory::template recall<true>(memory.data(), bytes.data(), tiles.size(), wide,
                                                result.unseen.data(), result.places.data(), settle, habit)
                : Memory::recall(memory.data(), bytes.data(), tiles.size(), wide, result.unseen.data(),
                                 result.places.data(), settle, habit);
        result.unseen.resize(others);
        result.places.resize(others);
        return result;
    }

    // The verdict each look gives each tile, when all give the same.
    static std::vector<std::uint32_t> verdicts_of(const std::vector<typename Memory::Place>& memory,
                                                  const std::vector<Tile>& tiles) {
        const Looked_up portable = look_up(memory, tiles, Look::portable);
        if (Memory::wide_available()) {
            for (const Look look : {Look::wide, Look::wide_seconds_ahead}) {
                for (const bool misses_rare : {false, true}) {
                    const Looked_up wide = look_up(memory, tiles, look, misses_rare);
                    EXPECT_EQ(wide.verdicts, portable.verdicts);
                    EXPECT_EQ(wide.unseen, portable.unseen);
                    EXPECT_EQ(wide.places, portable.places);
                }
            }
        }
        return portable.verdicts;
    }
};

// Tiles of 8 bytes, 16 and 32, whose places the wide look reads in one
// load of five tiles, three and two.
template <typename T>
class MetTiles : public ::testing::Test {};
using Sizes = ::testing::Types<Sized<8>, Sized<16>, Sized<32>>;
TYPED_TEST_SUITE(MetTiles, Sizes);

// What the memory must say of each tile: the verdict of each tile among
// the last WAYS remembered in its first place or else in its second, 0 for
// the others, which are to be remembered in their first place unless it is
// full and their second is not.
TYPED_TEST(MetTiles, HoldsTheLastTilesOfEachPlaceWithTheirVerdicts) {
    using Memory = typename TypeParam::Memory;
    using Tile = typename TypeParam::Tile;
    const auto tile_of = TypeParam::tile_of;
    std::vector<typename Memory::Place> memory(Memory::PLACES);
    const std::vector<Tile> crowded = TypeParam::tiles_of_one_place(Memory::WAYS + 2, false);
    std::mt19937_64 random(11);
    std::vector<Tile> spread;
    for (int i = 0; i < 3000; ++i) spread.push_back(tile_of(random() % 64, random() % 64));

    // As in a scan, a tile has one verdict, however often it is remembered.
    std::map<Tile, std::uint32_t> verdict_of;
    std::map<std::uint32_t, std::vector<std::pair<Tile, std::uint32_t>>> held;  // by place, last first
    const auto remember = [&](const Tile& tile) {
        const std::uint32_t verdict =
            verdict_of.try_emplace(tile, static_cast<std::uint32_t>(verdict_of.size() + 1) << 1 | 1)
                .first->second;
        Memory::remember(memory[Memory::place_of(tile.data())], tile.data(), verdict);
        auto& place = held[Memory::place_of(tile.data())];
        if (!place.empty() && place.front().first == tile) return;  // met twice in a row: kept once
        place.insert(place.begin(), {tile, verdict});
        if (place.size() > Memory::WAYS) place.pop_back();
    };
    for (const Tile& tile : crowded) remember(tile);
    remember(crowded.back());
    for (const Tile& tile : spread) remember(tile);
    // Too large a verdict is not kept, and pushes nothing out.
    const Tile large = tile_of(1u << 20, 5);
    Memory::remember(memory[Memory::place_of(large.data())], large.data(), std::uint64_t{1} << 40 | 3);

    std::vector<Tile> asked = crowded;
    asked.insert(asked.end(), spread.begin(), spread.begin() + 500);
    asked.push_back(large);
    asked.push_back(tile_of(123456789, 987654321));  // never remembered
    using Look = typename TypeParam::Look;
    for (const Look look : {Look::portable, Look::wide, Look::wide_seconds_ahead}) {
        if (look != Look::portable && !Memory::wide_available()) continue;
        SCOPED_TRACE(static_cast<int>(look));
        const auto result = TypeParam::look_up(memory, asked, look);
        std::vector<std::uint32_t> unseen, places;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            const std::uint32_t first = Memory::place_of(asked[i].data());
            const std::uint32_t second = Memory::second_place_of(asked[i].data());
            const auto verdict_in = [&](std::uint32_t place) {
                for (const auto& [tile, verdict] : held[place])
                    if (tile == asked[i]) return verdict;
                return 0u;
            };
            const std::uint32_t expected = verdict_in(first) != 0 ? verdict_in(first) : verdict_in(second);
            EXPECT_EQ(result.verdicts[i], expected) << i;
            if (expected != 0) continue;
            unseen.push_back(static_cast<std::uint32_t>(i));
            const bool first_full = held[first].size() == Memory::WAYS;
            places.push_back(first_full && held[second].size() < Memory::WAYS ? second : first);
        }
        EXPECT_EQ(result.unseen, unseen);
        EXPECT_EQ(result.places, places);
    }
    // The oldest of the crowded place were pushed out, the tile of zeros first.
    EXPECT_EQ(TypeParam::look_up(memory, {crowded[0], crowded[1]}, Look::portable).unseen.size(), 2u);

    // A tile whose first place is full goes to its second, and is found there.
    const Tile& pushed_out = crowded[1];
    const std::uint32_t second = Memory::second_place_of(pushed_out.data());
    ASSERT_NE(second, Memory::place_of(pushed_out.data()));
    ASSERT_LT(held[second].size(), Memory::WAYS);
    const auto before = TypeParam::look_up(memory, {pushed_out}, Look::portable);
    ASSERT_EQ(before.places, std::vector<std::uint32_t>{second});
    Memory::remember(memory[second], pushed_out.data(), 41);
    EXPECT_EQ(TypeParam::verdicts_of(memory, {pushed_out}), std::vector<std::uint32_t>{41});
}

// A free way holds zeros, as the tile of zeros is: it says nothing of it,
// in front of the tile's way or behind it.
TYPED_TEST(MetTiles, FreeWaysSayNothingOfTheTileOfZeros) {
    using Memory = typename TypeParam::Memory;
    using Tile = typename TypeParam::Tile;
    std::vector<typename Memory::Place> memory(Memory::PLACES);
    const std::vector<Tile> crowded = TypeParam::tiles_of_one_place(3, true);
    const Tile& zeros = crowded[0];
    typename Memory::Place& place = memory[Memory::place_of(zeros.data())];
    EXPECT_EQ(TypeParam::verdicts_of(memory, {zeros}), std::vector<std::uint32_t>{0});
    Memory::remember(place, crowded[1].data(), 3);
    EXPECT_EQ(TypeParam::verdicts_of(memory, {zeros, crowded[1]}), (std::vector<std::uint32_t>{0, 3}));
    Memory::remember(place, zeros.data(), 5);
    EXPECT_EQ(TypeParam::verdicts_of(memory, {zeros, crowded[1]}), (std::vector<std::uint32_t>{5, 3}));
    Memory::remember(place, crowded[2].data(), 7);
    // With two ways, the third tile pushes the oldest out.
    const std::uint32_t oldest = Memory::WAYS >= 3 ? 3 : 0;
    EXPECT_EQ(TypeParam::verdicts_of(memory, {zeros, crowded[1], crowded[2]}),
              (std::vector<std::uint32_t>{5, oldest, 7}));
}

// A memory as a scan fills it, a tile's verdict the same each time it is
// remembered, answers the same by both looks.
TYPED_TEST(MetTiles, TheWideLookAnswersAsThePortableOne) {
    using Memory = typename TypeParam::Memory;
    using Tile = typename TypeParam::Tile;
    const auto tile_of = TypeParam::tile_of;
    if (!Memory::wide_available()) GTEST_SKIP() << "this processor has no AVX-512";
    std::vector<typename Memory::Place> memory(Memory::PLACES);
    std::mt19937_64 random(3);
    struct Drawn {
        Tile tile;
        std::uint32_t verdict;
    };
    const auto draw = [&] {
        const std::uint64_t low = random() % 20000, high = random() % 2;  // the tile of zeros among them
        return Drawn{tile_of(low, high), static_cast<std::uint32_t>((low * 2 + high) * 2 + 1)};
    };
    for (int round = 0; round < 5; ++round) {
        std::vector<Tile> batch;
        for (int i = 0; i < 1024; ++i) batch.push_back(draw().tile);
        SCOPED_TRACE(round);
        TypeParam::verdicts_of(memory, batch);
        for (int i = 0; i < 10000; ++i) {
            const Drawn drawn = draw();
            Memory::remember(memory[Memory::place_of(drawn.tile.data())], drawn.tile.data(), drawn.verdict);
        }
    }
}

}  // namespace
}  // namespace zembrill
